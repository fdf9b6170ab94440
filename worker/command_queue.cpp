/*
 * A mutex-guarded first-in, first-out list of command lines, filled by the reader thread and
 * emptied by the command loop. Closing it only wakes the waiters: lines already queued can still
 * be popped.
 */
#include "worker/command_queue.h"

#include <chrono>

namespace orvanta::worker {

void CommandQueue::push(std::string line) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.push_back(std::move(line));
  }
  cv_.notify_one();
}

bool CommandQueue::pop(std::string& line) {
  std::lock_guard<std::mutex> l(mutex_);
  if (lines_.empty()) return false;
  line = std::move(lines_.front());
  lines_.pop_front();
  return true;
}

void CommandQueue::wait_for_work(int ms) {
  std::unique_lock<std::mutex> l(mutex_);
  // The condition is tested under the lock before sleeping, so a line pushed or a close made
  // earlier ends the wait at once. A negative time counts as zero.
  cv_.wait_for(l, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return !lines_.empty() || closed_; });
}

void CommandQueue::close() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

size_t CommandQueue::size() {
  std::lock_guard<std::mutex> l(mutex_);
  return lines_.size();
}

bool CommandQueue::empty() { return size() == 0; }

bool CommandQueue::closed() {
  std::lock_guard<std::mutex> l(mutex_);
  return closed_;
}

std::vector<std::string> CommandQueue::take_if(const std::function<bool(const std::string&)>& take,
                                               const std::function<bool(const std::string&)>& stop_at) {
  std::vector<std::string> taken;
  std::lock_guard<std::mutex> l(mutex_);
  for (auto it = lines_.begin(); it != lines_.end() && !stop_at(*it);) {
    if (take(*it)) {
      taken.push_back(std::move(*it));
      // Erasing invalidates deque iterators, so the scan goes on from the one erase returns.
      it = lines_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace orvanta::worker
