#pragma once
// A dbus-daemon of a test's own, without service activation (nothing starts
// by itself on it), listening at <folder>/<name>; its log is <name>.log beside.
#include <spawn.h>
#include <string>
#include <sys/types.h>

namespace orvanta::test {

class PrivateBus {
 public:
  PrivateBus(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Starts the daemon and waits until it accepts connections. False with a reason.
  bool start(std::string* error);
  void stop();
  const std::string& address() const { return address_; }

 private:
  std::string folder_, name_, address_;
  pid_t pid_ = -1;
};

// Initializes `attr` so that a child starts with no signal blocked, whatever
// this process blocks: a daemon must answer SIGTERM. Destroy it after the spawn.
void unblockedSignals(posix_spawnattr_t* attr);

// Ends a child of the test: SIGTERM, SIGKILL after two seconds; reaped, then -1.
void endChild(pid_t& pid);

}  // namespace orvanta::test
