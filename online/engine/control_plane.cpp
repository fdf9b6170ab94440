// Control-plane pacing and galleries: one token bucket for every control
// request, the rate-limit hold, the rate line, and the gallery of each
// person's folder.
#include <QVariant>
#include <chrono>

#include <fmt/format.h>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "online/engine/core/upload_rules.h"
#include "online/engine/upload_engine.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

namespace {

// A value that is missing or does not convert to a number comes back as none, while a stored 0
// comes back as 0 and is passed on to the pacer.
std::optional<double> storedDouble(OrvantaPreferences& p, const QString& key) {
  if (!p.hasStoredValue(key)) return std::nullopt;
  bool ok = false;
  const double v = p.objectForKey(key).toDouble(&ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

// Builds a fresh pacer, so a rate lowered by ctlNoteStatus is given up and the stored settings
// count again.
void OrvantaUploadEngine::setUpPacerFromPreferences() {
  const auto rate = storedDouble(prefs(), QStringLiteral("OrvantaControlPlaneRate"));
  const auto burst = storedDouble(prefs(), QStringLiteral("OrvantaControlPlaneBurst"));
  std::lock_guard<std::mutex> l(_ctlLock);
  _ctl = orvanta::online::make_control_pacer(rate, burst, now());
}

void OrvantaUploadEngine::setUpControlPlane() {
  if (_controlPlaneSetUp) return;
  _controlPlaneSetUp = true;
  {
    std::lock_guard<std::mutex> l(_ticketsLock);
    _tickets.clear();
  }
  _transferThreads.store(0);
  c._networkDownFlag.store(0);
  _gov = orvanta::online::ParallelGovernor{};
  _stallSeconds = 90;
  _deadlineFloor = 120;
  _minRate = 16384;
  setUpPacerFromPreferences();
}

// Takes a token without blocking. A result of 0 or less means the request may go; a positive one
// is the number of seconds to wait, with no token taken.
double OrvantaUploadEngine::ctlTryTake() {
  std::lock_guard<std::mutex> l(_ctlLock);
  return orvanta::online::pacer_try_take(_ctl, _ctlHoldUntil, now());
}

// Waits without limit, so it belongs on a background thread. Sleeping at most 2 s at a time lets
// it notice a hold that was cleared meanwhile: with 30 s to go, it looks again after 2.
void OrvantaUploadEngine::ctlAcquire() {
  for (;;) {
    const double wait = ctlTryTake();
    if (wait <= 0) return;
    _deps.sleep(std::min(wait, 2.0));
  }
}

// The ticket is checked before the token, so an upload found cancelled uses none up. Naps of at
// most 0.25 s keep the delay after a cancel short. With a null ticket it simply waits for a token.
bool OrvantaUploadEngine::ctlAcquireUnless(const OrvantaTicketRef& ticket) {
  for (;;) {
    if (ticket && ticket->cancelled.load()) return false;
    const double wait = ctlTryTake();
    if (wait <= 0) return true;
    _deps.sleep(std::min(wait, 0.25));
  }
}

// Spends about 3 s at most on pacing and then lets the caller go without a token, even during a
// hold. With a wait of 5 s it sleeps 3 s, finds no time left and returns.
void OrvantaUploadEngine::ctlPace() {
  const double start = now();
  for (;;) {
    const double wait = ctlTryTake();
    if (wait <= 0) return;
    const double left = 3.0 - (now() - start);
    if (left <= 0) return;
    _deps.sleep(std::min(wait, left));
  }
}

void OrvantaUploadEngine::ctlNoteStatus(int status, const std::string& retryAfterHeader, int64_t* seconds) {
  // Retry-After may hold a date instead of seconds, so it is read against the wall clock, while
  // the pacer runs on now().
  if (seconds) *seconds = orvanta::online::retry_after_seconds(retryAfterHeader, static_cast<int64_t>(c.wallNow()));
  orvanta::online::PacerSlowdown s;
  {
    std::lock_guard<std::mutex> l(_ctlLock);
    s = orvanta::online::pacer_note_status(_ctl, status, now());
  }
  if (s.slowed)
    orvanta_field_logf("[Orvanta][SYNC] control plane slowed: {:.2f} → {:.2f} requests/s after HTTP {}", s.old_rate,
                       s.new_rate, status);
}

// Pacing is up to the caller, who takes a token first; this reports the outcome to the pacer
// afterwards. No answer is passed on as status 0, whatever st holds, and the output pointers may
// be null.
bool OrvantaUploadEngine::ctlPostFields(const std::string& url, const std::string& token,
                                        const orvanta::online::FormFields& fields, int* status, std::string* body,
                                        int64_t* retryAfter, double timeout) {
  int st = 0;
  std::string b, ra;
  const bool answered = orvanta::online::authed_post_fields(url, token, fields, &st, &b, &ra, timeout);
  ctlNoteStatus(answered ? st : 0, ra, retryAfter);
  if (status) *status = answered ? st : 0;
  if (body) *body = b;
  return answered;
}

bool OrvantaUploadEngine::ctlPostJSON(const std::string& url, const std::string& token, const std::string& json,
                                      int* status, std::string* body, int64_t* retryAfter) {
  int st = 0;
  std::string b, ra;
  const bool answered = orvanta::online::authed_post_json(url, token, json, &st, &b, &ra);
  ctlNoteStatus(answered ? st : 0, ra, retryAfter);
  if (status) *status = answered ? st : 0;
  if (body) *body = b;
  return answered;
}

// Takes no token and reports no status to the pacer, so file transfers neither use up nor slow the
// control rate.
bool OrvantaUploadEngine::dataPut(const std::string& url, const std::map<std::string, std::string>& headers,
                                  const std::string& path, const orvanta::online::TransferLimits& limits, int* status,
                                  orvanta::online::TransferOutcome* outcome,
                                  const orvanta::online::TransferProgress& progress) {
  return orvanta::online::put_file(url, headers, path, limits, status, outcome, progress);
}

// A negative s means the server gave no Retry-After. The hold can be lengthened here but not
// shortened. Its end is kept twice and both must move together: _rateLimitHoldUntil for engine
// code, and _ctlHoldUntil under _ctlLock for ctlTryTake, which background threads also call.
void OrvantaUploadEngine::holdForRateLimit(int64_t s) {
  const double t = now();
  const auto step = orvanta::online::rate_limit_hold_step(_rateLimitHoldUntil, _lastRateLimitAt, s, t);
  _lastRateLimitAt = t;
  if (!step.lengthens) return;
  if (step.announce)
    orvanta_field_logf("[Orvanta][SYNC] rate limited (HTTP 429) — holding all uploads for {} s{}", step.length_ms / 1000,
                       s >= 0 ? " (the server's Retry-After)" : "");
  _rateLimitHoldUntil = step.new_end;
  {
    std::lock_guard<std::mutex> l(_ctlLock);
    _ctlHoldUntil = step.new_end;
  }
  publishWaitsForce(true);
}

// One timer runs at a time: while it is armed, further requests are dropped, even those asking for
// a shorter wait. The weak pointer stops a timer that fires after the engine is gone from touching
// its members.
void OrvantaUploadEngine::repumpAfter(double seconds) {
  onMain([this, seconds] {
    if (_repumpArmed) return;
    _repumpArmed = true;
    std::weak_ptr<int> alive = _alive;
    orvanta::mainExecutor().postAfter(std::max(0.05, seconds), [this, alive] {
      if (alive.expired()) return;
      _repumpArmed = false;
      kickUploadPump();
    });
  });
}

void OrvantaUploadEngine::logUploadRateIfDue(int32_t q) {
  const double t = now();
  if (_rateLoggedAt == 0) {
    _rateLoggedAt = t;
    return;
  }
  if (t - _rateLoggedAt < 60) return;
  const double e = t - _rateLoggedAt;
  int presigns, finalizes;
  double presignSlowest, finalizeSlowest, rate;
  {
    // Read and zeroed under one lock, so a call that ends on a background thread meanwhile is
    // counted either in this line or in the next.
    std::lock_guard<std::mutex> l(_ctlLock);
    presigns = _ratePresignCalls;
    finalizes = _rateFinalizeCalls;
    presignSlowest = _ratePresignSlowest;
    finalizeSlowest = _rateFinalizeSlowest;
    _ratePresignCalls = _rateFinalizeCalls = 0;
    _ratePresignSlowest = _rateFinalizeSlowest = 0;
    rate = _ctl.rate;
  }
  const int u = _rateUploaded;
  _rateUploaded = 0;
  _rateLoggedAt = t;
  // The counters are already reset at this quiet exit, so an idle stretch does not thin out the
  // next rate. 45 photos in 90 s are logged as 30/min.
  if (q <= 0 && u == 0 && _finalizeWait.empty()) return;
  const double holdEnd = std::max(_rateLimitHoldUntil, _quotaHoldUntil);
  const std::string hold = holdEnd > t ? fmt::format("; HELD for another {:.0f} s", holdEnd - t) : std::string();
  orvanta_field_logf(
      "[Orvanta][SYNC] rate: {} uploaded in {:.0f} s ({:.0f}/min); {} in queue — {} sending, {} sent and waiting to be "
      "confirmed, {} targets in hand; {} presign calls (slowest {:.1f} s), {} confirm calls (slowest {:.1f} s); "
      "control {:.2f}/s, batches {}{}",
      u, e, u * 60.0 / e, q, _inFlightUploads, _finalizeWait.size(), _presigned.size(), presigns, presignSlowest,
      finalizes, finalizeSlowest, rate, c._batchOffered.load() == 1 ? "on" : "off", hold);
}

// ---------------------------------------------------------------- galleries

bool OrvantaUploadEngine::galleryRecentlyRefused(const std::string& key) const {
  auto it = _galleryMiss.find(key);
  return it != _galleryMiss.end() && now() - it->second.first < 30;
}

void OrvantaUploadEngine::forgetGallery(const std::string& galleryId) {
  if (galleryId.empty()) return;
  // Several folder keys can point to the same id, so the whole map is searched. An entry left
  // behind would be handed out again by galleryIdForName, which looks there before it asks the
  // server.
  for (auto it = _galleryIds.begin(); it != _galleryIds.end();)
    it = it->second == galleryId ? _galleryIds.erase(it) : std::next(it);
  if (c._dbOk && c._db) c._db->forget_gallery(env(), galleryId);
}

std::string OrvantaUploadEngine::galleryIdForName(const std::string& folderName, const std::string& albumId,
                                                  const std::string& token) {
  return galleryIdForName(folderName, albumId, token, nullptr);
}

// An empty return is the sign of failure, and status gives the reason: -1 for not asked, 401 for
// an expired session, 0 for no answer, else the HTTP status, even a success code if no usable id
// came. Status is 0 on success too, so it cannot be tested alone.
std::string OrvantaUploadEngine::galleryIdForName(const std::string& folderName, const std::string& albumId,
                                                  const std::string& token, int* status) {
  if (status) *status = 0;
  // A folder that stays on this computer never has a gallery, and its name
  // goes into no request.
  if (isLocalOnlyFolderName(folderName)) {
    if (status) *status = -1;
    return {};
  }
  const std::string key = orvanta::online::gallery_key(albumId, folderName);
  // A known id needs no request, so it is returned even during a hold or with a dead session.
  if (auto it = _galleryIds.find(key); it != _galleryIds.end()) return it->second;
  const double t = now();
  if (t < _rateLimitHoldUntil) {
    if (status) *status = -1;
    return {};
  }
  if (auto it = _galleryMiss.find(key); it != _galleryMiss.end() && t - it->second.first < 30) {
    if (it->second.second == 401) _passAuthDead = true;
    if (status) *status = it->second.second == 401 ? 401 : -1;
    return {};
  }
  if (_passAuthDead) {
    if (status) *status = 401;
    return {};
  }
  if (t < _serverSilentUntil) {
    if (status) *status = -1;
    return {};
  }
  setEnginePhase(fmt::format("gallery for \"{}\"", folderName));
  ctlPace();
  int st = 0;
  std::string body;
  const bool sent = ctlPostFields(orvanta::online::gallery_creation_url(c._env.api_base_url, albumId), token,
                                  {{"env", env()}, {"name", folderName}}, &st, &body, nullptr, 15);
  const std::string id = noteGalleryAnswer(folderName, albumId, sent, st, body);
  if (id.empty() && status) *status = sent ? st : 0;
  return id;
}

void OrvantaUploadEngine::resolveGalleryOffQueue(const std::string& folderName, const std::string& albumId,
                                                 const std::string& token) {
  const std::string key = orvanta::online::gallery_key(albumId, folderName);
  if (folderName.empty() || _galleryIds.count(key) || isLocalOnlyFolderName(folderName)) return;
  // The key enters _galleryLookups before the request starts and leaves when its answer is
  // handled, which keeps lookups to one per folder and four in all. Calls turned away are not
  // queued; the caller has to come back.
  if (_galleryLookups.count(key) || _galleryLookups.size() >= 4) return;
  const double t = now();
  if (t < _rateLimitHoldUntil || t < _serverSilentUntil || _passAuthDead || galleryRecentlyRefused(key)) return;
  _galleryLookups.insert(key);
  const std::string url = orvanta::online::gallery_creation_url(c._env.api_base_url, albumId);
  const orvanta::online::FormFields fields{{"env", env()}, {"name", folderName}};
  runInBackground([this, key, url, fields, token, folderName, albumId] {
    ctlAcquire();
    int st = 0;
    std::string body;
    const bool sent = ctlPostFields(url, token, fields, &st, &body, nullptr, 15);
    onEngine([this, key, folderName, albumId, sent, st, body] {
      // Erased before the pump is kicked, since nextClaimReadiness would otherwise still see a
      // lookup in flight and hold back the next claim.
      _galleryLookups.erase(key);
      noteGalleryAnswer(folderName, albumId, sent, st, body);
      onMain([this] { kickUploadPump(); });
    });
  });
}

std::string OrvantaUploadEngine::noteGalleryAnswer(const std::string& folderName, const std::string& albumId, bool sent,
                                                   int status, const std::string& body) {
  const std::string key = orvanta::online::gallery_key(albumId, folderName);
  // Only an id made of digits goes into later request paths.
  if (const auto id = orvanta::online::created_gallery_id(sent, status, body)) {
    _galleryIds[key] = *id;
    _galleryMiss.erase(key);
    return *id;
  }
  // Any answer without a usable id is a miss and keeps this folder from being asked for again for
  // 30 s; 0 stands for no answer. Silence also holds off lookups for other folders, for 20 s,
  // through _serverSilentUntil.
  _galleryMiss[key] = {now(), sent ? status : 0};
  if (!sent) {
    _serverSilentUntil = now() + 20;
    orvanta_field_logf("[Orvanta][SYNC] gallery for \"{}\" not ready ({}) — its photos wait for the next pass",
                       folderName, "no answer from the server");
  } else if (status == 401) {
    _passAuthDead = true;
    orvanta_field_logf(
        "[Orvanta][SYNC] gallery for \"{}\": session expired (HTTP 401) — pass stopped, refreshing the token",
        folderName);
    onMain([this] { c.handleAuthExpired(); });
  } else {
    orvanta_field_logf("[Orvanta][SYNC] gallery for \"{}\" not ready ({}) — its photos wait for the next pass",
                       folderName, fmt::format("HTTP {}", status));
  }
  return {};
}

// ---------------------------------------------------------------- queue controls

std::vector<std::string> OrvantaUploadEngine::uploadsInHand() const {
  std::vector<std::string> out(_slotHolders.begin(), _slotHolders.end());
  for (const auto& w : _finalizeWait) out.push_back(w.capture_uuid);
  out.insert(out.end(), _singleRunWaits.begin(), _singleRunWaits.end());
  return out;
}

// A presign batch still out is not cancelled and puts its targets into the map when the answer
// comes.
void OrvantaUploadEngine::forgetPresignedTargets() { _presigned.clear(); }

OrvantaEngineHolds OrvantaUploadEngine::holdsForRestart() const {
  const double t = now();
  OrvantaEngineHolds h;
  h.finalizeWaits = _finalizeWait.size();
  h.rateLimitLeft = std::max(0.0, _rateLimitHoldUntil - t);
  h.quotaLeft = std::max(0.0, _quotaHoldUntil - t);
  h.presignBackoffLeft = std::max(0.0, _presignBatchRetryAt - t);
  std::lock_guard<std::mutex> l(_ctlLock);
  h.controlRate = _ctl.rate;
  return h;
}

// Known galleries, waiting finalizes and the in-flight counts are left alone, as answers still on
// their way will rely on them.
void OrvantaUploadEngine::clearHoldsForRestart() {
  _rateLimitHoldUntil = _lastRateLimitAt = _quotaHoldUntil = 0;
  _finalizeRetryAt = _serverSilentUntil = 0;
  _finalizeFailures = _finalizeAuthRefusals = 0;
  _presignBatchRetryAt = 0;
  _presignBatchNetBackoff = false;
  _presignBatchNoAnswers = 0;
  _passAuthDead = false;
  _passLaunchFailures = 0;
  _presigned.clear();
  _galleryMiss.clear();
  _gov.limit = _gov.max;
  _gov.landed_since_change = 0;
  // Has to come before the lock below: it takes _ctlLock itself, and a std::mutex must not be
  // locked twice by one thread.
  setUpPacerFromPreferences();
  std::lock_guard<std::mutex> l(_ctlLock);
  _ctlHoldUntil = 0;
}
