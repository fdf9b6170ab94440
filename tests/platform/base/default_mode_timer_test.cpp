/*
 * Checks that DefaultModeTimer holds its calls back while a modal loop runs. The fixture replaces
 * the main executor with a manual clock and the modal check with a flag, so hours or fractions of
 * a second pass only when a test calls advance. The last test uses real Qt event loops and real
 * time instead.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <vector>

#include "platform/mainloop/default_mode_timer.h"
#include "platform/mainloop/main_queue.h"

namespace {

// A manual clock and a modal flag the test sets by hand.
class DefaultModeTimerTest : public ::testing::Test {
 protected:
  // Both settings are global and refer to members of this fixture, so TearDown must clear them
  // before the fixture goes away.
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    orvanta::setModalLoopProbe([this] { return modal; });
  }
  void TearDown() override {
    orvanta::setModalLoopProbe(nullptr);
    orvanta::setMainExecutorForTesting(nullptr);
  }
  orvanta::ManualExecutor clock;
  bool modal = false;
};

}  // namespace

TEST_F(DefaultModeTimerTest, OneShotDueUnderAModalLoopWaitsUntilItEnds) {
  orvanta::DefaultModeTimer timer;
  std::vector<double> firedAt;
  timer.startOnce(120, [&] { firedAt.push_back(clock.now()); });
  clock.advance(100);
  modal = true;
  clock.advance(60);  // due at 120, the sheet is still up at 160
  EXPECT_TRUE(firedAt.empty());
  EXPECT_TRUE(timer.isActive());
  modal = false;
  // The overdue call is not dropped: the timer looks again at short intervals, and a tenth of a
  // second is enough for it to find the flag down.
  clock.advance(0.1);
  ASSERT_EQ(firedAt.size(), 1u);
  EXPECT_GE(firedAt[0], 160.0 - 1e-6);
  EXPECT_LE(firedAt[0], 160.0 + orvanta::DefaultModeTimer::kModalRecheckSeconds + 1e-6);
  EXPECT_FALSE(timer.isActive());
  clock.advance(500);
  EXPECT_EQ(firedAt.size(), 1u);
}

// A one-shot waits, but a repeating tick that falls due under a modal loop is lost and not made up
// later. The rhythm stays, so the next tick is at 12.5.
TEST_F(DefaultModeTimerTest, RepeatingTickSkipsUnderAModalLoop) {
  orvanta::DefaultModeTimer timer;
  std::vector<double> ticks;
  timer.startRepeating(2.5, [&] { ticks.push_back(clock.now()); });
  clock.advance(5.0);  // 2.5, 5.0
  modal = true;
  clock.advance(5.0);  // 7.5, 10.0 skipped
  modal = false;
  clock.advance(2.5);  // 12.5
  EXPECT_EQ(ticks, (std::vector<double>{2.5, 5.0, 12.5}));
  EXPECT_TRUE(timer.isActive());
}

TEST_F(DefaultModeTimerTest, StopRestartAndDestructionCancel) {
  int a = 0, b = 0, c = 0;
  orvanta::DefaultModeTimer timer;
  timer.startOnce(1, [&] { ++a; });
  timer.startOnce(2, [&] { ++b; });  // replaces the first
  clock.advance(3);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);

  timer.startRepeating(1, [&] { ++c; });
  clock.advance(2);
  timer.stop();
  EXPECT_EQ(clock.pending(), 0u);  // nothing is left waiting
  clock.advance(5);
  EXPECT_EQ(c, 2);
  EXPECT_FALSE(timer.isActive());

  {
    // Destroyed while still armed; if its call survived, a would become 1.
    orvanta::DefaultModeTimer gone;
    gone.startOnce(1, [&] { ++a; });
  }
  clock.advance(2);
  EXPECT_EQ(a, 0);
}

TEST_F(DefaultModeTimerTest, ACallMayArmItsTimerAgainOrStopIt) {
  orvanta::DefaultModeTimer timer;
  std::vector<double> at;
  // The function has a name so that it can arm the timer with itself again. It stops at the third
  // entry: 120, then 150, then 180.
  std::function<void()> check = [&] {
    at.push_back(clock.now());
    if (at.size() < 3) timer.startOnce(30, check);
  };
  timer.startOnce(120, check);
  clock.advance(300);
  EXPECT_EQ(at, (std::vector<double>{120, 150, 180}));

  int ticks = 0;
  timer.startRepeating(1, [&] {
    // Stopping from within the timer's own call must hold at once; eight more ticks would fit into
    // the ten seconds.
    if (++ticks == 2) timer.stop();
  });
  clock.advance(10);
  EXPECT_EQ(ticks, 2);
}

// Without a probe, a nested event loop (a dialog run inside the main loop)
// counts as modal, while a Qt timer of the common modes still fires there.
TEST(DefaultModeTimerQt, WaitsForADialogRunInsideTheMainLoop) {
  QEventLoop mainLoop;
  QDialog dialog;
  orvanta::DefaultModeTimer timer;
  bool firedInDialog = false, firedAfter = false, commonFired = false;
  // Runs once mainLoop has started, so the dialog's loop is nested inside it.
  QTimer::singleShot(0, &mainLoop, [&] {
    // Due at 0.02 s, while the dialog stays up until about 0.1 s. The call must wait for the
    // dialog to close, and then ends the main loop.
    timer.startOnce(0.02, [&] {
      if (dialog.isVisible()) firedInDialog = true;
      firedAfter = true;
      mainLoop.quit();
    });
    orvanta::mainAfter(0.1, [&] {
      commonFired = true;
      dialog.done(0);
    });
    dialog.exec();
  });
  QTimer::singleShot(5000, &mainLoop, &QEventLoop::quit);  // safety net only
  mainLoop.exec();
  EXPECT_TRUE(commonFired);
  EXPECT_TRUE(firedAfter);
  EXPECT_FALSE(firedInDialog);
}
