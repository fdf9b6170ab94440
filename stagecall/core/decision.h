#pragma once
// What one relay frame means for the station, how late pushes arrive, the
// service's ISO 8601 times and the relay's reconnect delay. Pure values and
// functions; the online controller calls them on the main thread.
#include <cstdint>
#include <deque>
#include <string>

namespace orvanta::online::stage {

// One relay frame in brief; -1 means absent or not a number.
struct Push {
  std::string t;  // "hello", "version" or another text
  int64_t album = -1;
  int64_t version = -1;
  int64_t lineup = -1;
  bool hasState = false;
  int64_t stateVersion = -1;
  int64_t stateLineup = -1;  // the "id" of the state's "lineup" object
  int64_t stateContentVersion = -1;
};

// What the station holds when the frame arrives.
struct Held {
  int64_t album = 0;           // the followed album as a number, 0 for none
  int64_t version = -1;        // the held state's version while the service is its source, else -1
  int64_t chosenLineup = 0;    // 0 when none is chosen
  int64_t seenLineup = -1;     // -1 while none was named
  int64_t contentVersion = -1;
  bool viaHub = false;
};

enum Action { kIgnore = 0, kApply = 1, kFetch = 2, kHub = 3 };

struct Decision {
  int action = kIgnore;
  bool rowsChanged = false;  // with kApply only
  const char* reason = "";
};

Decision decide(const Push& push, const Held& held);

// The relay's push delays and clock offsets, for the whole run.
class DelayStats {
 public:
  // Records the delay of a push issued at server time `at` and arriving at
  // local time `now` (Unix milliseconds) and returns it.
  double sample(double at, double now);
  // The nearest-rank p-th percentile (p in percent) of the kept delays; 0 without any.
  double percentile(double p) const;
  // A server time minus the local arrival time; the last 20 are kept.
  void addOffset(double offset);
  // The largest kept offset (the fastest frame's), 0 without any.
  double clockOffset() const;

  std::deque<double> samples_;  // the last 200 delays, oldest first
  std::deque<double> offsets_;  // the last 20 offsets, oldest first
  uint64_t count_ = 0;          // delays sampled since launch
};

// Unix milliseconds with the fraction kept, -1 when the text is no valid time.
double parseIsoMs(const std::string& text);

// Seconds before the next reconnect after `failures` in a row; r in [0, 1].
double reconnectDelay(int failures, double r);

}  // namespace orvanta::online::stage
