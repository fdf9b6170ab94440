/*
 * Reads the kernel's routes and addresses over netlink and decides whether a default route can
 * carry traffic. dumpRoutesAndAddresses() collects two raw dumps as byte strings,
 * defaultRoutesIn() and addressesIn() parse them, and routeIsUsable() matches the results by
 * family and interface. The parsers need no socket, and they check each length before using it, so
 * a truncated dump ends the walk early.
 */
#include "platform/netpath/route_table.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvanta::netpath {

namespace {

// Calls f(payload, length) for each message of the given type. Headers are copied out with memcpy
// because a position in the string need not be aligned for the struct.
template <class F>
void eachMessage(const std::string& messages, int type, F f) {
  const char* p = messages.data();
  size_t left = messages.size();
  while (left >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    std::memcpy(&h, p, sizeof h);
    // A length below the header size would stall the walk, and one beyond the remaining bytes
    // would read past the end.
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > left) return;
    if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) return;
    if (h.nlmsg_type == type) f(p + NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
    // The last message may lack its padding: with length 29 and 29 bytes left the aligned step
    // would be 32, and left would wrap around. The minimum makes it 29 and ends the loop.
    const size_t step = std::min<size_t>(NLMSG_ALIGN(h.nlmsg_len), left);
    p += step;
    left -= step;
  }
}

// Calls f(type, payload, length) for each attribute after a fixed header.
template <class F>
void eachAttribute(const char* body, size_t length, size_t headerSize, F f) {
  if (length < headerSize) return;
  size_t off = NLMSG_ALIGN(headerSize);
  while (off + sizeof(rtattr) <= length) {
    rtattr a;
    std::memcpy(&a, body + off, sizeof a);
    if (a.rta_len < sizeof(rtattr) || off + a.rta_len > length) return;
    // rta_len includes the 4-byte attribute header, so an attribute of length 8 passes on 4 bytes
    // of payload.
    f(a.rta_type, body + off + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
    off += RTA_ALIGN(a.rta_len);
  }
}

// A payload that is too short gives 0, which is neither the main table nor a valid interface
// index.
uint32_t u32(const char* p, size_t n) {
  uint32_t v = 0;
  if (n >= sizeof v) std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::vector<DefaultRoute> defaultRoutesIn(const std::string& messages) {
  std::vector<DefaultRoute> out;
  eachMessage(messages, RTM_NEWROUTE, [&](const char* body, size_t length) {
    if (length < sizeof(rtmsg)) return;
    rtmsg r;
    std::memcpy(&r, body, sizeof r);
    // A destination length of 0 is the /0 prefix, the default route. Requiring RTN_UNICAST leaves
    // out blackhole and unreachable routes.
    if (r.rtm_dst_len != 0 || r.rtm_type != RTN_UNICAST || (r.rtm_flags & RTNH_F_LINKDOWN)) return;
    if (r.rtm_family != AF_INET && r.rtm_family != AF_INET6) return;
    // The header field has only 8 bits; RTA_TABLE, where present, carries the full table number
    // and replaces it.
    uint32_t table = r.rtm_table;
    int oif = 0;
    eachAttribute(body, length, sizeof(rtmsg), [&](int type, const char* p, size_t n) {
      if (type == RTA_TABLE) table = u32(p, n);
      if (type == RTA_OIF) oif = static_cast<int>(u32(p, n));
    });
    if (table == RT_TABLE_MAIN && oif > 0) out.push_back({r.rtm_family, oif});
  });
  return out;
}

std::vector<InterfaceAddress> addressesIn(const std::string& messages) {
  std::vector<InterfaceAddress> out;
  eachMessage(messages, RTM_NEWADDR, [&](const char* body, size_t length) {
    if (length < sizeof(ifaddrmsg)) return;
    ifaddrmsg a;
    std::memcpy(&a, body, sizeof a);
    out.push_back({a.ifa_family, static_cast<int>(a.ifa_index)});
  });
  return out;
}

// The family must match as well: an IPv4 default route through interface 2 is not usable when
// interface 2 has only an IPv6 address.
bool routeIsUsable(const std::vector<DefaultRoute>& routes, const std::vector<InterfaceAddress>& addresses) {
  for (const auto& r : routes)
    for (const auto& a : addresses)
      if (a.family == r.family && a.ifindex == r.ifindex) return true;
  return false;
}

namespace {

// Sends one dump request and appends datagrams to out until NLMSG_DONE. On false, out may hold
// part of a dump.
bool dump(int fd, int type, uint32_t seq, std::string* out) {
  struct {
    nlmsghdr h;
    rtgenmsg g;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  req.h.nlmsg_type = static_cast<uint16_t>(type);
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = seq;
  req.g.rtgen_family = AF_UNSPEC;
  if (::send(fd, &req, req.h.nlmsg_len, 0) < 0) return false;
  out->clear();
  char buf[32768];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive timeout also ends up here, as a negative result.
    if (n <= 0) return false;
    // The dump ends with NLMSG_DONE (or an error) in the last message.
    size_t off = 0;
    bool done = false;
    while (off + sizeof(nlmsghdr) <= size_t(n)) {
      nlmsghdr h;
      std::memcpy(&h, buf + off, sizeof h);
      if (h.nlmsg_len < sizeof(nlmsghdr) || off + h.nlmsg_len > size_t(n)) break;
      if (h.nlmsg_type == NLMSG_ERROR) return false;
      if (h.nlmsg_type == NLMSG_DONE) done = true;
      off += NLMSG_ALIGN(h.nlmsg_len);
    }
    out->append(buf, size_t(n));
    if (done) return true;
  }
}

}  // namespace

bool dumpRoutesAndAddresses(std::string* routes, std::string* addresses) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  // Each receive waits at most two seconds, so a silent kernel socket cannot hang the caller.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Both dumps share the socket, so the first must be read to its end before the second is
  // requested. If the routes fail, the addresses are not asked for.
  const bool ok = dump(fd, RTM_GETROUTE, 1, routes) && dump(fd, RTM_GETADDR, 2, addresses);
  ::close(fd);
  return ok;
}

}  // namespace orvanta::netpath
