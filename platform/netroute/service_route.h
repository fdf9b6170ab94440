#pragma once
// How the station reaches the service's hosts: the connect-to entries and the
// CA file, one table for every client (the HTTP layer's libcurl handles and
// the WebSocket layer). By default it is read from ORVANTA_MEDIA_CONNECT_TO
// ("host:port:connect-host:connect-port", comma-separated, in libcurl's
// CURLOPT_CONNECT_TO form) and ORVANTA_MEDIA_CA_FILE (only that CA is trusted
// then) at its first use.
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::net {

struct ServiceRoute {
  std::vector<std::string> connect_to;
  std::string ca_file;
};

ServiceRoute service_route();
void set_service_route(const ServiceRoute& route);
ServiceRoute service_route_from_environment();

struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

// Where a connection to host:port goes: the first entry whose host and port
// match (an empty one matches any) names the address to connect to instead;
// its empty parts keep the original. Hosts compare without case; an IPv6
// address may stand in brackets.
Endpoint route_endpoint(const ServiceRoute& route, const std::string& host, uint16_t port);

}  // namespace orvanta::net
