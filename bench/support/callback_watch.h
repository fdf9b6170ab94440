#pragma once
// Counts what code on a watched thread does that an audio callback must not:
// heap calls, lock acquisitions and calls that can wait. A program that links
// callback_watch.cpp takes over malloc and operator new, the pthread locks and
// the system calls that wait; each goes on to the system's own and counts only
// while the calling thread watches.
namespace orvanta::bench {

struct Watched {
  long heap = 0;   // allocations and frees
  long locks = 0;  // mutex, rwlock and spin lock acquisitions, tries included
  long waits = 0;  // sleeps, condition and semaphore waits, futex waits, I/O
  long wakes = 0;  // futex wakes: a call to the kernel that never waits
  const char* first = nullptr;  // the first call counted, by name
};

// From now on this thread counts into `tally` (0–7); -1 stops it.
void watch(int tally);
Watched watched(int tally);

// Watches the calling thread for as long as it lives.
class WatchScope {
 public:
  explicit WatchScope(int tally) { watch(tally); }
  ~WatchScope() { watch(-1); }
  WatchScope(const WatchScope&) = delete;
  WatchScope& operator=(const WatchScope&) = delete;
};

}  // namespace orvanta::bench
