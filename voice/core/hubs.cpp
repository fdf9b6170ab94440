/*
 * Turns a discovered service's TXT data into a hub description and chooses one hub from a list of
 * them. The data is first read into a key and value map, which is then checked and copied into a
 * VoiceHub. The choice works on such hubs alone and keeps no state.
 */
#include "voice/core/hubs.h"

#include "base/text.h"
#include "platform/discovery/records.h"

namespace orvanta_voice {

std::map<std::string, std::string> voice_txt(const std::string& data) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : orvanta::discovery::txt_entries(data)) {
    if (!orvanta_is_valid_utf8(key)) continue;
    out[key] = orvanta_is_valid_utf8(value) ? value : std::string();
  }
  return out;
}

bool hub_from_txt(const std::map<std::string, std::string>& txt, const std::string& service_name,
                  const std::string& host, VoiceHub* out) {
  auto get = [&](const char* k) {
    auto it = txt.find(k);
    return it == txt.end() ? std::string() : it->second;
  };
  const std::string voice = get("voice");
  if (voice.empty() || voice.size() > 5) return false;
  int port = 0;
  // With digits only and at most five of them the sum stays at or below 99999, so it cannot
  // overflow; "08443" reads as 8443.
  for (char c : voice) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return false;
  if (get("voice_v") != "1") return false;
  if (get("key").empty()) return false;
  if (host.empty()) return false;
  VoiceHub h;
  h.name = service_name;
  // The service name stands in for a missing id, because pick_hub orders hubs by it.
  h.hub_id = get("hub").empty() ? service_name : get("hub");
  h.host = host;
  h.port = port;
  h.path = get("voice_path").empty() ? "/voice/v1/ws" : get("voice_path");
  h.env = get("env");
  h.album = get("album");
  h.account = get("voice_acct");
  h.key = get("key");
  h.primary = get("primary") == "1";
  *out = std::move(h);
  return true;
}

std::optional<VoiceHub> pick_hub(const std::vector<VoiceHub>& hubs, const std::string& env, const std::string& album,
                                 const std::string& account) {
  std::optional<VoiceHub> best;
  for (const auto& h : hubs) {
    if (h.env.empty() || h.env != env) continue;
    // With an album, the account rules a hub out only when both sides name one. Without an album,
    // the account must be given and be equal.
    if (!album.empty()) {
      if (h.album != album) continue;
      if (!account.empty() && !h.account.empty() && h.account != account) continue;
    } else if (account.empty() || h.account != account) {
      continue;
    }
    // When primary and id are both equal, the hub earlier in the list stays.
    if (!best || (h.primary && !best->primary) || (h.primary == best->primary && h.hub_id < best->hub_id)) best = h;
  }
  return best;
}

}  // namespace orvanta_voice
