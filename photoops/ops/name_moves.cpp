// Renaming a name inline and moving a person's photos to another name: the
// list changes at once, the folders follow on the rename queue.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QUuid>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/name_picker.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/list_model.h"
#include "list/core/text_util.h"
#include "photoops/core/name_moves.h"
#include "photoops/ops/photo_ops.h"
#include "tether/core/folder_rename.h"
#include "tether/station/operation_finish.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace {

using orvanta::photoops::plural;

// Turns a list name into the form used for folders on disk. Names pass through here before a
// folder lookup or comparison, because a raw cell may hold characters that sanitize_filename
// changes.
QString folderNameOf(const QString& name) { return std_to_ns(sanitize_filename(ns_to_std(name))); }

QString lower(const QString& s) { return std_to_ns(orvanta_lowercase(ns_to_std(s))); }

}  // namespace

// Decides between two outcomes before anything changes: the typed name belongs to another row, so
// the photos merge there, or it is new, so this row and its folders are renamed. The paths that
// change nothing after the first check reload the table, since the row still holds the old name
// while the cell shows the typed one.
void OrvantaPhotoOps::confirmInlineRenameOfRow(long row, const QString& typedName) {
  if (row < 0 || row >= long(rows().size()) || rows()[size_t(row)].empty()) return;
  if (refuseMoveWhileOpen()) {
    _hooks.reloadTable();
    return;
  }
  const QString old = std_to_ns(rows()[size_t(row)][0]);
  const QString oldFolder = folderNameOf(old);
  const QString newFolder = folderNameOf(typedName);
  const QString newBase = baseOf(newFolder);
  // Compares without regard to case and after stripping tags from the new name. Typing "SMITH"
  // over "Smith" therefore counts as no change: the table is reloaded and no sheet appears.
  if (lower(newBase) == lower(oldFolder)) {
    _hooks.reloadTable();
    return;
  }
  long photos = 0;
  const QStringList folders = _hooks.foldersForRowName(oldFolder);
  for (const QString& f : folders) photos += orvanta::tether::frameCountInFolder(ns_to_std(f));
  const long folderCount = long(folders.size());
  // Looks for another row that is the same person as the typed name, comparing cleaned,
  // tag-stripped, lower-case names. The edited row and empty rows are skipped and the first match
  // wins. -1 means the name is new and is passed on with that meaning.
  long existing = -1;
  for (long i = 0; i < long(rows().size()); ++i) {
    if (i == row || rows()[size_t(i)].empty()) continue;
    if (lower(baseOf(folderNameOf(std_to_ns(rows()[size_t(i)][0])))) == lower(newBase)) {
      existing = i;
      break;
    }
  }
  const QString title = QStringLiteral("Rename “%1” to “%2”?").arg(old, typedName);
  QString message;
  QStringList buttons;
  if (existing >= 0) {
    message = QStringLiteral("“%1” already has a row. %2’s %3 photo%4 will move into %5’s folder%6 — merged, never "
                             "overwritten — and this row goes away. The backup copy follows, and Orvanta Media is told "
                             "about the move.")
                  .arg(typedName, old)
                  .arg(photos)
                  .arg(plural(photos))
                  .arg(typedName)
                  .arg(folderCount < 2 ? QString() : QStringLiteral("s"));
    buttons = {QStringLiteral("Merge Photos"), QStringLiteral("Cancel")};
  } else {
    message =
        orvantaLinuxWords(
            QStringLiteral("“%1” has %2 photo%3 on this Mac in %4 folder%5. The folder%6 and every photo inside will "
                           "be renamed to “%7” too. The backup copy follows, and Orvanta Media is told about the "
                           "rename."))
            .arg(old)
            .arg(photos)
            .arg(plural(photos))
            .arg(folderCount)
            .arg(plural(folderCount))
            .arg(plural(folderCount))
            .arg(typedName);
    buttons = {QStringLiteral("Rename Folder & Photos"), QStringLiteral("Cancel")};
  }
  // runSheet answers 1000 plus the index of the pressed button, so 1000 is the first button in
  // either list and 1001 is Cancel.
  if (_hooks.runSheet(title, message, buttons, -1, nullptr) == 1000) {
    performInlineRenameOfRow(row, typedName, existing);
    return;
  }
  _hooks.reloadTable();
  status(QStringLiteral("Rename cancelled — “%1” is unchanged.").arg(old), "neutral");
}

// Carries out what the confirm sheet settled. A negative existingRow renames the row in place and
// queues its folders; otherwise the photos move to that row through movePhotosFromRow, and this
// row is removed if nothing is left on it. The row is checked again because this method can be
// called without the confirm step.
void OrvantaPhotoOps::performInlineRenameOfRow(long row, const QString& newName, long existingRow) {
  if (row < 0 || row >= long(rows().size()) || rows()[size_t(row)].empty()) return;
  const QString old = std_to_ns(rows()[size_t(row)][0]);
  const QString oldFolder = folderNameOf(old);
  const QString newFolder = folderNameOf(newName);
  if (existingRow < 0) {
    // The jobs are pairs of a source folder path and its new folder name. They are worked out from
    // the old name, so this has to happen before the cell is overwritten.
    std::vector<std::pair<QString, QString>> jobs;
    for (const auto& [path, name] :
         orvanta::photoops::renameFolderJobs(personFolders()(ns_to_std(oldFolder)), ns_to_std(newFolder), tagStrip()))
      jobs.emplace_back(std_to_ns(path), std_to_ns(name));
    // Written down before the list changes, so a kill from here on still
    // moves the folders the list now names.
    const auto intent = recordMoveIntent(jobs, old, newName);
    // The list takes the new name and is saved before any folder has moved. The display rows are
    // rebuilt before the row is selected, because the new name may sort or filter differently from
    // the old one.
    orvantaSetCell(rows()[size_t(row)], OrvantaGridColumn::FileName, ns_to_std(newName));
    _hooks.selectedRow() = row;
    _hooks.saveGridToDisk();
    _hooks.applySearchFilter();
    _hooks.selectModelRowIfVisible(row, true);
    _hooks.updatePathLabels();
    _hooks.updateAutoWatch();
    moveFolderJobsInBackground(jobs, intent, old, newName, false);
    return;
  }
  // An inline merge shows no tick boxes: the suffix choices found for the row go along in full.
  const QStringList choices = moveSuffixChoicesForModelRow(row);
  const bool nothingLeft = movePhotosFromRow(row, newName, choices);
  if (nothingLeft && row < long(rows().size())) {
    rows().erase(rows().begin() + row);
    // Erasing the row shifts the rows below it up by one. With row 2 erased, an existing row 5
    // becomes 4, while an existing row 1 stays 1.
    _hooks.afterRowMutationSelect(existingRow > row ? existingRow - 1 : existingRow);
  }
}

// Returns true when the move must not start, after telling the user why. The prompts and the
// inline rename call it before doing anything else with the row, but movePhotosFromRow does not,
// so a new direct caller has to ask here first.
bool OrvantaPhotoOps::refuseMoveWhileOpen() {
  // A move under an open import or split would take folders out from under it.
  if (!_importActive && !_splitActive) return false;
  alert(QStringLiteral("Finish the current job first"),
        QStringLiteral("An import or a split is open. Finish or cancel it, then move the photos."));
  return true;
}

// Adapts the core function of the same name to Qt strings. The results are appended, so the caller
// passes empty lists, and names and labels are handed to the picker as a pair.
void OrvantaPhotoOps::collectDestinationNames(QStringList& names, QStringList& labels,
                                              const QString& excludingFolder) const {
  std::vector<std::string> n, l;
  orvanta::photoops::collectDestinationNames(rows(), ns_to_std(excludingFolder), tagStrip(), n, l);
  for (const auto& s : n) names << std_to_ns(s);
  for (const auto& s : l) labels << std_to_ns(s);
}

// First half of a move started from the list: checks that there is a target folder and something
// to move, then lets the user pick a name. Nothing is changed here; the chosen name goes to
// promptMoveFromRow, which shows the counts and asks for the final confirmation.
void OrvantaPhotoOps::beginMovePhotosForModelRow(long row) {
  if (row < 0 || row >= long(rows().size()) || rows()[size_t(row)].empty()) return;
  if (refuseMoveWhileOpen()) return;
  if (_hooks.targetDir().isEmpty()) {
    alert(QStringLiteral("No Target Folder"),
          QStringLiteral("Choose a Target Folder first — a move takes photos from one folder inside it to another."));
    return;
  }
  const QString name = std_to_ns(rows()[size_t(row)][0]);
  const QString folder = folderNameOf(name);
  if (_hooks.foldersForRowName(folder).isEmpty()) {
    alert(QStringLiteral("Nothing to move"),
          orvantaLinuxWords(QStringLiteral("There is no folder for \"%1\" on this Mac yet.")).arg(folder));
    return;
  }
  QStringList names, labels;
  collectDestinationNames(names, labels, folder);
  // The picker belongs to this method: it has to outlive the sheet so that the chosen name can be
  // read, and is deleted right after.
  auto* picker = new OrvantaSplitNamePicker(names, labels, 412);
  // What moves is what the next sheet counts: the person's folders in the
  // target folder, not the photos the list counts under earlier targets.
  const long moving = photosMovingWithFolder(folder, moveSuffixChoicesForModelRow(row));
  const long answer = _hooks.runSheet(
      QStringLiteral("Move %1's photos to…").arg(name),
      QStringLiteral("Every photo of \"%1\" in the Target Folder “%2” (%3) moves. Search for a name and click it to "
                     "merge into that person's folder, or type a new name to create one. RAW files move with their "
                     "JPEG, and nothing is ever overwritten.")
          .arg(name, QFileInfo(QDir::cleanPath(_hooks.targetDir())).fileName())
          .arg(moving),
      {QStringLiteral("Next…"), QStringLiteral("Cancel")}, -1, picker);
  const QString chosen = NSTrim(picker->chosenName());
  delete picker;
  // An empty name with the first button pressed ends the move quietly, just like Cancel.
  if (answer != 1000 || chosen.isEmpty()) return;
  // Catches a choice that leads back to the same person, which would leave nothing to move. The
  // test works on the folder name rather than the raw cell text.
  if (splitDestinationIsSamePersonAsFolder(chosen, folder)) {
    alert(QStringLiteral("Same person"), QStringLiteral("Those are already this name's photos. Choose a different name."));
    return;
  }
  promptMoveFromRow(row, chosen, false);
}

// Gathers the suffixes configured in the list and lets the core function decide which of them
// apply to this row, given the rows, whether a target folder is set and the person's folders. The
// order it returns is kept, and the prompt's boxes refer back to it by index.
QStringList OrvantaPhotoOps::moveSuffixChoicesForModelRow(long row) const {
  std::vector<std::string> configured;
  for (const auto& tag : _list._suffixes) configured.push_back(tag.suffix);
  QStringList out;
  for (const auto& s :
       orvanta::photoops::moveSuffixChoices(rows(), row, configured, !_hooks.targetDir().isEmpty(), personFolders()))
    out << std_to_ns(s);
  return out;
}

// Adds the frames of the plain folder to those of the tagged folders beside it. With folder
// "Smith" and choice "_X" it looks at "Smith" and "Smith_X" in the target folder. Tagged folders
// that do not exist add nothing, and without a target folder the answer is 0.
long OrvantaPhotoOps::photosMovingWithFolder(const QString& folder, const QStringList& choices) const {
  const QString target = _hooks.targetDir();
  if (target.isEmpty()) return 0;
  long total = orvanta::tether::frameCountInFolder(ns_to_std(QDir(target).filePath(folder)));
  for (const QString& tag : choices) {
    const QString tagged = QDir(target).filePath(folder + tag);
    if (QFileInfo(tagged).isDir()) total += orvanta::tether::frameCountInFolder(ns_to_std(tagged));
  }
  return total;
}

// Shows the last sheet before a move and passes the answer to movePhotosFromRow. With a fixed name
// the sheet is a confirmation with counts; without one it carries a text field that starts with
// the current name. The suffix boxes appear in both forms when the row has choices.
void OrvantaPhotoOps::promptMoveFromRow(long row, const std::optional<QString>& fixedTargetName, bool dragged) {
  if (row < 0 || row >= long(rows().size()) || rows()[size_t(row)].empty()) return;
  if (refuseMoveWhileOpen()) return;
  const QString name = std_to_ns(rows()[size_t(row)][0]);
  const QString folder = folderNameOf(name);
  const QStringList choices = moveSuffixChoicesForModelRow(row);
  const QString target = _hooks.targetDir();
  // Each box takes 24 points plus 6 points of margin below the last one. Two choices give 54; with
  // a one-line caption of 16 and a gap of 6, top is 76, and the name field brings the height to
  // 110.
  const double H = choices.isEmpty() ? 0 : 24.0 * double(choices.size()) + 6;
  auto* accessory = new QWidget;
  // The caption wraps where this system's font needs two lines; the rows of
  // the accessory stand below it, the name field above it.
  OrvantaLabel* caption = nullptr;
  double captionHeight = 0;
  if (!choices.isEmpty()) {
    caption = makeLabel(QStringLiteral("Suffix folders to include (pre-checked = captured with it):"), accessory);
    caption->setFont(orvanta_bold_system_font(11));
    caption->setTextColor(orvanta_theme_help());
    caption->setTextInteractionFlags(Qt::NoTextInteraction);
    caption->setWordWrap(true);
    // The height is measured for the width of 360 that the caption gets below, so the two numbers
    // must stay equal. A single line still takes at least 16 points.
    captionHeight = std::ceil(std::max(16, caption->heightForWidth(360)));
  }
  const double top = H + captionHeight + (choices.isEmpty() ? 0 : 6);
  accessory->resize(360, int(fixedTargetName ? top : top + 34));
  QLineEdit* field = nullptr;
  if (!fixedTargetName) {
    field = new QLineEdit(name, accessory);
    orvanta_set_frame(field, {0, top + 6, 360, 24});
  }
  std::vector<QCheckBox*> boxes;
  // Starts with the plain folder; the loop below adds the tagged folders found on disk, the same
  // ones that start out ticked.
  long total = target.isEmpty() ? 0 : orvanta::tether::frameCountInFolder(ns_to_std(QDir(target).filePath(folder)));
  if (caption) {
    orvanta_set_frame(caption, {0, H, 360, captionHeight});
    for (qsizetype k = 0; k < choices.size(); ++k) {
      const QString tagged = target.isEmpty() ? QString() : QDir(target).filePath(folder + choices[k]);
      const bool exists = !tagged.isEmpty() && QFileInfo(tagged).isDir();
      const long count = exists ? orvanta::tether::frameCountInFolder(ns_to_std(tagged)) : 0;
      auto* box = new QCheckBox(exists ? QStringLiteral("%1   (%2 photo%3)").arg(choices[k]).arg(count).arg(plural(count))
                                       : QStringLiteral("%1   (no photos)").arg(choices[k]),
                                accessory);
      // Stores the index into choices, because the label also carries the count and cannot be used
      // to get the suffix back.
      box->setProperty("orvantaChoice", int(k));
      box->setChecked(exists);
      // The y value is counted from the bottom, so the first choice stands highest. With two
      // choices H is 54 and the boxes sit at 30 and 6.
      orvanta_set_frame(box, {8, H - 24.0 * double(k + 1), 352, 20});
      boxes.push_back(box);
      total += count;
    }
  }
  long answer = 0;
  if (fixedTargetName) {
    // Only what is so: the boxes when there are any, the drag when there was one.
    QString message = QStringLiteral("%1 photo%2 from \"%3\"%4 will move into \"%5\" — merged, never overwritten.")
                          .arg(total)
                          .arg(plural(total))
                          .arg(name, choices.isEmpty() ? QString() : QStringLiteral(" (plus any tagged folders ticked below)"),
                               *fixedTargetName);
    if (dragged)
      message += QStringLiteral("\n\nThis came from dragging one name onto another. If that wasn't intended, press "
                                "Escape.");
    answer = _hooks.runSheet(QStringLiteral("Move %1's photos into \"%2\"?").arg(name, *fixedTargetName), message,
                             {QStringLiteral("Move %1 Photo%2").arg(total).arg(plural(total)), QStringLiteral("Cancel")},
                             0, accessory);
  } else {
    answer = _hooks.runSheet(QStringLiteral("Rename / Move Photos"),
                             QStringLiteral("Move \"%1\" and its photos to this name. If the name already exists, the "
                                            "photos merge into it (never overwritten) and the list jumps to that row; "
                                            "otherwise a new row is created below.")
                                 .arg(name),
                             {QStringLiteral("Rename"), QStringLiteral("Cancel")}, -1, accessory);
  }
  // The boxes and the field are children of the accessory and go away with it, so the ticked
  // suffixes and the typed name are read before the delete, even when the answer turns out to be
  // Cancel.
  QStringList selected;
  for (QCheckBox* box : boxes)
    if (box->isChecked()) selected << choices[box->property("orvantaChoice").toInt()];
  const QString chosen = fixedTargetName ? *fixedTargetName : NSTrim(field->text());
  delete accessory;
  if (answer != 1000) return;
  movePhotosFromRow(row, chosen, selected);
}

// The common end of the prompts and the inline merge: plans the move, updates and saves the list,
// then queues the folders. True means the source row has nothing left and the caller may remove
// it. False is not a failure: it also covers a move that leaves something behind. The folders
// usually have not moved yet when this returns.
bool OrvantaPhotoOps::movePhotosFromRow(long row, const QString& target, const QStringList& selectedSuffixes) {
  std::vector<std::string> suffixes;
  for (const QString& s : selectedSuffixes) suffixes.push_back(ns_to_std(s));
  // The plan is made from the rows as they are now and applied to them below, so nothing may
  // insert or remove rows in between.
  const auto plan = orvanta::photoops::planMovePhotos(rows(), row, ns_to_std(target), suffixes,
                                                      ns_to_std(_hooks.targetDir()), tagStrip(), personFolders());
  if (plan.samePerson) {
    status(QStringLiteral("\"%1\" and \"%2\" are the same person — nothing to move.")
               .arg(std_to_ns(plan.source), target),
           "neutral");
    return false;
  }
  if (plan.destination == orvanta::photoops::MoveDestination::None) return false;
  std::vector<std::pair<QString, QString>> jobs;
  for (const auto& [path, name] : plan.jobs) jobs.emplace_back(std_to_ns(path), std_to_ns(name));
  // Written down before the list changes, so a kill from here on still moves
  // the folders the list now names.
  const auto intent = recordMoveIntent(jobs, std_to_ns(plan.source), std_to_ns(plan.targetBase));
  // Gives the row that holds the photos' new name, whether it existed or was added; selection and
  // scrolling follow that row instead of the source.
  const long dest = orvanta::photoops::applyMovePlanToRows(rows(), row, plan);
  _hooks.selectedRow() = dest;
  _hooks.saveGridToDisk();
  _hooks.applySearchFilter();
  _hooks.selectModelRowIfVisible(dest, true);
  _hooks.updatePathLabels();
  _hooks.updateAutoWatch();
  moveFolderJobsInBackground(jobs, intent, std_to_ns(plan.source), std_to_ns(plan.targetBase),
                             plan.destination == orvanta::photoops::MoveDestination::NewRow);
  return plan.nothingLeft;
}

// Builds one unplanned part per folder that really changes its name and writes them together as
// one record. The parts come back even when nothing could be written, because the background job
// works from them and not from the file.
OrvantaMoveIntent OrvantaPhotoOps::recordMoveIntent(const std::vector<std::pair<QString, QString>>& jobs,
                                                   const QString& from, const QString& to) {
  OrvantaMoveIntent intent;
  for (const auto& [source, destName] : jobs) {
    // Cleaned before the comparison, so a name that differs from the present folder just by
    // characters the cleaning changes does not become a part.
    const QString clean = folderNameOf(NSTrim(destName));
    // The same name once composed: nothing to do.
    if (orvanta_nfc(ns_to_std(clean)) == orvanta_nfc(ns_to_std(QFileInfo(source).fileName()))) continue;
    orvanta::tether::OperationJournal part;
    part.kind = "move";
    part.fromName = ns_to_std(from);
    part.toName = ns_to_std(to);
    part.target = ns_to_std(_hooks.targetDir());
    // Marks the part as still to be planned. Just the folder and its new name are known here;
    // plannedPart fills in the rest on the rename queue.
    part.planned = false;
    part.planFolder = ns_to_std(source);
    part.planName = ns_to_std(clean);
    intent.parts.push_back(std::move(part));
  }
  const std::string folder = ns_to_std(_hooks.operationJournalFolder());
  if (intent.parts.empty() || folder.empty()) return intent;
  std::string error;
  // A failed write leaves the record empty and is logged. The background job tests for that and
  // then leaves out its own rewrites.
  if (auto path = orvanta::tether::writeOperationRecord(folder, intent.parts, &error))
    intent.record = *path;
  else
    _hooks.fieldLog(QStringLiteral("[Orvanta][MOVE] the record of this move could not be written (%1) — it goes ahead "
                                   "without one")
                        .arg(std_to_ns(error)));
  return intent;
}

// Puts the folder work on the rename queue and returns. The job there plans and moves the parts
// one after another, then hands the outcomes to the main thread, where the backups, counts,
// preview and status line are brought up to date.
void OrvantaPhotoOps::moveFolderJobsInBackground(const std::vector<std::pair<QString, QString>>& jobs,
                                                 const OrvantaMoveIntent& intent, const QString& from,
                                                 const QString& to, bool createdRow) {
  if (jobs.empty()) {
    if (!intent.record.empty()) orvanta::tether::removeOperationJournal(intent.record);
    _hooks.syncCapturedCountsFromDisk();
    status(QStringLiteral("Renamed “%1” to “%2” — no photos to move.").arg(from, to), "good");
    return;
  }
  // A fresh id for each call keeps two moves between the same names apart, so the end of one does
  // not take the other's token out of the queued set.
  const QString token = QStringLiteral("folder-move:%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
  _hooks.addRenameQueuedToken(token);
  // Raised on the main thread before the job is queued, so idle() is already false when this
  // method returns. The completion below lowers it.
  ++_folderMovesInFlight;
  const QString target = _hooks.targetDir();
  status(QStringLiteral("Renaming “%1” to “%2” in the background…").arg(from, to), "neutral");
  _hooks.fieldLog(QStringLiteral("[Orvanta][MOVE] %1 folder%2 of “%3” to “%4”")
                      .arg(jobs.size())
                      .arg(plural(long(jobs.size())))
                      .arg(from, to));
  std::weak_ptr<int> alive = _alive;
  // The hooks the job needs are copied here, as are the target and record folders, so the code on
  // the rename queue does not reach into this object, which may be gone by then.
  auto carryOut = _hooks.carryOutOperation;
  auto toMain = _hooks.toMain;
  const std::string journals = ns_to_std(_hooks.operationJournalFolder());
  _hooks.renameAsync([this, alive, carryOut, toMain, intent, target, token, to, createdRow, journals] {
    long total = 0;
    QString error;
    // Each folder is planned when its turn comes (behind the photos filed
    // before it), the record rewritten with that plan, then moved; the
    // backups and the online side learn of all of them at the end.
    std::vector<orvanta::tether::OperationJournal> parts = intent.parts;
    std::vector<orvanta::tether::CarriedOutOperation> done;
    for (auto& part : parts) {
      part = orvanta::tether::plannedPart(part);
      if (!intent.record.empty()) {
        std::string recordError;
        // The whole list of parts goes to the same record path each time: parts already carried
        // out keep their plan and later ones stay unplanned. If the rewrite fails, the move still
        // goes ahead.
        if (!orvanta::tether::writeOperationRecord(journals, parts, &recordError, intent.record))
          orvanta_field_logf("[Orvanta][MOVE] the record of this move could not be written again ({})", recordError);
      }
      orvanta::tether::CarriedOutOperation op;
      op.plan = part;
      op.journal = intent.record;
      op.outcome = carryOut(op.plan);
      done.push_back(std::move(op));
      const auto r = orvanta::tether::folderRenameResultOf(done.back().outcome);
      total += r.count;
      // Keeps the first error for the alert and carries on with the remaining folders. Counts add
      // up across folders, so 12 and 3 photos are reported as 15.
      if (error.isEmpty() && r.error) error = std_to_ns(*r.error);
    }
    toMain([this, alive, done, total, error, token, to, createdRow, target] {
      // This runs on the main thread, where the object also lives, so it cannot vanish between
      // this test and the lines below. If it is gone, none of the follow-up work is done.
      if (alive.expired()) return;
      orvanta_finish_operations(done, target, _hooks.relocateBackupForPairs, _center);
      // Lowered before the backup queue is processed, because the backup holds its copies while a
      // move is in flight. The floor of 0 keeps an extra decrement from making idle() false for
      // good.
      _folderMovesInFlight = std::max(0LL, _folderMovesInFlight - 1);
      _hooks.processBackupQueue();
      _hooks.rescanOutputFolders();
      if (_hooks.syncViewActive()) _hooks.refreshSyncTabData();
      _hooks.syncCapturedCountsFromDisk();
      _hooks.updateAutoWatch();
      _hooks.previewSelectedRowFolder();
      _hooks.removeRenameQueuedToken(token);
      // The clean-up above has run by now for failures too, since some folders may have moved
      // before or after the one that failed. An error replaces the success message.
      if (!error.isEmpty()) {
        alert(QStringLiteral("Move Problem"), error);
        return;
      }
      QString text = QStringLiteral("Moved %1 photo%2 to \"%3\"%4")
                         .arg(total)
                         .arg(plural(total))
                         .arg(to, createdRow ? QStringLiteral(" (new row added)") : QString());
      if (_hooks.anyBackupLegActive()) text += QStringLiteral(" · backup mirroring");
      text += QStringLiteral(" · renames syncing to Orvanta Media.");
      status(text, "good");
    });
  });
}
