// The application's camera connection with the real worker and the simulated
// camera.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "qt_loop.h"
#include "simcam_cli.h"
#include "tether_fixture.h"

namespace {

template <class Pred>
bool waitUntil(Pred pred, int ms = 30000) {
  return orvanta::test::waitForEventsUntil(pred, ms, [] {});
}

// Runs the connection against the real worker and libraries, copied into the test's temporary
// folder, while the main executor stays the fixture's manual clock. So the worker answers in real
// time, but the connection's own delays pass only when a test advances the clock.
class TetherEndToEnd : public TetherTest {
 public:
  void SetUp() override {
    TetherTest::SetUp();
    unsetenv("ORVANTA_SDK_LIBRARY");
    // A private install: the stray kill at start must not reach workers that
    // other tests run from the build tree at the same time.
    const OrvantaTetherPaths built = OrvantaTetherPaths::installed(*prefs);  // the build tree is an install prefix
    // The base SetUp left placeholder files under both names, and QFile::copy refuses to replace a
    // file that exists.
    QFile::remove(paths.workerProgram);
    QFile::remove(paths.sdkPath);
    EXPECT_TRUE(QFile::copy(QString::fromStdString(orvanta::test::installPrivateWorker()), paths.workerProgram));
    // This copy must also bring back the library at paths.sdkPath, removed just above; the first
    // test checks that it is there.
    for (const QString& lib : QDir(built.sdkFrameworkRoot).entryList({"*.so"}, QDir::Files))
      EXPECT_TRUE(QFile::copy(built.sdkFrameworkRoot + "/" + lib, root + "/lib/" + lib)) << lib.toStdString();
    realLauncher = &orvanta::systemProcessLauncher();
    realTable = &sandboxedTable;
    // The base SetUp already built a connection on the fakes. The real launcher and table take
    // effect only when make() builds a new one.
    make();
  }
  SandboxedProcessTable sandboxedTable{{orvanta::test::sandboxHome()}};
  void TearDown() override {
    // The worker is a real process, so it is stopped while the connection that owns it still
    // exists.
    if (t) t->stopWorkerForQuit();
    TetherTest::TearDown();
  }
  bool simcam(std::vector<std::string> args) {
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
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
  // The fixture puts "D:" before a downloaded path and "R:" before a recovered one; mid(2) below
  // cuts that off to get the file path.
  ASSERT_TRUE(filed[0].startsWith("D:" + target + "/")) << filed[0].toStdString();
  EXPECT_TRUE(QFileInfo(filed[0].mid(2)).isFile());

  t->disconnectCamera();
  ASSERT_TRUE(waitUntil([&] { return !t->workerRunning(); }));
  EXPECT_EQ(lastStatus(), "Camera disconnected.");
}

TEST_F(TetherEndToEnd, ALostCameraIsReconnectedByTheCadence) {
  ASSERT_TRUE(simcam({"attach"}));
  t->connectCamera();
  ASSERT_TRUE(waitUntil([&] { return t->_cameraConnected && t->_watching; }));

  ASSERT_TRUE(simcam({"detach"}));
  ASSERT_TRUE(waitUntil([&] { return !t->_cameraConnected && t->_autoReconnectScheduled; }))
      << lastStatus().toStdString() << "\n" << logs.join("\n").toStdString();
  // Lets work that is already due run before the sheets are checked.
  clock.runReady();
  EXPECT_EQ(sheets, QStringList{"Camera Disconnected"});

  ASSERT_TRUE(simcam({"attach"}));
  // Each cadence step is 2 s of the manual clock; the worker answers in real time.
  ASSERT_TRUE(waitUntil([&] {
    // Time moves only while a retry or a worker restart is pending, so four polls make one 2 s
    // step. Advancing on every poll would let the connection's timeouts run out while the real
    // worker is still answering.
    if (t->_autoReconnectScheduled || t->_restartingWorkerForConnect) clock.advance(0.5);
    return t->_cameraConnected && t->_watching;
  }, 60000)) << lastStatus().toStdString() << "\n" << logs.join("\n").toStdString();
  // One from the first connection and one from the reconnect.
  EXPECT_EQ(logs.filter("[Orvanta][SWAP] CONNECTED").size(), 2);
  bool reconnecting = false;
  for (const auto& s : statuses) reconnecting |= s.text == "Reconnecting…";
  EXPECT_TRUE(reconnecting);
}

}  // namespace
