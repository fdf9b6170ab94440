/*
 * Launches a small scripted worker program through the system process launcher and checks its
 * output, its input pipe, its signals and its exit notice. Each launching test writes a script,
 * then pumps events until the output or exit it expects has been reported through the callbacks.
 * Script lines such as "out up" act as handshakes: the test acts only once the child is known to
 * have reached that point. The last test launches a path that does not exist and gets an error in
 * place of a child.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "qt_loop.h"
#include "platform/process/child_process.h"
#include "sandbox_home.h"

namespace {

const std::string kFake = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta_fake_worker";

// Returns false when pred has not come true within ms milliseconds. The long default costs time
// only on failure; a short limit is for showing that something does not happen.
template <class Pred>
bool waitUntil(Pred pred, int ms = 10000) {
  return orvanta::test::waitForEventsUntil(pred, ms, [] {});
}

// The launch callbacks capture this, so an instance must not be copied or moved after start() and
// must outlive the exit notice.
struct ChildRun {
  std::string out;
  bool ended = false;
  orvanta::ChildExit exit;
  std::shared_ptr<orvanta::ChildProcess> child;

  void start(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
    std::string dir = orvanta::test::makeTempDir("proc");
    if (!script.empty()) {
      std::ofstream(dir + "/script") << script;
      env.emplace_back("FAKE_WORKER_SCRIPT", dir + "/script");
    } else {
      env.emplace_back("FAKE_WORKER_SCRIPT", "");
    }
    std::string error;
    child = orvanta::systemProcessLauncher().launch(
        {kFake, {"one", "two"}, dir, orvanta::environmentWith(env)}, [this](const std::string& b) { out += b; },
        [this](orvanta::ChildExit e) {
          ended = true;
          exit = e;
        },
        &error);
    ASSERT_TRUE(child) << error;
  }
};

TEST(ChildProcess, StdoutAndStderrArriveAsOneStreamAndInputIsWritten) {
  ChildRun r;
  // The child blocks at "wait GO", so the output stays at exactly the first line until the test
  // writes, and the equality check below cannot miss it.
  r.start("out READY|OK\nwait GO\nout after\nexit 7\n");
  ASSERT_TRUE(waitUntil([&] { return r.out == "READY|OK\n"; }));
  EXPECT_TRUE(r.child->isRunning());
  EXPECT_TRUE(r.child->write("GO\n"));
  ASSERT_TRUE(waitUntil([&] { return r.ended; }));
  EXPECT_EQ(r.out, "READY|OK\nafter\n");  // output written before the end comes first
  EXPECT_TRUE(r.exit.exited());
  EXPECT_EQ(r.exit.exitCode(), 7);
  EXPECT_FALSE(r.child->isRunning());
  EXPECT_FALSE(r.child->write("late\n"));  // a broken pipe is a failed write, not a crash
}

TEST(ChildProcess, TerminateAndKill) {
  ChildRun soft;
  soft.start("out up\nidle\n");
  ASSERT_TRUE(waitUntil([&] { return !soft.out.empty(); }));
  soft.child->terminate();
  ASSERT_TRUE(waitUntil([&] { return soft.ended; }));
  EXPECT_TRUE(soft.exit.signaled());
  EXPECT_EQ(soft.exit.signal(), SIGTERM);

  ChildRun stubborn;
  // The order matters: ignore_term runs before "out up", so once output is seen SIGTERM no longer
  // ends the child and only SIGKILL, which cannot be ignored, will.
  stubborn.start("ignore_term\nout up\nidle\n");
  ASSERT_TRUE(waitUntil([&] { return !stubborn.out.empty(); }));
  stubborn.child->terminate();
  EXPECT_FALSE(waitUntil([&] { return stubborn.ended; }, 200));
  stubborn.child->kill();
  ASSERT_TRUE(waitUntil([&] { return stubborn.ended; }));
  EXPECT_EQ(stubborn.exit.signal(), SIGKILL);
}

TEST(ChildProcess, StopReadingKeepsTheExitNotice) {
  ChildRun r;
  r.start("out first\nwait GO\nout second\nexit 0\n");
  ASSERT_TRUE(waitUntil([&] { return !r.out.empty(); }));
  // Must come before GO is written: "second" is then produced only after reading has stopped.
  r.child->stopReading();
  r.child->write("GO\n");
  ASSERT_TRUE(waitUntil([&] { return r.ended; }));
  EXPECT_EQ(r.out, "first\n");
}

TEST(ChildProcess, DroppingTheObjectDoesNotWait) {
  ChildRun r;
  r.start("ignore_term\nout up\nidle\n");
  ASSERT_TRUE(waitUntil([&] { return !r.out.empty(); }));
  const int pid = r.child->pid();
  const auto before = std::chrono::steady_clock::now();
  r.child.reset();  // closes its input: the child reads end of input and leaves
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_GT(pid, 0);
  // The exit callback still fires after the object is gone and writes into r.
  ASSERT_TRUE(waitUntil([&] { return r.ended; }));
  EXPECT_EQ(r.exit.exitCode(), 0);
}

TEST(ChildProcess, ArgumentsFolderAndEnvironment) {
  // Holds only the report; the child's working folder is the separate one that start() creates.
  std::string dir = orvanta::test::makeTempDir("cwd");
  std::string report = dir + "/report";
  ChildRun r;
  r.start("exit 0\n", {{"FAKE_WORKER_REPORT", report}, {"ORVANTA_X", "1"}});
  ASSERT_TRUE(waitUntil([&] { return r.ended; }));
  std::ifstream in(report);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("arg=one\narg=two\n"), std::string::npos);
  EXPECT_NE(all.find("env=ORVANTA_X=1\n"), std::string::npos);
  EXPECT_NE(all.find("cwd=" + orvanta::test::sandboxHome()), std::string::npos);
}

TEST(ChildProcess, WritingToAChildThatClosedItsInputFailsQuietly) {
  ChildRun r;
  // The input is closed before "closed" is printed, so the write below cannot race with it.
  r.start("close_stdin\nout closed\nhold\n");
  ASSERT_TRUE(waitUntil([&] { return r.out == "closed\n"; }));
  EXPECT_TRUE(r.child->isRunning());
  EXPECT_FALSE(r.child->write("QUIT\n"));  // EPIPE, and no SIGPIPE takes the application down
  r.child->kill();
  ASSERT_TRUE(waitUntil([&] { return r.ended; }));
}

TEST(ChildProcess, AMissingProgramIsAnError) {
  std::string error;
  auto c = orvanta::systemProcessLauncher().launch({"/nonexistent/program", {}, "", orvanta::environmentWith({})},
                                                   nullptr, nullptr, &error);
  EXPECT_FALSE(c);
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
