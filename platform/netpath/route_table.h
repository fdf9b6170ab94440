#pragma once
// The kernel's routing table as rtnetlink tells it: whether a default route
// leaves through an interface that has an address of the route's family.
#include <string>
#include <vector>

namespace orvanta::netpath {

struct DefaultRoute {
  int family = 0;   // AF_INET or AF_INET6
  int ifindex = 0;  // the interface the route leaves through
};
struct InterfaceAddress {
  int family = 0;
  int ifindex = 0;
};

// The default routes of the main table in a dump of RTM_NEWROUTE messages
// (routes to nowhere, through a link that is down, or without an interface
// left out), and the addresses in a dump of RTM_NEWADDR messages.
std::vector<DefaultRoute> defaultRoutesIn(const std::string& messages);
std::vector<InterfaceAddress> addressesIn(const std::string& messages);
bool routeIsUsable(const std::vector<DefaultRoute>& routes, const std::vector<InterfaceAddress>& addresses);

// Asks the kernel now: dumps of the routes and addresses (AF_UNSPEC); false
// when rtnetlink cannot be asked.
bool dumpRoutesAndAddresses(std::string* routes, std::string* addresses);

}  // namespace orvanta::netpath
