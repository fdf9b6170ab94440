// Avahi's poll interface on the Qt main loop, so every Avahi callback runs on
// the main thread between other events. A watch or time-out freed inside its
// own callback is dropped once the callback has returned.
#include <avahi-common/watch.h>
#include <sys/time.h>

#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "platform/discovery/backends.h"

// The Qt side of one Avahi watch. Both notifiers' slots hold a raw pointer to it, so it may be
// deleted only once they can no longer fire.
struct AvahiWatch {
  int fd = -1;
  AvahiWatchEvent wanted{};
  // Set only while the callback runs, for watchGetEvents, and empty again afterwards.
  AvahiWatchEvent happened{};
  AvahiWatchCallback callback = nullptr;
  void* userdata = nullptr;
  std::unique_ptr<QSocketNotifier> in, out;
  // While this is set, watchFree only marks the watch, because dispatchWatch still uses it once
  // the callback returns.
  bool dispatching = false;
  bool freed = false;
};

struct AvahiTimeout {
  AvahiTimeoutCallback callback = nullptr;
  void* userdata = nullptr;
  std::unique_ptr<QTimer> timer;
  bool dispatching = false;
  bool freed = false;
};

namespace orvanta::discovery::detail {
namespace {

// Qt wants a notifier gone only after its own signal has been handled.
void dropLater(std::unique_ptr<QSocketNotifier>& n) {
  if (!n) return;
  // deleteLater waits for the event loop, so the notifier is switched off first and can't fire in
  // between.
  n->setEnabled(false);
  n.release()->deleteLater();
}

// The notifiers are disabled before the delete, so no later activation reaches the freed watch
// through their slots.
void dropWatch(AvahiWatch* w) {
  dropLater(w->in);
  dropLater(w->out);
  delete w;
}

void dispatchWatch(AvahiWatch* w, AvahiWatchEvent event) {
  // The second test stops a nested event loop inside the callback from entering the same watch
  // again.
  if (w->freed || w->dispatching) return;
  w->happened = event;
  w->dispatching = true;
  w->callback(w, w->fd, event, w->userdata);
  w->dispatching = false;
  w->happened = AvahiWatchEvent{};
  if (w->freed) dropWatch(w);
}

void updateWatch(AvahiWatch* w, AvahiWatchEvent event) {
  w->wanted = event;
  // Interest in a hang-up or an error alone also turns the read notifier on, and its slot then
  // reports AVAHI_WATCH_IN.
  if (w->in) w->in->setEnabled(event & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR));
  if (w->out) w->out->setEnabled(event & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata) {
  auto* w = new AvahiWatch;
  w->fd = fd;
  w->callback = callback;
  w->userdata = userdata;
  // A hang-up or an error wakes the read side too.
  w->in = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  w->out = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  QObject::connect(w->in.get(), &QSocketNotifier::activated, [w] { dispatchWatch(w, AVAHI_WATCH_IN); });
  QObject::connect(w->out.get(), &QSocketNotifier::activated, [w] { dispatchWatch(w, AVAHI_WATCH_OUT); });
  // Switches off whichever side `event` doesn't ask for; an idle socket is nearly always writable,
  // so an unwanted write notifier would keep waking the loop.
  updateWatch(w, event);
  return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event) { updateWatch(w, event); }

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->happened; }

void watchFree(AvahiWatch* w) {
  if (w->dispatching) {
    w->freed = true;
    if (w->in) w->in->setEnabled(false);
    if (w->out) w->out->setEnabled(false);
    return;
  }
  dropWatch(w);
}

// Turns Avahi's absolute wall-clock time into a delay from now; a null `tv` leaves the timer idle
// but usable.
void armTimeout(AvahiTimeout* t, const struct timeval* tv) {
  if (!tv) {
    t->timer->stop();
    return;
  }
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // Adding 999 rounds a part of a millisecond up, so the timer isn't early: 2 s and 1500 µs ahead
  // gives 2000 + 2499 / 1000 = 2002 ms. A time already past becomes 0, and anything beyond 24
  // hours is held to 24 hours, which fits an int.
  const long long ms = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000 +
                       (static_cast<long long>(tv->tv_usec) - now.tv_usec + 999) / 1000;
  t->timer->start(static_cast<int>(ms < 0 ? 0 : ms > 86'400'000 ? 86'400'000 : ms));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
  auto* t = new AvahiTimeout;
  t->callback = callback;
  t->userdata = userdata;
  t->timer = std::make_unique<QTimer>();
  t->timer->setSingleShot(true);
  t->timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(t->timer.get(), &QTimer::timeout, [t] {
    if (t->freed) return;
    t->dispatching = true;
    t->callback(t, t->userdata);
    t->dispatching = false;
    if (t->freed) {
      // The timer is still emitting its signal here, so it is released to the event loop and not
      // destroyed along with `t`.
      t->timer.release()->deleteLater();
      delete t;
    }
  });
  armTimeout(t, tv);
  return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) { armTimeout(t, tv); }

void timeoutFree(AvahiTimeout* t) {
  t->timer->stop();
  if (t->dispatching) {
    t->freed = true;
    return;
  }
  delete t;
}

const AvahiPoll kPoll = {nullptr, watchNew, watchUpdate, watchGetEvents, watchFree, timeoutNew, timeoutUpdate,
                         timeoutFree};

}  // namespace

const AvahiPoll* qt_avahi_poll() { return &kPoll; }

}  // namespace orvanta::discovery::detail
