#pragma once
#include <functional>

// Where filing runs its pieces. The application uses the main queue and the
// rename queue; tests pass queues they drive by hand.
struct OrvantaFilingQueues {
  using Post = std::function<void(std::function<void()>)>;
  Post mainAsync;              // queued to the main thread, never inline
  Post mainSync;               // runs on the main thread and waits (inline there)
  std::function<bool()> isMainThread;
  Post renameAsync;            // empty: the filing's own rename queue
  // One-shot on the main thread after a delay; empty: no delayed checks.
  std::function<void(double seconds, std::function<void()>)> mainAfter;

  static OrvantaFilingQueues system();
};
