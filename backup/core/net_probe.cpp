/*
 * Finds a host's hardware address and sends wake-on-LAN packets over plain IPv4 UDP, with text
 * parsing and packet building left to the share_info functions. Both paths turn a host into dotted
 * IPv4 text first and then go through sendDatagram, which opens and closes its own socket per
 * call. NetEnv carries the settings and an optional resolver, and no state is kept between calls.
 */
#include "backup/core/net_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvanta::backup {
namespace {

std::optional<std::string> resolveWithSystem(const std::string& host) {
  addrinfo hints{};
  // Only IPv4 is asked for, which makes the sockaddr_in cast below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  const auto* a = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(res);
  if (!ok) return std::nullopt;
  return std::string(text);
}

// One datagram to host:port; true when all of it was sent.
bool sendDatagram(const std::string& ipv4, int port, const void* data, std::size_t size, bool broadcast) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  if (broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ::close(fd);
    return false;
  }
  const ssize_t sent = ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
  return sent == static_cast<ssize_t>(size);
}

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

NetEnv systemNetEnv() {
  NetEnv env;
  env.resolveIPv4 = resolveWithSystem;
  return env;
}

std::optional<std::string> probeMacAddress(const std::string& host, const NetEnv& env) {
  auto resolve = env.resolveIPv4 ? env.resolveIPv4 : resolveWithSystem;
  const auto ip = resolve(host);
  if (!ip) return std::nullopt;
  const char probe = 0;
  // The result is ignored: the table may already hold the entry, and otherwise the loop simply
  // runs out.
  sendDatagram(*ip, 9, &probe, 1, false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(env.arpWaitSeconds);
  // The table is read before the clock is checked, so a wait of 0 still gets one look; 2.0 seconds
  // gives about twenty.
  for (;;) {
    const auto table = readText(env.arpTablePath);
    if (!table) return std::nullopt;
    if (auto mac = macInArpTable(*table, *ip)) return mac;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Endpoint wakeOnLanTarget(const NetEnv& env) {
  if (env.wakeTarget) return *env.wakeTarget;
  // An empty variable counts as unset, and one that does not parse falls through to the broadcast
  // default.
  if (const char* v = std::getenv("ORVANTA_WOL_TARGET"); v && *v)
    if (auto e = parseEndpoint(v)) return *e;
  return Endpoint{"255.255.255.255", 9};
}

bool sendWakeOnLan(const std::string& macText, const NetEnv& env) {
  const auto mac = parseMac(macText);
  if (!mac) return false;
  const auto packet = wakeOnLanPacket(*mac);
  Endpoint target = wakeOnLanTarget(env);
  std::string ip = target.host;
  in_addr probe{};
  // sendDatagram takes only dotted IPv4 text, so a name is resolved here.
  if (::inet_pton(AF_INET, ip.c_str(), &probe) != 1) {
    auto resolve = env.resolveIPv4 ? env.resolveIPv4 : resolveWithSystem;
    auto r = resolve(ip);
    if (!r) return false;
    ip = *r;
  }
  return sendDatagram(ip, target.port, packet.data(), packet.size(), true);
}

}  // namespace orvanta::backup
