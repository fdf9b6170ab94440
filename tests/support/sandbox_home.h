#pragma once
#include <functional>
#include <string>

namespace orvanta::test {

// Removes every ORVANTA_* setting the caller's shell holds, so no result depends
// on it; a test that needs one sets its own. Kept: the switches of the test run
// itself (kTestRunSettings in sandbox_home.cpp) and the names a test's CMake
// entry passes (orvanta_add_test ENV, listed in ORVANTA_TEST_OWN_ENV).
void clearCallerSettings();

// Points HOME and the XDG folders at a fresh private folder, so nothing a test
// does reaches the real home. Called by the test mains before any test runs.
void enterSandboxHome();

// The sandbox folder of the running test (of the process before the first
// test; empty before enterSandboxHome).
const std::string& sandboxHome();

// From here on each test starts as if it ran alone in its process: with the
// environment the process had at this call (what an earlier test set is
// gone), a fresh sandbox of its own below the process's, and `reset` run
// after that (the mains point the field log and the preferences there).
// Called by the test mains once, before the tests run.
void keepEachTestApart(std::function<void()> reset);

// Tests run with ORVANTA_PREFIX at a private install that mirrors the build
// tree without its worker. This copies the built worker into it and returns
// its path ("" on failure), for tests that run the application's side against
// the real worker.
std::string installPrivateWorker();

// A new empty folder inside the sandbox.
std::string makeTempDir(const std::string& prefix = "t");

}  // namespace orvanta::test
