#pragma once
// A private dbus-daemon (no service activation) taken as this process's
// system bus: start() points DBUS_SYSTEM_BUS_ADDRESS at it, so it must run
// before anything in the process uses the system bus.
#include <string>

#include "private_bus.h"

namespace orvanta::test {

class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(std::string folder) : bus_(std::move(folder), "system_bus") {}

  // False with a reason when the daemon did not come up.
  bool start(std::string* error);
  const std::string& address() const { return bus_.address(); }
  static bool available();

 private:
  PrivateBus bus_;
};

}  // namespace orvanta::test
