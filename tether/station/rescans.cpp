// The list and the target folder kept in step: the light and full rescans,
// and the questions before the target folder changes.
#include <QDir>
#include <QFileInfo>

#include "base/qt/qt_text.h"
#include "platform/preferences/preferences.h"
#include "tether/connection/tether.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"
#include "tether/core/target_rescans.h"
#include "tether/filing/capture_filing.h"
#include "tether/station/station.h"

namespace {

// Zero takes the plural as well: 0 and 2 give "s", 1 gives an empty string.
const char* plural(long n) { return n == 1 ? "" : "s"; }
QString lastComponent(const QString& path) { return std_to_ns(orvanta::tether::lastPathComponent(ns_to_std(path))); }

}  // namespace

// The hook is copied into the closure, so the returned stripper does not refer to the station and
// keeps using this function even if the hook is replaced later.
orvanta::tether::TagStripper OrvantaTetherStation::tagStripper() const {
  auto strip = _hooks.baseNameByStrippingTags;
  return [strip](std::string_view n) { return ns_to_std(strip(std_to_ns(std::string(n)))); };
}

// The set is emptied before the target is looked at, so folders of an earlier target cannot
// linger; with no target it stays empty. The path labels are refreshed even when no filing is
// attached.
void OrvantaTetherStation::rescanOutputFolders() {
  const QString target = _hooks.targetDir();
  if (_filing) {
    _filing->_foldersWithImages.clear();
    if (!target.isEmpty())
      for (const auto& dir : orvanta::tether::photoFoldersOf(ns_to_std(target)))
        _filing->_foldersWithImages.insert(std_to_ns(dir));
    _filing->syncCapturedCountsFromDisk();
  }
  _hooks.updatePathLabels();
}

// Leaves without a word or a change when the target is empty or not a directory, or when there is
// no list. With adding false both totals stay 0, so rows are neither folded nor adopted and
// nothing is saved; counts, filter, controls and labels are still refreshed.
void OrvantaTetherStation::rescanTargetFolderAddingNew(bool adding, bool announce) {
  const QString target = _hooks.targetDir();
  std::vector<OrvantaGridRow>* rows = _hooks.rows();
  if (target.isEmpty() || !QFileInfo(target).isDir() || !rows) return;
  long added = 0, folded = 0;
  if (adding) {
    // Repair comes before the folds so that they compare the repaired names.
    const long repaired = _hooks.repairChipLeakedNames();
    if (repaired > 0)
      log(QString::asprintf("[Orvanta] repaired %ld row name%s that had chip text appended", repaired, plural(repaired)));
    // A reference, not a copy: an index corrected while rows are merged has to reach the list's
    // own selection.
    long& selected = _hooks.selectedRow();
    const long f1 = orvanta::tether::foldSameNameRows(*rows, selected);
    // Collected before the tag fold, so the set still has the tagged names of rows which that fold
    // merges away. Taken afterwards, adoptNameFolders would not be told of them.
    std::set<std::string> known = orvanta::tether::knownRowNames(*rows);
    const long f2 = orvanta::tether::foldTagVariantRowsIntoBases(*rows, selected, tagStripper());
    added = orvanta::tether::adoptNameFolders(*rows, known, ns_to_std(target), tagStripper());
    // A negative repair count is taken as 0 so that it cannot cancel real folds: -1, 2 and 1 give
    // 3, not 2.
    folded = std::max(0L, repaired) + f1 + f2;
  }
  if (_filing) _filing->syncCapturedCountsFromDisk();
  if (added > 0 || folded > 0) _hooks.saveGridToDisk();
  _hooks.applySearchFilter();
  _hooks.updateControls();
  _hooks.updatePathLabels();
  const QString foldText = QString::asprintf("%ld tagged row%s folded into their names", folded, plural(folded));
  // A quiet scan still reports folded rows, because they change the list, but says nothing of
  // added names. Announced with added 2 and folded 1, both parts are joined by the dot.
  if (announce) {
    QString text = added == 0 ? QStringLiteral("Scan done — counts refreshed")
                              : QString::asprintf("Scan: %ld new name%s added, counts refreshed", added, plural(added));
    if (folded > 0) text += QStringLiteral(" · ") + foldText;
    status(text, "good");
  } else if (folded > 0) {
    status(foldText + QStringLiteral(" — tags now file under the person."), "good");
  }
}

// Asks for a target here because the scan itself would return silently without one.
void OrvantaTetherStation::rescanTargetFolder() {
  if (_hooks.targetDir().isEmpty()) {
    _hooks.showAlert(QStringLiteral("No Target Folder"), QStringLiteral("Choose a Target Folder first."));
    return;
  }
  rescanTargetFolderAddingNew(true, true);
}

long OrvantaTetherStation::namesThatWouldBeAdoptedFrom(const QString& folder) const {
  std::vector<OrvantaGridRow>* rows = _hooks.rows();
  // Stands in for a missing list. Being static, it can be passed by reference like the real rows,
  // with no list copied.
  static const std::vector<OrvantaGridRow> none;
  return orvanta::tether::namesThatWouldBeAdoptedFrom(rows ? *rows : none, ns_to_std(folder), tagStripper());
}

long OrvantaTetherStation::existingPhotoCountUnder(const QString& folder, long* folders) const {
  const auto p = orvanta::tether::existingPhotoCountUnder(ns_to_std(folder));
  if (folders) *folders = p.folders;
  return p.photos;
}

// Agrees without asking when there was no target before, when the path is unchanged, or when
// targetChangeMessage finds nothing to say. Paths are compared as text, so "/a/b" and "/a/b/"
// count as different.
bool OrvantaTetherStation::confirmTargetFolderChangeTo(const QString& folder) {
  const QString current = _hooks.targetDir();
  if (current.isEmpty() || folder == current) return true;
  orvanta::tether::TargetChangeFacts f;
  if (std::vector<OrvantaGridRow>* rows = _hooks.rows())
    for (const auto& r : *rows) {
      if (r.empty()) continue;
      // Rows with 3, 0 and 2 captured photos give two names and five photos.
      const long long n = orvantaRowCaptured(r);
      if (n > 0) {
        ++f.namesWithPhotos;
        f.photosOfThoseNames += n;
      }
    }
  f.adoptedNames = namesThatWouldBeAdoptedFrom(folder);
  f.backupsWaiting = _hooks.backupsWaiting();
  // With cloud sync off the queue is not counted, and a negative count is taken as 0.
  f.uploadsWaiting = _hooks.cloudSyncOn() ? std::max(0L, _hooks.cloudQueued()) : 0;
  f.currentTargetName = ns_to_std(lastComponent(current));
  f.newTargetName = ns_to_std(lastComponent(folder));
  const std::string message = orvanta::tether::targetChangeMessage(f);
  if (message.empty()) return true;
  // The sheet answers 1000 plus the button's index, so only Change Folder gives 1000. Keep Current
  // Folder gives 1001, and that or any other stop code leaves the folder as it is.
  return _hooks.runSheetWithTitle(QStringLiteral("Change the target folder?"), std_to_ns(message),
                                  {QStringLiteral("Change Folder"), QStringLiteral("Keep Current Folder")}, -1,
                                  nullptr) == 1000;
}

void OrvantaTetherStation::askUploadBaselineForNewTarget(const QString& folder) {
  long folders = 0;
  const long photos = existingPhotoCountUnder(folder, &folders);
  if (photos == 0) return;
  const QString amount = std_to_ns(orvanta::tether::photoAmountText({photos, folders}));
  // The wording is adapted before the folder name goes in, so the name itself is not reworded.
  // Both values go in through one arg call, so a "%2" inside a folder name is not taken for a
  // placeholder.
  const long code = _hooks.runSheetWithTitle(
      QStringLiteral("This folder already has photos"),
      orvantaLinuxWords(
          QStringLiteral(
              "\"%1\" already holds %2. Orvanta Media uploads what is in the target folder, so these would be "
              "sent too.\n\nPhotos left out are not deleted, not hidden, and not marked as sent — they simply "
              "stay on this Mac. You can send them later with Orvanta Media ▸ Upload Photos Left Out."))
          .arg(lastComponent(folder), amount),
      {QStringLiteral("Only New Photos From Now On"), QStringLiteral("Upload These Too")}, -1, nullptr);
  // Uploading everything needs no record: 1001, or a sheet stopped with another code, leaves the
  // preference untouched.
  if (code != 1000) return;
  _prefs.setString(QStringLiteral("OrvantaUploadBaselinePendingRoot"), folder);
  status(orvantaLinuxWords(
             QStringLiteral("Orvanta Media will send new photos only — the %1 already here stay on this Mac."))
             .arg(amount),
         "good");
}

// Reads the target from the hook, so the new folder must already be set there when this is called.
void OrvantaTetherStation::targetFolderDidChange() {
  _hooks.verifyFolderWritability();
  rescanTargetFolderAddingNew(true, true);
  const QString target = _hooks.targetDir();
  if (_connection && !target.isEmpty()) {
    // The root is added before the worker is told of it, and even if no worker runs. Earlier roots
    // stay in the set.
    _connection->_workerDownloadRoots.insert(QDir::cleanPath(target));
    if (_connection->workerRunning())
      _connection->sendWorkerLine(QStringLiteral("SET_DOWNLOAD_DIR|") + orvanta_proto_escape(target));
  }
  // The scan above refreshed the counts but not the set of folders with images, which this
  // rebuilds for the new target.
  rescanOutputFolders();
  _hooks.updatePathLabels();
  _hooks.savePersistentPaths();
  _hooks.updateStorageLabel();
  if (_connection) _connection->updateAutoWatch();
}
