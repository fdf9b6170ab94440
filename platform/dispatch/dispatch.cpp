/*
 * Runs posted functions on threads or in hand-driven time, and counts outstanding work.
 * SerialQueue has one thread of its own, while ThreadPool shares several between two priorities;
 * both take a task out under the lock and call it with the lock free, so a task may post more.
 * ManualExecutor has no thread: advance runs its tasks in the calling thread. Group posts its
 * waiting callbacks to their Executor once its count is zero.
 */
#include "platform/dispatch/dispatch.h"

#include <atomic>
#include <chrono>
#include <vector>

namespace orvanta {
namespace {

class SystemClock : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  double wallNow() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
};

// Set by each queue's thread in run; on other threads it stays null, so isCurrent is false there.
thread_local const SerialQueue* t_currentQueue = nullptr;

class ThreadPool {
 public:
  explicit ThreadPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  // The threads leave only when both queues are empty, so joining also waits for everything still
  // queued.
  ~ThreadPool() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void async(QoS qos, std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(mu_);
      (qos == QoS::UserInitiated ? high_ : low_).push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  bool idleWithin(double seconds) {
    std::unique_lock<std::mutex> l(mu_);
    return idle_.wait_for(l, std::chrono::duration<double>(seconds),
                          [this] { return running_ == 0 && high_.empty() && low_.empty(); });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [this] { return stopping_ || !high_.empty() || !low_.empty(); });
        if (high_.empty() && low_.empty()) return;
        // A Utility task starts only when no UserInitiated one is queued.
        auto& q = high_.empty() ? low_ : high_;
        fn = std::move(q.front());
        q.pop_front();
        // Counted under the same lock as the pop, or idleWithin could see empty queues while this
        // task has yet to run.
        ++running_;
      }
      fn();
      fn = nullptr;  // what the task holds goes before it counts as done
      {
        std::lock_guard<std::mutex> l(mu_);
        --running_;
      }
      idle_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_, idle_;
  unsigned running_ = 0;
  std::deque<std::function<void()>> high_, low_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

Clock& systemClock() {
  static SystemClock c;
  return c;
}

void ManualExecutor::postAfter(double seconds, std::function<void()> fn) {
  if (seconds < 0) seconds = 0;
  tasks_.emplace(std::make_pair(now_ + seconds, seq_++), std::move(fn));
}

// The id is the sequence number plus one, because the first sequence number is 0 and an id of 0
// means there is nothing to cancel.
ManualExecutor::TaskId ManualExecutor::postAfterCancellable(double seconds, std::function<void()> fn) {
  if (seconds < 0) seconds = 0;
  const unsigned long long seq = seq_++;
  tasks_.emplace(std::make_pair(now_ + seconds, seq), std::move(fn));
  return seq + 1;
}

void ManualExecutor::cancel(TaskId id) {
  if (id == 0) return;
  // The map is ordered by due time, so finding an id takes a scan; a task that already ran is
  // simply not found.
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
    if (it->first.second == id - 1) {
      tasks_.erase(it);
      return;
    }
}

void ManualExecutor::advance(double seconds) {
  const double end = now_ + (seconds > 0 ? seconds : 0);
  // The earliest task is looked up afresh each round: in advance(5) from 0, a task due at 2 that
  // posts another for 1 second later has it run at 3, in this same call.
  while (!tasks_.empty() && tasks_.begin()->first.first <= end) {
    auto it = tasks_.begin();
    if (it->first.first > now_) now_ = it->first.first;
    auto fn = std::move(it->second);
    tasks_.erase(it);
    fn();
  }
  now_ = end;
}

// thread_ is the last member declared, so the lock, the queue and the flag exist before run uses
// them.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mu_);
    work_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void SerialQueue::sync(std::function<void()> fn) {
  // Waiting here would block the one thread that could run fn.
  if (isCurrent()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  async([&] {
    fn();
    // m, done and finished live on the caller's stack; signalling under the lock keeps the caller
    // from returning and destroying them too early.
    std::lock_guard<std::mutex> l(m);
    finished = true;
    done.notify_one();
  });
  std::unique_lock<std::mutex> l(m);
  done.wait(l, [&] { return finished; });
}

bool SerialQueue::isCurrent() const { return t_currentQueue == this; }

void SerialQueue::run() {
  t_currentQueue = this;
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      fn = std::move(work_.front());
      work_.pop_front();
    }
    fn();
  }
}

namespace {
std::atomic<ThreadPool*> g_pool{nullptr};

ThreadPool& globalPool() {
  // Sized once: asking for the processor count reads sysfs, every call.
  static ThreadPool pool([] {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that case gets 4 threads too.
    return n < 4 ? 4u : n;
  }());
  g_pool.store(&pool);
  return pool;
}
}  // namespace

void globalAsync(QoS qos, std::function<void()> fn) { globalPool().async(qos, std::move(fn)); }

bool globalAsyncIdleWithin(double seconds) {
  ThreadPool* pool = g_pool.load();  // a process that never used the pool does not start it here
  return !pool || pool->idleWithin(seconds);
}

void Group::enter() {
  std::lock_guard<std::mutex> l(mu_);
  ++count_;
}

void Group::leave() {
  std::vector<std::pair<Executor*, std::function<void()>>> fire;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (count_ > 0) --count_;
    if (count_ == 0) fire.swap(waiters_);
    // Under the lock: a waiter may return and destroy the group as soon as
    // the lock is free, so nothing of the group is touched after it.
    cv_.notify_all();
  }
  // Posted after the lock is free, so an executor that runs fn at once can let it call back into a
  // group that still exists.
  for (auto& [ex, fn] : fire) ex->post(std::move(fn));
}

void Group::wait() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [this] { return count_ == 0; });
}

bool Group::waitFor(double seconds) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::duration<double>(seconds), [this] { return count_ == 0; });
}

void Group::notify(Executor& on, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (count_ != 0) {
      waiters_.emplace_back(&on, std::move(fn));
      return;
    }
  }
  on.post(std::move(fn));
}

}  // namespace orvanta
