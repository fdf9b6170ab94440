// Reading rtnetlink's route and address dumps.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/netpath/route_table.h"

using namespace orvanta::netpath;

namespace {

// Builds one netlink message: header, fixed family header, then attributes, each starting at an
// aligned offset. The length field leaves out the trailing padding, but the buffer includes it so
// that the next message starts aligned. A route with one 32-bit attribute is 16 + 12 + 8 = 36
// bytes.
void appendMessage(std::string& out, uint16_t type, const void* header, size_t headerSize,
                   const std::string& attributes) {
  nlmsghdr h{};
  h.nlmsg_type = type;
  h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(NLMSG_ALIGN(headerSize) + attributes.size()));
  std::string m(NLMSG_ALIGN(h.nlmsg_len), '\0');
  std::memcpy(m.data(), &h, sizeof h);
  std::memcpy(m.data() + NLMSG_HDRLEN, header, headerSize);
  std::memcpy(m.data() + NLMSG_HDRLEN + NLMSG_ALIGN(headerSize), attributes.data(), attributes.size());
  out += m;
}

// The attribute's length covers its own 4-byte header and the value, 8 in all; the value starts at
// RTA_LENGTH(0), right after that header.
std::string u32Attribute(uint16_t type, uint32_t value) {
  rtattr a{};
  a.rta_type = type;
  a.rta_len = RTA_LENGTH(sizeof value);
  std::string out(RTA_SPACE(sizeof value), '\0');
  std::memcpy(out.data(), &a, sizeof a);
  std::memcpy(out.data() + RTA_LENGTH(0), &value, sizeof value);
  return out;
}

// The defaults describe a usable default route: no destination bits, main table, unicast, link up,
// interface 2. Each case changes only what it is about, so a wrong answer points to one field.
struct Route {
  int family = AF_INET;
  int dstLen = 0;
  int table = RT_TABLE_MAIN;
  int type = RTN_UNICAST;
  unsigned flags = 0;
  int oif = 2;
  bool tableAttribute = false;
};

std::string routes(std::initializer_list<Route> rs) {
  std::string out;
  for (const Route& r : rs) {
    rtmsg m{};
    m.rtm_family = static_cast<unsigned char>(r.family);
    m.rtm_dst_len = static_cast<unsigned char>(r.dstLen);
    // rtm_table is a single byte, so larger table numbers travel in RTA_TABLE. Leaving the byte
    // unspecified here makes sure the reader takes the table from the attribute.
    m.rtm_table = static_cast<unsigned char>(r.tableAttribute ? RT_TABLE_UNSPEC : r.table);
    m.rtm_type = static_cast<unsigned char>(r.type);
    m.rtm_flags = r.flags;
    std::string attrs;
    if (r.tableAttribute) attrs += u32Attribute(RTA_TABLE, static_cast<uint32_t>(r.table));
    // Zero leaves the attribute out altogether, which is how a route without an interface looks,
    // not one that names interface 0.
    if (r.oif) attrs += u32Attribute(RTA_OIF, static_cast<uint32_t>(r.oif));
    appendMessage(out, RTM_NEWROUTE, &m, sizeof m, attrs);
  }
  // A dump ends with a DONE message carrying an int status: 16 bytes of header and 4 zero bytes.
  nlmsghdr done{};
  done.nlmsg_type = NLMSG_DONE;
  done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
  out += std::string(reinterpret_cast<const char*>(&done), sizeof done) + std::string(NLMSG_ALIGN(sizeof(int)), '\0');
  return out;
}

// Each pair is family and interface index. No address attribute is added, so the match has to rest
// on the fixed header, and no DONE follows, so the reader must also stop at the end of the buffer.
std::string addresses(std::initializer_list<std::pair<int, int>> as) {
  std::string out;
  for (const auto& [family, ifindex] : as) {
    ifaddrmsg m{};
    m.ifa_family = static_cast<unsigned char>(family);
    m.ifa_index = static_cast<unsigned>(ifindex);
    appendMessage(out, RTM_NEWADDR, &m, sizeof m, "");
  }
  return out;
}

bool usable(const std::string& r, const std::string& a) { return routeIsUsable(defaultRoutesIn(r), addressesIn(a)); }

}  // namespace

TEST(RouteTable, ADefaultRouteCountsOnlyWithAnAddressOnItsInterface) {
  struct Case {
    const char* what;
    std::string routes, addresses;
    bool usable;
  };
  // {{}} is one route with all defaults, while {} is none. Family and interface must both match:
  // an IPv4 address on interface 2 does not help an IPv6 route through it.
  const Case cases[] = {
      {"IPv4 default route, address on its interface", routes({{}}), addresses({{AF_INET, 2}}), true},
      {"IPv6 default route, address on its interface", routes({{AF_INET6}}), addresses({{AF_INET6, 2}}), true},
      {"the table given as an attribute", routes({{.tableAttribute = true}}), addresses({{AF_INET, 2}}), true},
      {"address on another interface", routes({{}}), addresses({{AF_INET, 1}}), false},
      {"address of the other family", routes({{AF_INET6}}), addresses({{AF_INET, 2}}), false},
      {"no default route", routes({{.dstLen = 24}}), addresses({{AF_INET, 2}}), false},
      {"default route of another table", routes({{.table = 100, .tableAttribute = true}}), addresses({{AF_INET, 2}}),
       false},
      {"an unreachable default", routes({{.type = RTN_UNREACHABLE}}), addresses({{AF_INET, 2}}), false},
      {"its link is down", routes({{.flags = RTNH_F_LINKDOWN}}), addresses({{AF_INET, 2}}), false},
      {"no interface", routes({{.oif = 0}}), addresses({{AF_INET, 2}}), false},
      {"nothing at all", routes({}), addresses({}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(usable(c.routes, c.addresses), c.usable) << c.what;
}

TEST(RouteTable, CutOrMalformedMessagesAreNotRead) {
  const std::string whole = routes({{}});
  nlmsghdr h;
  std::memcpy(&h, whole.data(), sizeof h);
  const size_t first = h.nlmsg_len;
  // The route message is 36 bytes and the DONE after it 20. A cut at 35 or less must give nothing;
  // from 36 on the route is whole and counts, even with the DONE missing or broken.
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_EQ(defaultRoutesIn(whole.substr(0, cut)).size(), cut < first ? 0u : 1u) << "cut at " << cut;
  std::string bad = whole;
  // Stepping forward by such a length would land inside the same header, so reading has to stop
  // here.
  h.nlmsg_len = 4;  // shorter than its own header
  std::memcpy(bad.data(), &h, sizeof h);
  EXPECT_TRUE(defaultRoutesIn(bad).empty());
  // Three bytes cannot even hold the length field, so nothing may be read from them.
  EXPECT_TRUE(addressesIn(std::string(3, '\xff')).empty());
}

TEST(RouteTable, TheKernelAnswersBothDumps) {
  std::string r, a;
  // Only success is checked, because the routes and addresses differ between machines.
  EXPECT_TRUE(dumpRoutesAndAddresses(&r, &a));
}
