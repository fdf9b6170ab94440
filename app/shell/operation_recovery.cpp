/*
 * Finishes, at launch, the photo moves an earlier run left half done. Leftover temporaries are
 * removed first, then each record in the queue folder is read and decoded into parts, and the
 * parts are carried out one after another. Their outcomes go together to
 * orvanta_finish_operations, with a callback that relocates the backups, and the totals over the
 * parts decide the status notice. A record that cannot be read is set aside and the loop goes on
 * to the next one.
 */
#include "app/shell/operation_recovery.h"

#include <QDateTime>
#include <QFile>

#include <fmt/format.h>

#include "app/shell/app_delegate.h"
#include "app/shell/backup_wiring.h"
#include "backup/backup.h"
#include "base/damaged_file.h"
#include "base/field_log.h"
#include "base/qt/qt_text.h"
#include "platform/notifications/notification_center.h"
#include "tether/core/operation_journal.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"
#include "tether/station/operation_finish.h"

namespace {

using orvanta::tether::CarriedOutOperation;

// Zero takes the plural too: 0 photos, 1 photo, 2 photos.
const char* plural(long n) { return n == 1 ? "" : "s"; }

// "Finished moving “Anna”'s photos to “Carla” …", from the record's own words.
QString finishedText(const orvanta::tether::OperationJournal& j, long moved) {
  const QString from = std_to_ns(j.fromName), to = std_to_ns(j.toName);
  QString what;
  if (j.kind == "rename")
    what = QStringLiteral("Finished renaming “%1” to “%2”").arg(from, to);
  else if (j.kind == "split")
    what = QStringLiteral("Finished moving photos out of “%1” into “%2”").arg(from, to);
  else
    what = QStringLiteral("Finished moving “%1”'s photos to “%2”").arg(from, to);
  // The two arg calls act on this literal before it is joined to what, so a “%1” inside a name is
  // not filled in. With moved = 1 the text ends in “1 photo moved now.”, with 3 in “3 photos moved
  // now.”
  return what + QStringLiteral(", which the last run left half done: %1 photo%2 moved now.")
                    .arg(moved)
                    .arg(QLatin1String(plural(moved)));
}

}  // namespace

void orvanta_finish_operations_left_behind(OrvantaAppDelegate& app) {
  const std::string folder = ns_to_std(app.backup().queueFolder());
  if (const int cut = orvanta::tether::removeOperationRecordTemporaries(folder); cut > 0)
    orvanta_field_logf("[Orvanta][LAUNCH] {} record{} of a move cut short while being written removed (nothing of "
                       "it had begun)",
                       cut, plural(cut));
  for (const std::string& path : orvanta::tether::operationJournalsIn(folder)) {
    QFile f(std_to_ns(path));
    std::optional<std::vector<orvanta::tether::OperationJournal>> parts;
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = f.readAll();
      parts = orvanta::tether::decodeOperationRecord(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
    // A file that would not open, one that did not decode and one with no parts are handled alike.
    // The error text is logged only when setting the file aside failed.
    if (!parts || parts->empty()) {
      std::string error;
      const auto aside = orvanta_set_damaged_file_aside(
          path, static_cast<std::time_t>(QDateTime::currentSecsSinceEpoch()), &error);
      orvanta_field_logf("[Orvanta][LAUNCH] the record of an earlier move {} cannot be read — {}", path,
                         aside ? "kept as " + *aside : "left as it is (" + error + ")");
      continue;
    }
    // Each part in turn: planned now when the killed run had not come to it.
    std::vector<CarriedOutOperation> ops;
    long moved = 0, stayed = 0, done = 0, already = 0, relocated = 0;
    for (const auto& part : *parts) {
      CarriedOutOperation op;
      op.plan = orvanta::tether::plannedPart(part);
      op.journal = path;
      op.outcome = orvanta::tether::carryOutOperationJournal(op.plan);
      // A split counts its source as gone only when no image is left in the folder, so the count
      // has to come after the moves.
      if (op.plan.kind == "split")
        op.outcome.sourceGone = orvanta::tether::imageCountInFolder(op.plan.sourceFolder) == 0;
      for (const auto& line : op.outcome.problems) orvanta_field_logf("[Orvanta][LAUNCH] not done: {}", line);
      for (const auto& at : op.outcome.stayed)
        orvanta_field_logf("[Orvanta][LAUNCH] a photo of that move stays at {}", at);
      moved += op.outcome.photosMovedNow;
      stayed += long(op.outcome.stayed.size());
      done += op.outcome.done;
      already += op.outcome.already;
      relocated += long(op.outcome.pairs.size());
      ops.push_back(std::move(op));
    }
    // The first part speaks for the whole record: its kind, names and target are used in the log,
    // the notice and the target below, while the numbers are sums over the parts.
    const auto& first = parts->front();
    orvanta_field_logf(
        "[Orvanta][LAUNCH] an interrupted {} of \"{}\" to \"{}\" is finished: {} step{} done now, {} found done, {} "
        "photo{} in a new place",
        first.kind, first.fromName, first.toName, done, plural(done), already, relocated, plural(relocated));
    const QString target = first.target.empty() ? app.shell()._targetDir : std_to_ns(first.target);
    orvanta_finish_operations(
        ops, target,
        [&app](const OrvantaMovedPairs& pairs, std::function<void()> mirrored) {
          orvanta_relocate_backups(app, pairs, std::move(mirrored));
        },
        OrvantaNotificationCenter::defaultCenter());
    // Photos that stayed outrank those that moved: with 5 moved and 2 left behind, just the
    // warning about the 2 is shown. With neither, there is no notice.
    if (stayed > 0)
      app.shell().showLaunchNotice(
          QStringLiteral("%1 photo%2 of a move the last run left half done could not be moved and stay where they are "
                         "— the field log names them.")
              .arg(stayed)
              .arg(QLatin1String(plural(stayed))),
          QStringLiteral("warn"));
    else if (moved > 0)
      app.shell().showLaunchNotice(finishedText(first, moved), QStringLiteral("good"));
  }
}
