// What a launch finds on disk: queue files read before anything writes them,
// damaged ones kept aside, the legs' folders compared with the target once
// per launch and again when a folder comes back, and queued photos that moved
// or went away.
#include <gmock/gmock.h>

#include "backup_rig.h"

using namespace backup_rig;
using ::testing::HasSubstr;

namespace {

class BackupLaunch : public BackupRig {
 protected:
  QString queuePath(long i) const { return queueFolder + (i == 1 ? "/backup_queue.plist" : "/backup2_queue.plist"); }
  std::string bytesOf(const QString& path) const { return backup_test::readFile(path.toStdString()); }
  // Leg 1 on a folder of the local disk, as the preferences keep it.
  QString savedLeg1(const QString& name) {
    const QString dir = base + "/" + name;
    QDir().mkpath(dir);
    prefs->setString("OrvantaBackupDir", dir);
    prefs->setBool("OrvantaBackupEnabled", true);
    prefs->setBool("OrvantaBackup2On", false);
    return dir;
  }
  void copyToBackup(const QString& photoPath, const QString& dir) {
    const QString to = dir + photoPath.mid(target.size());
    QDir().mkpath(QFileInfo(to).absolutePath());
    ASSERT_TRUE(QFile::copy(photoPath, to));
  }
};

}  // namespace

// A quit before the application is entered (at the licence window) flushes
// legs that never read their files: the files stay as they were.
TEST_F(BackupLaunch, QueueFilesNotReadThisRunAreNeverWrittenOver) {
  QDir().mkpath(queueFolder);
  std::vector<std::string> five;
  for (int i = 1; i <= 5; ++i) five.push_back(photo(QStringLiteral("Anna/Anna_%1.JPG").arg(i)).toStdString());
  ASSERT_TRUE(orvanta::backup::writeQueueFile(queuePath(1).toStdString(), five));
  ASSERT_TRUE(orvanta::backup::writeQueueFile(queuePath(2).toStdString(), {five[0]}));
  prefs->setDictionary("OrvantaBackupDrain", {{QString::fromStdString(five[0]), base + "/Old"}});
  const std::string one = bytesOf(queuePath(1)), two = bytesOf(queuePath(2));
  make().saveDrainForLeg(leg(1));
  make().flushBackupQueueSave();
  make().stopRetryTimers();
  make().saveBackupQueueForLeg(leg(1));
  EXPECT_EQ(bytesOf(queuePath(1)), one);
  EXPECT_EQ(bytesOf(queuePath(2)), two);
  EXPECT_EQ(prefs->dictionaryForKey("OrvantaBackupDrain").size(), 1);
  EXPECT_THAT(fieldLog(), HasSubstr("was not read in this run — it is left as it is"));
}

TEST_F(BackupLaunch, ReadQueuesAreWrittenAsBefore) {
  savedLeg1("B1");
  QDir().mkpath(queueFolder);
  const QString a = photo("Anna/Anna_0001.JPG");
  ASSERT_TRUE(orvanta::backup::writeQueueFile(queuePath(1).toStdString(), {a.toStdString()}));
  make().restoreBackupLegs();
  const QString b = photo("Anna/Anna_0002.JPG");
  make().backupSavedFile(b);
  make().flushBackupQueueSave();
  EXPECT_EQ(queueFile(1), (QStringList{a, b}));
}

// A garbled or cut queue file: kept aside, said once, and the photos it held
// are found again by comparing the leg's folder with the target.
TEST_F(BackupLaunch, ADamagedQueueFileIsKeptAsideAndTheFolderCheckedForWhatItHeld) {
  const QString dir = savedLeg1("B1");
  QStringList all;
  for (int i = 1; i <= 5; ++i) all << photo(QStringLiteral("Anna/Anna_%1.JPG").arg(i));
  copyToBackup(all[0], dir);
  copyToBackup(all[1], dir);
  QDir().mkpath(queueFolder);
  const std::string cut = orvanta::backup::encodeQueuePlist({all[2].toStdString(), all[3].toStdString()}).substr(0, 150);
  backup_test::writeFile(queuePath(1).toStdString(), cut);

  make().restoreBackupLegs();
  EXPECT_TRUE(leg(1).queue.isEmpty());
  const QStringList aside = QDir(queueFolder).entryList({"backup_queue.plist.damaged-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(bytesOf(queueFolder + "/" + aside[0]), cut);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].first, "Backup's queue file was damaged — kept as “" + aside[0] +
                                   "”. The backup folder is checked for missing photos.");
  EXPECT_EQ(statuses[0].second, "warn");
  EXPECT_THAT(fieldLog(), HasSubstr("is not a queue (150 bytes, cut short or garbled) — kept as"));

  clock.advance(2.0);
  ASSERT_EQ(blocking.size(), 1u) << "the check, off the main thread";
  runJob();
  EXPECT_EQ(leg(1).queue, (QStringList{all[2], all[3], all[4]}));
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: missing-files check (after a damaged queue file): 3 photos queued that " +
                                    dir.toStdString() + " lacks, of 5 looked at"));
  EXPECT_EQ(statuses.size(), 1u) << "said once";
  clock.advance(1);
  EXPECT_EQ(queueFile(1).size(), 3);
}

// Copies deleted from the backup by hand are queued again by the launch's
// check; a folder that is not there at launch is checked once it is back.
TEST_F(BackupLaunch, EachLaunchChecksTheLegsAndAFolderThatComesBackIsCheckedThen) {
  const QString dir = savedLeg1("B1");
  const QString dir2 = base + "/B2";
  prefs->setString("OrvantaBackup2Dir", dir2);
  prefs->setBool("OrvantaBackup2On", true);
  prefs->setBool("OrvantaBackup2Enabled", true);
  QStringList all;
  for (int i = 1; i <= 4; ++i) all << photo(QStringLiteral("Anna/Anna_%1.JPG").arg(i));
  photo(".Anna_9.JPG.orvanta-abcdefgh");
  photo("Anna/.hidden.JPG");
  for (const QString& p : all) copyToBackup(p, dir);
  QFile::remove(dir + "/Anna/Anna_2.JPG");
  QFile::remove(dir + "/Anna/Anna_4.JPG");

  make().restoreBackupLegs();
  clock.advance(2.0);
  ASSERT_EQ(blocking.size(), 2u) << "one check per leg";
  runJob();
  runJob();
  EXPECT_EQ(leg(1).queue, (QStringList{all[1], all[3]}));
  EXPECT_TRUE(leg(2).queue.isEmpty()) << "a folder that is not there is not compared";
  EXPECT_TRUE(leg(2).missingScanDue);
  const std::string log = fieldLog();
  EXPECT_THAT(log, HasSubstr("Backup: missing-files check (at launch): 2 photos queued that " + dir.toStdString() +
                             " lacks, of 4 looked at"));
  EXPECT_THAT(log, HasSubstr("Backup 2: missing-files check (at launch) waits — " + dir2.toStdString() +
                             " is not reachable"));
  EXPECT_TRUE(statuses.empty()) << "a check of its own accord keeps off the status line";
  runAllJobs();  // leg 1 copies what it lacked

  // Leg 2's folder appears: the next folder check finds it and compares.
  QDir().mkpath(dir2);
  make().verifyFolderWritability();
  runAllJobs();
  EXPECT_THAT(fieldLog(), HasSubstr("Backup 2: missing-files check (the folder is back): 4 photos queued"));
  EXPECT_FALSE(leg(2).missingScanDue);
  // Once per launch: leg 1 was not compared again.
  const std::string all1 = fieldLog();
  size_t n = 0;
  for (size_t at = all1.find("Backup: missing-files check"); at != std::string::npos;
       at = all1.find("Backup: missing-files check", at + 1))
    ++n;
  EXPECT_EQ(n, 1u);
}

TEST_F(BackupLaunch, AFolderBackFromAnOutageIsComparedAgain) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  const QString a = photo("Anna/Anna_0001.JPG");
  b1.dirState = 2;  // its drive was gone
  make().verifyFolderWritability();
  b1.enabled = false;  // paused: what the check queues stays to be seen
  runAllJobs();
  EXPECT_EQ(b1.queue, QStringList{a});
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: missing-files check (the folder is back): 1 photo queued"));
  // Back after a failed copy with the drive gone: the same.
  b1.queue.clear();
  b1.offline = true;
  b1.offlineReason = "Drive not found";
  make().markLegBackOnline(b1);
  runAllJobs();
  EXPECT_EQ(b1.queue, QStringList{a});
}

// A move's record may go only once the queue file names the new paths: a
// write that fails holds it back, and the queue is written again later.
TEST_F(BackupLaunch, AMoveIsSaidMirroredOnlyOnceTheQueueFileNamesItsNewPaths) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  b1.enabled = false;  // paused: nothing is copied while the test looks
  const QString a1 = photo("Anna/Anna_0001.JPG"), a2 = photo("Anna/Anna_0002.JPG");
  b1.queue << a1 << a2;
  QDir().mkpath(target + "/Carla");
  const QString c1 = target + "/Carla/Carla_0001.JPG", c2 = target + "/Carla/Carla_0002.JPG";
  ASSERT_TRUE(QFile::rename(a1, c1));
  ASSERT_TRUE(QFile::rename(a2, c2));
  // The queue file's temporary is taken by a folder: the write cannot begin.
  const QString blocker = make().backupQueuePathForLeg(b1) + ".tmp";
  ASSERT_TRUE(QDir().mkpath(blocker));
  int mirrored = 0;
  make().relocateBackupForPairs({QVariant(QVariantList{a1, c1})}, [&] { ++mirrored; });
  runAllJobs();
  EXPECT_EQ(mirrored, 0) << "the record stays while the file names the old path";
  EXPECT_EQ(b1.queue, (QStringList{c1, a2}));
  ASSERT_TRUE(QDir(blocker).removeRecursively());
  clock.advance(2);
  EXPECT_EQ(queueFile(1), (QStringList{c1, a2})) << "written again later";
  make().relocateBackupForPairs({QVariant(QVariantList{a2, c2})}, [&] { ++mirrored; });
  runAllJobs();
  EXPECT_EQ(mirrored, 1);
  EXPECT_EQ(queueFile(1), (QStringList{c1, c2}));
}

// The relocation of a move is in the queue file at once; a queued photo found
// gone follows a move this run made, and one truly gone leaves the queue with
// a line naming it.
TEST_F(BackupLaunch, GoneSourcesFollowTheirMoveOrAreDroppedByName) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  const QString a1 = photo("Anna/Anna_0001.JPG");
  b1.queue << a1;
  const QString c1 = target + "/Carla/Carla_0001.JPG";
  QDir().mkpath(target + "/Carla");
  ASSERT_TRUE(QFile::rename(a1, c1));
  make().relocateBackupForPairs({QVariant(QVariantList{a1, c1})});
  EXPECT_EQ(queueFile(1), QStringList{c1}) << "written at once";
  runAllJobs();

  // An entry with the old path comes back (a late check saw it there) and an
  // entry whose photo is deleted.
  const QString gone = target + "/Anna/Anna_0002.JPG";
  b1.queue = QStringList{a1, gone};
  script[a1.toStdString()] = ScriptedCopy{2, "", 0};
  script[gone.toStdString()] = ScriptedCopy{2, "", 0};
  make().processBackupQueueForLeg(b1);
  runJob();
  EXPECT_EQ(b1.queue.front(), c1);
  EXPECT_THAT(fieldLog(), HasSubstr(a1.toStdString() + " was moved to " + c1.toStdString() + " — the queue follows it"));
  runAllJobs();
  EXPECT_FALSE(b1.queue.contains(gone));
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: " + gone.toStdString() + " is gone from the disk — taken off the queue"));
}
