#pragma once
// A real Secret Service for tests: a private session bus (dbus-daemon without
// service activation) and gnome-keyring-daemon's secrets component on it,
// unlocked with a password given on its standard input. Its keyrings live in
// the folder given. Nothing of the user's own session is touched. The bus is
// the process's own, started by the first service and shared by the next.
#include <string>
#include <sys/types.h>

#include "private_bus.h"

namespace orvanta::test {

class PrivateSecretService {
 public:
  // `dataHome` holds the keyrings (XDG_DATA_HOME of the daemon); `unlocked`
  // false starts the keyring without a password, so nothing can be stored
  // without a prompt nobody answers.
  PrivateSecretService(std::string folder, std::string dataHome, bool unlocked = true);
  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  // Starts both daemons and waits until the secrets service answers; sets
  // DBUS_SESSION_BUS_ADDRESS of this process. False with a reason.
  bool start(std::string* error);
  void stop();
  const std::string& busAddress() const;
  // Whether the programs exist on this machine.
  static bool available();

 private:
  std::string folder_, dataHome_;
  bool unlocked_;
  PrivateBus* bus_ = nullptr;  // the process's, shared by every service of it
  pid_t keyring_ = -1;
};

}  // namespace orvanta::test
