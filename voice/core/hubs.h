#pragma once
// Venue hubs for voice: a hub as its TXT record describes it, and the choice
// among the hubs on the Wi-Fi for this build's environment, the album and the
// account.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta_voice {

struct VoiceHub {
  std::string name;
  std::string hub_id;
  std::string host;
  int port = 0;
  std::string path;
  std::string env;
  std::string album;
  std::string account;
  std::string key;
  bool primary = false;
};

// The TXT record data as UTF-8 texts; a value that is not UTF-8 reads as
// empty; a later duplicate key replaces an earlier one.
std::map<std::string, std::string> voice_txt(const std::string& data);
// False (and `out` untouched) unless "voice" is a port of 1 to 5 digits,
// "voice_v" is "1", "key" is not empty and there is a host.
bool hub_from_txt(const std::map<std::string, std::string>& txt, const std::string& service_name,
                  const std::string& host, VoiceHub* out);
// Primary before not primary, then the smaller hub id; none when no hub is
// for this environment, album and account.
std::optional<VoiceHub> pick_hub(const std::vector<VoiceHub>& hubs, const std::string& env, const std::string& album,
                                 const std::string& account);

}  // namespace orvanta_voice
