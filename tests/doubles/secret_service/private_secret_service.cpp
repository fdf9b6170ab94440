/*
 * Brings up a keyring daemon on a private session bus and points this process at that bus, so that
 * libsecret calls made here reach the test keyring. Starting goes in order: the folders, the
 * process-wide bus, the keyring daemon with its own environment, then repeated probes until the
 * secrets name has an owner. The bus outlives each service object, while the keyring daemon
 * belongs to one object and ends with it. One spawn helper serves both the daemon and the probes,
 * and sends their output to a file.
 */
#include "private_secret_service.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <libsecret/secret.h>

extern char** environ;

namespace orvanta::test {
namespace {

// Tries each PATH entry in turn. With "/usr/bin:/bin" the first colon is at 8, so the second entry
// starts at 9; pos then becomes 14, past the length of 13, and the loop ends.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t colon = p.find(':', pos);
    if (colon == std::string::npos) colon = p.size();
    const std::string candidate = p.substr(pos, colon - pos) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    pos = colon + 1;
  }
  return false;
}

// Spawns argv with extra environment entries; stdin from `input` when given.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string* input,
            const std::string& logFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& x : extraEnv) {
    // The key keeps its '=', so "DISPLAY=" does not remove a variable whose name merely begins
    // with DISPLAY. Entries must contain '=': without one the key would be empty and match the
    // whole environment.
    const std::string key = x.substr(0, x.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
    env.push_back(x);
  }
  // These arrays point into the strings of argv and env, so neither vector may change before the
  // spawn.
  std::vector<char*> a, v;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) v.push_back(const_cast<char*>(s.c_str()));
  v.push_back(nullptr);

  // The -1 values mark that no pipe was made; the parent's write and closes below depend on that.
  int in[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input && ::pipe2(in, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  posix_spawnattr_t attr;
  unblockedSignals(&attr);
  if (posix_spawnp(&pid, a[0], &fa, &attr, a.data(), v.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (in[0] >= 0) {
    ::close(in[0]);
    if (pid > 0 && input) {
      // The write end is closed straight afterwards, and its close-on-exec flag keeps the child
      // from holding a copy, so the child reads the input and then end of file.
      [[maybe_unused]] ssize_t n = ::write(in[1], input->data(), input->size());
    }
    ::close(in[1]);
  }
  return pid;
}

// GLib connects this process to the session bus once and never again, even
// after that bus is gone, so every Secret Service of the process runs on one
// bus, started by the first and ended at exit; each has a keyring daemon and
// folders of its own.
PrivateBus* processBus(const std::string& folder, std::string* why) {
  // The static owns the bus and callers only borrow the pointer. Its socket lies in the folder of
  // the call that created it, so that folder must stay in place while later services use the bus.
  static std::unique_ptr<PrivateBus> bus;
  if (bus && !bus->address().empty()) return bus.get();
  bus = std::make_unique<PrivateBus>(folder, "bus");
  if (!bus->start(why)) return nullptr;
  return bus.get();
}

}  // namespace

PrivateSecretService::PrivateSecretService(std::string folder, std::string dataHome, bool unlocked)
    : folder_(std::move(folder)), dataHome_(std::move(dataHome)), unlocked_(unlocked) {}

PrivateSecretService::~PrivateSecretService() { stop(); }

bool PrivateSecretService::available() { return on_path("dbus-daemon") && on_path("gnome-keyring-daemon"); }

bool PrivateSecretService::start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  if (!available()) return fail("dbus-daemon or gnome-keyring-daemon is not installed");
  std::error_code ec;
  std::filesystem::create_directories(folder_ + "/runtime", ec);
  // The runtime folder is for its owner alone, as XDG_RUNTIME_DIR is expected to be.
  std::filesystem::permissions(folder_ + "/runtime", std::filesystem::perms::owner_all, ec);
  std::filesystem::create_directories(dataHome_, ec);
  std::string why;
  bus_ = processBus(folder_, &why);
  if (!bus_) return fail(why);
  const std::string address = bus_->address();
  const std::string log = folder_ + "/daemons.log";

  // These replace inherited values; the empty DISPLAY and GNOME_KEYRING_CONTROL keep the session's
  // own settings from reaching the daemon.
  const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_DATA_HOME=" + dataHome_,
                                        "XDG_RUNTIME_DIR=" + folder_ + "/runtime", "DISPLAY=",
                                        "GNOME_KEYRING_CONTROL="};
  const std::string password = "orvanta-test-keyring";
  std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  if (unlocked_) argv.push_back("--unlock");
  // A locked start passes no input, so the daemon's standard input is /dev/null.
  keyring_ = spawn(argv, env, unlocked_ ? &password : nullptr, log);
  if (keyring_ <= 0) return fail("gnome-keyring-daemon did not start");
  // Must be set before libsecret first connects in this process, since GLib keeps the bus it finds
  // then. stop() leaves the variable set.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  // Ready once the secrets name is owned on the bus.
  for (int i = 0; i < 250; ++i) {
    const std::string out = folder_ + "/probe.txt";
    // spawn() appends to its output file, so the previous round's answer has to go first.
    std::filesystem::remove(out, ec);
    const pid_t probe = spawn({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                               "string:org.freedesktop.secrets"},
                              {"DBUS_SESSION_BUS_ADDRESS=" + address}, nullptr, out);
    int status = 0;
    // Waiting reaps the probe and makes sure its answer is complete before the file is read. A
    // probe that fails just leads to another round; the pauses add up to five seconds over 250
    // rounds.
    if (probe > 0) ::waitpid(probe, &status, 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("boolean true") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fail("the keyring did not take the secrets service name");
}

// Ends only the keyring daemon. The bus keeps running for other services, and bus_ stays set, so
// busAddress() still answers afterwards.
void PrivateSecretService::stop() {
  // libsecret keeps its session with this daemon; the next one is met anew.
  secret_service_disconnect();
  endChild(keyring_);
}

const std::string& PrivateSecretService::busAddress() const {
  // A static empty string gives the returned reference something lasting to refer to while there
  // is no bus.
  static const std::string none;
  return bus_ ? bus_->address() : none;
}

}  // namespace orvanta::test
