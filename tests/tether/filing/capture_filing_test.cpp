#include "tether/filing/capture_filing.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "filing_fake_app.h"
#include "filing_test_util.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "tether/core/person_folders.h"

using namespace orvanta::tether;
using filing_test::exists;
using filing_test::readFile;
using filing_test::writeFile;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

struct Filing : ::testing::Test {
  QString downloads = q(orvanta::test::makeTempDir("dl"));
  QString target = q(orvanta::test::makeTempDir("target"));
  OrvantaPreferences prefs{q(orvanta::test::makeTempDir("prefs")) + "/preferences.json"};
  FilingFakeApp app;
  ManualFilingQueues queues;
  std::optional<VolumeSpace> space = VolumeSpace{1ull << 40, 2ull << 40};
  std::string removableRoot = orvanta::test::makeTempDir("media");
  std::string journal = orvanta::test::makeTempDir("journal");  // this test's own, also in one process
  std::vector<std::string> mounts{"/"};
  FileOps ops = systemFileOps();
  std::unique_ptr<OrvantaCaptureFiling> filing;
  QStringList saved;  // OrvantaOnlineCaptureSaved paths

  void SetUp() override {
    app.target = target;
    app.roots = {downloads};
    app.rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}, {"Cara", "", "0", ""}};
    app.selected = 0;
    OrvantaNotificationCenter::defaultCenter().addObserver(
        kOrvantaOnlineCaptureSaved, this,
        [this](const OrvantaNotification& n) { saved << n.userInfo.value("path").toString(); });
  }
  void TearDown() override {
    filing.reset();
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  }
  OrvantaFilingOptions options() {
    OrvantaFilingOptions o;
    o.journalFolder = journal;
    o.env.removableRoots = {removableRoot};
    o.env.mountPoints = [this] { return std::optional(mounts); };
    o.env.space = [this](const std::string&) { return space; };
    o.env.desktop = [] { return std::string("/"); };
    o.fileOps = ops;
    o.queues = queues.queues();
    return o;
  }
  // A person's folders as the list finds them in the target.
  void makeWithPersonFolders() {
    OrvantaFilingHooks hooks = app.hooks();
    hooks.foldersForRowName = [this](const QString& name) {
      QStringList out;
      for (const auto& f : personFoldersInTarget(s(target), s(name), [this](std::string_view n) {
             return s(app.strip(q(std::string(n))));
           }))
        out << q(f);
      return out;
    };
    filing = std::make_unique<OrvantaCaptureFiling>(hooks, prefs, options());
  }
  OrvantaCaptureFiling& make() {
    if (!filing) filing = std::make_unique<OrvantaCaptureFiling>(app.hooks(), prefs, options());
    return *filing;
  }
  QString shoot(const QString& name, const std::string& bytes = "jpeg-bytes") {
    writeFile(s(downloads + "/" + name), bytes);
    return downloads + "/" + name;
  }
  void arrive(const QString& path, bool recovered = false) {
    make().handleDownloadedPath(path, recovered);
    queues.drain();
  }
  QString at(const QString& rel) const { return target + "/" + rel; }
};

}  // namespace

TEST_F(Filing, PhotosLandNumberedInTheSelectedPersonsFolder) {
  app.counter = "7";
  arrive(shoot("IMG_0001.JPG", "one"));
  arrive(shoot("IMG_0002.JPG", "two"));
  EXPECT_EQ(readFile(s(at("Anna/Anna_0007.JPG"))), "one");
  EXPECT_EQ(readFile(s(at("Anna/Anna_0008.JPG"))), "two");
  EXPECT_FALSE(exists(s(downloads + "/IMG_0001.JPG")));
  EXPECT_EQ(app.counter, "9");
  EXPECT_EQ(app.rows[0][2], "2");
  EXPECT_EQ(app.statuses.back().text, "Saved: Anna_0008.JPG");
  EXPECT_EQ(app.statuses.back().kind, "watching");
  EXPECT_EQ(app.backups, (QStringList{at("Anna/Anna_0007.JPG"), at("Anna/Anna_0008.JPG")}));
  EXPECT_EQ(app.previews, app.backups);
  EXPECT_EQ(saved, app.backups) << "exactly one OrvantaOnlineCaptureSaved per filed photo";
  EXPECT_TRUE(app.alerts.empty());
  EXPECT_EQ(filing->_foldersWithImages, QSet<QString>{at("Anna")});
  EXPECT_EQ(filing->renameQueuedCount(), 0u);
}

// A filed photo writes no preferences (the saved paths are written when they
// change, not once a photo): the counter it moved on is in the filing's
// journal, where the next launch takes it up if no save came after.
TEST_F(Filing, AFiledPhotoWritesNoPreferencesAndTheJournalKeepsTheCounter) {
  app.counter = "7";
  int saves = 0;
  OrvantaFilingHooks hooks = app.hooks();
  hooks.savePersistentPaths = [&] { ++saves; };
  filing = std::make_unique<OrvantaCaptureFiling>(hooks, prefs, options());
  arrive(shoot("IMG_0001.JPG", "one"));
  arrive(shoot("IMG_0002.JPG", "two"));
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(app.counter, "9");
  EXPECT_TRUE(exists(s(at("Anna/Anna_0008.JPG"))));
  filing.reset();  // the station stops before any save

  OrvantaCaptureFiling next(app.hooks(), prefs, options());
  struct Case {
    long saved;
    std::optional<long> taken;
    const char* why;
  };
  for (const Case& c : {Case{7, 9, "saved before both photos"}, Case{8, 9, "saved between them"},
                        Case{9, std::nullopt, "saved after them"}, Case{3, std::nullopt, "set by hand since"}})
    EXPECT_EQ(next.journal().counterAfter(c.saved), c.taken) << c.why;
}

// A photo for a row the table shows draws that row again; the table is
// rebuilt only when a row is added for it or its place may change.
TEST_F(Filing, AFiledPhotoShowsItsRowInPlace) {
  int rebuilds = 0;
  std::vector<long> inPlace;
  bool sortedByCount = false;
  OrvantaFilingHooks hooks = app.hooks();
  hooks.applySearchFilter = [&] { ++rebuilds; };
  hooks.showRowInPlace = [&](long row) {
    if (sortedByCount) return false;
    inPlace.push_back(row);
    return true;
  };
  filing = std::make_unique<OrvantaCaptureFiling>(hooks, prefs, options());
  arrive(shoot("IMG_0001.JPG", "one"));
  EXPECT_EQ(rebuilds, 0);
  EXPECT_EQ(inPlace, std::vector<long>{0});
  EXPECT_EQ(app.rows[0][2], "1");

  sortedByCount = true;
  arrive(shoot("IMG_0002.JPG", "two"));
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(app.rows[0][2], "2");

  sortedByCount = false;
  app.rows.erase(app.rows.begin());  // Anna's row gone: her next photo adds it back
  app.selected = -1;
  app.tableSelected = -1;
  filing->markCaptureForRow(-1, at("Anna/Anna_0001.JPG"));
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(inPlace, std::vector<long>{0});
}

TEST_F(Filing, SavedStatusIsGoodWhenNotWatching) {
  app.watching = false;
  arrive(shoot("IMG_1.JPG"));
  EXPECT_EQ(app.statuses.back().kind, "good");
}

TEST_F(Filing, RawAndJpegPairShareOneNumberAndCountAsOnePhoto) {
  app.counter = "42";
  arrive(shoot("IMG_1234.CR3"));
  arrive(shoot("IMG_1234.JPG"));
  EXPECT_TRUE(exists(s(at("Anna/Anna_0042.CR3"))));
  EXPECT_TRUE(exists(s(at("Anna/Anna_0042.JPG"))));
  EXPECT_EQ(app.counter, "43");
  EXPECT_EQ(app.rows[0][2], "1") << "one photo, as the split and the preview count it";
  EXPECT_EQ(saved.size(), 2);
}

TEST_F(Filing, PerNameAndContinuousNumbering) {
  prefs.setString(kOrvantaNumberingMode, "perfolder");
  app.counter = "50";
  arrive(shoot("IMG_1.JPG"));
  app.tableSelected = 1;
  arrive(shoot("IMG_2.JPG"));
  app.tableSelected = 0;
  arrive(shoot("IMG_3.JPG"));
  EXPECT_TRUE(exists(s(at("Anna/Anna_0001.JPG"))));
  EXPECT_TRUE(exists(s(at("Ben/Ben_0001.JPG"))));
  EXPECT_TRUE(exists(s(at("Anna/Anna_0002.JPG"))));

  prefs.setString(kOrvantaNumberingMode, "continuous");
  app.counter = "50";
  app.tableSelected = 1;
  arrive(shoot("IMG_4.JPG"));
  app.tableSelected = 2;
  arrive(shoot("IMG_5.JPG"));
  EXPECT_TRUE(exists(s(at("Ben/Ben_0050.JPG"))));
  EXPECT_TRUE(exists(s(at("Cara/Cara_0051.JPG"))));
  EXPECT_EQ(app.counter, "52");
}

TEST_F(Filing, WrapFlashesTheCounterWarning) {
  app.counter = "99999";
  arrive(shoot("IMG_1.JPG"));
  EXPECT_TRUE(exists(s(at("Anna/Anna_99999.JPG"))));
  EXPECT_EQ(app.counter, "1");
  EXPECT_EQ(app.warnings, QStringList{"Image number reached 99999 — reset to 1"});
}

TEST_F(Filing, UntitledWithoutSelectionGoesToTheEnd) {
  app.selected = -1;
  arrive(shoot("IMG_1.JPG"));
  EXPECT_TRUE(exists(s(at("untitled/untitled_0001.JPG"))));
  ASSERT_EQ(app.rows.size(), 4u);
  EXPECT_EQ(app.rows[3], (QStringList{"untitled", "", "1", ""}));
  arrive(shoot("IMG_2.JPG"));
  EXPECT_EQ(app.rows.size(), 4u) << "the untitled row is found again";
  EXPECT_EQ(app.rows[3][2], "2");
}

TEST_F(Filing, ANamelessSelectedRowIsTheUntitledRow) {
  app.rows[1][0] = "";  // cleans to "untitled"
  app.selected = 1;
  arrive(shoot("IMG_1.JPG"));
  EXPECT_TRUE(exists(s(at("untitled/untitled_0001.JPG"))));
  EXPECT_EQ(app.rows.size(), 3u);
  EXPECT_EQ(app.rows[1][2], "1");
}

TEST_F(Filing, NewRowGoesAfterTheRowSelectedAtArrival) {
  app.selected = 0;
  make();
  filing->handleDownloadedPath(shoot("IMG_1.JPG"), true);
  app.selected = 2;  // the operator moved on while the photo waited
  queues.drain();
  EXPECT_EQ(app.rows[1][0], "Recovered from camera");
  EXPECT_EQ(app.selected, 3) << "a row inserted above the selection moves it down";
}

TEST_F(Filing, StageHoldingFolderWhenNoNameIsSelected) {
  app.selected = -1;
  app.stageHolding = true;
  app.holdingName = "Not reviewed - Dana";
  arrive(shoot("IMG_1.JPG"));
  EXPECT_TRUE(exists(s(at("Not reviewed - Dana/Not reviewed - Dana_0001.JPG"))));
  EXPECT_EQ(app.rows.back()[0], "Not reviewed - Dana");
}

TEST_F(Filing, RecoveredPhotosGoToTheirOwnFolderEvenInTestMode) {
  app.testShot = true;
  arrive(shoot("IMG_1.JPG"), true);
  arrive(shoot("IMG_2.JPG"), true);
  EXPECT_TRUE(exists(s(at("Recovered from camera/Recovered from camera_0001.JPG"))));
  EXPECT_TRUE(exists(s(at("Recovered from camera/Recovered from camera_0002.JPG"))));
  EXPECT_TRUE(app.testShots.isEmpty());
  EXPECT_EQ(app.statuses[0].text,
            "Recovered 1 photo the camera was still holding. They are in \"Recovered from camera\": move them to the "
            "right name.");
  EXPECT_EQ(app.statuses[0].kind, "error");
  EXPECT_EQ(app.lastStatus(),
            "Recovered 2 photos the camera was still holding. They are in \"Recovered from camera\": move them to the "
            "right name.");
  EXPECT_EQ(app.rows[1][0], "Recovered from camera") << "added after the selected row";
  EXPECT_EQ(saved.size(), 2);
}

TEST_F(Filing, TestShotsAreHandedOver) {
  app.testShot = true;
  QString p = shoot("IMG_1.JPG");
  arrive(p);
  EXPECT_EQ(app.testShots, QStringList{p});
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_TRUE(exists(s(p)));
}

TEST_F(Filing, AdmissionUnderDownloadRootsOnly) {
  QString outside = q(orvanta::test::makeTempDir("elsewhere")) + "/IMG_1.JPG";
  writeFile(s(outside));
  arrive(outside);
  EXPECT_TRUE(exists(s(outside)));
  EXPECT_EQ(app.lastStatus(), "Ignored a photo event outside the target folder.");
  EXPECT_EQ(app.statuses.back().kind, "error");
  arrive(downloads);  // the root itself
  EXPECT_EQ(app.statuses.size(), 2u);
  arrive(downloads + "/../IMG_1.JPG");  // climbs out of the root
  EXPECT_EQ(app.statuses.size(), 3u);
  arrive(QString());
  arrive(" \n");
  EXPECT_EQ(app.statuses.size(), 3u) << "empty paths are ignored silently";
  EXPECT_TRUE(saved.isEmpty());

  QString sub = downloads + "/sub";
  filing_test::makeDir(s(sub));
  writeFile(s(sub + "/IMG_2.JPG"));
  arrive("  " + sub + "//IMG_2.JPG\n");
  EXPECT_EQ(saved, QStringList{at("Anna/Anna_0001.JPG")});
}

TEST_F(Filing, WithoutRootsTheTargetAdmits) {
  app.roots.clear();
  writeFile(s(target + "/IMG_1.JPG"));
  arrive(target + "/IMG_1.JPG");
  EXPECT_EQ(saved, QStringList{at("Anna/Anna_0001.JPG")});
  app.target.clear();
  QString p = shoot("IMG_2.JPG");
  arrive(p);
  EXPECT_EQ(app.lastStatus(), "Ignored a photo event outside the target folder.");
}

TEST_F(Filing, DuplicateReportsWhileQueuedAreFiledOnce) {
  QString p = shoot("IMG_1.JPG");
  make().handleDownloadedPath(p);
  filing->handleDownloadedPath(p);
  EXPECT_EQ(queues.rename.size(), 1u);
  queues.drain();
  EXPECT_EQ(saved.size(), 1);
  EXPECT_TRUE(app.alerts.empty());
  // Reported again after the job ended: the source is gone.
  arrive(p);
  ASSERT_EQ(app.alerts.size(), 1u);
  EXPECT_EQ(app.alerts[0].first, "Write Error");
  EXPECT_EQ(app.alerts[0].second, "Source file disappeared before it could be written.");
  EXPECT_EQ(app.lastStatus(), "Source file disappeared before it could be written.");
  EXPECT_EQ(saved.size(), 1);
}

TEST_F(Filing, FreeSpaceRefusalAlertsPerPhotoAndKeepsIt) {
  space = VolumeSpace{100ull << 20, 1ull << 40};
  QString a = shoot("IMG_1.JPG"), b = shoot("IMG_2.JPG");
  arrive(a);
  arrive(b);
  ASSERT_EQ(app.alerts.size(), 2u);
  EXPECT_EQ(app.alerts[1].second, "Laptop storage is full or almost full. Free up space before continuing.");
  EXPECT_TRUE(exists(s(a)));
  EXPECT_TRUE(exists(s(b)));
  EXPECT_TRUE(saved.isEmpty());
}

TEST_F(Filing, CrossDeviceMoveFallsBackToACopy) {
  ops.renameNoReplace = [this](const std::string& a, const std::string& b) {
    if (a.rfind(s(downloads), 0) == 0) {
      errno = EXDEV;
      return -1;
    }
    return systemFileOps().renameNoReplace(a, b);
  };
  QString p = shoot("IMG_1.JPG", "camera-bytes");
  arrive(p);
  EXPECT_EQ(readFile(s(at("Anna/Anna_0001.JPG"))), "camera-bytes");
  EXPECT_FALSE(exists(s(p)));
  EXPECT_EQ(QDir(at("Anna")).entryList(QDir::Files | QDir::Hidden), QStringList{"Anna_0001.JPG"});
  EXPECT_EQ(saved.size(), 1);
}

TEST_F(Filing, AFileAppearingBeforeTheMoveIsNotOverwritten) {
  ops.renameNoReplace = [this](const std::string& a, const std::string& b) {
    if (!exists(b)) writeFile(b, "appeared");
    return systemFileOps().renameNoReplace(a, b);
  };
  QString p = shoot("IMG_1.JPG", "camera");
  arrive(p);
  EXPECT_EQ(readFile(s(at("Anna/Anna_0001.JPG"))), "appeared");
  EXPECT_EQ(readFile(s(p)), "camera");
  ASSERT_EQ(app.alerts.size(), 1u);
  EXPECT_TRUE(saved.isEmpty());
}

TEST_F(Filing, UnusableTargetPausesCaptureOnce) {
  app.target = target + "/gone";
  app.roots = {downloads};
  QString a = shoot("IMG_1.JPG"), b = shoot("IMG_2.JPG");
  arrive(a);
  arrive(b);
  EXPECT_EQ(app.sentLines, QStringList{"PUMP_IDLE"});
  EXPECT_FALSE(app.watching);
  ASSERT_EQ(app.sheets.size(), 1u);
  EXPECT_TRUE(app.sheets[0].first.startsWith("The Target Folder can't be written to\nYour Target Folder \"gone\" no "
                                             "longer exists."));
  EXPECT_EQ(app.sheets[0].second, (QStringList{"Choose Another Target Folder…", "Not Now"}));
  EXPECT_TRUE(app.alerts.empty()) << "no Write Error for an unusable target";
  EXPECT_EQ(app.statuses[0].text, "Your Target Folder no longer exists — capture paused.");
  EXPECT_TRUE(filing->targetProblems()._targetUnavailHandled);
  EXPECT_EQ(filing->targetProblems()._targetDirState, 3);
  EXPECT_TRUE(exists(s(a)) && exists(s(b)));
  EXPECT_TRUE(saved.isEmpty());
}

TEST_F(Filing, OfflineDriveOffersTheBackupLeg) {
  std::string drive = removableRoot + "/Card";
  filing_test::makeDir(drive);  // the empty mount folder left after unplugging
  app.target = q(drive + "/Event");
  QString backup = q(orvanta::test::makeTempDir("backup"));
  app.legs = {ContinueLeg{true, true, false, 1, 0, 0, s(backup), "Backup"}};
  app.sheetAnswer = 1000;
  arrive(shoot("IMG_1.JPG"));
  ASSERT_EQ(app.sheets.size(), 1u);
  EXPECT_EQ(app.sheets[0].second,
            (QStringList{"Continue on Backup Drive Only", "Choose Another Target Folder…", "Wait for the Drive"}));
  EXPECT_EQ(app.target, backup);
  EXPECT_EQ(prefs.stringForKey(kOrvantaUploadBaselinePendingRoot), backup);
  EXPECT_EQ(prefs.stringForKey(kOrvantaTargetBeforeBackupOnly), q(drive + "/Event"));
  EXPECT_EQ(filing->targetProblems().targetBeforeBackupOnly(), q(drive + "/Event"));
  EXPECT_FALSE(filing->targetProblems()._targetUnavailHandled);
  EXPECT_EQ(app.targetChanges, 1);
  EXPECT_EQ(app.statuses.back().kind, "warn");
  EXPECT_TRUE(app.lastStatus().startsWith("Saving to the backup drive only — \"" + QDir(backup).dirName()));
}

TEST_F(Filing, NamesOfTheEarlierTargetStaySkippedOnTheBackupDrive) {
  std::string drive = removableRoot + "/Card";
  filing_test::makeDir(drive);
  filing_test::makeDir(drive + "/Event");
  filing_test::makeDir(drive + "/Event/Anna");
  writeFile(drive + "/Event/Anna/Anna_0001.JPG");
  mounts.push_back(drive);
  make().targetProblems().setTargetBeforeBackupOnly(q(drive + "/Event"));
  arrive(shoot("IMG_1.JPG"));
  EXPECT_TRUE(exists(s(at("Anna/Anna_0002.JPG"))));
  // Unplugged, the earlier drive no longer holds names back.
  mounts.pop_back();
  app.counter = "1";
  app.tableSelected = 1;
  arrive(shoot("IMG_2.JPG"));
  EXPECT_TRUE(exists(s(at("Ben/Ben_0001.JPG"))));
}

TEST_F(Filing, ReplacedTargetThatIsGoneKeepsThePhotoAndSaysWhere) {
  make();
  app.target = target + "/old-and-gone";
  QString p = shoot("IMG_1.JPG");
  filing->handleDownloadedPath(p);
  app.target = target;  // the operator chose another target meanwhile
  queues.drain();
  ASSERT_EQ(app.alerts.size(), 1u);
  EXPECT_EQ(app.alerts[0].second, "The folder this photo was taken for is not available. It is kept at " + p + ".");
  EXPECT_TRUE(app.sheets.empty());
}

TEST_F(Filing, TaggedFolderAndTheRowsTotal) {
  app.suffixes = {" - Sun"};
  app.enabledSuffixes = {" - Sun"};
  filing_test::makeDir(s(at("Anna")));
  writeFile(s(at("Anna/Anna_0001.JPG")));
  arrive(shoot("IMG_1.JPG"));
  EXPECT_TRUE(exists(s(at("Anna - Sun/Anna - Sun_0001.JPG"))));
  EXPECT_EQ(app.rows.size(), 3u) << "the tagged folder belongs to Anna's row";
  EXPECT_EQ(app.rows[0][2], "2");
}

// A name the file system cannot take as a folder: the photo goes into the
// cut form of it (on a character boundary, tags and number kept), counted on
// the person's own row, backed up and sent online from there, and the
// status line says so. A person whose whole-name folder exists keeps it.
TEST_F(Filing, ANameTooLongForAFolderIsFiledUnderItsCutForm) {
  const QString longName = QString(120, u'A') + QString(60, QChar(0x00E9)) + QStringLiteral(" end");  // 244 bytes
  const QString cut = QString::fromStdString(orvanta_fitted_folder_name(longName.toStdString()));
  ASSERT_EQ(cut, QString(120, u'A') + QString(20, QChar(0x00E9)));
  app.rows[0][0] = longName;
  app.suffixes = {" - Sun"};
  app.enabledSuffixes = {" - Sun"};
  makeWithPersonFolders();
  app.counter = "12";
  arrive(shoot("IMG_0001.JPG", "one"));
  arrive(shoot("IMG_0001.CR3", "raw"));
  const QString folder = cut + " - Sun";
  EXPECT_EQ(readFile(s(at(folder + "/" + folder + "_0012.JPG"))), "one");
  EXPECT_EQ(readFile(s(at(folder + "/" + folder + "_0012.CR3"))), "raw");
  EXPECT_FALSE(exists(s(downloads + "/IMG_0001.JPG")));
  EXPECT_EQ(app.rows.size(), 3u) << "the cut folder is the person's own";
  EXPECT_EQ(app.rows[0][0], longName) << "the list keeps the whole name";
  EXPECT_EQ(app.rows[0][2], "1") << "the pair is one photo";
  EXPECT_EQ(app.statuses.back().text,
            "Saved: " + folder + "_0012.CR3 — the name is too long for a folder, so it is in \"" + folder + "\".");
  EXPECT_EQ(app.statuses.back().kind, "warn");
  EXPECT_EQ(app.backups, (QStringList{at(folder + "/" + folder + "_0012.JPG"), at(folder + "/" + folder + "_0012.CR3")}));
  EXPECT_EQ(saved, app.backups);
  EXPECT_TRUE(app.alerts.empty());

  // Ben's whole name fits no photo's name now, yet a folder of it holds his photos: it stays his.
  const QString ben = QString(170, u'B');
  app.rows[1][0] = ben;
  app.enabledSuffixes.clear();
  filing_test::makeDir(s(at(ben)));
  app.selected = 1;
  arrive(shoot("IMG_0002.JPG", "two"));
  EXPECT_EQ(readFile(s(at(ben + "/" + ben + "_0013.JPG"))), "two");
  EXPECT_EQ(app.statuses.back().text, "Saved: " + ben + "_0013.JPG");
  EXPECT_EQ(app.rows[1][2], "1");
}

// A file lying where the person's folder would be: the photo goes beside it
// into a folder of a free name, and that folder is hers as a cut name's is:
// her row counts it (also at a recount), no row is added for it. The status
// line says so with each photo, and a notice that waits for the operator
// comes once per name; the file is left alone.
TEST_F(Filing, AFileWhereThePersonsFolderWouldBeSendsThePhotoBesideIt) {
  app.suffixes = {" - Sun"};
  makeWithPersonFolders();
  writeFile(s(at("Anna")), "someone's notes");
  app.counter = "3";
  arrive(shoot("IMG_0001.JPG", "one"));
  EXPECT_EQ(readFile(s(at("Anna (2)/Anna (2)_0003.JPG"))), "one");
  EXPECT_EQ(readFile(s(at("Anna"))), "someone's notes");
  EXPECT_EQ(app.statuses.back().text,
            "Saved: Anna (2)_0003.JPG — a file named \"Anna\" lies where its folder would be, so it is in \"Anna (2)\".");
  EXPECT_EQ(app.statuses.back().kind, "warn");
  ASSERT_EQ(app.rows.size(), 3u) << "no row of its own";
  EXPECT_EQ(app.rows[0][2], "1");
  ASSERT_EQ(app.alerts.size(), 1u);
  EXPECT_EQ(app.alerts[0].first, "A File Is Where a Folder Should Be");
  EXPECT_TRUE(app.alerts[0].second.startsWith(
      "A file named \"Anna\" lies in the Target Folder where the folder \"Anna\" would be, so the photos for \"Anna\" "
      "are filed beside it in \"Anna (2)\"."))
      << s(app.alerts[0].second);
  EXPECT_EQ(app.backups, QStringList{at("Anna (2)/Anna (2)_0003.JPG")});
  EXPECT_EQ(saved, app.backups);

  // The next photo follows, counted; the notice is not shown again.
  arrive(shoot("IMG_0002.JPG", "two"));
  EXPECT_EQ(readFile(s(at("Anna (2)/Anna (2)_0004.JPG"))), "two");
  EXPECT_EQ(app.rows[0][2], "2");
  EXPECT_EQ(app.alerts.size(), 1u);
  app.rows[0][2] = "0";
  filing->syncCapturedCountsFromDisk();
  EXPECT_EQ(app.rows[0][2], "2") << "a recount counts it as hers";

  // Her tagged folder beside a file of its name is hers too; Ben gets his own notice.
  app.enabledSuffixes = {" - Sun"};
  writeFile(s(at("Anna - Sun")), "notes");
  arrive(shoot("IMG_0003.JPG", "three"));
  EXPECT_TRUE(exists(s(at("Anna - Sun (2)/Anna - Sun (2)_0005.JPG"))));
  EXPECT_EQ(app.rows[0][2], "3");
  EXPECT_EQ(app.alerts.size(), 2u);
  app.enabledSuffixes.clear();
  writeFile(s(at("Ben")), "notes");
  app.selected = 1;
  arrive(shoot("IMG_0004.JPG", "four"));
  ASSERT_EQ(app.rows.size(), 3u);
  EXPECT_EQ(app.rows[1][2], "1");
  EXPECT_EQ(app.alerts.size(), 3u);
}

// A frame that comes in late goes to whom the camera announced it for, as
// it would have been without the delay, numbered in the run; one it held
// from before a connect, or that was never announced, is a recovered photo.
TEST_F(Filing, AFrameThatComesInLateIsFiledForWhomItWasAnnounced) {
  using A = OrvantaCaptureFiling::Announcement;
  app.suffixes = {" - Sun"};
  app.rows.push_back({"Not reviewed - 12", "", "0", ""});
  struct Case {
    const char* why;
    std::optional<A> announced;  // none: never announced
    long selectedThen;           // -1: nobody (the stage holds)
    bool testShotThen;
    bool recovered;              // "RECOVERED|" rather than "DOWNLOADED|"
    QString folder;              // where it goes, Ben selected when it arrives
  };
  const std::vector<Case> cases = {
      {"announced while capture was paused", A::NotWatching, 0, false, true, "Anna"},
      {"announced while watching, its worker stopped", A::Watching, 0, false, true, "Anna"},
      {"held by the camera from before a connect", A::ConnectDrain, 0, false, true, "Recovered from camera"},
      {"never announced", std::nullopt, 0, false, true, "Recovered from camera"},
      {"new in the replay of a connect asked for to take in what the camera held", A::RescueDrain, 1, false, true,
       "Ben"},
      {"downloaded, announced while capture was paused", A::NotWatching, 0, false, false, "Anna"},
      {"downloaded, announced while watching: the selection now", A::Watching, 0, false, false, "Ben"},
      {"a test shot that could not come in then", A::NotWatching, 0, true, true, "Recovered from camera"},
      {"announced while the stage held someone", A::NotWatching, -1, false, true, "Not reviewed - 12"},
  };
  make();
  app.counter = "20";
  long number = 20;
  int recoveredPhotos = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.why);
    const QString camera = QString::asprintf("IMG_%04zu.JPG", i + 1);
    const std::string bytes = "frame " + std::to_string(i);
    app.selected = c.selectedThen;
    app.stageHolding = c.selectedThen < 0;
    app.holdingName = "Not reviewed - 12";
    app.testShot = c.testShotThen;
    if (c.announced) filing->photoAnnounced(camera, bytes.size(), *c.announced);
    app.selected = 1;
    app.stageHolding = false;
    app.testShot = false;
    arrive(shoot(camera, bytes), c.recovered);
    const QString name = c.folder + QString::asprintf("_%04ld", number++);
    EXPECT_EQ(readFile(s(at(c.folder + "/" + name + ".JPG"))), bytes) << s(app.lastStatus());
    if (c.folder == "Recovered from camera") {
      ++recoveredPhotos;
      continue;
    }
    EXPECT_EQ(app.lastStatus(), "Saved: " + name + ".JPG");
  }
  EXPECT_EQ(app.recovered, recoveredPhotos) << "the recovered photos alone are counted as such";
  EXPECT_TRUE(app.alerts.empty());

  // A station started again finds what was announced for Anna and never
  // came in, also in what an earlier run left in the target folder.
  // A RAW+JPEG frame whose JPEG the station never saw announced goes with
  // its RAW, under one number.
  app.selected = 0;
  filing->photoAnnounced("IMG_0100.JPG", 4, A::NotWatching);
  filing->photoAnnounced("IMG_0101.JPG", 4, A::Watching);
  filing->photoAnnounced("IMG_0102.CR3", 3, A::Watching);
  filing.reset();
  writeFile(s(at("IMG_0101.JPG")), "left");
  writeFile(s(at("IMG_0102.CR3")), "raw");
  writeFile(s(at("IMG_0102.JPG")), "its jpeg");
  app.roots << target;  // the worker downloaded into the target
  app.selected = 1;
  make().sweepLeftoversAtLaunch(true, QString());
  queues.drain();
  EXPECT_EQ(readFile(s(at(QString::asprintf("Anna/Anna_%04ld.JPG", number)))), "left");
  EXPECT_EQ(readFile(s(at(QString::asprintf("Anna/Anna_%04ld.CR3", number + 1)))), "raw");
  EXPECT_EQ(readFile(s(at(QString::asprintf("Anna/Anna_%04ld.JPG", number + 1)))), "its jpeg");
  arrive(shoot("IMG_0100.JPG", "held"), true);
  EXPECT_EQ(readFile(s(at(QString::asprintf("Anna/Anna_%04ld.JPG", number + 2)))), "held");
}

TEST_F(Filing, CountsComeFromDisk) {
  make();
  filing_test::makeDir(s(at("Anna")));
  filing_test::makeDir(s(at("Ben")));
  for (const char* f : {"Anna/Anna_0001.JPG", "Anna/Anna_0001.CR3", "Anna/notes.txt", "Ben/x.png"}) writeFile(s(at(f)));
  app.rows[2][2] = "9";  // Cara's folders were emptied by hand
  filing->syncCapturedCountsFromDisk();
  EXPECT_EQ(app.rows[0][2], "1") << "a RAW with its JPEG is one photo";
  EXPECT_EQ(app.rows[1][2], "1");
  EXPECT_EQ(app.rows[2][2], "0");
  EXPECT_EQ(app.gridSaves, 1);
  EXPECT_EQ(app.reloads, 1);
  filing->syncCapturedCountsFromDisk();
  EXPECT_EQ(app.gridSaves, 1) << "nothing changed: nothing saved";
  app.chipsBefore = true;
  filing->syncCapturedCountsFromDisk();
  EXPECT_EQ(app.gridSaves, 2) << "rows had chips: always saved";
  app.target.clear();
  filing->syncCapturedCountsFromDisk();
  EXPECT_EQ(app.gridSaves, 2);
}

TEST_F(Filing, ArrivalFromAnotherThreadRunsOnTheMainThread) {
  OrvantaFilingOptions o = options();
  std::thread::id mainId = std::this_thread::get_id();
  o.queues.isMainThread = [mainId] { return std::this_thread::get_id() == mainId; };
  std::mutex mu;
  o.queues.mainAsync = [&](std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu);
    queues.main.push_back(std::move(fn));
  };
  filing = std::make_unique<OrvantaCaptureFiling>(app.hooks(), prefs, o);
  QString p = shoot("IMG_1.JPG");
  std::thread t([&] { filing->handleDownloadedPath(p); });
  t.join();
  EXPECT_TRUE(queues.rename.empty());
  EXPECT_EQ(queues.main.size(), 1u);
  queues.drain();
  EXPECT_EQ(saved.size(), 1);
}

// The real rename queue and main loop: photos file in order while the queue
// hops to the main thread for the counter.
TEST(FilingThreads, RealRenameQueueFilesInArrivalOrder) {
  QString downloads = q(orvanta::test::makeTempDir("dl")), target = q(orvanta::test::makeTempDir("target"));
  OrvantaPreferences prefs(q(orvanta::test::makeTempDir("p")) + "/preferences.json");
  FilingFakeApp app;
  app.target = target;
  app.roots = {downloads};
  app.rows = {{"Anna", "", "0", ""}};
  app.selected = 0;
  QStringList saved;
  QEventLoop loop;
  OrvantaNotificationCenter::defaultCenter().addObserver(kOrvantaOnlineCaptureSaved, &saved,
                                                         [&](const OrvantaNotification& n) {
                                                           saved << n.userInfo.value("path").toString();
                                                           if (saved.size() == 6) loop.quit();
                                                         });
  OrvantaFilingOptions o;
  o.journalFolder = orvanta::test::makeTempDir("journal");
  o.env.removableRoots.clear();
  {
    OrvantaCaptureFiling filing(app.hooks(), prefs, o);
    for (int i = 1; i <= 6; ++i) {
      QString p = downloads + QString("/IMG_%1.JPG").arg(i);
      writeFile(s(p));
      filing.handleDownloadedPath(p);
    }
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);  // safety net only
    loop.exec();
  }
  OrvantaNotificationCenter::defaultCenter().removeObservers(&saved);
  ASSERT_EQ(saved.size(), 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(saved[i - 1], target + QString("/Anna/Anna_%1.JPG").arg(i, 4, 10, QChar('0')));
  EXPECT_EQ(app.counter, "7");
  EXPECT_EQ(app.rows[0][2], "6");
}

// The sheet says capture resumes when the drive reconnects: the paused target
// is looked at every 15 s and watching starts again once it takes photos.
TEST_F(Filing, CaptureResumesWhenTheTargetTakesPhotosAgain) {
  const std::string drive = removableRoot + "/Card";
  app.target = q(drive + "/Event");
  make();
  auto& tp = filing->targetProblems();
  tp.handleTargetUnavailable(2);
  queues.drain();
  ASSERT_EQ(queues.later.size(), 1u);
  EXPECT_EQ(queues.later[0].first, 15);
  queues.fireLater();  // still unplugged
  EXPECT_TRUE(tp._targetUnavailHandled);
  EXPECT_EQ(app.autoWatch, 0);
  ASSERT_EQ(queues.later.size(), 1u) << "looked at again later";

  filing_test::makeDir(drive);
  filing_test::makeDir(drive + "/Event");
  mounts.push_back(drive);
  space = VolumeSpace{100ull << 20, 2ull << 40};  // back, but nearly full
  queues.fireLater();
  EXPECT_TRUE(tp._targetUnavailHandled);
  space = VolumeSpace{1ull << 40, 2ull << 40};
  queues.fireLater();
  EXPECT_FALSE(tp._targetUnavailHandled);
  EXPECT_EQ(app.autoWatch, 1);
  EXPECT_EQ(app.statuses.back().text, "The Target Folder is back — capture resumed.");
  EXPECT_TRUE(queues.later.empty());
}

// What the launch sweep makes of each kind of file an earlier run may leave.
TEST_F(Filing, TheLaunchSweepFilesCameraPhotosAndClearsOnlySafeTemporaries) {
  struct Entry {
    std::string rel;
    bool stays;  // still there after the sweep
    std::string bytes = {};
  };
  // What an earlier run filed, as its journal tells it.
  filing_test::makeDir(s(at("Anna")));
  writeFile(s(at("Anna/Anna_0001.JPG")), "the whole photo IMG_0008");
  writeFile(s(at("Anna/Anna_0002.CR3")), "raw of frame 10");
  writeFile(s(at("Anna/Anna_0003.JPG")), "frame 11 filed once");
  {
    CaptureJournal earlier(journal);
    earlier.open();
    earlier.noteFiled("IMG_0008.JPG", 24, s(at("Anna/Anna_0001.JPG")));
    earlier.noteFiled("IMG_0010.CR3", 15, s(at("Anna/Anna_0002.CR3")));
    earlier.noteFiled("IMG_0011.JPG", 19, s(at("Anna/Anna_0003.JPG")));
  }
  const Entry entries[] = {
      {"IMG_0001.JPG", false},                        // camera-named: filed
      {"_MG_0002.CR3", false},                        // paired with the next
      {"_MG_0002.JPG", false},
      {"IMG_0003 (2).JPG", false},                    // the worker's numbered form
      {"capture_1700000000.jpg", false},              // the worker's fall-back name
      {"IMG_0010.JPG", false},                        // its RAW was filed: goes beside it
      {"IMG_0011.JPG", false, "frame 11 filed once"},  // filed already: not twice
      {"Holiday.JPG", true},                          // somebody's own photo
      {"IMG_0004.txt", true},                         // not a photo
      {"IMG_12345.JPG", true},                        // not a camera name
      {".IMG_0005.orvanta_tmp_3_777.JPG", true},      // partial download, its frame not seen since: kept
      {".IMG_0008.orvanta_tmp_4_9.JPG", false, "the whole photo"},  // its photo is filed: removed
      {".IMG_0008.orvanta_tmp_5_9.JPG", true, "other bytes"},       // not that photo's bytes: kept
      {".IMG_0009.orvanta_tmp_6_9.JPG", false, "-"},               // holds nothing: removed
      {"Anna/.Anna_0009.JPG.orvanta-Ab3dE6gH", false},  // partial copy
      {"Anna/.Anna_0009.JPG.orvanta-short", true},    // not ours
      {"Anna/IMG_0006.JPG", true},                    // only the root is swept
  };
  for (const auto& e : entries)
    writeFile(s(at(q(e.rel))), e.bytes == "-" ? std::string() : e.bytes.empty() ? "bytes of " + e.rel : e.bytes);
  const QString list = downloads + "/names.csv";
  writeFile(s(list + ".orvanta_writing"), "half a list");  // no list file beside it: kept
  app.target = target;
  app.roots.clear();
  OrvantaCaptureFiling::LaunchSweep sweep = make().sweepLeftoversAtLaunch(true, list);
  queues.drain();
  for (const auto& e : entries) EXPECT_EQ(exists(s(at(q(e.rel)))), e.stays) << e.rel;
  EXPECT_EQ(sweep.filed, 7);
  EXPECT_EQ(sweep.removed, 3);
  EXPECT_EQ(sweep.kept, QStringList({list + ".orvanta_writing", at(".IMG_0005.orvanta_tmp_3_777.JPG"),
                                     at(".IMG_0008.orvanta_tmp_5_9.JPG")}));
  EXPECT_TRUE(exists(s(list + ".orvanta_writing")));
  const QString folder = at("Recovered from camera");
  EXPECT_EQ(readFile(s(folder + "/Recovered from camera_0001.JPG")), "bytes of IMG_0001.JPG");
  EXPECT_EQ(readFile(s(folder + "/Recovered from camera_0002.JPG")), "bytes of IMG_0003 (2).JPG");
  // The two files of one frame keep one number.
  EXPECT_EQ(readFile(s(folder + "/Recovered from camera_0003.CR3")), "bytes of _MG_0002.CR3");
  EXPECT_EQ(readFile(s(folder + "/Recovered from camera_0003.JPG")), "bytes of _MG_0002.JPG");
  EXPECT_EQ(readFile(s(folder + "/Recovered from camera_0004.jpg")), "bytes of capture_1700000000.jpg");
  EXPECT_EQ(readFile(s(at("Anna/Anna_0002.JPG"))), "bytes of IMG_0010.JPG");
  EXPECT_FALSE(exists(s(folder + "/Recovered from camera_0005.JPG")));
  EXPECT_EQ(app.statuses.back().text, "5 photos an earlier run left unfiled are now in \"Recovered from camera\".");
  EXPECT_EQ(saved.size(), 6) << "each goes on to the backups and the upload";

  // With a list file beside it, the unfinished write is removed; while an
  // earlier worker may still write, its temporaries stay.
  writeFile(s(list), "File Name\n");
  writeFile(s(at(".IMG_0007.orvanta_tmp_1_2.JPG")), "");
  sweep = filing->sweepLeftoversAtLaunch(false, list);
  EXPECT_EQ(sweep.kept, QStringList({list + ".orvanta_writing", at(".IMG_0005.orvanta_tmp_3_777.JPG"),
                                     at(".IMG_0007.orvanta_tmp_1_2.JPG"), at(".IMG_0008.orvanta_tmp_5_9.JPG")}));
  sweep = filing->sweepLeftoversAtLaunch(true, list);
  EXPECT_EQ(sweep.removed, 2);
  EXPECT_FALSE(exists(s(list + ".orvanta_writing")));
}

// A worker stopped between a download and its report: the photo renamed into
// place is filed beside its frame's other file, its partial downloads go once
// their photos are safe, and a frame the camera offers again is not filed
// twice.
TEST_F(Filing, WhatAStoppedWorkerLeftIsTakenUpAtOnce) {
  app.target = target;
  app.roots = {target};
  make();
  writeFile(s(at("IMG_0009.CR3")), "raw of frame 9");
  filing->handleDownloadedPath(at("IMG_0009.CR3"));
  queues.drain();
  ASSERT_TRUE(exists(s(at("Anna/Anna_0001.CR3"))));
  // Killed after IMG_0009.JPG was renamed into place, before its report; and
  // in the middle of the next frame.
  writeFile(s(at("IMG_0009.JPG")), "jpeg of frame 9");
  writeFile(s(at(".IMG_0010.orvanta_tmp_7_1.JPG")), "jpeg of");
  app.counter = "2";
  OrvantaCaptureFiling::LaunchSweep sweep = filing->sweepAfterWorkerStopped();
  queues.drain();
  EXPECT_EQ(sweep.filed, 1);
  EXPECT_EQ(readFile(s(at("Anna/Anna_0001.JPG"))), "jpeg of frame 9");
  EXPECT_TRUE(exists(s(at(".IMG_0010.orvanta_tmp_7_1.JPG")))) << "its frame is still with the camera";
  EXPECT_EQ(app.counter, "2") << "the pair takes no new number";

  // The camera offers both again (its completion never came): the same bytes
  // are not filed twice, the new frame is, and its partial download goes.
  writeFile(s(at("IMG_0009.JPG")), "jpeg of frame 9");
  filing->handleDownloadedPath(at("IMG_0009.JPG"), true);
  writeFile(s(at("IMG_0010.JPG")), "jpeg of frame 10");
  filing->handleDownloadedPath(at("IMG_0010.JPG"));
  queues.drain();
  EXPECT_FALSE(exists(s(at("IMG_0009.JPG"))));
  EXPECT_FALSE(exists(s(at("Recovered from camera"))));
  EXPECT_EQ(readFile(s(at("Anna/Anna_0002.JPG"))), "jpeg of frame 10");
  EXPECT_FALSE(exists(s(at(".IMG_0010.orvanta_tmp_7_1.JPG"))));
  EXPECT_EQ(saved, QStringList({at("Anna/Anna_0001.CR3"), at("Anna/Anna_0001.JPG"), at("Anna/Anna_0002.JPG")}));
}

// The other file of a frame arriving as usual goes beside the first under its
// number when the last capture is another photo: the station stopped right
// after the first was moved into place, or a photo the camera still held was
// filed between them. A partner in another person's folder is not followed.
TEST_F(Filing, AFramesOtherFileArrivingLaterKeepsItsNumber) {
  app.counter = "1";
  make().handleDownloadedPath(shoot("IMG_0009.CR3", "raw of frame 9"));
  while (!queues.rename.empty()) {
    auto fn = std::move(queues.rename.front());
    queues.rename.pop_front();
    fn();
  }
  queues.main.clear();  // stopped before its filing finished
  filing.reset();
  ASSERT_TRUE(exists(s(at("Anna/Anna_0001.CR3"))));
  ASSERT_EQ(app.counter, "2");
  arrive(shoot("IMG_0009.JPG", "jpeg of frame 9"));  // offered again after the new start
  EXPECT_EQ(readFile(s(at("Anna/Anna_0001.JPG"))), "jpeg of frame 9");
  EXPECT_EQ(app.counter, "2") << "the pair takes no new number";
  EXPECT_EQ(app.statuses.back().text, "Saved: Anna_0001.JPG");

  arrive(shoot("IMG_0011.CR3", "raw of frame 11"));
  arrive(shoot("IMG_0007.JPG", "a frame the camera still held"), true);
  arrive(shoot("IMG_0011.JPG", "jpeg of frame 11"));
  EXPECT_EQ(readFile(s(at("Anna/Anna_0002.JPG"))), "jpeg of frame 11");

  arrive(shoot("IMG_0012.CR3", "raw of frame 12"));
  const QString base = QFileInfo(saved.last()).completeBaseName();
  for (long r = 0; r < long(app.rows.size()); ++r)
    if (app.rows[r][0] == "Ben") app.selected = r;  // the operator moved on to Ben meanwhile
  arrive(shoot("IMG_0012.JPG", "jpeg of frame 12"));
  EXPECT_FALSE(exists(s(at("Anna/" + base + ".JPG"))));
  EXPECT_TRUE(saved.last().startsWith(at("Ben/Ben_"))) << s(saved.last());
}

// At a connect the card's listing is compared with what was filed; a partial
// download of a frame the card holds goes.
TEST_F(Filing, TheCardsFramesThatNeverArrivedAreFound) {
  app.target = target;
  app.roots = {target};
  make();
  EXPECT_TRUE(filing->cardOnlyFramesAtConnect({}).empty()) << "an empty card: nothing seen before";
  writeFile(s(at("IMG_0001.JPG")), "frame 1");
  filing->handleDownloadedPath(at("IMG_0001.JPG"));
  queues.drain();
  writeFile(s(at(".IMG_0003.orvanta_tmp_2_5.JPG")), "frame");
  filing->sweepAfterWorkerStopped();
  writeFile(s(at("IMG_0004.JPG")), "frame 4");
  filing->handleDownloadedPath(at("IMG_0004.JPG"));  // its filing has not run yet
  const std::vector<CardFile> listing = {
      {"IMG_0001.JPG", 7, 100}, {"IMG_0002.JPG", 7, 101}, {"IMG_0003.JPG", 7, 102}, {"IMG_0004.JPG", 7, 103}};
  const auto cardOnly = filing->cardOnlyFramesAtConnect(listing);
  EXPECT_EQ(cardOnly, (std::vector<CardFile>{listing[1], listing[2]}));
  EXPECT_FALSE(exists(s(at(".IMG_0003.orvanta_tmp_2_5.JPG"))));
  queues.drain();
  EXPECT_EQ(filing->cardOnlyFramesAtConnect(listing), cardOnly) << "not told yet: found again";
  filing->cardFramesTold();
  EXPECT_TRUE(filing->cardOnlyFramesAtConnect(listing).empty()) << "told once";
}

TEST_F(Filing, TargetProblemSheetAnswersAndClearing) {
  make();
  auto& tp = filing->targetProblems();
  // Cleared before the sheet's turn: no sheet.
  tp.handleTargetUnavailable(4);
  tp.clearTargetUnavailableAndResume();
  queues.drain();
  EXPECT_TRUE(app.sheets.empty());
  EXPECT_EQ(app.autoWatch, 1);
  tp.clearTargetUnavailableAndResume();
  EXPECT_EQ(app.autoWatch, 1) << "nothing to clear";

  // Without a leg, the first button chooses another target.
  app.sheetAnswer = 1000;
  tp.handleTargetUnavailable(4);
  queues.drain();
  ASSERT_EQ(app.sheets.size(), 1u);
  EXPECT_EQ(app.selectFolderCalls, 1);

  // With a leg, the second button does.
  tp.clearTargetUnavailableAndResume();
  app.legs = {ContinueLeg{true, true, false, 1, 0, 0, "/b1", "Backup"}};
  app.sheetAnswer = 1001;
  tp.handleTargetUnavailable(5);
  queues.drain();
  ASSERT_EQ(app.sheets.size(), 2u);
  EXPECT_EQ(app.sheets[1].second.last(), "Not Now");
  EXPECT_EQ(app.selectFolderCalls, 2);
  EXPECT_EQ(app.target, target) << "the target stays until the operator picks one";
  EXPECT_EQ(app.statuses.back().text, "The drive holding your Target Folder is full — capture paused.");
}
