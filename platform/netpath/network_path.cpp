// The network path from NetworkManager, else from the kernel's routes.
#include "platform/netpath/network_path.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <optional>

#include "platform/dbus/system_bus.h"
#include "platform/netpath/route_table.h"

namespace orvanta::netpath {

namespace {

const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
constexpr uint kConnectedGlobal = 70;  // NM_STATE_CONNECTED_GLOBAL

// Drops the callback without ever calling it, so the caller keeps whatever it assumes before a
// first report.
class NoNetworkPath : public NetworkPath {
 public:
  void start(std::function<void(bool)>) override {}
};

}  // namespace

// Combines a signal subscription with one query for the state at start. Whichever is heard first
// gives the first report.
class NetworkManagerPath : public QObject, public NetworkPath {
  Q_OBJECT
 public:
  explicit NetworkManagerPath(QDBusConnection bus) : bus_(std::move(bus)) {}
  void start(std::function<void(bool)> changed) override {
    changed_ = std::move(changed);
    // Subscribed before the query is sent, so a change that falls between the two is not lost.
    bus_.connect(kNetworkManager, kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), this,
                 SLOT(stateChanged(uint)));
    QDBusMessage get = QDBusMessage::createMethodCall(kNetworkManager, kNetworkManagerPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kNetworkManager << QStringLiteral("State");
    // The query does not block and gives up after 10000 ms, which then arrives as an error. The
    // watcher is a child of this object, so destroying the path also drops the pending answer.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusVariant> reply = *w;
      // A change heard meanwhile is newer than this answer.
      if (heard_) return;
      // Unknown counts as usable: the uploads' own errors tell the rest.
      const bool usable = reply.isError() ? true : reply.value().variant().toUInt() == kConnectedGlobal;
      report(usable);
    });
  }

 private slots:
  // Only the full state 70 is usable; a lower one such as 60, connected within the site, reports
  // false.
  void stateChanged(uint state) { report(state == kConnectedGlobal); }

 private:
  void report(bool usable) {
    // Set on every report, so that a late answer to the query in start() cannot override a signal.
    heard_ = true;
    if (changed_) changed_(usable);
  }
  QDBusConnection bus_;
  std::function<void(bool)> changed_;
  bool heard_ = false;
};

// Listens to the kernel's route and address changes and looks at the table
// again after each burst of them.
class RouteTablePath : public NetworkPath {
 public:
  // The notifier goes before the descriptor is closed, so Qt never watches a number that is closed
  // or already reused.
  ~RouteTablePath() override {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  void start(std::function<void(bool)> changed) override {
    changed_ = std::move(changed);
    // Non-blocking, because the drain loop below runs on the main thread and must end when the
    // queue is empty.
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ >= 0) {
      sockaddr_nl addr{};
      addr.nl_family = AF_NETLINK;
      addr.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
      // If the socket or the bind fails there is no notifier: the state at start is still
      // reported, but no later change.
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
          char buf[16384];
          // The messages are read only to empty the queue; their content is not used. An overrun
          // error ends the loop too, and look() still sees the whole state because it takes a
          // fresh dump.
          while (::recv(fd_, buf, sizeof buf, 0) > 0) {
          }
          look();
        });
      }
    }
    // Comes after the bind, so a change during this first look is queued and leads to another one.
    look();
  }

 private:
  void look() {
    std::string routes, addresses;
    // A table that cannot be read counts as usable.
    const bool usable =
        !dumpRoutesAndAddresses(&routes, &addresses) || routeIsUsable(defaultRoutesIn(routes), addressesIn(addresses));
    // An empty optional equals neither true nor false, so the first look always reports; later
    // ones report only a change.
    if (last_ == usable) return;
    last_ = usable;
    if (changed_) changed_(usable);
  }
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(bool)> changed_;
  std::optional<bool> last_;
};

std::unique_ptr<NetworkPath> systemNetworkPath() {
  QDBusConnection bus = orvanta::dbus::systemBus();
  if (!bus.isConnected()) return std::make_unique<NoNetworkPath>();
  // The choice is made once, by whether the service is registered at this moment.
  if (bus.interface() && bus.interface()->isServiceRegistered(kNetworkManager).value())
    return std::make_unique<NetworkManagerPath>(bus);
  return std::make_unique<RouteTablePath>();
}

}  // namespace orvanta::netpath

#include "network_path.moc"
