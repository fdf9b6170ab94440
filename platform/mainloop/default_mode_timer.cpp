/*
 * Delays callbacks through the main executor and holds them back while a modal loop runs. Each
 * start arms a call carrying a weak pointer to the shared state and the current generation; when
 * it falls due, fire() checks both before it runs the callback, arms again or gives up. The timer
 * state has no lock of its own; the mutex guards just the probe.
 */
#include "platform/mainloop/default_mode_timer.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdint>
#include <mutex>

#include "platform/mainloop/main_queue.h"

namespace orvanta {
namespace {

std::mutex g_probeMutex;
std::function<bool()> g_probe;

bool nestedEventLoop() {
  QCoreApplication* app = QCoreApplication::instance();
  // The main loop itself is level 1, so a dialog's exec() inside it gives 2. loopLevel() may only
  // be asked from the thread concerned, hence the isMainThread() test before it.
  return app && isMainThread() && app->thread()->loopLevel() > 1;
}

}  // namespace

bool modalLoopActive() {
  std::function<bool()> probe;
  {
    // The probe is copied under the lock but called after it is released, so a probe that calls
    // setModalLoopProbe() does not deadlock.
    std::lock_guard<std::mutex> lock(g_probeMutex);
    probe = g_probe;
  }
  return probe ? probe() : nestedEventLoop();
}

void setModalLoopProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(g_probeMutex);
  g_probe = std::move(probe);
}

struct DefaultModeTimerState {
  // Raised by each start and stop to outdate earlier calls. On a new timer startOnce() takes it to
  // 1 through stop(), then to 2, which the call carries; a later stop() makes it 3 and the call
  // does nothing.
  std::uint64_t generation = 0;
  Executor::TaskId task = 0;  // the pending call, taken back by stop
  Executor* taskExecutor = nullptr;
  bool active = false;
  bool repeating = false;
  double interval = 0;
  std::function<void()> fn;
};

namespace {

using StatePtr = std::shared_ptr<DefaultModeTimerState>;

void arm(const std::weak_ptr<DefaultModeTimerState>& weak, std::uint64_t generation, double seconds);

void fire(const std::weak_ptr<DefaultModeTimerState>& weak, std::uint64_t generation) {
  StatePtr s = weak.lock();
  if (!s || s->generation != generation || !s->active) return;
  s->task = 0;
  if (s->repeating) {
    // Armed before the callback runs, so that a stop() inside the callback finds the new task and
    // cancels it.
    arm(weak, generation, s->interval);
    if (modalLoopActive()) return;  // this tick is skipped
    auto fn = s->fn;                // the call may stop or restart the timer
    fn();
    return;
  }
  if (modalLoopActive()) {
    arm(weak, generation, DefaultModeTimer::kModalRecheckSeconds);
    return;
  }
  // The state is cleared before the call because fn may start this timer again; clearing
  // afterwards would wipe out the new start.
  s->active = false;
  auto fn = std::move(s->fn);
  s->fn = nullptr;
  fn();
}

void arm(const std::weak_ptr<DefaultModeTimerState>& weak, std::uint64_t generation, double seconds) {
  StatePtr s = weak.lock();
  if (!s) return;
  s->taskExecutor = &mainExecutor();
  s->task = s->taskExecutor->postAfterCancellable(seconds, [weak, generation] { fire(weak, generation); });
}

}  // namespace

DefaultModeTimer::DefaultModeTimer() : _state(std::make_shared<DefaultModeTimerState>()) {}

DefaultModeTimer::~DefaultModeTimer() { stop(); }

void DefaultModeTimer::startOnce(double seconds, std::function<void()> fn) {
  stop();
  const std::uint64_t g = ++_state->generation;
  _state->active = true;
  _state->repeating = false;
  _state->fn = std::move(fn);
  arm(_state, g, seconds);
}

void DefaultModeTimer::startRepeating(double interval, std::function<void()> fn) {
  stop();
  const std::uint64_t g = ++_state->generation;
  _state->active = true;
  _state->repeating = true;
  _state->interval = interval;
  _state->fn = std::move(fn);
  arm(_state, g, interval);
}

void DefaultModeTimer::stop() {
  // Only the executor that holds the call may take it back (tests swap them).
  if (_state->task && _state->taskExecutor == &mainExecutor()) mainExecutor().cancel(_state->task);
  _state->task = 0;
  ++_state->generation;
  _state->active = false;
  _state->fn = nullptr;
}

bool DefaultModeTimer::isActive() const { return _state->active; }

}  // namespace orvanta
