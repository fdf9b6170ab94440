#include "app/shell/settings_window.h"
#include "app/shell/main_window_host.h"

#include "sessions/shoot/shoot_sessions.h"

#include <QFileInfo>
#include <QLineEdit>

#include "base/qt/qt_text.h"
#include "base/field_log.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "list/core/grid_store.h"
#include "backup/backup.h"
#include "tether/filing/capture_filing.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

OrvantaShellWindowHost::OrvantaShellWindowHost(OrvantaAppDelegate& app) : _app(app), _list(app.list()._listData) {}

long& OrvantaShellWindowHost::selectedRow() { return _app.list()._selectedRow; }

std::vector<std::string> OrvantaShellWindowHost::tagSuffixes() const {
  std::vector<std::string> out;
  for (const auto& t : _list._suffixes) out.push_back(t.suffix);
  return out;
}

std::vector<std::string> OrvantaShellWindowHost::tagLabels() const {
  std::vector<std::string> out;
  for (const auto& t : _list._suffixes) out.push_back(t.label);
  return out;
}

std::vector<bool> OrvantaShellWindowHost::tagStates() const {
  std::vector<bool> out;
  for (const auto& t : _list._suffixes) out.push_back(t.on);
  return out;
}

void OrvantaShellWindowHost::setTagStates(const std::vector<bool>& on) {
  for (std::size_t i = 0; i < _list._suffixes.size() && i < on.size(); ++i) _list._suffixes[i].on = on[i];
  _list.saveSuffixes();
}

void OrvantaShellWindowHost::saveGridToDisk() {
  if (!_list.saveGridToDisk())
    setStatus(QString::fromUtf8("Could not save the name list — check disk space."), QStringLiteral("error"));
}

void OrvantaShellWindowHost::appendFirstColumnFromCSV(const QString& path) {
  const OrvantaListImportResult r = _list.appendFirstColumnFromCSV(ns_to_std(path));
  if (!r.read) {
    setStatus(std_to_ns(orvantaUnreadableListStatus(ns_to_std(QFileInfo(path).fileName()))), QStringLiteral("error"));
    return;
  }
  if (r.count > 0) saveGridToDisk();
}

QString OrvantaShellWindowHost::displayVersion() const { return _app.shell()._displayVersion; }
QString OrvantaShellWindowHost::targetDir() const { return _app.shell()._targetDir; }
void OrvantaShellWindowHost::setStatus(const QString& text, const QString& kind) { _app.shell().setStatus(text, kind); }
void OrvantaShellWindowHost::savePersistentPaths() { _app.shell().savePersistentPaths(); }

void OrvantaShellWindowHost::restoreSavedPaths() {
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  // A first run ignores what an earlier installation left behind.
  const bool firstRun = !onboardingShown();
  if (!firstRun) adoptSavedTargetAtLaunch(prefs.stringForKey(QStringLiteral("OrvantaLastTargetDir")));
  const QString counterKey = QStringLiteral("OrvantaLastCounterValue");
  if (auto* w = _app.shell().mainWindow(); w && w->_counterField && prefs.hasStoredValue(counterKey)) {
    const qint64 counter = prefs.integerForKey(counterKey);
    if (counter > 0) w->_counterField->setText(QString::number(counter));
  }
  _app.tether().restoreSavedState();
  _app.filing().targetProblems().setTargetBeforeBackupOnly(prefs.stringForKey(kOrvantaTargetBeforeBackupOnly));
  // Each leg's switches and folder, its queue and drain; active legs with
  // waiting photos start copying 2.0 s later.
  _app.backup().restoreBackupLegs();
  // The list as the last run left it, with its saved selection.
  _list.loadSuffixes();
  const bool loaded = _list.loadGridFromDisk();
  _list.publishLocalOnlyNames();
  if (loaded) selectSavedOrFirstCSVRow();
  // A run that ended between a move and the list's save left the counts
  // short, and maybe photos or temporaries behind: recount from disk, then
  // take up what it left, before any worker runs.
  _app.tether().rescanOutputFolders();
  _app.tether().rescanTargetFolderAddingNew(true, false);
  _app.filing().sweepLeftoversAtLaunch(!_app.shell()._instanceLockUnavailable, std_to_ns(gridStorePath()));
}

void OrvantaShellWindowHost::adoptSavedTargetAtLaunch(const QString& path) {
  if (path.isEmpty()) return;
  if (QFileInfo::exists(path)) {
    _app.shell()._targetDir = path;
    return;
  }
  orvanta_field_log(QStringLiteral("[Orvanta][LAUNCH] last target not reachable yet, not adopted: ") + path);
}

void OrvantaShellWindowHost::selectSavedOrFirstCSVRow() {
  auto* w = _app.shell().mainWindow();
  if (_list._rows.empty() || !w || !w->_table) {
    selectedRow() = -1;
    return;
  }
  if (stageHolding() || testShotMode()) {
    selectedRow() = -1;
    w->selectModelRowIfVisible(-1, false);
    return;
  }
  const QString key = QStringLiteral("OrvantaLastSelectedRowIndex");
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  const qint64 saved = prefs.hasStoredValue(key) ? prefs.integerForKey(key) : -1;
  const long row = saved >= 0 && saved < qint64(_list._rows.size()) ? long(saved) : 0;
  selectedRow() = row;
  w->applySearchFilter();
  w->selectModelRowIfVisible(row, true);
  savePersistentPaths();
}

void OrvantaShellWindowHost::updatePathLabels() { _app.shell().updatePathLabels(); }
void OrvantaShellWindowHost::openSettingsWindowAt(int section) { _app.shell().settings().openSettingsWindowAt(section); }

void OrvantaShellWindowHost::toggleSettingsPopover() { _app.shell().settings().toggleSettingsPopover(); }

void OrvantaShellWindowHost::updateControls() {
  _app.shell().updateControls();
  if (auto* w = _app.shell().mainWindow()) w->updateEmptyState();
}
void OrvantaShellWindowHost::refreshReadyStatusIfIdle() { _app.shell().refreshReadyStatusIfIdle(); }
bool OrvantaShellWindowHost::testShotMode() const { return _app.tether()._testShotMode; }
void OrvantaShellWindowHost::setTestShotMode(bool on, const QString& reason) { _app.tether().setTestShotMode(on, reason); }
void OrvantaShellWindowHost::startAutoDetectTimer() { _app.tether().startAutoDetectTimer(); }
void OrvantaShellWindowHost::startUsbCameraWatch() { _app.tether().startUsbCameraWatch(); }
bool OrvantaShellWindowHost::perFolderNumbering() const { return _app.filing().settings().perFolderNumbering(); }
QString OrvantaShellWindowHost::lastCapturedPath() const { return _app.tether()._lastCapturedPath; }
bool OrvantaShellWindowHost::showPreviewPath(const QString& path, bool refreshList) {
  _app.tether().showPreviewPath(path, refreshList);
  return true;
}
void OrvantaShellWindowHost::previewPreviousImage() { _app.tether().previewPreviousImage(); }
void OrvantaShellWindowHost::previewNextImage() { _app.tether().previewNextImage(); }
void OrvantaShellWindowHost::previewJumpBack() { _app.tether().previewJumpBack(); }
void OrvantaShellWindowHost::previewJumpForward() { _app.tether().previewJumpForward(); }
void OrvantaShellWindowHost::saveFavoriteImage() { _app.tether().saveFavoriteImage(); }
void OrvantaShellWindowHost::openFavoritesFolder() { _app.tether().openFavoritesFolder(); }

void OrvantaShellWindowHost::afterRowMutationSelect(long firstRow) {
  auto* w = _app.shell().mainWindow();
  if (firstRow >= 0 && firstRow < long(_list._rows.size())) selectedRow() = firstRow;
  if (!w) return;
  w->applySearchFilter();
  w->selectModelRowIfVisible(selectedRow(), true);
  w->updateEmptyState();
  w->updateNameColumnCount();
}

bool OrvantaShellWindowHost::onboardingShown() const {
  return OrvantaPreferences::standard().boolForKey(QStringLiteral("OrvantaOnboardingShown"));
}

void OrvantaShellWindowHost::askResumeOrNewShootIfNeeded() { _app.sessions().askResumeOrNewShootIfNeeded(); }
