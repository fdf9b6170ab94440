// Tests of one process start as if each ran alone: an earlier test's files,
// log lines and environment are not there for the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/field_log.h"
#include "child_wait.h"
#include "sandbox_home.h"

namespace {

const char* const kRunVar = "TESTS_APART_RUN";

std::string homeFile() { return std::string(std::getenv("HOME")) + "/left-by-the-first"; }
std::string configFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/left-by-the-first"; }

// The two below run in one child process, in this order, started by the
// case after them; on their own they have nothing to show.
TEST(TestsApart, FirstLeavesThingsBehind) {
  if (!std::getenv(kRunVar)) GTEST_SKIP() << "run by TestsApart.HoldInOneProcess";
  std::ofstream(homeFile()) << "x";
  std::ofstream(configFile()) << "x";
  setenv("TESTS_APART_LEFT", "1", 1);
  orvanta_field_log("left by the first test");
  orvanta_field_log_flush();
  ASSERT_THAT(orvanta::test::readText(orvanta_field_log_path()), testing::HasSubstr("left by the first test"));
}

TEST(TestsApart, SecondFindsNoneOfIt) {
  if (!std::getenv(kRunVar)) GTEST_SKIP() << "run by TestsApart.HoldInOneProcess";
  EXPECT_EQ(access(homeFile().c_str(), F_OK), -1);
  EXPECT_EQ(access(configFile().c_str(), F_OK), -1);
  EXPECT_EQ(std::getenv("TESTS_APART_LEFT"), nullptr);
  orvanta_field_log_flush();
  EXPECT_THAT(orvanta::test::readText(orvanta_field_log_path()), testing::Not(testing::HasSubstr("left by the first")));
  EXPECT_EQ(orvanta_field_log_path().rfind(orvanta::test::sandboxHome(), 0), 0u) << orvanta_field_log_path();
}

TEST(TestsApart, HoldInOneProcess) {
  const std::string log = orvanta::test::makeTempDir("apart") + "/out.txt";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const char* path = std::getenv("PATH");
  const pid_t pid = orvanta::test::spawnProgram(
      {self, "--gtest_filter=TestsApart.FirstLeavesThingsBehind:TestsApart.SecondFindsNoneOfIt"},
      {std::string(kRunVar) + "=1", "PATH=" + std::string(path ? path : "/usr/bin")}, log);
  ASSERT_GT(pid, 0);
  const int status = orvanta::test::waitExit(pid);
  const std::string out = orvanta::test::readText(log);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, testing::HasSubstr("[  PASSED  ] 2 tests."));
}

}  // namespace
