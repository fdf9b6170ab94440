#include "tether/station/operation_finish.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "base/qt/qt_text.h"
#include "platform/notifications/notification_center.h"
#include "tether/core/paths.h"

OrvantaMovedPairs orvanta_moved_pairs(const orvanta::tether::JournalOutcome& outcome) {
  OrvantaMovedPairs pairs;
  for (const auto& [from, to] : outcome.pairs) pairs.emplace_back(std_to_ns(from), std_to_ns(to));
  return pairs;
}

namespace {

bool movedInside(const orvanta::tether::CarriedOutOperation& op, const QString& target) {
  return !target.isEmpty() && !op.outcome.pairs.empty() &&
         orvanta::tether::pathIsBelow(op.plan.sourceFolder, ns_to_std(target));
}

// The online side hears of one operation; its record goes once the new paths
// are written (at once when nobody answers, or nothing moved inside the target).
void tellOnlineThenRelease(const orvanta::tether::CarriedOutOperation& op, bool inside,
                           OrvantaNotificationCenter& center) {
  const std::string journal = op.journal;
  auto release = [journal] {
    if (!journal.empty()) orvanta::tether::removeOperationJournal(journal);
  };
  if (!inside) {
    release();
    return;
  }
  QVariantList list;
  for (const auto& [from, to] : orvanta_moved_pairs(op.outcome)) list << QVariant(QStringList{from, to});
  QVariantMap info{{QStringLiteral("pairs"), list}, {QStringLiteral("folderName"), std_to_ns(op.plan.folderName)}};
  if (op.plan.onlyIfTracked) info.insert(QStringLiteral("onlyIfTracked"), true);
  if (op.outcome.sourceGone)
    info.insert(QStringLiteral("sourceFolder"), std_to_ns(orvanta::tether::lastPathComponent(op.plan.sourceFolder)));
  // The answer says whether anyone listens; the reply comes once the new
  // paths are written.
  OrvantaAnswer answer = orvanta_make_answer();
  auto released = std::make_shared<bool>(false);
  info.insert(QStringLiteral("answer"), orvanta_answer_variant(answer));
  info.insert(QStringLiteral("reply"), orvanta_reply_variant([release, released](const QVariantMap&) {
                if (*released) return;
                *released = true;
                release();
              }));
  center.post(QStringLiteral("OrvantaOnlineFilesRelocated"), info);
  if (!answer->value(QStringLiteral("heard")).toBool() && !*released) {
    *released = true;
    release();
  }
}

}  // namespace

void orvanta_finish_operations(const std::vector<orvanta::tether::CarriedOutOperation>& ops, const QString& target,
                               const std::function<void(const OrvantaMovedPairs&)>& relocateBackups,
                               OrvantaNotificationCenter& center) {
  OrvantaMovedPairs pairs;
  for (const auto& op : ops)
    if (movedInside(op, target)) {
      const OrvantaMovedPairs p = orvanta_moved_pairs(op.outcome);
      pairs.insert(pairs.end(), p.begin(), p.end());
    }
  // The queues first: they are on disk before any record can go.
  if (!pairs.empty() && relocateBackups) relocateBackups(pairs);
  for (const auto& op : ops) tellOnlineThenRelease(op, movedInside(op, target), center);
}

void orvanta_finish_operation(const orvanta::tether::CarriedOutOperation& op, const QString& target,
                              const std::function<void(const OrvantaMovedPairs&)>& relocateBackups,
                              OrvantaNotificationCenter& center) {
  orvanta_finish_operations({op}, target, relocateBackups, center);
}
