#pragma once
#include <functional>
#include <memory>

// Timers of the main run loop's default mode. Qt timers (and mainAfter) fire
// inside modal loops, like the common modes; some work must not run while a
// sheet is open or a menu is tracked, so it goes through these instead.
namespace orvanta {

struct DefaultModeTimerState;

// Whether a modal loop (a sheet, a tracked menu) runs on the main thread now.
bool modalLoopActive();
// How to tell: the application installs its own (the active modal or pop-up
// widget), tests theirs; nullptr restores the default, a nested event loop
// under the main one.
void setModalLoopProbe(std::function<bool()> probe);

// A one-shot or repeating main-thread timer in the default mode: a one-shot
// that falls due while a modal loop runs waits until it has ended; a repeating
// tick that falls due then is skipped. Scheduled on mainExecutor(), so a
// ManualExecutor drives it in tests. Starting again replaces what was
// pending; stopping or destroying the timer cancels it.
class DefaultModeTimer {
 public:
  DefaultModeTimer();
  ~DefaultModeTimer();
  DefaultModeTimer(const DefaultModeTimer&) = delete;
  DefaultModeTimer& operator=(const DefaultModeTimer&) = delete;

  void startOnce(double seconds, std::function<void()> fn);
  void startRepeating(double interval, std::function<void()> fn);
  void stop();
  // True while a one-shot is pending (also while it waits for a modal loop)
  // or a repeating timer runs.
  bool isActive() const;

  // How often a due one-shot looks again whether the modal loop has ended.
  static constexpr double kModalRecheckSeconds = 0.05;

 private:
  std::shared_ptr<DefaultModeTimerState> _state;
};

}  // namespace orvanta
