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

}  // namespace orvanta::test
