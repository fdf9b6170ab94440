/*
 * Keeps the process-wide table of connect-to entries and the CA file, and resolves a host and port
 * against it. The table is filled from the environment on first use unless set_service_route()
 * came earlier, and a mutex guards it. route_endpoint() works only on the route it is given,
 * splitting each entry as it goes and skipping malformed ones.
 */
#include "platform/netroute/service_route.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace orvanta::net {
namespace {

// Guards both g_set and g_route, which must change together.
std::mutex g_mu;
bool g_set = false;
ServiceRoute g_route;

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char may hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string unbracket(const std::string& h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

// "host:port" parts of an entry, a bracketed IPv6 host kept whole; the rest
// of the text after the colon goes to `rest`.
bool take_part(const std::string& text, std::size_t& pos, std::string* out) {
  // A position past the size means the part before reached the end of the text. So "a:" yields "a"
  // and then an empty part, while a third call fails.
  if (pos > text.size()) return false;
  std::size_t end;
  if (pos < text.size() && text[pos] == '[') {
    const std::size_t close = text.find(']', pos);
    if (close == std::string::npos) return false;
    // The search starts at the closing bracket, so the colons inside an IPv6 address do not split
    // it.
    end = text.find(':', close);
  } else {
    end = text.find(':', pos);
  }
  if (end == std::string::npos) end = text.size();
  *out = text.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

std::optional<uint16_t> port_of(const std::string& s) {
  // Five digits at most, so the sum cannot overflow; 70000 passes here and fails the range check
  // below.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace

ServiceRoute service_route_from_environment() {
  ServiceRoute r;
  if (const char* c = std::getenv("ORVANTA_MEDIA_CONNECT_TO"); c && *c) {
    const std::string all = c;
    std::size_t pos = 0;
    while (pos <= all.size()) {
      std::size_t comma = all.find(',', pos);
      if (comma == std::string::npos) comma = all.size();
      const std::string entry = trim(all.substr(pos, comma - pos));
      // Doubled or trailing commas give empty entries, which are dropped.
      if (!entry.empty()) r.connect_to.push_back(entry);
      pos = comma + 1;
    }
  }
  if (const char* ca = std::getenv("ORVANTA_MEDIA_CA_FILE"); ca && *ca) r.ca_file = ca;
  return r;
}

ServiceRoute service_route() {
  std::lock_guard<std::mutex> l(g_mu);
  if (!g_set) {
    g_route = service_route_from_environment();
    g_set = true;
  }
  // The caller gets a copy made under the lock, so a later set_service_route() does not change it.
  return g_route;
}

void set_service_route(const ServiceRoute& route) {
  std::lock_guard<std::mutex> l(g_mu);
  g_route = route;
  g_set = true;
}

Endpoint route_endpoint(const ServiceRoute& route, const std::string& host, uint16_t port) {
  const std::string want = lower(unbracket(host));
  for (const auto& entry : route.connect_to) {
    std::size_t pos = 0;
    std::string h, p, toHost, toPort;
    // An entry needs at least three parts. "a:443:b" is enough: it leaves toPort empty and keeps
    // the original port.
    if (!take_part(entry, pos, &h) || !take_part(entry, pos, &p) || !take_part(entry, pos, &toHost)) continue;
    toPort = pos <= entry.size() ? entry.substr(pos) : std::string();
    if (!h.empty() && lower(unbracket(h)) != want) continue;
    if (!p.empty()) {
      const auto pp = port_of(p);
      if (!pp || *pp != port) continue;
    }
    // For host "Media" and port 443, the entry "media:443:[::1]:8443" leads to host "::1" and port
    // 8443.
    Endpoint e{toHost.empty() ? unbracket(host) : unbracket(toHost), port};
    if (!toPort.empty()) {
      const auto tp = port_of(toPort);
      // An unreadable target port discards the whole entry, and the search goes on with the next
      // one.
      if (!tp) continue;
      e.port = *tp;
    }
    return e;
  }
  return {unbracket(host), port};
}

}  // namespace orvanta::net
