/*
 * Gives each thread its own loop that waits for signalled sources and runs their callbacks on that
 * thread. Other threads reach it by signalling a source, which marks it and wakes the loop, or by
 * calling wakeup or stop. The run function takes one signalled source at a time, in the order they
 * were added, and calls it with no lock held. Where both locks are needed, g_link_mutex is taken
 * before the loop's mutex; the reverse order could deadlock.
 */
#include "platform/runloop/runloop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

struct orvanta_runloop {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<orvanta_rl_source*> sources;  // in the order they were added
  // Stays set until a run sees it, so a stop sent beforehand ends the next run at once. One stop
  // ends one run: with nested runs, the inner one takes it.
  bool stop_requested = false;
  bool woken = false;
};

struct orvanta_rl_source {
  void (*perform)(void*) = nullptr;
  void* info = nullptr;
  orvanta_runloop* loop = nullptr;  // guarded by g_link_mutex
  bool signalled = false;           // guarded by the loop's mutex while attached
};

namespace {
// Guards the source -> loop link, so a signal never races an add or remove.
std::mutex g_link_mutex;

struct LoopHolder {
  std::unique_ptr<orvanta_runloop> loop = std::make_unique<orvanta_runloop>();
  ~LoopHolder() {
    std::lock_guard<std::mutex> link(g_link_mutex);
    // Sources are detached, not deleted; they still belong to whoever created them and can be
    // added to another loop.
    for (auto* s : loop->sources) s->loop = nullptr;
  }
};
thread_local LoopHolder t_loop;
}  // namespace

extern "C" {

orvanta_runloop* orvanta_runloop_current(void) { return t_loop.loop.get(); }

orvanta_rl_source* orvanta_rl_source_create(void (*perform)(void*), void* info) {
  auto* s = new orvanta_rl_source;
  s->perform = perform;
  s->info = info;
  return s;
}

void orvanta_runloop_add_source(orvanta_runloop* loop, orvanta_rl_source* source) {
  if (!loop || !source) return;
  std::lock_guard<std::mutex> link(g_link_mutex);
  if (source->loop == loop) return;
  // A source is in one loop at a time, so adding it elsewhere moves it. The old loop's lock is
  // released before the new one is taken.
  if (source->loop) {
    std::lock_guard<std::mutex> l(source->loop->mutex);
    auto& v = source->loop->sources;
    v.erase(std::remove(v.begin(), v.end(), source), v.end());
  }
  std::lock_guard<std::mutex> l(loop->mutex);
  loop->sources.push_back(source);
  source->loop = loop;
  // A signal that came while the source was detached is kept in its flag and delivered now.
  if (source->signalled) {
    loop->woken = true;
    loop->cv.notify_all();
  }
}

void orvanta_runloop_remove_source(orvanta_runloop* loop, orvanta_rl_source* source) {
  if (!loop || !source) return;
  std::lock_guard<std::mutex> link(g_link_mutex);
  if (source->loop != loop) return;
  std::lock_guard<std::mutex> l(loop->mutex);
  auto& v = loop->sources;
  v.erase(std::remove(v.begin(), v.end(), source), v.end());
  source->loop = nullptr;
}

void orvanta_rl_source_destroy(orvanta_rl_source* source) {
  if (!source) return;
  {
    // Taken out of the list before the delete, so a run scanning its sources cannot meet a freed
    // one.
    std::lock_guard<std::mutex> link(g_link_mutex);
    if (source->loop) {
      std::lock_guard<std::mutex> l(source->loop->mutex);
      auto& v = source->loop->sources;
      v.erase(std::remove(v.begin(), v.end(), source), v.end());
      source->loop = nullptr;
    }
  }
  delete source;
}

void orvanta_rl_source_signal(orvanta_rl_source* source) {
  if (!source) return;
  std::lock_guard<std::mutex> link(g_link_mutex);
  if (!source->loop) {
    source->signalled = true;
    return;
  }
  std::lock_guard<std::mutex> l(source->loop->mutex);
  // A flag and not a count: three signals before the loop gets to the source give one callback.
  source->signalled = true;
  source->loop->woken = true;
  source->loop->cv.notify_all();
}

void orvanta_runloop_wakeup(orvanta_runloop* loop) {
  if (!loop) return;
  std::lock_guard<std::mutex> l(loop->mutex);
  loop->woken = true;
  loop->cv.notify_all();
}

void orvanta_runloop_stop(orvanta_runloop* loop) {
  if (!loop) return;
  std::lock_guard<std::mutex> l(loop->mutex);
  loop->stop_requested = true;
  loop->cv.notify_all();
}

int orvanta_runloop_run(double seconds, int return_after_source_handled) {
  orvanta_runloop* loop = orvanta_runloop_current();
  using clock = std::chrono::steady_clock;
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(
                         std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  for (;;) {
    void (*perform)(void*) = nullptr;
    void* info = nullptr;
    {
      std::unique_lock<std::mutex> l(loop->mutex);
      if (loop->stop_requested) {
        loop->stop_requested = false;
        return ORVANTA_RL_STOPPED;
      }
      if (loop->sources.empty()) return ORVANTA_RL_FINISHED;
      for (auto* s : loop->sources) {
        if (s->signalled) {
          s->signalled = false;
          // Copied under the lock, so the callback may destroy its own source; the run does not
          // touch the source afterwards.
          perform = s->perform;
          info = s->info;
          break;
        }
      }
      if (!perform) {
        if (clock::now() >= deadline) return ORVANTA_RL_TIMED_OUT;
        // An earlier wakeup can be dropped here, because everything it could announce was just
        // checked under this same lock.
        loop->woken = false;
        loop->cv.wait_until(l, deadline, [&] {
          if (loop->woken || loop->stop_requested || loop->sources.empty()) return true;
          for (auto* s : loop->sources)
            if (s->signalled) return true;
          return false;
        });
        // A wakeup alone does not end the run. All conditions are checked again from the top, so a
        // source signalled right at the deadline is still handled before the timeout is reported.
        continue;
      }
    }
    // The callback runs without the loop's lock: it may signal, add or remove
    // sources, or run the loop again (nested).
    perform(info);
    // With seconds 0, two signalled sources and this flag off, the first is handled, the run
    // returns ORVANTA_RL_TIMED_OUT and the second stays signalled for the next run.
    if (return_after_source_handled) return ORVANTA_RL_HANDLED_SOURCE;
    if (clock::now() >= deadline) return ORVANTA_RL_TIMED_OUT;
  }
}

}  // extern "C"
