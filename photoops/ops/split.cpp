// Splitting a person's folder between people: the marked shots, each with all
// of its files, move into another person's folder with new numbers.
#include <QDir>
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/name_picker.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/list_model.h"
#include "list/core/text_util.h"
#include "photoops/core/import_copy.h"
#include "photoops/core/split_frames.h"
#include "photoops/ops/photo_ops.h"
#include "tether/station/operation_finish.h"
#include "platform/notifications/notification_center.h"
#include "tether/core/photo_formats.h"
#include "tether/core/preview_list.h"

namespace {

using orvanta::photoops::plural;

// Runs a split session on one person's folder, from picking the folder to moving the marked shots.
// beginSplitForModelRow fills the shared preview list and marks the whole range,
// updateSplitControls keeps the banner and button in step with the marks, and splitApplyClicked
// turns the marks into a list of shots, asks for a name and hands both to performSplitOfFrames.
// That function moves the files through a journal, updates the grid and ends the session. The
// split borrows the import's marks, banner and hold, so the two must not run together.
QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

bool OrvantaPhotoOps::splitDestinationIsSamePersonAsFolder(const QString& name, const QString& folderName) const {
  return orvanta::photoops::splitDestinationIsSamePersonAsFolder(ns_to_std(name), ns_to_std(folderName), tagStrip());
}

// performSplitOfFrames appends this tail to the receiving person's name, so the destination folder
// carries the same tail as the source folder.
QString OrvantaPhotoOps::tagTailOfFolderName(const QString& folderName) const {
  return std_to_ns(orvanta::photoops::tagTailOfFolderName(ns_to_std(folderName), tagStrip()));
}

QStringList OrvantaPhotoOps::filesOfFrameAtPath(const QString& photo) {
  QStringList out;
  for (const auto& p : orvanta::photoops::filesOfFrameAtPath(ns_to_std(photo))) out << std_to_ns(p);
  return out;
}

// Picks one folder when a row may own several: the one being previewed wins, then the one with the
// row's newest image, then the first in the list. With no known folder it returns the path where
// one would be, which need not exist, so the caller checks. An empty result means a bad row, no
// target or no usable name.
QString OrvantaPhotoOps::splitSourceFolderForModelRow(long row) const {
  if (row < 0 || row >= long(rows().size()) || rows()[size_t(row)].empty()) return {};
  const QString target = _hooks.targetDir();
  if (target.isEmpty()) return {};
  const QString name = std_to_ns(sanitize_filename(rows()[size_t(row)][0]));
  if (name.isEmpty()) return {};
  const QStringList folders = _hooks.foldersForRowName(name);
  if (folders.isEmpty()) return QDir(target).filePath(name);
  if (folders.size() == 1) return folders.first();
  const QString shown = _hooks.currentPreviewPath();
  if (!shown.isEmpty()) {
    const QString folder = QFileInfo(shown).absolutePath();
    // The previewed path may belong to another row, so its folder counts only if it is one of this
    // row's candidates and still holds an image.
    if (folders.contains(folder) && orvanta::tether::imageCountInFolder(ns_to_std(folder)) > 0) return folder;
  }
  const QString newest = _hooks.newestImageForModelRow(row);
  if (!newest.isEmpty() && folders.contains(QFileInfo(newest).absolutePath())) return QFileInfo(newest).absolutePath();
  return folders.first();
}

// Checks everything before touching any state, so a refused start leaves the preview and controls
// as they were. An invalid row or a split already open is ignored silently; the other refusals
// explain themselves.
void OrvantaPhotoOps::beginSplitForModelRow(long row) {
  if (_importActive) {
    alert(QStringLiteral("Import in progress"), QStringLiteral("Finish or cancel the current import first, then split."));
    return;
  }
  if (row < 0 || _splitActive || row >= long(rows().size()) || rows()[size_t(row)].empty()) return;
  if (_hooks.targetDir().isEmpty()) {
    alert(QStringLiteral("No Target Folder"),
          QStringLiteral("Choose a Target Folder first — a split moves photos between folders inside it."));
    return;
  }
  const QString name = std_to_ns(sanitize_filename(rows()[size_t(row)][0]));
  const QString folder = splitSourceFolderForModelRow(row);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    // The wording is adapted before the name is filled in, so a person's name is never altered by
    // it.
    alert(QStringLiteral("Nothing to split"),
          orvantaLinuxWords(QStringLiteral("There is no folder for \"%1\" on this Mac yet.")).arg(name));
    return;
  }
  QStringList list;
  for (const auto& p : orvanta::tether::previewListInFolder(ns_to_std(folder))) list << std_to_ns(p);
  if (list.size() < 2) {
    alert(QStringLiteral("Nothing to split"), QStringLiteral("\"%1\" holds %2 photo%3 — a split needs at least two.")
                                                  .arg(fileName(folder))
                                                  .arg(list.size())
                                                  .arg(plural(list.size())));
    return;
  }
  // Set before the controls are refreshed, because updateSplitControls returns at once while no
  // split is active.
  _splitActive = true;
  _splitBusy = false;
  _splitFolderPath = folder;
  _splitSourceRow = row;
  // Marks are inclusive indexes into the preview list: five photos start as 0 to 4. The user has
  // to narrow this before anything can move.
  setMarks({0, long(list.size()) - 1});
  if (QStringList* paths = _hooks.previewImagePaths()) *paths = list;
  if (long* i = _hooks.previewIndex()) *i = 0;
  _hooks.showPreviewPath(list.first(), false);
  // The banner label has to exist before updateSplitControls runs, or that call does nothing.
  buildImportControlsIfNeeded();
  setImportHold(true);
  _hooks.layoutUI();
  updateSplitControls();
}

void OrvantaPhotoOps::updateSplitControls() {
  if (!_splitActive || !_importBannerLabel) return;
  const QStringList* list = _hooks.previewImagePaths();
  const long m = list ? long(list->size()) : 0;
  const long n = orvanta::photoops::markedCount(marks());
  const QString banner =
      std_to_ns(orvanta::photoops::splitBannerText(ns_to_std(fileName(_splitFolderPath)), marks(), m));
  _importBannerLabel->setText(banner);
  _importBannerLabel->setToolTip(banner);
  // Something must be marked and something must stay behind: with 5 photos, 1 to 4 marked enable
  // the button and 5 do not.
  if (_splitApplyButton) _splitApplyButton->setEnabled(n > 0 && !_splitBusy && n < m);
  restyleImportControls();
  layoutImportControlsInPanes();
}

void OrvantaPhotoOps::splitApplyClicked() {
  if (!_splitActive || _splitBusy) return;
  const QStringList* list = _hooks.previewImagePaths();
  const long m = list ? long(list->size()) : 0;
  // The two marks may stand in either order, so they are sorted first.
  const long low = std::min(_importRangeFirst, _importRangeLast), high = std::max(_importRangeFirst, _importRangeLast);
  // Clamped to the list: marks 7 and 3 over 6 photos give 3 to 5, so three shots move.
  const long from = std::max(low, 0L), to = std::min(high, m - 1);
  // Also covers a missing list: m is then 0 and the upper end at most -1, so the list is not
  // dereferenced below.
  if (to < from) return;
  if (low <= 0 && high >= m - 1) {
    alert(QStringLiteral("That is the whole folder"),
          QStringLiteral("Moving every photo would just rename it. Use Rename Folder & Images… instead, or mark a "
                         "smaller range."));
    return;
  }
  const QStringList shots = list->mid(from, to - from + 1);
  const auto name = askSplitDestinationNameForCount(long(shots.size()));
  // Cancelling gives no value and confirming without a name gives an empty one; either way the
  // session stays open with its marks.
  if (!name || name->isEmpty()) return;
  if (splitDestinationIsSamePersonAsFolder(*name, fileName(_splitFolderPath))) {
    alert(QStringLiteral("Same person"), QStringLiteral("That is the person being split. Choose a different name."));
    return;
  }
  performSplitOfFrames(shots, *name);
}

std::optional<QString> OrvantaPhotoOps::askSplitDestinationNameForCount(long count) {
  QStringList names, labels;
  collectDestinationNames(names, labels, fileName(_splitFolderPath));
  auto* picker = new OrvantaSplitNamePicker(names, labels, 412);
  const long answer = _hooks.runSheet(
      QStringLiteral("Where do these photos go?"),
      orvantaLinuxWords(
          QStringLiteral("%1 photo%2 move out of \"%3\" on this Mac. Search for a name and click it to merge into that "
                         "person's folder, or type a new name to create one — and a new row below this one. RAW files "
                         "move with their JPEG, and nothing is ever overwritten."))
          .arg(count)
          .arg(plural(count))
          .arg(fileName(_splitFolderPath)),
      {QStringLiteral("Move Photos"), QStringLiteral("Cancel")}, -1, picker);
  // Read before the picker is deleted; the picker still belongs to this function after the sheet
  // closes.
  const QString chosen = picker->chosenName();
  delete picker;
  // Any answer other than 1000 counts as a cancel.
  if (answer != 1000) return std::nullopt;
  return chosen;
}

// Settles the destination first, then moves the files, then updates the grid, and reports last.
// The early returns all come before the busy flag is set, so they leave the session open for
// another try.
void OrvantaPhotoOps::performSplitOfFrames(const QStringList& shots, const QString& name) {
  const QString typed = NSTrim(name);
  const QString clean = typed.isEmpty() ? QString() : std_to_ns(sanitize_filename(ns_to_std(typed)));
  const QString base = baseOf(clean);
  const QString target = _hooks.targetDir();
  if (base.isEmpty() || target.isEmpty() || _splitFolderPath.isEmpty()) return;
  const QString S = _splitFolderPath;
  if (splitDestinationIsSamePersonAsFolder(typed, fileName(S))) {
    status(QStringLiteral("Split refused — that is the same person; the photos stay where they are."), "error");
    return;
  }
  long destRow = -1;
  QString destBase = base;
  // Compared in lower case on both sides, and the first matching row wins, so a known person gets
  // no second row.
  const std::string wanted = orvanta_lowercase(ns_to_std(base));
  for (long i = 0; i < long(rows().size()); ++i) {
    if (rows()[size_t(i)].empty()) continue;
    const QString rowBase = baseOf(std_to_ns(sanitize_filename(rows()[size_t(i)][0])));
    if (orvanta_lowercase(ns_to_std(rowBase)) == wanted) {
      destRow = i;
      // That person's own folder, also when typed in another letter case.
      destBase = rowBase;
      break;
    }
  }
  const QString DN = destBase + tagTailOfFolderName(fileName(S));
  const QString D = QDir(target).filePath(DN);
  if (const std::string error = orvanta::photoops::createFolderPath(ns_to_std(D)); !error.empty()) {
    alert(QStringLiteral("Could not create folder"), std_to_ns(error));
    return;
  }
  // While this is set, Apply and Cancel are both ignored, so the session cannot end under the
  // running move.
  _splitBusy = true;
  updateSplitControls();

  std::vector<std::string> paths;
  for (const auto& s : shots) paths.push_back(ns_to_std(s));
  // Planned whole and written down before the first move, so a run killed
  // half way is finished by the next launch.
  auto plan = orvanta::photoops::planFramesMove(paths, ns_to_std(D), ns_to_std(DN));
  plan.journal.kind = "split";
  plan.journal.fromName = ns_to_std(fileName(S));
  plan.journal.toName = ns_to_std(DN);
  plan.journal.target = ns_to_std(target);
  plan.journal.folderName = ns_to_std(DN);
  plan.journal.sourceFolder = ns_to_std(S);
  plan.journal.onlyIfTracked = true;
  // The folder left empty goes (a hidden file keeps it).
  if (!plan.journal.steps.empty())
    plan.journal.steps.push_back({orvanta::tether::JournalStep::Kind::RemoveEmptyFolder, ns_to_std(S), {}, {}});
  auto op = orvanta::tether::journalAndCarryOut(ns_to_std(_hooks.operationJournalFolder()), plan.journal,
                                                _hooks.fileOps);
  // The counts come from the plan together with what was actually carried out, so a partial move
  // is reported as such.
  const auto moved = orvanta::photoops::framesMoveResultOf(plan, op.outcome);
  // The online side drops the folder's gallery once no photo is left in it.
  op.outcome.sourceGone = orvanta::tether::imageCountInFolder(ns_to_std(S)) == 0;
  orvanta_finish_operation(op, target, _hooks.relocateBackupForPairs, _center);
  _hooks.fieldLog(QStringLiteral("[Orvanta][SPLIT] %1 shot%2 (%3 file%4) from %5 to %6%7")
                      .arg(moved.movedShots)
                      .arg(plural(moved.movedShots))
                      .arg(moved.movedFiles)
                      .arg(plural(moved.movedFiles))
                      .arg(S, D, moved.error.empty() ? QString() : QStringLiteral(": ") + std_to_ns(moved.error)));

  QString suffixText;
  // No row matched, so the person gets one directly below the source: source row 4 puts it at 5.
  // If the source row is no longer valid it goes at the end. This must happen before
  // endSplitSession resets _splitSourceRow to -1.
  if (destRow < 0) {
    const long at = _splitSourceRow >= 0 && _splitSourceRow < long(rows().size()) ? _splitSourceRow + 1
                                                                                : long(rows().size());
    // The name is kept as typed unless baseOf cut something from it; then the shortened base is
    // used.
    rows().insert(rows().begin() + at, OrvantaGridRow{ns_to_std(base == clean ? typed : base), "", "0", ""});
    destRow = at;
    suffixText = QStringLiteral(" (new row added)");
  }
  _splitBusy = false;
  // Ends the session before the grid refresh and the final message, since it sets the status to
  // "Ready" and would overwrite the result.
  endSplitSession();
  _hooks.selectedRow() = destRow;
  _hooks.saveGridToDisk();
  _hooks.syncCapturedCountsFromDisk();
  _hooks.rescanOutputFolders();
  _hooks.applySearchFilter();
  _hooks.selectModelRowIfVisible(destRow, true);
  _hooks.updatePathLabels();
  _hooks.updateAutoWatch();
  _hooks.previewSelectedRowFolder();

  const QString error = std_to_ns(moved.error);
  // A partial move counts as done: if 3 files moved and one failed, the status tells of the split
  // and an alert gives the error. Only an error with no file moved is reported as a failure.
  if (error.isEmpty() || moved.movedFiles > 0) {
    QString text = QStringLiteral("Split — %1 photo%2 moved to \"%3\"%4")
                       .arg(moved.movedShots)
                       .arg(plural(moved.movedShots))
                       .arg(DN, suffixText);
    if (_hooks.anyBackupLegActive()) text += QStringLiteral(" · backup mirroring");
    text += QStringLiteral(" · Orvanta Media follows for anything already sent.");
    status(text, "good");
    if (!error.isEmpty()) alert(QStringLiteral("Some photos did not move"), error);
  } else {
    alert(QStringLiteral("Split Failed"), error);
  }
}

void OrvantaPhotoOps::splitCancelClicked() {
  if (_splitBusy) return;
  endSplitSession();
}

void OrvantaPhotoOps::endSplitSession() {
  // Without this check, a call outside a split would release the import hold and overwrite the
  // status line.
  if (!_splitActive) return;
  _splitActive = false;
  _splitBusy = false;
  _splitFolderPath.clear();
  _splitSourceRow = -1;
  setImportHold(false);
  layoutImportControlsInPanes();
  _hooks.layoutUI();
  status(QStringLiteral("Ready"), "neutral");
}
