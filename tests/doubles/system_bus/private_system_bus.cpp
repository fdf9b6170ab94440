#include "private_system_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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
  const char* argv[] = {"/usr/bin/dbus-daemon", conf.c_str(), "--nofork", "--nopidfile", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (folder_ + "/system_bus.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  const int rc = posix_spawn(&bus_, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    bus_ = -1;
    return fail("dbus-daemon did not start");
  }
  for (int i = 0; i < 250 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!std::filesystem::exists(socket)) return fail("the private bus did not come up");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  return true;
}

PrivateSystemBus::~PrivateSystemBus() {
  if (bus_ <= 0) return;
  ::kill(bus_, SIGTERM);
  ::waitpid(bus_, nullptr, 0);
}

}  // namespace orvanta::test
