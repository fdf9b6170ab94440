// A developer's shell may hold ORVANTA_* settings; no test may see them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "child_wait.h"
#include "sandbox_home.h"

namespace {

const char* const kReportVar = "CALLER_SETTINGS_REPORT";
const char* const kWatched[] = {"ORVANTA_AUTO_ANSWER_SHEETS", "ORVANTA_MEDIA_HOST", "ORVANTA_SDK_LIBRARY",
                                "ORVANTA_SCREENSHOT_DIR"};

std::string envOr(const char* name, const char* otherwise) {
  const char* v = std::getenv(name);
  return v ? v : otherwise;
}

// Run by the case below in a child started with the caller's settings; on its
// own (as CTest runs it) it has nothing to report.
TEST(CallerSettings, ChildReportsWhatItSees) {
  const char* report = std::getenv(kReportVar);
  if (!report) GTEST_SKIP() << "run by CallerSettings.AreClearedBeforeAnyTest";
  std::ofstream out(report);
  for (const char* name : kWatched) out << name << "=" << envOr(name, "(none)") << "\n";
  out << "prefixInSandbox=" << (envOr("ORVANTA_PREFIX", "").rfind(orvanta::test::sandboxHome(), 0) == 0) << "\n";
}

TEST(CallerSettings, AreClearedBeforeAnyTest) {
  const std::string report = orvanta::test::makeTempDir("report") + "/seen.txt";
  const std::string log = orvanta::test::makeTempDir("log") + "/out.txt";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const pid_t pid = orvanta::test::spawnProgram(
      {self, "--gtest_filter=CallerSettings.ChildReportsWhatItSees"},
      {std::string(kReportVar) + "=" + report, "HOME=" + envOr("HOME", "/"), "PATH=" + envOr("PATH", "/usr/bin"),
       // what a developer's shell might hold
       "ORVANTA_AUTO_ANSWER_SHEETS=1", "ORVANTA_MEDIA_HOST=media.example.invalid", "ORVANTA_PREFIX=/nonexistent",
       // a setting the test's own CMake entry gives, and a switch of the test run
       "ORVANTA_TEST_OWN_ENV=ORVANTA_SDK_LIBRARY", "ORVANTA_SDK_LIBRARY=/own/libsdk.so",
       "ORVANTA_SCREENSHOT_DIR=/shots"},
      log);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(orvanta::test::waitExit(pid), 0) << orvanta::test::readText(log);
  EXPECT_EQ(orvanta::test::readText(report),
            "ORVANTA_AUTO_ANSWER_SHEETS=(none)\n"
            "ORVANTA_MEDIA_HOST=(none)\n"
            "ORVANTA_SDK_LIBRARY=/own/libsdk.so\n"
            "ORVANTA_SCREENSHOT_DIR=/shots\n"
            "prefixInSandbox=1\n");
}

}  // namespace
