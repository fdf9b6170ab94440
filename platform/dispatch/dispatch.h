#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvanta {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic seconds; only differences mean anything.
  virtual double now() const = 0;
  // Seconds since 1970.
  virtual double wallNow() const = 0;
};

Clock& systemClock();

// Where timed work runs. Cores take one so tests drive time by hand.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual void postAfter(double seconds, std::function<void()> fn) = 0;
  virtual double now() const = 0;
  // A delayed task that can be taken back before it runs; 0 when this
  // executor cannot take tasks back (cancel then does nothing).
  using TaskId = unsigned long long;
  virtual TaskId postAfterCancellable(double seconds, std::function<void()> fn) {
    postAfter(seconds, std::move(fn));
    return 0;
  }
  virtual void cancel(TaskId id) { (void)id; }
};

// Deterministic executor and clock for tests: nothing runs until advance() or
// runReady(), and then in due order (ties in post order).
class ManualExecutor : public Executor, public Clock {
 public:
  void post(std::function<void()> fn) override { postAfter(0, std::move(fn)); }
  void postAfter(double seconds, std::function<void()> fn) override;
  TaskId postAfterCancellable(double seconds, std::function<void()> fn) override;
  void cancel(TaskId id) override;
  // Other threads may read the time while a test moves it.
  double now() const override { return now_.load(); }
  double wallNow() const override { return wall_.load() + now_.load(); }
  void setWallNow(double w) { wall_ = w - now_.load(); }

  // Moves time forward, running every task that falls due on the way,
  // including tasks posted while running.
  void advance(double seconds);
  // Runs the tasks due at the current time.
  void runReady() { advance(0); }
  std::size_t pending() const { return tasks_.size(); }

 private:
  std::atomic<double> now_{0};
  std::atomic<double> wall_{1'700'000'000};
  unsigned long long seq_ = 0;
  std::multimap<std::pair<double, unsigned long long>, std::function<void()>> tasks_;
};

// A serial work queue with its own thread, like a labelled dispatch queue.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();  // runs what is queued, then stops
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> fn);
  // Waits for fn to run on the queue; runs inline when called on the queue.
  void sync(std::function<void()> fn);
  const std::string& label() const { return label_; }
  bool isCurrent() const;

 private:
  void run();
  std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread thread_;
};

enum class QoS { Utility, UserInitiated };

// The shared background pool (blocking I/O, copies, probes).
void globalAsync(QoS qos, std::function<void()> fn);
// Waits up to `seconds` until the shared pool has nothing queued or running;
// false when work is still there. Tests call it before their process ends, so
// no background request outlives the statics it uses.
bool globalAsyncIdleWithin(double seconds);

// Counts outstanding work; notify runs once the count drops to zero.
class Group {
 public:
  void enter();
  void leave();
  void wait();
  bool waitFor(double seconds);
  void notify(Executor& on, std::function<void()> fn);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
  std::vector<std::pair<Executor*, std::function<void()>>> waiters_;
};

}  // namespace orvanta
