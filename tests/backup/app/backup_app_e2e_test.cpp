// Through the application controller with the real worker and the simulated
// camera: every filed photo reaches both backup legs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "qt_loop.h"
#include "tests/app/shell/launched_app.h"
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

// A file that cannot be opened gives the same empty array as an empty file, so the tests compare
// the lists of names before they compare bytes.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Looks exactly one level down, into person folders, and gives entries such as "Anna/x.JPG". Both
// levels are sorted by name and the root is left out, so the target and a leg can be compared as
// whole lists. A missing root gives an empty list.
QStringList photosUnder(const QString& root) {
  QStringList out;
  for (const QString& person : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    for (const QString& f : QDir(root + "/" + person).entryList(QDir::Files, QDir::Name)) out << person + "/" + f;
  return out;
}

// Time stands under the test's control: the manual clock replaces the main executor, so delayed
// work needs clock.advance, while the worker, the camera commands and the copies run in real time
// and are awaited with waitUntil.
class BackupAppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORVANTA_SDK_LIBRARY");
    orvanta::setMainExecutorForTesting(&clock);
    ASSERT_FALSE(orvanta::test::installPrivateWorker().empty());
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));
    leg1 = QString::fromStdString(orvanta::test::makeTempDir("leg1"));
    leg2 = QString::fromStdString(orvanta::test::makeTempDir("leg2"));

    orvanta::test::skipFirstRun();
    auto& prefs = OrvantaPreferences::standard();
    // Written before the delegate exists. The launch itself is left to each test, so a test can
    // still change preferences first, as the share key and wake tests do.
    prefs.setString("OrvantaLastTargetDir", target);
    prefs.setString("OrvantaBackupDir", leg1);
    prefs.setBool("OrvantaBackupEnabled", true);
    prefs.setString("OrvantaBackup2Dir", leg2);
    prefs.setBool("OrvantaBackup2Enabled", true);
    // Ben is kept off the second backup.
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Ben", "", "0", "", "skip:b2"}, {"Anna", "", "0", ""}}));

    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    // Three replaced outlets keep the run contained: processes are looked up in the sandbox home,
    // terminating does not end the test program, and each sheet is answered 1000 at once so
    // nothing waits for a click.
    app->_processTable = &processes;
    app->_terminate = [] {};
    app->shell()._sheetPresenter = [](const OrvantaSheetRequest&) { return 1000L; };
  }
  void TearDown() override {
    // The application quits while the manual clock is still installed, because waitUntil runs the
    // clock's ready work during the quit. Only then is the executor handed back.
    orvanta::test::quitApplication(app, [&](auto done) { return waitUntil(done); });
    orvanta::setMainExecutorForTesting(nullptr);
  }
  template <class Pred>
  bool waitUntil(Pred pred, int ms = 30000) {
    // Runs the clock's ready work as part of the wait. Without it, results that the application
    // posts to the main executor would sit there until the wait runs out.
    return orvanta::test::waitForEventsUntil(pred, ms, [&] { clock.runReady(); });
  }
  bool simcam(std::vector<std::string> args) {
    // The camera command waits through waitUntil, so the application under test goes on handling
    // its events meanwhile.
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
  }
  // Waits for exactly n more photos than the row had before, so it can be called again for the
  // same row. An ASSERT in here leaves only this helper, not the calling test.
  void shootFor(long row, int n) {
    app->shell().mainWindow()->selectModelRowIfVisible(row, true);
    ASSERT_EQ(app->list()._selectedRow, row);
    const long before = app->list()._listData.capturedForModelRow(row);
    ASSERT_TRUE(simcam({"shoot", "count=" + std::to_string(n)}));
    ASSERT_TRUE(waitUntil([&] { return app->list()._listData.capturedForModelRow(row) == before + n; }));
  }
  // Both conditions are needed for each leg: a queue can be looked at while its leg is still busy.
  bool queuesEmpty() {
    return app->backup()._b1->queue.isEmpty() && app->backup()._b2->queue.isEmpty() && !app->backup()._b1->busy &&
           !app->backup()._b2->busy;
  }

  // Declared before app, as is processes, so both are destroyed after it; the application holds a
  // pointer to processes.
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

  // Rows follow the grid written in SetUp: Ben is row 0 and Anna row 1.
  shootFor(1, 2);  // Anna
  shootFor(0, 1);  // Ben
  ASSERT_TRUE(waitUntil([&] { return queuesEmpty(); }));
  // Two photos of Anna and one of Ben make 3 in the target and in leg 1. Leg 2 must hold Anna's 2
  // alone.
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
  // shootFor has returned, so the photo is already counted. The target grows from 3 to 4 while leg
  // 1 stays at 3.
  EXPECT_TRUE(queuesEmpty());
  EXPECT_EQ(photosUnder(target).size(), 4);
  EXPECT_EQ(photosUnder(leg1).size(), 3);

  // The queue files hold what is left: nothing.
  clock.advance(1.0);
  // Called directly instead of quitting, so the application object is still there to give the path
  // of the queue file.
  app->applicationWillTerminate();
  EXPECT_TRUE(orvanta::backup::readQueueFile(app->backup().backupQueuePathForLeg(*app->backup()._b1).toStdString()).empty());
}

TEST_F(BackupAppEndToEnd, ARenamedPersonFolderTakesItsQueuedAndCopiedPhotosAlong) {
  app->applicationDidFinishLaunching();
  ASSERT_TRUE(simcam({"attach"}));
  clock.advance(1.15);
  ASSERT_TRUE(app->shell().mainWindow());
  OrvantaTether& t = app->connection();
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; }));
  OrvantaBackup& b = app->backup();
  // Leg 2 paused: its photos wait in the queue under their old names.
  b.toggleBackupEnabledForLeg(*b._b2);
  ASSERT_FALSE(b._b2->enabled);

  shootFor(1, 2);  // Anna
  ASSERT_TRUE(waitUntil([&] { return b._b1->queue.isEmpty() && !b._b1->busy; }));
  ASSERT_EQ(photosUnder(leg1).size(), 2);
  // Pausing stops the copying, not the queueing: both photos are held for leg 2.
  ASSERT_EQ(b._b2->queue.size(), 2);

  QString error;
  // The result is the number of photos renamed. Their new names are then read from disk, and only
  // the folder part is checked against "Anne/".
  ASSERT_EQ(app->tether().renameFolderAt(target + "/Anna", "Anne", &error), 2) << error.toStdString();
  const QStringList renamed = photosUnder(target);
  ASSERT_EQ(renamed.size(), 2);
  ASSERT_TRUE(renamed[0].startsWith("Anne/")) << renamed.join(", ").toStdString();
  // The queue holds full paths in the target, not paths relative to it, so each entry has to be
  // rewritten when the folder changes its name.
  EXPECT_EQ(b._b2->queue, QStringList({target + "/" + renamed[0], target + "/" + renamed[1]}));
  // Leg 1's copies move with the folder; the emptied folder goes.
  ASSERT_TRUE(waitUntil([&] { return b._b1->mirrorBusy == 0; }));
  EXPECT_EQ(photosUnder(leg1), renamed);
  EXPECT_FALSE(QFileInfo::exists(leg1 + "/Anna"));
  EXPECT_TRUE(b._b1->queue.isEmpty()) << "nothing copied twice";

  // Resumed, leg 2 copies the photos under their new names.
  b.toggleBackupEnabledForLeg(*b._b2);
  ASSERT_TRUE(waitUntil([&] { return queuesEmpty(); }));
  EXPECT_EQ(photosUnder(leg2), renamed);
  for (const QString& rel : renamed) EXPECT_EQ(bytesOf(leg2 + "/" + rel), bytesOf(target + "/" + rel));
}

TEST_F(BackupAppEndToEnd, AFolderOnALocalDiskLosesTheShareKeysOfAServiceNameAtTheFirstCheck) {
  auto& prefs = OrvantaPreferences::standard();
  prefs.setString("OrvantaBackupShareURL", "smb://nas._smb._tcp.local/Photos");
  prefs.setString("OrvantaBackupHost", "nas._smb._tcp.local");
  prefs.setString("OrvantaBackupMAC", "00:11:32:0a:0b:0c");
  app->applicationDidFinishLaunching();
  clock.advance(1.15);
  ASSERT_TRUE(app->shell().mainWindow());
  // Only the first key is waited for. The host and the MAC address are checked straight
  // afterwards, so they must go in the same step as the share URL.
  ASSERT_TRUE(waitUntil([&] { return !prefs.hasStoredValue("OrvantaBackupShareURL"); }));
  EXPECT_FALSE(prefs.hasStoredValue("OrvantaBackupHost"));
  EXPECT_FALSE(prefs.hasStoredValue("OrvantaBackupMAC"));
  EXPECT_EQ(app->backup()._b1->writableState, 1);
}

TEST_F(BackupAppEndToEnd, AFailedCopyToAMissingFolderWakesTheNasOnceAMinute) {
  // The broadcast address stands in on 127.0.0.1.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one. It is read back below and passed on
  // in the environment variable.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::setenv("ORVANTA_WOL_TARGET", ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 1);
  // Counts and removes what has arrived, so a later call sees only newer packets. A wake packet is
  // 6 bytes of 0xFF and the 6-byte address 16 times, 6 + 96 = 102 bytes. The larger buffer keeps a
  // longer packet from being cut to that size, and an empty socket ends the loop with -1.
  auto packets = [fd] {
    int n = 0;
    for (char buf[256]; ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 102;) ++n;
    return n;
  };
  auto& prefs = OrvantaPreferences::standard();
  const QString missing = leg1 + "/Gone/Event";
  prefs.setString("OrvantaBackupDir", missing);
  // Written without leading zeros, a form that must still yield a wake packet.
  prefs.setString("OrvantaBackupMAC", "0:11:32:a:b:c");
  // With leg 2 off, a packet can only come from leg 1.
  prefs.setBool("OrvantaBackup2On", false);

  app->applicationDidFinishLaunching();
  ASSERT_TRUE(simcam({"attach"}));
  clock.advance(1.15);
  OrvantaTether& t = app->connection();
  ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; }));
  shootFor(1, 1);
  OrvantaBackupLeg& leg = *app->backup()._b1;
  ASSERT_TRUE(waitUntil([&] { return leg.offline && !leg.busy; }));
  EXPECT_EQ(leg.offlineReason, "No folder");
  ASSERT_TRUE(waitUntil([&] { return packets() == 1; }));
  // The retries within the minute fail again and wake nothing.
  for (int i = 0; i < 2; ++i) {
    // Two steps of 20 s come to 40 s, still inside the minute that began with the first wake.
    clock.advance(20);
    ASSERT_TRUE(waitUntil([&] { return !leg.busy; }));
  }
  shootFor(1, 1);
  // Failed photos stay queued: the first and the new one make 2.
  ASSERT_TRUE(waitUntil([&] { return !leg.busy && leg.queue.size() == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(packets(), 0);
  EXPECT_FALSE(QFileInfo::exists(leg1 + "/Gone")) << "nothing made where the folder is missing";
  ::unsetenv("ORVANTA_WOL_TARGET");
  ::close(fd);
}

}  // namespace
