/*
 * Sets up the photo operations object and supplies the small lookups that its rename and move code
 * leans on. The constructor takes over the hooks and fills the empty ones, so later calls go
 * through without testing for a missing function. The rows stay in the list model and are reached
 * by reference. Tag stripping and folder lookup are wrapped as callables in standard strings, so
 * the core planning functions can use them without knowing Qt or the controller.
 */
#include "photoops/ops/photo_ops.h"

#include <QMenuBar>

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/list_model.h"
#include "list/core/text_util.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "photoops/ops/thumbnails.h"

namespace {
// Assigns d when f is still empty; a hook that the application has set is left as it is.
template <typename F, typename D>
void orDefault(F& f, D d) {
  if (!f) f = std::move(d);
}
}  // namespace

void OrvantaPhotoOpsHooks::fillDefaults() {
  orDefault(setStatus, [](const QString&, const QString&) {});
  orDefault(showAlert, [](const QString&, const QString&) {});
  // 1001 is the second button, which is Cancel in the move and rename sheets. Without a real
  // sheet, nothing is ever confirmed.
  orDefault(runSheet, [](const QString&, const QString&, const QStringList&, long, QWidget*) { return 1001L; });
  orDefault(fieldLog, [](const QString& m) { orvanta_field_log(m); });
  for (auto* f : {&layoutUI, &updateStorageLabel, &updatePathLabels, &updateControls, &saveGridToDisk,
                  &applySearchFilter, &reloadTable, &previewSelectedRowFolder, &clearPreview,
                  &syncCapturedCountsFromDisk, &rescanOutputFolders, &updateAutoWatch, &processBackupQueue,
                  &refreshSyncTabData})
    orDefault(*f, [] {});
  orDefault(chooseImportRoot, [](const QString&, const QString&) { return QString(); });
  orDefault(mainWindow, []() -> QWidget* { return nullptr; });
  orDefault(rangeBarParent, []() -> QWidget* { return nullptr; });
  orDefault(mainMenuBar, [] { return orvanta::menu::mainMenu(); });
  orDefault(holdWindowButtons, [](bool) {});
  orDefault(targetDir, [] { return QString(); });
  orDefault(selectedRow, []() -> long& {
    static long none = -1;
    return none;
  });
  orDefault(selectModelRowIfVisible, [](long, bool) {});
  orDefault(afterRowMutationSelect, [](long) {});
  orDefault(foldersForRowName, [](const QString&) { return QStringList(); });
  orDefault(newestImageForModelRow, [](long) { return QString(); });
  orDefault(previewImagePaths, []() -> QStringList* { return nullptr; });
  orDefault(previewIndex, []() -> long* { return nullptr; });
  orDefault(currentPreviewPath, [] { return QString(); });
  orDefault(showPreviewPath, [](const QString&, bool) {});
  orDefault(importJumpBy, [](long) {});
  orDefault(markCaptureForRow, [](long, const QString&) {});
  orDefault(noteFolderWithImage, [](const QString&) {});
  orDefault(perFolderNumbering, [] { return false; });
  orDefault(counterText, [] { return QString(); });
  orDefault(setCounterText, [](const QString&) {});
  // Runs the job at once on the calling thread, so without a real queue the folder work is over
  // before the caller continues. Its completion still goes through toMain.
  orDefault(renameAsync, [](std::function<void()> job) { job(); });
  orDefault(addRenameQueuedToken, [](const QString&) {});
  orDefault(removeRenameQueuedToken, [](const QString&) {});
  // Reports an error rather than an empty outcome; otherwise a move that touched nothing on disk
  // would be announced as done.
  orDefault(carryOutOperation, [](const orvanta::tether::OperationJournal&) {
    orvanta::tether::JournalOutcome outcome;
    outcome.folderError = "Could not rename the folder.";
    return outcome;
  });
  orDefault(operationJournalFolder, [] { return QString(); });
  orDefault(backupSavedFile, [](const QString&) {});
  orDefault(relocateBackupForPairs, [](const OrvantaRelocationPairs&, std::function<void()> mirrored) {
    // The callback has to run even with no backups to relocate, or whatever waits for it would
    // never continue.
    if (mirrored) mirrored();
  });
  orDefault(anyBackupLegActive, [] { return false; });
  orDefault(syncViewActive, [] { return false; });
  orDefault(runInBackground,
            [](std::function<void()> fn) { orvanta::globalAsync(orvanta::QoS::UserInitiated, std::move(fn)); });
  orDefault(toMain, [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); });
  orDefault(markThumbnailForPath, [](const QString& path) { return orvanta_mark_thumbnail(path); });
  orDefault(selectedDisplayRows, [] { return std::vector<long>(); });
  orDefault(displayRowForModelRow, [](long) { return -1L; });
  orDefault(modelRowForDisplayRow, [](long) { return -1L; });
  orDefault(backupLegs, [] { return std::vector<OrvantaBackupLeg*>(); });
  orDefault(isBackupSkippedForSource, [](const QString&, const OrvantaBackupLeg&) { return false; });
  orDefault(matchesBackupFormat, [](const QString&) { return true; });
  orDefault(saveBackupQueueForLeg, [](OrvantaBackupLeg&) {});
  orDefault(refreshBackupViews, [] {});
  orDefault(runUtility, [](std::function<void()> fn) { orvanta::globalAsync(orvanta::QoS::Utility, std::move(fn)); });
}

OrvantaPhotoOps::OrvantaPhotoOps(OrvantaPhotoOpsHooks hooks, OrvantaListModel& list, OrvantaNotificationCenter& center)
    : _hooks(std::move(hooks)), _list(list), _center(center) {
  // Runs once, after the hooks have been moved in. A hook emptied later through hooks() is not
  // filled again, and calling it would throw.
  _hooks.fillDefaults();
}

// Destroying the object releases _alive, which is how completions still waiting for the main
// thread learn that they must not use it.
OrvantaPhotoOps::~OrvantaPhotoOps() = default;

// Const applies to this object and not to the list it refers to, so the rows can be changed
// through the result. Adding or erasing rows can invalidate references to single rows.
std::vector<OrvantaGridRow>& OrvantaPhotoOps::rows() const { return _list._rows; }

// Falls back to the full name when stripping leaves nothing, so a name made up of just a tag does
// not turn into an empty one that matches others.
QString OrvantaPhotoOps::baseOf(const QString& name) const {
  const std::string base = _list.orvantaBaseNameByStrippingTags(ns_to_std(name));
  return base.empty() ? name : std_to_ns(base);
}

// Unlike baseOf, this passes an empty result on as it is. The callable holds a pointer to this
// object and must not outlive it.
orvanta::photoops::TagStrip OrvantaPhotoOps::tagStrip() const {
  return [this](const std::string& name) { return _list.orvantaBaseNameByStrippingTags(name); };
}

// Asks the hook at each call, so the answer reflects the folders at that moment. It must not
// outlive this object either.
orvanta::photoops::FoldersForName OrvantaPhotoOps::personFolders() const {
  return [this](const std::string& name) {
    std::vector<std::string> folders;
    for (const QString& f : _hooks.foldersForRowName(std_to_ns(name))) folders.push_back(ns_to_std(f));
    return folders;
  };
}

// -1 stands for no preview position, as when the hook returns null.
long OrvantaPhotoOps::shownIndex() const {
  const long* i = _hooks.previewIndex();
  return i ? *i : -1;
}

// A row number out of range or an empty row has no base and equals nothing, not even itself.
// Cleaning comes before stripping and lower case last, so "Smith" and "SMITH" count as one person.
bool OrvantaPhotoOps::modelRowIsSamePersonAs(long a, long b) const {
  const auto& r = rows();
  auto base = [&](long i) -> std::optional<std::string> {
    if (i < 0 || i >= long(r.size()) || r[size_t(i)].empty()) return std::nullopt;
    return orvanta_lowercase(ns_to_std(baseOf(std_to_ns(sanitize_filename(r[size_t(i)][0])))));
  };
  const auto x = base(a), y = base(b);
  return x && y && *x == *y;
}
