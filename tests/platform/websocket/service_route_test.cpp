/*
 * Checks how connect-to entries, written as host:port:target:port, redirect an endpoint, and how a
 * ServiceRoute is read from the environment. One route is asked for several hosts and ports, and a
 * pair that no usable entry matches comes back unchanged.
 */
#include "platform/netroute/service_route.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace orvanta::net {
namespace {

TEST(ServiceRoute, ConnectToEntriesLeadWhereTheyMatch) {
  // Colons inside square brackets do not separate fields, and the target loses its brackets: [::1]
  // with port 80 becomes ::1 with port 4003.
  const ServiceRoute route{{"media.orvanta.test:443:127.0.0.1:4001", "media.orvanta.test:8443:127.0.0.1:4002",
                            ":9000:localhost:", "[::1]:80:[::1]:4003", "hub.test:1:bad:port"},
                           {}};
  struct Case {
    std::string host;
    uint16_t port;
    std::string wantHost;
    uint16_t wantPort;
  } cases[] = {
      {"media.orvanta.test", 443, "127.0.0.1", 4001},
      {"MEDIA.orvanta.test", 8443, "127.0.0.1", 4002},  // host names compare without case
      {"media.orvanta.test", 80, "media.orvanta.test", 80},
      {"anything.test", 9000, "localhost", 9000},  // an empty host matches any, an empty port keeps it
      {"[::1]", 80, "::1", 4003},
      {"hub.test", 1, "hub.test", 1},  // an entry with an unreadable port is skipped
      {"other.test", 443, "other.test", 443},
  };
  for (const auto& c : cases) {
    const Endpoint e = route_endpoint(route, c.host, c.port);
    EXPECT_EQ(e.host, c.wantHost) << c.host << ":" << c.port;
    EXPECT_EQ(e.port, c.wantPort) << c.host << ":" << c.port;
  }
}

TEST(ServiceRoute, ReadFromTheEnvironment) {
  // Blanks around an entry are trimmed and the empty item between the two commas is dropped, which
  // leaves two entries.
  setenv("ORVANTA_MEDIA_CONNECT_TO", " a:443:127.0.0.1:1 ,, b:8443:127.0.0.1:2", 1);
  setenv("ORVANTA_MEDIA_CA_FILE", "/tmp/ca.pem", 1);
  const ServiceRoute r = service_route_from_environment();
  EXPECT_EQ(r.connect_to, (std::vector<std::string>{"a:443:127.0.0.1:1", "b:8443:127.0.0.1:2"}));
  EXPECT_EQ(r.ca_file, "/tmp/ca.pem");
  // The environment belongs to the whole process, so later tests would read these values too.
  unsetenv("ORVANTA_MEDIA_CONNECT_TO");
  unsetenv("ORVANTA_MEDIA_CA_FILE");
}

}  // namespace
}  // namespace orvanta::net
