// Side copies on network shares, the stall watch, relocation of copies and
// the Send To drop, on a manual clock.
#include <gmock/gmock.h>

#include "backup_rig.h"

using namespace backup_rig;
using ::testing::HasSubstr;

namespace {

// Covers copies whose lifetimes overlap: side copies next to the main one, a stalled copy that may
// still write after the leg gave up on it, and moves of finished copies after a rename. Photos are
// queued while folderMoves keeps the engine still, then the test steps the leg and chooses which
// job in blocking ends first, or lets one never end. The order matters, since each completion may
// post the next job. The manual clock drives the stall watch and the holds.
class BackupLanes : public BackupRig {
 protected:
  // A leg folder on a share mounted at base/nas.
  OrvantaBackupLeg& shareLeg(const std::string& type = "cifs") {
    OrvantaBackupLeg& l = activeLeg(1, "nas/Event");
    // The leg's folder nas/Event lies below this mount, so its file system type decides how many
    // copies may run at once. Each call adds a row, so a loop has to reset mounts first.
    mounts.push_back({(base + "/nas").toStdString(), type, "//nas/Photos"});
    return l;
  }
  // The main copy's job: posted after the side copies it tops up.
  std::function<void()> takeMainJob() {
    // Call this right after stepping the leg. Once a side job has ended, its replacement is posted
    // at the back and would be taken in place of the main copy.
    auto fn = std::move(blocking.back());
    blocking.pop_back();
    return fn;
  }
  void queuePhotos(OrvantaBackupLeg& l, int n) {
    // With the count raised, filing just fills the queue, Anna_0001.JPG upwards. Lowering it again
    // starts nothing, so the test must step the leg itself.
    folderMoves = 1;
    for (int i = 1; i <= n; ++i) make().backupSavedFile(photo(QStringLiteral("Anna/Anna_%1.JPG").arg(i, 4, 10, QChar('0'))));
    folderMoves = 0;
    (void)l;
  }
};

TEST_F(BackupLanes, AShareRunsTwoSideCopiesBesideTheMainCopy) {
  OrvantaBackupLeg& b1 = shareLeg();
  queuePhotos(b1, 10);
  // Ten photos give one main job and two side jobs. The second step below finds both side lanes
  // taken and adds nothing.
  make().processBackupQueueForLeg(b1);
  EXPECT_EQ(blocking.size(), 3u);
  EXPECT_EQ(b1.helpers.size(), 2u);
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][BACKUP] Backup: cifs — 3 copies at a time"));
  make().processBackupQueueForLeg(b1);
  EXPECT_EQ(blocking.size(), 3u) << "no third side copy while two run";

  // When a side copy ends, another side copy takes its lane.
  auto main = takeMainJob();
  // One of the two side jobs ends and its lane is filled at once, so two jobs remain while the
  // queue drops from 10 to 9. The main job is held outside blocking all the while.
  runJob();
  EXPECT_EQ(blocking.size(), 2u);
  EXPECT_EQ(b1.helpers.size(), 2u);
  EXPECT_EQ(b1.queue.size(), 9);
  EXPECT_EQ(b1.batchDone, 1);
  for (const auto& c : calls) EXPECT_FALSE(c.firstUse && c.source != calls[0].source) << "side copies never sweep";
  main();
  // Running the job by hand does just the copy. Its completion is delivered through the clock, so
  // runReady is needed before the queue moves on.
  clock.runReady();
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
  EXPECT_EQ(calls.size(), 10u) << "each photo copied once";
}

TEST_F(BackupLanes, LocalDisksCopyOneAtATime) {
  for (const char* type : {"ext4", "exfat"}) {
    facet.reset();
    blocking.clear();
    // The table is reset to the root entry so that the share row of the type tested before cannot
    // decide the lanes for this one.
    mounts = {{"/", "ext4", "/dev/vda"}};
    OrvantaBackupLeg& b1 = shareLeg(type);
    queuePhotos(b1, 5);
    make().processBackupQueueForLeg(b1);
    EXPECT_EQ(blocking.size(), 1u) << type;
    EXPECT_EQ(make().backupLanesForLeg(b1), 1) << type;
    EXPECT_THAT(fieldLog(), HasSubstr(std::string("Backup: ") + type + " — 1 copy at a time"));
  }
  facet.reset();
  // Without a readable mount table the type is unknown, and the leg falls back to one copy at a
  // time, as on a local disk.
  mountTableReadable = false;
  EXPECT_EQ(make().backupLanesForLeg(activeLeg(2, "X")), 1);
  EXPECT_THAT(fieldLog(), HasSubstr("Backup 2: file system unknown — 1 copy at a time"));
}

TEST_F(BackupLanes, AFailedSideCopyHoldsTheSideLanesForTwentySeconds) {
  OrvantaBackupLeg& b1 = shareLeg();
  queuePhotos(b1, 6);
  // The main copy takes Anna_0001, so Anna_0002 is the first photo on a side lane. Holding the
  // main job back keeps its result out of the picture.
  script[(target + "/Anna/Anna_0002.JPG").toStdString()] = {1, "Input/output error", 0};
  make().processBackupQueueForLeg(b1);
  auto main = takeMainJob();
  runJob();  // Anna_0002 on a side lane fails
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: side-by-side copy of Anna_0002.JPG did not land (Input/output error) — "
                                    "it waits for the next pass"));
  EXPECT_FALSE(b1.offline);
  EXPECT_TRUE(b1.queue.contains(target + "/Anna/Anna_0002.JPG"));
  // The failed copy has left and the other still runs, hence one helper. A side failure just
  // pauses new side copies and does not take the leg offline.
  EXPECT_EQ(b1.helpers.size(), 1u) << "no new side copy during the hold";
  clock.advance(20);
  make().processBackupQueueForLeg(b1);
  EXPECT_EQ(b1.helpers.size(), 2u);
  main();
}

TEST_F(BackupLanes, ASideCopyIntoAnEarlierFolderIsDiscarded) {
  OrvantaBackupLeg& b1 = shareLeg();
  queuePhotos(b1, 3);
  make().processBackupQueueForLeg(b1);
  const QString side = QString::fromStdString(b1.helpers[0]->source);
  // The folder changes while the side copy is under way. It succeeds, but into the old folder, so
  // its completion must not remove the photo from the queue.
  b1.dir = base + "/Other";
  QDir().mkpath(b1.dir);
  auto main = takeMainJob();
  runJob();
  EXPECT_TRUE(b1.queue.contains(side)) << "copied again to the new folder";
  main();
}

TEST_F(BackupLanes, PinnedPhotosAreCopiedByTheMainCopyAlone) {
  OrvantaBackupLeg& b1 = shareLeg();
  queuePhotos(b1, 4);
  // One pin among four photos is enough: Anna_0002 and Anna_0003 are not pinned, yet they get no
  // side copies either.
  b1.drain[b1.queue[3]] = b1.dir;  // held for the same folder, but pinned
  make().processBackupQueueForLeg(b1);
  EXPECT_EQ(blocking.size(), 1u);
  EXPECT_TRUE(b1.helpers.empty());
}

TEST_F(BackupLanes, ACopyWithoutProgressForNinetySecondsIsGivenUp) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  queuePhotos(b1, 2);
  const QString first = b1.queue[0];
  make().processBackupQueueForLeg(b1);
  ASSERT_TRUE(b1.inflight);
  // A second reference to the progress record is kept, because the leg drops inflight when it
  // gives up and the test must show that orphan is the same record.
  auto stuck = b1.inflight;
  stuck->bytes = 5'000'000;
  // This plays the copying thread: 5,000,000 bytes moved, the last of them 10 s from now. The 90 s
  // without progress therefore end at 100 s, not at 90 s.
  stuck->lastMovedT = clock.now() + 10;
  clock.advance(99.9);
  EXPECT_TRUE(b1.busy) << "moved 10 s in, so 90 s pass at 100 s";
  clock.advance(5);
  EXPECT_FALSE(b1.busy);
  EXPECT_EQ(b1.orphan, stuck);
  EXPECT_TRUE(b1.offline);
  EXPECT_EQ(b1.offlineReason, "Slow — retrying");
  EXPECT_EQ(b1.offlineDetail, "no data moved for 90 seconds (Anna_0001.JPG, 5.0 MB copied in 100 s)");
  EXPECT_GT(b1.bps, 0);
  EXPECT_TRUE(b1.timer);

  // No main copy for 60 s, nor while the abandoned copy may still write.
  blocking.clear();
  // The 60 s hold has run out by now. What still blocks the leg is the orphan, since two threads
  // could otherwise write to the same destination.
  clock.advance(60);
  make().processBackupQueueForLeg(b1);
  EXPECT_TRUE(blocking.empty());
  EXPECT_TRUE(b1.orphan);

  // Unlike a copy that fails with an error, the one given up on keeps its place at the head of the
  // queue.
  EXPECT_EQ(b1.queue.first(), first);
}

TEST_F(BackupLanes, TheAbandonedCopyThatArrivesLiftsTheHold) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  queuePhotos(b1, 2);
  make().processBackupQueueForLeg(b1);
  // The job is taken out of blocking so that it can finish after the leg has given up on it, like
  // a thread that was stuck in a write.
  auto stuckJob = std::move(blocking.front());
  blocking.pop_front();
  clock.advance(100);
  ASSERT_TRUE(b1.orphan);
  ASSERT_TRUE(b1.stallUntil);
  // The share answers at last: the copy lands.
  stuckJob();
  clock.runReady();
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: the copy given up on has ended (Anna_0001.JPG, it arrived)"));
  EXPECT_FALSE(b1.orphan);
  EXPECT_FALSE(b1.stallUntil);
  ASSERT_EQ(blocking.size(), 1u) << "the leg steps at once";
  // The late completion belongs to a copy the leg no longer tracks. It lifts the hold, but the
  // photo stays queued and goes through a regular copy again.
  EXPECT_EQ(b1.queue.size(), 2) << "the stale completion removes nothing";
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
  EXPECT_FALSE(b1.offline);
}

TEST_F(BackupLanes, AnOrphanThatNeverEndsHoldsTheLegForTenMinutesFromItsLastProgress) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  queuePhotos(b1, 2);
  make().processBackupQueueForLeg(b1);
  blocking.clear();  // that thread never returns
  clock.advance(95);
  ASSERT_TRUE(b1.orphan);
  const double lastMoved = b1.orphan->lastMovedT.load();
  // At 599 s after the last progress the 60 s hold is long over, so the orphan alone keeps
  // blocking empty.
  clock.advance(lastMoved + 599 - clock.now());
  EXPECT_TRUE(blocking.empty());
  // One second reaches the limit of 600 s and 20 s more leave room for a retry tick, because it is
  // the timer that notices the limit and steps the leg.
  clock.advance(lastMoved + 600 - clock.now() + 20);
  EXPECT_FALSE(b1.orphan);
  EXPECT_EQ(blocking.size(), 1u);
}

TEST_F(BackupLanes, ASlowButMovingCopyIsNeverGivenUp) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  queuePhotos(b1, 1);
  make().processBackupQueueForLeg(b1);
  auto p = b1.inflight;
  // 40 rounds of 85 s make 3400 s, far beyond both the 90 s and the ten-minute limit. Only the
  // time since the last progress counts, and that stays below 90 s.
  for (int i = 1; i <= 40; ++i) {
    clock.advance(85);
    p->bytes = p->bytes.load() + 1000;
    p->lastMovedT = clock.now();
  }
  EXPECT_TRUE(b1.busy);
  EXPECT_EQ(b1.inflight, p);
  EXPECT_FALSE(b1.offline);
  runJob();
  EXPECT_TRUE(b1.queue.isEmpty());
}

TEST_F(BackupLanes, ARenamedPersonFolderRePointsTheQueueAndMovesTheCopies) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  b2.enabled = false;  // paused: re-pointed, nothing moved
  const QString a1 = target + "/A/A_0001.JPG", a2 = target + "/A/A_0002.JPG", a3 = target + "/A/A_0003.JPG";
  const QString n1 = target + "/B/B_0001.JPG", n2 = target + "/B/B_0002.JPG", n3 = target + "/B/B_0003.JPG";
  QDir().mkpath(b1.dir + "/A");
  backup_test::writeFile((b1.dir + "/A/A_0001.JPG").toStdString(), "copied");
  QDir().mkpath(b2.dir + "/A");
  backup_test::writeFile((b2.dir + "/A/A_0001.JPG").toStdString(), "copied");
  const QString other = target + "/C/C_0001.JPG";
  // a2 becomes n2 in place. a3 would become n3, which is already queued, so it is dropped instead
  // of doubled. a1 is not queued because its copy already exists and has to be moved.
  b1.queue = {other, a2, a3, n3};
  b1.drain[a2] = base + "/OldB";
  b2.queue = {a2};
  folderMoves = 1;
  QVariantList pairs;
  // The QVariant wrapper keeps each pair as one element. Streaming a bare list into a QVariantList
  // would append its two paths separately.
  for (auto [o, n] : {std::pair{a1, n1}, {a2, n2}, {a3, n3}}) pairs << QVariant(QVariantList{o, n});
  // A single path, a plain string and a pair of numbers must be skipped without disturbing the
  // three valid pairs.
  pairs << QVariant(QVariantList{a1}) << QVariant(QStringLiteral("not a pair")) << QVariant(QVariantList{1, 2});
  make().relocateBackupForPairs(pairs);
  EXPECT_EQ(b1.queue, (QStringList{other, n2, n3})) << "in place; an entry whose new path is queued goes";
  EXPECT_EQ(b1.drain.value(n2), base + "/OldB") << "the pin follows the photo";
  EXPECT_FALSE(b1.drain.contains(a2));
  EXPECT_EQ(b2.queue, QStringList{n2});
  // mirrorBusy counts moves still under way: one for b1 until its job ends, none for the paused
  // b2, whose existing copy stays under the old name.
  EXPECT_EQ(b1.mirrorBusy, 1);
  EXPECT_EQ(b2.mirrorBusy, 0);
  ASSERT_EQ(blocking.size(), 1u);
  syncView = true;
  runJob();
  EXPECT_EQ(b1.mirrorBusy, 0);
  EXPECT_EQ(syncRefreshes, 1);
  EXPECT_EQ(backup_test::readFile((b1.dir + "/B/B_0001.JPG").toStdString()), "copied");
  EXPECT_FALSE(QFileInfo::exists(b1.dir + "/A")) << "the emptied folder is removed";
  EXPECT_TRUE(QFileInfo::exists(b2.dir + "/A/A_0001.JPG"));
  // Two seconds cover the 1.0 s save delay, so the new paths are on disk as well as in memory.
  clock.advance(2);
  EXPECT_EQ(queueFile(1), (QStringList{other, n2, n3}));
}

TEST_F(BackupLanes, APhotoMovedAwayByAMoveBetweenNamesStaysQueuedForItsNewPath) {
  OrvantaBackupLeg& b1 = shareLeg();
  queuePhotos(b1, 3);
  make().processBackupQueueForLeg(b1);
  ASSERT_EQ(blocking.size(), 3u) << "the main copy and two side copies";
  // The move starts while they run: each finds its photo gone.
  folderMoves = 1;
  ASSERT_TRUE(QDir().rename(target + "/Anna", target + "/Beth"));
  defaultCopy.result = orvanta::backup::CopySourceGone;
  // All three copies report their source gone. Because a move is running, that may just mean a new
  // path, so the entries stay until the pairs arrive.
  runAllJobs();
  ASSERT_EQ(b1.queue.size(), 3);
  QVariantList pairs;
  QStringList moved;
  for (int i = 1; i <= 3; ++i) {
    const QString n = QStringLiteral("%1").arg(i, 4, 10, QChar('0'));
    pairs << QVariant(QVariantList{target + "/Anna/Anna_" + n + ".JPG", target + "/Beth/Anna_" + n + ".JPG"});
    moved << target + "/Beth/Anna_" + n + ".JPG";
  }
  make().relocateBackupForPairs(pairs);
  runAllJobs();
  QStringList queued = b1.queue;
  // The three copies may end in varying order, so the queue is compared sorted. What matters is
  // that no photo is lost.
  queued.sort();
  EXPECT_EQ(queued, moved);

  // Without a move, a photo found gone leaves the queue.
  folderMoves = 0;
  QFile::remove(moved[0]);
  // defaultCopy still reports the source as gone. With no move running the same result now removes
  // the entry.
  b1.queue = {moved[0]};
  make().processBackupQueueForLeg(b1);
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
}

TEST_F(BackupLanes, ACopyWhoseNewPathIsTakenStaysWhereItIs) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  QDir().mkpath(b1.dir + "/A");
  QDir().mkpath(b1.dir + "/B");
  backup_test::writeFile((b1.dir + "/A/A_0001.JPG").toStdString(), "old");
  backup_test::writeFile((b1.dir + "/B/B_0001.JPG").toStdString(), "taken");
  make().relocateBackupForPairs({QVariant(QVariantList{target + "/A/A_0001.JPG", target + "/B/B_0001.JPG"}),
                                 QVariant(QVariantList{"/Elsewhere/x.JPG", target + "/B/x.JPG"})});
  runAllJobs();
  EXPECT_EQ(backup_test::readFile((b1.dir + "/A/A_0001.JPG").toStdString()), "old");
  EXPECT_EQ(backup_test::readFile((b1.dir + "/B/B_0001.JPG").toStdString()), "taken");
  // Nothing happens without a target or pairs.
  target.clear();
  // Without a target a source path cannot be mapped to a place in the backup folder, so no job is
  // posted.
  make().relocateBackupForPairs({QVariant(QVariantList{"/a", "/b"})});
  EXPECT_TRUE(blocking.empty());
}

TEST_F(BackupLanes, ExcludingAPersonDropsTheirQueuedPhotos) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  tags = {"_vip"};
  const QString anna = target + "/Anna_vip/Anna_vip_0001.JPG", ben = target + "/Ben/Ben_0001.JPG";
  const QString loose = target + "/Anna_vip.JPG";
  b1.queue = {anna, ben, loose, target + "/Anna_vip/Anna_vip_0002.JPG"};
  // Six stands for a batch with four photos still waiting. Dropping Anna's two lowers the total to
  // 4, so the progress can still reach its end.
  b1.batchTotal = 6;
  b2.queue = {anna};
  b2.batchTotal = 1;
  skipping["b1"] = {"Anna"};
  make().dropQueuedBackupsForLocalOnlyNames();
  // The loose file stays although its name starts with Anna_vip: the person is read from the
  // folder below the target, not from the file name.
  EXPECT_EQ(b1.queue, (QStringList{ben, loose}));
  EXPECT_EQ(b1.batchTotal, 4);
  EXPECT_EQ(b2.queue, QStringList{anna});
  EXPECT_TRUE(make().isBackupSkippedForSource(anna, b1));
  EXPECT_FALSE(make().isBackupSkippedForSource(anna, b2));
  // A path outside the target belongs to no person, so even a matching folder name does not
  // exclude it.
  EXPECT_FALSE(make().isBackupSkippedForSource("/Elsewhere/Anna_vip/x.JPG", b1));
}

}  // namespace
