// A venue hub's TXT record as the network delivers it: the input is the
// record's data. Its entries are read (and written back the same), then
// taken as a Veriz Arad hub candidate and as a Voda Zozur hub, and each
// side's choice among hubs is made. What the readers and choices promise is
// checked.
#include <string>

#include "fuzz_support.h"
#include "platform/discovery/records.h"
#include "stagecall/core/hubs.h"
#include "voice/core/hubs.h"

namespace discovery = orvanta::discovery;
namespace stage = orvanta::online::stage;
using orvanta::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string record(reinterpret_cast<const char*>(data), size);
  const discovery::TxtEntries entries = discovery::txt_entries(record);
  require(discovery::txt_entries(discovery::txt_data(entries)) == entries, "entries do not read back as written");
  for (const auto& [key, value] : entries) {
    require(key.size() + value.size() < 256, "an entry longer than a length byte holds");
    const auto first = discovery::txt_value(record, key);
    require(first.has_value(), "an entry's key finds nothing");
  }

  const auto txt = orvanta_voice::voice_txt(record);
  // Veriz Arad: this record and one like it a moment older, in another environment.
  const auto candidate = stage::hubCandidate(txt, "Hub A", "http://10.0.0.2:8080");
  auto older = stage::hubCandidate(txt, "Hub B", "http://10.0.0.3:8080");
  older.since -= 1;
  older.env = "other";
  const std::string env = candidate.env.empty() ? "prod" : candidate.env;
  if (const auto primary = stage::primaryHub({candidate, older}, env)) {
    const auto& chosen = *primary == "Hub A" ? candidate : older;
    require(*primary == "Hub A" || *primary == "Hub B", "a primary hub that was not offered");
    require(chosen.primary && !chosen.key.empty() && !chosen.album.empty(), "a primary hub that cannot serve");
    require(chosen.env.empty() || chosen.env == env, "a primary hub of another environment");
  }
  const int wait = stage::hubWait(candidate.wait);
  require(wait >= 0 && wait <= 25, "a hub wait out of range");

  // Voda Zozur.
  orvanta_voice::VoiceHub hub;
  if (orvanta_voice::hub_from_txt(txt, "Hub A", "10.0.0.2", &hub)) {
    require(hub.port >= 1 && hub.port <= 65535 && !hub.key.empty() && !hub.host.empty(), "a hub that cannot serve");
    auto other = hub;
    other.hub_id += "~";
    other.primary = !hub.primary;
    if (const auto picked = orvanta_voice::pick_hub({hub, other}, hub.env, hub.album, hub.account)) {
      require(picked->env == hub.env && !picked->env.empty(), "a hub of another environment");
      require(picked->primary, "a hub that is not primary chosen over one that is");
    }
  }
  return 0;
}
