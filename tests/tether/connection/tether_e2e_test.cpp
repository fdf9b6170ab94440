// The application's camera connection with the real worker and the simulated
// camera.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tether_fixture.h"

namespace {

const std::string kSimcam = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-simcam";

template <class Pred>
bool waitUntil(Pred pred, int ms = 30000) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
  }
  return true;
}

class TetherEndToEnd : public TetherTest {
 public:
  void SetUp() override {
    TetherTest::SetUp();
    unsetenv("ORVANTA_SDK_LIBRARY");
    // A private install: the stray kill at start must not reach workers that
    // other tests run from the build tree at the same time.
    const OrvantaTetherPaths built = OrvantaTetherPaths::installed(*prefs);  // the build tree is an install prefix
    QFile::remove(paths.workerProgram);
    QFile::remove(paths.sdkPath);
    EXPECT_TRUE(QFile::copy(QString::fromStdString(orvanta::test::installPrivateWorker()), paths.workerProgram));
    for (const QString& lib : QDir(built.sdkFrameworkRoot).entryList({"*.so"}, QDir::Files))
      EXPECT_TRUE(QFile::copy(built.sdkFrameworkRoot + "/" + lib, root + "/lib/" + lib)) << lib.toStdString();
    realLauncher = &orvanta::systemProcessLauncher();
    realTable = &sandboxedTable;
    make();
  }
  SandboxedProcessTable sandboxedTable{{orvanta::test::sandboxHome()}};
  void TearDown() override {
    if (t) t->stopWorkerForQuit();
    TetherTest::TearDown();
  }
  // Runs the control tool to its end; true when it says "ok".
  bool simcam(std::vector<std::string> args) {
    std::string out;
    bool ended = false;
    orvanta::ChildExit exit;
    std::string error;
    auto c = orvanta::systemProcessLauncher().launch(
        {kSimcam, std::move(args), "", orvanta::environmentWith({})}, [&](const std::string& b) { out += b; },
        [&](orvanta::ChildExit e) {
          ended = true;
          exit = e;
        },
        &error);
    if (!c) return false;
    if (!waitUntil([&] { return ended; })) return false;
    return exit.exited() && exit.exitCode() == 0;
  }
};

TEST_F(TetherEndToEnd, ConnectsWatchesAndHandsOverAPhoto) {
  ASSERT_TRUE(QFileInfo(paths.workerProgram).isExecutable()) << paths.workerProgram.toStdString();
  ASSERT_TRUE(QFileInfo(paths.sdkPath).isFile()) << paths.sdkPath.toStdString();
  ASSERT_TRUE(simcam({"attach"}));

  t->connectCamera();
  ASSERT_TRUE(waitUntil([&] { return t->_cameraConnected && t->_watching; }))
      << lastStatus().toStdString() << "\n" << logs.join("\n").toStdString();
  EXPECT_TRUE(logged("[Orvanta][SWAP] CONNECT sent (exp=0)"));
  EXPECT_TRUE(logged("[Orvanta][SWAP] CONNECTED"));
  EXPECT_FALSE(t->_connectCommandInFlight);
  EXPECT_TRUE(t->_cameraHasCard);

  ASSERT_TRUE(simcam({"shoot"}));
  ASSERT_TRUE(waitUntil([&] { return !filed.isEmpty(); }));
  ASSERT_TRUE(filed[0].startsWith("D:" + target + "/")) << filed[0].toStdString();
  EXPECT_TRUE(QFileInfo(filed[0].mid(2)).isFile());

  t->disconnectCamera();
  ASSERT_TRUE(waitUntil([&] { return !t->workerRunning(); }));
  EXPECT_EQ(lastStatus(), "Camera disconnected.");
}

}  // namespace
