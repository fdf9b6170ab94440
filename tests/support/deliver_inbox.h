#pragma once
// Work that code under test hands to "the main thread", run on the test's
// thread while it waits for real sockets or threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvanta::test {

// Work the sockets hand to "the main thread": run on the test's thread.
class Inbox {
 public:
  Inbox() = default;
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  // Work never run is dropped with the inbox (it may hold what handed it in).
  ~Inbox() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> l(state_->mu);
      dropped.swap(state_->work);
    }
  }
  std::function<void(std::function<void()>)> deliver() {
    return [s = state_](std::function<void()> fn) {
      std::lock_guard<std::mutex> l(s->mu);
      s->work.push_back(std::move(fn));
      s->cv.notify_all();
    };
  }
  // Runs delivered work until `pred` holds; false when `seconds` pass first.
  bool runUntil(const std::function<bool()>& pred, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(state_->mu);
        if (!state_->cv.wait_until(l, end, [&] { return !state_->work.empty(); })) return pred();
        fn = std::move(state_->work.front());
        state_->work.pop_front();
      }
      fn();
    }
    return true;
  }
  // Runs what has been delivered so far, and what that delivers; how many ran.
  int runDelivered() {
    int ran = 0;
    for (;; ++ran) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> l(state_->mu);
        if (state_->work.empty()) return ran;
        fn = std::move(state_->work.front());
        state_->work.pop_front();
      }
      fn();
    }
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvanta::test
