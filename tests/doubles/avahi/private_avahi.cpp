/*
 * Runs a real avahi-daemon inside a network and mount namespace that a forked holder process keeps
 * in being. start() brings up the bus and forks the holder, which sets up the namespace, reports
 * one status byte through a pipe and then blocks on a second pipe. startDaemon() joins that
 * namespace through the holder's /proc entries, and publish() spawns one avahi-publish per name,
 * which reaches the daemon over the private bus. The calls must come in that order, and the
 * reasons for a failure go to the caller's error string, which must not be null.
 */
#include "private_avahi.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "child_wait.h"

extern char** environ;

namespace orvanta::test {
namespace {

constexpr const char* kDaemon = "/usr/sbin/avahi-daemon";
constexpr const char* kPublish = "/usr/bin/avahi-publish";

// In the holder, between fork and its end: system calls only.
bool loopbackUp() {
  // The interface ioctls need a socket to go through; nothing is sent on it.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  // Three bytes: the two letters and the terminating zero.
  std::memcpy(ifr.ifr_name, "lo", 3);
  // The flags are read first so that setting them below adds two and keeps those already there.
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// The default case also serves status 0, which start() uses when no byte came from the holder.
const char* holderProblem(char status) {
  switch (status) {
    case 'U': return "cannot make a network and mount namespace here";
    case 'P': return "cannot make the namespace's mounts private";
    case 'T': return "cannot mount a /run of the namespace's own";
    case 'D': return "cannot make /run/avahi-daemon in the namespace";
    case 'L': return "cannot bring up the namespace's loopback link with multicast";
    default: return "the namespace did not come up";
  }
}

// Reaps the child without blocking, since waitpid returns 0 while it still runs. The caller's
// variable becomes -1 once the child has ended, so the old number, which the system may give to
// another process, is not used again. A pid that is already -1 counts as gone.
bool gone(pid_t& pid) {
  if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
  return pid <= 0;
}

}  // namespace

PrivateAvahi::PrivateAvahi(std::string folder) : folder_(std::move(folder)), bus_(folder_) {}

PrivateAvahi::~PrivateAvahi() {
  // The publishers end first, while the daemon they talk to is still up.
  for (auto& [name, pid] : published_) endChild(pid);
  stopDaemon();
  if (hold_ >= 0) ::close(hold_);
  if (holder_ > 0) waitExit(holder_, 10);
}

std::string PrivateAvahi::unavailable() {
  if (::geteuid() != 0) return "cannot make a network namespace without root";
  for (const char* program : {kDaemon, kPublish})
    if (::access(program, X_OK) != 0)
      return std::string("cannot find ") + program + " (tools/install-deps installs avahi-daemon and avahi-utils)";
  if (!PrivateSystemBus::available()) return "cannot find dbus-daemon (tools/install-deps installs it)";
  return {};
}

bool PrivateAvahi::start(std::string* error) {
  if (std::string why = unavailable(); !why.empty()) return *error = why, false;
  // The namespace's /run hides the machine's; the bus must live elsewhere.
  if (folder_.rfind("/run/", 0) == 0) return *error = "cannot keep the test folder under /run", false;
  if (!bus_.start(error)) return false;
  // ready carries the holder's status byte to this process; hold is what the holder blocks on
  // afterwards.
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return *error = "no pipe", false;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return *error = "no pipe", false;
  }
  holder_ = ::fork();
  // The namespaces are made in a child because unshare changes the process that calls it; the test
  // itself stays in the machine's own.
  if (holder_ == 0) {
    char status = 'R';
    // The chain stops at the first step that fails and keeps its letter: a failed mkdir sends 'D',
    // and start() returns the text for it. Mounts are made private before /run is covered, or the
    // new mount could spread to the machine's own mount tree.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) status = 'U';
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) status = 'P';
    else if (::mount("orvanta-avahi", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) status = 'T';
    else if (::mkdir("/run/avahi-daemon", 0755) != 0) status = 'D';
    else if (!loopbackUp()) status = 'L';
    (void)!::write(ready[1], &status, 1);
    // _exit skips the exit handlers and the buffered output copied from the test process by fork.
    if (status != 'R') ::_exit(77);
    char b;
    while (::read(hold[0], &b, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_ = hold[1];
  char status = 0;
  pollfd p{ready[0], POLLIN, 0};
  // A failed fork, ten seconds of silence, or a holder that ended without writing all give 0. The
  // last case shows as end of file because this process closed its own write end above.
  if (holder_ < 0 || ::poll(&p, 1, 10000) != 1 || ::read(ready[0], &status, 1) != 1) status = 0;
  ::close(ready[0]);
  if (status != 'R') {
    *error = holderProblem(status);
    return false;
  }
  // The daemon's own configuration: this namespace's loopback, IPv4, no
  // wide-area lookups, nothing published but what the test asks for.
  std::ofstream(folder_ + "/avahi-daemon.conf") << "[server]\nhost-name=" << kHostName
                                                 << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                                    "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  return true;
}

bool PrivateAvahi::startDaemon(std::string* error) {
  if (holder_ <= 0) return *error = "no namespace", false;
  stopDaemon();
  // A new number for each start gives each daemon its own log, so the wait below cannot match the
  // start-up line of the previous one.
  const std::string log = folder_ + "/avahi-daemon-" + std::to_string(++starts_) + ".log";
  const std::string conf = folder_ + "/avahi-daemon.conf";
  const std::string ns = "/proc/" + std::to_string(holder_) + "/ns/";
  const int net = ::open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC);
  const int mnt = ::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const char* argv[] = {kDaemon, "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title", "-f",
                        conf.c_str(), nullptr};
  pid_t pid = -1;
  // If any file failed to open, pid stays -1 and the code falls through to the clean-up and the
  // error.
  if (net >= 0 && mnt >= 0 && in >= 0 && out >= 0) pid = ::fork();
  if (pid == 0) {
    // A signal mask survives fork and exec; with SIGTERM still blocked the daemon could not be
    // ended by it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
    // Both namespaces are joined before the exec, so the daemon sees the private loopback and /run
    // from its first instruction. The log is already open by then.
    if (::setns(net, CLONE_NEWNET) != 0 || ::setns(mnt, CLONE_NEWNS) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(kDaemon, const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  for (int fd : {net, mnt, in, out})
    if (fd >= 0) ::close(fd);
  if (pid < 0) return *error = "avahi-daemon did not start", false;
  daemon_ = pid;
  // It serves the bus once it says its start-up is complete.
  const bool up = waitUntil(
      [&] { return gone(daemon_) || readText(log).find("Server startup complete") != std::string::npos; }, 20);
  // The wait also ends when the daemon has exited, in which case gone() set daemon_ to -1; up
  // alone does not mean success.
  if (!up || daemon_ <= 0) {
    *error = "avahi-daemon did not come up: " + readText(log);
    stopDaemon();
    return false;
  }
  return true;
}

void PrivateAvahi::stopDaemon() { endChild(daemon_); }

bool PrivateAvahi::publish(const std::string& name, const std::string& type, uint16_t port,
                           const std::vector<std::string>& txt, std::string* error) {
  // Each name has one publisher at most, so announcing it again ends the earlier one first.
  withdraw(name);
  const std::string out = folder_ + "/avahi-publish-" + std::to_string(++publishes_) + ".log";
  std::vector<std::string> args = {kPublish, "-s", name, type, std::to_string(port)};
  args.insert(args.end(), txt.begin(), txt.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Actions run in the order added: output is opened as 1 first, then copied to 2, so errors land
  // in the same log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  unblockedSignals(&attr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kPublish, &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return *error = "avahi-publish did not start", false;
  // Stored before the wait so that gone() updates the map's own entry, and a failed announcement
  // can be cleaned up through withdraw().
  published_[name] = pid;
  if (!waitUntil([&] { return gone(published_[name]) || readText(out).find("Established") != std::string::npos; },
                 20) ||
      published_[name] <= 0) {
    *error = "avahi-publish did not announce " + name + ": " + readText(out);
    withdraw(name);
    return false;
  }
  return true;
}

void PrivateAvahi::withdraw(const std::string& name) {
  auto it = published_.find(name);
  // Withdrawing an unknown name does nothing, which lets publish() call this every time.
  if (it == published_.end()) return;
  endChild(it->second);
  published_.erase(it);
}

}  // namespace orvanta::test
