/*
 * Runs a dbus-daemon as a child process: it writes the configuration, spawns the daemon with a
 * pipe on descriptor 3, and takes the address line arriving there as the sign that it is up.
 * Failures in start go through one lambda that also ends the child, so a false return leaves no
 * daemon running. Preparing the spawn attributes and ending a child are free functions, so code
 * that spawns other daemons can use them too.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace orvanta::test {

bool PrivateBus::start(std::string* error) {
  const auto fail = [&](const char* why) {
    if (error) *error = why;
    stop();
    return false;
  };
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  const std::string socket = folder_ + "/" + name_;
  address_ = "unix:path=" + socket;
  const std::string conf = folder_ + "/" + name_ + ".conf";
  {
    // The inner scope closes the stream, so the file is fully written before the daemon reads it.
    std::ofstream out(conf);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
           "</policy></busconfig>\n";
  }
  // The daemon prints its address once it accepts connections; the socket
  // file alone shows up before that.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return fail("no pipe for the private bus");
  const std::string confArg = "--config-file=" + conf;
  // With --nofork, pid_ is the daemon itself, which endChild can signal and reap.
  const char* argv[] = {"dbus-daemon", confArg.c_str(), "--nofork", "--nopidfile", "--print-address=3", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (folder_ + "/" + name_ + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Descriptor 3 matches --print-address=3.
  posix_spawn_file_actions_adddup2(&fa, ready[1], 3);
  posix_spawnattr_t attr;
  unblockedSignals(&attr);
  const int rc = posix_spawnp(&pid_, argv[0], &fa, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(ready[1]);
  if (rc != 0) {
    ::close(ready[0]);
    // A failed spawn leaves the pid unspecified; -1 keeps stop() from signalling some other
    // process.
    pid_ = -1;
    return fail("dbus-daemon did not start");
  }
  std::string printed;
  for (;;) {
    // Ten seconds limit each wait. The parent has closed its write end, so a daemon that exits
    // early shows as end of file at once.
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
  return true;
}

void PrivateBus::stop() { endChild(pid_); }

void unblockedSignals(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr, &none);
  // Without this flag the mask is ignored and the child inherits this process's.
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK);
}

void endChild(pid_t& pid) {
  // kill() with 0 or -1 would reach a whole process group or more, so without a child nothing is
  // sent; this also lets stop() run repeatedly.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace orvanta::test
