#pragma once
// Venue hubs in plain rules: a candidate read from a service's TXT record,
// the primary hub among them, the address a hub is reached at and its wait.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::online::stage {

struct HubCandidate {
  std::string service;  // the service's name
  std::string base;     // "http://<IPv4>:<port>", empty when none
  std::string album, key, wait, env, id;
  bool primary = false;
  double since = 0;
};

// The TXT values as texts (a value that is not UTF-8 counts as empty).
HubCandidate hubCandidate(const std::map<std::string, std::string>& txt, const std::string& service,
                          const std::string& base);
// The service name of the primary hub: primary, with base, key and album,
// of the station's environment (or of none named); the smallest "since",
// then the id that sorts first, then the smaller service name.
std::optional<std::string> primaryHub(const std::vector<HubCandidate>& candidates, const std::string& envId);
// The address a hub is followed at: the first that is not a loopback one,
// else the last of them; none without any.
std::optional<std::string> hubAddress(const std::vector<std::string>& ipv4);
// A hub's wait in seconds, 0 to 25; 0 for text that is no number.
int hubWait(const std::string& wait);

}  // namespace orvanta::online::stage
