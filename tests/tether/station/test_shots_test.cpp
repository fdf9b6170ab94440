/*
 * Checks where test shots land, how they are kept apart from the photos of the event, and how
 * their folders are cleaned up. The first tests call the folder functions directly on temp
 * folders. The TestShotTest ones send a file through the real filing object: arrive puts it in the
 * target folder and hands it over, the attached station takes it while test mode is on, and pump
 * turns the Qt event loop until the outcome shows. Photos marked as recovered take the normal
 * filing path even in test mode.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/notifications/notification_center.h"
#include "station_fixture.h"
#include "tether/core/test_shots.h"
#include "tether/filing/capture_filing.h"

TEST(TestShotFolders, ClashesTakeNumbersAndAFullFolderGivesATakenName) {
  const std::string dir = orvanta::test::makeTempDir("ts");
  using orvanta::tether::testShotDestination;
  EXPECT_EQ(testShotDestination(dir, "IMG_1.JPG"), dir + "/IMG_1.JPG");
  touch(QString::fromStdString(dir + "/IMG_1.JPG"));
  EXPECT_EQ(testShotDestination(dir, "IMG_1.JPG"), dir + "/IMG_1_2.JPG");
  touch(QString::fromStdString(dir + "/IMG_1_2.JPG"));
  EXPECT_EQ(testShotDestination(dir, "IMG_1.JPG"), dir + "/IMG_1_3.JPG");
  // With the plain name and _2 made above, this takes each number up to 9999. No free name is
  // left, so the function hands back _9999 although it exists, and the refusal has to come from
  // moveTestShot.
  for (int n = 3; n < 10000; ++n) touch(QString::fromStdString(dir + "/IMG_1_" + std::to_string(n) + ".JPG"));
  const std::string last = testShotDestination(dir, "IMG_1.JPG");
  EXPECT_EQ(last, dir + "/IMG_1_9999.JPG");
  touch(QString::fromStdString(dir + "/new.JPG"), "new");
  EXPECT_FALSE(orvanta::tether::moveTestShot(dir + "/new.JPG", last).ok);  // never replaces
  // A refused move must leave the source where it was, or the photo would be lost.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir + "/new.JPG")));
}

TEST(TestShotFolders, TheRootIsPrivateAndNeverASymlink) {
  const std::string root = orvanta::tether::testShotRoot();
  // XDG_CACHE_HOME must be set when this runs, since a std::string cannot be built from a null
  // getenv result.
  EXPECT_EQ(root, std::string(std::getenv("XDG_CACHE_HOME")) + "/Orvanta Tether Test");
  // An empty string means success; the symlink case below expects some error text instead.
  EXPECT_EQ(orvanta::tether::ensurePrivateFolder(root), "");
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: full access for the owner, none
  // for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string elsewhere = orvanta::test::makeTempDir("elsewhere");
  const std::string link = orvanta::test::makeTempDir("l") + "/root";
  // The link names a real folder, so a check that followed links would accept it.
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  EXPECT_NE(orvanta::tether::ensurePrivateFolder(link), "");
}

TEST(TestShotFolders, SweepRemovesDeadAndNamelessKeepsOwnAndRunning) {
  const std::string root = orvanta::test::makeTempDir("sweep");
  const long self = static_cast<long>(::getpid());
  // The parent's pid serves as a second process that is running but is not this one.
  const long running = static_cast<long>(::getppid());
  const std::string outside = orvanta::test::makeTempDir("outside");
  touch(QString::fromStdString(outside + "/keep.JPG"));
  struct Entry {
    std::string name;
    bool stays;
  };
  // The first three go: 123 is reported as not running, and the other two names carry no pid. That
  // gives the 3 removals expected below.
  const std::vector<Entry> entries = {
      {"123-abcdef12", false}, {"no-number", false}, {"plain", false},
      {std::to_string(self) + "-aaaaaaaa", true}, {std::to_string(running) + "-bbbbbbbb", true},
  };
  for (const auto& e : entries) {
    ::mkdir((root + "/" + e.name).c_str(), 0700);
    touch(QString::fromStdString(root + "/" + e.name + "/IMG.JPG"));
  }
  // A stale folder holding a link to a folder outside: the link goes, not what it names.
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/123-abcdef12/link").c_str()), 0);
  // Liveness comes from this lambda and not from the system, so a real process that happens to
  // have pid 123 cannot change the result.
  const long removed = orvanta::tether::sweepStaleTestShotFolders(
      root, self, [&](long pid) { return pid == running || pid == self; });
  EXPECT_EQ(removed, 3);
  for (const auto& e : entries) EXPECT_EQ(QFile::exists(QString::fromStdString(root + "/" + e.name)), e.stays) << e.name;
  EXPECT_TRUE(QFile::exists(QString::fromStdString(outside + "/keep.JPG")));
  // A pid counts only as digits followed by a hyphen. Both "x-abc" and a bare "123" give 0,
  // meaning no pid.
  EXPECT_EQ(orvanta::tether::testShotFolderPid("123-abc"), 123);
  EXPECT_EQ(orvanta::tether::testShotFolderPid("x-abc"), 0);
  EXPECT_EQ(orvanta::tether::testShotFolderPid("123"), 0);
}

TEST(TestShotFolders, AMoveAcrossFileSystemsCopiesThenRemovesTheSource) {
  const std::string a = orvanta::test::makeTempDir("xa");
  struct stat sa {}, sb {};
  // A plain rename cannot cross file systems, so the copy path is reached only when the two
  // folders report different device numbers.
  if (::stat("/dev/shm", &sb) != 0 || ::stat(a.c_str(), &sa) != 0 || sa.st_dev == sb.st_dev)
    GTEST_SKIP() << "no second file system here";
  // The pid in the name keeps test processes running side by side apart. The folder is made by
  // hand here, so the test also removes it at the end.
  const std::string b = "/dev/shm/orvanta-ts-" + std::to_string(::getpid());
  ::mkdir(b.c_str(), 0700);
  touch(QString::fromStdString(a + "/IMG.JPG"), "bytes");
  EXPECT_TRUE(orvanta::tether::moveTestShot(a + "/IMG.JPG", b + "/IMG.JPG").ok);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(a + "/IMG.JPG")));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(b + "/IMG.JPG")));
  orvanta::tether::removeFolderTree(b);
}

// Test shots through filing: its real rename queue and the Qt main queue.
class TestShotTest : public StationTest {
 public:
  // The base class runs first because attachFiling needs the station it builds.
  void SetUp() override {
    StationTest::SetUp();
    OrvantaFilingHooks fh;
    fh.targetDir = [this] { return target; };
    // The target is also the download root, as arrive writes its files straight into it.
    fh.workerDownloadRoots = [this] { return QStringList{target}; };
    fh.insertRow = [this](long, const QStringList&) { ++rowsAdded; };
    fh.rowCount = [] { return 0L; };
    fh.backupSavedFile = [this](const QString& p) { backedUp << p; };
    fh.setStatus = [this](const QString& text, const QString& kind) { statuses.push_back({text, kind}); };
    filing = std::make_unique<OrvantaCaptureFiling>(fh, *prefs);
    station->attachFiling(*filing);
    token = OrvantaNotificationCenter::defaultCenter().addObserver(
        "OrvantaOnlineCaptureSaved", this,
        [this](const OrvantaNotification& n) { posted << n.userInfo.value("path").toString(); });
  }
  void TearDown() override {
    // The observer captures this fixture, so it is removed before anything is torn down. Filing
    // then goes ahead of the station, which the base teardown resets.
    OrvantaNotificationCenter::defaultCenter().removeObserver(token);
    filing.reset();
    StationTest::TearDown();
  }
  // Runs the event loop in slices of up to 10 ms until done() holds or 5 seconds have passed. The
  // condition is evaluated once more at the end, so a timeout gives false instead of hanging the
  // test.
  template <class P>
  bool pump(P done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  // The file has to exist before filing is told about it. The returned path is where it landed,
  // which lets a test check whether it was moved away.
  QString arrive(const QString& name, bool recovered = false) {
    const QString p = target + "/" + name;
    touch(p);
    filing->handleDownloadedPath(p, recovered);
    return p;
  }

  std::unique_ptr<OrvantaCaptureFiling> filing;
  quint64 token = 0;
  int rowsAdded = 0;
  QStringList backedUp, posted;
};

TEST_F(TestShotTest, SwitchingOnAndOffSaysSoOnce) {
  // Counts the hook's calls: the second switch-on must change nothing, so the total stays at 1.
  int cleared = 0;
  station->hooks().clearRowSelection = [&] { ++cleared; };
  station->hooks().selectedRowFileName = [] { return std::optional<QString>("Anna Lee"); };
  station->setTestShotMode(true, "the test button");
  station->setTestShotMode(true, "the test button");
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(logs.filter("[Orvanta][TEST] on (the test button): camera photos go to the preview and ").size(), 1);
  EXPECT_EQ(lastStatus(), "TEST MODE — shots are not saved to the event. Click a name to end it.");
  EXPECT_TRUE(QFileInfo(station->_testShotDir).isDir());
  station->setTestShotMode(false, "a name was selected");
  station->setTestShotMode(false, "a name was selected");
  EXPECT_EQ(logs.filter("[Orvanta][TEST] off").size(), 1);
  EXPECT_TRUE(logged("[Orvanta][TEST] off (a name was selected) after 0 test shots"));
  EXPECT_EQ(lastStatus(), "Test mode off — photos file to Anna Lee.");
  EXPECT_EQ(lastKind(), "neutral");
  // With no row selected, the closing status asks for a name instead of telling where photos go.
  station->hooks().selectedRowFileName = [] { return std::optional<QString>(); };
  station->setTestShotMode(true, "x");
  station->setTestShotMode(false, "Veriz Arad moved on");
  EXPECT_EQ(lastStatus(), "Test mode off — select a name to file photos.");
}

TEST_F(TestShotTest, TestShotsGoToThePreviewOnlyAndRecoveredPhotosAreFiled) {
  station->setTestShotMode(true, "the test button");
  arrive("IMG_0001.JPG");
  ASSERT_TRUE(pump([&] { return station->_testShotCount == 1; })) << lastStatus().toStdString();
  arrive("IMG_0001.JPG");  // the camera's name again
  // The first shot has left the target folder, so the same name can land there again; in the test
  // folder it is taken, and the second becomes IMG_0001_2.JPG.
  ASSERT_TRUE(pump([&] { return station->_testShotCount == 2; }));
  const QString dir = station->_testShotDir;
  EXPECT_TRUE(QFile::exists(dir + "/IMG_0001.JPG"));
  EXPECT_TRUE(QFile::exists(dir + "/IMG_0001_2.JPG"));
  EXPECT_FALSE(QFile::exists(target + "/IMG_0001.JPG"));
  EXPECT_TRUE(logged("[Orvanta][TEST] test shot 2: IMG_0001.JPG -> preview only (IMG_0001_2.JPG)"));
  EXPECT_EQ(lastStatus(), "TEST MODE — IMG_0001_2.JPG is in the preview only, not saved to the event.");
  // The preview has to use the moved file, because the landing path no longer exists.
  EXPECT_EQ(station->_pendingPreviewPath, dir + "/IMG_0001_2.JPG");
  // Filing's own steps must not run for a test shot: no row, no backup, no notification and
  // nothing queued for renaming.
  EXPECT_EQ(rowsAdded, 0);
  EXPECT_TRUE(backedUp.isEmpty());
  EXPECT_TRUE(posted.isEmpty());
  EXPECT_EQ(filing->renameQueuedCount(), 0u);

  // A photo rescued from the camera is filed like any other.
  arrive("IMG_0002.JPG", true);
  ASSERT_TRUE(pump([&] { return !backedUp.isEmpty(); }));
  EXPECT_TRUE(QFile::exists(target + "/Recovered from camera/Recovered from camera_0001.JPG"));
  EXPECT_EQ(posted.size(), 1);
  // Test mode is still on, yet the recovered photo does not raise the count.
  EXPECT_EQ(station->_testShotCount, 2);

  // Quitting removes the folder, and the root with it.
  station->removeTestShotFolder();
  EXPECT_FALSE(QFileInfo::exists(dir));
  EXPECT_FALSE(QFileInfo::exists(station->testShotRoot()));
  EXPECT_TRUE(logged("[Orvanta][TEST] temp folder removed (2 files)"));
}

TEST_F(TestShotTest, AShotThatCannotBeMovedStaysAndSaysWhere) {
  station->setTestShotMode(true, "the test button");
  // Read after switching on, so that it names the folder this run will use.
  const QString dir = station->_testShotDir;
  touch(dir + "/IMG_0001.JPG");
  // Fills the same range as the folder test above, so the destination handed back is taken and the
  // move fails with "File exists".
  for (int n = 2; n < 10000; ++n) touch(dir + QString::asprintf("/IMG_0001_%d.JPG", n));
  const QString p = arrive("IMG_0001.JPG");
  // Waits on the log line, since the file stays put and shows no sign that the attempt is over.
  ASSERT_TRUE(pump([&] { return !logs.filter("could not be moved").isEmpty(); }));
  EXPECT_TRUE(logged("[Orvanta][TEST] test shot IMG_0001.JPG could not be moved to the temp folder (File exists) — "
                     "left where it landed"));
  EXPECT_EQ(lastStatus(), "Test shot IMG_0001.JPG could not be moved to the test folder — it is still in the Target "
                          "Folder.");
  EXPECT_EQ(lastKind(), "error");
  EXPECT_TRUE(QFile::exists(p));
  EXPECT_TRUE(station->_testShotMode);
}

TEST_F(TestShotTest, LaunchSweepsFoldersOfEndedRuns) {
  const QString root = station->testShotRoot();
  QDir().mkpath(root + "/123-abcdef12");
  QDir().mkpath(root + QStringLiteral("/%1-own00000").arg(::getpid()));
  // Reports each pid as ended, even this process's own. The own folder must survive by its pid
  // alone, so just the 123 folder is removed.
  station->hooks().processRuns = [](long) { return false; };
  EXPECT_EQ(station->sweepStaleTestShotFolders(), 1);
  EXPECT_TRUE(logged("[Orvanta][TEST] removed 1 temp folder left by an earlier run"));
  EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/%1-own00000").arg(::getpid())));
}
