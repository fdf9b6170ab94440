/*
 * Holds a process-wide quit flag and decides when a quit should wait, warn or end. The two are
 * separate: the flag records no time, and QuitWatch gets each time from its caller. asked, begun
 * and ended record the progress that next judges.
 */
#include "platform/dispatch/quit_watch.h"

#include <algorithm>
#include <atomic>

namespace orvanta {

namespace {
std::atomic<bool> g_quitRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void noteQuitRequested() { g_quitRequested.store(true, std::memory_order_relaxed); }
bool quitRequested() { return g_quitRequested.load(std::memory_order_relaxed); }
void clearQuitRequestedForTesting() { g_quitRequested.store(false); }

void QuitWatch::asked(double now) {
  // Only the first request counts, so repeated ones cannot push the deadline back.
  if (askedAt_ < 0) askedAt_ = now;
}

void QuitWatch::begun(double now) {
  if (begunAt_ < 0) begunAt_ = now;
  if (askedAt_ < 0) askedAt_ = now;
}

void QuitWatch::ended() { ended_ = true; }

QuitWatch::Decision QuitWatch::next(double now) {
  if (askedAt_ < 0 || ended_) return {};
  if (begunAt_ >= 0) {
    const double endAt = begunAt_ + endWithin_;
    if (now >= endAt) return {Action::End, -1};
    return {Action::Wait, endAt};
  }
  // With warnAfter_ 5, beginWithin_ 20 and a request at 100, next waits until 105, warns once,
  // then ends at 120.
  const double endAt = askedAt_ + beginWithin_;
  if (now >= endAt) return {Action::End, -1};
  const double warnAt = askedAt_ + warnAfter_;
  if (!warned_ && now >= warnAt) {
    warned_ = true;
    return {Action::Warn, endAt};
  }
  return {Action::Wait, warned_ ? endAt : std::min(warnAt, endAt)};
}

}  // namespace orvanta
