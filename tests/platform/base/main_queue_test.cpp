/*
 * Checks how work reaches the main thread: after a delay, from another thread, through a manual
 * clock, or with the caller waiting. The tests run Qt loops themselves, because queued work needs
 * one to be delivered.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <thread>

#include "base/qt/qt_text.h"
#include "platform/mainloop/main_queue.h"

TEST(MainQueue, MainAfterFiresInsideAModalDialog) {
  QDialog dialog;
  bool fired = false;
  // The result 7 can come only from this call; the fallback below closes the dialog with -1.
  orvanta_main_after(0.01, [&] {
    fired = true;
    dialog.done(7);
  });
  QTimer::singleShot(5000, &dialog, [&] { dialog.done(-1); });  // safety net only
  EXPECT_EQ(dialog.exec(), 7);
  EXPECT_TRUE(fired);
}

TEST(MainQueue, MainAfterFromAnotherThreadRunsOnTheMainThread) {
  QEventLoop loop;
  std::thread::id ranOn;
  std::thread t([&] {
    orvanta::mainAfter(0, [&] {
      ranOn = std::this_thread::get_id();
      loop.quit();
    });
  });
  // The thread is finished before the loop starts, so the request must stay queued until then.
  t.join();
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(orvanta::isMainThread());
}

TEST(MainQueue, ManualExecutorTakesOverDelays) {
  orvanta::ManualExecutor ex;
  orvanta::setMainExecutorForTesting(&ex);
  int n = 0;
  orvanta_main_after(1.15, [&] { ++n; });
  // Qt's own loop must not run the call now; only the clock does, at 1.0 + 0.15 seconds.
  QCoreApplication::processEvents();
  EXPECT_EQ(n, 0);
  ex.advance(1.0);
  EXPECT_EQ(n, 0);
  ex.advance(0.15);
  EXPECT_EQ(n, 1);
  orvanta::setMainExecutorForTesting(nullptr);
}

TEST(MainQueue, MainSyncIsInlineOnMainAndWaitsElsewhere) {
  int v = 0;
  orvanta::mainSync([&] { v = 1; });
  EXPECT_EQ(v, 1);
  std::atomic<bool> done{false};
  std::thread t([&] {
    // This blocks until the main thread has run the call. The main thread therefore processes
    // events before it joins; joining first would leave both waiting for each other.
    orvanta::mainSync([&] { v = 2; });
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  t.join();
  EXPECT_EQ(v, 2);
}
