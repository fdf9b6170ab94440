/*
 * Builds the self-updater for the application and connects it, through a set of callbacks, to the
 * window shell, the list, filing and photo operations, so the updater itself needs to know none of
 * them. The traffic runs both ways: orvanta_make_self_update gives the updater its hooks, and
 * orvanta_wire_update_settings gives the Settings section callbacks into the updater. The
 * callbacks keep a plain pointer to the app delegate, so the delegate must outlive both.
 */
#include "app/shell/update_wiring.h"

#include <QApplication>
#include <QProcess>

#include "app/shell/app_delegate.h"
#include "app/shell/settings_window.h"
#include "kit/control_factory.h"
#include "kit/sheets.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "photoops/ops/photo_ops.h"
#include "platform/notifications/notification_center.h"
#include "tether/filing/capture_filing.h"
#include "update/self_update.h"

namespace {

// Gray leaves the switch and shares the final return, so a value outside the enum also ends up
// gray.
OrvantaColor tintColor(OrvantaUpdateTint tint) {
  switch (tint) {
    case OrvantaUpdateTint::Brand: return OrvantaTheme::brandColor();
    case OrvantaUpdateTint::Problem: return OrvantaTheme::redColor();
    case OrvantaUpdateTint::Help: return orvanta_theme_help();
    case OrvantaUpdateTint::Gray: break;
  }
  return OrvantaTheme::grayColor();
}

// The browser, as the sign-in opens it: the address is the opener's one argument.
bool openInBrowser(const QString& url) { return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{url}); }

}  // namespace

std::unique_ptr<OrvantaSelfUpdate> orvanta_make_self_update(OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  OrvantaSelfUpdateHooks h;
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.runSheet = [a](const QString& title, const QString& message, const QStringList& buttons) {
    return a->shell().runSheetWithTitle(title, message, buttons, -1, nullptr);
  };
  h.showAlert = [a](const QString& title, const QString& message) { a->shell().showSheetWithTitleSoon(title, message); };
  h.openSettingsWindowAt = [a](int section) { a->shell().settings().openSettingsWindowAt(section); };
  // A sheet counts as well as a Qt modal window; either one alone makes the screen busy.
  h.screenBusy = [] { return QApplication::activeModalWidget() != nullptr || OrvantaSheets::runningCount() > 0; };
  h.revealFile = [a](const QString& path) {
    if (a->shell()._fileRevealer) a->shell()._fileRevealer(path);
  };
  h.openUrl = openInBrowser;
  // This must be true before styleButton or setStatusNote runs, since both use the settings window
  // without a check of their own.
  h.settingsBuilt = [a] { return a->shell()._settings && a->shell()._settings->_generalUpdateButton; };
  h.styleButton = [a](const QString& title, OrvantaUpdateTint tint, bool enabled) {
    styleButton(a->shell()._settings->_generalUpdateButton, title, tintColor(tint), enabled);
  };
  h.setStatusNote = [a](const QString& text, OrvantaUpdateTint tint) {
    OrvantaLabel* note = a->shell()._settings->_generalUpdateStatus;
    note->setText(text);
    note->setTextColor(tintColor(tint));
  };
  h.renameQueuedCount = [a] { return a->filing().renameQueuedCount(); };
  h.importActive = [a] { return a->photoOps()._importActive; };
  h.splitActive = [a] { return a->photoOps()._splitActive; };
  h.listHasRows = [a] { return !a->list()._listData._rows.empty(); };
  h.saveGridToDisk = [a] { a->list().saveList(); };
  h.savePersistentPaths = [a] { a->shell().savePersistentPaths(); };
  h.terminate = [a] {
    if (a->_terminate) a->_terminate();
  };
  // The hooks look things up when they are called, but the version below is read at once, so the
  // shell must exist by now.
  auto update = std::make_unique<OrvantaSelfUpdate>(std::move(h), OrvantaNotificationCenter::defaultCenter());
  // The running version is the controller's, "7.04" for a bundle without one.
  update->_displayVersion = app.shell()._displayVersion;
  return update;
}

void orvanta_wire_update_settings(OrvantaSettings& settings, OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  // The updater is looked up at the click, not here.
  settings._generalUpdateButtonClicked = [a] { a->update().generalUpdateButtonClicked(); };
  settings._refreshUpdateSettings = [a] { a->update().refreshUpdateSettings(); };
}
