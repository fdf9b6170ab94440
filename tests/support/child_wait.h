#pragma once
// Small helpers for tests that run real programs as children.
#include <functional>
#include <string>
#include <sys/types.h>

namespace orvanta::test {

// The whole file, empty when it cannot be read.
std::string readText(const std::string& path);

// Polls a condition while a real child works; the timeout only guards a hang.
bool waitUntil(const std::function<bool()>& done, double seconds = 60);

// The child's exit status (128 + signal when killed by one), or -1 when it did
// not exit in time; then it is killed and reaped.
int waitExit(pid_t pid, double seconds = 60);

}  // namespace orvanta::test
