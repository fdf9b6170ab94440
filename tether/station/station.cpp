/*
 * Sets the station up and joins it to the rest of tethering. The constructor fills each empty hook
 * with a default, so the other methods can call hooks without testing them first. attachConnection
 * and attachFiling then keep a pointer to their partner and give it closures that call back into
 * the station or read its fields; until they have run, the rescans skip the steps that need that
 * partner. restoreSavedState loads the auto-connect choice and the favourites from the
 * preferences. Callbacks that may arrive late can be wrapped by guarded, which drops them once the
 * station is gone.
 */
#include "tether/station/station.h"

#include <cerrno>
#include <csignal>

#include "base/qt/qt_text.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "platform/usb/usb_watch.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"
#include "tether/core/folder_state.h"
#include "tether/filing/photo_preview.h"

// Replaces empty entries only, so hooks set by the application survive and a second call changes
// nothing. Calling an empty std::function would throw std::bad_function_call.
void OrvantaStationHooks::fillDefaults() {
  if (!setStatus) setStatus = [](const QString&, const QString&) {};
  if (!fieldLog) fieldLog = [](const QString& m) { orvanta_field_log(m); };
  if (!refreshCameraStatus) refreshCameraStatus = [] {};
  if (!updateControls) updateControls = [] {};
  if (!showAlert) showAlert = [](const QString&, const QString&) {};
  if (!runSheetWithTitle)
    runSheetWithTitle = [](const QString&, const QString&, const QStringList& b, long, QWidget*) {
      // With two buttons this is 1000 + 2 - 1 = 1001, which confirmTargetFolderChangeTo takes as a
      // refusal and askUploadBaselineForNewTarget as no baseline. A question nobody can see thus
      // changes nothing.
      return 1000L + static_cast<long>(b.size()) - 1;  // the last, dismissing button
    };
  if (!setAutoConnectMenuChecked) setAutoConnectMenuChecked = [](bool) {};
  if (!makeUsbWatch) makeUsbWatch = [] { return std::unique_ptr<orvanta::usb::UsbCameraWatch>(); };
  if (!previewImagePaths) previewImagePaths = [] { return static_cast<QStringList*>(nullptr); };
  if (!previewIndex) previewIndex = [] { return static_cast<long*>(nullptr); };
  if (!currentPreviewPath) currentPreviewPath = [] { return static_cast<QString*>(nullptr); };
  if (!applyPreviewToPane) applyPreviewToPane = [](const QImage&, const QString&, const QString&, bool, const QString&) {};
  if (!showJumpFlash) showJumpFlash = [](const QString&) { return false; };
  if (!fadeJumpFlash) fadeJumpFlash = [](std::function<bool()>) {};
  // This default and the next do real work: a photo is decoded, and background work is queued
  // instead of being run in the caller.
  if (!decodePreview) decodePreview = [](const QString& p) { return previewImageForPath(p); };
  if (!runInBackground)
    runInBackground = [](std::function<void()> fn) { orvanta::globalAsync(orvanta::QoS::UserInitiated, std::move(fn)); };
  if (!rangeBarActive) rangeBarActive = [] { return false; };
  if (!rangeBarBusy) rangeBarBusy = [] { return false; };
  if (!importMarkFirst) importMarkFirst = [] {};
  if (!importMarkLast) importMarkLast = [] {};
  if (!updateRangeBarControls) updateRangeBarControls = [] {};
  if (!clearRowSelection) clearRowSelection = [] {};
  if (!selectedRowFileName) selectedRowFileName = [] { return std::optional<QString>(); };
  if (!syncNoteFieldToSelection) syncNoteFieldToSelection = [] {};
  if (!updatePathLabels) updatePathLabels = [] {};
  if (!refreshCounterDisplayForSelection) refreshCounterDisplayForSelection = [] {};
  if (!refreshPauseButtons) refreshPauseButtons = [] {};
  if (!layoutTestShotBanner) layoutTestShotBanner = [](bool) {};
  if (!chooseFolder)
    chooseFolder = [](const QString&, const QString&, const QString&, const QString&, bool) { return QString(); };
  if (!revealInFileManager) revealInFileManager = [](const QString&) {};
  if (!stateOfDirectory)
    stateOfDirectory = [](const QString& f) {
      return orvanta::tether::stateOfDirectory(ns_to_std(f), orvanta::tether::systemFolderStateEnv());
    };
  if (!favoriteFormat) favoriteFormat = [] { return QStringLiteral("both"); };
  if (!refreshSettingsPaths) refreshSettingsPaths = [] {};
  if (!setStarFavoriteTitle) setStarFavoriteTitle = [](const QString&) {};
  if (!setFavoriteButtonTooltip) setFavoriteButtonTooltip = [](const QString&) {};
  if (!makeKeyCaptureField) makeKeyCaptureField = [](const QString&) { return static_cast<QWidget*>(nullptr); };
  if (!capturedKeyOf) capturedKeyOf = [](QWidget*) { return QString(); };
  if (!disposeKeyCaptureField) disposeKeyCaptureField = [](QWidget*) {};
  // With a null list rescanTargetFolderAddingNew returns early, and the adoption count is taken
  // against an empty list.
  if (!rows) rows = [] { return static_cast<std::vector<OrvantaGridRow>*>(nullptr); };
  if (!selectedRow) {
    // The index lives on the heap and is owned by the closure, so the returned reference stays
    // valid after the call and copies of the hook share one value. It starts at -1, no selection.
    // The explicit long& return type matters: without it the lambda would return a copy and writes
    // would be lost.
    auto own = std::make_shared<long>(-1);
    selectedRow = [own]() -> long& { return *own; };
  }
  if (!repairChipLeakedNames) repairChipLeakedNames = [] { return 0L; };
  // Returns the name unchanged, so the tag stripper built on this hook removes nothing.
  if (!baseNameByStrippingTags) baseNameByStrippingTags = [](const QString& n) { return n; };
  if (!targetDir) targetDir = [] { return QString(); };
  if (!saveGridToDisk) saveGridToDisk = [] {};
  if (!applySearchFilter) applySearchFilter = [] {};
  if (!backupsWaiting) backupsWaiting = [] { return 0L; };
  if (!cloudSyncOn) cloudSyncOn = [] { return false; };
  if (!cloudQueued) cloudQueued = [] { return 0L; };
  if (!verifyFolderWritability) verifyFolderWritability = [] {};
  if (!savePersistentPaths) savePersistentPaths = [] {};
  if (!updateStorageLabel) updateStorageLabel = [] {};
  if (!relocateBackupForPairs)
    relocateBackupForPairs = [](const std::vector<std::pair<QString, QString>>&, std::function<void()> mirrored) {
      // With no backups to move, the follow-up runs at once; a caller that waits for it would
      // otherwise never go on. It may be empty, hence the test.
      if (mirrored) mirrored();
    };
  if (!operationJournalFolder) operationJournalFolder = [] { return QString(); };
  if (!syncViewActive) syncViewActive = [] { return false; };
  if (!refreshSyncTabData) refreshSyncTabData = [] {};
  if (!makeTextField) makeTextField = [](const QString&) { return static_cast<QWidget*>(nullptr); };
  if (!textOfField) textOfField = [](QWidget*) { return QString(); };
  if (!disposeField) disposeField = [](QWidget*) {};
  // Signal 0 delivers nothing and only checks that the process can be signalled. EPERM means that
  // it exists but belongs to someone else, so it counts as running; ESRCH gives false. The pid
  // must be positive, since kill reads 0 and negative values as process groups.
  if (!processRuns) processRuns = [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; };
}

// The hooks are moved in, so later changes go through hooks(). The preferences are held by
// reference and must outlive the station.
OrvantaTetherStation::OrvantaTetherStation(OrvantaStationHooks hooks, OrvantaPreferences& prefs)
    : _hooks(std::move(hooks)), _prefs(prefs) {
  _hooks.fillDefaults();
}

// Releases the token that guarded closures watch, so those that run from here on do nothing.
OrvantaTetherStation::~OrvantaTetherStation() { _alive.reset(); }

// The closure holds the token weakly, so a pending callback does not prolong the station's life.
// The token is tested just before fn and not held while it runs, which is enough as long as the
// callback and the destruction both happen on the main thread.
std::function<void()> OrvantaTetherStation::guarded(std::function<void()> fn) {
  std::weak_ptr<int> alive = _alive;
  return [alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  };
}

double OrvantaTetherStation::now() const { return orvanta::mainExecutor().now(); }

// The connection is not owned. The closures hold a plain this and are not wrapped by guarded, so
// the connection must not call them after the station is destroyed. Only the entries assigned here
// are replaced.
void OrvantaTetherStation::attachConnection(OrvantaTether& connection) {
  _connection = &connection;
  OrvantaTetherHooks& h = connection.hooks();
  h.notePhotoAnnouncedAt = [this](double t) { notePhotoAnnouncedAt(t); };
  h.notePhotoSettledAt = [this](double t) { notePhotoSettledAt(t); };
  h.resetPhotosOwed = [this] { resetPhotosOwed(); };
  // Reads the count at the time of the call, as the flag closures below do, so the connection gets
  // the present state and not the one at attachment.
  h.photosOwed = [this] { return _photosOwed > 0; };
  h.warnIfPhysicalCaptureIsNotReady = [this] { warnIfPhysicalCaptureIsNotReady(); };
  h.armOpenWatchdog = [this] { armOpenWatchdog(); };
  h.disarmOpenWatchdog = [this] { disarmOpenWatchdog(); };
  h.resetOpenWatchSamples = [this] { resetOpenWatchSamples(); };
  h.noteDaemonCpuFromOpenWatch = [this](const QString& line) { noteDaemonCpuFromOpenWatch(line); };
  h.usbWatchArmed = [this] { return _usbWatchArmed; };
  h.usbSeenCanonOnce = [this] { return _usbSawCameraOnce; };
  h.usbCanonPresent = [this] { return _canonUsbPresent; };
  h.stageFreshWorkerForCameraReturn = [this] { stageFreshWorkerForCameraReturn(); };
}

// The link runs both ways: filing calls targetFolderDidChange here, and the rescans that this
// starts write the folder set and refresh the counts of the same filing object. The lifetime rule
// of attachConnection holds here too.
void OrvantaTetherStation::attachFiling(OrvantaCaptureFiling& filing) {
  _filing = &filing;
  OrvantaFilingHooks& h = filing.hooks();
  h.testShotMode = [this] { return _testShotMode; };
  h.targetFolderDidChange = [this] { targetFolderDidChange(); };
  h.fileTestShot = [this](const QString& path) { fileTestShot(path); };
  h.scheduleLatestCapturePreviewAtPath = [this](const QString& path) { scheduleLatestCapturePreviewAtPath(path); };
}

// Run this after the menu hook is in place, since the default hook would drop the check mark
// silently.
void OrvantaTetherStation::restoreSavedState() {
  const QString key = QStringLiteral("OrvantaAutoConnectV2");
  // A value of another type counts as absent.
  const QVariant v = _prefs.objectForKey(key);
  // Auto-connect is on unless a real boolean false is stored. The type is tested first because
  // toBool would also turn the number 0 or the text "false" into false; here both give true.
  _autoConnect = v.typeId() == QMetaType::Bool ? v.toBool() : true;
  _hooks.setAutoConnectMenuChecked(_autoConnect);
  restoreFavoritesState();
}
