/*
 * Feeds a quit watch made-up times, so nothing sleeps: a quit is asked for, begins and ends, and
 * next() returns what to do at a given time and when to look again. The watch keeps state between
 * calls, so the order of the next() calls matters.
 */
#include "platform/dispatch/quit_watch.h"

#include <gtest/gtest.h>

using orvanta::QuitWatch;
using Action = QuitWatch::Action;

TEST(QuitWatch, AQuitHeldUpByTheMainThreadIsSaidOnceThenEnded) {
  // With a request at 100, the first two limits fall at 105 (warn) and 120 (end). The third, 90,
  // counts from the start of the quit.
  QuitWatch w(5, 20, 90);
  EXPECT_EQ(w.next(0).action, Action::Wait);
  EXPECT_EQ(w.next(0).lookAgainAt, -1) << "nothing asked: nothing to look at";
  w.asked(100);
  EXPECT_EQ(w.next(100).action, Action::Wait);
  EXPECT_EQ(w.next(100).lookAgainAt, 105);
  const auto warn = w.next(105);
  EXPECT_EQ(warn.action, Action::Warn);
  EXPECT_EQ(warn.lookAgainAt, 120);
  // The call at 105 used up the warning, so a later time before 120 only waits.
  EXPECT_EQ(w.next(110).action, Action::Wait) << "said once";
  EXPECT_EQ(w.next(119.9).lookAgainAt, 120);
  EXPECT_EQ(w.next(120).action, Action::End);
}

TEST(QuitWatch, AQuitThatBeganHasItsOwnBoundAndOneThatEndedNeedsNothing) {
  QuitWatch w(5, 20, 90);
  w.asked(0);
  // Beginning at 3 replaces the limit at 20 with 3 + 90 = 93, which is why 30 still waits.
  w.begun(3);
  EXPECT_EQ(w.next(30).action, Action::Wait) << "its own waits run";
  EXPECT_EQ(w.next(30).lookAgainAt, 93);
  EXPECT_EQ(w.next(93).action, Action::End);
  w.ended();
  EXPECT_EQ(w.next(500).action, Action::Wait);

  // A quit from the menu: begun without a signal.
  QuitWatch menu(5, 20, 90);
  menu.begun(10);
  EXPECT_TRUE(menu.askedAlready());
  EXPECT_EQ(menu.next(60).action, Action::Wait);
  menu.ended();
  EXPECT_EQ(menu.next(200).action, Action::Wait);
}

TEST(QuitWatch, TheRequestIsSeenByEveryThread) {
  // The flag outlives a single test, so it is cleared on both sides.
  orvanta::clearQuitRequestedForTesting();
  EXPECT_FALSE(orvanta::quitRequested());
  orvanta::noteQuitRequested();
  EXPECT_TRUE(orvanta::quitRequested());
  orvanta::clearQuitRequestedForTesting();
}
