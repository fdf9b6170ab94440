#pragma once
// Waiting on the Qt loop in the discovery tests.
#include <gtest/gtest.h>

#include "platform/mainloop/main_queue.h"
#include "qt_loop.h"

namespace orvanta::test {

template <class Pred>
bool until(Pred pred) {
  return runLoopUntil(pred, 5000, [] {});
}

// Everything handed to the main queue before this call has run.
inline void settle() {
  bool done = false;
  mainAsync([&] { done = true; });
  ASSERT_TRUE(until([&] { return done; }));
}

}  // namespace orvanta::test
