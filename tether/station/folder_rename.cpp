// Renaming a person's photo folder on disk, with the image files in it.
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "tether/core/folder_rename.h"
#include "tether/core/paths.h"
#include "tether/station/operation_finish.h"
#include "tether/station/station.h"

// Renames one photo folder, either through the interactive dialog or directly by path. The typed
// name is trimmed, sanitized and checked, then planned as a journalled operation, carried out, and
// handed to orvanta_finish_operation so that backups and the online side follow the moved files.
// Only after that are the output folders rescanned and an active sync view refreshed. Refusals and
// failures travel back through the error text, which the caller turns into an alert; otherwise a
// status line reports the count.
long OrvantaTetherStation::renameFolderAt(const QString& folder, const QString& typed, QString* error) {
  const QString old = QFileInfo(folder).fileName();
  const QString trimmed = NSTrim(typed);
  const std::string cleanBytes = sanitize_filename(ns_to_std(trimmed));
  // Bytes that are not valid UTF-8 become an empty name, so the check below refuses them together
  // with blank input.
  const QString clean = orvanta_is_valid_utf8(cleanBytes) ? std_to_ns(cleanBytes) : QString();
  // A blank name is refused rather than filed under "untitled".
  if (trimmed.isEmpty() || clean.isEmpty()) {
    if (error) *error = QStringLiteral("Please enter a valid name.");
    return 0;
  }
  // Both sides are normalized first, so "é" typed as one character equals "é" stored as a letter
  // plus a combining accent, and no rename is planned.
  if (orvanta_nfc(ns_to_std(clean)) == orvanta_nfc(ns_to_std(old))) {
    if (error) *error = QStringLiteral("That is already the folder's name.");
    return 0;
  }
  const QString target = _hooks.targetDir();
  orvanta::tether::OperationJournal plan = orvanta::tether::planFolderRename(ns_to_std(folder), ns_to_std(clean));
  plan.kind = "rename";
  plan.fromName = ns_to_std(old);
  plan.toName = ns_to_std(clean);
  plan.target = ns_to_std(target);
  const auto op = orvanta::tether::journalAndCarryOut(ns_to_std(_hooks.operationJournalFolder()), std::move(plan));
  const auto r = orvanta::tether::folderRenameResultOf(op.outcome);
  // An error does not return early: the finishing step and the rescan below still run, so pairs in
  // the outcome are passed on even when the operation reports an error.
  if (r.error && error) *error = std_to_ns(*r.error);
  orvanta_finish_operation(op, target, _hooks.relocateBackupForPairs, OrvantaNotificationCenter::defaultCenter());
  const long count = r.count;
  rescanOutputFolders();
  if (_hooks.syncViewActive()) _hooks.refreshSyncTabData();
  return count;
}

void OrvantaTetherStation::applyFolderRenameFrom(const QString& folder, const QString& typed) {
  QString error;
  const long count = renameFolderAt(folder, typed, &error);
  // The error text decides, not the count, because 0 comes back for a refused name and may also be
  // the count of a rename without error.
  if (!error.isEmpty()) {
    _hooks.showAlert(QStringLiteral("Rename Failed"), error);
    return;
  }
  // renameFolderAt returns only a count, so the final name is worked out again here. The steps
  // must stay the same as there, or the status would show a different name from the one used.
  const QString clean = std_to_ns(sanitize_filename(ns_to_std(NSTrim(typed))));
  status(QStringLiteral("Renamed folder to \"%1\" (%2 photo%3 updated).")
             .arg(clean)
             .arg(count)
             .arg(count == 1 ? QString() : QStringLiteral("s")),
         "good");
}

void OrvantaTetherStation::renameFolderInteractive() {
  const QString target = _hooks.targetDir();
  if (target.isEmpty()) {
    _hooks.showAlert(QStringLiteral("No Target Folder"), QStringLiteral("Choose a target folder first."));
    return;
  }
  const QString folder = _hooks.chooseFolder(
      QStringLiteral("Rename Photo Folder"), QStringLiteral("Choose"),
      QStringLiteral("Choose the photo folder that was filed under the wrong name."), target, false);
  if (folder.isEmpty()) return;
  const QString name = QFileInfo(folder).fileName();
  QWidget* field = _hooks.makeTextField(name);
  const long code = _hooks.runSheetWithTitle(QStringLiteral("Rename Photo Folder"),
                                             QStringLiteral("Rename \"%1\" and the images inside it to:").arg(name),
                                             {QStringLiteral("Rename"), QStringLiteral("Cancel")}, -1, field);
  // The text has to be read before the field is disposed of, and the field is disposed of on
  // Cancel too.
  const QString typed = field ? _hooks.textOfField(field) : QString();
  _hooks.disposeField(field);
  if (code == 1000) applyFolderRenameFrom(folder, typed);
}
