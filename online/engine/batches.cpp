// Storage targets asked for ahead of the claim, up to 50 photos of one
// gallery in one request, and finalizes of up to 50 stored photos in one
// request. A batch that fails never fails an upload: its photos stay in line
// (or parked) and go by themselves when batches keep failing.
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/engine/core/upload_rules.h"
#include "online/engine/upload_engine.h"

using orvanta::online::FailureCategory;
using orvanta::online::PresignWanted;

namespace {

constexpr double kTargetLife = 3600;
constexpr size_t kBatchSize = 50;

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------- presign ahead

void OrvantaUploadEngine::presignAhead(const std::string& token, const std::string& albumId) {
  const double t = now();
  _presignBatchWaitingForToken = false;
  if (t >= _presignBatchRetryAt) _presignBatchNetBackoff = false;
  if (c._batchOffered.load() != 1) return;
  // Expired targets go before the count below, so their photos count as lacking one and are asked
  // for again.
  for (auto it = _presigned.begin(); it != _presigned.end();)
    it = it->second.expires_at <= t ? _presigned.erase(it) : std::next(it);
  // A new round waits until every batch of the last one is answered. Photos whose targets are
  // still on their way are not in _presigned yet and would otherwise be asked for twice.
  if (_presignBatchesInFlight > 0 || t < _presignBatchRetryAt) return;
  std::vector<std::string> peeked;
  if (c._db->peek_claimable_uploads(env(), 90, &peeked) <= 0 || peeked.empty()) return;
  const auto inHand = std::count_if(peeked.begin(), peeked.end(), [&](const std::string& u) { return _presigned.count(u) > 0; });
  // With 40 or more of the 90 peeked photos covered, there is enough in hand. At 39 the other 51
  // are considered; if they share a gallery, 50 fill one batch and the last is left for a later
  // round.
  if (inHand >= 40) return;

  std::vector<std::pair<std::string, std::vector<PresignWanted>>> groups;  // in order of their first photo
  for (const std::string& uuid : peeked) {
    if (_presigned.count(uuid)) continue;
    orvanta::online::Db::CaptureInfo cap;
    if (!c._db->get_capture(env(), uuid, &cap) || cap.size_bytes <= 0) continue;
    // The gallery of the photo's folder now; a folder that stays on this
    // computer is asked for nothing (its photo's launch drops it).
    const std::string name = orvanta::online::gallery_name_for_capture(cap.final_path, cap.folder_name);
    const std::string album = orvanta::online::album_for_capture(cap.album_id, albumId);
    if (name.empty() || isLocalOnlyFolderName(name)) continue;
    // An unknown gallery leaves the photo out of this round. The lookup runs in the background and
    // its answer kicks the pump. Further photos of the same folder repeat the call, which does
    // nothing while that lookup is out.
    auto known = _galleryIds.find(orvanta::online::gallery_key(album, name));
    if (known == _galleryIds.end()) {
      resolveGalleryOffQueue(name, album, token);
      continue;
    }
    if (!orvanta::online::is_usable_id(known->second)) continue;
    const std::string gallery = known->second;
    if (gallery != cap.gallery_id) c._db->set_capture_gallery(env(), uuid, gallery);
    if (!fileExists(cap.final_path)) continue;
    // The search over a vector keeps the groups in queue order, where a map would sort them by
    // gallery id. When the bucket runs dry below, the groups left unsent are those further back in
    // the queue.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == gallery; });
    if (group == groups.end()) group = groups.insert(groups.end(), {gallery, {}});
    if (group->second.size() >= kBatchSize) continue;
    group->second.push_back({uuid, orvanta::online::path_basename(cap.final_path),
                             orvanta::online::upload_content_type(cap.final_path), cap.size_bytes});
  }

  for (const auto& [gallery, files] : groups) {
    // A batch costs one token, whatever its size. With the bucket empty, this group and those
    // after it stay unsent until the pump runs again; batches already posted in this loop carry
    // on.
    const double wait = ctlTryTake();
    if (wait > 0) {
      _presignBatchWaitingForToken = true;
      repumpAfter(wait);
      return;
    }
    ++_presignBatchesInFlight;
    const std::string url = orvanta::online::upload_base_url(c._env.api_base_url, gallery) + "/presign-batch";
    const std::string json = orvanta::online::presign_batch_body(files);
    postBatch(url, token, json, true,
              [this, gallery = gallery, files = files](bool answered, int status, const std::string& body,
                                                       int64_t retryAfter) {
                presignBatchAnswered(answered, status, body, retryAfter, gallery, files);
              });
  }
}

// The request runs in the background, and its result comes back through onEngine, where the
// callbacks change engine state such as _presigned and _finalizeWait. No token is taken here;
// presignAhead has paid for its batch before calling.
void OrvantaUploadEngine::postBatch(const std::string& url, const std::string& token, const std::string& json,
                                    bool presign, BatchAnswer answer) {
  runInBackground([this, url, token, json, presign, answer] {
    const double start = now();
    int status = 0;
    std::string body;
    int64_t retryAfter = -1;
    const bool answered = ctlPostJSON(url, token, json, &status, &body, &retryAfter);
    const double took = now() - start;
    {
      std::lock_guard<std::mutex> l(_ctlLock);
      ++(presign ? _ratePresignCalls : _rateFinalizeCalls);
      double& slowest = presign ? _ratePresignSlowest : _rateFinalizeSlowest;
      slowest = std::max(slowest, took);
    }
    onEngine([=] { answer(answered, status, body, retryAfter); });
  });
}

void OrvantaUploadEngine::presignBatchAnswered(bool answered, int status, const std::string& body, int64_t retryAfter,
                                               const std::string& gallery, const std::vector<PresignWanted>& files) {
  _presignBatchesInFlight = std::max(0, _presignBatchesInFlight - 1);
  const double t = now();
  const auto clearBackoff = [this] {
    _presignBatchNetBackoff = false;
    _presignBatchNoAnswers = 0;
  };
  // Batching stays on; until the retry time each photo is presigned by itself.
  const auto perPhotoForAMinute = [&](const std::string& why) {
    _presignBatchNoAnswers = 0;
    _presignBatchRetryAt = t + 60;
    orvanta_field_logf("[Orvanta][SYNC] presign-batch for {} photos not answered ({}) — per-photo calls for a minute",
                       files.size(), why);
  };
  const bool missingRecord = orvanta::online::names_missing_record(body);
  if (!answered) {
    // The first two silences in a row (n = 0 and 1) wait 15 s each and mark the server silent,
    // which also stops new gallery lookups. The third (n = 2) switches to per-photo calls for 60 s
    // and starts the count at 0 again.
    const int n = _presignBatchNoAnswers++;
    if (n <= 1) {
      _presignBatchRetryAt = t + 15;
      _presignBatchNetBackoff = true;
      _serverSilentUntil = t + 15;
      orvanta_field_logf("[Orvanta][SYNC] presign-batch for {} photos got no answer — asking again in 15 s ({} in a row)",
                         files.size(), n + 1);
    } else {
      // The back-off flag stays set until the retry time has passed.
      perPhotoForAMinute("no answer");
    }
  } else if (status == 200) {
    // A list that does not fit the files is a failure even under HTTP 200: no target is stored.
    // The retry time set for it survives the clearBackoff below, which resets just the flag and
    // the count.
    if (const auto targets = orvanta::online::presign_batch_targets(body, files.size())) {
      for (size_t i = 0; i < files.size(); ++i) {
        const auto& target = (*targets)[i];
        if (!target) continue;
        Presigned p;
        p.gallery = gallery;
        p.strategy = target->strategy;
        p.key = target->key;
        p.url = target->url;
        p.filename = files[i].filename;
        p.headers = target->headers;
        p.size = files[i].size;
        p.expires_at = t + kTargetLife;
        _presigned[files[i].capture_uuid] = std::move(p);
      }
    } else {
      perPhotoForAMinute("HTTP 200");
    }
    clearBackoff();
  } else if (status == 401) {
    _passAuthDead = true;
    _presignBatchRetryAt = t + 6;
    onMain([this] { c.handleAuthExpired(); });
    clearBackoff();
  } else if (status == 429 || status == 503) {
    holdForRateLimit(retryAfter);
    clearBackoff();
  } else if (status == 404 && missingRecord) {
    // The gallery is gone: its photos look their gallery up afresh.
    forgetGallery(gallery);
    for (const auto& f : files) c._db->set_capture_gallery(env(), f.capture_uuid, "");
    _presignBatchRetryAt = t + 6;
    clearBackoff();
  } else if ((status == 404 || status == 405) && !missingRecord) {
    // Without a missing record named, the call itself is unknown to the server. At 0 this flag
    // makes presignAhead return early, and finalizeBatchAnswered clears the same one, so a refusal
    // of either call turns it off.
    c._batchOffered.exchange(0);
    orvanta_field_logf("[Orvanta][SYNC] presign-batch is not on this server (HTTP {}) — using the per-photo calls",
                       status);
    clearBackoff();
  } else {
    perPhotoForAMinute(fmt::format("HTTP {}", status));
    clearBackoff();
  }
  onMain([this] { kickUploadPump(); });
}

// Tells how ready the next photo in line is: 2 with its target in hand, 0 when claiming should
// wait for a gallery lookup, 1 when there is nothing to wait for. An empty queue or an unreadable
// row also gives 1.
int OrvantaUploadEngine::nextClaimReadiness(const std::string& token, const std::string& albumId) {
  std::vector<std::string> next;
  if (c._db->peek_claimable_uploads(env(), 1, &next) <= 0 || next.empty()) return 1;
  if (_presigned.count(next.front())) return 2;
  orvanta::online::Db::CaptureInfo cap;
  if (!c._db->get_capture(env(), next.front(), &cap)) return 1;
  const std::string name = orvanta::online::gallery_name_for_capture(cap.final_path, cap.folder_name);
  const std::string album = orvanta::online::album_for_capture(cap.album_id, albumId);
  const std::string key = orvanta::online::gallery_key(album, name);
  if (name.empty() || _galleryIds.count(key) || isLocalOnlyFolderName(name)) return 1;
  resolveGalleryOffQueue(name, album, token);
  // When the lookup did not start, the number in flight decides. With four out, the photo waits
  // for a free place (0). With fewer, a hold, a silent server, a dead session or a recent refusal
  // stopped it, so no lookup is coming to wait for (1).
  if (_galleryLookups.count(key)) return 0;
  return _galleryLookups.size() < 4 ? 1 : 0;
}

// ---------------------------------------------------------------- finalize batches

void OrvantaUploadEngine::dropFromFinalizeWait(const std::vector<OrvantaFinalizeWait>& waits) {
  // Matched by capture_uuid, as the list may have changed while the request was out. Photos that
  // have left it meanwhile are passed over.
  for (const auto& w : waits) {
    auto it = std::find_if(_finalizeWait.begin(), _finalizeWait.end(),
                           [&](const OrvantaFinalizeWait& x) { return x.capture_uuid == w.capture_uuid; });
    if (it != _finalizeWait.end()) _finalizeWait.erase(it);
  }
}

// The batch must not be empty and must hold photos of one gallery, because the URL is built from
// its first entry. The photos stay in _finalizeWait while the request is out, so silence leaves
// them in line.
void OrvantaUploadEngine::sendFinalizeBatch(const std::vector<OrvantaFinalizeWait>& batch) {
  _finalizeInFlight = true;
  std::vector<orvanta::online::FinalizeItem> items;
  std::vector<orvanta::online::FinalizeNote> notes;
  for (const auto& w : batch) {
    items.push_back({w.key, w.filename});
    notes.push_back({w.capture_uuid, w.gallery_id, w.filename});
  }
  noteFinalizeSent(notes, nullptr);
  const std::string url =
      orvanta::online::upload_base_url(c._env.api_base_url, batch.front().gallery_id) + "/finalize-batch";
  const std::string json = orvanta::online::finalize_batch_body(items);
  const std::string token = _pumpToken;
  postBatch(url, token, json, false,
            [this, batch](bool answered, int status, const std::string& body, int64_t retryAfter) {
              finalizeBatchAnswered(answered, status, body, retryAfter, batch);
            });
}

void OrvantaUploadEngine::finalizeBatchAnswered(bool answered, int status, const std::string& body,
                                                int64_t retryAfter, const std::vector<OrvantaFinalizeWait>& batch) {
  _finalizeInFlight = false;
  const double t = now();
  const auto flushAndKick = [this] {
    flushFinalize();
    onMain([this] { kickUploadPump(); });
  };
  // A 200 whose list is unreadable or of the wrong length falls through to the end, where it
  // counts as a failure like an HTTP 500.
  if (answered && status == 200) {
    if (const auto results = orvanta::online::finalize_batch_results(body, batch.size())) {
      _finalizeFailures = 0;
      _finalizeAuthRefusals = 0;
      dropFromFinalizeWait(batch);
      for (size_t i = 0; i < batch.size(); ++i) {
        const auto& w = batch[i];
        const auto& r = (*results)[i];
        // A non-null id is enough for success, even if asset_id is empty because the id was not
        // usable.
        if (r.finalized)
          finishUpload(w.capture_uuid, true, r.asset_id, static_cast<FailureCategory>(0), "", "", w.retry_count,
                       w.filename, -1, false);
        else
          finishUpload(w.capture_uuid, false, "", FailureCategory::Rejected, "finalize",
                       "finalize refused: " + r.error.value_or("no reason given"), w.retry_count, w.filename, -1,
                       false);
      }
      return flushAndKick();
    }
  }
  if (!answered) {
    // The wait doubles from 4 s over 8 and 16 to 32 s and stays there, as f is capped at 3. The
    // count is shared with the HTTP failures at the end: after two silences, an HTTP 500 finds f =
    // 2 and goes straight to single finalizes.
    const int f = std::min(_finalizeFailures, 3);
    _finalizeFailures = f + 1;
    const double delay = 4.0 * double(1 << f);
    _finalizeRetryAt = t + delay;
    _serverSilentUntil = t + 15;
    orvanta_field_logf(
        "[Orvanta][SYNC] finalize-batch for {} photos got no answer — asking again in {:.0f} s; the photos are uploaded "
        "and wait",
        batch.size(), delay);
    flushFinalize();
    return;
  }
  if (status == 401) {
    // The first two refusals keep the photos in line and wait 6 s for a new token. The third gives
    // up: the batch leaves _finalizeWait and its photos fail as AuthExpired. A readable 200 sets
    // the count back to 0.
    if (_finalizeAuthRefusals++ < 2) {
      _finalizeRetryAt = t + 6;
      onMain([this] { c.handleAuthExpired(); });
      return flushAndKick();
    }
    _finalizeAuthRefusals = 0;
    dropFromFinalizeWait(batch);
    for (const auto& w : batch)
      finishUpload(w.capture_uuid, false, "", FailureCategory::AuthExpired, "401", "session expired — sign in again",
                   w.retry_count, w.filename, -1, false);
    return;
  }
  if ((status == 404 || status == 405) && !orvanta::online::names_missing_record(body)) {
    c._batchOffered.exchange(0);
    orvanta_field_logf("[Orvanta][SYNC] finalize-batch is not on this server (HTTP {}) — finalizing each photo by itself",
                       status);
    return finalizeSingly(batch);
  }
  if (status == 429 || status == 503) {
    holdForRateLimit(retryAfter);
    return flushAndKick();
  }
  // The first failure (f = 0) waits 4 s and the second (f = 1) 8 s. At f = 2 the count starts
  // afresh and the photos are finalized singly, so one of them cannot keep the rest in the same
  // failing request.
  const int f = _finalizeFailures++;
  if (f >= 2) {
    _finalizeFailures = 0;
    orvanta_field_logf("[Orvanta][SYNC] finalize-batch failed three times (HTTP {}) — finalizing each photo by itself",
                       status);
    return finalizeSingly(batch);
  }
  _finalizeRetryAt = t + 2.0 * double(1 << (f + 1));
  flushAndKick();
}
