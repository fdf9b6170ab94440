#include "tether/station/operation_finish.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <map>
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

// Lets a record go once everything that waits for it has said so.
struct Release {
  std::string journal;
  long waiting = 0;
  void done() {
    if (--waiting > 0 || journal.empty()) return;
    orvanta::tether::removeOperationJournal(journal);
    journal.clear();
  }
};

// The online side hears of one operation; it says `done` once the new paths
// are written (at once when nobody answers).
void tellOnline(const orvanta::tether::CarriedOutOperation& op, OrvantaNotificationCenter& center,
                const std::function<void()>& done) {
  QVariantList list;
  for (const auto& [from, to] : orvanta_moved_pairs(op.outcome)) list << QVariant(QStringList{from, to});
  QVariantMap info{{QStringLiteral("pairs"), list}, {QStringLiteral("folderName"), std_to_ns(op.plan.folderName)}};
  if (op.plan.onlyIfTracked) info.insert(QStringLiteral("onlyIfTracked"), true);
  if (op.outcome.sourceGone)
    info.insert(QStringLiteral("sourceFolder"), std_to_ns(orvanta::tether::lastPathComponent(op.plan.sourceFolder)));
  OrvantaAnswer answer = orvanta_make_answer();
  auto said = std::make_shared<bool>(false);
  auto once = [said, done] {
    if (*said) return;
    *said = true;
    done();
  };
  info.insert(QStringLiteral("answer"), orvanta_answer_variant(answer));
  info.insert(QStringLiteral("reply"), orvanta_reply_variant([once](const QVariantMap&) { once(); }));
  center.post(QStringLiteral("OrvantaOnlineFilesRelocated"), info);
  if (!answer->value(QStringLiteral("heard")).toBool()) once();
}

}  // namespace

void orvanta_finish_operations(const std::vector<orvanta::tether::CarriedOutOperation>& ops, const QString& target,
                               const OrvantaRelocateBackups& relocateBackups, OrvantaNotificationCenter& center) {
  OrvantaMovedPairs pairs;
  // One release per record: the parts of one record share it.
  std::vector<std::shared_ptr<Release>> releases;
  std::map<std::string, std::shared_ptr<Release>> byRecord;
  for (const auto& op : ops) {
    std::shared_ptr<Release>& shared = byRecord[op.journal];
    if (!shared || op.journal.empty()) {
      shared = std::make_shared<Release>();
      shared->journal = op.journal;
      shared->waiting = 1;  // this call, until it has told everyone
    }
    releases.push_back(shared);
    if (!movedInside(op, target)) continue;
    const OrvantaMovedPairs p = orvanta_moved_pairs(op.outcome);
    pairs.insert(pairs.end(), p.begin(), p.end());
  }
  // The queues first: they are on disk before any record can go; the copies
  // made move off the main thread, and the records wait for them.
  std::vector<std::shared_ptr<Release>> records;
  for (const auto& r : releases)
    if (std::find(records.begin(), records.end(), r) == records.end()) records.push_back(r);
  if (!pairs.empty() && relocateBackups) {
    for (auto& r : records) r->waiting += 1;
    relocateBackups(pairs, [records] {
      for (auto& r : records) r->done();
    });
  }
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (!movedInside(ops[i], target)) continue;
    auto r = releases[i];
    r->waiting += 1;
    tellOnline(ops[i], center, [r] { r->done(); });
  }
  for (auto& r : records) r->done();
}

void orvanta_finish_operation(const orvanta::tether::CarriedOutOperation& op, const QString& target,
                              const OrvantaRelocateBackups& relocateBackups, OrvantaNotificationCenter& center) {
  orvanta_finish_operations({op}, target, relocateBackups, center);
}
