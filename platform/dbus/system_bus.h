#pragma once
// The system bus as DBUS_SYSTEM_BUS_ADDRESS names it now (its default place
// when unset). QDBusConnection::systemBus() connects once per process and
// keeps that connection even after the bus is gone; this one is made again
// when the last was lost (the bus daemon restarted) or the address changed
// (each test of a process has a bus of its own).
#include <QDBusConnection>

namespace orvanta::dbus {

QDBusConnection systemBus();

}  // namespace orvanta::dbus
