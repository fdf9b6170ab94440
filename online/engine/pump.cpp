// The upload pump, the transfer of one upload, its finishing and the
// finalizes of uploads whose bytes are already stored.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/engine/core/outcomes.h"
#include "online/engine/core/upload_rules.h"
#include "online/engine/upload_engine.h"
#include "platform/mainloop/main_queue.h"

using orvanta::online::FailureCategory;
using orvanta::online::FinalizeResult;

namespace {

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Completes the "tr{}" of a log line: 1 gives "try", any other number "tries".
const char* tries(int n) { return n == 1 ? "y" : "ies"; }

// Leaves retry_after alone, so the value a request stored in the result still reaches
// holdForRateLimit through finishUpload.
void setFailure(OrvantaTransferResult& r, const orvanta::online::Failure& f) {
  r.category = static_cast<int>(f.category);
  r.code = f.code;
  r.message = f.message;
}

}  // namespace

// ---------------------------------------------------------------- slots and tickets

void OrvantaUploadEngine::takeSlot(const std::string& uuid) {
  // The count is taken from the set's size, not stepped up and down, so taking or giving back the
  // same upload twice cannot make it drift.
  _slotHolders.insert(uuid);
  _inFlightUploads = static_cast<int>(_slotHolders.size());
}

bool OrvantaUploadEngine::giveBackSlot(const std::string& uuid) {
  const bool held = _slotHolders.erase(uuid) > 0;
  _inFlightUploads = static_cast<int>(_slotHolders.size());
  return held;
}

// Gives null for an upload without a ticket. Callers compare the result with the ticket they were
// started with to tell whether that attempt is still the current one.
OrvantaTicketRef OrvantaUploadEngine::ticketFor(const std::string& uuid) const {
  std::lock_guard<std::mutex> l(_ticketsLock);
  auto it = _tickets.find(uuid);
  return it == _tickets.end() ? nullptr : it->second;
}

void OrvantaUploadEngine::removeTicket(const std::string& uuid) {
  std::lock_guard<std::mutex> l(_ticketsLock);
  _tickets.erase(uuid);
}

// Renews at most once per 30 on the now() clock and asks for 300 each time, so several passes can
// be missed before a lease runs out. It covers three groups: uploads holding a slot, those parked
// for a finalize, and those taken out of the parking list by finalizeSingly.
void OrvantaUploadEngine::extendLeasesIfDue() {
  const double t = now();
  if (t - _slotLeasesExtendedAt < 30) return;
  _slotLeasesExtendedAt = t;
  for (const auto& uuid : _slotHolders) c._db->extend_upload_lease(env(), uuid, 300);
  for (const auto& w : _finalizeWait) c._db->extend_upload_lease(env(), w.capture_uuid, 300);
  // A run of single finalizes may stay unanswered for minutes; its uploads
  // must not go to another claim meanwhile.
  for (const auto& uuid : _singleRunWaits) c._db->extend_upload_lease(env(), uuid, 300);
}

// ---------------------------------------------------------------- the pump

void OrvantaUploadEngine::kickUploadPump() {
  // Token and album are copied here and travel with the task, so the pass works with the values of
  // this moment even if the user switches album before it runs.
  if (!c._dbOk || !c._signedIn || !c._syncEnabled || c._uploadsPaused || c._selectedAlbumId.isEmpty()) return;
  const std::string token = c._tokens.access_token;
  const std::string album = c._selectedAlbumId.toStdString();
  onEngine([this, token, album] { pumpUploads(token, album); });
}

// One pass on the engine queue. Holds are checked first, then waiting finalizes are flushed,
// targets are requested ahead, and uploads are launched until the governor's limit is reached. A
// pass does not wait for the transfers it starts; finishUpload and parkForFinalize kick the next
// one when an upload leaves its slot.
void OrvantaUploadEngine::pumpUploads(const std::string& token, const std::string& albumId) {
  ++_pumpPasses;
  const double t = now();
  // 0 means no quota hold. The first pass after the hold clears it, asks for the storage figures
  // again and lowers _quotaHeld on the main queue, where finishUpload had raised it.
  if (_quotaHoldUntil > 0) {
    if (t < _quotaHoldUntil) return;
    _quotaHoldUntil = 0;
    c.fetchStorageForSelectedAlbum();
    onMain([this] {
      _quotaHeld = false;
      c.refresh();
    });
  }
  // Kept for finalizeSingly, which is started by a flush and is handed no token of its own.
  _pumpToken = token;
  extendLeasesIfDue();
  // The leases were extended just above, before this check, so uploads already claimed keep them
  // while the network flag is set and this pass launches nothing.
  if (c._networkDownFlag.load() == 0) {
    if (_rateLimitHoldUntil > 0) {
      if (t < _rateLimitHoldUntil) {
        publishWaitsForce(false);
        return;
      }
      _rateLimitHoldUntil = 0;
      double rate;
      {
        // The control limiter's fields are guarded by _ctlLock because transfer and finalize
        // threads take their turns from it. The rate is copied out so that the log line is written
        // without the lock.
        std::lock_guard<std::mutex> l(_ctlLock);
        _ctlHoldUntil = 0;
        rate = _ctl.rate;
      }
      orvanta_field_logf("[Orvanta][SYNC] rate-limit hold lifted — resuming uploads at {:.2f} control requests/s", rate);
    }
    // Both belong to a single pass. Once _passAuthDead is set, launchOneUpload returns 3 before it
    // claims anything, so no further row is failed for the same dead session.
    _passAuthDead = false;
    _passLaunchFailures = 0;
    flushFinalize();
    presignAhead(token, albumId);
    // Both sides are read afresh each turn, since a launch that returns 1 has taken a slot. With a
    // limit of 3 and one upload in flight, two such launches end the loop.
    while (_inFlightUploads < _gov.limit) {
      // Readiness 0 ends the pass. Readiness 1 with no batch in flight, waiting or backing off
      // goes ahead, and transferUpload then asks for the target by itself.
      if (c._batchOffered.load() == 1) {
        const int ready = nextClaimReadiness(token, albumId);
        if (ready == 0) break;
        // Without its target in hand the next upload waits for the batch under way.
        if (ready == 1 && (_presignBatchesInFlight > 0 || _presignBatchWaitingForToken || _presignBatchNetBackoff))
          break;
      }
      const int64_t r = launchOneUpload(token, albumId);
      if (r == 0 || r == 3) break;
      // A result of 2 takes no slot, so the loop condition alone would not stop a long run of
      // failures; the 32nd one ends the pass. A result of 4 simply moves on to the next upload and
      // is not counted.
      if (r == 2 && ++_passLaunchFailures >= 32) {
        orvanta_field_logf("[Orvanta][SYNC] pump: {} launches failed this pass — stopping until the next tick",
                           _passLaunchFailures);
        break;
      }
    }
  }
  publishWaitsForce(false);
}

// For an upload that was claimed but has no slot and no ticket yet. It writes the failure straight
// to the database and leaves out what finishUpload does besides: no slot to free, no governor
// change, no new kick. retryCount is the number of tries before this one.
void OrvantaUploadEngine::failClaimed(const std::string& uuid, int32_t retryCount, FailureCategory category,
                                      const std::string& code, const std::string& message) {
  const int64_t delay = orvanta::online::launch_failure_delay_ms(category, retryCount, _deps.random());
  c._db->fail_upload(env(), uuid, category, code, message, delay);
  if (category == FailureCategory::FileMissing || category == FailureCategory::Rejected)
    orvanta_field_logf("[Orvanta][SYNC] needs attention: {} — {} ({})", uuid, message, code);
  const QString note = QStringLiteral("Last error: %1").arg(QString::fromStdString(message));
  onMain([this, note] { c._lastUploadNote = note; });
}

// Claims the next upload and carries it up to the start of its thread. Returns 0 when nothing
// could be claimed, 1 when a transfer thread was started, 2 when this upload failed before its
// transfer, 3 when the session is no longer accepted, 4 when the photo's folder stays local. A
// result of 0 or more from adoptEarlierAttempt is passed on as it is.
int64_t OrvantaUploadEngine::launchOneUpload(const std::string& token, const std::string& albumId) {
  if (_passAuthDead) return 3;
  orvanta::online::UploadItem item;
  // From here the row is held under a lease, so no way out below may leave it as it is: it is
  // failed with a delay, dropped, settled by adoptEarlierAttempt or handed to a thread.
  if (!c._db->claim_next_upload(env(), "app-worker", 180, &item)) return 0;
  const std::string& uuid = item.capture_uuid;
  orvanta::online::Db::CaptureInfo cap;
  if (!c._db->get_capture(env(), uuid, &cap)) {
    failClaimed(uuid, item.retry_count, FailureCategory::Rejected, "no_capture", "capture record missing");
    return 2;
  }
  // Killed after the service took it and before its outcome was recorded:
  // found online, it is not sent twice. Looked for first: a photo moved or
  // removed since still has its image.
  if (!item.sent_gallery.empty())
    if (const int64_t r = adoptEarlierAttempt(item, cap, token); r >= 0) return r;
  // The gallery of the folder the photo lies in now, asked right before its
  // presign: a photo moved since it was recorded goes to its new person, and
  // one moved into a folder that stays on this computer goes nowhere.
  const std::string name = orvanta::online::gallery_name_for_capture(cap.final_path, cap.folder_name);
  if (!name.empty() && isLocalOnlyFolderName(name)) {
    c._db->drop_upload_for_local_only(env(), uuid, true);
    orvanta_field_logf("[Orvanta][SYNC] upload {}: its folder stays on this computer — not uploaded",
                       orvanta::online::path_basename(cap.final_path));
    return 4;
  }
  std::string gallery;
  // Filled in by galleryIdForName alone. For a photo without a folder name it stays 0, and an
  // unusable recorded id then ends as "no_gallery" unless the pass has already lost its session.
  int status = 0;
  if (!name.empty())
    gallery = galleryIdForName(name, orvanta::online::album_for_capture(cap.album_id, albumId), token, &status);
  else if (orvanta::online::is_usable_id(cap.gallery_id))
    gallery = cap.gallery_id;
  if (orvanta::online::is_usable_id(gallery)) {
    // The row must name the gallery really used: when a presign finds the gallery gone,
    // finishUpload reads the id back from the capture to forget it.
    if (gallery != cap.gallery_id) c._db->set_capture_gallery(env(), uuid, gallery);
  } else {
    gallery.clear();
    // Returning 3 ends the pass, as the next upload would meet the same dead session. A gallery
    // that is merely absent concerns this upload, so the pass goes on with a 2.
    if (status == 401 || _passAuthDead) {
      failClaimed(uuid, item.retry_count, FailureCategory::AuthExpired, "auth_expired",
                  "session expired — refreshing, retried on the next pass");
      return 3;
    } else {
      failClaimed(uuid, item.retry_count, FailureCategory::NoGallery, "no_gallery", "gallery not created yet");
      return 2;
    }
  }
  if (!fileExists(cap.final_path)) {
    // With a retry count of 0, 1 or 2 the photo may just be on the move, so the failure is filed
    // as ServerError and tried again (a count of 0 logs "recheck 1 of 3"). At 3 it becomes
    // FileMissing and is reported as needing attention.
    if (item.retry_count > 2) {
      failClaimed(uuid, item.retry_count, FailureCategory::FileMissing, "missing", "local file no longer exists");
    } else {
      orvanta_field_logf("[Orvanta][SYNC] upload {}: not at its recorded path — recheck {} of 3 before it needs attention",
                         uuid, item.retry_count + 1);
      failClaimed(uuid, item.retry_count, FailureCategory::ServerError, "missing",
                  "local file not at its recorded path — rechecking");
    }
    return 2;
  }
  const std::string contentType = orvanta::online::upload_content_type(cap.final_path);
  const std::string base = orvanta::online::upload_base_url(c._env.api_base_url, gallery);
  const std::string filename = orvanta::online::path_basename(cap.final_path);
  std::optional<Presigned> presigned;
  // A target fetched ahead counts only for the same gallery and the same byte size, and only
  // before it expires. It is removed from the cache whether it fits or not, so a later attempt
  // cannot pick it up again; without a fit, transferUpload presigns for itself.
  if (auto it = _presigned.find(uuid); it != _presigned.end()) {
    if (it->second.gallery == gallery && it->second.size == cap.size_bytes && now() < it->second.expires_at)
      presigned = it->second;
    _presigned.erase(it);
  }
  // Read once per launch, so that a transfer keeps to one way of finalizing even if the flag
  // changes while its bytes are being sent.
  const bool batchFinalize = c._batchOffered.load() == 1;
  // Slot and ticket are in place before the thread starts. A quick transfer would otherwise report
  // a result for which finishTransferOnEngineQueue finds no ticket, and be ignored.
  takeSlot(uuid);
  auto ticket = std::make_shared<OrvantaTransferTicket>(uuid, now());
  ticket->total = cap.size_bytes;
  {
    std::lock_guard<std::mutex> l(_ticketsLock);
    _tickets[uuid] = ticket;
  }
  const int64_t size = cap.size_bytes;
  onMain([this, uuid, filename, size] { registerActiveUpload(uuid, filename, size); });
  ++_transferThreads;  // counted before the thread starts, so shutdown waits for it
  const std::string path = cap.final_path;
  const int32_t retries = item.retry_count;
  // The thread is detached and outlives this call, so it must own what it uses. Capturing with =
  // copies the strings behind references such as uuid and token, not the references themselves.
  std::thread([=, this] {
    transferUpload(uuid, token, base, path, filename, contentType, size, retries, presigned, gallery, batchFinalize,
                   ticket);
  }).detach();
  return 1;
}

// ---------------------------------------------------------------- the note of a finalize

bool OrvantaUploadEngine::noteFinalizeSent(const std::vector<orvanta::online::FinalizeNote>& notes,
                                           const OrvantaTicketRef& ticket) {
  // A failed write is only logged and the finalize still goes out, so a true result means that the
  // write was tried, not that it succeeded. The list must hold at least one note, because the log
  // line names the first.
  const auto write = [this, notes] {
    if (c._dbOk && c._db && !c._db->note_finalize_sent(env(), notes))
      orvanta_field_logf("[Orvanta][SYNC] could not note the finalize of {} — sent all the same: {}",
                         notes.front().filename, c._db->last_error());
  };
  // On the engine queue itself the note is written directly: waiting below for a task on the same
  // queue would never end.
  if (c._engineQueue && c._engineQueue->isCurrent()) {
    write();
    return true;
  }
  // A transfer or finalize thread: the note is written on the engine queue
  // before the request leaves. 0 waiting, 1 being written, 2 written, 3 given up.
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    int state = 0;
  };
  // Owned by both sides, since the waiting thread may give up and return before the queue gets to
  // the task.
  auto w = std::make_shared<Wait>();
  std::weak_ptr<int> alive = _alive;
  if (!c._engineQueue || alive.expired()) return false;
  c._engineQueue->async([alive, w, write] {
    {
      std::lock_guard<std::mutex> l(w->m);
      // The waiter has given up, and its finalize will not be sent, so no note may claim that it
      // was. Moving to 1 under the same lock settles the race: from then on the waiter can no
      // longer withdraw.
      if (w->state == 3) return;
      w->state = 1;
    }
    const bool written = !alive.expired();
    if (written) write();
    {
      std::lock_guard<std::mutex> l(w->m);
      w->state = written ? 2 : 3;
    }
    w->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(w->m);
  for (;;) {
    if (w->state == 2) return true;
    if (w->state == 3) return false;
    // The engine going, or the watchdog giving the upload up, ends the wait
    // unless the note is being written; no finalize goes out then.
    if (w->state == 0 && (alive.expired() || (ticket && ticket->cancelled.load()))) {
      w->state = 3;
      return false;
    }
    // Neither a cancelled ticket nor the end of the engine signals this condition variable, so the
    // wait wakes every 250 ms to look at both again.
    w->cv.wait_for(l, std::chrono::milliseconds(250));
  }
}

// ---------------------------------------------------------------- the transfer of one upload

void OrvantaUploadEngine::transferUpload(const std::string& uploadId, const std::string& token,
                                         const std::string& base, const std::string& path,
                                         const std::string& filename, const std::string& contentType, int64_t size,
                                         int32_t retryCount, const std::optional<Presigned>& presigned,
                                         const std::string& gallery, bool batchFinalize,
                                         const OrvantaTicketRef& ticket) {
  // _transferThreads was raised by the launch.
  const double deadline = orvanta::online::transfer_deadline_seconds(size, _minRate, _deadlineFloor);
  // The same bound serves for the single request and for the transfer as a whole. The cancel check
  // reads the ticket, which lets another thread stop the sending before the deadline.
  orvanta::online::TransferLimits limits;
  limits.request_timeout = deadline;
  limits.deadline = deadline;
  limits.should_cancel = [ticket] { return ticket->cancelled.load(); };
  const std::function<double()> clock = _deps.clock;
  auto progress = [ticket, clock](int64_t sent, int64_t expected) {
    // Only a growing byte count moves the time of last progress; a callback repeating the same
    // count must not make a stalled transfer look alive.
    if (sent > ticket->sent.load()) ticket->lastProgressAt = clock();
    ticket->sent = sent;
    if (expected > 0) ticket->total = expected;
  };
  OrvantaTransferResult r;
  const auto cancelled = [&] {
    setFailure(r, {FailureCategory::Interrupted, "stall", "cancelled"});
  };

  // Run on the spot so that each early return, whatever the outcome, still reaches the lines after
  // it: they hand the result to the engine queue and lower the thread count.
  [&] {
    if (ticket->cancelled.load()) return cancelled();
    orvanta::online::StorageTarget target;
    if (presigned) {
      target.strategy = presigned->strategy;
      target.key = presigned->key;
      target.url = presigned->url;
      target.headers = presigned->headers;
    } else {
      // Even the presign waits its turn with the control limiter. A false result means that the
      // ticket was cancelled during the wait, so no request is made.
      if (!ctlAcquireUnless(ticket)) return cancelled();
      int status = 0;
      std::string body;
      const bool answered = ctlPostFields(base + "/presign", token,
                                          {{"filename", filename},
                                           {"content_type", contentType},
                                           {"size", std::to_string(size)}},
                                          &status, &body, &r.retry_after);
      if (const auto f = orvanta::online::classify_presign(answered, status, body)) return setFailure(r, *f);
      target = orvanta::online::storage_target_from_json(body);
    }
    // The key is needed twice later on: the finalize names the stored bytes by it, and
    // finishTransferOnEngineQueue takes an empty park_key to mean that nothing is parked.
    if (target.key.empty()) return setFailure(r, {FailureCategory::ServerError, "presign", "presign response missing key"});
    const bool s3 = target.strategy == "s3";
    if (s3 && !target.url)
      return setFailure(r, {FailureCategory::ServerError, "presign", "presign response missing url"});
    // The clock is reset before the bytes start, so that time spent waiting for the limiter or the
    // presign does not count as a stall of the transfer.
    ticket->lastProgressAt = clock();
    ticket->phase = 1;
    int status = 0;
    orvanta::online::TransferOutcome outcome;
    std::optional<orvanta::online::Failure> failed;
    if (s3) {
      std::map<std::string, std::string> headers = target.headers;
      // Headers given with the target win; the type worked out from the extension only fills the
      // gap.
      if (!headers.count("Content-Type")) headers["Content-Type"] = contentType;
      // A true result means that the storage answered and its status decides. On false there is no
      // such answer to judge, and the transfer outcome tells why. The local store below follows
      // the same split.
      if (dataPut(*target.url, headers, path, limits, &status, &outcome, progress))
        failed = orvanta::online::classify_storage_put(status);
      else
        failed = orvanta::online::classify_transfer_outcome(outcome, status);
    } else {
      std::string body;
      if (orvanta::online::authed_upload_local(base + "/local", token, target.key, path, limits, &status, &body,
                                                &outcome, progress))
        failed = orvanta::online::classify_service_store(status);
      else
        failed = orvanta::online::classify_transfer_outcome(outcome, status);
    }
    if (failed) return setFailure(r, *failed);
    ticket->phase = 2;
    // The bytes are stored, so with batching the upload is only parked. finalize_unanswered stays
    // unset because no finalize has been tried.
    if (batchFinalize) {
      r.park_key = target.key;
      return;
    }
    if (ticket->cancelled.load()) return cancelled();
    // The order matters: a turn with the limiter, then the note, then the request. If either of
    // the first two fails, no finalize leaves, but the bytes are already stored; parking the key
    // lets the finalize be repeated without sending them again.
    if (!ctlAcquireUnless(ticket) || !noteFinalizeSent({{uploadId, gallery, filename}}, ticket)) {
      r.park_key = target.key;
      r.finalize_unanswered = true;
      return;
    }
    std::string body;
    const bool answered = ctlPostFields(base + "/finalize", token, {{"key", target.key}, {"filename", filename}},
                                        &status, &body, &r.retry_after);
    // Only Rejected counts as a failure of the upload. The park results keep the key and leave the
    // stored bytes waiting for another finalize.
    switch (orvanta::online::classify_finalize(answered, status)) {
      case FinalizeResult::Success:
        r.ok = true;
        r.asset_id = orvanta::online::finalized_asset_id(body);
        return;
      case FinalizeResult::Rejected:
        return setFailure(r, {FailureCategory::Rejected, "finalize", fmt::format("finalize failed (HTTP {})", status)});
      // The category is set without a failure code or message: finishTransferOnEngineQueue reads
      // it to start the rate-limit hold before it parks the upload.
      case FinalizeResult::ParkRateLimited: r.category = static_cast<int>(FailureCategory::RateLimited); [[fallthrough]];
      case FinalizeResult::Park:
        r.park_key = target.key;
        r.finalize_unanswered = true;
        return;
      case FinalizeResult::ParkRenewToken:
        r.park_key = target.key;
        r.finalize_unanswered = true;
        r.renew_token = true;
        return;
    }
  }();

  ticket->finishedAt = clock();
  std::weak_ptr<int> alive = _alive;
  if (c._engineQueue)
    c._engineQueue->async([this, alive, uploadId, filename, gallery, ticket, retryCount, r] {
      if (!alive.expired()) finishTransferOnEngineQueue(uploadId, filename, gallery, ticket, retryCount, r);
    });
  // The last use of the engine on this thread. Shutdown waits for the count, so nothing after this
  // line may touch a member.
  --_transferThreads;
}

// Compares tickets, not upload ids. An upload given up and launched again has a new ticket under
// the same id, and the old thread's late result must not finish the new attempt or free its slot.
void OrvantaUploadEngine::finishTransferOnEngineQueue(const std::string& uploadId, const std::string& filename,
                                                      const std::string& gallery, const OrvantaTicketRef& ticket,
                                                      int32_t retryCount, const OrvantaTransferResult& r) {
  if (ticketFor(uploadId) != ticket) {
    _abandonedUploads.erase(uploadId);
    orvanta_field_logf("[Orvanta][SYNC] late result for abandoned upload {} ignored", uploadId);
    return;
  }
  removeTicket(uploadId);
  if (!r.park_key.empty()) {
    if (r.finalize_unanswered) {
      orvanta_field_logf("[Orvanta][SYNC] upload {}: uploaded; its finalize got no answer and is retried by itself (the "
                         "bytes are not sent again)",
                         filename);
      // The hold comes before the parking, because parkForFinalize flushes at once and would
      // otherwise try a finalize inside the limit.
      if (r.category == static_cast<int>(FailureCategory::RateLimited)) holdForRateLimit(r.retry_after);
      if (r.renew_token) onMain([this] { c.handleAuthExpired(); });
    }
    parkForFinalize(uploadId, gallery, r.park_key, filename, retryCount);
    return;
  }
  finishUpload(uploadId, r.ok, r.asset_id, static_cast<FailureCategory>(r.category), r.code, r.message, retryCount,
               filename, r.retry_after, true);
}

// ---------------------------------------------------------------- finishing

void OrvantaUploadEngine::finishUpload(const std::string& uploadId, bool ok, const std::string& assetId,
                                       FailureCategory failCat, const std::string& failCode,
                                       const std::string& failMsg, int32_t retryCount, const std::string& noteName,
                                       int64_t retryAfter, bool holdsSlot) {
  // Runs on the engine queue in a fixed order: the outcome goes to the database, the slot is
  // freed, the counts are read, and a copy of them goes to the main queue. holdsSlot is false for
  // uploads finished from the parking list, which gave their slot back when they were parked.
  const std::string e = env();
  if (ok) {
    // An empty id: stored without a usable image id. Complete all the same (a
    // second upload would make a second image); the sync check finds its id.
    c._db->complete_upload(e, uploadId, assetId);
    if (assetId.empty())
      orvanta_field_logf("[Orvanta][SYNC] upload {}: stored, but Orvanta Media gave no image id — it needs an id; "
                         "Verify sync finds it by its name",
                         noteName);
    ++_rateUploaded;
    if (orvanta::online::governor_note_success(_gov))
      orvanta_field_logf("[Orvanta][SYNC] uploads: {} at once now", _gov.limit);
  } else {
    // The first three rejections, at retry counts 0, 1 and 2, are stored as ServerError and tried
    // again; at 3 the upload is stored as Rejected. The delay below follows the stored category,
    // not the reported one.
    const bool rejectedEarly = failCat == FailureCategory::Rejected && retryCount < 3;
    const FailureCategory stored = rejectedEarly ? FailureCategory::ServerError : failCat;
    const int64_t delay = orvanta::online::finish_failure_delay_ms(stored, failCode, retryCount, _deps.random());
    // The service answered: it holds no image of this attempt. Forgotten
    // first, so that a run killed between the two writes leaves a row that
    // is sent again, never a failed one that adopts another's image of its name.
    c._db->forget_finalize_sent(e, uploadId);
    c._db->fail_upload(e, uploadId, stored, failCode, failMsg, delay);
    if (failCode == "expired") {
      // One expired link casts doubt on the others fetched ahead, so the whole cache goes and
      // later launches ask for new targets.
      _presigned.clear();
      orvanta_field_logf("[Orvanta][SYNC] upload {}: its upload link had expired; cached links dropped, presigning afresh",
                         noteName);
    }
    if (orvanta::online::is_congestion_code(failCode) && orvanta::online::governor_halve(_gov))
      orvanta_field_logf("[Orvanta][SYNC] uploads: {} at once now ({})", _gov.limit, failMsg);
    const bool retried = orvanta::online::is_retryable(stored);
    if (retried && rejectedEarly) {
      orvanta_field_logf("[Orvanta][SYNC] upload {}: {} — retry {} of 3 before it needs attention", noteName, failMsg,
                         retryCount + 1);
    } else {
      if (!retried)
        orvanta_field_logf("[Orvanta][SYNC] needs attention: {} — {} ({}) after {} tr{}", noteName, failMsg, failCode,
                           retryCount + 1, tries(retryCount + 1));
      if (failCat == FailureCategory::RateLimited) holdForRateLimit(retryAfter);
      if (failCat == FailureCategory::QuotaFull) {
        // pumpUploads returns at once until this time has passed, so a full quota does not fail
        // the rest of the queue one by one.
        _quotaHoldUntil = now() + 900;
        onMain([this] { _quotaHeld = true; });
      }
    }
    if (failCat == FailureCategory::NoGallery) {  // the presign's 404: the gallery is gone
      orvanta::online::Db::CaptureInfo cap;
      // Read before set_capture_gallery empties the id below, since the old id is what has to be
      // forgotten. The empty fallback name means that only the folder in the path can form a cache
      // key.
      if (c._db->get_capture(e, uploadId, &cap)) {
        forgetGallery(cap.gallery_id);
        const std::string folder = orvanta::online::gallery_name_for_capture(cap.final_path, "");
        if (!cap.album_id.empty() && !folder.empty()) _galleryIds.erase(orvanta::online::gallery_key(cap.album_id, folder));
      }
      c._db->set_capture_gallery(e, uploadId, "");
    }
  }
  // Freed before the main queue is asked to kick the pump; the next pass would otherwise still
  // count this upload against the limit.
  if (holdsSlot) giveBackSlot(uploadId);
  const int32_t queued = c._db->upload_queue_count(e);
  const OrvantaAttentionCounts attention = c.attentionCountsOnEngineQueue();
  const QVariantList lines = attention.stuck + attention.notices > 0 ? attentionLinesOnEngineQueue() : QVariantList();
  QString note;
  if (ok)
    note = QStringLiteral("Uploaded %1 ✓").arg(QString::fromStdString(noteName));
  else if (failCat == FailureCategory::QuotaFull || failCat == FailureCategory::RateLimited)
    note = QString::fromStdString(failMsg);
  else
    note = QStringLiteral("Last error: %1").arg(QString::fromStdString(failMsg));
  onMain([=, this] {
    // A negative count means that none could be read, so the number shown before stays.
    if (queued >= 0) c._queuedCount = queued;
    c.applyAttentionCounts(attention);
    c._attentionLines = lines;
    if (ok) {
      ++c._uploadedTotal;
      c._offline = false;
    }
    c._lastUploadNote = note;
    if (holdsSlot) unregisterActiveUpload(uploadId, ok);
    if (!ok && failCat == FailureCategory::AuthExpired) c.handleAuthExpired();
    // This kick keeps the queue moving: each finished upload, failed or not, starts a pass that
    // can fill the free slot.
    kickUploadPump();
    scheduleRefresh();
  });
}

// ---------------------------------------------------------------- finalizes

void OrvantaUploadEngine::parkForFinalize(const std::string& uuid, const std::string& gallery, const std::string& key,
                                          const std::string& filename, int32_t retryCount) {
  // Parking frees the slot while the row stays claimed, so another upload can send its bytes
  // during the wait. Being in this list is also what makes extendLeasesIfDue go on renewing the
  // lease.
  _finalizeWait.push_back({uuid, gallery, key, filename, retryCount, now()});
  c._db->extend_upload_lease(env(), uuid, 300);
  giveBackSlot(uuid);
  onMain([this, uuid] {
    unregisterActiveUpload(uuid, true);
    kickUploadPump();
    scheduleRefresh();
  });
  flushFinalize();
}

void OrvantaUploadEngine::sendWaitingFinalizes() { flushFinalize(); }

// Sends the next group of parked finalizes or arranges to come back later. w is the time still to
// wait, and 0 means send now. At most one run is under way, so a call during a run does nothing;
// finalizeSingly flushes again at its end.
void OrvantaUploadEngine::flushFinalize() {
  if (_finalizeWait.empty() || _finalizeInFlight) return;
  const double t = now();
  double w = 0;
  if (t < _rateLimitHoldUntil) {
    w = _rateLimitHoldUntil - t;
  } else if (t < _finalizeRetryAt) {
    w = _finalizeRetryAt - t;
  } else {
    std::vector<std::string> claimable;
    // Idle means that no bytes are being sent and no upload could be claimed, so waiting would
    // gather no further finalizes.
    const bool idle = _inFlightUploads <= 0 && c._db->peek_claimable_uploads(env(), 1, &claimable) == 0;
    const double age = t - _finalizeWait.front().parked_at;
    // Finalizes are gathered for a short while. With 10 parked, uploads still running and the
    // oldest parked 0.5 ago, w is 1.5; at an age of 2, with a 25th entry or when idle, it is the
    // limiter's turn. ctlTryTake gives the remaining wait instead of blocking the engine queue.
    if (_finalizeWait.size() > 24 || idle || age >= 2)
      w = ctlTryTake();
    else
      w = std::max(0.05, 2 - age);
  }
  if (w > 0) {
    // One timer is enough, as the flush it starts works out the wait afresh. A longer hold is
    // looked at again after 30 at the latest. The flag is cleared on the engine queue, where it is
    // also tested.
    if (!_finalizeTimerArmed) {
      _finalizeTimerArmed = true;
      std::weak_ptr<int> alive = _alive;
      orvanta::mainExecutor().postAfter(std::min(w, 30.0), [this, alive] {
        if (alive.expired()) return;
        onEngine([this] {
          _finalizeTimerArmed = false;
          flushFinalize();
        });
      });
    }
    return;
  }
  std::vector<OrvantaFinalizeWait> batch;
  // The finalize address contains the gallery, so a group holds the entries of the oldest one's
  // gallery only, 50 at most. Those of other galleries keep their place for a later flush.
  const std::string gallery = _finalizeWait.front().gallery_id;
  for (const auto& wait : _finalizeWait)
    if (wait.gallery_id == gallery && batch.size() < 50) batch.push_back(wait);
  if (c._batchOffered.load() == 1) return sendFinalizeBatch(batch);
  finalizeSingly(batch);
}

// Sends one finalize after another from a background thread. The uploads leave _finalizeWait so
// that no flush sends them twice, and enter _singleRunWaits so that their leases are still
// renewed; handleSingleFinalize takes each out again once its result is in.
void OrvantaUploadEngine::finalizeSingly(std::vector<OrvantaFinalizeWait> waits) {
  dropFromFinalizeWait(waits);
  for (const auto& w : waits) _singleRunWaits.insert(w.capture_uuid);
  _finalizeInFlight = true;
  const std::string token = _pumpToken;
  const std::string api = c._env.api_base_url;
  runInBackground([this, token, api, waits] {
    for (const auto& w : waits) {
      ctlAcquire();
      if (!noteFinalizeSent({{w.capture_uuid, w.gallery_id, w.filename}}, nullptr)) return;  // the engine has gone
      int status = 0;
      std::string body;
      int64_t retryAfter = -1;
      const bool answered =
          ctlPostFields(orvanta::online::upload_base_url(api, w.gallery_id) + "/finalize", token,
                        {{"key", w.key}, {"filename", w.filename}}, &status, &body, &retryAfter);
      // Only the request runs in the background. The result is judged on the engine queue, where
      // the lists and holds are changed.
      onEngine([this, w, answered, status, body, retryAfter] { handleSingleFinalize(w, answered, status, body, retryAfter); });
    }
    // Posted after the results, so that the run is marked as over only behind their handling, and
    // entries parked again are there for the flush.
    onEngine([this] {
      _finalizeInFlight = false;
      flushFinalize();
      onMain([this] { kickUploadPump(); });
    });
  });
}

void OrvantaUploadEngine::handleSingleFinalize(const OrvantaFinalizeWait& w, bool answered, int status,
                                               const std::string& body, int64_t retryAfter) {
  _singleRunWaits.erase(w.capture_uuid);
  const FinalizeResult result = orvanta::online::classify_finalize(answered, status);
  // Any success ends the series of failures, so the next backoff starts from its shortest step
  // again.
  if (result == FinalizeResult::Success) {
    _finalizeFailures = 0;
    finishUpload(w.capture_uuid, true, orvanta::online::finalized_asset_id(body), static_cast<FailureCategory>(0), "", "",
                 w.retry_count, w.filename, -1, false);
    return;
  }
  if (result == FinalizeResult::Rejected) {
    finishUpload(w.capture_uuid, false, "", FailureCategory::Rejected, "finalize",
                 fmt::format("finalize failed (HTTP {})", status), w.retry_count, w.filename, retryAfter, false);
    return;
  }
  // No verdict on the upload, so it goes back to the end of the list with a new parking time and a
  // new lease. Its stored bytes remain valid under the same key.
  OrvantaFinalizeWait again = w;
  again.parked_at = now();
  _finalizeWait.push_back(again);
  c._db->extend_upload_lease(env(), w.capture_uuid, 300);
  // A rate limit has its own hold and does not count as a failure for the backoff below.
  if (result == FinalizeResult::ParkRateLimited) {
    holdForRateLimit(retryAfter);
    return;
  }
  // The count stops at 4, so failures in a row wait 4, 8, 16, 32 and then 32 each time. Taking the
  // larger time below keeps a retry already set for later from being moved forward.
  _finalizeFailures = std::min(_finalizeFailures, 3) + 1;
  const double backoff = std::min(60.0, 4.0 * double(1 << (_finalizeFailures - 1)));
  _finalizeRetryAt = std::max(_finalizeRetryAt, now() + backoff);
  if (!answered) _serverSilentUntil = std::max(_serverSilentUntil, now() + 15);
  // The renewed token reaches the finalizes through the next pump pass, which stores it in
  // _pumpToken.
  if (result == FinalizeResult::ParkRenewToken) onMain([this] { c.handleAuthExpired(); });
}
