// The shell's side of the list's actions: the panels, alerts, the file
// browser, the backup legs and the import that replaces the list.
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QUrl>

#include "kit/sheets.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/core/list_file.h"
#include "sessions/shoot/shoot_sessions.h"
#include "tether/connection/tether.h"

void OrvantaShellWindowHost::loadCSV() {
  if (auto* w = _app.shell().mainWindow()) w->loadCSV();
}

QString OrvantaShellWindowHost::chooseListFile() {
  if (_listFileChooser) return _listFileChooser();
  OrvantaMainWindow* w = _app.shell().mainWindow();
  return QFileDialog::getOpenFileName(w ? w->_window.data() : nullptr, QStringLiteral("Import CSV"), QString(),
                                      QStringLiteral("Lists (*.csv *.txt *.CSV *.TXT)"));
}

QString OrvantaShellWindowHost::chooseExportPath() { return _app.sessions().chooseExportPath(); }

void OrvantaShellWindowHost::showAlert(const QString& title, const QString& message) {
  OrvantaSheets::showAlert(title, message);
}

void OrvantaShellWindowHost::showNotice(const QString& title, const QString& message) {
  _app.shell().showSheetWithTitle(title, message);
}

void OrvantaShellWindowHost::beep() { QApplication::beep(); }

void OrvantaShellWindowHost::openInFileBrowser(const QString& path, bool selectFile) {
  if (_fileBrowserOpener) return _fileBrowserOpener(path, selectFile);
  if (selectFile && _app.shell()._fileRevealer) return _app.shell()._fileRevealer(path);
  QDesktopServices::openUrl(QUrl::fromLocalFile(selectFile ? QFileInfo(path).absolutePath() : path));
}

bool OrvantaShellWindowHost::replaceListFromFile(const QString& path) {
  const OrvantaListImportResult r = _list.loadCSVFromPath(ns_to_std(path));
  if (!r.read) {
    setStatus(std_to_ns(orvantaUnreadableListStatus(ns_to_std(QFileInfo(path).fileName()))), QStringLiteral("error"));
    return false;
  }
  afterListReplaced(r.kind);
  if (!r.saved)
    setStatus(QString::fromUtf8("Could not save the name list — check disk space."), QStringLiteral("error"));
  return true;
}

std::vector<OrvantaMainWindowHost::SendToLeg> OrvantaShellWindowHost::sendToLegs() const {
  std::vector<SendToLeg> out;
  for (const auto* leg : _app.backup()._backupLegs)
    out.push_back({ns_to_std(leg->skipToken()), leg->label, leg->shortName(), leg->configured()});
  return out;
}

void OrvantaShellWindowHost::dropQueuedBackupsForLocalOnlyNames() { _app.backup().dropQueuedBackupsForLocalOnlyNames(); }

void OrvantaShellWindowHost::updateAutoWatch() { _app.connection().updateAutoWatch(); }
