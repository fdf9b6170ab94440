#include "private_system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace orvanta::test {

bool PrivateSystemBus::available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

bool PrivateSystemBus::start(std::string* error) {
  const auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!available()) return fail("dbus-daemon is not installed");
  std::filesystem::create_directories(folder_);
  const std::string socket = folder_ + "/system_bus";
  address_ = "unix:path=" + socket;
  {
    std::ofstream conf(folder_ + "/system_bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>"
         << address_
         << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  const std::string conf = "--config-file=" + folder_ + "/system_bus.conf";
  // The daemon prints its address once it accepts connections; the socket
  // file alone shows up before that.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return fail("no pipe for the private bus");
  const char* argv[] = {"/usr/bin/dbus-daemon", conf.c_str(), "--nofork", "--nopidfile", "--print-address=3", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (folder_ + "/system_bus.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_adddup2(&fa, ready[1], 3);
  const int rc = posix_spawn(&bus_, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(ready[1]);
  if (rc != 0) {
    ::close(ready[0]);
    bus_ = -1;
    return fail("dbus-daemon did not start");
  }
  std::string printed;
  for (;;) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(ready[0], buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
    if (printed.find('\n') != std::string::npos) break;
  }
  ::close(ready[0]);
  if (printed.find('\n') == std::string::npos || !std::filesystem::exists(socket))
    return fail("the private bus did not come up");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  return true;
}

PrivateSystemBus::~PrivateSystemBus() {
  if (bus_ <= 0) return;
  ::kill(bus_, SIGTERM);
  ::waitpid(bus_, nullptr, 0);
}

}  // namespace orvanta::test
