// Through the application controller with the real worker and the simulated
// camera: every filed photo reaches both backup legs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/eula/resources.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "backup/backup.h"
#include "backup/core/queue_file.h"
#include "list/core/grid_store.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tests/tether/connection/simcam_cli.h"
#include "tests/tether/connection/tether_fakes.h"
#include "tether/connection/tether.h"

namespace {

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList photosUnder(const QString& root) {
  QStringList out;
  for (const QString& person : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    for (const QString& f : QDir(root + "/" + person).entryList(QDir::Files, QDir::Name)) out << person + "/" + f;
  return out;
}

class BackupAppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORVANTA_SDK_LIBRARY");
    orvanta::setMainExecutorForTesting(&clock);
    ASSERT_FALSE(orvanta::test::installPrivateWorker().empty());
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));
    leg1 = QString::fromStdString(orvanta::test::makeTempDir("leg1"));
    leg2 = QString::fromStdString(orvanta::test::makeTempDir("leg2"));

    auto& prefs = OrvantaPreferences::standard();
    prefs.setBool("OrvantaEulaAccepted", true);
    prefs.setString("OrvantaEulaAcceptedVersion", OrvantaResources::standard().currentEulaVersion());
    prefs.setBool("OrvantaOnboardingShown", true);
    prefs.setString("OrvantaLastTargetDir", target);
    prefs.setString("OrvantaBackupDir", leg1);
    prefs.setBool("OrvantaBackupEnabled", true);
    prefs.setString("OrvantaBackup2Dir", leg2);
    prefs.setBool("OrvantaBackup2Enabled", true);
    // Ben is kept off the second backup.
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Ben", "", "0", "", "skip:b2"}, {"Anna", "", "0", ""}}));

    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    app->_processTable = &processes;
    app->_terminate = [] {};
    app->shell()._sheetPresenter = [](const OrvantaSheetRequest&) { return 1000L; };
  }
  void TearDown() override {
    if (app) {
      app->applicationWillTerminate();
      waitUntil([&] { return !app->connection().workerRunning(); });
      app.reset();
    }
    orvanta::setMainExecutorForTesting(nullptr);
  }
  template <class Pred>
  bool waitUntil(Pred pred, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
      clock.runReady();
    }
    return true;
  }
  bool simcam(std::vector<std::string> args) {
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
  }
  void shootFor(long row, int n) {
    app->shell().mainWindow()->selectModelRowIfVisible(row, true);
    ASSERT_EQ(app->list()._selectedRow, row);
    const long before = app->list()._listData.capturedForModelRow(row);
    ASSERT_TRUE(simcam({"shoot", "count=" + std::to_string(n)}));
    ASSERT_TRUE(waitUntil([&] { return app->list()._listData.capturedForModelRow(row) == before + n; }));
  }
  bool queuesEmpty() {
    return app->backup()._b1->queue.isEmpty() && app->backup()._b2->queue.isEmpty() && !app->backup()._b1->busy &&
           !app->backup()._b2->busy;
  }

  orvanta::ManualExecutor clock;
  SandboxedProcessTable processes{{orvanta::test::sandboxHome()}};
  std::unique_ptr<OrvantaAppDelegate> app;
  QString target, leg1, leg2;
};

TEST_F(BackupAppEndToEnd, EveryFiledPhotoLandsInBothLegsUnlessItsPersonIsKeptOff) {
  app->applicationDidFinishLaunching();
  ASSERT_TRUE(simcam({"attach"}));
  clock.advance(1.15);
  ASSERT_TRUE(app->shell().mainWindow());
  ASSERT_TRUE(app->backup()._b1->active());
  ASSERT_TRUE(app->backup()._b2->active());
  OrvantaTether& t = app->connection();
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; }));

  shootFor(1, 2);  // Anna
  shootFor(0, 1);  // Ben
  ASSERT_TRUE(waitUntil([&] { return queuesEmpty(); }));
  const QStringList filed = photosUnder(target);
  ASSERT_EQ(filed.size(), 3) << filed.join(", ").toStdString();
  EXPECT_EQ(photosUnder(leg1), filed);
  for (const QString& rel : filed) EXPECT_EQ(bytesOf(leg1 + "/" + rel), bytesOf(target + "/" + rel)) << rel.toStdString();
  QStringList anna;
  for (const QString& rel : filed)
    if (rel.startsWith("Anna/")) anna << rel;
  EXPECT_EQ(photosUnder(leg2), anna);
  for (const QString& rel : anna) EXPECT_EQ(bytesOf(leg2 + "/" + rel), bytesOf(target + "/" + rel));

  // RAW only: a JPEG is filed, and queued for no leg.
  OrvantaPreferences::standard().setString("OrvantaBackupFormat", "raw");
  shootFor(1, 1);
  EXPECT_TRUE(queuesEmpty());
  EXPECT_EQ(photosUnder(target).size(), 4);
  EXPECT_EQ(photosUnder(leg1).size(), 3);

  // The queue files hold what is left: nothing.
  clock.advance(1.0);
  app->applicationWillTerminate();
  EXPECT_TRUE(orvanta::backup::readQueueFile(app->backup().backupQueuePathForLeg(*app->backup()._b1).toStdString()).empty());
}

}  // namespace
