#include "tether/filing/filing_hooks.h"

#include "base/qt/qt_text.h"
#include "tether/core/photo_formats.h"

namespace {
// Tests for an empty std::function, so D must be callable with F's signature.
template <class F, class D>
void orDefault(std::function<F>& f, D d) {
  if (!f) f = std::move(d);
}
}  // namespace

void OrvantaFilingHooks::fillDefaults() {
  orDefault(targetDir, [] { return QString(); });
  orDefault(setTargetDir, [](const QString&) {});
  orDefault(selectedQueueItemName, [] { return QString(); });
  // Returning the name unchanged means no tag suffix, so the settings never see such a row as
  // redirected.
  orDefault(suffixedFolderNameFor, [](const QString& n) { return n; });
  orDefault(baseNameByStrippingTags, [](const QString& n) { return n; });
  orDefault(tableSelectedModelRow, [] { return -1L; });
  // Minus one stands for no selection; callers check for a negative row before using it.
  orDefault(selectedRow, [] { return -1L; });
  orDefault(setSelectedRow, [](long) {});
  orDefault(rowCount, [] { return 0L; });
  orDefault(rowFileName, [](long) { return std::optional<QString>(); });
  orDefault(insertRow, [](long, const QStringList&) {});
  orDefault(capturedForModelRow, [](long) { return 0L; });
  orDefault(setCapturedForModelRow, [](long, long) {});
  orDefault(foldersForRowName, [](const QString&) { return QStringList(); });
  // Unlike its neighbours this one does real work, counting the frames in the given folder.
  orDefault(photoCountInFolder, [](const QString& f) { return orvanta::tether::frameCountInFolder(ns_to_std(f)); });
  orDefault(hasRowTagChips, [] { return false; });
  orDefault(clearRowTagChips, [] {});
  orDefault(refreshTagChipsForRowSan, [](const QString&) { return false; });
  orDefault(saveGridToDisk, [] {});
  orDefault(applySearchFilter, [] {});
  orDefault(reloadTable, [] {});
  orDefault(showRowInPlace, [](long) { return false; });
  orDefault(selectModelRowIfVisible, [](long, bool) {});
  orDefault(selectFolder, [] {});
  orDefault(targetFolderDidChange, [] {});
  orDefault(setStatus, [](const QString&, const QString&) {});
  orDefault(showAlert, [](const QString&, const QString&) {});
  orDefault(runSheetWithTitle, [](const QString&, const QString&, const QStringList& b, int) {
    // Button codes start at 1000, so three buttons give 1002, the last one.
    return 1000 + static_cast<int>(b.size()) - 1;  // the dismiss button
  });
  orDefault(updatePathLabels, [] {});
  orDefault(updateControls, [] {});
  orDefault(updateStorageLabel, [] {});
  orDefault(scheduleReadyStatusRefresh, [] {});
  orDefault(savePersistentPaths, [] {});
  orDefault(flashCounterWarning, [](const QString&, const QString&) {});
  orDefault(layoutSettingsContentSplit, [] {});
  // The getter and setter share one string through the pointer, so text that was set can be read
  // back, also from copies of the hooks. Replace both together: a custom setter would not reach
  // the string the default getter reads.
  auto counter = std::make_shared<QString>(QStringLiteral("1"));
  orDefault(counterText, [counter] { return *counter; });
  orDefault(setCounterText, [counter](const QString& t) { *counter = t; });
  auto start = std::make_shared<QString>();
  orDefault(startNumberText, [start] { return *start; });
  orDefault(setStartNumberText, [start](const QString& t) { *start = t; });
  orDefault(endCounterEditing, [] {});
  orDefault(hasCounterCardTitle, [] { return false; });
  orDefault(setCounterCardTitle, [](const QString&, const QString&, const QString&) {});
  orDefault(workerDownloadRoots, [] { return QStringList(); });
  orDefault(watching, [] { return false; });
  orDefault(stopWatching, [] {});
  orDefault(sendWorkerLine, [](const QString&) {});
  orDefault(updateAutoWatch, [] {});
  orDefault(saveModeChanged, [] {});
  // With no camera and no file type, the camera file type control does not apply and its handler
  // returns without sending anything.
  orDefault(cameraConnected, [] { return false; });
  orDefault(cameraFileType, [] { return QString(); });
  // Counts up from zero and returns the new total, so the first call gives 1. Nothing here sets it
  // back at a new connect.
  auto recovered = std::make_shared<long>(0);
  orDefault(incrementRecoveredThisConnect, [recovered] { return ++*recovered; });
  orDefault(collectHeldPhotos, [] { return false; });
  orDefault(testShotMode, [] { return false; });
  orDefault(fileTestShot, [](const QString&) {});
  orDefault(scheduleLatestCapturePreviewAtPath, [](const QString&) {});
  // No one is held on stage, so the counter finds a folder only through a selected row.
  orDefault(stageHolding, [] { return false; });
  orDefault(stageHoldingFolderName, [] { return QString(); });
  orDefault(backupSavedFile, [](const QString&) {});
  orDefault(backupLegs, [] { return std::vector<orvanta::tether::ContinueLeg>(); });
}
