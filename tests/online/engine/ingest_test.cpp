// The engine's heartbeat and the ingest of filed photos, on a manual clock
// over a real target folder and upload database.
#include <gtest/gtest.h>

#include <unistd.h>

#include "engine_fixture.h"
#include "tether/filing/capture_filing.h"

using orvanta::test::EngineFixture;

namespace {

// Each test calls startEngine() itself, so the photos and preferences it writes before that call
// are already in place when the engine comes up.
class EngineIngest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Paused: photos are ingested, nothing is sent.
    prefs().setBool("OrvantaMediaUploadsPaused", true);
  }
};

// The file names fall into three groups: five that must be captured, fourteen that must not, and
// one with a good name but no bytes. Extensions match in any case, as .JPG and .jpeg both pass,
// and only direct children of a person folder count, so Anna/deep/d.jpg and top.jpg stay out.
TEST_F(EngineIngest, PhotosInPersonFoldersBecomeQueuedCapturesAndNothingElseDoes) {
  prefs().setArray("OrvantaLocalOnlyNames", {QStringLiteral("Lee")});
  // The suffix is switched off, yet Lee_BW must still be recognised as a folder of the local-only
  // name Lee, so Lee_BW/l.jpg is left out along with Lee/l.jpg.
  prefs().setArray("OrvantaSuffixes", {QVariantMap{{"label", "BW"}, {"suffix", "_BW"}, {"on", false}}});
  for (const char* p : {"Anna/Anna_0001.JPG", "Anna/Anna_0002.jpeg", "Anna/b.png", "Anna/c.webp",
                        "Not reviewed - /ok.jpg"})
    photo(p);
  for (const char* p : {"Anna/.hidden.jpg", "Anna/Anna_0003.JPG.part", "Anna/d.jpg.crdownload", "Anna/raw.CR3",
                        "Anna/x.heic", "Anna/y.tiff", "Anna/z.gif", "Anna/noext", "Anna/deep/d.jpg", "top.jpg",
                        "Lee/l.jpg", "Lee_BW/l.jpg", "Not reviewed - 14:02/n.jpg", ".hidden/h.jpg"})
    photo(p);
  photo("Anna/empty.jpg", "");
  auto& c = startEngine();
  tick();
  EXPECT_EQ(capturedNames(), (std::vector<std::string>{"Anna/Anna_0001.JPG", "Anna/Anna_0002.jpeg", "Anna/b.png",
                                                       "Anna/c.webp", "Not reviewed - /ok.jpg"}));
  for (const auto& cap : captures()) EXPECT_EQ(cap.state, "local_saved") << cap.final_path;
  EXPECT_EQ(c._queuedCount, 5);
  EXPECT_GT(c._sessionId.load(), 0) << "the first folder opened a shoot";
  // The preference key ends in the environment, here prod, and the remembered shoot holds both the
  // session id and the album it was opened for.
  const QVariantMap remembered = prefs().dictionaryForKey("OrvantaOnlineShootSession.prod");
  EXPECT_EQ(remembered.value("id").toLongLong(), c._sessionId.load());
  EXPECT_EQ(remembered.value("album").toString(), "7");
  EXPECT_EQ(media.count("POST", "/api/v1/galleries/*"), 0) << "paused: nothing is sent";
}

TEST_F(EngineIngest, AnInstantIngestTakesAFreshPhotoTheTickWaitsTwoSeconds) {
  auto& c = startEngine();
  // One second old when the tick (6 s later) looks at it.
  const std::string fresh = photo("Anna/Anna_0001.JPG", "JPEG", -5);
  tick();
  EXPECT_TRUE(captures().empty()) << "a tick wants 2 s of stability";
  // Posting sets the scheduled flag at once, but the ingest itself runs 0.3 s later. The photo is
  // then about 1.3 s old, still under the 2 s a tick asks for, so its capture shows that this path
  // skips the wait.
  OrvantaNotificationCenter::defaultCenter().post(kOrvantaOnlineCaptureSaved, {{"path", QString::fromStdString(fresh)}});
  EXPECT_TRUE(engine->_instantIngestScheduled);
  // Photos saved within the 0.3 s share one ingest.
  OrvantaNotificationCenter::defaultCenter().post(kOrvantaOnlineCaptureSaved, {{"path", QString::fromStdString(fresh)}});
  clock.advance(0.3);
  EXPECT_FALSE(engine->_instantIngestScheduled);
  // The flag clears when the timer fires, while the ingest runs on the engine queue, so the queue
  // must be drained before the captures are read.
  drainEngine();
  EXPECT_EQ(capturedNames(), std::vector<std::string>{"Anna/Anna_0001.JPG"});
  EXPECT_EQ(c._queuedCount, 1);
}

// The conditions are lifted one at a time, so each expectation fails on exactly one gate: sign-in,
// then sync, then the album, which a signed-out start leaves unset.
TEST_F(EngineIngest, InstantIngestsWaitForSignInSyncAndAlbum) {
  auto& c = startEngine(/*signedIn=*/false);
  photo("Anna/a.jpg");
  engine->scheduleInstantIngest();
  EXPECT_FALSE(engine->_instantIngestScheduled) << "signed out";
  c._signedIn = true;
  c._syncEnabled = false;
  engine->scheduleInstantIngest();
  EXPECT_FALSE(engine->_instantIngestScheduled) << "sync off";
  c._syncEnabled = true;
  engine->scheduleInstantIngest();
  EXPECT_FALSE(engine->_instantIngestScheduled) << "no album";
}

TEST_F(EngineIngest, ATargetChangedMeanwhileIngestsNothing) {
  auto& c = startEngine();
  photo("Anna/a.jpg");
  std::atomic<bool> release{false};
  // This block occupies the engine queue so that the ingest lines up behind it and the target can
  // change in between. It must be queued before the ingest is scheduled, and it refers to a local
  // variable, so the queue has to be drained before the test returns.
  c._engineQueue->async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  engine->scheduleInstantIngest();
  clock.advance(0.3);  // the ingest is queued for this target
  prefs().setString("OrvantaLastTargetDir", QString::fromStdString(orvanta::test::makeTempDir("other")));
  // A deliberately wrong count: it can only become 0 if the overtaken ingest still reads the count
  // from the database and hands it back.
  c._queuedCount = 9;
  release = true;
  drainEngine();
  EXPECT_TRUE(captures().empty());
  EXPECT_EQ(c._queuedCount, 0) << "the count still comes back";
}

TEST_F(EngineIngest, APendingBaselineLeavesOutWhatIsThereAndGoesFirst) {
  photo("Anna/a.jpg");
  photo("Anna/b.jpg");
  photo("Ben/c.jpg");
  // The pending root is stored before the engine starts, so the first tick finds the baseline
  // waiting. That tick excludes the three photos and clears the key; ingest starts again with the
  // next one, which takes only d.jpg.
  prefs().setString("OrvantaUploadBaselinePendingRoot", QString::fromStdString(target));
  auto& c = startEngine();
  // While the baseline waits, a saved photo changes nothing.
  engine->scheduleInstantIngest();
  clock.advance(0.3);
  drainEngine();
  EXPECT_TRUE(captures().empty());
  tick();
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaUploadBaselinePendingRoot"));
  EXPECT_EQ(c._lastUploadNote, "3 photos already in that folder will not be uploaded. Nothing was deleted or marked as sent.");
  EXPECT_EQ(c._excludedCount, 3);
  EXPECT_TRUE(captures().empty()) << "that tick did no other engine work";
  const std::string later = photo("Anna/d.jpg");
  tick();
  EXPECT_EQ(capturedNames(), std::vector<std::string>{"Anna/d.jpg"});
  (void)later;
}

TEST_F(EngineIngest, ABaselineRunsEvenWithSyncOff) {
  photo("Anna/a.jpg");
  prefs().setString("OrvantaUploadBaselinePendingRoot", QString::fromStdString(target));
  prefs().setBool("OrvantaMediaSyncEnabled", false);
  startEngine();
  tick();
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaUploadBaselinePendingRoot"));
  // The count is read from the database on the engine's side, which shows that the exclusion was
  // stored and not just reported.
  EXPECT_EQ(onEngine([](orvanta::online::Db& db) { return db.upload_exclusion_count("prod"); }), 1);
}

TEST_F(EngineIngest, ANameTurningLocalOnlyDropsItsQueuedUploads) {
  photo("Lee/l1.jpg");
  photo("Lee/l2.jpg");
  photo("Anna/a.jpg");
  auto& c = startEngine();
  tick();
  ASSERT_EQ(queueCount(), 3);
  prefs().setArray("OrvantaLocalOnlyNames", {QStringLiteral("Lee")});
  // The preference alone drops nothing at this point; the notification makes the engine compare
  // its queue with the new names. Two of the three queued uploads are Lee's, so one is left.
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineLocalOnlyChanged"));
  drainEngine();
  EXPECT_EQ(queueCount(), 1);
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] local-only: dropped 2 queued uploads for 1 marked folder\n"),
            std::string::npos);
  // Another tick sees Lee's files on disk again and must not queue them anew, so the count stays
  // at 1 while all three captures remain.
  tick();
  EXPECT_EQ(capturedNames().size(), 3u) << "the captures stay recorded";
  EXPECT_EQ(c._queuedCount, 1);
}

TEST_F(EngineIngest, WaitingOnDiskCountsWhatWouldBeUploaded) {
  for (int i = 1; i <= 12; ++i) {
    photo("Anna/Anna_" + std::to_string(i) + ".JPG");
    photo("Anna/Anna_" + std::to_string(i) + ".CR3");
  }
  photo("Anna/x.heic");
  photo("Anna/y.TIF");
  photo("Ben/b.png");
  photo("Not reviewed - 1/n.jpg");
  auto& c = startEngine(/*signedIn=*/false);
  tick();
  // Twelve JPGs and one PNG make 13. The twelve CR3 files, the HEIC, the TIF and the photo in the
  // unreviewed folder add nothing.
  EXPECT_EQ(c._waitingOnDisk, 13) << "web formats only: HEIC and TIFF are never uploaded";
  EXPECT_EQ(cardText(), "Sign in · 13 waiting");
  // Counted at most every 30 s.
  photo("Ben/b2.png");
  tick();
  EXPECT_EQ(c._waitingOnDisk, 13);
  // The first count was made at 6 s and the second tick came at 12 s, too early for another. These
  // 24 s and the next tick bring the clock to 42 s, past the 30 s limit, so b2.png is counted.
  clock.advance(24);
  tick();
  EXPECT_EQ(c._waitingOnDisk, 14);
}

TEST_F(EngineIngest, PhotosTheServiceHasAreNotWaiting) {
  const std::string sent = photo("Anna/a.jpg");
  photo("Anna/b.jpg");
  auto& c = startEngine();
  tick();
  // One photo is marked as uploaded directly in the database, without any transfer, so that only
  // b.jpg is still waiting after the sign-out.
  onEngine([&](orvanta::online::Db& db) {
    std::string uuid;
    db.find_capture_by_path("prod", sent, &uuid);
    return db.complete_upload("prod", uuid, "5001");
  });
  c._signedIn = false;
  // This goes past the 30 s between two counts; otherwise an older figure could still be showing.
  clock.advance(31);
  tick();
  EXPECT_EQ(c._waitingOnDisk, 1);
}

TEST_F(EngineIngest, TheCatchUpNoteShowsOnceAfterSigningIn) {
  auto& c = startEngine();
  // No photo is on disk here: the note takes its number from this stored count and then sets it to
  // zero, so it cannot be announced twice.
  c._waitingOnDisk = 5;
  tick();
  EXPECT_EQ(c._lastUploadNote,
            "Uploading this shoot: 5 photos taken while signed out are being queued for Orvanta Media.");
  EXPECT_EQ(c._waitingOnDisk, 0);
  EXPECT_TRUE(c._announcedCatchUp);
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] catch-up: 5 photos taken while signed out go up now"), std::string::npos);
  c._signedIn = false;
  tick();
  EXPECT_FALSE(c._announcedCatchUp) << "signing out arms it anew";
}

TEST_F(EngineIngest, TheTicksGatesTable) {
  photo("Anna/a.jpg");
  auto& c = startEngine();
  struct Case {
    const char* what;
    std::function<void()> set, reset;
  };
  // Each gate is closed alone and opened again by its reset, while one photo lies ready
  // throughout. An empty capture list therefore means that this gate held, not that there was
  // nothing to ingest.
  const std::vector<Case> gates = {
      {"an update is required", [&] { c._updateBlocked = true; }, [&] { c._updateBlocked = false; }},
      {"no database", [&] { c._dbOk = false; }, [&] { c._dbOk = true; }},
      {"sync off", [&] { c._syncEnabled = false; }, [&] { c._syncEnabled = true; }},
      {"no target folder", [&] { prefs().setString("OrvantaLastTargetDir", ""); },
       [&] { prefs().setString("OrvantaLastTargetDir", QString::fromStdString(target)); }},
      {"no album", [&] { c._selectedAlbumId.clear(); }, [&] { c._selectedAlbumId = "7"; }},
  };
  for (const auto& g : gates) {
    g.set();
    const size_t before = statuses.size();
    // The clock is advanced directly so that the busy flag can be checked before the queue is
    // drained: a closed gate must not even begin a pass.
    clock.advance(6);
    EXPECT_FALSE(c._engineBusy) << g.what;
    drainEngine();
    EXPECT_TRUE(captures().empty()) << g.what;
    EXPECT_GT(statuses.size(), before) << g.what << ": the tick still refreshes";
    g.reset();
  }
  // A pass still running: the next tick starts nothing.
  c._engineBusy = true;
  clock.advance(6);
  drainEngine();
  EXPECT_TRUE(captures().empty());
  // The flag was set by hand and no pass is running that would clear it, so the test has to. The
  // photo that waited behind every gate is then captured.
  c._engineBusy = false;
  tick();
  EXPECT_EQ(captures().size(), 1u);
}

TEST_F(EngineIngest, ThePhasesOfAPassTable) {
  std::mutex mu;
  std::vector<std::string> trail;
  phaseObserver = [&](const std::string& p) {
    std::lock_guard<std::mutex> l(mu);
    trail.push_back(p);
  };
  auto& c = startEngine();
  auto pass = [&](std::function<void()> before) {
    {
      std::lock_guard<std::mutex> l(mu);
      trail.clear();
    }
    // The lock is released before this call and the tick, because the observer takes the same
    // mutex during the pass and would block if it were held.
    before();
    tick();
    std::lock_guard<std::mutex> l(mu);
    return trail;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(pass([&] { c._uploadsPaused = false; }),
            (V{"ingest", "pump", "favorites", "relocates", "gallery cleanup", "counts", "idle"}));
  EXPECT_EQ(pass([&] { c._uploadsPaused = true; }), (V{"ingest", "counts", "idle"})) << "paused";
  // A hold still lets the pump phase run but skips favorites, relocates and gallery cleanup. It is
  // set on the engine queue, where the pass reads it.
  EXPECT_EQ(pass([&] {
              c._uploadsPaused = false;
              const double until = clock.now() + 60;
              c._engineQueue->sync([&] { engine->_rateLimitHoldUntil = until; });
            }),
            (V{"ingest", "pump", "counts", "idle"}))
      << "during a rate-limit hold";
  // The hold is lifted first, so that the shorter trail in the next case comes from the 401 alone.
  c._engineQueue->sync([&] { engine->_rateLimitHoldUntil = 0; });
  photo("Anna/a.jpg");
  media.scriptFault(orvanta::test::MediaFault::answer("", "/api/v1/albums/7/galleries", 401));
  EXPECT_EQ(pass([] {}), (V{"ingest", "pump", "gallery for \"Anna\"", "counts", "idle"}))
      << "the sign-in refused in the pump";
}

TEST_F(EngineIngest, ANegativeCountKeepsTheLastValue) {
  photo("Anna/a.jpg");
  auto& c = startEngine();
  tick();
  ASSERT_EQ(c._queuedCount, 1);
  // With its table renamed, the count query fails. The 1 from the first tick must survive, and the
  // pass must still end and clear its busy flag.
  onEngine([](orvanta::online::Db& db) { return db.exec("ALTER TABLE upload_queue RENAME TO upload_queue_gone;"); });
  tick();
  EXPECT_EQ(c._queuedCount, 1);
  EXPECT_FALSE(c._engineBusy);
}

TEST_F(EngineIngest, WaitsArePublishedAtMostEveryHalfSecondUnlessForced) {
  auto& c = startEngine();
  auto publish = [&](bool force) {
    // The hold lives on the engine queue and is copied to the main side, so publishing runs there
    // and settle() lets the copy arrive.
    c._engineQueue->sync([&] { engine->publishWaitsForce(force); });
    settle();
  };
  publish(true);
  EXPECT_EQ(engine->_busyUntilMain, 0);
  const double until = clock.now() + 60;
  c._engineQueue->sync([&] { engine->_rateLimitHoldUntil = until; });
  // The manual clock does not move in this loop, so all ten calls fall in the half second opened
  // by the forced publish above.
  for (int i = 0; i < 10; ++i) publish(false);
  EXPECT_EQ(engine->_busyUntilMain, 0) << "within 0.5 s nothing new is published";
  publish(true);
  EXPECT_EQ(engine->_busyUntilMain, until);
  c._engineQueue->sync([&] { engine->_rateLimitHoldUntil = until + 5; });
  clock.advance(0.5);
  publish(false);
  EXPECT_EQ(engine->_busyUntilMain, until + 5);
}

TEST_F(EngineIngest, RefreshesCoalesceIntoOnePerQuarterSecond) {
  startEngine();
  // Refreshes left over from the start must be done first, or they would be counted among the ones
  // below.
  settle();
  const size_t before = statuses.size();
  // The five calls share one timer started by the first: nothing at 0.24 s, one refresh at 0.25 s.
  // A call after that opens a new quarter second.
  for (int i = 0; i < 5; ++i) engine->scheduleRefresh();
  clock.advance(0.24);
  EXPECT_EQ(statuses.size(), before);
  clock.advance(0.01);
  EXPECT_EQ(statuses.size(), before + 1);
  engine->scheduleRefresh();
  clock.advance(0.25);
  EXPECT_EQ(statuses.size(), before + 2);
}

TEST_F(EngineIngest, AFolderThatCannotBeReadNeverStopsThePass) {
  photo("Ben/b.jpg");
  // The link points to a folder that does not exist, so listing Ghost fails while Ben beside it
  // must still be ingested.
  std::filesystem::create_directory_symlink(target + "/nowhere", target + "/Ghost");
  auto& c = startEngine();
  tick();
  EXPECT_EQ(capturedNames(), std::vector<std::string>{"Ben/b.jpg"});
  // A target that is no folder at all.
  const std::string file = target + "/Ben/b.jpg";
  prefs().setString("OrvantaLastTargetDir", QString::fromStdString(file));
  tick();
  // A failed listing of the target itself must also let the pass finish; a busy flag left set
  // would stop all later ticks.
  EXPECT_FALSE(c._engineBusy);
  EXPECT_EQ(captures().size(), 1u);
}

}  // namespace
