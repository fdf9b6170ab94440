/*
 * Gives up early when the daemon cannot be executed, and overwrites the system bus address only
 * after the private bus has started.
 */
#include "private_system_bus.h"

#include <unistd.h>

#include <cstdlib>

namespace orvanta::test {

bool PrivateSystemBus::available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

bool PrivateSystemBus::start(std::string* error) {
  if (!available()) {
    if (error) *error = "dbus-daemon is not installed";
    return false;
  }
  if (!bus_.start(error)) return false;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
  return true;
}

}  // namespace orvanta::test
