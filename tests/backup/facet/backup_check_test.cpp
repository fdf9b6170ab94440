// The folder writability check on a manual clock: a folder that hangs, a full
// target, a target changed during a check, a result that comes back late.
#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "backup_rig.h"

using namespace backup_rig;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class WritableCheck : public BackupRig {
 protected:
  void SetUp() override {
    BackupRig::SetUp();
    b1 = &activeLeg(1, "B1");
    b1->shareInfoCaptured = true;  // no share capture joins the jobs
  }
  OrvantaBackupLeg* b1 = nullptr;
};

TEST_F(WritableCheck, OneCheckAtATimeFillsTheStates) {
  make().verifyFolderWritability();
  make().verifyFolderWritability();
  ASSERT_EQ(blocking.size(), 1u) << "a trigger during a check is ignored";
  runJob();
  EXPECT_FALSE(make()._writableCheckInFlight);
  EXPECT_EQ(b1->writableState, 1);
  EXPECT_EQ(b1->dirState, 1);
  EXPECT_EQ(b1->totalBytes, 2ull << 40);
  EXPECT_EQ(targetWritable, 1);
  EXPECT_EQ(targetState, 1);
  EXPECT_EQ(targetResumed, 1);
  EXPECT_GE(readyRefreshes, 1);
  make().verifyFolderWritability();
  EXPECT_EQ(blocking.size(), 1u) << "the next trigger starts a new check";
  // The watchdog of a finished check does nothing.
  runJob();
  clock.advance(20);
  EXPECT_FALSE(b1->offline);
}

TEST_F(WritableCheck, AMissingFolderGivesOneNoticePerOutage) {
  QDir(b1->dir).removeRecursively();
  for (int i = 0; i < 3; ++i) {
    make().verifyFolderWritability();
    runJob();
  }
  EXPECT_EQ(b1->dirState, 3);
  EXPECT_EQ(b1->writableState, 2);
  int notices = 0;
  for (const auto& [text, kind] : statuses)
    if (text == "Backup folder unavailable — capture continues; photos are queued and will back up once it returns.") {
      ++notices;
      EXPECT_EQ(kind, "error");
    }
  EXPECT_EQ(notices, 1);
  // Back (and compared with the target), and gone again: a second notice.
  QDir().mkpath(b1->dir);
  make().verifyFolderWritability();
  runAllJobs();
  EXPECT_FALSE(b1->unavailHandled);
  QDir(b1->dir).removeRecursively();
  make().verifyFolderWritability();
  runAllJobs();
  notices = 0;
  for (const auto& st : statuses) notices += st.first.startsWith("Backup folder unavailable") ? 1 : 0;
  EXPECT_EQ(notices, 2);
}

TEST_F(WritableCheck, TheWatchdogNamesTheFolderItWasStuckOn) {
  prefs->setString("OrvantaBackupShareURL", "smb://nas/Photos");
  // A background step that blocks inside the leg's folder until released.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, inside = false;
  spaceFor = [&](const std::string& p) -> std::optional<orvanta::tether::VolumeSpace> {
    if (p == b1->dir.toStdString()) {
      std::unique_lock<std::mutex> l(mu);
      inside = true;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    }
    return orvanta::tether::VolumeSpace{1ull << 30, 2ull << 30};
  };
  make().verifyFolderWritability();
  auto job = std::move(blocking.front());
  blocking.pop_front();
  std::thread t(job);
  {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return inside; });
  }
  clock.advance(15);
  EXPECT_FALSE(make()._writableCheckInFlight);
  EXPECT_TRUE(b1->offline);
  EXPECT_EQ(b1->offlineReason, "Slow — retrying");
  EXPECT_EQ(b1->offlineDetail, "the folder did not answer a check within 15 seconds");
  EXPECT_EQ(b1->dirState, 2);
  ASSERT_TRUE(b1->stallUntil);
  EXPECT_DOUBLE_EQ(*b1->stallUntil, clock.now() + 60);
  EXPECT_TRUE(b1->lastRecovery) << "recovery started";

  // Every 15 s a new check starts; none blocks on the hanging folder again.
  for (int i = 0; i < 6; ++i) {
    blocking.clear();
    make().verifyFolderWritability();
    ASSERT_EQ(blocking.size(), 1u);
    runJob();
    clock.advance(15);
  }
  EXPECT_EQ(b1->dirState, 2) << "skipped, its values kept";
  // A newer check holds the flag; the late answer of the stuck one changes
  // nothing and takes nothing from it.
  blocking.clear();
  make().verifyFolderWritability();
  ASSERT_TRUE(make()._writableCheckInFlight);
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  clock.runReady();
  EXPECT_TRUE(make()._writableCheckInFlight) << "the late check did not end the newer one's claim";
  EXPECT_EQ(b1->dirState, 2);
  EXPECT_EQ(b1->freeBytes, 0u) << "the late result was not applied";
  // Answering again, the folder is checked once its hold is over.
  runJob();
  clock.advance(61);
  blocking.clear();
  spaceFor = nullptr;
  make().verifyFolderWritability();
  runJob();
  EXPECT_EQ(b1->dirState, 1);
  EXPECT_FALSE(b1->stallUntil);
}

TEST_F(WritableCheck, AStuckTargetOrFavouritesFolderOnlyLeavesALogLine) {
  // The mount table is read once per folder: the leg's, the target's, the
  // favourites'. The check hangs at the read given.
  struct Case {
    const char* name;
    int hangAt;
    const char* line;
  } cases[] = {{"target", 2, "stuck on the Target folder"}, {"favourites", 3, "stuck on the Favorites folder"}};
  for (const auto& c : cases) {
    facet.reset();
    blocking.clear();
    b1 = &activeLeg(1, "B1");
    b1->shareInfoCaptured = true;
    favorites = base + "/Favs";
    QDir().mkpath(favorites);
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, release = false;
    std::atomic<int> reads{0};
    onMountRead = [&] {
      if (++reads != c.hangAt) return;
      std::unique_lock<std::mutex> l(mu);
      inside = true;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    };
    make().verifyFolderWritability();
    auto job = std::move(blocking.front());
    blocking.pop_front();
    std::thread t(job);
    {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return inside; });
    }
    clock.advance(15);
    EXPECT_THAT(fieldLog(), HasSubstr(std::string("folder check did not finish in 15 s, ") + c.line +
                                      " — backup drives left as they were"))
        << c.name;
    EXPECT_FALSE(b1->offline) << c.name;
    EXPECT_FALSE(make()._writableCheckInFlight) << c.name;
    // The next check leaves the stuck folder alone and finishes.
    make().verifyFolderWritability();
    ASSERT_EQ(blocking.size(), 1u);
    runJob();
    EXPECT_FALSE(make()._writableCheckInFlight) << c.name;
    {
      std::lock_guard<std::mutex> l(mu);
      release = true;
    }
    cv.notify_all();
    t.join();
    clock.runReady();
    onMountRead = nullptr;
  }
}

TEST_F(WritableCheck, ATargetWithTwoHundredMebibytesFreeIsFull) {
  spaceFor = [this](const std::string& p) -> std::optional<orvanta::tether::VolumeSpace> {
    if (p == target.toStdString()) return orvanta::tether::VolumeSpace{200ull << 20, 100ull << 30};
    return orvanta::tether::VolumeSpace{1ull << 40, 2ull << 40};
  };
  make().verifyFolderWritability();
  runJob();
  EXPECT_EQ(targetState, 5);
  EXPECT_EQ(targetWritable, 2);
  EXPECT_EQ(targetUnavailable, std::vector<int>{5});
  // Room again: capture resumes.
  spaceFor = nullptr;
  make().verifyFolderWritability();
  runJob();
  EXPECT_EQ(targetState, 1);
  EXPECT_EQ(targetResumed, 1);
}

TEST_F(WritableCheck, ATargetChangedDuringACheckIsCheckedAgain) {
  const QString first = target;
  targetWritable = 7;  // what the old target's result must never overwrite
  make().verifyFolderWritability();
  target = base + "/T2";
  QDir().mkpath(target);
  runJob();
  EXPECT_EQ(targetWritable, 7) << "the old target's result is not applied";
  ASSERT_EQ(blocking.size(), 1u) << "a second check starts at once";
  EXPECT_TRUE(make()._writableCheckInFlight);
  runJob();
  EXPECT_EQ(targetWritable, 1);
  (void)first;
}

TEST_F(WritableCheck, LegsThatAreHeldPausedOrOffKeepTheirValues) {
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  b2.enabled = false;
  b2.dirState = 4;
  b1->stallUntil = clock.now() + 30;
  b1->dirState = 2;
  make().verifyFolderWritability();
  runJob();
  EXPECT_EQ(b1->dirState, 2);
  EXPECT_EQ(b2.dirState, 4);
  // A share leg found fine whose host is known only by its service name has
  // its share looked at again, once per run.
  b1->stallUntil.reset();
  b1->shareInfoCaptured = false;
  prefs->setString("OrvantaBackupMAC", "00:11:32:0a:0b:0c");
  prefs->setString("OrvantaBackupHost", "nas._smb._tcp.local");
  make().verifyFolderWritability();
  runJob();
  EXPECT_TRUE(b1->shareInfoCaptured);
  EXPECT_EQ(blocking.size(), 2u) << "the share capture, and the missing-files check of a folder that is back";
}

}  // namespace
