#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
  // Takes, in order, the lines `take` accepts that stand before the first
  // line `stop_at` accepts; the rest keep their places.
  std::vector<std::string> take_if(const std::function<bool(const std::string&)>& take,
                                   const std::function<bool(const std::string&)>& stop_at);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

}  // namespace orvanta::worker
