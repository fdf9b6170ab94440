// The pacer, the rate-limit hold, the governor and the back-offs on handed-in time.
#include <gtest/gtest.h>

#include "online/engine/core/pacing.h"

using namespace orvanta::online;

// Checks the timing rules that decide when a call may go out, how many uploads run side by side
// and how long a failed one waits. The functions take the time and the random draw as arguments,
// so the results are exact and nothing sleeps. The pacer is a token bucket whose rate falls on 429
// and 503 and climbs back on successes; the hold step works out how long a rate limit stops
// everything. The governor moves the parallel limit, and the back-off functions turn a category, a
// code and a try count into milliseconds.
TEST(ControlPacer, FourAtOnceThenOneEveryHalfSecond) {
  ControlPacer p = make_control_pacer(std::nullopt, std::nullopt, 100);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pacer_try_take(p, 0, 100), 0) << i;
  // The bucket started with 4 tokens and is now empty. At 2 tokens a second the next is 0.5 s
  // away; a quarter second later half a token has gathered and 0.25 s remain.
  EXPECT_DOUBLE_EQ(pacer_try_take(p, 0, 100), 0.5);
  EXPECT_DOUBLE_EQ(pacer_try_take(p, 0, 100.25), 0.25);
  EXPECT_EQ(pacer_try_take(p, 0, 100.5), 0);
  EXPECT_GT(pacer_try_take(p, 0, 100.5), 0);
  EXPECT_EQ(pacer_try_take(p, 0, 101), 0);
  // Idle for a minute: the bucket holds no more than its burst.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pacer_try_take(p, 0, 160), 0) << i;
  // Idle since 101, the bucket could have gained 59 s times 2, or 118 tokens. The cap of 4 is what
  // makes the fifth call wait.
  EXPECT_GT(pacer_try_take(p, 0, 160), 0);
}

TEST(ControlPacer, NoTokenDuringAHold) {
  ControlPacer p = make_control_pacer(std::nullopt, std::nullopt, 0);
  // The wait is the rest of the hold, 30 - 10 = 20 s, although tokens are there. A refused call
  // must not spend one, so all four remain, and the end of the hold itself already counts as free.
  EXPECT_DOUBLE_EQ(pacer_try_take(p, 30, 10), 20);
  EXPECT_EQ(p.tokens, 4);
  EXPECT_EQ(pacer_try_take(p, 30, 30), 0);
}

TEST(ControlPacer, SettingsAndTheirFloorsTable) {
  struct Case {
    std::optional<double> rate, burst;
    double wantRate, wantBurst;
  };
  // A missing, zero or negative setting takes the default, 2 a second and a burst of 4. A small
  // positive one is raised to the floor instead: 0.1 becomes 0.2 and 0.5 becomes 1. Large values
  // pass unchanged.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 2.0, 4.0}, {0, 0, 2.0, 4.0},   {-3, -1, 2.0, 4.0},
      {0.1, 0.5, 0.2, 1.0},                   {7, 12, 7.0, 12.0}, {1000, 1000, 1000, 1000},
  };
  for (const auto& c : cases) {
    const ControlPacer p = make_control_pacer(c.rate, c.burst, 5);
    EXPECT_DOUBLE_EQ(p.rate, c.wantRate);
    // The configured rate is kept as the ceiling, because the current rate falls after a rate
    // limit and must find its way back.
    EXPECT_DOUBLE_EQ(p.max_rate, c.wantRate);
    EXPECT_DOUBLE_EQ(p.burst, c.wantBurst);
    EXPECT_DOUBLE_EQ(p.tokens, c.wantBurst) << "the bucket starts full";
    EXPECT_DOUBLE_EQ(p.last, 5);
    EXPECT_DOUBLE_EQ(p.last_change, 5);
  }
}

TEST(ControlPacer, RateLimitsHalveDownToTheFloor) {
  ControlPacer p = make_control_pacer(std::nullopt, std::nullopt, 0);
  // Starting at 2, the rate halves to 1, 0.5 and 0.25. The next half, 0.125, lies below the floor
  // of 0.2 and is raised to it, and the fifth limit changes nothing.
  const double want[] = {1.0, 0.5, 0.25, 0.2, 0.2};
  for (int i = 0; i < 5; ++i) {
    const PacerSlowdown s = pacer_note_status(p, i % 2 ? 503 : 429, 10 + i);
    EXPECT_DOUBLE_EQ(p.rate, want[i]) << i;
    EXPECT_EQ(s.slowed, i < 4) << "only a real drop is logged, " << i;
    // The bucket is emptied as well; tokens left in it would let a burst go out right after the
    // service asked for less.
    EXPECT_EQ(p.tokens, 0);
  }
}

TEST(ControlPacer, SuccessesGrowTheRateBackOncePerMinute) {
  ControlPacer p = make_control_pacer(std::nullopt, std::nullopt, 0);
  pacer_note_status(p, 429, 0);
  ASSERT_DOUBLE_EQ(p.rate, 1.0);
  pacer_note_status(p, 200, 30);
  EXPECT_DOUBLE_EQ(p.rate, 1.0) << "less than 60 s after the change";
  // Exactly 60 s after the change is enough. The rise is a factor of 1.1, so 1.0 becomes 1.1 here
  // and 1.21 at 120, while 119 comes one second too early.
  pacer_note_status(p, 201, 60);
  EXPECT_DOUBLE_EQ(p.rate, 1.1);
  pacer_note_status(p, 204, 119);
  EXPECT_DOUBLE_EQ(p.rate, 1.1);
  pacer_note_status(p, 299, 120);
  EXPECT_NEAR(p.rate, 1.21, 1e-12);
  // These are steps three to eight. Seven steps give about 1.95 and the eighth would give 2.14, so
  // it is cut to the configured 2.
  for (int step = 3; step <= 8; ++step) pacer_note_status(p, 200, 60.0 * step);
  EXPECT_DOUBLE_EQ(p.rate, 2.0) << "the eighth step reaches the configured rate";
  // At full rate a success restarts the minute, so the first rise after a
  // later 429 comes a minute after it.
  pacer_note_status(p, 200, 1000);
  EXPECT_DOUBLE_EQ(p.last_change, 1000);
  // Other statuses and no answer change nothing.
  const ControlPacer before = p;
  // The time 2000 is far more than a minute after the last change, so a status wrongly counted as
  // a success would move last_change.
  for (int status : {0, 301, 400, 401, 404, 500, 502}) {
    pacer_note_status(p, status, 2000);
    EXPECT_EQ(p.rate, before.rate) << status;
    EXPECT_EQ(p.last_change, before.last_change) << status;
  }
}

TEST(RateLimitHold, LengthsTable) {
  struct Case {
    const char* what;
    double holdUntil, lastAt;
    int64_t retryAfter;
    double now;
    int64_t wantMs;
    bool lengthens, announce;
  };
  // Lengths are kept between 1 s and 120 s, and a negative value means the header was absent. A
  // second limit soon after the last one, with no hold running, is raised to 60 s: 100 s apart
  // counts, 181 s does not. While a hold runs the asked length is taken as it is: 1000 + 5 ends
  // before 1050 and lengthens nothing, 1000 + 60 ends after 1010 and does.
  const std::vector<Case> cases = {
      {"Retry-After 120", 0, 0, 120, 1000, 120000, true, true},
      {"Retry-After 300 is cut to 120", 0, 0, 300, 1000, 120000, true, true},
      {"Retry-After 0 holds 1 s", 0, 0, 0, 1000, 1000, true, true},
      {"no Retry-After holds 60 s", 0, 0, -1, 1000, 60000, true, true},
      {"an overlong number holds 120 s", 0, 0, 999999999, 1000, 120000, true, true},
      {"30 s ahead", 0, 0, 30, 1000, 30000, true, true},
      {"a repeat 100 s after the last, its hold over, holds 60 s", 960, 900, 5, 1000, 60000, true, true},
      {"181 s after the last is no repeat", 0, 819, 5, 1000, 5000, true, true},
      {"during a 60 s hold a shorter one changes nothing", 1050, 990, 5, 1000, 5000, false, false},
      {"during a hold a later end lengthens it, unlogged", 1010, 990, 60, 1000, 60000, true, false},
  };
  for (const auto& c : cases) {
    const RateLimitHoldStep s = rate_limit_hold_step(c.holdUntil, c.lastAt, c.retryAfter, c.now);
    EXPECT_EQ(s.length_ms, c.wantMs) << c.what;
    // The end is always now plus the length, even when that is earlier than the running hold. The
    // caller must look at lengthens before storing it.
    EXPECT_DOUBLE_EQ(s.new_end, c.now + c.wantMs / 1000.0) << c.what;
    EXPECT_EQ(s.lengthens, c.lengthens) << c.what;
    EXPECT_EQ(s.announce, c.announce) << c.what;
  }
}

TEST(ParallelGovernor, GrowsAfterFourSuccessesAndHalvesOnCongestion) {
  ParallelGovernor g;
  // Four successes raise 6 to 7 and the count starts again. Halving rounds down, so 7 gives 3, and
  // 3 would give 1 but stops at the minimum of 2.
  g.limit = 6;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(governor_note_success(g));
  EXPECT_TRUE(governor_note_success(g));
  EXPECT_EQ(g.limit, 7);
  EXPECT_EQ(g.landed_since_change, 0);
  EXPECT_TRUE(governor_halve(g));
  EXPECT_EQ(g.limit, 3);
  EXPECT_TRUE(governor_halve(g));
  EXPECT_EQ(g.limit, 2);
  EXPECT_FALSE(governor_halve(g)) << "the minimum stays";
  EXPECT_EQ(g.limit, 2);
  // A new governor is already at its maximum of 10. Successes there are not saved up, so the count
  // stays 0 and cannot cause a rise right after a later halving.
  ParallelGovernor full;
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(governor_note_success(full));
  EXPECT_EQ(full.limit, 10);
  EXPECT_EQ(full.landed_since_change, 0);
  for (const char* code : {"stall", "deadline", "timeout", "slowdown"}) EXPECT_TRUE(is_congestion_code(code)) << code;
  // A 429 is not congestion here, since it has its own hold and pacer slowdown.
  for (const char* code : {"offline", "s3", "429", "expired", ""}) EXPECT_FALSE(is_congestion_code(code)) << code;
}

TEST(Backoff, RandomFraction) {
  EXPECT_DOUBLE_EQ(random_fraction(0), 0);
  // The highest draw stays below 1, so a delay never quite reaches its window.
  EXPECT_DOUBLE_EQ(random_fraction(0xFFFFFFFFu), 0.999999);
  EXPECT_NEAR(random_fraction(0x80000000u), 0.5, 1e-9);
}

TEST(Backoff, FinishDelaysTable) {
  using C = FailureCategory;
  const uint32_t top = 0xFFFFFFFFu, half = 0x80000000u;
  struct Case {
    const char* what;
    C stored;
    const char* code;
    int32_t retries;
    uint32_t draw;
    int64_t want;
  };
  // The window is 2 to the number of tries in seconds, cut to the category's cap, and the draw
  // picks a point in it, but never under 1 s. At try 3 the window is 8 s: the top draw gives 7999
  // ms and half gives 4000. At try 6 the 64 s are cut to 60. The codes expired and quota, and a
  // rate limit, have fixed waits that ignore the draw.
  const std::vector<Case> cases = {
      {"a first failure waits 1 s", C::Offline, "offline", 0, top, 1000},
      {"a first server error waits 1 s", C::ServerError, "presign", 0, top, 1000},
      {"Offline at try 3, highest draw", C::Offline, "offline", 3, top, 7999},
      {"Offline at try 3, half", C::Offline, "offline", 3, half, 4000},
      {"Offline at try 3, lowest draw is raised to 1 s", C::Offline, "offline", 3, 0, 1000},
      {"Offline at try 6 reaches the 60 s cap", C::Offline, "offline", 6, top, 59999},
      {"StorageRetry is capped at 60 s", C::StorageRetry, "s3", 12, top, 59999},
      {"ServerError at try 7: 128 s capped at 120 s", C::ServerError, "store", 7, top, 119999},
      {"NoGallery is capped at 300 s", C::NoGallery, "presign", 20, top, 299999},
      {"AuthExpired is capped at 300 s", C::AuthExpired, "401", 20, half, 150000},
      {"expired waits 1 s at any try", C::StorageRetry, "expired", 5, top, 1000},
      {"quota waits 900 s", C::QuotaFull, "quota", 0, 0, 900000},
      {"rate limited waits 60 s", C::RateLimited, "429", 4, 0, 60000},
  };
  for (const auto& c : cases) EXPECT_EQ(finish_failure_delay_ms(c.stored, c.code, c.retries, c.draw), c.want) << c.what;
}

TEST(Backoff, LaunchDelaysTable) {
  using C = FailureCategory;
  const uint32_t top = 0xFFFFFFFFu;
  // Launch failures use the same windows: 1 s, 2 s and 4 s for tries 0, 1 and 2, then the caps.
  // The rate-limited wait is fixed, so the lowest draw does not shorten it, while for AuthExpired
  // that draw falls to the 1 s floor.
  EXPECT_EQ(launch_failure_delay_ms(C::RateLimited, 0, 0), 60000);
  EXPECT_EQ(launch_failure_delay_ms(C::ServerError, 0, top), 1000);
  EXPECT_EQ(launch_failure_delay_ms(C::ServerError, 1, top), 1999);
  EXPECT_EQ(launch_failure_delay_ms(C::ServerError, 2, top), 3999);
  EXPECT_EQ(launch_failure_delay_ms(C::ServerError, 9, top), 119999) << "missing files recheck within 2 minutes";
  EXPECT_EQ(launch_failure_delay_ms(C::StorageRetry, 9, top), 59999);
  EXPECT_EQ(launch_failure_delay_ms(C::NoGallery, 12, top), 299999);
  EXPECT_EQ(launch_failure_delay_ms(C::AuthExpired, 3, 0), 1000);
}
