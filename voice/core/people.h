#pragma once
// Stations on voice: members as the server describes them, the account's
// roster, teams, display names and the people list's sections; the verdict on
// a venue hub after it closed; the relay address's port rules.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanta_voice {

struct Member {
  uint32_t id = 0;
  std::string identity;
  std::string name;
  std::string label;
  std::string kind;
  std::string team_key;
  std::string team_name;
  bool muted = false;
  bool to_all = false;
  bool hand = false;
  bool me = false;
  bool talking = false;
  bool online = true;
  bool not_verified = false;
  bool via_internet = false;
};

struct RosterEntry {
  std::string id;
  std::string name;
  std::string kind;
};

struct Section {
  std::string title;
  bool own_team = false;
  bool offline = false;
  std::vector<Member> members;
};

// White space runs made one blank, control characters dropped, at most
// `max_count` code points, never a blank at either end; a sequence cut by the
// end of the text is dropped.
std::string clean_name(const std::string& text, std::size_t max_count);
// "name:" and the cleaned name ("Team A" when empty) with A–Z lowered.
std::string team_key_for_name(const std::string& text);
std::string display_name(const Member& m);
std::vector<Section> group_members(const std::vector<Member>& members, const std::vector<RosterEntry>& roster,
                                   const std::string& own_team_key);

// A peer object of the protocol; id 0 when it has none.
Member member_from(const nlohmann::json& peer);
// A string as it is, a number in decimal, anything else empty.
std::string voice_string(const nlohmann::json& value);
// "%@" of a roster value: a string, a number in decimal, absent as empty.
std::string roster_text(const nlohmann::json& value);

struct HubVerdict {
  bool leave = false;
  bool block = false;
};
HubVerdict voice_hub_after_close(int status, const std::string& code, bool welcomed);

// A ws/wss address taken apart and put together again, keeping its parts.
struct VoiceUrl {
  std::string scheme;
  std::string host;
  int port = 0;  // 0: none written
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // as written (not decoded)
  bool has_query = false;
  std::string text() const;
};
// False for a text that is no absolute address with a scheme and a host.
bool parse_voice_url(const std::string& text, VoiceUrl* out);
// The port of a wss address with a host (443 when none is written); 0 otherwise.
int voice_wss_port(const VoiceUrl& url);
// 443 becomes 8443, 8443 becomes no port; true when it changed anything.
bool voice_swap_port(VoiceUrl& url);
// A query item's value as the address must carry it (reserved characters escaped).
std::string voice_query_escape(const std::string& value);

}  // namespace orvanta_voice
