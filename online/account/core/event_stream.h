#pragma once
// A long-running GET for Veriz Arad's relay: server-sent events, each data
// line handed on as it comes, or a long poll whose body is handed on when it
// ends. Each request runs on a thread of its own over libcurl (Debian's has
// no WebSocket), through the service route like every request; its
// handlers are handed to `deliver`.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::online {

struct EventStreamRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  bool sse = true;                   // event stream; otherwise a long poll
  // Ends a request that moves less than a byte a second for this long.
  double low_speed_time = 60;
  double timeout = 900;  // the whole request
  // The most an event-stream line, a long poll's body or an error answer may
  // hold; past it the request ends, its connection closed, with status 0.
  std::size_t max_frame = std::size_t{1} << 20;
};

// The data lines complete in `buffer` ("data:" and the rest trimmed of blanks),
// taken out of it; a line ending in CR LF loses the CR; every other line
// (event names, ids, comments, empty lines) is dropped. A line that is not
// UTF-8 counts as empty.
std::vector<std::string> take_event_data_lines(std::string& buffer);

// Waits until no request of any stream is still running (a cancelled one
// ends within about a second); false when `seconds` passed first.
bool event_streams_idle_within(double seconds);

class EventStream {
 public:
  using Deliver = std::function<void(std::function<void()>)>;
  // `message` gets each frame text; `done` the HTTP status (0 when none) and
  // the error's description (empty when none), once.
  static std::shared_ptr<EventStream> start(EventStreamRequest request, std::function<void(std::string)> message,
                                            std::function<void(int status, std::string error)> done,
                                            Deliver deliver);
  ~EventStream();  // cancels
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Ends the request; no handler runs after it returns.
  void cancel();

  struct State;
  explicit EventStream(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvanta::online
