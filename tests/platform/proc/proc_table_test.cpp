/*
 * Checks reading, finding and killing processes through a /proc-style directory. Most tests build
 * a small fake tree and pass its root to the same functions that otherwise read the real table,
 * which fixes owners, names and CPU times. One test runs a real child from start to kill, since
 * exec, signals and reaping cannot be imitated with files.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/proc/proc_table.h"
#include "sandbox_home.h"

namespace fs = std::filesystem;
using orvanta::proc::ProcessInfo;

namespace {

// Takes a std::string because cmdline separates its arguments with NUL bytes, which a C string
// would cut off.
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The name stands in parentheses and may itself contain ") (", so a reader has to count fields
// from the last closing parenthesis, not from the first.
std::string statLine(const std::string& comm, unsigned long utime, unsigned long stime) {
  // Fields 3..13, then utime (14) and stime (15), then a few more.
  return "42 (" + comm + ") S 1 42 42 0 -1 4194560 100 0 0 0 " + std::to_string(utime) + " " +
         std::to_string(stime) + " 0 0 20 0 1 0 12345 1000 100\n";
}

struct FakeProc {
  fs::path root = orvanta::test::makeTempDir("proc");
  // The name is written as given, so a caller who wants a cut one passes at most 15 bytes, the
  // kernel's limit. Only the first two ids on the Uid line carry the owner; the others are 0, so
  // reading the wrong column shows up as root.
  void add(pid_t pid, const std::string& comm, const std::string& cmdline, uid_t uid,
           unsigned long utime = 0, unsigned long stime = 0, const std::string& exe = {}) {
    fs::path d = root / std::to_string(pid);
    fs::create_directories(d);
    writeFile(d / "comm", comm + "\n");
    writeFile(d / "cmdline", cmdline);
    writeFile(d / "stat", statLine(comm, utime, stime));
    writeFile(d / "status", "Name:\t" + comm + "\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) +
                                "\t0\t0\n");
    // The link's target need not exist, since only its text matters.
    if (!exe.empty()) fs::create_symlink(exe, d / "exe");
  }
};

pid_t spawnSleeper(const std::string& program) {
  pid_t pid = ::fork();
  // The child does nothing but exec or leave with 127. Its 60-second argument limits how long a
  // sleeper lives on if the test stops early. A failed fork returns -1 to the caller, who has to
  // check.
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits for the child to have exec'd: its exe link then names the program.
bool waitForExec(pid_t pid, const std::string& program) {
  // Up to 2000 tries with 5 ms between them, so about 10 seconds at most. The path is made
  // canonical because the exe link holds the resolved one.
  for (int i = 0; i < 2000; ++i) {
    auto p = orvanta::proc::readProcess(pid);
    if (p && p->executable == fs::canonical(program).string()) return true;
    ::usleep(5000);
  }
  return false;
}

}  // namespace

TEST(ProcTable, ReadsAFakeTableSortedSkippingWhatVanished) {
  FakeProc f;
  const uid_t me = ::getuid();
  // The explicit length keeps the NUL bytes: 14 for the path, 1, 3 for "--x" and 1 make 19.
  // Without it the string would end after the path.
  f.add(300, "short", std::string("/usr/bin/short\0--x\0", 19), me, 250, 50);
  f.add(20, "gvfs-gphoto2-vo", std::string("/usr/libexec/gvfs-gphoto2-volume-monitor\0", 42), me);
  f.add(1000, "weird) (name", std::string("weird\0", 6), me + 1, 7, 3);
  f.add(7, "no-cmdline-ok", "", me);
  fs::create_directories(f.root / "55");  // vanished between listing and reading
  fs::create_directories(f.root / "self");
  fs::create_directories(f.root / "sys");

  auto all = orvanta::proc::listProcesses(f.root.string());
  // Directory 55 has no files and self and sys are not numbers, which leaves four. The order is
  // numeric; sorted as text, 1000 would come first.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].pid, 7);
  EXPECT_EQ(all[1].pid, 20);
  EXPECT_EQ(all[2].pid, 300);
  EXPECT_EQ(all[3].pid, 1000);

  // The comm "gvfs-gphoto2-vo" fills all 15 bytes and the base name of argv[0] starts with it, so
  // the longer name is taken.
  EXPECT_EQ(all[1].name, "gvfs-gphoto2-volume-monitor");
  EXPECT_EQ(all[2].name, "short");
  EXPECT_EQ(all[3].name, "weird) (name");

  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // utime and stime are added, 250 + 50 = 300 ticks, then divided by the tick rate: 3 seconds at
  // 100 ticks per second.
  EXPECT_DOUBLE_EQ(all[2].cpuSeconds, 300 / tick);
  EXPECT_DOUBLE_EQ(all[3].cpuSeconds, 10 / tick);
  EXPECT_EQ(all[3].uid, me + 1);

  auto monitors = orvanta::proc::findByName("gvfs-gphoto2-volume-monitor", f.root.string());
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].pid, 20);
  // Someone else's process is never found for us.
  EXPECT_TRUE(orvanta::proc::findByName("weird) (name", f.root.string()).empty());
}

TEST(ProcTable, CutNameOnlyWidensToAMatchingArgv0) {
  FakeProc f;
  const uid_t me = ::getuid();
  // A 15-byte comm whose argv[0] is something else (a renamed process) keeps comm.
  f.add(10, "abcdefghijklmno", std::string("/bin/other-program-name\0", 24), me);
  // A name of exactly 15 bytes that was not cut stays as it is.
  f.add(11, "abcdefghijklmno", std::string("abcdefghijklmno\0", 16), me);
  auto all = orvanta::proc::listProcesses(f.root.string());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "abcdefghijklmno");
  EXPECT_EQ(all[1].name, "abcdefghijklmno");
}

TEST(ProcTable, ReplacedBinaryStillMatchesItsPath) {
  FakeProc f;
  // Linux adds " (deleted)" to the exe link once the file has been removed or replaced under a
  // running process, so the suffix has to go before paths are compared.
  f.add(12, "orvanta_cpp_wor", std::string("/opt/x/orvanta_cpp_worker\0", 26), ::getuid(), 0, 0,
        "/opt/x/orvanta_cpp_worker (deleted)");
  auto found = orvanta::proc::findByExecutable("/opt/x/orvanta_cpp_worker", f.root.string());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "orvanta_cpp_worker");
}

TEST(ProcTable, FindsKillsAndForgetsARealChildWithALongName) {
  const std::string dir = orvanta::test::makeTempDir("bin");
  // At 25 characters the name is longer than comm can hold, so finding it by name depends on
  // argv[0].
  const std::string program = dir + "/orvanta-long-sleeper-name";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  const std::string canonical = fs::canonical(program).string();

  pid_t child = spawnSleeper(program);
  ASSERT_GT(child, 0);
  // Between fork and exec the child still looks like this test program, and a lookup by the new
  // name could miss it.
  ASSERT_TRUE(waitForExec(child, program));

  // Other runs of this suite may have sleepers of the same name: look for ours.
  auto byName = orvanta::proc::findByName("orvanta-long-sleeper-name");
  auto ours = std::find_if(byName.begin(), byName.end(), [&](const auto& p) { return p.pid == child; });
  ASSERT_NE(ours, byName.end());
  EXPECT_EQ(ours->executable, canonical);
  EXPECT_GE(ours->cpuSeconds, 0.0);
  // The path lies in a directory made for this test, so an exact count is possible here, unlike by
  // name.
  EXPECT_EQ(orvanta::proc::findByExecutable(canonical).size(), 1u);
  EXPECT_TRUE(orvanta::proc::isRunning(child));

  // A process that the table says belongs to someone else is not signalled.
  FakeProc f;
  // The fake table gives the real child's pid another owner. The refusal must come from that
  // table, because the kernel would allow the signal.
  f.add(child, "orvanta-long-sl", "", ::getuid() + 1);
  EXPECT_FALSE(orvanta::proc::killProcess(child, SIGTERM, f.root.string()));
  EXPECT_TRUE(orvanta::proc::isRunning(child));

  EXPECT_TRUE(orvanta::proc::killProcess(child, SIGTERM));
  int status = 0;
  // Until it is reaped a killed child stays in the table as a zombie, so the checks that it is
  // gone have to come after this.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(orvanta::proc::isRunning(child));
  EXPECT_FALSE(orvanta::proc::killProcess(child, SIGTERM));
  EXPECT_FALSE(orvanta::proc::readProcess(child).has_value());
  for (const auto& p : orvanta::proc::findByName("orvanta-long-sleeper-name")) EXPECT_NE(p.pid, child);
}

TEST(ProcTable, TheRealTableHoldsThisProcess) {
  auto all = orvanta::proc::listProcesses();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
  auto self = orvanta::proc::readProcess(::getpid());
  ASSERT_TRUE(self.has_value());
  // This is the test binary's own name; renaming the build target means changing it here too.
  EXPECT_EQ(self->name, "test_proc");
  EXPECT_EQ(self->uid, ::getuid());
  EXPECT_EQ(self->executable, fs::canonical("/proc/self/exe").string());
}

TEST(ProcTable, CameraDaemonsInStopOrder) {
  // The positions matter as well as the names, so each index is checked on its own.
  ASSERT_EQ(orvanta::proc::kSystemCameraDaemons.size(), 3u);
  EXPECT_EQ(orvanta::proc::kSystemCameraDaemons[0], "gvfsd-gphoto2");
  EXPECT_EQ(orvanta::proc::kSystemCameraDaemons[1], "gvfs-gphoto2-volume-monitor");
  EXPECT_EQ(orvanta::proc::kSystemCameraDaemons[2], "gvfsd-mtp");
}
