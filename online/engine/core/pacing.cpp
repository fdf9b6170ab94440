/*
 * Works out waits and limits from the numbers handed in; only the random source keeps state of its
 * own. Control requests spend tokens in pacer_try_take, and their answers change the rate through
 * pacer_note_status. The end computed by rate_limit_hold_step is in the form pacer_try_take
 * expects as its hold. The pacer and the governor are changed in place without a lock, so threads
 * sharing one must take turns.
 */
#include "online/engine/core/pacing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>

namespace orvanta::online {

ControlPacer make_control_pacer(std::optional<double> rate, std::optional<double> burst, double now) {
  ControlPacer p;
  // The rate ends up at 0.2 or more whatever is configured, which pacer_try_take relies on when it
  // divides by it.
  double r = rate && *rate > 0 ? *rate : 2.0;
  double b = burst && *burst > 0 ? *burst : 4.0;
  p.rate = p.max_rate = std::max(0.2, r);
  p.burst = std::max(1.0, b);
  p.tokens = p.burst;
  p.last = p.last_change = now;
  return p;
}

double pacer_try_take(ControlPacer& p, double hold_until, double now) {
  if (now < hold_until) return hold_until - now;
  if (now > p.last) {
    p.tokens = std::min(p.burst, p.tokens + (now - p.last) * p.rate);
    p.last = now;
  }
  if (p.tokens >= 1) {
    p.tokens -= 1;
    return 0;
  }
  // With 0.4 tokens at 2 per second the wait is 0.6 / 2 = 0.3 s. Nothing is reserved, so the
  // caller has to ask again afterwards.
  return (1 - p.tokens) / p.rate;
}

PacerSlowdown pacer_note_status(ControlPacer& p, int status, double now) {
  PacerSlowdown out;
  if (status >= 200 && status <= 299) {
    if (p.rate < p.max_rate) {
      // After a halving from 2 to 1 the rate needs eight such steps to return to 2, so at least
      // eight minutes.
      if (now - p.last_change >= 60) {
        p.rate = std::min(p.rate * 1.1, p.max_rate);
        p.last_change = now;
      }
    } else {
      p.last_change = now;
    }
  } else if (status == 429 || status == 503) {
    // Moves the refill time forward too, or the next call would refill the emptied bucket for time
    // already past.
    if (now > p.last) p.last = now;
    out.old_rate = p.rate;
    p.rate = std::max(p.rate / 2, 0.2);
    p.tokens = 0;
    p.last_change = now;
    out.new_rate = p.rate;
    out.slowed = out.new_rate < out.old_rate;
  }
  return out;
}

RateLimitHoldStep rate_limit_hold_step(double hold_until, double last_at, int64_t retry_after, double now) {
  RateLimitHoldStep s;
  const bool inForce = hold_until > now;
  const bool repeat = !inForce && last_at > 0 && now - last_at < 180;
  // Clamped before multiplying, so a huge value cannot overflow: 0 gives 1000 ms, 5 gives 5000 and
  // 500 gives 120000.
  int64_t ms = retry_after < 0 ? 60000 : std::max<int64_t>(1000, std::min<int64_t>(retry_after, 120) * 1000);
  if (repeat) ms = std::max<int64_t>(ms, 60000);
  s.length_ms = ms;
  s.new_end = now + double(ms) / 1000.0;
  // A hold until 100 stays when a new one at time 50 would end at 80.
  s.lengthens = !(inForce && hold_until >= s.new_end);
  s.announce = !inForce && s.lengthens;
  return s;
}

bool governor_note_success(ParallelGovernor& g) {
  if (g.limit < g.max) {
    if (++g.landed_since_change >= 4) {
      g.landed_since_change = 0;
      ++g.limit;
      return true;
    }
    return false;
  }
  g.landed_since_change = 0;
  return false;
}

bool governor_halve(ParallelGovernor& g) {
  const int before = g.limit;
  // From 10 the limit goes to 5, then 2, and then stays, which returns false.
  g.limit = std::max(g.limit / 2, g.min);
  g.landed_since_change = 0;
  return g.limit != before;
}

bool is_congestion_code(const std::string& code) {
  return code == "stall" || code == "deadline" || code == "timeout" || code == "slowdown";
}

RandomSource system_random_source() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  auto mu = std::make_shared<std::mutex>();
  // Copies of the returned function share one engine and one lock through the captured pointers.
  return [engine, mu] {
    std::lock_guard<std::mutex> l(*mu);
    return static_cast<uint32_t>((*engine)());
  };
}

double random_fraction(uint32_t draw) {
  const double u = double(draw) / 4294967295.0;
  return u >= 1 ? 0.999999 : u;
}

namespace {

int64_t doubling_base(int64_t cap, int32_t retry_count) {
  int64_t base = 1000;
  // Stopping at the cap keeps a large retry count from overflowing the base.
  for (int32_t i = 0; i < retry_count && base < cap; ++i) base *= 2;
  return base;
}

int64_t backoff(int64_t cap, int32_t retry_count, uint32_t draw) {
  const double scaled = double(std::min(cap, doubling_base(cap, retry_count))) * random_fraction(draw);
  int64_t d = std::min<int64_t>(static_cast<int64_t>(std::trunc(scaled)), cap);
  // The first try waits exactly 1000 ms, since its base is 1000 and the fraction is below 1.
  return std::max<int64_t>(d, 1000);
}

}  // namespace

int64_t launch_failure_delay_ms(FailureCategory category, int32_t retry_count, uint32_t draw) {
  if (category == FailureCategory::RateLimited) return 60000;
  const int64_t cap = category == FailureCategory::StorageRetry ? 60000
                      : category == FailureCategory::ServerError ? 120000
                                                                 : 300000;
  return backoff(cap, retry_count, draw);
}

int64_t finish_failure_delay_ms(FailureCategory stored, const std::string& code, int32_t retry_count, uint32_t draw) {
  if (code == "expired") return 1000;
  if (stored == FailureCategory::QuotaFull) return 900000;
  if (stored == FailureCategory::RateLimited) return 60000;
  const int v = static_cast<int>(stored);
  // The caps depend on the enum's numeric values, so renumbering FailureCategory would change
  // these waits.
  const int64_t cap = (v >= 1 && v <= 4) || v == 14 ? 60000 : v == 13 ? 120000 : 300000;
  return backoff(cap, retry_count, draw);
}

}  // namespace orvanta::online
