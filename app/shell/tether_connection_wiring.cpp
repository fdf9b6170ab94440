/*
 * Builds the camera connection for the application. The first function fills the callbacks through
 * which the connection reaches the shell, the backup and the list's window; the second passes them
 * to a new connection together with its paths, the process launcher, the process table and the
 * preferences. The callbacks hold a pointer to the application, which must outlive the connection.
 */
#include "app/shell/tether_connection_wiring.h"

#include <QApplication>
#include <QDialog>
#include <memory>

#include "app/shell/app_delegate.h"
#include "backup/backup.h"
#include "kit/sheets.h"
#include "app/shell/main_window_host.h"
#include "platform/preferences/preferences.h"

OrvantaTetherHooks orvanta_tether_connection_hooks(OrvantaAppDelegate& app) {
  OrvantaTetherHooks h;
  OrvantaAppDelegate* a = &app;
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.updateControls = [a] { a->shell().updateControls(); };
  h.refreshReadyStatusIfIdle = [a] { a->shell().refreshReadyStatusIfIdle(); };
  h.verifyFolderWritability = [a] { a->backup().verifyFolderWritability(); };
  h.refreshCameraStatus = [a] { a->shell().refreshCameraStatus(); };
  h.showSheetWithTitle = [a](const QString& title, const QString& message) {
    a->shell().showSheetWithTitle(title, message);
  };
  // Alerts never run inside the caller: the sheet shows once it has returned.
  h.showAlert = [a](const QString& title, const QString& message) { a->shell().showSheetWithTitleSoon(title, message); };
  h.stopModal = [](int code) { OrvantaSheets::stopModal(code); };
  // Reads the folder at each call, so a new target is seen at once. An empty folder is returned as
  // a null string, which gives the receiver a single form for "not set".
  h.targetDir = [a] {
    const QString& t = a->shell()._targetDir;
    return t.isEmpty() ? QString() : t;
  };
  h.selectSavedOrFirstCSVRow = [a] {
    if (auto& host = a->shell()._windowHost) host->selectSavedOrFirstCSVRow();
  };
  return h;
}

std::unique_ptr<OrvantaTether> orvanta_make_tether_connection(OrvantaAppDelegate& app) {
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  // A process table set on the application takes the place of the system's. It is looked at once,
  // here, so it has to be set before the connection is made.
  return std::make_unique<OrvantaTether>(orvanta_tether_connection_hooks(app), OrvantaTetherPaths::installed(prefs),
                                         orvanta::systemProcessLauncher(),
                                         app._processTable ? *app._processTable : orvanta_system_process_table(), prefs);
}
