// The copy engine on a manual clock: queueing, one main copy per leg,
// offline marking and retries, drains, the retry timer.
#include <gmock/gmock.h>

#include "backup_rig.h"

using namespace backup_rig;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Files photos through make(), lets the resulting copy jobs pile up in blocking, and runs them one
// by one with runJob, so a test decides when a copy ends. Time moves just with clock.advance,
// which lets retries, holds and delayed writes be checked on both sides of their deadline. Copy
// results come from script for a single source or defaultCopy for the rest, and calls records what
// was tried. Setting folderMoves above zero stops copies from starting while filing still queues.
// State that must outlive the engine is tested by facet.reset() and a fresh make(), after which
// legs are fetched again.
class BackupEngine : public BackupRig {};

TEST_F(BackupEngine, FiledPhotosAreQueuedForTheLegsThatTakeThem) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = leg(2);  // on, but no folder: not active
  const QString jpeg = photo("Anna/Anna_0001.JPG");
  const QString raw = photo("Anna/Anna_0001.CR3");
  struct Case {
    const char* name;
    QString format;
    QString path;
    bool queued;
  } cases[] = {
      {"both", "both", jpeg, true},
      {"jpeg only takes the JPEG", "jpeg", jpeg, true},
      {"raw only skips the JPEG", "raw", jpeg, false},
      {"raw only takes the RAW", "raw", raw, true},
  };
  for (const auto& c : cases) {
    // The same leg and engine serve all four cases, so the queue and both counters are cleared or
    // a photo from the case before would count for this one.
    b1.queue.clear();
    b1.batchTotal = 0;
    pathLabelRefreshes = 0;
    format = c.format;
    make().backupSavedFile(c.path);
    EXPECT_EQ(b1.queue.contains(c.path), c.queued) << c.name;
    EXPECT_EQ(pathLabelRefreshes > 0, c.queued) << c.name << ": nothing refreshed for a photo no leg takes";
    EXPECT_TRUE(b2.queue.isEmpty()) << c.name;
    // The job itself stays in blocking and is not run. Resetting busy and inflight by hand makes
    // the leg idle again for the next case.
    b1.busy = false;  // the copy that started is of no interest here
    b1.inflight.reset();
  }
}

// A duplicate leaves both the queue and batchTotal at 1, so the progress total counts photos
// added, not calls made.
TEST_F(BackupEngine, APhotoAlreadyQueuedIsNotAddedAgainButTheLegStillSteps) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  b1.enabled = false;  // paused: it queues but copies nothing
  const QString p = photo("Anna/Anna_0001.JPG");
  make().backupSavedFile(p);
  make().backupSavedFile(p);
  EXPECT_EQ(b1.queue, QStringList{p});
  EXPECT_EQ(b1.batchTotal, 1);
  EXPECT_TRUE(blocking.empty());
  // Setting the flag starts nothing by itself. The copy seen below therefore comes from filing the
  // duplicate, which must step the leg even when it adds no entry.
  b1.enabled = true;
  pathLabelRefreshes = 0;
  make().backupSavedFile(p);
  EXPECT_EQ(b1.queue, QStringList{p});
  EXPECT_TRUE(b1.busy);
  EXPECT_EQ(blocking.size(), 1u);
}

// The exclusion is stored under the bare name: the folder "Anna (VIP)" loses its tag " (VIP)" and
// then matches "Anna" in the list for b2.
TEST_F(BackupEngine, SendToKeepsAPersonsPhotosOffOneLeg) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  tags = {" (VIP)"};
  skipping["b2"] = {"Anna"};
  const QString anna = photo("Anna (VIP)/Anna (VIP)_0001.JPG");
  const QString ben = photo("Ben/Ben_0001.JPG");
  const QString loose = photo("loose.JPG");
  // Each leg starts a copy here, but no job is run. A photo leaves the queue when its copy ends,
  // not when it starts, so the full lists can be compared.
  for (const QString& p : {anna, ben, loose}) make().backupSavedFile(p);
  EXPECT_EQ(b1.queue, (QStringList{anna, ben, loose}));
  EXPECT_EQ(b2.queue, (QStringList{ben, loose})) << "a photo directly in the target is never excluded";

  // Her folder beside a file lying where it would be is hers as well.
  backup_test::writeFile((target + "/Anna").toStdString(), "notes");
  // The plain file named "Anna" occupies her folder name, so "Anna (2)" counts as her folder and
  // the exclusion for b2 still applies.
  const QString beside = photo("Anna (2)/Anna (2)_0002.JPG");
  make().backupSavedFile(beside);
  EXPECT_EQ(b1.queue.last(), beside);
  EXPECT_EQ(b2.queue, (QStringList{ben, loose}));
}

TEST_F(BackupEngine, OneMainCopyPerLegAndTheQueueDrainsInOrder) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  const QString a = photo("Anna/Anna_0001.JPG"), b = photo("Anna/Anna_0002.JPG"), c = photo("Ben/Ben_0001.JPG");
  make().backupSavedFile(a);
  make().backupSavedFile(b);
  make().backupSavedFile(c);
  // The first filing already made the leg busy. These two steps, like the two later filings, must
  // find that and leave the single job alone.
  make().processBackupQueue();
  make().processBackupQueueForLeg(b1);
  ASSERT_EQ(blocking.size(), 1u) << "a busy leg is never given a second main copy";
  EXPECT_EQ(b1.batchTotal, 3);

  // Time has to pass before the job runs, because the speed is measured from the start of the
  // copy: 1.0 MB over 2.0 s gives the 0.5 MB/s in the log line.
  clock.advance(2);
  runJob();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source, a.toStdString());
  EXPECT_EQ(calls[0].dest, (b1.dir + "/Anna/Anna_0001.JPG").toStdString());
  EXPECT_EQ(calls[0].root, b1.dir.toStdString());
  EXPECT_TRUE(calls[0].firstUse);
  EXPECT_EQ(b1.queue, (QStringList{b, c}));
  EXPECT_EQ(b1.batchDone, 1);
  EXPECT_GT(b1.bps, 0);
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][BACKUP] Backup: Anna_0001.JPG — 1.0 MB in 2.0 s = 0.5 MB/s (data "));

  // No step is called between the three jobs. The end of one copy starts the next, and firstUse
  // turns true again when the queue reaches the Ben folder.
  runJob();
  EXPECT_FALSE(calls[1].firstUse) << "the Anna folder was used already";
  runJob();
  EXPECT_TRUE(calls[2].firstUse);
  EXPECT_TRUE(b1.queue.isEmpty());
  // Finishing the last photo resets the progress from 3 of 3 to 0 of 0, so the next batch starts
  // its count afresh.
  EXPECT_EQ(b1.batchDone, 0);
  EXPECT_EQ(b1.batchTotal, 0);
  EXPECT_EQ(b1.bps, 0);
  EXPECT_FALSE(b1.busy);
}

TEST_F(BackupEngine, ASourceGoneLeavesTheQueueWithoutCountingAsDone) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  const QString a = photo("Anna/Anna_0001.JPG"), b = photo("Anna/Anna_0002.JPG");
  // Result 2 reports the source as gone, which is no fault of the drive: the photo is dropped, the
  // leg stays online and the done count does not rise.
  script[a.toStdString()] = {2, "", 0};
  make().backupSavedFile(a);
  make().backupSavedFile(b);
  runJob();
  EXPECT_EQ(b1.queue, QStringList{b});
  EXPECT_EQ(b1.batchDone, 0);
  EXPECT_FALSE(b1.offline);
}

TEST_F(BackupEngine, AFailedCopyMarksTheLegOfflineOnceAndRetriesEveryTwentySeconds) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  const QString a = photo("Anna/Anna_0001.JPG"), b = photo("Anna/Anna_0002.JPG");
  defaultCopy = {1, "No space left on device", 0};
  make().backupSavedFile(a);
  make().backupSavedFile(b);
  // The failure ends this pass. The second photo is not tried straight away but waits for the
  // retry timer, which is why blocking is empty below.
  runJob();
  EXPECT_TRUE(b1.offline);
  EXPECT_EQ(b1.offlineReason, "Drive full");
  EXPECT_EQ(b1.offlineDetail, "No space left on device (Anna_0001.JPG)");
  EXPECT_EQ(lastStatus(),
            "Backup paused — drive not reachable: No space left on device. 2 photos waiting; capture continues and "
            "backups resume automatically.");
  EXPECT_EQ(statuses.back().second, "warn");
  // The folder is fine, so the failing photo waits at the end of the line.
  EXPECT_EQ(b1.queue, (QStringList{b, a}));
  ASSERT_TRUE(b1.timer);
  EXPECT_TRUE(blocking.empty());

  const auto warnings = statuses.size();
  // 19.9 s and then 0.1 s bracket the retry at 20 s. Because the failed photo went to the back,
  // the retry takes b first.
  clock.advance(19.9);
  EXPECT_TRUE(blocking.empty());
  clock.advance(0.1);
  ASSERT_EQ(blocking.size(), 1u);
  runJob();
  EXPECT_EQ(calls.back().source, b.toStdString());
  EXPECT_EQ(statuses.size(), warnings) << "one warning per outage";

  // The drive has room again: the next tick copies, and the leg is back.
  defaultCopy = {};
  // The second failure came at 20 s, so this reaches the tick at 40 s. One job is posted by the
  // tick and the other by the first successful copy.
  clock.advance(20);
  runJob();
  runJob();
  EXPECT_FALSE(b1.offline);
  EXPECT_TRUE(b1.queue.isEmpty());
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][BACKUP] Backup: copying again (was: Drive full)"));
  // The timer stops at its next tick once the queue is empty.
  clock.advance(20);
  EXPECT_FALSE(b1.timer);
}

// The short reason comes from the error text or the state of the folder, while the detail keeps
// the raw text with the photo's name. Without any text both fall back to fixed wording and no name
// is added.
TEST_F(BackupEngine, FailureReasonsAndDetailsFollowTheFolderAndTheErrorText) {
  struct Case {
    const char* name;
    ScriptedCopy copy;
    std::function<void(OrvantaBackupLeg&)> stage;
    const char* reason;
    const char* detail;
  } cases[] = {
      {"read-only", {1, "Read-only file system", 0}, nullptr, "Not writable", "Read-only file system (Anna_0001.JPG)"},
      {"incomplete", {1, "incomplete copy (connection dropped)", 0}, nullptr, "Retrying…",
       "incomplete copy (connection dropped) (Anna_0001.JPG)"},
      {"folder gone", {1, "No such file or directory", 0}, [](OrvantaBackupLeg& l) { QDir(l.dir).removeRecursively(); },
       "No folder", "No such file or directory (Anna_0001.JPG)"},
      {"no text", {1, "", 0}, nullptr, "Copy failed", "Your backup folder is unavailable"},
  };
  for (const auto& c : cases) {
    // A new engine per case keeps the offline mark and the queue of one failure from affecting the
    // next. Clearing blocking drops any job the old engine left behind.
    facet.reset();
    blocking.clear();
    OrvantaBackupLeg& b1 = activeLeg(1, "B1");
    // The folder is removed before the photo is filed, yet the copy is still tried: the detail is
    // the scripted error, and the missing folder decides the reason.
    if (c.stage) c.stage(b1);
    defaultCopy = c.copy;
    make().backupSavedFile(photo("Anna/Anna_0001.JPG"));
    runJob();
    EXPECT_EQ(b1.offlineReason, c.reason) << c.name;
    EXPECT_EQ(b1.offlineDetail, c.detail) << c.name;
    EXPECT_EQ(b1.queue.size(), 1) << c.name << ": nothing leaves the queue";
  }
}

// Two flags act separately. With on false a leg takes no new photos, and with enabled false it
// queues them but starts no copy.
TEST_F(BackupEngine, APausedLegQueuesButCopiesOnlyOnceResumed) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  b1.enabled = false;
  b2.on = false;
  const QString p = photo("Anna/Anna_0001.JPG");
  make().backupSavedFile(p);
  EXPECT_EQ(b1.queue, QStringList{p});
  EXPECT_TRUE(b2.queue.isEmpty()) << "a leg that is off takes nothing new";
  const int refreshes = pathLabelRefreshes;
  // Stepping a paused leg still refreshes the label, so the waiting count can be shown although
  // nothing starts.
  make().processBackupQueueForLeg(b1);
  EXPECT_TRUE(blocking.empty());
  EXPECT_GT(pathLabelRefreshes, refreshes);
  b1.enabled = true;
  make().processBackupQueueForLeg(b1);
  EXPECT_EQ(blocking.size(), 1u);
}

TEST_F(BackupEngine, AnUnpluggedDriveWaitsWhileTheOtherLegCopies) {
  const QString drive = media + "/Card";
  // A check that the folder exists would pass here, and a copy would land on the disk beneath the
  // mount point. The engine has to consult the mount table instead.
  QDir().mkpath(drive + "/Event");  // the drive's folder is there, but not its mount
  OrvantaBackupLeg& b1 = leg(1);
  b1.dir = drive + "/Event";
  b1.on = b1.enabled = true;
  b1.writableState = 1;
  OrvantaBackupLeg& b2 = activeLeg(2, "Share");
  const QString a = photo("Anna/Anna_0001.JPG"), b = photo("Anna/Anna_0002.JPG");
  // Filing alone marks the leg offline and starts its timer. No copy has to fail first, because
  // the mount is looked up before a job is posted.
  make().backupSavedFile(a);
  make().backupSavedFile(b);
  EXPECT_TRUE(b1.offline);
  EXPECT_EQ(b1.offlineReason, "Drive not found");
  EXPECT_EQ(b1.offlineDetail, "no drive is mounted at the saved path — unplugged, or it came back under another name");
  EXPECT_TRUE(b1.timer);
  runAllJobs();
  EXPECT_TRUE(b2.queue.isEmpty());
  EXPECT_EQ(b1.queue.size(), 2);
  for (const auto& c : calls) EXPECT_THAT(c.root, Not(HasSubstr("/media/"))) << "nothing was tried on the drive";

  // The new row in the mount table is all that changes. The tick at 20 s finds it, and the two
  // waiting photos are copied without being filed again.
  mounts.push_back({drive.toStdString(), "exfat", "/dev/sdb1"});
  clock.advance(20);
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
  EXPECT_FALSE(b1.offline);
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][BACKUP] Backup: copying again (was: Drive not found)"));
}

TEST_F(BackupEngine, PhotosPinnedToAnEarlierFolderWaitForItWithoutHoldingTheOthers) {
  const QString oldDrive = media + "/Old";
  QDir().mkpath(oldDrive + "/Gala");
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  const QString pinned = photo("Anna/Anna_0001.JPG"), fresh = photo("Anna/Anna_0002.JPG");
  b1.queue = {pinned, fresh};
  // A drain entry pins a queued photo to the folder it was meant for, so its copy goes below the
  // old Gala folder although the leg's own folder is now B1.
  b1.drain[pinned] = oldDrive + "/Gala";
  make().processBackupQueueForLeg(b1);
  runJob();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source, fresh.toStdString()) << "the old drive is not mounted";
  EXPECT_EQ(b1.queue, QStringList{pinned});
  EXPECT_TRUE(b1.timer);

  // Mounted again, but the old folder refuses it: held for a minute.
  mounts.push_back({oldDrive.toStdString(), "exfat", "/dev/sdc1"});
  script[pinned.toStdString()] = {1, "Permission denied", 0};
  // The timer was kept running for the pinned photo alone, and this tick is what tries it again
  // after the mount returns.
  clock.advance(20);
  runJob();
  EXPECT_EQ(calls.back().dest, (oldDrive + "/Gala/Anna/Anna_0001.JPG").toStdString());
  // A refusal by the old folder says nothing about the leg's own folder, so the leg stays online
  // and just the pinned photos are held.
  EXPECT_FALSE(b1.offline);
  ASSERT_TRUE(b1.drainHoldUntil);
  EXPECT_DOUBLE_EQ(*b1.drainHoldUntil, clock.now() + 60);
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: the old folder " + oldDrive.toStdString() +
                                    "/Gala is not taking photos (Permission denied) — its 1 waiting photo are held"));

  // A photo for the leg's own folder goes first meanwhile; after the hold
  // the pinned one lands in its old folder and its entry is forgotten.
  const QString next = photo("Ben/Ben_0001.JPG");
  // This entry goes into the queue directly, not through filing, so the leg has to be stepped by
  // hand below.
  b1.queue << next;
  script.erase(pinned.toStdString());
  make().processBackupQueueForLeg(b1);
  runJob();
  EXPECT_EQ(calls.back().source, next.toStdString());
  // The hold was set 20 s into the test and runs to 80 s. Advancing 60 s lands exactly on its end,
  // where the pinned photo may be tried again.
  clock.advance(60);
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
  EXPECT_TRUE(b1.drain.isEmpty());
  // Once the last pin is gone the stored key is removed, not left behind as an empty dictionary.
  EXPECT_FALSE(prefs->hasStoredValue("OrvantaBackupDrain"));
}

TEST_F(BackupEngine, ACopyTakingLongerThanFourSecondsIsMarkedSlow) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  make().backupSavedFile(photo("Anna/Anna_0001.JPG"));
  // The job has not been run, so the copy counts as still going. The mark appears at 4.0 s and the
  // end of the copy clears it.
  clock.advance(3.9);
  EXPECT_FALSE(b1.slow);
  clock.advance(0.1);
  EXPECT_TRUE(b1.slow);
  runJob();
  EXPECT_FALSE(b1.slow);
}

TEST_F(BackupEngine, NothingStartsWhileFolderMovesRun) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  folderMoves = 1;
  make().backupSavedFile(photo("Anna/Anna_0001.JPG"));
  make().processBackupQueue();
  EXPECT_TRUE(blocking.empty());
  EXPECT_FALSE(b1.busy);
  EXPECT_EQ(b1.queue.size(), 1);
  // The block is just a count that is read when the queue is stepped, so lowering it needs another
  // step before the copy starts.
  folderMoves = 0;
  make().processBackupQueue();
  EXPECT_EQ(blocking.size(), 1u);
}

TEST_F(BackupEngine, QueueWritesAreCoalescedAndFlushed) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  b1.enabled = false;  // queue only
  b1.on = true;
  b1.enabled = true;
  folderMoves = 1;  // keep the engine still
  const QString path = make().backupQueuePathForLeg(b1);
  // Ten filings 0.09 s apart put the last change at 0.81 s and the end of the loop at 0.9 s. A
  // delay restarted by each change would not write before 1.81 s, so the file found at 1.1 s
  // proves it runs from the first change.
  for (int i = 0; i < 10; ++i) {
    make().backupSavedFile(photo(QStringLiteral("Anna/Anna_%1.JPG").arg(i + 1, 4, 10, QChar('0'))));
    clock.advance(0.09);
  }
  EXPECT_FALSE(QFile::exists(path)) << "nothing written before 1.0 s";
  clock.advance(0.2);
  EXPECT_EQ(queueFile(1).size(), 10) << "one write 1.0 s after the first change, with the queue of that moment";
  QFile::remove(path);
  clock.advance(10);
  EXPECT_FALSE(QFile::exists(path)) << "no second write";

  // A flush writes now; the write that was pending then writes nothing.
  make().backupSavedFile(photo("Ben/Ben_0001.JPG"));
  make().flushBackupQueueSave();
  EXPECT_EQ(queueFile(1).size(), 11);
  // Removing the file makes a late write visible: if the pending save still wrote after the flush,
  // the file would be back within these 5 s.
  QFile::remove(path);
  clock.advance(5);
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(BackupEngine, APhotoQueuedWhileTheQuitWaitsIsWrittenAtOnce) {
  activeLeg(1, "B1");
  folderMoves = 1;  // queue only
  make().flushBackupQueueSave();
  // After this call a filing no longer waits for the 1.0 s save delay. The clock is not advanced
  // below, so the file can only come from a direct write.
  make().stopRetryTimers();
  // Filed from the worker's last report while the quit waits for the filing.
  const QString p = photo("Anna/Anna_0001.JPG");
  make().backupSavedFile(p);
  EXPECT_EQ(queueFile(1), QStringList{p}) << "the main loop may not turn again";
}

TEST_F(BackupEngine, ANewFacetReadsTheQueuesAndDrainsTheOldOneWrote) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  folderMoves = 1;
  // The ampersand and angle brackets must be escaped in the XML queue file and the accented letter
  // must keep its encoding, or the path read back would not match.
  const QString a = photo("Tom & Jerry/Zoë <1>.JPG"), b = photo("Ben/Ben_0001.JPG");
  make().backupSavedFile(a);
  make().backupSavedFile(b);
  b2.drain[b] = base + "/OldB2";
  // The pin was set directly in the map, so it has to be saved explicitly. The flush does the same
  // for the queues, whose delayed write has not come due.
  make().saveDrainForLeg(b2);
  make().flushBackupQueueSave();
  (void)b1;

  facet.reset();
  make().loadBackupQueue();
  EXPECT_EQ(leg(1).queue, (QStringList{a, b}));
  EXPECT_EQ(leg(2).queue, (QStringList{a, b}));
  EXPECT_EQ(leg(2).drain.value(b), base + "/OldB2");
  EXPECT_TRUE(leg(1).drain.isEmpty());
}

TEST_F(BackupEngine, BadQueueFilesAndDrainsStartEmpty) {
  QDir().mkpath(queueFolder);
  // One file breaks off in the middle of an array and the other is well formed but holds a
  // dictionary. Both must give an empty queue, not a failed load.
  backup_test::writeFile((queueFolder + "/backup_queue.plist").toStdString(), "<plist><array><string>/T/a");
  backup_test::writeFile((queueFolder + "/backup2_queue.plist").toStdString(), "<plist><dict/></plist>");
  // Entries are judged one at a time: the number 5 is no folder and is dropped, while the valid
  // entry for b.JPG survives beside it.
  prefs->setDictionary("OrvantaBackupDrain", {{"/T/a.JPG", 5}, {"/T/b.JPG", "/OldB"}, {"", "/X"}});
  prefs->setString("OrvantaBackup2Drain", "not a dictionary");
  make().loadBackupQueue();
  EXPECT_TRUE(leg(1).queue.isEmpty());
  EXPECT_TRUE(leg(2).queue.isEmpty());
  EXPECT_EQ(leg(1).drain.keys(), QStringList{"/T/b.JPG"});
  EXPECT_TRUE(leg(2).drain.isEmpty());
}

TEST_F(BackupEngine, TheLaunchRestoresTheLegsAndStepsThemTwoSecondsLater) {
  const QString b1dir = base + "/B1";
  QDir().mkpath(b1dir);
  // Preferences, the folder and the queue file are all in place before restoreBackupLegs reads
  // them. No on value is stored for leg 1, which therefore shows the default of on.
  prefs->setString("OrvantaBackupDir", b1dir);
  prefs->setBool("OrvantaBackupEnabled", true);
  prefs->setBool("OrvantaBackup2On", false);
  prefs->setBool("OrvantaBackup2Enabled", true);  // no folder: stays paused
  QDir().mkpath(queueFolder);
  const QString a = photo("Anna/Anna_0001.JPG");
  ASSERT_TRUE(orvanta::backup::writeQueueFile((queueFolder + "/backup_queue.plist").toStdString(), {a.toStdString()}));
  make().restoreBackupLegs();
  EXPECT_TRUE(leg(1).active());
  EXPECT_TRUE(leg(1).on);
  EXPECT_FALSE(leg(2).on);
  EXPECT_FALSE(leg(2).enabled);
  EXPECT_EQ(leg(1).queue, QStringList{a});
  clock.advance(1.9);
  EXPECT_TRUE(blocking.empty());
  clock.advance(0.1);
  EXPECT_EQ(blocking.size(), 2u) << "the copy, and the launch's missing-files check";
}

TEST_F(BackupEngine, EnsuringTheLegsTwiceChangesNothing) {
  make();
  // This differs from the default on purpose. If the second call built the legs anew, the flag
  // would be back to true.
  leg(1).on = false;
  make().ensureBackupLegs();
  EXPECT_FALSE(leg(1).on);
  ASSERT_EQ(make()._backupLegs.size(), 2u);
  EXPECT_EQ(make()._b1->label, "Backup");
  EXPECT_EQ(make()._b2->label, "Backup 2");
  EXPECT_TRUE(make()._cloudSyncOn);
}

TEST_F(BackupEngine, LegNamesAndKeys) {
  OrvantaBackupLeg& b1 = leg(1);
  OrvantaBackupLeg& b2 = leg(2);
  EXPECT_EQ(b1.shortName(), "Backup");
  EXPECT_EQ(b2.shortName(), "Backup 2");
  b1.dir = "/Volumes/NAS/Event";
  // With a folder set, the short name is the last part of its path. Without one it is the leg's
  // label.
  EXPECT_EQ(b1.shortName(), "Event");
  EXPECT_EQ(b1.skipToken(), "b1");
  EXPECT_EQ(b2.skipToken(), "b2");
  EXPECT_EQ(b2.keyDrain(), "OrvantaBackup2Drain");
  EXPECT_EQ(b2.queueFileName(), "backup2_queue.plist");
  // Leg 1's card shows while it is on, leg 2's only once it has a folder.
  b1.dir.clear();
  EXPECT_TRUE(b1.showsCard());
  EXPECT_FALSE(b2.showsCard());
  EXPECT_FALSE(b1.active()) << "on and enabled without a folder";
}

}  // namespace
