#pragma once
// Small helpers for tests that run real programs as children.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

// The whole file, empty when it cannot be read.
std::string readText(const std::string& path);

// Polls a condition while a real child works; the timeout only guards a hang.
bool waitUntil(const std::function<bool()>& done, double seconds = 60);

// Starts argv[0] with the given environment ("K=V" entries), no input, and
// stdout and stderr into `output` (appended to); -1 when it cannot start.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& output);

// This process's environment ("K=V") without the variables named.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names);

// The first process of this user whose program is `exe`, 0 when none runs.
pid_t processRunning(const std::string& exe);

// The child's exit status (128 + signal when killed by one), or -1 when it did
// not exit in time; then it is killed and reaped.
int waitExit(pid_t pid, double seconds = 60);

// A double program run as a child with its state in a fresh folder (named
// after `prefix`, outside the sandbox): `--state <folder>` and the arguments
// are passed, and it counts as started once it wrote <folder>/port.
class DoubleChild {
 public:
  DoubleChild() = default;
  DoubleChild(const DoubleChild&) = delete;
  DoubleChild& operator=(const DoubleChild&) = delete;
  ~DoubleChild() { stop(); }
  bool start(const std::string& prefix, const std::string& program, const std::vector<std::string>& args,
             std::string* error);
  // SIGTERM, reaped; the folder removed.
  void stop();
  const std::string& state() const { return state_; }
  int port() const { return port_; }

 private:
  std::string state_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvanta::test
