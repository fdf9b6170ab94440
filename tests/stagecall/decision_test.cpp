// The relay decision, push delays, ISO times and the reconnect delay.
#include <gtest/gtest.h>

#include <string>

#include "stagecall/core/decision.h"

using namespace orvanta::online::stage;

namespace {

// Checks the pure functions behind the live stage link: what to do with a pushed frame, how push
// delays are measured, how ISO times are read and how long to wait before reconnecting. The three
// builders below make pushes and held states with -1 for values that are not given, so a table row
// spells out only what matters to it. The delay tests also look at the stored samples and offsets
// directly, to pin the limits on how many are kept.
Push frame(const char* t, int64_t version = -1) {
  Push p;
  p.t = t;
  p.version = version;
  return p;
}
// Works on a copy, so one base frame can serve several cases. The state's version is separate from
// the frame's: a frame with version 4 may carry a state with version -1, which leads to a fetch.
Push withState(Push p, int64_t version, int64_t lineup = -1, int64_t content = -1) {
  p.hasState = true;
  p.stateVersion = version;
  p.stateLineup = lineup;
  p.stateContentVersion = content;
  return p;
}
// The default album 12 matches the push made for album 12 below, and a frame that names no album
// passes too. With chosen lineup 0 and seen lineup -1, a state that names a lineup can't be placed
// yet.
Held held(int64_t version, int64_t chosen = 0, int64_t seen = -1, int64_t album = 12, bool hub = false) {
  Held h;
  h.album = album;
  h.version = version;
  h.chosenLineup = chosen;
  h.seenLineup = seen;
  h.viaHub = hub;
  return h;
}

// The last member is compared only for rows that expect kApply, so the other rows can leave it
// out.
struct DecideCase {
  const char* what;
  Push push;
  Held held;
  int action;
  const char* reason;
  bool rows = false;
};

// Rows overlap on purpose to pin the order of the rules. A held state that follows the hub answers
// kHub although version 9 is newer than 1, and a hello without a state fetches although its
// version 1 is below the held 9.
TEST(StageDecision, EachFrameMeetsTheFirstRuleThatDecides) {
  Push album12 = frame("version", 8);
  album12.album = 12;
  Push otherAlbum = album12;
  otherAlbum.album = 13;
  Push noAlbum = frame("version", 8);
  // Here the lineup is on the frame itself, not in a state; 7 against the chosen 5 is ignored even
  // though version 9 is newer than 1.
  Push lineup7 = frame("version", 9);
  lineup7.lineup = 7;
  const DecideCase cases[] = {
      {"ping", frame("ping"), held(1), kIgnore, "not a lineup message"},
      {"idle", frame("idle"), held(1), kIgnore, "not a lineup message"},
      {"presence", frame("presence"), held(1), kIgnore, "not a lineup message"},
      {"no type", frame(""), held(1), kIgnore, "not a lineup message"},
      {"album 12, none held", album12, held(1, 0, -1, 0), kIgnore, "another album"},
      {"another album", otherAlbum, held(1), kIgnore, "another album"},
      {"album -1 passes", noAlbum, held(7), kFetch, "newer version without a state"},
      {"via hub, even with a newer state", withState(frame("version", 9), 9), held(1, 0, -1, 12, true), kHub,
       "following the venue hub"},
      {"hello with a newer state", withState(frame("hello", 3), 3), held(2), kApply, "newer state"},
      {"hello without a state", frame("hello", 1), held(9), kFetch, "hello without a state (a gap)"},
      {"version 8 over 7", frame("version", 8), held(7), kFetch, "newer version without a state"},
      {"version 8 over 8", frame("version", 8), held(8), kIgnore, "late or duplicate"},
      {"version 8 over 9", frame("version", 8), held(9), kIgnore, "late or duplicate"},
      {"version 0 over none", frame("version", 0), held(-1), kFetch, "newer version without a state"},
      {"another lineup without a state", lineup7, held(1, 5), kIgnore, "another lineup"},
      {"a state without a version", withState(frame("version", 4), -1), held(1), kFetch, "a state without a version"},
      {"a state of another lineup", withState(frame("version", 4), 4, 7), held(1, 5), kIgnore, "another lineup"},
      {"lineup not known yet", withState(frame("version", 4), 4, 5), held(1, 0, -1), kFetch, "lineup not known yet"},
      {"seen lineup 0 goes on to the version", withState(frame("version", 4), 4, 5), held(1, 0, 0), kApply,
       "newer state"},
      {"a hello goes on to the version", withState(frame("hello", 4), 4, 5), held(1, 0, -1), kApply, "newer state"},
      {"a late state", withState(frame("version", 4), 4), held(4), kIgnore, "late or duplicate"},
      {"content -1: rows unchanged", withState(frame("version", 5), 5, -1, -1), held(4), kApply, "newer state", false},
      {"content changed", withState(frame("version", 5), 5, -1, 3), held(4), kApply, "newer state", true},
  };
  for (const auto& c : cases) {
    const Decision d = decide(c.push, c.held);
    EXPECT_EQ(d.action, c.action) << c.what;
    EXPECT_STREQ(d.reason, c.reason) << c.what;
    if (c.action == kApply) EXPECT_EQ(d.rowsChanged, c.rows) << c.what;
  }
}

// Both states are newer (5 over 4) and differ only in content: 3 against the held 3 leaves the
// rows alone, 4 against 3 marks them as changed.
TEST(StageDecision, ContentVersionComparesWithTheHeldOne) {
  Held h = held(4);
  h.contentVersion = 3;
  EXPECT_FALSE(decide(withState(frame("version", 5), 5, -1, 3), h).rowsChanged);
  EXPECT_TRUE(decide(withState(frame("version", 5), 5, -1, 4), h).rowsChanged);
}

TEST(StageDelays, PercentilesAreNearestRank) {
  DelayStats d;
  // With no samples the answer is 0 and not an error.
  EXPECT_EQ(d.percentile(50), 0);
  d.sample(1000, 1250);
  // A single sample is the answer for every percentile, including 0, so the rank never falls below
  // the first.
  for (double p : {0.0, 1.0, 50.0, 95.0, 100.0}) EXPECT_EQ(d.percentile(p), 250) << p;
  d.sample(1000, 1100);
  d.sample(1000, 1400);
  d.sample(1000, 1300);
  EXPECT_EQ(d.percentile(50), 250);  // the second smallest of four
  // The sorted samples are 100, 250, 300 and 400; 95 percent of four is 3.8, which rounds up to
  // the fourth.
  EXPECT_EQ(d.percentile(95), 400);
}

TEST(StageDelays, DelaysUseTheFastestFramesOffsetAndNeverGoBelowZero) {
  DelayStats d;
  d.addOffset(-500);
  d.addOffset(200);
  d.addOffset(100);
  // The largest offset wins, not the latest or the average.
  EXPECT_EQ(d.clockOffset(), 200);
  EXPECT_EQ(d.sample(10'000, 10'300), 500);
  EXPECT_EQ(d.sample(20'000, 19'000), 0);  // issued ahead of the local time plus the offset
  // With the three offsets from above, 28 have been added; the 20 kept are 5 to 24, so the oldest
  // go first.
  for (int i = 0; i < 25; ++i) d.addOffset(i);
  EXPECT_EQ(d.offsets_.size(), 20u);
  EXPECT_EQ(d.offsets_.front(), 5);
}

// The samples are 0 to 200, and adding the last one drops the 0. The total keeps counting, so it
// can exceed the number of stored samples.
TEST(StageDelays, TheOldestSampleGoesAtTwoHundredAndOneWhileTheCountGoesOn) {
  DelayStats d;
  for (int i = 0; i < 201; ++i) d.sample(0, i);
  EXPECT_EQ(d.samples_.size(), 200u);
  EXPECT_EQ(d.samples_.front(), 1);
  EXPECT_EQ(d.count_, 201u);
}

// A missing zone is read as UTC, and an offset is subtracted: 10:00 at +02:00 is 08:00 UTC,
// 7200000 ms less than the first row. Second 60 runs over into the next day, here the start of
// 2017. A space may stand for the T and a small z for the Z, but a small t is refused; what can't
// be read gives -1.
TEST(StageTimes, IsoTimesReadAsUnixMilliseconds) {
  const std::pair<const char*, double> cases[] = {
      {"2024-05-01T10:00:00Z", 1714557600000},
      {"2024-05-01 10:00:00.25+02:00", 1714550400250},
      {"2024-05-01T10:00:00-0530", 1714577400000},
      {"2024-05-01T10:00:00", 1714557600000},
      {"2024-05-01T10:00:00z", 1714557600000},
      {"2024-05-01T10:00:00.", 1714557600000},
      {"2024-05-01T10:00:00.125Z", 1714557600125},
      {"2024-05-01T10:00:00+02", 1714550400000},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"2024-13-01T10:00:00Z", -1},
      {"2024-05-01t10:00:00Z", -1},
      {"2024-05-01T10:00:00Q", -1},
      {"2024-05-01T24:00:00Z", -1},
      {"2024-05-01T10:00:00+x", -1},
      {"2024-05-01", -1},
      {"", -1},
      {"soon", -1},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parseIsoMs(text), ms) << text;
}

// The random value r scales a rung: 0 gives 0.7 times, 0.5 the rung itself and 1 gives 1.3 times.
// Attempt 7 is thus 30 x 1.3 = 39, and attempt 1 with r cut from 5 to 1 is 2 x 1.3 = 2.6. A
// negative attempt counts as the first.
TEST(StageReconnect, TheLadderIsJittered) {
  EXPECT_DOUBLE_EQ(reconnectDelay(0, 0), 0.7);
  EXPECT_DOUBLE_EQ(reconnectDelay(7, 1), 39);
  EXPECT_DOUBLE_EQ(reconnectDelay(-3, 0.5), 1);
  EXPECT_DOUBLE_EQ(reconnectDelay(2, 0.5), 5);
  EXPECT_DOUBLE_EQ(reconnectDelay(1, 5), 2.6);  // r is clamped
}

}  // namespace
