#pragma once
#include <functional>
#include <optional>
#include <string>

#include "backup/core/share_info.h"

// The network side of share recovery, in process: the NAS's hardware
// address from the neighbour table and the wake-on-LAN packet. Blocking;
// never on the main thread.
namespace orvanta::backup {

struct NetEnv {
  // The IPv4 address of a host name; none when it does not resolve.
  std::function<std::optional<std::string>(const std::string& host)> resolveIPv4;
  std::string arpTablePath = "/proc/net/arp";
  double arpWaitSeconds = 2.0;
  // Where wake-on-LAN packets go; none: ORVANTA_WOL_TARGET ("host:port")
  // when set, else 255.255.255.255:9.
  std::optional<Endpoint> wakeTarget;
};

NetEnv systemNetEnv();

// Resolves the host, sends it one datagram so the kernel asks for its
// hardware address, and reads complete entries of the neighbour table for up
// to arpWaitSeconds. None when the host does not resolve, the table cannot
// be read or holds no entry for it.
std::optional<std::string> probeMacAddress(const std::string& host, const NetEnv& env);

// The target wake-on-LAN packets go to now.
Endpoint wakeOnLanTarget(const NetEnv& env);

// Sends the 102-byte magic packet for the address once, by broadcast. True
// only when every byte went out; nothing is sent for an address that does
// not parse.
bool sendWakeOnLan(const std::string& macText, const NetEnv& env);

}  // namespace orvanta::backup
