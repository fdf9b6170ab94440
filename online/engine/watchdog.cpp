// The watchdog (transfers without progress, slots of transfers that are
// over, a stuck engine pass), lease renewal and the resume after an outage.
#include <algorithm>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/engine/upload_engine.h"

using orvanta::online::FailureCategory;

namespace {

const char* plural(long n) { return n == 1 ? "" : "s"; }

// The codes of failures the network caused: due again once it is back.
const std::vector<std::string> kNetworkCodes = {"net",      "offline", "timeout", "dns",   "tls",
                                                "stall",    "deadline", "s3",     "store", "expired"};

}  // namespace

// Called on the main thread. It first releases a stuck engine pass there, then hops to the engine
// queue to sort the slot holders into stalled transfers, which are cancelled and retried, and
// finished ones, which only lose their slot and ticket. A last hop back to the main thread updates
// the active uploads and kicks the pump.
void OrvantaUploadEngine::watchdogUploads(const std::string& reason) {
  bool cleared = false;
  // A zero _engineBusySince means no start time is known, so the age can't be judged and the flag
  // stays. A pass that began 181 seconds ago is cleared, one at exactly 180 is not.
  if (c._engineBusy && _engineBusySince > 0 && now() - _engineBusySince > 180) {
    orvanta_field_logf("[Orvanta][SYNC] watchdog({}): engine busy for {:.0f}s (in: {}) — clearing", reason,
                       now() - _engineBusySince, enginePhase());
    c._engineBusy = false;
    _engineBusySince = 0;
    cleared = true;
  }
  const bool verbose = reason != "tick";
  const size_t active = static_cast<size_t>(c._activeUploads.size());
  // The main thread's flags as this run's log line shows them.
  const bool paused = c._uploadsPaused, syncOn = c._syncEnabled, signedIn = c._signedIn, busy = c._engineBusy;
  // Main-thread values are captured as copies, because the engine queue must not read those fields
  // itself.
  onEngine([=, this] {
    const double t = now();
    std::vector<std::string> stalled, over;
    // Loops over a copy, since giving back a slot changes _slotHolders.
    const std::set<std::string> holders = _slotHolders;
    for (const std::string& uuid : holders) {
      const OrvantaTicketRef ticket = ticketFor(uuid);
      // A slot without a ticket has no transfer left to report progress, so it is released at
      // once.
      if (!ticket) {
        over.push_back(uuid);
        continue;
      }
      const double finishedAt = ticket->finishedAt.load();
      if (finishedAt > 0) {
        // Its result is still on its way for a while.
        if (t - finishedAt > 60) over.push_back(uuid);
        continue;
      }
      if (ticket->phase.load() != 1) continue;  // the transfer's own deadline covers the other phases
      // Once every byte is handed over, sent stops growing while the rest may still be draining,
      // so extra time is granted for up to 4 MiB at the minimum rate. With the defaults, a 10 MB
      // file gets 90 + 4194304 / 16384 = 346 seconds, a 1 MiB file 90 + 64 = 154.
      double allowance = _stallSeconds;
      const int64_t total = ticket->total.load();
      if (total > 0 && ticket->sent.load() >= total && _minRate > 0)
        allowance += double(std::min<int64_t>(total, 4194304)) / _minRate;
      if (t - ticket->lastProgressAt.load() > allowance) stalled.push_back(uuid);
    }
    for (const std::string& uuid : stalled) abandonStalledUpload(uuid, reason);
    for (const std::string& uuid : over) {
      giveBackSlot(uuid);
      removeTicket(uuid);
    }
    if (!over.empty())
      orvanta_field_logf("[Orvanta][SYNC] watchdog({}): {} slot{} held by transfers that are over — released", reason,
                         over.size(), plural(long(over.size())));
    if (c._dbOk && c._db) extendLeasesIfDue();
    if (verbose || !stalled.empty() || cleared)
      orvanta_field_logf("[Orvanta][SYNC] watchdog({}): inFlight={} (limit {}) active={} queued={} paused={} syncOn={} "
                         "signedIn={} busy={} threads={}",
                         reason, _inFlightUploads, _gov.limit, active,
                         c._dbOk && c._db ? c._db->upload_queue_count(env()) : -1, int(paused), int(syncOn),
                         int(signedIn), int(busy), _transferThreads.load());
    // A routine tick that released nothing ends here, without waking the main thread.
    if (!stalled.empty() || !over.empty() || verbose) {
      std::vector<std::string> gone = stalled;
      gone.insert(gone.end(), over.begin(), over.end());
      onMain([this, gone] {
        for (const std::string& uuid : gone) unregisterActiveUpload(uuid, false);
        kickUploadPump();
      });
    }
  });
}

// Giving back the slot decides who settles the upload: if it is already gone, the result came
// first and nothing else may be touched. Returns true only when this call cancelled the upload.
bool OrvantaUploadEngine::abandonStalledUpload(const std::string& uuid, const std::string& why) {
  if (!giveBackSlot(uuid)) {
    orvanta_field_logf("[Orvanta][SYNC] watchdog({}): upload {} had already reported — left alone", why, uuid);
    return false;
  }
  _abandonedUploads.insert(uuid);
  const OrvantaTicketRef ticket = ticketFor(uuid);
  // The transfer thread shares this ticket, so the flag reaches it even after the ticket leaves
  // the map.
  if (ticket) {
    ticket->cancelled = true;
    removeTicket(uuid);
  }
  // Parallelism is cut only when bytes were still unsent; a stall after the last byte doesn't
  // count against the number of uploads at once.
  if (ticket && ticket->sent.load() < ticket->total.load() && orvanta::online::governor_halve(_gov))
    orvanta_field_logf("[Orvanta][SYNC] uploads: {} at once now (a transfer stalled)", _gov.limit);
  if (c._dbOk && c._db)
    c._db->fail_upload(env(), uuid, FailureCategory::Interrupted, "stall",
                       "no progress, cancelled by the watchdog and retried", 3000);
  orvanta_field_logf("[Orvanta][SYNC] watchdog({}): upload {} made no progress for {:.0f}s — cancelled, will retry", why,
                     uuid, _stallSeconds);
  return true;
}

// Lifts the waits that an outage left behind, restarts transfers that look dead, and makes network
// failures due again before the pump is kicked.
void OrvantaUploadEngine::resumeUploadsNow(const std::string& reason) {
  onEngine([this, reason] {
    const double t = now();
    _serverSilentUntil = 0;
    if (_finalizeRetryAt > t) _finalizeRetryAt = 0;
    _presignBatchNoAnswers = 0;
    // The retry time is dropped only if unanswered batches set the back-off; otherwise it stays in
    // force.
    if (_presignBatchNetBackoff) {
      _presignBatchNetBackoff = false;
      _presignBatchRetryAt = 0;
    }
    _galleryMiss.clear();
    std::vector<std::string> dead;
    const std::set<std::string> holders = _slotHolders;
    for (const std::string& uuid : holders) {
      const OrvantaTicketRef ticket = ticketFor(uuid);
      // Far stricter than the watchdog: a sending transfer silent for 8 seconds is restarted here,
      // though a tick would give it at least _stallSeconds. Finished ones are left alone, as their
      // result is on its way.
      if (ticket && ticket->finishedAt.load() <= 0 && ticket->phase.load() == 1 &&
          t - ticket->lastProgressAt.load() > 5)
        dead.push_back(uuid);
    }
    long restarted = 0;
    for (const std::string& uuid : dead) restarted += abandonStalledUpload(uuid, reason) ? 1 : 0;
    // Must follow the loop above: uploads abandoned there are recorded as "stall", one of
    // kNetworkCodes, so this call covers them too.
    const long due = std::max(0, c._db->retry_now(env(), kNetworkCodes));
    orvanta_field_logf("[Orvanta][SYNC] {}: {} photo{} waiting on the network go again now; {} dead transfer{} restarted",
                       reason, due, plural(due), restarted, plural(restarted));
    publishWaitsForce(true);
    onMain([this, dead] {
      // Their results are ignored now, so nothing else takes them off the card.
      for (const std::string& uuid : dead) unregisterActiveUpload(uuid, false);
      kickUploadPump();
      c.refresh();
    });
  });
}
