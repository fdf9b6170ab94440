/*
 * Exercises two kinds of dispatch. The manual executor runs tasks on the test's own thread against
 * a clock that moves only through advance(), so order and times can be compared exactly. The
 * serial queue, the group and the global work run on other threads, and their results are read
 * only after a call that waits: sync, destruction, waitFor or globalAsyncIdleWithin.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

using orvanta::ManualExecutor;

TEST(ManualExecutor, RunsDueTasksInTimeThenPostOrder) {
  ManualExecutor ex;
  std::vector<std::string> order;
  // The two 1.0 tasks are posted around the 0.5 one, so "a" first proves sorting by due time and
  // "b" before "c" proves that equal times keep post order.
  ex.postAfter(1.0, [&] { order.push_back("b"); });
  ex.postAfter(0.5, [&] { order.push_back("a"); });
  ex.postAfter(1.0, [&] { order.push_back("c"); });
  ex.post([&] { order.push_back("now"); });
  EXPECT_TRUE(order.empty());
  ex.advance(0.75);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "a"}));
  EXPECT_DOUBLE_EQ(ex.now(), 0.75);
  // 0.75 + 0.25 is exactly 1.0, so a task due at the very time the clock reaches must run.
  ex.advance(0.25);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "a", "b", "c"}));
  EXPECT_EQ(ex.pending(), 0u);
}

TEST(ManualExecutor, TasksPostedWhileRunningFallDueInTheSameAdvance) {
  ManualExecutor ex;
  std::vector<double> seen;
  std::function<void()> tick = [&] {
    seen.push_back(ex.now());
    // The delay counts from the running task's due time, not from the end of the advance: 2, 4 and
    // 6 fall within 7.0, and 8 and 10 wait for the next advance.
    if (seen.size() < 5) ex.postAfter(2.0, tick);
  };
  ex.postAfter(2.0, tick);
  ex.advance(7.0);
  EXPECT_EQ(seen, (std::vector<double>{2.0, 4.0, 6.0}));
  ex.advance(100);
  EXPECT_EQ(seen.size(), 5u);
}

TEST(SerialQueue, RunsInOrderOnItsOwnThreadAndSyncWaits) {
  orvanta::SerialQueue q("com.orvanta.tether.test");
  std::vector<int> order;
  // The index is captured by value because the loop has moved on when the task runs. The vector
  // needs no lock: the queue's thread alone writes it, and sync comes before the first read.
  for (int i = 0; i < 100; ++i) q.async([&order, i] { order.push_back(i); });
  bool onQueue = false;
  q.sync([&] { onQueue = q.isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(q.isCurrent());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // sync from the queue itself must not deadlock
  int inner = 0;
  q.sync([&] { q.sync([&] { inner = 1; }); });
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(q.label(), "com.orvanta.tether.test");
}

TEST(SerialQueue, DrainsQueuedWorkBeforeDestruction) {
  std::atomic<int> n{0};
  {
    orvanta::SerialQueue q("drain");
    for (int i = 0; i < 50; ++i) q.async([&] { ++n; });
  }
  EXPECT_EQ(n.load(), 50);
}

TEST(Group, WaitsForGlobalWorkAndNotifies) {
  orvanta::Group g;
  std::atomic<int> n{0};
  for (int i = 0; i < 8; ++i) {
    // Entered before the work is posted; entering inside the task would let waitFor find an empty
    // group before any task had started.
    g.enter();
    orvanta::globalAsync(i % 2 ? orvanta::QoS::Utility : orvanta::QoS::UserInitiated, [&] {
      ++n;
      g.leave();
    });
  }
  EXPECT_TRUE(g.waitFor(30));
  EXPECT_EQ(n.load(), 8);
  ManualExecutor ex;
  bool notified = false;
  g.notify(ex, [&] { notified = true; });
  ex.runReady();
  EXPECT_TRUE(notified);
}

TEST(GlobalAsync, IdleWaitsForRunningAndQueuedWork) {
  std::mutex gate;
  // Holding the gate keeps all 40 tasks unfinished, started or not, so the zero-time idle check
  // has to fail. It must be released before the long wait.
  std::unique_lock<std::mutex> held(gate);
  std::atomic<int> done{0};
  for (int i = 0; i < 40; ++i)
    orvanta::globalAsync(orvanta::QoS::Utility, [&] {
      std::lock_guard<std::mutex> l(gate);
      ++done;
    });
  EXPECT_FALSE(orvanta::globalAsyncIdleWithin(0));
  held.unlock();
  EXPECT_TRUE(orvanta::globalAsyncIdleWithin(30));
  EXPECT_EQ(done.load(), 40);
}
