// The whole road through the application controller: launch, the saved
// target and list, the real worker and the simulated camera, a shot filed
// under the selected person.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStringList>

#include "qt_loop.h"
#include "tests/tether/connection/simcam_cli.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/target_choice.h"
#include "kit/control_factory.h"
#include "base/field_log.h"
#include "list/core/grid_store.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "platform/process/child_process.h"
#include "sandbox_home.h"
#include "tests/app/shell/launched_app.h"
#include "tests/tether/connection/tether_fakes.h"
#include "tether/connection/tether.h"

namespace {

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORVANTA_SDK_LIBRARY");
    orvanta::setMainExecutorForTesting(&clock);
    // The worker runs from this test's private install, so the stray sweep
    // meets no worker of another test.
    ASSERT_FALSE(orvanta::test::installPrivateWorker().empty());
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));

    orvanta::test::skipFirstRun();
    OrvantaPreferences::standard().setString(QStringLiteral("OrvantaLastTargetDir"), target);
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Ben", "", "0", ""}, {"Anna", "", "0", ""}}));

    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    app->_processTable = &processes;
    app->_terminate = [] {};
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      return 1000L;
    };
  }
  void TearDown() override {
    orvanta::test::quitApplication(app, [&](auto done) { return waitUntil(done); });
    orvanta::setMainExecutorForTesting(nullptr);
  }

  // Real process I/O on the Qt loop; the controller's delays stay on the
  // manual clock, whose due tasks run as they come.
  template <class Pred>
  bool waitUntil(Pred pred, int ms = 30000) {
    return orvanta::test::waitForEventsUntil(pred, ms, [&] { clock.runReady(); });
  }
  bool simcam(std::vector<std::string> args) {
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
  }
  std::string state() const {
    return (app->shell()._lastFriendlyStatus + " | sheets: " + sheets.join(", ")).toStdString();
  }

  orvanta::ManualExecutor clock;
  SandboxedProcessTable processes{{orvanta::test::sandboxHome()}};
  std::unique_ptr<OrvantaAppDelegate> app;
  QString target;
  QStringList sheets;
};

TEST_F(AppEndToEnd, ALaunchedStationFilesAShotUnderTheSelectedPerson) {
  app->applicationDidFinishLaunching();
  ASSERT_TRUE(simcam({"attach"}));
  clock.advance(1.15);  // the splash's time, then the application is entered
  ASSERT_TRUE(app->shell().mainWindow());
  EXPECT_EQ(app->shell()._targetDir, target);
  ASSERT_EQ(app->list()._listData._rows.size(), 2u);

  OrvantaTether& t = app->connection();
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; })) << state();
  EXPECT_EQ(app->shell().cameraCardStatusText(), "Connected");
  EXPECT_TRUE(sheets.isEmpty()) << state();

  // The launch question (answered "Resume") comes half a second after the window.
  clock.advance(0.6);
  OrvantaMainWindow& w = *app->shell().mainWindow();
  w.selectModelRowIfVisible(1, true);
  ASSERT_EQ(app->list()._selectedRow, 1);

  ASSERT_TRUE(simcam({"shoot"}));
  const QString filed = target + "/Anna/Anna_0001.JPG";
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(filed).isFile() && app->list()._listData.capturedForModelRow(1) == 1; }))
      << state();
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Saved: Anna_0001.JPG");
  // The Status card shows the saved photo, then the station is ready again.
  QCoreApplication::processEvents();
  EXPECT_EQ(app->shell().statusLineText(), QString::fromUtf8("● Saved: Anna_0001.JPG"));
  clock.advance(3.5);
  QCoreApplication::processEvents();
  EXPECT_EQ(app->shell().statusLineText(), QString::fromUtf8("● Ready")) << state();
  EXPECT_EQ(app->list()._listData.capturedForModelRow(0), 0);
  EXPECT_FALSE(QFileInfo::exists(target + "/Ben"));
  // The count reached the grid store.
  auto stored = orvantaReadGridFile(gridStorePath());
  ASSERT_TRUE(stored && stored->size() == 2u);
  EXPECT_EQ((*stored)[1][2], "1");
}

// From a profile without a target: the Computer Storage card's click picks
// the folder, and the next shot lands in it under the selected person.
TEST_F(AppEndToEnd, TheStorageCardChoosesTheTargetAndTheNextShotLandsThere) {
  OrvantaPreferences::standard().removeObjectForKey(QStringLiteral("OrvantaLastTargetDir"));
  const QString chosen = QString::fromStdString(orvanta::test::makeTempDir("chosen"));
  app->applicationDidFinishLaunching();
  ASSERT_TRUE(simcam({"attach"}));
  clock.advance(1.15);
  ASSERT_TRUE(app->shell().mainWindow());
  OrvantaMainWindow& w = *app->shell().mainWindow();
  EXPECT_TRUE(app->shell()._targetDir.isEmpty());
  EXPECT_EQ(w._storageTitleLabel->text(), "No folder");

  app->targetChoice()._folderChooser = [&](const QString&) { return chosen; };
  w._storageCardHit->click();
  EXPECT_EQ(app->shell()._targetDir, chosen);
  EXPECT_EQ(w._storageTitleLabel->text(), "Computer | " + QFileInfo(chosen).fileName());

  OrvantaTether& t = app->connection();
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; })) << state();
  clock.advance(0.6);
  w.selectModelRowIfVisible(1, true);
  ASSERT_EQ(app->list()._selectedRow, 1);
  ASSERT_TRUE(simcam({"shoot"}));
  const QString filed = chosen + "/Anna/Anna_0001.JPG";
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(filed).isFile(); })) << state();
  EXPECT_EQ(OrvantaPreferences::standard().stringForKey(QStringLiteral("OrvantaLastTargetDir")), chosen);
}

}  // namespace

namespace {

QString fieldLogText() {
  orvanta_field_log_flush();
  QFile f(QString::fromStdString(orvanta_field_log_path()));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// The simulated camera's plug is heard by the USB watch: pulling it and
// plugging it back in while connected opens the session again at once.
TEST_F(AppEndToEnd, UnplugAndReplugReconnectAtOnce) {
  ASSERT_TRUE(simcam({"attach"}));
  app->applicationDidFinishLaunching();
  clock.advance(1.15);
  ASSERT_TRUE(app->shell().mainWindow());
  EXPECT_TRUE(fieldLogText().contains("[Orvanta] USB camera watch armed (Canon devices now: 1)."));
  EXPECT_TRUE(app->tether()._canonUsbPresent);

  OrvantaTether& t = app->connection();
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; })) << state();

  ASSERT_TRUE(simcam({"detach"}));
  ASSERT_TRUE(waitUntil([&] { return !t._cameraConnected && !app->tether()._canonUsbPresent; })) << state();
  ASSERT_TRUE(simcam({"attach"}));
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; })) << state();
  EXPECT_TRUE(fieldLogText().contains("[Orvanta][SWAP] camera appeared — ")) << fieldLogText().toStdString();
  EXPECT_TRUE(app->tether()._canonUsbPresent);
}

namespace {

// Files the camera counts as transferred in frames it still holds (the RAW of
// a RAW + JPEG frame whose JPEG was not taken yet).
int doneFilesOfPendingFrames() {
  int done = 0;
  const QDir frames(QString::fromLocal8Bit(std::getenv("ORVANTA_SIMCAM_DIR")) + "/frames");
  for (const QString& meta : frames.entryList({QStringLiteral("*.meta")}, QDir::Files)) {
    QFile f(frames.filePath(meta));
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.endsWith("_state=done")) ++done;
  }
  return done;
}

std::string simcamStatusValue(const std::string& key) {
  std::ifstream in(std::string(std::getenv("ORVANTA_SIMCAM_DIR")) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace

// Quitting in the middle of a burst: what the worker finished is filed before
// the quit returns, nothing is left in the target folder itself, and what it
// did not finish is still with the camera.
TEST_F(AppEndToEnd, QuittingDuringABurstFilesEveryPhotoTheWorkerFinished) {
  app->applicationDidFinishLaunching();
  ASSERT_TRUE(simcam({"attach"}));
  ASSERT_TRUE(simcam({"set", "download_rate_kbps=3000", "raw_size=600000"}));
  ASSERT_TRUE(simcam({"quality", "0x00640013"}));  // RAW + JPEG
  clock.advance(1.15);
  OrvantaTether& t = app->connection();
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; })) << state();
  app->shell().mainWindow()->selectModelRowIfVisible(1, true);
  ASSERT_TRUE(simcam({"shoot", "count=6"}));
  // The first frame whole (its RAW and its JPEG filed), so at least one frame
  // is delivered however fast filing is; the quit then falls inside the burst.
  ASSERT_TRUE(waitUntil([&] {
    return QFileInfo::exists(target + "/Anna/Anna_0001.CR3") && QFileInfo::exists(target + "/Anna/Anna_0001.JPG");
  })) << state();
  app->applicationWillTerminate();
  ASSERT_TRUE(waitUntil([&] { return !t.anyWorkerRunning(); }, 10000));

  const QStringList filed = QDir(target + "/Anna").entryList(QDir::Files | QDir::Hidden);
  const QStringList root = QDir(target).entryList(QDir::Files | QDir::Hidden);
  EXPECT_TRUE(root.isEmpty()) << root.join(", ").toStdString();
  const int delivered = std::stoi(simcamStatusValue("frames_delivered"));
  EXPECT_GE(delivered, 1);
  const int finished = 2 * delivered + doneFilesOfPendingFrames();
  EXPECT_EQ(filed.size(), finished) << filed.join(", ").toStdString();
  for (const QString& name : filed) EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
  EXPECT_EQ(std::stoi(simcamStatusValue("frames_pending")), 6 - delivered);
  EXPECT_EQ(simcamStatusValue("frames_lost"), "0");
  // The row counts photos: a RAW and its JPEG are one.
  std::set<QString> frames;
  for (const QString& name : filed) frames.insert(QFileInfo(name).completeBaseName());
  EXPECT_EQ(app->list()._listData.capturedForModelRow(1), long(frames.size()));
}
