/*
 * Starts child programs with posix_spawn, waits for them by polling, and reads back what they
 * leave in files or in /proc. waitUntil is the shared clock: waitExit polls waitpid through it,
 * and DoubleChild::start polls for the port file. DoubleChild keeps the pid and folder of its
 * child between start and stop, and its destructor calls stop, so a start that fails halfway is
 * still cleaned up.
 */
#include "child_wait.h"

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvanta::test {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& names) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool named = false;
    // The "=" makes the whole name match: "HOME" drops "HOME=/root" but keeps "HOMEPAGE=x".
    for (const auto& n : names) named = named || v.rfind(n + "=", 0) == 0;
    if (!named) env.push_back(v);
  }
  return env;
}

pid_t processRunning(const std::string& exe) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The link holds the resolved path, so `exe` must be one too. A link that cannot be read gives
    // an empty path and no exception, and the scan goes on.
    if (fs::read_symlink(e.path() / "exe", ec) == exe) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    ::usleep(10'000);
  }
  // One last look, so a condition met during the final sleep still counts, and zero seconds still
  // checks once.
  return done();
}

pid_t spawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& output) {
  // posix_spawn wants mutable char pointers; these copies own the text and must not change once
  // pointers into them are taken.
  std::vector<std::string> envStore = env, argStore = args;
  std::vector<char*> envp, argv;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of 1, so that stderr shares its file and offset.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int waitExit(pid_t pid, double seconds) {
  int status = 0;
  if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool DoubleChild::start(const std::string& prefix, const std::string& program, const std::vector<std::string>& args,
                        std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return *error = "no folder for the double", false;
  // Kept before anything else can fail, so stop() can remove the folder.
  state_ = tmpl;
  std::vector<std::string> all = {program, "--state", state_};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    // stop() signals only a pid above 0.
    pid_ = -1;
    return *error = "cannot start " + program, false;
  }
  if (!waitUntil([&] { return std::filesystem::exists(state_ + "/port"); }, 10))
    return *error = program + " wrote no port", false;
  port_ = std::atoi(readText(state_ + "/port").c_str());
  // atoi gives 0 for text that is no number, which is refused here.
  if (port_ <= 0) return *error = program + " wrote no port", false;
  return true;
}

void DoubleChild::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Only after the child is reaped, so it can no longer write into the folder. Clearing the name
  // makes a second stop() do nothing.
  if (!state_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
    state_.clear();
  }
}

}  // namespace orvanta::test
