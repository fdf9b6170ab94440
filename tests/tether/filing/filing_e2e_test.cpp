// The real worker and the simulated camera: a shot lands numbered in the
// selected person's folder.
#include "filing_tether_fixture.h"

using namespace filing_tether;

namespace {

const std::string kSimcam = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-simcam";

// The real worker and the simulated camera: a shot lands in the selected
// person's folder and the row's count rises.
class FilingEndToEnd : public FilingBehindTether {
 public:
  void SetUp() override {
    FilingBehindTether::SetUp();
    unsetenv("ORVANTA_SDK_LIBRARY");
    // A prefix of our own, and a worker under another file name: sweeps for
    // stray workers elsewhere (by path or by name) leave this copy alone, and
    // ours leaves theirs.
    const OrvantaTetherPaths built = OrvantaTetherPaths::installed(*prefs);
    const QString prefix = QString::fromStdString(orvanta::test::makeTempDir("prefix"));
    QDir().mkpath(prefix + "/libexec/orvanta-tether");
    QDir().mkpath(prefix + "/lib");
    paths = built;
    paths.workerProgram = prefix + "/libexec/orvanta-tether/filing_e2e_worker";
    paths.sdkPath = prefix + "/lib/" + QFileInfo(built.sdkPath).fileName();
    paths.sdkFrameworkRoot = prefix + "/lib";
    ASSERT_TRUE(QFile::copy(built.workerProgram, paths.workerProgram));
    QFile::setPermissions(paths.workerProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::copy(built.sdkPath, paths.sdkPath));
    for (const QString& lib : QDir(QFileInfo(built.sdkPath).path()).entryList({"liborvanta_*.so*"}, QDir::Files))
      QFile::copy(QFileInfo(built.sdkPath).path() + "/" + lib, prefix + "/lib/" + lib);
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
    bool ended = false;
    orvanta::ChildExit exit;
    std::string error;
    auto c = orvanta::systemProcessLauncher().launch(
        {kSimcam, std::move(args), "", orvanta::environmentWith({})}, [](const std::string&) {},
        [&](orvanta::ChildExit e) {
          ended = true;
          exit = e;
        },
        &error);
    if (!c) return false;
    if (!waitUntil([&] { return ended; })) return false;
    return exit.exited() && exit.exitCode() == 0;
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
