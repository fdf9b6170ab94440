#pragma once
// When names land in a folder (created there or moved in), seen through
// inotify on a thread of its own, so the measured program does nothing extra.
// Hidden names (a temporary before its rename) are not counted.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace orvanta::bench {

class MoveWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MoveWatch(std::string folder) : _folder(std::move(folder)) {
    _fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(_fd, _folder.c_str(), IN_MOVED_TO | IN_CREATE);
    _thread = std::thread([this] {
      alignas(inotify_event) char buf[4096];
      for (;;) {
        const ssize_t n = ::read(_fd, buf, sizeof buf);
        if (n <= 0) return;
        const auto now = Clock::now();
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          if (ev->len && std::string(ev->name) == kStop) return;
          if (ev->len && ev->name[0] != '.') {
            std::lock_guard<std::mutex> l(_m);
            _last = now;
            ++_count;
          }
        }
      }
    });
  }
  ~MoveWatch() {
    const std::string stop = _folder + "/" + kStop;
    std::ofstream(stop).flush();
    _thread.join();
    ::close(_fd);
    ::unlink(stop.c_str());
  }
  MoveWatch(const MoveWatch&) = delete;
  MoveWatch& operator=(const MoveWatch&) = delete;

  int count() {
    std::lock_guard<std::mutex> l(_m);
    return _count;
  }
  Clock::time_point last() {
    std::lock_guard<std::mutex> l(_m);
    return _last;
  }

 private:
  static constexpr const char* kStop = "stop-the-move-watch";
  int _fd = -1;
  std::string _folder;
  std::thread _thread;
  std::mutex _m;
  Clock::time_point _last;
  int _count = 0;
};

}  // namespace orvanta::bench
