/*
 * Carries the main window's requests to the controller's facets, and does the list work that needs
 * several of them in a fixed order. Many methods only forward a call. The longer paths are the
 * launch restore, which brings back target, backup legs, image number and list, and the steps
 * after the list is replaced or its rows change, which set the selection and refresh the window.
 * List data and selected row belong to the list facet and are reached by reference, so the window
 * and the facets share one state. The main window may be absent, so it is tested before use.
 */
#include "app/shell/settings_window.h"
#include "app/shell/main_window_host.h"
#include "stagecall/stage_call.h"

#include "app/shell/operation_recovery.h"

#include "app/shell/album_menu_wiring.h"
#include "sessions/tour/coach_tour.h"

#include "sessions/shoot/shoot_sessions.h"

#include <QFileInfo>
#include <QLineEdit>

#include "base/qt/qt_text.h"
#include "base/qt/qt_values.h"
#include "base/field_log.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "update/self_update.h"
#include "app/shell/event_data_list.h"
#include "app/shell/target_choice.h"
#include "photoops/ops/photo_ops.h"
#include "list/core/grid_store.h"
#include "backup/backup.h"
#include "tether/filing/capture_filing.h"
#include "tether/connection/tether.h"
#include "base/qt/qt_text.h"
#include "platform/dispatch/quit_watch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

// Binds to the list facet's own data, not to a copy, so that facet must exist before the host and
// outlive it.
OrvantaShellWindowHost::OrvantaShellWindowHost(OrvantaAppDelegate& app) : _app(app), _list(app.list()._listData) {}

// Returned by reference so that callers can assign to it; -1 stands for no selected row.
long& OrvantaShellWindowHost::selectedRow() { return _app.list()._selectedRow; }

// This method, tagLabels and tagStates walk the same vector in the same order, so index i means
// the same tag in all three results. setTagStates relies on that order too.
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

// States are matched to tags by position and the shorter side ends the loop: one state given for
// three tags changes the first and leaves the other two. The tags are saved in either case.
void OrvantaShellWindowHost::setTagStates(const std::vector<bool>& on) {
  for (std::size_t i = 0; i < _list._suffixes.size() && i < on.size(); ++i) _list._suffixes[i].on = on[i];
  _list.saveSuffixes();
}

// What is kept is the normalized form, which may differ from the tags given, so a caller that goes
// on showing them should read them back.
void OrvantaShellWindowHost::setTags(const std::vector<OrvantaSuffixTag>& tags) {
  _list._suffixes = orvantaNormalizedTags(tags);
  _list.saveSuffixes();
}

long OrvantaShellWindowHost::runSheetWithTitle(const QString& title, const QString& message,
                                               const QStringList& buttons, long destructiveIndex, QWidget* accessory) {
  return _app.shell().runSheetWithTitle(title, message, buttons, destructiveIndex, accessory);
}

void OrvantaShellWindowHost::refreshCounterDisplayForSelection() {
  _app.filing().settings().refreshCounterDisplayForSelection();
}

void OrvantaShellWindowHost::refreshSuffixChip() {
  if (auto* w = _app.shell().mainWindow()) w->refreshSuffixChip();
}

void OrvantaShellWindowHost::saveGridToDisk() { _app.list().saveList(); }

// An unreadable file is reported in the status line and answered with a default ListRead.
// Otherwise the grid is saved here, but only when at least one row was added, so an import that
// adds nothing writes nothing.
OrvantaMainWindowHost::ListRead OrvantaShellWindowHost::appendFirstColumnFromCSV(const QString& path) {
  const OrvantaListImportResult r = _list.appendFirstColumnFromCSV(ns_to_std(path));
  if (!r.read) {
    setStatus(std_to_ns(orvantaUnreadableListStatus(ns_to_std(QFileInfo(path).fileName()))), QStringLiteral("error"));
    return {};
  }
  if (r.count > 0) saveGridToDisk();
  return {true, long(r.count), r.unreadable};
}

QString OrvantaShellWindowHost::displayVersion() const { return _app.shell()._displayVersion; }
QString OrvantaShellWindowHost::targetDir() const { return _app.shell()._targetDir; }
void OrvantaShellWindowHost::setStatus(const QString& text, const QString& kind) { _app.shell().setStatus(text, kind); }
void OrvantaShellWindowHost::savePersistentPaths() { _app.shell().savePersistentPaths(); }
void OrvantaShellWindowHost::refreshFromOrvantaMedia() { _app.eventDataList().refreshFromOrvantaMedia(); }

namespace {

// Saved values read by type: a key of another type counts as absent.
std::optional<QString> savedText(const OrvantaPreferences& prefs, const char* key) {
  return orvanta_variant_text(prefs.objectForKey(QString::fromLatin1(key)));
}

std::optional<QString> savedText(const OrvantaPreferences& prefs, const QString& key) {
  return savedText(prefs, key.toLatin1().constData());
}

// The default applies only when the key is absent or holds another type; a saved false stays false
// even when the default is true.
bool savedBool(const OrvantaPreferences& prefs, const QString& key, bool absent) {
  return orvanta_variant_bool(prefs.objectForKey(key)).value_or(absent);
}

std::optional<qint64> savedInteger(const OrvantaPreferences& prefs, const char* key) {
  return orvanta_variant_integer(prefs.objectForKey(QString::fromLatin1(key)));
}

}  // namespace

// The order matters: the target folder comes before the list, and the list before the folder
// rescans that recount it. A quit asked on the way ends the restore before those rescans.
void OrvantaShellWindowHost::restoreSavedPaths() {
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  // Without a window, the first run is judged by the saved onboarding flag, and the steps on the
  // number field and the table are skipped.
  OrvantaMainWindow* w = _app.shell().mainWindow();
  // A first run ignores what an earlier installation left behind.
  const bool firstRun = w ? w->_firstRunThisLaunch : !onboardingShown();

  // 1, 2. The target folder and the one in use before filing went to a backup.
  if (!firstRun) adoptSavedTargetAtLaunch(savedText(prefs, "OrvantaLastTargetDir").value_or(QString()));
  // A first run hands over an empty path instead of skipping the call, so the value is set in both
  // cases.
  _app.filing().targetProblems().setTargetBeforeBackupOnly(
      firstRun ? QString() : savedText(prefs, "OrvantaTargetBeforeBackupOnly").value_or(QString()));

  // 3. Auto-connect, and no suppression left from an earlier run.
  _app.tether().restoreSavedState();
  _app.connection()._autoConnectSuppressed = false;

  // 4 to 7. Backup legs: on unless switched off, folder and copying not on a
  // first run; their queues, and 2 s later a step of every active leg with work.
  _app.backup().restoreBackupLegs(firstRun);
  // Moves a killed run left half done are finished now: their photos' queue
  // entries follow before the engine (2 s later) or any filing runs.
  orvanta_finish_operations_left_behind(_app);
  // Comes after the legs are restored, so the menu is refreshed from their restored state.
  _app.backup().refreshBackupMenu();
  // 5. Uploads on unless switched off.
  _app.backup()._cloudSyncOn = savedBool(prefs, QStringLiteral("OrvantaMediaSyncEnabled"), true);
  // The window keeps its own copy of this switch, so both must be set together.
  if (w) w->_cloudSyncOn = _app.backup()._cloudSyncOn;

  // 8. The next image number; photos filed after its last save moved it on
  // in the filing's journal (a filed photo writes no preferences).
  auto counter = savedInteger(prefs, "OrvantaLastCounterValue");
  // The journal can only move on a positive saved number. With 41 saved and 44 answered by the
  // journal, the field below shows 44; with no answer it shows 41. A missing number, zero or a
  // negative one leaves the field untouched.
  if (counter && *counter > 0)
    if (const auto later = _app.filing().journal().counterAfter(static_cast<long>(*counter))) counter = *later;
  if (counter && *counter > 0 && w && w->_counterField) w->_counterField->setText(QString::number(*counter));

  // 9. Favourites, also on a first run, came back with the tether facet's state (step 3).

  // 10. The list as the last run left it, with its saved selection.
  bool listDone = false;
  if (!firstRun) {
    const QString csv = savedText(prefs, "OrvantaLastCSVPath").value_or(QString());
    // A path whose file is gone is not taken over, so it cannot send step 11 to a file that no
    // longer exists.
    if (!csv.isEmpty() && QFileInfo::exists(csv)) _list._csvPath = ns_to_std(csv);
    if (_list.loadGridFromDisk()) {
      _list.publishLocalOnlyNames();
      if (w) {
        w->rebuildTableColumns();
        w->makeListKeys();
        w->applySearchFilter();
      }
      selectSavedOrFirstCSVRow();
      listDone = true;
    }
  }
  // 11. Without a grid store, the list file it came from.
  if (!listDone && !_list._csvPath.empty()) {
    // The import itself saves nothing, so the save follows here; the next launch can then load the
    // list from the grid store instead of the list file.
    importFirstColumnFromCSV(std_to_ns(_list._csvPath));
    saveGridToDisk();
  }

  // A quit asked while the list loaded: the rescans and the sweep wait for
  // the next launch, so the quit is not held up.
  if (orvanta::quitRequested()) {
    // Leaving here also skips the two listRestored calls at the end, so a pulled list or a Veriz
    // Arad state waiting for them is not taken up by this function.
    orvanta_field_log("[Orvanta][LAUNCH] a quit was asked during the launch — the folder rescans wait for the next one");
    return;
  }

  // 12. Launch state of the destination; a run that ended between a move and
  // the list's save left the counts short, and maybe photos or temporaries
  // behind: recount from disk, then take up what it left, before any worker
  // runs; then the refreshes.
  _app.filing().settings()._saveModeIndex = 0;
  _app.tether().rescanOutputFolders();
  _app.tether().rescanTargetFolderAddingNew(true, false);
  _app.filing().sweepLeftoversAtLaunch(!_app.shell()._instanceLockUnavailable, std_to_ns(gridStorePath()));
  updatePathLabels();
  updateStorageLabel();
  updateControls();
  // A list pulled, or a Veriz Arad state announced, before this point waited for the saved one.
  _app.eventDataList().listRestored();
  _app.stageCall().listRestored();
}

// Returns the number of rows the list holds afterwards, also when the file could not be read, so
// the number alone does not tell a failure; the status line does. Callers that want the new list
// kept must save it themselves.
long OrvantaShellWindowHost::importFirstColumnFromCSV(const QString& path) {
  const OrvantaListImportResult r = _list.importFirstColumnFromCSV(ns_to_std(path));
  if (!r.read) {
    setStatus(std_to_ns(orvantaUnreadableListStatus(ns_to_std(QFileInfo(path).fileName()))), QStringLiteral("error"));
    return long(_list._rows.size());
  }
  return afterListReplaced(r.kind);
}

long OrvantaShellWindowHost::afterListReplaced(const std::string& kind) {
  OrvantaMainWindow* w = _app.shell().mainWindow();
  // The old index belonged to the replaced list: row 40 would lie past the end of a new list of 12
  // names.
  selectedRow() = -1;
  if (w) {
    // A search text left from the old list would hide rows of the new one, so it is emptied before
    // the filter runs. The filter comes last, once columns and keys have been remade for the new
    // rows.
    if (w->_searchField) w->_searchField->setText(QString());
    w->rebuildTableColumns();
    w->makeListKeys();
    w->applySearchFilter();
  }
  selectSavedOrFirstCSVRow();
  updatePathLabels();
  const long count = long(_list._rows.size());
  // Only a count of exactly 1 takes the singular; an empty list reads "0 names".
  const QString names = count == 1 ? QStringLiteral("name") : QStringLiteral("names");
  // Notes and sections come along from any file; only where the names came from differs.
  setStatus(kind == kOrvantaListKindFirstColumn
                ? QStringLiteral("Imported %1 %2 from the first column.").arg(count).arg(names)
                : QStringLiteral("Imported %1 %2.").arg(count).arg(names),
            QStringLiteral("good"));
  _app.connection().updateAutoWatch();
  return count;
}

// An empty path changes nothing. A folder that exists becomes the target and is rescanned at once;
// one that is missing leaves the current target alone and is only remembered, so an unplugged
// drive does not become the place where photos are filed.
void OrvantaShellWindowHost::adoptSavedTargetAtLaunch(const QString& path) {
  if (path.isEmpty()) return;
  if (QFileInfo::exists(path)) {
    // Set before the rescan, so that the rescan already finds the new target.
    _app.shell()._targetDir = path;
    _app.tether().rescanOutputFolders();
    return;
  }
  // Kept among the earlier targets, for when the drive is back.
  _app.targetChoice().rememberEarlierTarget(path, QString());
  orvanta_field_log(QStringLiteral("[Orvanta][LAUNCH] last target not reachable yet, not adopted: ") + path);
}

// Ends in one of three ways: no selection when rows, window or table are missing; no selection,
// with the table cleared as well, while the stage is holding or test shots are on; otherwise the
// saved row, or the first. Only the last way saves, so a selection cleared here is not stored from
// here.
void OrvantaShellWindowHost::selectSavedOrFirstCSVRow() {
  auto* w = _app.shell().mainWindow();
  if (_list._rows.empty() || !w || !w->_table) {
    selectedRow() = -1;
    return;
  }
  if (stageHolding() || testShotMode()) {
    selectedRow() = -1;
    // The table is told as well, so its highlight does not stay on a row while selectedRow says
    // none.
    w->selectModelRowIfVisible(-1, false);
    return;
  }
  const QString key = QStringLiteral("OrvantaLastSelectedRowIndex");
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  const qint64 saved = savedInteger(prefs, "OrvantaLastSelectedRowIndex").value_or(-1);
  // The range is checked on the 64-bit value before it is narrowed to long. With 10 rows, a saved
  // 9 is kept, while 10, a negative number or a missing value (read as -1) gives row 0.
  const long row = saved >= 0 && saved < qint64(_list._rows.size()) ? long(saved) : 0;
  selectedRow() = row;
  // The filter runs before the row is selected in the table, because that selection depends on
  // which rows are visible.
  w->applySearchFilter();
  w->selectModelRowIfVisible(row, true);
  savePersistentPaths();
}

void OrvantaShellWindowHost::updatePathLabels() { _app.shell().updatePathLabels(); }
void OrvantaShellWindowHost::startUpdateChecks() { _app.update().startUpdateChecks(); }

void OrvantaShellWindowHost::openSettingsWindowAt(int section) { _app.shell().settings().openSettingsWindowAt(section); }

void OrvantaShellWindowHost::toggleSettingsPopover() { _app.shell().settings().toggleSettingsPopover(); }
void OrvantaShellWindowHost::brandAlbumClicked(QWidget* clickableArea, bool byMouse) {
  orvanta_brand_album_clicked(_app, clickableArea, byMouse);
}

void OrvantaShellWindowHost::layoutSettingsContent() { _app.shell().settings().layoutSettingsContent(); }

// The first place belongs to leg 1 and the second to leg 2. A leg that is missing or inactive
// leaves its place at the default, and an active leg 2 does not move up into the first.
OrvantaSyncBackupDirs OrvantaShellWindowHost::syncBackupDirs() const {
  OrvantaSyncBackupDirs dirs;
  const OrvantaBackup& b = _app.backup();
  if (b._b1 && b._b1->active()) dirs.first = b._b1->dir;
  if (b._b2 && b._b2->active()) dirs.second = b._b2->dir;
  return dirs;
}

// Adds the window's empty state to the shell's own update, so a change that may empty or fill the
// list should come through here and not go to the shell directly.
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
// The answer is true whatever the path; it tells that the request was passed on, not that a photo
// is shown.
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

// Follows a change to the rows that the caller has already made: it empties the search so the
// wanted row is not filtered out, fixes the selection, saves, and then refreshes the window.
// Without a window the selection is still set and saved.
void OrvantaShellWindowHost::afterRowMutationSelect(long firstRow) {
  auto* w = _app.shell().mainWindow();
  updateAutoWatch();
  if (w && w->_searchField) w->_searchField->setText(QString());
  // The size is made signed before 1 is taken off, so an empty list gives -1 and not a huge
  // unsigned number.
  const long last = long(_list._rows.size()) - 1;
  // Holds the row between -1 and the last one. With 10 rows, 12 becomes 9 and -5 becomes -1; in an
  // empty list every request becomes -1.
  selectedRow() = std::max(std::min(firstRow, last), -1L);
  // The rows are written along with the paths, after the selection is settled, so the saved state
  // is that of the changed list.
  saveGridToDisk();
  savePersistentPaths();
  if (w) {
    w->applySearchFilter();
    w->selectModelRowIfVisible(selectedRow(), true);
    w->updateEmptyState();
    w->updateNameColumnCount();
  }
  updatePathLabels();
  updateControls();
}

bool OrvantaShellWindowHost::rangeBarActive() const { return _app.photoOps().rangeBarActive(); }
bool OrvantaShellWindowHost::importActive() const { return _app.photoOps()._importActive; }
void OrvantaShellWindowHost::importFolders() { _app.photoOps().importFolders(); }
bool OrvantaShellWindowHost::rangeTilesExist() const { return _app.photoOps().rangeMarkTilesExist(); }
void OrvantaShellWindowHost::updateImportControls() { _app.photoOps().updateImportControls(); }

// Only converts the pane layout's rectangles to Qt's and hands them on. No position is worked out
// here, so a change of place belongs in the code that fills the layout.
void OrvantaShellWindowHost::layoutRangeBar(const OrvantaPreviewPaneLayout& p, double width) {
  auto rect = [](const OrvantaRect& r) { return QRectF(r.x, r.y, r.w, r.h); };
  OrvantaPhotoOps::PanePlaces places;
  places.width = width;
  places.banner = rect(p.importBanner);
  places.first = rect(p.importFirst);
  places.jumpBack = rect(p.importJumpBack);
  places.jumpForward = rect(p.importJumpForward);
  places.last = rect(p.importLast);
  places.tilesY = p.rangeTilesY;
  _app.photoOps().placeRangeBarInPane(places);
}

// With nullopt no target name is fixed. promptMoveFromRowToName passes a name and also sets the
// third argument, which keeps its default here.
void OrvantaShellWindowHost::promptMoveFromRow(long modelRow) {
  _app.photoOps().promptMoveFromRow(modelRow, std::nullopt);
}
void OrvantaShellWindowHost::promptMoveFromRowToName(long modelRow, const QString& fixedTargetName) {
  _app.photoOps().promptMoveFromRow(modelRow, fixedTargetName, true);
}
void OrvantaShellWindowHost::beginSplitForModelRow(long modelRow) { _app.photoOps().beginSplitForModelRow(modelRow); }
void OrvantaShellWindowHost::beginMovePhotosForModelRow(long modelRow) {
  _app.photoOps().beginMovePhotosForModelRow(modelRow);
}
void OrvantaShellWindowHost::beginResendForModelRow(long modelRow) { _app.photoOps().beginResendForModelRow(modelRow); }

// Only the index of the row reference is passed on, so it must still be the row's position in the
// list when this is called.
void OrvantaShellWindowHost::confirmInlineRenameOfRow(const OrvantaRowRef& row, const QString& newName) {
  _app.photoOps().confirmInlineRenameOfRow(long(row.index), newName);
}

bool OrvantaShellWindowHost::onboardingShown() const {
  return OrvantaPreferences::standard().boolForKey(QStringLiteral("OrvantaOnboardingShown"));
}

void OrvantaShellWindowHost::showOnboardingOnFirstLaunch() { _app.tour().showOnboardingOnFirstLaunch(); }
void OrvantaShellWindowHost::askResumeOrNewShootIfNeeded() {
  // A question put up now would stand in the way of the quit, so none is asked.
  if (orvanta::quitRequested()) return;
  _app.sessions().askResumeOrNewShootIfNeeded();
}
