// Clearing the queue and restarting uploads: the operator's two bulk changes.
// Uploads in hand (running, holding a slot, waiting for or sending their
// finalize) are never touched by either, so no photo goes up twice.
#include <QStringList>
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "online/account/pane_kit.h"
#include "online/db/db.h"
#include "platform/mainloop/main_queue.h"
#include "base/qt/qt_text.h"

namespace {
const char* plural(int n) { return n == 1 ? "" : "s"; }
}  // namespace

// Joins the keys the caller copied from _activeUploads with the engine's own list. The set drops
// an upload that both sides know, so the size of the result is a true count. Without an engine the
// caller's keys are the whole answer.
std::vector<std::string> OrvantaOnlineController::uploadsInHandOnEngineQueue(const QStringList& activeKeys) {
  std::set<std::string> all;
  for (const QString& key : activeKeys) all.insert(key.toStdString());
  if (_engine)
    for (const auto& uuid : _engine->uploadsInHand()) all.insert(uuid);
  return {all.begin(), all.end()};
}

// Only counts and asks; nothing changes until the sheet is answered. The counting runs on the
// engine queue, then the sheet is put up from the main queue.
void OrvantaOnlineController::clearUploadQueue() {
  if (!_dbOk) return;
  // Copied before the hop, so the block on the engine queue works from this list and never reads
  // _activeUploads itself.
  const QStringList active = _activeUploads.keys();
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, active] {
    const std::string env = _env.env_id;
    const std::vector<std::string> inHand = uploadsInHandOnEngineQueue(active);
    // Here and below a negative count is taken as zero, so it can't show up in the sheet or lower
    // the sum in waiting.
    const int u = std::max(0, _db->waiting_upload_total(env, inHand));
    const int r = std::max(0, _db->pending_activity_relocates(env));
    const int f = std::max(0, _db->pending_activity_favorites(env));
    const int a = std::max(0, leftOutCountOnEngineQueue());
    const int waiting = std::max(0, _db->upload_queue_count(env)) + std::max(0, _db->upload_needs_attention_count(env));
    // The uploads in hand were passed to the count in u but not to the two in waiting, so a
    // surplus means some are in hand. With 9 queued, 1 needing attention and u at 8, 10 > 8 sets
    // the flag.
    const bool inHandFlag = waiting > u;
    orvanta::mainAsync([this, alive, u, r, f, a, inHandFlag] {
      if (!alive.expired()) confirmClearUploads(u, r, f, inHandFlag, a);
    });
  });
}

void OrvantaOnlineController::confirmClearUploads(int uploads, int renames, int favorites, bool inHand,
                                                  int alreadyLeftOut) {
  if (!_deps.runSheet) return;
  // Photos left out earlier and uploads in hand don't count as something to clear, so either alone
  // still leads to this notice instead of the question.
  if (uploads == 0 && renames == 0 && favorites == 0) {
    _deps.runSheet(QStringLiteral("Nothing waiting for Orvanta Media"),
                   QStringLiteral("Every photo, rename and favorite has been sent to Orvanta Media, or is on its way now."),
                   {QStringLiteral("OK")}, -1);
    return;
  }
  QString message =
      QStringLiteral("This clears %1 waiting for Orvanta Media.").arg(orvanta_activity_list(uploads, renames, favorites));
  // The platform wording is applied to the template before the arguments go in, so the inserted
  // words don't pass through it. Each paragraph appears only when its count is above zero.
  if (uploads > 0)
    message +=
        orvantaLinuxWords(
            QStringLiteral("\n\nUploads: %1 on this Mac and in your backup. To send %2 later, choose Orvanta Media ▸ "
                           "Upload Photos Left Out…"))
            .arg(uploads == 1 ? QStringLiteral("the photo stays") : QStringLiteral("the photos stay"),
                 uploads == 1 ? QStringLiteral("it") : QStringLiteral("them"));
  if (renames > 0)
    message += orvantaLinuxWords(
        QStringLiteral("\n\nRenames and moves: not sent, and can't be brought back from the queue. Those photos "
                       "keep their old name and gallery in Orvanta Media. Your folders on this Mac don't change."));
  if (favorites > 0)
    message += orvantaLinuxWords(
        QStringLiteral("\n\nFavorites: not sent, and can't be brought back from the queue. Stars on this Mac "
                       "stay as they are; Orvanta Media keeps the favorites it has."));
  if (alreadyLeftOut > 0)
    message += QStringLiteral("\n\nAlready left out: %1 photo%2. Upload Photos Left Out… sends %3 too.")
                   .arg(alreadyLeftOut)
                   .arg(plural(alreadyLeftOut))
                   .arg(alreadyLeftOut == 1 ? QStringLiteral("it") : QStringLiteral("them"));
  message += QStringLiteral("\n\nNothing already in Orvanta Media is deleted.");
  if (inHand) message += QStringLiteral(" A photo already uploading finishes.");
  const long answer = _deps.runSheet(QStringLiteral("Clear all pending Orvanta Media activity?"), message,
                                     {QStringLiteral("Cancel"), QStringLiteral("Clear All")}, 1);
  // Every other answer, Cancel included, leaves the queue as it is.
  if (answer == 1001) clearOrvantaMediaQueueAndReport(true);
}

// Counts nothing in advance: the numbers in the log and the note are what the database calls
// return, which may differ from those the sheet showed. With report false the note is still set
// but no sheet appears.
void OrvantaOnlineController::clearOrvantaMediaQueueAndReport(bool report) {
  if (!_dbOk) return;
  const QStringList active = _activeUploads.keys();
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, active, report] {
    const std::string env = _env.env_id;
    // Worked out afresh, because uploads may have started or ended while the question was on
    // screen.
    const std::vector<std::string> inHand = uploadsInHandOnEngineQueue(active);
    const int left = _db->leave_out_waiting_uploads(env, inHand);
    const int renames = _db->clear_pending_relocates(env);
    const int favorites = _db->clear_pending_favorites(env);
    if (_engine) _engine->forgetPresignedTargets();
    orvanta_field_logf(
        "[Orvanta][SYNC] operator cleared the Orvanta Media queue: {} upload{} left out, {} rename{} and {} favorite{} "
        "cleared, {} in hand kept",
        left, plural(left), renames, plural(renames), favorites, plural(favorites), inHand.size());
    // The rest waits for the counts to be refreshed, so that _excludedCount below is read after
    // the clearing and not before it.
    refreshQueueCountsThen([this, alive, report, left, renames, favorites] {
      if (alive.expired()) return;
      const QString list = orvanta_activity_list(std::max(0, left), std::max(0, renames), std::max(0, favorites));
      const int x = _excludedCount;
      // The verb travels with the plural: 1 gives "1 photo is left out; … sends it" and 3 gives "3
      // photos are left out; … sends them".
      const QString suffix = x > 0 ? QStringLiteral(" %1 photo%2 left out; Upload Photos Left Out… sends %3.")
                                         .arg(x)
                                         .arg(x == 1 ? QStringLiteral(" is") : QStringLiteral("s are"))
                                         .arg(x == 1 ? QStringLiteral("it") : QStringLiteral("them"))
                                   : QString();
      // When nothing was cleared the summary is empty, which also wipes the former note and keeps
      // the sheet from opening.
      const QString summary = list.isEmpty() ? QString() : QStringLiteral("Cleared %1.%2").arg(list, suffix);
      _lastUploadNote = summary;
      if (report && !summary.isEmpty() && _deps.runSheet)
        orvanta::mainAsync([this, alive, summary] {
          if (!alive.expired())
            _deps.runSheet(QStringLiteral("Orvanta Media queue cleared"), summary, {QStringLiteral("OK")}, -1);
        });
    });
  });
}

// The order matters: the state is logged, the engine's holds are dropped, photos go back in line,
// waiting finalizes are sent, and only then is the pump started from the main queue.
void OrvantaOnlineController::restartUploads() {
  if (!_dbOk) return;
  const QStringList active = _activeUploads.keys();
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, active] {
    const std::string env = _env.env_id;
    // Everything in hand stays where it is: a running single finalize put
    // back in line would upload its photo a second time.
    const std::vector<std::string> keep = uploadsInHandOnEngineQueue(active);
    std::vector<orvanta::online::Db::QueueLine> lines;
    QStringList parts;
    // A line reads like "3 failed/E1", or "3 failed" without an error code. A negative result
    // leaves the list empty, so the log then says "empty" too.
    if (_db->queue_summary(env, &lines) >= 0)
      for (const auto& l : lines)
        parts << QString::fromStdString(fmt::format("{} {}{}{}", l.count, l.state, l.last_error_code.empty() ? "" : "/",
                                                    l.last_error_code));
    const QString summary = parts.isEmpty() ? QStringLiteral("empty") : parts.join(QStringLiteral(", "));
    // Read before the holds are cleared below; afterwards the log could no longer tell what had
    // been holding uploads back. Without an engine the default values are logged.
    const OrvantaEngineHolds h = _engine ? _engine->holdsForRestart() : OrvantaEngineHolds{};
    orvanta_field_logf(
        "[Orvanta][SYNC] restart requested — queue: {}; moving={} waiting-to-finalize={}; rate-limit hold {:.0f}s, quota "
        "hold {:.0f}s, batch presign backoff {:.0f}s, control rate {:.2f}/s, batches {}",
        summary.toStdString(), active.size(), h.finalizeWaits, h.rateLimitLeft, h.quotaLeft, h.presignBackoffLeft,
        h.controlRate, _batchOffered.load() == 1 ? "on" : "off");
    if (_engine) _engine->clearHoldsForRestart();
    const int n = _db->restart_uploads(env, keep);
    orvanta_field_logf("[Orvanta][SYNC] restart: {} photo{} put back in line", n, plural(n));
    if (_engine) _engine->sendWaitingFinalizes();
    orvanta::mainAsync([this, alive, n] {
      if (alive.expired()) return;
      if (_engine) _engine->clearQuotaHeld();
      // Zero and negative results both give the plain note, so a count is named only when at least
      // one photo moved.
      _lastUploadNote = n < 1 ? QStringLiteral("Uploads restarted.")
                              : QStringLiteral("Uploads restarted — %1 photo%2 back in line.").arg(n).arg(plural(n));
      // The service answers later, in the background; the watchdog and the pump below don't wait
      // for it.
      checkReleaseGate();
      watchdogUploads(QStringLiteral("restart"));
      kickUploadPump();
      refresh();
    });
  });
}
