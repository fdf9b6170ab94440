#pragma once
// A quit asked from outside (logout, shutdown, kill) must end within a bound
// even when the main thread is held up by a long job: the request is noted
// where any thread can see it (long jobs and the launch steps stop early),
// and a watch decides when to say the quit waits and when to end the process
// without the main thread. Ending is safe: every photo and queue is durable
// or recorded for the next launch.
namespace orvanta {

// Async-signal-safe: an atomic store.
void noteQuitRequested();
bool quitRequested();
void clearQuitRequestedForTesting();

class QuitWatch {
 public:
  // Say so when the main thread has not begun the quit `warnAfter` seconds
  // after the request; end when it has not begun after `beginWithin`, or has
  // not ended `endWithin` seconds after it began.
  QuitWatch(double warnAfter, double beginWithin, double endWithin)
      : warnAfter_(warnAfter), beginWithin_(beginWithin), endWithin_(endWithin) {}

  void asked(double now);
  void begun(double now);
  void ended();

  enum class Action { Wait, Warn, End };
  struct Decision {
    Action action = Action::Wait;
    double lookAgainAt = -1;  // -1: only when told something
  };
  // What to do at `now`; a Warn is given once.
  Decision next(double now);
  bool askedAlready() const { return askedAt_ >= 0; }

 private:
  double warnAfter_, beginWithin_, endWithin_;
  double askedAt_ = -1, begunAt_ = -1;
  bool ended_ = false, warned_ = false;
};

}  // namespace orvanta
