/*
 * Starts the real application as child processes and checks its single-instance lock, its takeover
 * of a stale lock file and its exit on SIGTERM. The tests learn what a child does through files
 * under the XDG directories: the lock file with the holder's pid, the field log and the
 * preferences. They poll these before sending a signal, so that the child has reached the state
 * under test. A child has to be reaped before the lock is expected to be free.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_wait.h"
#include "sandbox_home.h"

extern char** environ;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

using orvanta::test::readText;
using orvanta::test::waitExit;
using orvanta::test::waitUntil;

const std::string kApp = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether";

// The XDG variables must be set before these helpers run, since a std::string can't be built from
// a null pointer.
std::string lockPath() { return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/com.orvanta.tether.single-instance.lock"; }
std::string fieldLogPath() { return std::string(std::getenv("XDG_STATE_HOME")) + "/Orvanta Photo Tether/field.log"; }
std::string prefsPath() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Orvanta Tether/preferences.json"; }

void seedPreferences() {
  fs::create_directories(fs::path(prefsPath()).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // child starts.
  std::ofstream(prefsPath()) << R"({"OrvantaEulaAccepted": true, "OrvantaEulaAcceptedVersion": "0", )"
                                R"("OrvantaLastTargetDir": "/photos/first"})";
}

// Has no destructor that ends the process: the test signals and reaps it itself.
struct Child {
  pid_t pid = -1;
  std::string stderrPath;
};

// Entries of extraEnv come last in the child's environment. An empty prefix selects the sandbox's
// app-prefix, so children started with the default share one install.
Child start(const std::vector<std::string>& extraEnv = {}, std::string prefix = {}) {
  Child c;
  c.stderrPath = orvanta::test::makeTempDir("child") + "/stderr.txt";
  std::vector<std::string> env;
  // An inherited ORVANTA_PREFIX is dropped, otherwise the child would have two entries for it.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ORVANTA_PREFIX=", 0) != 0) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  // A prefix of its own: the application kills stray workers of its install at
  // launch, and the build tree's worker belongs to tests running beside this one.
  if (prefix.empty()) prefix = orvanta::test::sandboxHome() + "/app-prefix";
  ::mkdir(prefix.c_str(), 0700);
  env.emplace_back("ORVANTA_PREFIX=" + prefix);
  for (const auto& e : extraEnv) env.push_back(e);
  // envp points into the strings of env, so env must not grow or go away until posix_spawn has
  // returned.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = kApp;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, c.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // A failed spawn leaves pid at -1, which the ASSERT_GT of the caller catches.
  if (posix_spawn(&c.pid, kApp.c_str(), &fa, nullptr, argv, envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Probes with a descriptor of its own. A lock file that can't be opened, for example because it
// doesn't exist, counts as free, and without O_CREAT the probe never makes one.
bool lockFree() {
  int fd = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  // LOCK_NB returns at once when another process holds the lock. A lock won here ends with the
  // close below.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

TEST(Instance, ASecondInstanceSaysSoAndLeavesTheFirstAlone) {
  seedPreferences();
  Child first = start();
  ASSERT_GT(first.pid, 0);
  const std::string firstPid = std::to_string(first.pid) + "\n";
  ASSERT_TRUE(waitUntil([&] { return readText(lockPath()) == firstPid; })) << readText(first.stderrPath);
  // The preferences are read after this point, so that the first instance's writes up to the
  // launch kick don't count as a change by the second.
  ASSERT_TRUE(waitUntil([&] { return readText(fieldLogPath()).find("launch kick") != std::string::npos; }));
  const std::string prefsBefore = readText(prefsPath());

  Child second = start({"ORVANTA_AUTO_ANSWER_SHEETS=1"});
  ASSERT_GT(second.pid, 0);
  EXPECT_EQ(waitExit(second.pid), 0);
  EXPECT_THAT(readText(second.stderrPath), HasSubstr("Orvanta Tether is already open\n"));
  EXPECT_EQ(readText(lockPath()), firstPid);
  // The pid in the file alone doesn't prove a lock, as text outlives its writer; the flock shows
  // that the first instance still holds it.
  EXPECT_FALSE(lockFree());
  EXPECT_EQ(readText(prefsPath()), prefsBefore);

  // A quit request (as at logout) runs the quit sequence and ends with 0.
  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(waitExit(first.pid), 0);
  EXPECT_TRUE(lockFree());

  // Both instances write to the same log, read here after both have ended.
  const std::string log = readText(fieldLogPath());
  EXPECT_THAT(log, HasSubstr("starting, pid " + std::to_string(first.pid) + "\n"));
  EXPECT_THAT(log, HasSubstr("[Orvanta][LAUNCH] entering the application\n"));
  EXPECT_THAT(log, HasSubstr("[Orvanta][SWAP] launch kick: connected=0 workerRunning=0"));
  EXPECT_THAT(log, HasSubstr("starting, pid " + std::to_string(second.pid) + "\n"));
  EXPECT_THAT(log, HasSubstr("another instance holds the single-instance lock"));
  EXPECT_THAT(log, HasSubstr("[Orvanta][QUIT] quitting; single-instance lock released\n"));
}

TEST(Instance, AStaleLockFileIsTakenOver) {
  seedPreferences();
  // The pid of a process that has ended, as after a crash.
  pid_t gone = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the test process. The waitpid then
  // reaps the child, so its pid isn't left as a zombie.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The file names a pid but nobody holds a flock on it.
  std::ofstream(lockPath()) << gone << "\n";

  Child app = start();
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return readText(lockPath()) == std::to_string(app.pid) + "\n"; }))
      << readText(app.stderrPath);
  ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
  EXPECT_EQ(waitExit(app.pid), 0);
}

// Needs ORVANTA_PREFIX in the test's own environment. The signal is sent only after the log shows
// the EULA question.
TEST(Instance, QuittingIsNeverRefusedEvenWhileTheEulaAsks) {
  // The private install mirrors the build tree, so the shipped EULA is asked for.
  Child app = start({}, std::getenv("ORVANTA_PREFIX"));
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return readText(fieldLogPath()).find("[Orvanta][EULA] asking") != std::string::npos; }))
      << readText(app.stderrPath);
  ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
  EXPECT_EQ(waitExit(app.pid), 0);
  EXPECT_TRUE(lockFree());
}
