/*
 * Runs the worker as a separate process and talks to it in its line protocol. start() must come
 * first, since the other helpers use the process it creates; it returns once the ready line has
 * come or ten seconds have passed. connect() and quit() then send one command and reduce the
 * answer to true or false.
 */
#pragma once
// A worker started against the simulated camera in the test's sandbox.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "sandbox_home.h"

namespace orvanta::test {

class WorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override { downloads = makeTempDir("dl"); }

  // Starts the worker; `env` adds variables ("K=V").
  ChildProcess& start(std::vector<std::string> env = {}, const std::string& destination = "both",
                      const std::string& sdk = simcamLibrary()) {
    // Read at this moment, so a test that wants another strategy sets the member before start().
    env.push_back("ORVANTA_CPP_DETECT_STRATEGY=" + strategy);
    worker = std::make_unique<ChildProcess>(workerBinary(),
                                            std::vector<std::string>{downloads, sdk, destination}, env);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used here.
    EXPECT_TRUE(worker->waitForPrefix("READY|OK", 10).has_value());
    return *worker;
  }

  // Sends CONNECT and waits for its outcome line.
  bool connect(const std::string& fields = "disk") {
    worker->send("CONNECT|" + fields);
    // The failure lines are matched too, so a refused connect returns at once instead of using up
    // the 30 seconds.
    auto line = worker->waitFor(
        [](const std::string& l) {
          return l == "CONNECTED|OK" || l.rfind("CONNECT_FAILED|", 0) == 0 ||
                 l.find("Camera not detected") != std::string::npos ||
                 (l.rfind("CONNECT_SDK|", 0) == 0 && l.find("ok=0") != std::string::npos);
        },
        30);
    return line && *line == "CONNECTED|OK";
  }

  // Lines printed after the given count of lines.
  std::vector<std::string> linesSince(size_t from) {
    const auto& all = worker->lines();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  bool quit() {
    worker->send("QUIT");
    auto st = worker->waitExit(10);
    // A timeout, a non-zero status and death by a signal all count as failure.
    return st && *st == 0;
  }

  std::string downloads;
  std::string strategy = "v21";
  std::unique_ptr<ChildProcess> worker;
};

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

inline bool containsPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace orvanta::test
