#pragma once
// A private dbus-daemon (no service activation) taken as this process's
// system bus: start() points DBUS_SYSTEM_BUS_ADDRESS at it, so it must run
// before anything in the process uses the system bus.
#include <string>
#include <sys/types.h>

namespace orvanta::test {

class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(std::string folder) : folder_(std::move(folder)) {}
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // False with a reason when the daemon did not come up.
  bool start(std::string* error);
  const std::string& address() const { return address_; }
  static bool available();

 private:
  std::string folder_, address_;
  pid_t bus_ = -1;
};

}  // namespace orvanta::test
