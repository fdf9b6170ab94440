/*
 * Turns what a server says about stations into members and arranges them, with the roster entries
 * not on the connection, into ordered sections for display. Names are cleaned and folded here so
 * that grouping and sorting agree on them. The second half takes voice addresses apart and puts
 * them together again, including the change between two ports and the escaping of query values.
 * The functions share no state; results depend on the arguments alone.
 */
#include "voice/core/people.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

namespace orvanta_voice {
namespace {

// Changes A to Z only. Bytes of multi-byte UTF-8 characters pass unchanged, so the text stays as
// valid as it was.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lowered A–Z, then unsigned bytes; a prefix first. Negative, 0 or positive.
int compare_folded(const std::string& a, const std::string& b) { return lower_ascii(a).compare(lower_ascii(b)); }

// The member order: this station first, then display names with A-Z folded,
// then ids. Each member's folded name is made once, not at every comparison.
void sort_members(std::vector<Member>& members) {
  struct Key {
    bool me;
    std::string folded;
    uint32_t id;
    std::size_t at;
  };
  // `at` remembers each member's old place, so only these small keys are sorted and each member is
  // moved once afterwards.
  std::vector<Key> keys;
  keys.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    keys.push_back({members[i].me, lower_ascii(display_name(members[i])), members[i].id, i});
  // Roster entries all have id 0, so for equal names among them the stable sort keeps the roster's
  // order.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.me != b.me) return a.me;
    const int c = a.folded.compare(b.folded);
    if (c != 0) return c < 0;
    return a.id < b.id;
  });
  std::vector<Member> sorted;
  sorted.reserve(members.size());
  for (const auto& k : keys) sorted.push_back(std::move(members[k.at]));
  members.swap(sorted);
}

// Booleans and numbers count, with any number but 0 as true; strings, null, arrays and objects are
// false, so "true" in quotes is false.
bool truthy(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0;
  return false;
}

// A missing key and a value of another type both read as empty, so callers need no type checks.
std::string string_of(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Drops control characters, turns each run of blanks into one space, trims both ends and stops at
// `max_count` characters. Characters are counted by their UTF-8 lead byte, not in bytes.
std::string clean_name(const std::string& text, std::size_t max_count) {
  std::string out;
  std::size_t count = 0;
  bool pending = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if ((b & 0xE0) == 0xC0) len = 2;
    else if ((b & 0xF0) == 0xE0) len = 3;
    else if ((b & 0xF8) == 0xF0) len = 4;
    // A character cut short by the end of the text is left out whole.
    if (i + len > text.size()) break;
    // Must come before the control character test, since tab and the line ends are also below
    // 0x20.
    if (b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) {
      pending = true;
      i += 1;
      continue;
    }
    if (len == 1 && (b < 0x20 || b == 0x7F)) {
      i += 1;
      continue;
    }
    const bool space = pending && !out.empty();
    // A waiting space is counted together with the character after it, so the result never ends in
    // a space: "a b" with a limit of 2 gives "a".
    if (count + (space ? 2 : 1) > max_count) break;
    if (space) {
      out.push_back(' ');
      ++count;
    }
    out.append(text, i, len);
    ++count;
    pending = false;
    i += len;
  }
  return out;
}

// Spellings that differ only in blanks or ASCII case share a key: " Team  B" and "team b" both
// give "name:team b". An empty name gives "name:team a".
std::string team_key_for_name(const std::string& text) {
  std::string n = clean_name(text, 60);
  if (n.empty()) n = "Team A";
  return "name:" + lower_ascii(n);
}

std::string display_name(const Member& m) {
  if (!m.name.empty()) {
    // The label is added only when it says something more: not for kind "device" and not when it
    // equals the name.
    if (!m.label.empty() && m.kind != "device" && m.label != m.name) return m.name + " \xC2\xB7 " + m.label;
    return m.name;
  }
  return m.label.empty() ? "Station" : m.label;
}

std::vector<Section> group_members(const std::vector<Member>& members, const std::vector<RosterEntry>& roster,
                                   const std::string& own_team_key) {
  std::vector<Section> sections;
  std::unordered_map<std::string, std::size_t> keys;
  for (const auto& m : members) {
    // The map holds each team's index in `sections`. The indexes stay right because sections are
    // only appended in this loop and sorted after it.
    auto [it, made] = keys.try_emplace(m.team_key, sections.size());
    const std::size_t at = it->second;
    if (made) {
      Section s;
      s.title = m.team_name.empty() ? "Team A" : m.team_name;
      s.own_team = m.team_key == own_team_key;
      sections.push_back(std::move(s));
    }
    // The station names its own team as it knows it (the album's name), not
    // as a server or a hub named it for another station.
    if (m.me && sections[at].own_team) sections[at].title = m.team_name.empty() ? "Team A" : m.team_name;
    sections[at].members.push_back(m);
  }
  for (auto& s : sections) sort_members(s.members);
  // Titles that differ only in ASCII case keep the order in which their teams first appeared.
  std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
    if (a.own_team != b.own_team) return a.own_team;
    return compare_folded(a.title, b.title) < 0;
  });
  Section offline;
  offline.title = "Offline";
  offline.offline = true;
  for (const auto& e : roster) {
    // A roster entry is on when a member has its id, alone or followed by '#': "abc" matches "abc"
    // and "abc#2" but not "abcd".
    const bool on = std::any_of(members.begin(), members.end(), [&](const Member& m) {
      return m.identity == e.id || (m.identity.size() > e.id.size() && m.identity.compare(0, e.id.size(), e.id) == 0 &&
                                    m.identity[e.id.size()] == '#');
    });
    if (on) continue;
    Member m;
    m.identity = e.id;
    m.name = e.name;
    m.kind = e.kind;
    m.online = false;
    offline.members.push_back(std::move(m));
  }
  sort_members(offline.members);
  // Added after the sort, which keeps the offline section last whatever its title.
  if (!offline.members.empty()) sections.push_back(std::move(offline));
  return sections;
}

// Reads each field leniently: one that is missing or of the wrong type leaves the member's default
// or an empty text. A peer that is not an object gives a default member.
Member member_from(const nlohmann::json& peer) {
  Member m;
  if (!peer.is_object()) return m;
  if (auto it = peer.find("id"); it != peer.end()) {
    // Only 0 to 4294967295 is taken. A larger unsigned value also fails the signed test below, so
    // it is never cut down to another station's id.
    if (it->is_number_unsigned() && it->get<uint64_t>() <= 0xFFFFFFFFull) m.id = static_cast<uint32_t>(it->get<uint64_t>());
    else if (it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() <= 0xFFFFFFFFll)
      m.id = static_cast<uint32_t>(it->get<int64_t>());
  }
  m.identity = string_of(peer, "identity");
  m.name = string_of(peer, "name");
  m.label = string_of(peer, "label");
  m.kind = string_of(peer, "kind");
  if (auto t = peer.find("team"); t != peer.end() && t->is_object()) {
    m.team_key = string_of(*t, "key");
    m.team_name = string_of(*t, "name");
  }
  if (auto it = peer.find("muted"); it != peer.end()) m.muted = truthy(*it);
  m.to_all = string_of(peer, "scope") == "all";
  if (auto it = peer.find("hand"); it != peer.end()) m.hand = truthy(*it);
  // Only a boolean or a number decides this; null or a text leaves the default.
  if (auto it = peer.find("verified"); it != peer.end() && (it->is_boolean() || it->is_number()))
    m.not_verified = !truthy(*it);
  m.via_internet = string_of(peer, "via") == "internet";
  return m;
}

std::string voice_string(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Tested before the signed case because the JSON library counts unsigned values as integers too,
  // and those above the signed range would come out negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole numbers below 1e15 are written as plain digits, so 1000000.0 gives "1000000" with no
    // fraction or exponent.
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e15) return fmt::format("{:.0f}", d);
    return fmt::format("{}", d);
  }
  return {};
}

std::string roster_text(const nlohmann::json& v) { return voice_string(v); }

HubVerdict voice_hub_after_close(int status, const std::string& code, bool welcomed) {
  // Without a welcome the status and code do not matter. After one, only the cases below set a
  // flag, and "album_changed" sets the first alone.
  if (!welcomed) return {true, true};
  if (status == 421 || status == 503) return {true, true};
  if (code == "hub_closed" || code == "wrong_account") return {true, true};
  if (code == "album_changed") return {true, false};
  return {false, false};
}

// ---------------------------------------------------------------- addresses

bool parse_voice_url(const std::string& text, VoiceUrl* out) {
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  VoiceUrl u;
  u.scheme = text.substr(0, sep);
  for (char c : u.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  std::string rest = text.substr(sep + 3);
  // The fragment goes first, so a '/' or '?' inside it cannot be taken for the start of a path or
  // query.
  if (const auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  const std::size_t end = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, end);
  std::string tail = end == std::string::npos ? std::string() : rest.substr(end);
  if (authority.find('@') != std::string::npos) return false;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8443" gives host "::1"
  // and port 8443.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return false;
    u.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    // Split at the first colon. An IPv6 address without brackets fails later, by an empty host or
    // a port that is not all digits.
    const auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return false;
  for (char c : u.host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '\\' || c == '%') return false;
  if (!port.empty()) {
    // At most five digits keep std::stoi in range; the limit of 65535 is checked after it.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    u.port = std::stoi(port);
    if (u.port > 65535) return false;
  }
  const auto q = tail.find('?');
  u.path = tail.substr(0, q);
  if (q != std::string::npos) {
    const std::string query = tail.substr(q + 1);
    u.has_query = true;
    std::size_t pos = 0;
    // The end of the query counts as a last '&', which moves `pos` past the size and ends the
    // loop. Empty items are skipped: "a=1&&b" gives ("a", "1") and ("b", "").
    while (pos <= query.size() && !query.empty()) {
      std::size_t amp = query.find('&', pos);
      if (amp == std::string::npos) amp = query.size();
      const std::string item = query.substr(pos, amp - pos);
      const auto eq = item.find('=');
      if (!item.empty()) u.query.emplace_back(item.substr(0, eq), eq == std::string::npos ? std::string() : item.substr(eq + 1));
      pos = amp + 1;
    }
  }
  // Blanks and control characters are refused in path and query alike.
  for (char c : tail)
    if (static_cast<unsigned char>(c) <= 0x20) return false;
  *out = std::move(u);
  return true;
}

// Puts the brackets back around a host with a colon and leaves out port 0. Query items are joined
// as they are, so values must be escaped beforehand; an item read without '=' is written with one.
std::string VoiceUrl::text() const {
  std::string t = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (port) t += ":" + std::to_string(port);
  t += path;
  if (!query.empty()) {
    t += "?";
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (i) t += "&";
      t += query[i].first + "=" + query[i].second;
    }
  }
  return t;
}

// The port a wss address really uses, with 443 when none is given; 0 means it is not a wss address
// with a host.
int voice_wss_port(const VoiceUrl& url) {
  std::string s = url.scheme;
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s != "wss" || url.host.empty()) return 0;
  return url.port ? url.port : 443;
}

bool voice_swap_port(VoiceUrl& url) {
  const int p = voice_wss_port(url);
  if (p == 443) {
    url.port = 8443;
    return true;
  }
  if (p == 8443) {
    // Port 0 stands for the default 443, so after swapping there and back text() shows no port.
    // Any port other than these two is left alone.
    url.port = 0;
    return true;
  }
  return false;
}

std::string voice_query_escape(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte as unsigned values, which keeps both hex digits in range: a space becomes
  // "%20" and the two bytes of "é" become "%C3%A9".
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace orvanta_voice
