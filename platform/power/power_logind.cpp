// Sleep, wake and the idle-sleep hold through logind.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include "platform/dbus/system_bus.h"
#include "platform/power/power.h"

namespace orvanta::power {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// Used without a system bus; neither callback is ever run.
class NoSleepWatch : public SleepWatch {
 public:
  void start(std::function<void()>, std::function<void()>) override {}
};

// Inherits holding() as false, so a caller can tell that nothing was granted.
class NoHold : public AwakeHold {};

}  // namespace

// Turns logind's one signal with a flag into two callbacks.
class LogindSleepWatch : public QObject, public SleepWatch {
  Q_OBJECT
 public:
  explicit LogindSleepWatch(QDBusConnection bus) : bus_(std::move(bus)) {}
  void start(std::function<void()> willSleep, std::function<void()> woke) override {
    willSleep_ = std::move(willSleep);
    woke_ = std::move(woke);
    // The bus finds the slot by its name and signature in text, so prepareForSleep(bool) must stay
    // a slot and keep its parameter type.
    bus_.connect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
  }

 private slots:
  void prepareForSleep(bool going) {
    // logind sends true before the system sleeps and false after it has woken.
    if (going && willSleep_) willSleep_();
    if (!going && woke_) woke_();
  }

 private:
  QDBusConnection bus_;
  std::function<void()> willSleep_, woke_;
};

// Keeps the inhibitor's descriptor; closing it (with the hold) ends the block.
// The answer comes asynchronously so a slow logind never holds up the caller.
class LogindHold : public QObject, public AwakeHold {
  Q_OBJECT
 public:
  // Sends the request and returns at once; holding() stays false until logind has answered.
  LogindHold(QDBusConnection bus, const std::string& why) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, QStringLiteral("Inhibit"));
    // The arguments follow Inhibit's order: what is blocked, who asks, why, and the mode.
    call << QStringLiteral("idle:sleep") << QStringLiteral("Orvanta Tether") << QString::fromStdString(why)
         << QStringLiteral("block");
    // The watcher is a child of the hold. If the hold is dropped before the answer comes, the
    // watcher goes with it and the callback cannot touch a dead object.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      // Deleted later rather than now, since this runs inside the watcher's own signal.
      w->deleteLater();
      QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
      // The wrapper keeps the descriptor open after the reply is gone. After an error or the 10000
      // ms timeout, fd_ stays invalid and the system may still sleep.
      if (!reply.isError()) fd_ = reply.value();
    });
  }
  bool holding() const override { return fd_.isValid(); }

 private:
  QDBusUnixFileDescriptor fd_;
};

class LogindKeepAwake : public KeepAwake {
 public:
  std::unique_ptr<AwakeHold> hold(const std::string& why) override {
    // The bus is looked up for each hold, so the result depends on the connection at that moment
    // and not at creation.
    QDBusConnection bus = orvanta::dbus::systemBus();
    if (!bus.isConnected()) return std::make_unique<NoHold>();
    return std::make_unique<LogindHold>(bus, why);
  }
};

std::unique_ptr<SleepWatch> systemSleepWatch() {
  QDBusConnection bus = orvanta::dbus::systemBus();
  if (!bus.isConnected()) return std::make_unique<NoSleepWatch>();
  return std::make_unique<LogindSleepWatch>(bus);
}

// Needs no check of the bus here, because hold() falls back to NoHold by itself.
std::shared_ptr<KeepAwake> systemKeepAwake() { return std::make_shared<LogindKeepAwake>(); }

}  // namespace orvanta::power

#include "power_logind.moc"
