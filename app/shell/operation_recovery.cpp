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
  return what + QStringLiteral(", which the last run left half done: %1 photo%2 moved now.")
                    .arg(moved)
                    .arg(QLatin1String(plural(moved)));
}

}  // namespace

void orvanta_finish_operations_left_behind(OrvantaAppDelegate& app) {
  const std::string folder = ns_to_std(app.backup().queueFolder());
  for (const std::string& path : orvanta::tether::operationJournalsIn(folder)) {
    QFile f(std_to_ns(path));
    std::optional<orvanta::tether::OperationJournal> plan;
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = f.readAll();
      plan = orvanta::tether::decodeOperationJournal(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
    if (!plan) {
      std::string error;
      const auto aside = orvanta_set_damaged_file_aside(
          path, static_cast<std::time_t>(QDateTime::currentSecsSinceEpoch()), &error);
      orvanta_field_logf("[Orvanta][LAUNCH] the record of an earlier move {} cannot be read — {}", path,
                         aside ? "kept as " + *aside : "left as it is (" + error + ")");
      continue;
    }
    CarriedOutOperation op;
    op.plan = std::move(*plan);
    op.journal = path;
    op.outcome = orvanta::tether::carryOutOperationJournal(op.plan);
    if (op.plan.kind == "split")
      op.outcome.sourceGone = orvanta::tether::imageCountInFolder(op.plan.sourceFolder) == 0;
    const long moved = op.outcome.photosMovedNow;
    orvanta_field_logf(
        "[Orvanta][LAUNCH] an interrupted {} of \"{}\" to \"{}\" is finished: {} step{} done now, {} found done, {} "
        "photo{} in a new place",
        op.plan.kind, op.plan.fromName, op.plan.toName, op.outcome.done, plural(op.outcome.done), op.outcome.already,
        op.outcome.pairs.size(), plural(long(op.outcome.pairs.size())));
    for (const auto& line : op.outcome.problems) orvanta_field_logf("[Orvanta][LAUNCH] not done: {}", line);
    for (const auto& at : op.outcome.stayed) orvanta_field_logf("[Orvanta][LAUNCH] a photo of that move stays at {}", at);
    const QString target = op.plan.target.empty() ? app.shell()._targetDir : std_to_ns(op.plan.target);
    orvanta_finish_operation(
        op, target,
        [&app](const OrvantaMovedPairs& pairs, std::function<void()> mirrored) {
          orvanta_relocate_backups(app, pairs, std::move(mirrored));
        },
        OrvantaNotificationCenter::defaultCenter());
    const long stayed = long(op.outcome.stayed.size());
    if (stayed > 0)
      app.shell().setStatus(
          QStringLiteral("%1 photo%2 of a move the last run left half done could not be moved and stay where they are "
                         "— the field log names them.")
              .arg(stayed)
              .arg(QLatin1String(plural(stayed))),
          QStringLiteral("warn"));
    else if (moved > 0)
      app.shell().setStatus(finishedText(op.plan, moved), QStringLiteral("good"));
  }
}
