// The shell's side of the list's actions (the panels, alerts, the file
// browser, the backup legs, the import that replaces the list) and of the top
// bar's cards.
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QUrl>

#include "kit/control_factory.h"
#include "kit/sheets.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/core/list_file.h"
#include "sessions/shoot/shoot_sessions.h"
#include "app/shell/target_choice.h"
#include "platform/dispatch/dispatch.h"
#include "sessions/core/event_folders.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"
#include "tether/station/station.h"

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
  // Through the shell like every other sheet, so its presenter (and its
  // unattended answer) sees it; it still returns at once.
  _app.shell().showSheetWithTitleSoon(title, message.isNull() ? QString("") : message);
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

OrvantaMainWindowHost::ListRead OrvantaShellWindowHost::replaceListFromFile(const QString& path) {
  const OrvantaListImportResult r = _list.loadCSVFromPath(ns_to_std(path));
  // The window says in a sheet when nothing changed.
  if (!r.read || r.count == 0) return {r.read, 0, r.unreadable};
  afterListReplaced(r.kind);
  if (!r.saved)
    setStatus(QString::fromUtf8("Could not save the name list — check disk space."), QStringLiteral("error"));
  return {true, long(r.count), r.unreadable};
}

std::vector<OrvantaMainWindowHost::SendToLeg> OrvantaShellWindowHost::sendToLegs() const {
  std::vector<SendToLeg> out;
  for (const auto* leg : _app.backup()._backupLegs)
    out.push_back({ns_to_std(leg->skipToken()), leg->label, leg->shortName(), leg->configured()});
  return out;
}

void OrvantaShellWindowHost::dropQueuedBackupsForLocalOnlyNames() { _app.backup().dropQueuedBackupsForLocalOnlyNames(); }

void OrvantaShellWindowHost::updateAutoWatch() { _app.connection().updateAutoWatch(); }

void OrvantaShellWindowHost::chooseTargetFolder() { _app.targetChoice().selectFolder(); }

void OrvantaShellWindowHost::forceCameraReconnectFromOperator() { _app.tether().forceCameraReconnectFromOperator(); }

void OrvantaShellWindowHost::resetImageNumber() { _app.filing().settings().resetImageNumber(); }

QString OrvantaShellWindowHost::placeForFolder(const QString& path) const {
  return std_to_ns(orvanta::sessions::placeForFolder(ns_to_std(path), _app.targetChoice()._removableRoots));
}

QString OrvantaShellWindowHost::desktopFolder() const {
  const auto env = orvanta::tether::systemFolderStateEnv();
  return env.desktop ? std_to_ns(env.desktop()) : QString();
}

OrvantaMainWindowHost::SpaceReader OrvantaShellWindowHost::storageSpaceReader() const {
  return _spaceReader ? _spaceReader : orvanta::tether::systemFolderStateEnv().space;
}

void OrvantaShellWindowHost::runInBackground(std::function<void()> fn) {
  orvanta::globalAsync(orvanta::QoS::Utility, std::move(fn));
}

void OrvantaShellWindowHost::updateStorageLabel() { _app.shell().updateStorageLabel(); }

// The path refresh that every change of the list, the selection or the
// folders ends with: the backup buttons, the storage card's title and the
// album line, then the list's column titles.
void OrvantaShell::updatePathLabels() {
  OrvantaBackup& b = _app.backup();
  b.refreshBackupButton();
  OrvantaMainWindow* w = mainWindow();
  if (!w) return;
  w->refreshStorageTitle();
  w->refreshAlbumLine();
  if (w->_folderLabel) {
    QString text = _targetDir.isEmpty() ? QStringLiteral("No target folder") : QFileInfo(_targetDir).fileName();
    bool anyActive = false;
    for (const auto* leg : b._backupLegs) anyActive = anyActive || leg->active();
    if (anyActive) text += QStringLiteral("  |  Backup: ") + b.backupStateText();
    w->_folderLabel->setText(text);
  }
  // A backup card whose visibility no longer matches its leg needs a layout.
  const bool disagrees = b.stripDisagreesWithState([w](long leg) -> std::optional<bool> {
    auto* c = w->backupCard(leg);
    if (!c || !c->card) return std::nullopt;
    return !c->card->isHidden();
  });
  if (disagrees) w->layoutUI();
  w->updateNameColumnCount();
}

void OrvantaShell::updateStorageLabel() {
  // The folder check first; the backup cards follow on the next turn.
  _app.backup().verifyFolderWritability();
  _app.backup().updateBackupCard();
  if (OrvantaMainWindow* w = mainWindow()) w->refreshStorageCard();
}
