#pragma once
// "join" messages from a server that names ever more stations, handled by one
// station's voice controller as its main thread does, with the voice bar shown.
#include <cstddef>
#include <functional>
#include <vector>

namespace orvanta::bench {

struct JoinWindow {
  int from = 0, to = 0;  // the joins counted, by their place in the run
  double seconds = 0;
  double perSecond() const { return seconds > 0 ? (to - from) / seconds : 0; }
};

struct JoinRun {
  std::vector<JoinWindow> windows;  // 1–1000, 1000–2000, then the 1000 before 5000, 10000 and 20000
  double seconds = 0;               // all the joins
  std::size_t members = 0;          // kept at the end
  std::size_t mostMembers = 0;      // the most kept on the way
  int state = 0;                    // the connection's state at the end (6: live)
};

// `burst`: the joins arrive as fast as a socket's thread can hand them to the
// main queue, which runs what has come in turn after turn; otherwise each
// join has a turn of the main queue to itself (what follows it included).
// `shown` is told each window as it ends.
JoinRun runJoins(int count, bool burst, const std::function<void(const JoinWindow&)>& shown = {});

}  // namespace orvanta::bench
