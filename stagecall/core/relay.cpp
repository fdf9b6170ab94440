/*
 * Builds the relay's addresses, reads its frames and judges how fresh presence is. A frame's text
 * is parsed once into a Frame, where the type, the album and the push numbers are normalised so
 * that a number sent as text counts like a number. Missing or unreadable numbers become -1, and
 * callers test for that instead of handling errors. Ageing the caller and judging presence both
 * compare times handed in as arguments, so no function here reads a clock.
 */
#include "stagecall/core/relay.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "online/account/core/json_form.h"
#include "stagecall/core/polling.h"

namespace orvanta::online::stage {

std::string hostOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 host keeps its brackets, so its own colons are not taken for a port. Without
  // a closing bracket, npos + 1 wraps to 0 and the result is empty.
  if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

std::string relayUrl(int kind, const std::string& host, const std::string& albumId, int64_t chosenLineup,
                     int64_t since, int64_t nowMs) {
  if (host.empty() || albumId.empty()) return {};
  std::string query = "album_id=" + url_component_encode(albumId);
  // A line-up of 0 or less means none was chosen, and the parameter is left out.
  if (chosenLineup > 0) query += "&lineup=" + std::to_string(chosenLineup);
  switch (kind) {
    case 0: return "wss://" + host + ":8443/live/v1/ws?" + query;
    case 1: return "https://" + host + "/live/v1/sse?" + query;
    case 2:
      return "https://" + host + "/live/v1/poll?" + query + "&since=" + std::to_string(since) +
             "&wait=25&_=" + std::to_string(nowMs);
    default: return {};
  }
}

namespace {

std::optional<double> numberOf(const nlohmann::json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The whole text must be a number: "12" passes, while "12x" stops before the end and is
    // refused, as are infinities and NaN.
    if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

}  // namespace

int64_t frameInteger(const nlohmann::json& frame, const char* key) {
  const auto it = frame.find(key);
  if (it == frame.end()) return -1;
  if (const auto whole = jsonInteger(*it)) return *whole;
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    // The int64_t maximum has 19 digits, so longer texts are refused at once; a 19-digit value
    // beyond the range is caught by ERANGE below. That is why errno is cleared before the call.
    if (s.empty() || s.size() > 19) return -1;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return -1;
    return v;
  }
  return -1;
}

double frameNumber(const nlohmann::json& frame, const char* key) {
  const auto it = frame.find(key);
  if (it == frame.end()) return -1;
  return numberOf(*it).value_or(-1);
}

std::optional<Frame> readFrame(const std::string& text, nlohmann::json* parsed) {
  // With exceptions switched off, bad text yields a discarded value, which is no object and so
  // ends in none.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Frame f;
  if (const auto t = j.find("t"); t != j.end() && t->is_string()) f.type = t->get<std::string>();
  else if (const auto v = j.find("version"); v != j.end() && numberOf(*v)) f.type = "version";
  if (const auto a = j.find("album"); a != j.end())
    if (auto text = json_text(*a); text && !a->is_boolean()) f.album = *text;
  // Copied after the type is settled, so a frame without "t" but with a numeric version also
  // reaches the push as "version".
  f.push.t = f.type;
  f.push.album = frameInteger(j, "album");
  f.push.version = frameInteger(j, "version");
  f.push.lineup = frameInteger(j, "lineup");
  if (const auto s = j.find("state"); s != j.end() && s->is_object()) {
    f.push.hasState = true;
    f.push.stateVersion = frameInteger(*s, "version");
    const auto l = s->find("lineup");
    f.push.stateLineup = l != s->end() && l->is_object() ? frameInteger(*l, "id") : -1;
    f.push.stateContentVersion = frameInteger(*s, "contentVersion");
  }
  if (const double at = frameNumber(j, "at"); at > 0) f.at = at;
  if (const double relayAt = frameNumber(j, "relayAt"); relayAt > 0) f.relayAt = relayAt;
  if (const auto p = j.find("presence_push"); p != j.end()) {
    if (p->is_boolean()) f.presencePush = p->get<bool>();
    else if (p->is_number()) f.presencePush = p->get<double>() != 0;
  }
  // Moved out last, because the reads above still look into j.
  if (parsed) *parsed = std::move(j);
  return f;
}

nlohmann::json callerAgedNow(const nlohmann::json& caller, double nowMs, double clockOffset) {
  if (!caller.is_object()) return caller;
  const auto seenAt = caller.find("seen_at");
  if (seenAt == caller.end() || !seenAt->is_string() || seenAt->get<std::string>().empty()) return caller;
  const double seen = parseIsoMs(seenAt->get<std::string>());
  if (seen <= 0) return caller;
  // The offset shifts the station's time before it is compared with the seen time. With a limit of
  // 180, an age of 179999 ms is online and 180000 ms is not; a seen time in the future gives a
  // negative age and counts as online.
  const double age = nowMs + clockOffset - seen;
  double limit = 180;
  if (const auto s = caller.find("online_seconds"); s != caller.end() && s->is_number() && s->get<double>() > 0)
    limit = s->get<double>();
  const bool online = age < limit * 1000;
  if (const auto o = caller.find("online"); o != caller.end() && (o->is_boolean() || o->is_number())) {
    const bool held = o->is_boolean() ? o->get<bool>() : o->get<double>() != 0;
    if (held == online) return caller;
  }
  nlohmann::json aged = caller;
  aged["online"] = online;
  return aged;
}

bool presenceHealthy(bool presencePush, bool relayOpen, int rung, double frameAt, double now) {
  // A frameAt of 0 means nothing was heard yet. Both times are in seconds on the same clock.
  return presencePush && relayOpen && (rung == kWebSocket || rung == kSSE) && frameAt > 0 && now - frameAt < 35;
}

}  // namespace orvanta::online::stage
