#pragma once
// The engine's arithmetic of pace: the token bucket every control request
// shares, the rate-limit hold, the governor of parallel uploads and the
// waits before a failed upload is tried again. Pure functions of the state
// and the time handed in, so they are tested without threads or clocks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "online/db/db.h"

namespace orvanta::online {

// The request pacer (a token bucket). Times are engine seconds.
struct ControlPacer {
  double rate = 2.0;      // requests per second handed out now
  double max_rate = 2.0;  // the configured rate; growth stops there
  double burst = 4.0;     // the most requests sent at once
  double tokens = 4.0;
  double last = 0;         // last refill
  double last_change = 0;  // last change of rate, or last success at max_rate
};

// The configured rate and burst: absent or not above 0 gives 2 per second and
// 4; below 0.2 and 1 they are raised to those floors. The bucket starts full.
ControlPacer make_control_pacer(std::optional<double> rate, std::optional<double> burst, double now);

// 0 when a token was taken, else the seconds to wait (nothing taken). No
// token is handed out before `hold_until`.
double pacer_try_take(ControlPacer& pacer, double hold_until, double now);

struct PacerSlowdown {
  bool slowed = false;
  double old_rate = 0;
  double new_rate = 0;
};
// Feeds an answer back: successes grow the rate by 10 % at most once a
// minute up to the configured rate; 429 and 503 halve it (not below 0.2)
// and empty the bucket; anything else, no answer included, changes nothing.
PacerSlowdown pacer_note_status(ControlPacer& pacer, int status, double now);

// One 429 or 503 meeting the rate-limit hold.
struct RateLimitHoldStep {
  int64_t length_ms = 0;
  double new_end = 0;
  bool lengthens = false;  // the new end is later than the hold in force
  bool announce = false;   // no hold was in force: the log line is written
};
// `hold_until` is the hold in force (0 or past: none); `last_at` the time of
// the previous 429 that reached the hold (0: none); `retry_after` seconds
// or -1. The length is the server's Retry-After within 1 to 120 s, 60 s
// without one, and at least 60 s for a repeat within 180 s after a hold.
RateLimitHoldStep rate_limit_hold_step(double hold_until, double last_at, int64_t retry_after, double now);

// How many uploads run at once.
struct ParallelGovernor {
  int limit = 10;
  int max = 10;
  int min = 2;
  int landed_since_change = 0;
};
// One more completed upload; true when the limit rose (after four in a row
// below the maximum).
bool governor_note_success(ParallelGovernor& g);
// A congested link (stall, deadline, time-out, slow down): the limit halves,
// not below the minimum; true when it changed.
bool governor_halve(ParallelGovernor& g);
// Codes that suggest a congested link.
bool is_congestion_code(const std::string& code);

// A 32-bit random draw; tests hand in a seeded one.
using RandomSource = std::function<uint32_t()>;
RandomSource system_random_source();
// The draw as a fraction in [0, 1): a draw of all ones counts as 0.999999.
double random_fraction(uint32_t draw);

// The wait before a claimed upload that failed to launch is tried again.
int64_t launch_failure_delay_ms(FailureCategory category, int32_t retry_count, uint32_t draw);
// The wait after a failed attempt, by the category that is stored and the code.
int64_t finish_failure_delay_ms(FailureCategory stored, const std::string& code, int32_t retry_count, uint32_t draw);

}  // namespace orvanta::online
