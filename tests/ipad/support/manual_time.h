#pragma once
// A time the test moves by hand for the share and the USB tunnel: timers
// run and sleeping threads wake only when `advance` passes their moment.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "ipad/core/time.h"

namespace orvanta::test {

class ManualTime : public orvanta::ipad::Time {
 public:
  int64_t wall_seconds() override {
    std::lock_guard<std::mutex> l(mu_);
    return wall_ + static_cast<int64_t>(now_);
  }
  void setWall(int64_t seconds) {
    std::lock_guard<std::mutex> l(mu_);
    wall_ = seconds - static_cast<int64_t>(now_);
  }
  double now() {
    std::lock_guard<std::mutex> l(mu_);
    return now_;
  }

  void sleep(double seconds) override {
    std::unique_lock<std::mutex> l(mu_);
    const double until = now_ + seconds;
    auto it = sleepers_.emplace(seconds, until);
    cv_.notify_all();
    cv_.wait(l, [&] { return now_ >= until; });
    sleepers_.erase(it);
  }

  uint64_t after(double seconds, std::function<void()> due) override {
    std::lock_guard<std::mutex> l(mu_);
    const uint64_t id = ++next_;
    timers_.emplace(std::make_pair(now_ + seconds, id), std::move(due));
    cv_.notify_all();
    return id;
  }
  void cancel(uint64_t id) override {
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->first.second == id) {
        timers_.erase(it);
        return;
      }
  }

  // Moves time on, running each timer that falls due on the way (on this
  // thread) and waking every sleeper whose moment has come.
  void advance(double seconds) {
    std::unique_lock<std::mutex> l(mu_);
    const double target = now_ + seconds;
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
      auto it = timers_.begin();
      if (it->first.first > now_) now_ = it->first.first;
      auto due = std::move(it->second);
      timers_.erase(it);
      cv_.notify_all();
      l.unlock();
      due();
      l.lock();
    }
    now_ = target;
    cv_.notify_all();
  }

  // Waits (a bounded real time) until some thread sleeps for that long.
  bool waitForSleeper(double seconds, double within = 10) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::duration<double>(within), [&] { return sleepers_.count(seconds) > 0; });
  }
  std::size_t sleepers(double seconds) {
    std::lock_guard<std::mutex> l(mu_);
    return sleepers_.count(seconds);
  }
  // Waits until a timer is set, or until at least n are.
  bool waitForTimer(double within = 10) { return waitForTimers(1, within); }
  bool waitForTimers(std::size_t n, double within = 10) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::duration<double>(within), [&] { return timers_.size() >= n; });
  }
  // Waits until a timer falls due exactly that long from now.
  bool waitForTimerIn(double seconds, double within = 10) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::duration<double>(within), [&] {
      for (const auto& t : timers_)
        if (t.first.first == now_ + seconds) return true;
      return false;
    });
  }
  std::size_t timers() {
    std::lock_guard<std::mutex> l(mu_);
    return timers_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  double now_ = 0;
  int64_t wall_ = 1'700'000'000;
  uint64_t next_ = 0;
  std::multimap<std::pair<double, uint64_t>, std::function<void()>> timers_;
  std::multimap<double, double> sleepers_;  // how long → until when
};

}  // namespace orvanta::test
