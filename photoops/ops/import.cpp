// Importing folders: the entry, the scan, the import's state, one folder at a
// time, the actions, and the copy of one action.
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include "kit/button.h"
#include "kit/cells.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/list_model.h"
#include "photoops/core/import_copy.h"
#include "photoops/core/import_scan.h"
#include "photoops/ops/photo_ops.h"
#include "platform/notifications/notification_center.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/photo_formats.h"

namespace {

using orvanta::photoops::plural;

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

QStringList toList(const std::vector<std::string>& paths) {
  QStringList out;
  for (const auto& p : paths) out << std_to_ns(p);
  return out;
}

}  // namespace

QStringList OrvantaPhotoOps::scanImportRoot(const QString& root) const {
  return toList(orvanta::photoops::scanImportRoot(ns_to_std(root), ns_to_std(_hooks.targetDir())));
}

QStringList OrvantaPhotoOps::photoFilesInFolder(const QString& folder, long* skippedOut) const {
  return toList(orvanta::photoops::photoFilesInFolder(ns_to_std(folder), skippedOut));
}

long OrvantaPhotoOps::originalNumberFromBase(const QString& base) {
  return orvanta::photoops::originalNumberFromBase(ns_to_std(base));
}

// Each refusal returns before any session field is changed, so a running import or split is left
// as it was. The state is first touched in beginImportSessionWithFolders, once at least one photo
// folder has been found.
void OrvantaPhotoOps::importFolders() {
  if (_importActive) {
    alert(QStringLiteral("Import in progress"), QStringLiteral("Finish or cancel the current import first."));
    return;
  }
  // The split holds the range bar, its marks and the preview list.
  if (_splitActive) {
    alert(QStringLiteral("Split in progress"),
          QStringLiteral("Finish or cancel the split first, then import."));
    return;
  }
  const QString target = _hooks.targetDir();
  if (target.isEmpty()) {
    alert(QStringLiteral("Choose a Target Folder first"),
          QStringLiteral("Imported photos are filed into your Target Folder, the same as tethered captures. Set it, "
                         "then import."));
    return;
  }
  const QString root = _hooks.chooseImportRoot(
      QStringLiteral("Choose the folder to import from — a card's DCIM folder, a drive, or any folder holding your "
                     "photo folders."),
      QStringLiteral("Scan"));
  if (root.isEmpty()) return;
  // Importing out of the target folder would copy a person's photos onto
  // themselves (and Replace would delete them first).
  if (orvanta::photoops::pathWithinTree(ns_to_std(root), ns_to_std(target))) {
    alert(QStringLiteral("That folder is in your Target Folder"),
          QStringLiteral("“%1” lies inside the Target Folder, where imported photos are filed. Choose the card, drive "
                         "or folder the photos came from.")
              .arg(fileName(root)));
    return;
  }
  // The scan runs right here in this call, so the message is set before it starts and has to be
  // replaced when nothing is found.
  status(QStringLiteral("Scanning for photo folders…"), "neutral");
  const QStringList folders = scanImportRoot(root);
  if (folders.isEmpty()) {
    alert(QStringLiteral("No photos found"),
          QStringLiteral("Nothing that looks like a photo is in “%1” or the folders inside it.").arg(fileName(root)));
    status(QStringLiteral("Ready"), "neutral");
    return;
  }
  _hooks.fieldLog(QStringLiteral("[Orvanta][IMPORT] %1 photo folder%2 found under %3")
                      .arg(folders.size())
                      .arg(plural(folders.size()))
                      .arg(root));
  beginImportSessionWithFolders(folders);
}

// Resets the counters and the log left by the previous import, which stay readable after it ends
// for its summary. The choice of original numbers is not reset, so it carries over to the next
// import.
void OrvantaPhotoOps::beginImportSessionWithFolders(const QStringList& folders) {
  _importSourceFolders = folders;
  _importFolderIndex = 0;
  // Must be set before the first folder loads, because updateImportControls does nothing while no
  // import is active.
  _importActive = true;
  _importBusy = false;
  _importedTotal = 0;
  _importSkippedNonPhotos = 0;
  _importFoldersTouched = 0;
  _importSkippedRawForUpload = 0;
  _importLog.clear();
  buildImportControlsIfNeeded();
  setImportHold(true);
  _hooks.layoutUI();
  loadCurrentImportFolder();
}

// Opens the folder at _importFolderIndex, passing over folders that have no photos by now. When
// the index runs past the last folder the session ends here, so callers that advance the index
// need no end check of their own.
void OrvantaPhotoOps::loadCurrentImportFolder() {
  for (;;) {
    if (_importFolderIndex >= long(_importSourceFolders.size())) {
      finishImportSession();
      return;
    }
    _importCurrentFiles = photoFilesInFolder(_importSourceFolders[_importFolderIndex], &_importSkippedNonPhotos);
    // Index of the first photo of this folder not yet dealt with; finishImportCopy moves it
    // forward after each action.
    _importAssignedUpTo = 0;
    if (!_importCurrentFiles.isEmpty()) break;
    ++_importFolderIndex;  // emptied since the scan
  }
  // The preview gets the same list in the same order, so a preview index is also an index into
  // _importCurrentFiles.
  if (QStringList* list = _hooks.previewImagePaths()) *list = _importCurrentFiles;
  if (long* i = _hooks.previewIndex()) *i = 0;
  _hooks.showPreviewPath(_importCurrentFiles.first(), false);
  // The whole folder is marked at first: 40 photos give marks 0 to 39.
  setMarks({0, long(_importCurrentFiles.size()) - 1});
  updateImportControls();
}

// Gives the folder name for the selected row, or nothing when no row is selected, the index is out
// of range or the row has no cells. The name is cleaned before the list adds its suffix. It is
// worked out anew at each call, so it follows the selection.
std::optional<QString> OrvantaPhotoOps::importDestinationFolderName() const {
  const long row = _hooks.selectedRow();
  if (row < 0 || row >= long(rows().size()) || rows()[size_t(row)].empty()) return std::nullopt;
  const std::string clean = sanitize_filename(rows()[size_t(row)][0]);
  return std_to_ns(_list.suffixedFolderNameFor(clean));
}

// Brings the banner and buttons in line with the marks, the selected name and the busy flag. It
// has to be called again after a change to any of these, and it returns early until the banner
// label has been built.
void OrvantaPhotoOps::updateImportControls() {
  if (!_importActive || !_importBannerLabel) return;
  const auto dest = importDestinationFolderName();
  const QString source = _importFolderIndex < long(_importSourceFolders.size())
                             ? fileName(_importSourceFolders[_importFolderIndex])
                             : QString();
  const QString banner = std_to_ns(orvanta::photoops::importBannerText(
      ns_to_std(source), _importFolderIndex, long(_importSourceFolders.size()), marks(),
      long(_importCurrentFiles.size()), dest ? std::optional<std::string>(ns_to_std(*dest)) : std::nullopt));
  _importBannerLabel->setText(banner);
  _importBannerLabel->setToolTip(banner);
  const QString target = _hooks.targetDir();
  // Add is offered only when the destination has no photos, Merge and Replace only when it has
  // some, so Add is never enabled together with the other two.
  const bool destHasPhotos = dest && !target.isEmpty() &&
                             orvanta::tether::imageCountInFolder(ns_to_std(QDir(target).filePath(*dest))) > 0;
  const bool possible = dest && !_importBusy && orvanta::photoops::markedCount(marks()) > 0;
  if (_importAddButton) _importAddButton->setEnabled(possible && !destHasPhotos);
  if (_importMergeButton) _importMergeButton->setEnabled(possible && destHasPhotos);
  if (_importReplaceButton) _importReplaceButton->setEnabled(possible && destHasPhotos);
  restyleImportControls();
  layoutImportControlsInPanes();
}

// Asks before replacing and passes on the list of photos taken before the question, so the
// deletion is limited to what the user was asked about.
void OrvantaPhotoOps::importReplace() {
  const auto dest = importDestinationFolderName();
  if (!dest || _importBusy) return;
  const QString target = _hooks.targetDir();
  const long count = target.isEmpty() ? 0 : orvanta::tether::imageCountInFolder(ns_to_std(QDir(target).filePath(*dest)));
  // The photos asked about; one filed while the question is open stays.
  const auto shown = target.isEmpty() ? std::vector<std::string>{}
                                      : orvanta::photoops::imagesInFolder(ns_to_std(QDir(target).filePath(*dest)));
  const long answer = _hooks.runSheet(
      QStringLiteral("Replace the %1 photo%2 already in “%3”?").arg(count).arg(plural(count)).arg(*dest),
      orvantaLinuxWords(
          QStringLiteral("Those photos are deleted from this Mac before the imported ones are written. This cannot be "
                         "undone. Copies already backed up or uploaded are not removed.")),
      {QStringLiteral("Delete and Import"), QStringLiteral("Cancel")}, 0, nullptr);
  // Any other answer changes nothing. The session and busy checks are made again inside
  // performImportWithMode, as the question may have been open for a while.
  if (answer == 1000) performImportWithMode(2, shown);
}

// Logs what is left of the folder as skipped and goes on to the next one. With 40 photos of which
// 25 were dealt with, the entry counts 15.
void OrvantaPhotoOps::importSkipFolder() {
  if (!_importActive || _importBusy) return;
  const long count = long(_importCurrentFiles.size());
  if (_importAssignedUpTo < count && _importFolderIndex >= 0 && _importFolderIndex < long(_importSourceFolders.size())) {
    orvanta::photoops::ImportLogEntry e;
    e.src = ns_to_std(fileName(_importSourceFolders[_importFolderIndex]));
    e.mode = "Skipped";
    e.count = count - _importAssignedUpTo;
    _importLog.push_back(e);
  }
  ++_importFolderIndex;
  loadCurrentImportFolder();
}

// Only flips the choice; it takes effect when the next copy job is built. A running copy has its
// own value in the job.
void OrvantaPhotoOps::importToggleNumbering() {
  if (!_importActive || _importBusy) return;
  _importUseOriginalNumbers = !_importUseOriginalNumbers;
  updateImportControls();
}

void OrvantaPhotoOps::importFinishClicked() {
  if (!_importActive || _importBusy) return;
  finishImportSession();
}

// Files the marked photos under the selected name. Mode 0 adds, 1 merges and 2 replaces; the copy
// itself is the same for all three, and the mode decides only whether photos are deleted first and
// which word is logged. The work goes on in the background and ends in finishImportCopy on the
// main thread.
void OrvantaPhotoOps::performImportWithMode(long mode, std::optional<std::vector<std::string>> replacing) {
  if (!_importActive || _importBusy) return;
  const auto dest = importDestinationFolderName();
  if (!dest) return;
  const long first = std::max(_importRangeFirst, 0L);
  const long last = std::min(_importRangeLast, long(_importCurrentFiles.size()) - 1);
  // An empty range has to return here, ahead of the deletion below, or Replace would delete photos
  // with none to put in their place.
  if (last < first) return;
  const QString target = _hooks.targetDir();
  if (target.isEmpty()) return;
  const QString D = QDir(target).filePath(*dest);
  long replaced = 0;
  if (mode == 2) {
    // Without a list, the images found in the folder at this moment are deleted. Photos that could
    // not be deleted are logged and the import continues.
    const auto r = replacing ? orvanta::photoops::deleteImagesInFolder(ns_to_std(D), *replacing)
                             : orvanta::photoops::deleteImagesInFolder(ns_to_std(D));
    replaced = r.deleted;
    if (r.failed > 0)
      _hooks.fieldLog(QStringLiteral("[Orvanta][IMPORT] Replace kept %1 photo%2 in %3: %4")
                          .arg(r.failed)
                          .arg(plural(r.failed))
                          .arg(D, std_to_ns(r.firstError)));
  }
  // Checked before the busy flag is set, so after a failure the buttons still work and another
  // name can be tried.
  if (const std::string error = orvanta::photoops::createFolderPath(ns_to_std(D)); !error.empty()) {
    alert(QStringLiteral("Could not create folder"), std_to_ns(error));
    return;
  }
  // From here until finishImportCopy clears it, Add, Merge, Replace, Skip, Finish and the
  // numbering switch are refused, which keeps the file list and folder index steady during the
  // copy.
  _importBusy = true;
  updateImportControls();

  const bool perFolder = _hooks.perFolderNumbering();
  orvanta::photoops::ImportCopyJob job;
  // The job holds its own copies of the paths, so the background work does not read the session's
  // lists.
  for (long i = first; i <= last; ++i) job.files.push_back(ns_to_std(_importCurrentFiles[i]));
  job.destFolder = ns_to_std(D);
  job.destName = ns_to_std(*dest);
  job.cameraNumbering = _importUseOriginalNumbers;
  // Per-folder numbering continues after the highest number in the destination, so 12 leads to 13.
  // Otherwise the shared counter's text gives the start.
  job.startNumber = perFolder ? orvanta::tether::scanMaxNumberedIndexInFolder(job.destFolder, job.destName) + 1
                              : orvanta::tether::counterNumberFromText(ns_to_std(_hooks.counterText()));
  if (job.startNumber < 1) job.startNumber = 1;
  // The shared counter moves on only if this job took its numbers from it.
  const bool counterWriteBack = !job.cameraNumbering && !perFolder;
  const QString source = _importFolderIndex < long(_importSourceFolders.size())
                             ? fileName(_importSourceFolders[_importFolderIndex])
                             : QString();
  const long total = last - first + 1;
  _hooks.fieldLog(QStringLiteral("[Orvanta][IMPORT] %1 photo%2 of %3 into %4 (%5)")
                      .arg(total)
                      .arg(plural(total))
                      .arg(source, D,
                           mode == 0   ? QStringLiteral("add")
                           : mode == 1 ? QStringLiteral("merge")
                                       : QStringLiteral("replace")));

  // The object may be gone before the copy ends. Background code uses only captured values and its
  // own copy of toMain, and each task on the main thread checks this token before it touches a
  // member.
  std::weak_ptr<int> alive = _alive;
  auto toMain = _hooks.toMain;
  _hooks.runInBackground([this, alive, toMain, job, mode, first, last, source, dest = *dest, replaced,
                          counterWriteBack, total] {
    orvanta::photoops::ImportCopyHooks h;
    // Runs for each copied file as it lands, so backup and listeners need not wait for the whole
    // range.
    h.copied = [this, alive, toMain](const std::string& newPath) {
      toMain([this, alive, path = std_to_ns(newPath)] {
        if (alive.expired()) return;
        _hooks.backupSavedFile(path);
        _center.post(QStringLiteral("OrvantaOnlineCaptureSaved"), {{QStringLiteral("path"), path}});
      });
    };
    h.progress = [this, alive, toMain, total](long count) {
      toMain([this, alive, count, total] {
        if (!alive.expired()) status(QStringLiteral("Importing… %1 of %2").arg(count).arg(total), "neutral");
      });
    };
    // Shared ownership keeps the result alive until the main thread gets to it, after this
    // background function has returned.
    auto result = std::make_shared<orvanta::photoops::ImportCopyResult>(orvanta::photoops::runImportCopy(job, h));
    toMain([this, alive, mode, first, last, source, dest, replaced, counterWriteBack, result] {
      if (!alive.expired()) finishImportCopy(mode, first, last, source, dest, replaced, counterWriteBack, *result);
    });
  });
}

// Books the result of one copy, then moves on to the rest of the folder or to the next one. Runs
// on the main thread.
void OrvantaPhotoOps::finishImportCopy(long mode, long first, long last, const QString& source, const QString& dest,
                                       long replaced, bool counterWriteBack,
                                       const orvanta::photoops::ImportCopyResult& r) {
  (void)first;
  // Cleared first, since updateImportControls would otherwise leave the action buttons disabled.
  _importBusy = false;
  _importedTotal += r.count;
  _importSkippedRawForUpload += r.raws;
  _importFoldersTouched += 1;
  orvanta::photoops::ImportLogEntry e;
  e.src = ns_to_std(source);
  e.dest = ns_to_std(dest);
  e.mode = mode == 0 ? "Added" : mode == 1 ? "Merged" : "Replaced";
  e.count = r.count;
  e.replaced = replaced;
  e.failed = r.failed;
  e.error = r.firstError;
  // An entry is written even when some or all copies failed, so the summary can report them.
  _importLog.push_back(e);
  if (r.failed > 0)
    _hooks.fieldLog(QStringLiteral("[Orvanta][IMPORT] %1 photo%2 of %3 not copied into %4: %5")
                        .arg(r.failed)
                        .arg(plural(r.failed))
                        .arg(source, dest, std_to_ns(r.firstError)));
  if (counterWriteBack) _hooks.setCounterText(QString::number(r.nextNumber));
  // With nothing copied there is no last path to show as the row's capture.
  if (r.count > 0) {
    const QString lastPath = std_to_ns(r.lastPath);
    _hooks.markCaptureForRow(_hooks.selectedRow(), lastPath);
    _hooks.noteFolderWithImage(lastPath);
  }
  _hooks.updateStorageLabel();
  status(std_to_ns(orvanta::photoops::importActionStatus(r.count, r.failed, ns_to_std(dest))),
         r.failed > 0 ? "error" : "good");
  // If the import has ended meanwhile, its totals, log and counter are still brought up to date
  // above, but the preview is left alone.
  if (!_importActive) return;
  // Everything up to last counts as dealt with, failed copies included. After marks 0–9 of 40
  // photos, the next range offered is 10–39.
  _importAssignedUpTo = last + 1;
  const long count = long(_importCurrentFiles.size());
  if (_importAssignedUpTo < count) {
    if (long* i = _hooks.previewIndex()) *i = _importAssignedUpTo;
    setMarks({_importAssignedUpTo, count - 1});
    _hooks.showPreviewPath(_importCurrentFiles[_importAssignedUpTo], false);
    updateImportControls();
  } else {
    ++_importFolderIndex;
    loadCurrentImportFolder();
  }
}
