/*
 * Shares one named connection among its callers, reusing it while it is connected and the address
 * is the same; the mutex keeps two threads from replacing it at once.
 */
#include "platform/dbus/system_bus.h"

#include <QString>
#include <mutex>

namespace orvanta::dbus {

QDBusConnection systemBus() {
  static QString name;
  static QString address;
  static int made = 0;
  static std::mutex mu;
  std::lock_guard<std::mutex> l(mu);
  QString now = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  if (now.isEmpty()) now = QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");
  if (!name.isEmpty()) {
    QDBusConnection last(name);
    if (last.isConnected() && now == address) return last;
    // Whoever still holds the old connection keeps it until they let go.
    QDBusConnection::disconnectFromBus(name);
  }
  // The counter gives each new connection a name not used here before.
  name = QStringLiteral("orvanta-system-bus-%1").arg(++made);
  address = now;
  return QDBusConnection::connectToBus(address, name);
}

}  // namespace orvanta::dbus
