#include "platform/mainloop/main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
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
    if (isMainThread())
      arm();
    else
      QMetaObject::invokeMethod(app, std::move(arm), Qt::QueuedConnection);
  }
  double now() const override { return systemClock().now(); }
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

void setMainExecutorForTesting(Executor* executor) { g_override.store(executor); }

}  // namespace orvanta
