/*
 * Checks what a run of the loop returns and which source callbacks it performs, and on which
 * thread. A source is created with a callback and an info pointer, added to the current thread's
 * loop and signalled; a later run then performs it. A run reports finished when the loop has no
 * source, timed out when it has one but no signal comes, and handled after a callback. The tests
 * share one thread's loop, so each destroys its sources before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/runloop/runloop.h"

namespace {
// Passed to the source as its info pointer, so it must outlive the source.
struct Counter {
  int performed = 0;
  std::thread::id on;
  orvanta_rl_source* resignal = nullptr;
  int resignal_times = 0;
};
void perform(void* info) {
  auto* c = static_cast<Counter*>(info);
  ++c->performed;
  c->on = std::this_thread::get_id();
  // With resignal_times at 2, the first and second calls signal again (2 to 1, 1 to 0) and the
  // third does not, which gives three calls from one outside signal.
  if (c->resignal && c->resignal_times-- > 0) orvanta_rl_source_signal(c->resignal);
}
}  // namespace

TEST(RunLoop, WithoutSourcesReturnsAtOnce) {
  EXPECT_EQ(orvanta_runloop_run(5.0, 1), ORVANTA_RL_FINISHED);
}

TEST(RunLoop, TimesOutWhenNothingIsSignalled) {
  Counter c;
  auto* s = orvanta_rl_source_create(perform, &c);
  orvanta_runloop_add_source(orvanta_runloop_current(), s);
  EXPECT_EQ(orvanta_runloop_run(0.01, 1), ORVANTA_RL_TIMED_OUT);
  EXPECT_EQ(c.performed, 0);
  orvanta_rl_source_destroy(s);
}

TEST(RunLoop, ASignalFromAnotherThreadIsPerformedOnTheLoopsThread) {
  Counter c;
  auto* s = orvanta_rl_source_create(perform, &c);
  orvanta_runloop_add_source(orvanta_runloop_current(), s);
  // The signal may come before or after the run starts waiting; either way the run must handle it.
  std::thread t([s] { orvanta_rl_source_signal(s); });
  EXPECT_EQ(orvanta_runloop_run(10.0, 1), ORVANTA_RL_HANDLED_SOURCE);
  t.join();
  EXPECT_EQ(c.performed, 1);
  EXPECT_EQ(c.on, std::this_thread::get_id());
  orvanta_rl_source_destroy(s);
}

TEST(RunLoop, ReturningAfterTheFirstSourceHandlesOnePerRun) {
  Counter c;
  auto* s = orvanta_rl_source_create(perform, &c);
  c.resignal = s;
  c.resignal_times = 2;
  orvanta_runloop_add_source(orvanta_runloop_current(), s);
  orvanta_rl_source_signal(s);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(orvanta_runloop_run(0.5, 1), ORVANTA_RL_HANDLED_SOURCE);
    EXPECT_EQ(c.performed, i);
  }
  // The source is still added but no longer signalled, hence timed out and not finished.
  EXPECT_EQ(orvanta_runloop_run(0.01, 1), ORVANTA_RL_TIMED_OUT);
  orvanta_rl_source_destroy(s);
}

TEST(RunLoop, EachThreadHasItsOwnLoop) {
  Counter c;
  auto* s = orvanta_rl_source_create(perform, &c);
  orvanta_runloop_add_source(orvanta_runloop_current(), s);
  orvanta_rl_source_signal(s);
  // Starts at -1 so that a result the thread never stored cannot pass for a real one.
  std::atomic<int> other{-1};
  std::thread t([&] { other = orvanta_runloop_run(0.01, 1); });
  t.join();
  EXPECT_EQ(other, ORVANTA_RL_FINISHED);
  EXPECT_EQ(c.performed, 0);
  EXPECT_EQ(orvanta_runloop_run(0.5, 1), ORVANTA_RL_HANDLED_SOURCE);
  orvanta_rl_source_destroy(s);
}

TEST(RunLoop, NestedRunsInsideAPerformWork) {
  struct Nest {
    orvanta_rl_source* inner = nullptr;
    int inner_done = 0;
    int nested_result = 0;
  } n;
  auto inner_perform = [](void* info) { ++static_cast<Nest*>(info)->inner_done; };
  auto outer_perform = [](void* info) {
    auto* nn = static_cast<Nest*>(info);
    orvanta_rl_source_signal(nn->inner);
    // Only this nested run can perform the inner source, as it was signalled just above; the outer
    // run still reports its own source as handled.
    nn->nested_result = orvanta_runloop_run(0.5, 1);
  };
  auto* outer = orvanta_rl_source_create(outer_perform, &n);
  n.inner = orvanta_rl_source_create(inner_perform, &n);
  orvanta_runloop_add_source(orvanta_runloop_current(), outer);
  orvanta_runloop_add_source(orvanta_runloop_current(), n.inner);
  orvanta_rl_source_signal(outer);
  EXPECT_EQ(orvanta_runloop_run(0.5, 1), ORVANTA_RL_HANDLED_SOURCE);
  EXPECT_EQ(n.nested_result, ORVANTA_RL_HANDLED_SOURCE);
  EXPECT_EQ(n.inner_done, 1);
  orvanta_rl_source_destroy(outer);
  orvanta_rl_source_destroy(n.inner);
}

TEST(RunLoop, RemovedSourcesAreNeverPerformed) {
  Counter c;
  auto* s = orvanta_rl_source_create(perform, &c);
  orvanta_runloop_add_source(orvanta_runloop_current(), s);
  orvanta_rl_source_signal(s);
  orvanta_runloop_remove_source(orvanta_runloop_current(), s);
  // The earlier signal does not keep the removed source alive in the loop, which is now empty and
  // so finishes without waiting.
  EXPECT_EQ(orvanta_runloop_run(0.01, 1), ORVANTA_RL_FINISHED);
  EXPECT_EQ(c.performed, 0);
  orvanta_rl_source_destroy(s);
}
