// The camera connection with a real child process over real pipes.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qt_loop.h"
#include "tether_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kFakeWorker = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta_fake_worker";

// The limit is in real milliseconds; waiting here does not move the manual clock.
template <class Pred>
bool waitUntil(Pred pred, int ms = 10000) {
  return orvanta::test::waitForEventsUntil(pred, ms, [] {});
}

// Swaps the fake launcher for the real one, so that lines, exits and signals pass through the
// operating system. Tests steer the child with script() and see its side through reported(), while
// the connection's delays still wait for the manual clock.
class RealWorker : public TetherTest {
 public:
  void SetUp() override {
    TetherTest::SetUp();
    // The base SetUp wrote a placeholder here, and copy_file fails on an existing target unless
    // told otherwise.
    fs::remove(paths.workerProgram.toStdString());
    fs::copy_file(kFakeWorker, paths.workerProgram.toStdString());
    report = (root + "/report.txt").toStdString();
    // Children inherit this process's environment, so the settings must be made before a launch.
    // The two unset calls keep an earlier test's script or reply from reaching this one.
    setenv("FAKE_WORKER_REPORT", report.c_str(), 1);
    unsetenv("FAKE_WORKER_SCRIPT");
    unsetenv("FAKE_WORKER_CONNECT_REPLY");
    realLauncher = &orvanta::systemProcessLauncher();
    realTable = &sandboxedTable;
    make();
  }
  SandboxedProcessTable sandboxedTable{{orvanta::test::sandboxHome()}};
  void TearDown() override {
    // A test may end, or fail, with its worker still running.
    if (t && t->_workerTask) t->_workerTask->kill();
    TetherTest::TearDown();
  }
  // Must be called before the worker starts, since the child gets its environment at launch.
  void script(const std::string& text) {
    const std::string path = (root + "/script.txt").toStdString();
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before a worker can open it.
    std::ofstream(path) << text;
    setenv("FAKE_WORKER_SCRIPT", path.c_str(), 1);
  }
  // The report's lines that begin with the prefix, in order and with the prefix cut off. Empty as
  // long as the worker has not created the file.
  std::vector<std::string> reported(const std::string& prefix) const {
    std::vector<std::string> out;
    QFile f(QString::fromStdString(report));
    if (!f.open(QIODevice::ReadOnly)) return out;
    // Only whole lines: the worker may be writing the last one right now.
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The last piece of the split is either empty or a half-written line, so it is skipped:
    // "pid=7\ngot=CON" yields only "pid=7".
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
      const std::string line = lines[i].toStdString();
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  bool reportedLine(const std::string& line) const {
    // An empty prefix matches every line and cuts nothing off.
    for (const auto& l : reported("")) if (l == line) return true;
    return false;
  }
  std::string report;
};

TEST_F(RealWorker, StartsWithItsContractAndReachesWatching) {
  t->connectCamera();
  ASSERT_TRUE(waitUntil([&] { return t->_cameraConnected && t->_watching; }));
  // Watching is set as the commands go out; the worker reports them as it reads them.
  ASSERT_TRUE(waitUntil([&] { return reported("got=").size() >= 3; }));
  // The worker's arguments by position: target folder, library path, save mode.
  EXPECT_EQ(reported("arg="), (std::vector<std::string>{target.toStdString(), paths.sdkPath.toStdString(), "both"}));
  // The path is made canonical because a working directory is reported with symbolic links
  // resolved.
  EXPECT_EQ(reported("cwd="), std::vector<std::string>{fs::canonical((root + "/lib").toStdString()).string()});
  EXPECT_TRUE(reportedLine("env=LD_LIBRARY_PATH=" + (root + "/lib").toStdString()));
  EXPECT_TRUE(reportedLine("env=ORVANTA_VERBOSE_LOGS=0"));
  EXPECT_TRUE(reportedLine("env=ORVANTA_DIAG=0"));
  EXPECT_TRUE(reportedLine("env=ORVANTA_CPP_DETECT_STRATEGY=matrix"));
  EXPECT_TRUE(reportedLine("env=ORVANTA_CPP_REGISTER_STATE_HANDLER=1"));
  EXPECT_TRUE(reportedLine("env=FAKE_WORKER_REPORT=" + report));  // the application's own environment is kept
  // The fake worker writes its report as it reads: wait for the third command.
  ASSERT_TRUE(waitUntil([&] { return reported("got=").size() >= 3; }));
  EXPECT_EQ(reported("got="), (std::vector<std::string>{"CONNECT|both|exp=0",
                                                        "SET_DOWNLOAD_DIR|" + target.toStdString(), "PUMP_ACTIVE"}));

  t->disconnectCamera();
  ASSERT_TRUE(waitUntil([&] { return !t->workerRunning(); }));
  // Waiting did not move the manual clock, so anything the stop put off by up to half a second
  // runs only now.
  clock.advance(0.5);
  EXPECT_FALSE(t->_workerTask);
  EXPECT_EQ(lastStatus(), "Camera disconnected.");
}

TEST_F(RealWorker, ChunkedCrlfLinesAndEscapedPaths) {
  // The first STATUS line is cut in the middle of "camera", and each "wait PRIME" holds the next
  // piece back until the test asks for it. The pieces also mix CRLF with plain line feeds and
  // include a line of blanks.
  script(
      "raw STATUS|Opening cam\n"
      "wait PRIME\n"
      "raw era session...\\r\\nREADY|OK\\r\\n\n"
      "wait PRIME\n"
      "raw   \\r\\nDOWNLOADED|/t/a%7Cb%25c.jpg\\nRECOVERED|/t/caf\\xe9.jpg\\n\n");
  setenv("FAKE_WORKER_CONNECT_REPLY", "LOG|[CPP_WORKER] connecting", 1);  // stays unconnected
  t->connectCamera();
  ASSERT_TRUE(waitUntil([&] { return !reported("pid=").empty(); }));
  t->sendWorkerLine("PRIME");
  ASSERT_TRUE(waitUntil([&] { return t->_workerReady; }));
  // This text belongs to "Opening camera session...", so it appears only if the two halves were
  // joined into one line.
  EXPECT_EQ(t->_cameraConnectDetail, "Camera found…");
  t->sendWorkerLine("PRIME");
  ASSERT_TRUE(waitUntil([&] { return filed.size() == 2; }));
  // %7C becomes "|" and %25 becomes "%". The lone byte E9 is not valid UTF-8 and is read as
  // Latin-1 "é".
  EXPECT_EQ(filed, (QStringList{"D:/t/a|b%c.jpg", QString::fromUtf8("R:/t/café.jpg")}));
  // The pending connect went out on READY|OK.
  ASSERT_TRUE(waitUntil([&] { return reportedLine("got=CONNECT|both|exp=0"); }));
}

// A worker told to stop may still finish a photo: that report is filed; the
// rest of what it prints, and its exit, no longer reach the connection.
TEST_F(RealWorker, AStaleGenerationsPhotosAreFiledAndTheRestIgnored) {
  script(
      "out READY|OK\n"
      "wait PRIME\n"
      "out STATUS|Connected (both)\n"
      "out CONNECTED|OK\n"
      "out DOWNLOADED|/t/stale.jpg\n"
      "exit 0\n");
  t->startWorkerIfNeeded();
  ASSERT_TRUE(waitUntil([&] { return t->_workerReady; }));
  // Moves the generation on by one while the old worker keeps running, so everything it prints
  // after PRIME comes from a past generation.
  t->invalidateWorkerCallbacks();
  const auto now = t->_workerGeneration;
  t->sendWorkerLine("PRIME");
  // The script exits after its last line, so this notice marks the point where the checks below
  // can also show what did not happen.
  ASSERT_TRUE(waitUntil([&] { return !logs.filter("stale generation").isEmpty(); }));
  EXPECT_TRUE(logged(QString::asprintf("[Orvanta][SWAP] termination: stale generation (gen=%ld now=%ld) — ignored",
                                       long(now - 1), long(now))));
  EXPECT_EQ(filed, QStringList{"D:/t/stale.jpg"});
  EXPECT_FALSE(t->_cameraConnected);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(t->_endedWorkers.empty()) << "forgotten once it exited";
}

TEST_F(RealWorker, AWorkerThatDiesWhileWantedIsReportedAndRetried) {
  // The worker goes away right after it reads CONNECT, while the connection is still wanted.
  script("out READY|OK\nwait CONNECT|both|exp=0\nexit 3\n");
  t->connectCamera();
  ASSERT_TRUE(waitUntil([&] { return !t->_workerTask; }));
  EXPECT_TRUE(logged("[Orvanta][SWAP] termination: worker died, restartingForConnect=0"));
  EXPECT_EQ(lastStatus(), "Camera connection was lost.");
  // The retry stays scheduled, since nothing in this test advances the clock.
  EXPECT_TRUE(t->_autoReconnectScheduled);
}

// Starts two copies of the same program under the same file name, one at this install's worker
// path and one in another folder. Both lie under the test's root, so it is the full path, not the
// name or the sandbox, that decides which one is killed.
TEST_F(RealWorker, StrayWorkersOfThisInstallAreKilledAtStart) {
  const std::string other = (root + "/other/orvanta_cpp_worker").toStdString();
  fs::create_directories(fs::path(other).parent_path());
  fs::copy_file(kFakeWorker, other);
  auto& launch = orvanta::systemProcessLauncher();
  std::vector<std::string> env = orvanta::environmentWith({});
  bool strayEnded = false, otherEnded = false;
  orvanta::ChildExit strayExit;
  std::string error;
  auto stray = launch.launch({paths.workerProgram.toStdString(), {"a", "b", "c"}, "", env}, nullptr,
                             [&](orvanta::ChildExit e) {
                               strayEnded = true;
                               strayExit = e;
                             },
                             &error);
  auto foreign = launch.launch({other, {"a", "b", "c"}, "", env}, nullptr, [&](orvanta::ChildExit) { otherEnded = true; },
                               &error);
  ASSERT_TRUE(stray && foreign) << error;
  // A pid line shows that the program itself is running. Before that, the process might not yet
  // show the worker's path in the process table.
  ASSERT_TRUE(waitUntil([&] { return reported("pid=").size() == 2; }));

  t->startWorkerIfNeeded();
  ASSERT_TRUE(waitUntil([&] { return strayEnded; }));
  EXPECT_TRUE(strayExit.signaled());
  EXPECT_EQ(strayExit.signal(), SIGKILL);
  EXPECT_FALSE(otherEnded);
  EXPECT_TRUE(foreign->isRunning());
  EXPECT_TRUE(t->workerRunning());
  // Ends the process so that it does not outlive the test, and waits because its exit handler
  // writes to local variables of this function.
  foreign->kill();
  ASSERT_TRUE(waitUntil([&] { return otherEnded; }));
}

}  // namespace
