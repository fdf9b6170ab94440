#pragma once
// A real avahi-daemon of a test's own. start() brings up a private system
// bus (this process's DBUS_SYSTEM_BUS_ADDRESS points at it, so it must run
// before anything in the process uses the system bus) and a network and
// mount namespace with only its loopback link, multicast on, and /run of its
// own (the daemon's pid file); the daemon runs in there, so nothing reaches
// the machine's network or its own avahi-daemon. Needs root and the packages
// avahi-daemon, avahi-utils and dbus (tools/install-deps).
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "private_system_bus.h"

namespace orvanta::test {

class PrivateAvahi {
 public:
  explicit PrivateAvahi(std::string folder);
  ~PrivateAvahi();
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  // Why it cannot run on this machine (not root, a program missing), empty
  // when it can.
  static std::string unavailable();
  // The bus and the namespace, no daemon yet. False with the reason; a
  // reason beginning "cannot" means the machine does not allow it.
  bool start(std::string* error);
  // Starts the daemon and waits until it serves the bus. False with the reason.
  bool startDaemon(std::string* error);
  // Ends the daemon (SIGTERM) and waits for it.
  void stopDaemon();

  // Announces a service through the daemon with avahi-publish ("key=value"
  // TXT strings in the order given) until withdrawn; waits until the daemon
  // has it. False with the reason.
  bool publish(const std::string& name, const std::string& type, uint16_t port, const std::vector<std::string>& txt,
               std::string* error);
  void withdraw(const std::string& name);

  // The daemon's host name, without ".local".
  static constexpr const char* kHostName = "orvanta-test";
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  PrivateSystemBus bus_;
  pid_t holder_ = -1;  // keeps the namespace while daemons come and go
  int hold_ = -1;      // the holder ends when this closes
  pid_t daemon_ = -1;
  int starts_ = 0, publishes_ = 0;
  std::map<std::string, pid_t> published_;
};

}  // namespace orvanta::test
