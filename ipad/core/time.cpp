/*
 * Gives the wall clock, a blocking sleep and one-shot timers that share a single thread. after()
 * files a callback under its due time and wakes that thread, which sleeps until the earliest entry
 * is due and then runs it. One mutex guards the timer table and the stop flag. Callbacks run one
 * after another, so a slow one delays those behind it.
 */
#include "ipad/core/time.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvanta::ipad {
namespace {

using Clock = std::chrono::steady_clock;

class SystemTime : public Time {
 public:
  int64_t wall_seconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

  uint64_t after(double seconds, std::function<void()> due) override {
    std::lock_guard<std::mutex> l(mu_);
    // Ids start at 1, which leaves 0 free to mean no timer. In the key the id also orders timers
    // due at the same instant.
    const uint64_t id = ++next_;
    timers_.emplace(std::make_pair(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(seconds)),
                                   id),
                    std::move(due));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    // The new timer may be due before the one the thread is waiting for.
    cv_.notify_all();
    return id;
  }
  void cancel(uint64_t id) override {
    std::lock_guard<std::mutex> l(mu_);
    // The table is sorted by time, so an id takes a scan. One that has already fired is not found,
    // and nothing happens.
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->first.second == id) {
        timers_.erase(it);
        return;
      }
  }
  ~SystemTime() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    // Waits for a callback still running; timers not yet due are dropped.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> l(mu_);
    while (!stopping_) {
      if (timers_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto first = timers_.begin();
      // A copy: the timer may be cancelled while this waits.
      const Clock::time_point when = first->first.first;
      if (when > Clock::now()) {
        cv_.wait_until(l, when);
        continue;
      }
      // Taken out of the table before the lock is released, so it runs once. The callback runs
      // unlocked because it may itself call after() or cancel().
      auto due = std::move(first->second);
      timers_.erase(first);
      l.unlock();
      due();
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> timers_;
  uint64_t next_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Time> system_time() {
  static std::shared_ptr<Time> time = std::make_shared<SystemTime>();
  return time;
}

}  // namespace orvanta::ipad
