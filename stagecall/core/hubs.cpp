/*
 * Turns the TXT records of venue hubs into candidates and picks the one to follow. hubCandidate
 * fills missing or unreadable values with defaults instead of failing, and primaryHub then passes
 * over candidates that lack what following needs. The choice does not depend on the order in which
 * hubs were found.
 */
#include "stagecall/core/hubs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "base/text.h"

namespace orvanta::online::stage {

namespace {

std::string value(const std::map<std::string, std::string>& txt, const char* key) {
  const auto it = txt.find(key);
  if (it == txt.end() || !orvanta_is_valid_utf8(it->second)) return {};
  return it->second;
}

std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The whole text must be a finite number: "12s", "nan" and "inf" are refused, which also keeps
  // NaN out of the ordering and the clamp below.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

HubCandidate hubCandidate(const std::map<std::string, std::string>& txt, const std::string& service,
                          const std::string& base) {
  HubCandidate c;
  c.service = service;
  c.base = base;
  c.album = value(txt, "album");
  c.key = value(txt, "key");
  c.wait = value(txt, "wait");
  c.env = value(txt, "env");
  c.id = value(txt, "id");
  if (c.id.empty()) c.id = service;
  c.primary = value(txt, "primary") == "1";
  // A hub without a readable "since" gets 0 and so sorts ahead of those with a positive one.
  c.since = number(value(txt, "since")).value_or(0);
  return c;
}

std::optional<std::string> primaryHub(const std::vector<HubCandidate>& candidates, const std::string& envId) {
  const HubCandidate* best = nullptr;
  for (const auto& c : candidates) {
    if (!c.primary || c.base.empty() || c.key.empty() || c.album.empty()) continue;
    if (!c.env.empty() && c.env != envId) continue;
    // The tuple compares "since" first and turns to id and service only on a tie: (5, "b") beats
    // (7, "a").
    if (!best || std::tie(c.since, c.id, c.service) < std::tie(best->since, best->id, best->service)) best = &c;
  }
  if (!best) return std::nullopt;
  return best->service;
}

std::optional<std::string> hubAddress(const std::vector<std::string>& ipv4) {
  for (const auto& a : ipv4)
    if (a.rfind("127.", 0) != 0) return a;
  if (ipv4.empty()) return std::nullopt;
  return ipv4.back();
}

int hubWait(const std::string& wait) {
  const auto n = number(wait);
  if (!n) return 0;
  // Clamped first, then cut to whole seconds: "7.9" gives 7, "-3" gives 0 and "90" gives 25.
  return int(std::clamp(*n, 0.0, 25.0));
}

}  // namespace orvanta::online::stage
