#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace orvanta::worker {

// Command lines from standard input, fed by the reader thread.
class CommandQueue {
 public:
  void push(std::string line);
  bool pop(std::string& line);
  void wait_for_work(int ms);
  void close();
  size_t size();
  bool empty();
  bool closed();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

}  // namespace orvanta::worker
