// The real worker and the simulated camera: a shot lands numbered in the
// selected person's folder.
#include "../connection/simcam_cli.h"
#include "filing_tether_fixture.h"

using namespace filing_tether;

namespace {

// The real worker and the simulated camera: a shot lands in the selected
// person's folder and the row's count rises.
class FilingEndToEnd : public FilingBehindTether {
 public:
  void SetUp() override {
    FilingBehindTether::SetUp();
    unsetenv("ORVANTA_SDK_LIBRARY");
    paths = OrvantaTetherPaths::installed(*prefs);
    // The worker runs from the test's private install, so sweeps of strays here
    // and in tests beside this one never meet.
    paths.workerProgram = QString::fromStdString(orvanta::test::installPrivateWorker());
    realLauncher = &orvanta::systemProcessLauncher();
    realTable = &sandboxedTable;
    make();
    wire(false);
  }
  void TearDown() override {
    if (t) t->stopWorkerForQuit();
    FilingBehindTether::TearDown();
  }
  bool simcam(std::vector<std::string> args) {
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
  }
  SandboxedProcessTable sandboxedTable{{orvanta::test::sandboxHome()}};
};

TEST_F(FilingEndToEnd, ASimulatedShotIsFiledAndCounted) {
  ASSERT_TRUE(simcam({"attach"}));
  t->connectCamera();
  ASSERT_TRUE(waitUntil([&] { return t->_cameraConnected && t->_watching; })) << lastStatus().toStdString();
  ASSERT_TRUE(simcam({"shoot"}));
  ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; })) << lastStatus().toStdString();
  EXPECT_TRUE(saved[0].startsWith(target + "/Anna/Anna_0001.")) << saved[0].toStdString();
  EXPECT_TRUE(QFileInfo(saved[0]).isFile());
  EXPECT_EQ(app.rows[0][2], "1");
  t->disconnectCamera();
  ASSERT_TRUE(waitUntil([&] { return !t->workerRunning(); }));
}

}  // namespace
