#pragma once
// WebSocket client connections (ws and wss) for the relay and voice clients.
// A wss certificate is always checked against the URL's host name, with the
// CA and connect-to entries of the service route (platform/netroute), the
// table the HTTP layer follows too. Each socket runs on a strand of the
// layer's own I/O threads; its handlers are handed to `deliver` (the main
// queue in the application), except binary messages when asked to stay on
// the strand.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/netroute/service_route.h"

namespace orvanta::ws {

// Runs a handler where the owner wants it (any thread may call it).
using Deliver = std::function<void(std::function<void()>)>;

struct Options {
  std::vector<std::pair<std::string, std::string>> headers;  // sent with the upgrade request
  double timeout = 20;              // seconds for name lookup, connect, TLS and upgrade together
  // Seconds a close waits for the peer's answer, and for the peer to end the
  // connection after it, before the connection is cut.
  double close_time = 5;
  // A larger message ends the socket (0 for no limit of ours) as soon as its
  // header announces it, not only once its bytes came: `ended` runs at once
  // and the close frame with 1009 goes to the peer. Messages whole before it
  // are still handed on.
  std::size_t max_message = 16384;
  // Binary messages reach their handler on the socket's strand, one after
  // another in arrival order, instead of through `deliver`.
  bool binary_on_strand = false;
  std::optional<net::ServiceRoute> route;  // default: the process's service route
};

// How a socket ended, other than by its owner's close.
struct Ended {
  bool opened = false;   // the upgrade had completed
  int http_status = 0;   // before the upgrade completed: the status of the answer refusing it; 0 without one
  int close_code = 0;    // the peer's close code; 0 when no close frame came
  std::string reason;    // the peer's close reason
  std::string error;     // what failed, for the log
};

struct Handlers {
  std::function<void()> opened;
  std::function<void(std::string)> text;    // every text message, empty ones too
  std::function<void(std::string)> binary;  // every binary message, empty ones too
  std::function<void()> pong;
  std::function<void(const Ended&)> ended;  // at most once
};

class WebSocket {
 public:
  struct Core;
  // Starts connecting to a ws:// or wss:// URL. A URL that does not parse
  // ends at once (http_status 0), through `deliver`.
  static std::shared_ptr<WebSocket> connect(const std::string& url, Options options, Handlers handlers,
                                            Deliver deliver);
  explicit WebSocket(std::shared_ptr<Core> core);
  ~WebSocket();  // a close with 1001 when still running
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Any thread. Queued until the upgrade is done; dropped once ended or closed.
  void send_text(std::string text);
  void send_binary(std::string data);
  void ping();
  // Sends a close frame with the code and ends the connection. Silent: no
  // handler runs after it returns, also none already handed to `deliver`
  // (binary handlers on the strand may still be running while it returns).
  void close(uint16_t code = 1001);
  // True once closed by the owner or ended.
  bool finished() const;

 private:
  std::shared_ptr<Core> core_;
};

// The parts of a ws:// or wss:// URL; none when it is not one.
struct Url {
  bool tls = false;
  std::string host;    // without brackets
  uint16_t port = 0;   // the URL's, else 80 or 443
  std::string target;  // path and query, "/" at least
};
std::optional<Url> parse_url(const std::string& url);

}  // namespace orvanta::ws
