/*
 * Holds the decisions around polling the stage state, without doing any network work itself. One
 * group of functions picks how long to wait, from the source, the relay's condition and the last
 * HTTP status; another builds the request address for the service or a venue hub from one shared
 * query. The answer is then read into a StateReading, whose version can serve as the since of a
 * later request. Reading is tolerant: a member of an unexpected type leaves its default and does
 * not reject the whole answer.
 */
#include "stagecall/core/polling.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "online/account/core/json_form.h"

namespace orvanta::online::stage {

const char* rungName(int rung) {
  switch (rung) {
    case kWebSocket: return "WebSocket";
    case kSSE: return "SSE";
    case kLongPoll: return "long-poll";
    case kPolling: return "polling";
    default: return "?";
  }
}

double pollInterval(bool viaHub, bool relayOpen, int rung) {
  // The hub is tested first, so relayOpen and rung have no effect while a hub serves the album.
  if (viaHub) return 0.5;
  if (relayOpen) return rung == kLongPoll ? 12 : 5;
  return 0.75;
}

double safetyPollInterval(bool viaHub, bool presenceHealthy, double r, double interval, bool* slow) {
  const bool isSlow = !viaHub && presenceHealthy;
  // Written before either return, so a caller that passes a pointer gets its answer on both paths.
  if (slow) *slow = isSlow;
  if (!isSlow) return interval;
  // An r of 0.5 gives 45 * 1.0 = 45 s. Values outside 0 to 1 are clamped, so 2 gives the same
  // 51.75 s as 1.
  return 45 * (0.85 + 0.3 * std::clamp(r, 0.0, 1.0));
}

std::optional<double> rateLimitWait(int status, long long retryAfterSeconds, double interval) {
  const bool given = retryAfterSeconds >= 0;
  if (status != 429 && !(status == 503 && given)) return std::nullopt;
  // The cap comes before the floor, so a long normal interval wins over the cap. With an interval
  // of 0.75, a 429 without a header gives 5 and a 503 asking for 30 gives 10; with an interval of
  // 12 both give 12. A header of 0 counts as given and leaves the interval.
  const double wait = std::min(given ? double(retryAfterSeconds) : 5.0, 10.0);
  return std::max(wait, interval);
}

namespace {

std::string stateQuery(const std::string& albumId, const std::string& env, int64_t since, const std::string& station,
                       int64_t nowMs) {
  // The texts are percent-encoded so that a slash or ampersand in them cannot split the path or
  // the query. The trailing time makes addresses from different milliseconds differ, which keeps a
  // cache from answering with an older state.
  return "/albums/" + url_component_encode(albumId) + "/lineup/state?env=" + url_component_encode(env) +
         "&since=" + std::to_string(since) + "&station=" + url_component_encode(station) +
         "&_=" + std::to_string(nowMs);
}

}  // namespace

std::string serviceStateUrl(const std::string& apiBase, const std::string& albumId, const std::string& env,
                            int64_t since, const std::string& station, int64_t nowMs, const std::string& lineupQuery) {
  // The line-up query is appended as it stands, so it must bring its own leading "&" and encoding.
  return apiBase + stateQuery(albumId, env, since, station, nowMs) + lineupQuery;
}

std::string hubStateUrl(const std::string& hubBase, const std::string& albumId, const std::string& env,
                        int64_t since, const std::string& station, int64_t nowMs, int wait, const std::string& key) {
  std::string url = hubBase + "/api/v1" + stateQuery(albumId, env, since, station, nowMs);
  // A since below 0 means no version is held, so there is nothing to wait for a change from; the
  // key is then left out as well.
  if (wait >= 1 && since >= 0) url += "&wait=" + std::to_string(wait) + "&k=" + url_component_encode(key);
  return url;
}

std::optional<int64_t> jsonInteger(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Checked as unsigned before the signed branch, since the library's integer test also accepts
    // unsigned values and a cast above the int64_t maximum would turn negative.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 3.0 gives 3 and 3.5 gives none. The limit lies below 2^63, about 9.22e18, so the cast cannot
    // overflow.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) return int64_t(d);
  }
  return std::nullopt;
}

namespace {

std::vector<std::string> texts(const nlohmann::json& state, const char* key) {
  std::vector<std::string> out;
  const auto it = state.find(key);
  if (it == state.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool flag(const nlohmann::json& state, const char* key) {
  const auto it = state.find(key);
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<StateReading> readState(const nlohmann::json& state) {
  if (!state.is_object()) return std::nullopt;
  StateReading r;
  if (const auto it = state.find("changed"); it != state.end() && it->is_boolean() && !it->get<bool>())
    r.changed = false;
  // A version that is present but no integer gives -1, the same as an absent one.
  if (const auto it = state.find("version"); it != state.end()) r.version = jsonInteger(*it).value_or(-1);
  if (const auto it = state.find("caller"); it != state.end()) {
    // Presence and type are kept apart, so a null caller can be told from an answer that does not
    // mention the caller.
    r.hasCaller = true;
    r.callerIsObject = it->is_object();
  }
  r.scratched = texts(state, "scratched");
  r.order = texts(state, "order");
  r.waiting = texts(state, "waiting");
  if (const auto it = state.find("onNow"); it != state.end() && it->is_string()) r.onNow = it->get<std::string>();
  r.started = flag(state, "started");
  r.paused = flag(state, "paused");
  if (const auto it = state.find("lineup"); it != state.end() && it->is_object())
    if (const auto id = it->find("id"); id != it->end()) r.lineupId = jsonInteger(*id);
  if (const auto it = state.find("contentVersion"); it != state.end()) r.contentVersion = jsonInteger(*it);
  if (const auto it = state.find("onNowNotReviewed"); it != state.end()) r.onNowNotReviewed = notReviewedFromJson(*it);
  if (const auto it = state.find("hub"); it != state.end() && it->is_object()) {
    if (const auto p = it->find("pending"); p != it->end()) r.hubPending = jsonInteger(*p);
    if (const auto c = it->find("confirmed"); c != it->end())
      if (auto t = json_text(*c)) r.hubConfirmed = *t;
  }
  return r;
}

bool hubAnswerUnchanged(const std::string& body) { return body.find("\"changed\":false") != std::string::npos; }

std::string diagnosisLine(bool viaHub, int64_t hubPending, int rung, bool relayOpen, const DelayStats& delays) {
  // Percentiles are asked for only when there are samples; an empty set gets its own wording.
  const std::string delay =
      delays.samples_.empty()
          ? std::string("no pushes measured yet")
          : fmt::format("push delay p50 {:.0f} ms, p95 {:.0f} ms ({})", delays.percentile(50), delays.percentile(95),
                        delays.samples_.size());
  const std::string relay = fmt::format("relay: {}{} · {}", rungName(rung), relayOpen ? "" : " (connecting)", delay);
  if (viaHub)
    return fmt::format("Source: venue hub{} · {}",
                       hubPending > 0 ? fmt::format(" ({} call(s) waiting for Orvanta Media)", hubPending)
                                      : std::string(),
                       relay);
  return "Source: Orvanta Media · " + relay;
}

}  // namespace orvanta::online::stage
