#pragma once
// Time for the share and the USB tunnel: the wall clock for pairing, the
// keep-alive timer and the tunnel threads' waits. Tests pass a time they
// move by hand, so no test sleeps.
#include <cstdint>
#include <functional>
#include <memory>

namespace orvanta::ipad {

class Time {
 public:
  virtual ~Time() = default;
  virtual int64_t wall_seconds() = 0;  // since 1970
  // Blocks the calling thread for that long.
  virtual void sleep(double seconds) = 0;
  // Runs `due` once, that long from now, on a thread of the time's own (or
  // the one moving a hand-moved time). `cancel` takes it back; a call
  // already under way may still finish.
  virtual uint64_t after(double seconds, std::function<void()> due) = 0;
  virtual void cancel(uint64_t id) = 0;
};

std::shared_ptr<Time> system_time();

}  // namespace orvanta::ipad
