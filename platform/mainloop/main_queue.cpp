/*
 * Brings work to the Qt application's main thread: queued, delayed or waited for. mainAfter() goes
 * through mainExecutor(), so an installed override receives it, while mainAsync() and mainSync()
 * hand their work to Qt directly. Without a QCoreApplication the Qt paths drop the work.
 */
#include "platform/mainloop/main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QPointer>
#include <QTimer>
#include <map>
#include <atomic>
#include <cmath>

namespace orvanta {
namespace {

class QtMainExecutor : public Executor {
 public:
  void post(std::function<void()> fn) override { mainAsync(std::move(fn)); }
  void postAfter(double seconds, std::function<void()> fn) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    int ms = seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0));
    auto arm = [ms, fn = std::move(fn)]() mutable {
      QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fn));
    };
    // From another thread the timer is started by a queued call, so the delay counts from when the
    // main loop reaches that call.
    if (isMainThread())
      arm();
    else
      QMetaObject::invokeMethod(app, std::move(arm), Qt::QueuedConnection);
  }
  TaskId postAfterCancellable(double seconds, std::function<void()> fn) override {
    // Main thread only: the timer is owned here until it fires or is taken back.
    QCoreApplication* app = QCoreApplication::instance();
    // Returning 0 means the call cannot be taken back; real ids start at 1.
    if (!app || !isMainThread()) {
      postAfter(seconds, std::move(fn));
      return 0;
    }
    const TaskId id = ++nextId_;
    auto* timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, app, [this, id, timer, fn = std::move(fn)] {
      // Erased before fn runs, so cancelling this id from inside fn finds nothing. The timer is
      // still emitting its signal here, which is why it is deleted later and not at once.
      timers_.erase(id);
      timer->deleteLater();
      fn();
    });
    timers_[id] = timer;
    timer->start(seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0)));
    return id;
  }
  void cancel(TaskId id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The pointer is null when the timer was already destroyed, for instance together with the
    // application object that parents it.
    if (it->second) it->second->deleteLater();
    if (it->second) it->second->stop();
    timers_.erase(it);
  }
  double now() const override { return systemClock().now(); }

 private:
  TaskId nextId_ = 0;
  std::map<TaskId, QPointer<QTimer>> timers_;
};

QtMainExecutor g_qtExecutor;
std::atomic<Executor*> g_override{nullptr};

}  // namespace

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void mainAsync(std::function<void()> fn) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void mainAfter(double seconds, std::function<void()> fn) { mainExecutor().postAfter(seconds, std::move(fn)); }

void mainSync(std::function<void()> fn) {
  // A blocking queued call from the main thread to itself would deadlock, so fn runs inline there.
  if (isMainThread()) {
    fn();
    return;
  }
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::BlockingQueuedConnection);
}

Executor& mainExecutor() {
  Executor* e = g_override.load();
  return e ? *e : g_qtExecutor;
}

// The executor is not owned and must stay alive until another one or nullptr replaces it.
void setMainExecutorForTesting(Executor* executor) { g_override.store(executor); }

}  // namespace orvanta
