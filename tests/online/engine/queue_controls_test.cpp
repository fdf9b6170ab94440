// Clearing the queue and restarting uploads against the Orvanta Media double:
// the confirmation's texts, what is left out, what is put back in line, and
// that an upload in hand is never touched by either.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "media_double.h"
#include "online/db/db.h"
#include "platform/preferences/preferences.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;

namespace {

// The fixture brings three photos to two different stages. The double drops the finalize request
// of a, which leaves it parked in _finalizeWait, while b and cc stay at local_saved behind the
// pause. The tests then clear, restart or renew leases and check that a is treated apart from the
// other two. Its helpers move a between _finalizeWait and _singleRunWaits, and the engine must
// count it as in hand in both.
class QueueControls : public EngineFixture {
 protected:
  // Photo a is uploaded, its finalize unanswered: it waits in hand. Uploads
  // are paused afterwards and b and c come into the queue behind it.
  OrvantaOnlineController& oneInHandTwoWaiting() {
    a = photo("Anna/a.jpg", std::string(20000, 'z'));
    // Scripted before the engine starts: an answered finalize would complete a, and parked() would
    // not come true.
    media.scriptFault(MediaFault::dropped("POST", "/api/v1/galleries/101/uploads/finalize"));
    auto& c = startEngine();
    tick();
    EXPECT_TRUE(waitUntil([&] { return parked(); })) << queueDump();
    // Paused before b and c exist, so that neither can leave local_saved; the state checks below
    // rest on that.
    c._uploadsPaused = true;
    b = photo("Anna/b.jpg");
    cc = photo("Anna/c.jpg");
    tick();
    EXPECT_TRUE(waitUntil([&] { return parked(); })) << queueDump();
    EXPECT_EQ(row(b).state, "local_saved") << queueDump();
    EXPECT_EQ(row(cc).state, "local_saved");
    return c;
  }
  // In the finalize list, no finalize on its way.
  bool parked() {
    // The lambda writes to a local by reference, so this relies on onQueue having run it before it
    // returns. A finalize on its way makes the answer false even if the list still holds one
    // entry.
    bool yes = false;
    onQueue([&] { yes = engine->_finalizeWait.size() == 1 && !engine->_finalizeInFlight; });
    return yes;
  }
  std::vector<std::string> inHand() {
    std::vector<std::string> out;
    onQueue([&] { out = engine->uploadsInHand(); });
    return out;
  }
  // A parked upload taken into a run of single finalizes, as while its
  // request is on its way.
  void sendingItsFinalize() {
    // A failed ASSERT leaves only this lambda, which still keeps front() from being called on an
    // empty list.
    onQueue([&] {
      ASSERT_EQ(engine->_finalizeWait.size(), 1u);
      // The uuid is copied into the set before the list is cleared, since front() refers to an
      // element of that list.
      engine->_singleRunWaits.insert(engine->_finalizeWait.front().capture_uuid);
      engine->_finalizeWait.clear();
    });
  }
  // Undoes sendingItsFinalize(), which must have run first: begin() of an empty set may not be
  // dereferenced. Only the uuid was kept there, so the other fields are filled in anew, with the
  // gallery and file name that belong to a.
  void backToItsWait() {
    onQueue([&] {
      OrvantaFinalizeWait w;
      w.capture_uuid = *engine->_singleRunWaits.begin();
      w.gallery_id = "101";
      w.key = "k";
      w.filename = "a.jpg";
      w.parked_at = engine->now();
      engine->_singleRunWaits.clear();
      engine->_finalizeWait.push_back(w);
    });
  }
  // Runs one statement on the engine's database. It binds a single value, so the statement has to
  // name its row by ?1, and one step carries an UPDATE through.
  void sql(const std::string& statement, const std::string& uuid) {
    onEngine([&](orvanta::online::Db& db) {
      orvanta::online::Stmt st(db.connection(), statement.c_str());
      st.bind(1, uuid);
      st.step_row();
      return 0;
    });
  }
  // These hold what photo() returned, and row() finds the queue rows by them. A member called c
  // would be hidden by the local c that names the controller.
  std::string a, b, cc;
};

// The counts are passed straight to confirmClearUploads, so no photo has to be queued. A paragraph
// appears only when its count is above zero, and singular and plural wording are both covered.
TEST_F(QueueControls, TheConfirmationSays) {
  auto& c = startEngine();
  struct Case {
    // Uploads, renames and favorites, in the order confirmClearUploads takes them. inHand adds the
    // closing sentence about a photo already uploading, and leftOut adds the paragraph about
    // photos left out earlier.
    int u, r, f;
    bool inHand;
    int leftOut;
    QString title, message;
    QStringList buttons;
    // Index into buttons: 1 is Clear All, and -1 means that no button is destructive.
    long destructive;
  };
  const QString renames =
      "\n\nRenames and moves: not sent, and can't be brought back from the queue. Those photos keep their old name and "
      "gallery in Orvanta Media. Your folders on this computer don't change.";
  const QString favorites =
      "\n\nFavorites: not sent, and can't be brought back from the queue. Stars on this computer stay as they are; "
      "Orvanta "
      "Media keeps the favorites it has.";
  const QString clearTitle = "Clear all pending Orvanta Media activity?";
  const QStringList clearButtons{"Cancel", "Clear All"};
  // The first case has 5 photos left out and still says that nothing is waiting, because left-out
  // photos alone give nothing to clear.
  const std::vector<Case> cases = {
      {0,
       0,
       0,
       false,
       5,
       "Nothing waiting for Orvanta Media",
       "Every photo, rename and favorite has been sent to Orvanta Media, or is on its way now.",
       {"OK"},
       -1},
      {3, 1, 2, true, 0, clearTitle,
       "This clears 3 uploads, 1 rename and 2 favorites waiting for Orvanta Media.\n\nUploads: the photos stay on this "
       "computer and in your backup. To send them later, choose Orvanta Media ▸ Upload Photos Left Out…" +
           renames + favorites + "\n\nNothing already in Orvanta Media is deleted. A photo already uploading finishes.",
       clearButtons, 1},
      {1, 0, 0, false, 1, clearTitle,
       "This clears 1 upload waiting for Orvanta Media.\n\nUploads: the photo stays on this computer and in your "
       "backup. To "
       "send it later, choose Orvanta Media ▸ Upload Photos Left Out…\n\nAlready left out: 1 photo. Upload Photos Left "
       "Out… sends it too.\n\nNothing already in Orvanta Media is deleted.",
       clearButtons, 1},
      {0, 2, 0, false, 3, clearTitle,
       "This clears 2 renames waiting for Orvanta Media." + renames +
           "\n\nAlready left out: 3 photos. Upload Photos Left Out… sends them too.\n\nNothing already in Orvanta "
           "Media "
           "is deleted.",
       clearButtons, 1},
  };
  for (const auto& k : cases) {
    // Emptied for each case, so that index 0 is the sheet of this case.
    sheetsShown.clear();
    c.confirmClearUploads(k.u, k.r, k.f, k.inHand, k.leftOut);
    ASSERT_EQ(sheetsShown.size(), 1);
    EXPECT_EQ(sheetsShown[0].title, k.title);
    EXPECT_EQ(sheetsShown[0].message, k.message);
    EXPECT_EQ(sheetsShown[0].buttons, k.buttons);
    EXPECT_EQ(sheetsShown[0].destructive, k.destructive);
  }
  // Gives late work time to run. The one sheet counted is that of the last case; a second would be
  // a report of a clearing.
  settle();
  EXPECT_EQ(sheetsShown.size(), 1) << "Cancel clears nothing and reports nothing";
}

TEST_F(QueueControls, ClearingLeavesOutWhatWaitsWhileTheUploadInHandFinishes) {
  auto& c = oneInHandTwoWaiting();
  // With this answer the confirmation goes ahead, so a second sheet, the report, follows the
  // first.
  sheetAnswer = 1001;
  c.clearUploadQueue();
  ASSERT_TRUE(waitUntil([&] { return sheetsShown.size() == 2; }));
  // The 2 are b and cc. The upload in hand is not counted and shows only in the closing sentence.
  EXPECT_TRUE(sheetsShown[0].message.startsWith("This clears 2 uploads waiting for Orvanta Media."));
  EXPECT_TRUE(sheetsShown[0].message.endsWith("deleted. A photo already uploading finishes."));
  const QString note = "Cleared 2 uploads. 2 photos are left out; Upload Photos Left Out… sends them.";
  EXPECT_EQ(sheetsShown[1].title, "Orvanta Media queue cleared");
  EXPECT_EQ(sheetsShown[1].message, note);
  EXPECT_EQ(sheetsShown[1].buttons, QStringList{"OK"});
  EXPECT_EQ(c._lastUploadNote, note);
  EXPECT_EQ(c._excludedCount, 2);
  EXPECT_EQ(row(b).state, "left_out");
  EXPECT_EQ(row(cc).state, "left_out");
  EXPECT_EQ(row(a).state, "uploading");
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] operator cleared the Orvanta Media queue: 2 uploads left out, 0 renames "
                            "and 0 favorites cleared, 1 in hand kept"),
            std::string::npos);
  // Nothing waits any more; the one in hand finishes.
  media.clearFaults();
  // With the pause lifted, b staying left_out below is due to the clearing and not to the pause.
  c._uploadsPaused = false;
  clock.advance(4);
  tick();
  ASSERT_TRUE(waitUntil([&] { return row(a).state == "complete"; })) << queueDump();
  EXPECT_EQ(row(b).state, "left_out");
  sheetsShown.clear();
  c.clearUploadQueue();
  ASSERT_TRUE(waitUntil([&] { return sheetsShown.size() == 1; }));
  EXPECT_EQ(sheetsShown[0].title, "Nothing waiting for Orvanta Media") << "left-out photos do not count as waiting";
}

TEST_F(QueueControls, RestartPutsStuckUploadsBackClearsEveryHoldAndKeepsWhatIsInHand) {
  auto& c = oneInHandTwoWaiting();
  // b becomes the stuck one, with a next try so far off that waiting would not bring it back. cc
  // stays local_saved and is in line already, which is why the restart reports 1 photo and not 2.
  sql("UPDATE upload_queue SET state='failed', retry_count=2, next_attempt_at='2999-01-01T00:00:00Z' WHERE "
      "capture_uuid=?1;",
      row(b).uuid);
  prefs().setDouble("OrvantaControlPlaneRate", 0.05);
  // Every hold gets a value that the restart must reset. Those counted from now() reappear in the
  // log as 100s and 50s, so the engine's time must not move on before the restart.
  onQueue([&] {
    engine->_rateLimitHoldUntil = engine->now() + 100;
    engine->_quotaHoldUntil = engine->now() + 50;
    engine->_serverSilentUntil = engine->now() + 15;
    engine->_gov.limit = 2;
    engine->_galleryMiss["Anna"] = {engine->now(), 1};
    engine->_passAuthDead = true;
  });
  engine->_quotaHeld = true;
  // The fault case: its finalize is on its way while the restart comes.
  sendingItsFinalize();
  c._uploadsPaused = false;
  c.restartUploads();
  ASSERT_TRUE(waitUntil([&] { return c._lastUploadNote.startsWith("Uploads restarted"); }));
  EXPECT_EQ(c._lastUploadNote, "Uploads restarted — 1 photo back in line.");
  EXPECT_EQ(row(a).state, "uploading") << "an upload sending its finalize is not put back in line";
  EXPECT_FALSE(engine->_quotaHeld);
  const std::string log = fieldLog();
  EXPECT_NE(log.find("[Orvanta][SYNC] restart requested — queue: "), std::string::npos);
  // The log shows the state before the reset: b failed, cc local_saved, a uploading.
  // waiting-to-finalize is 0 because sendingItsFinalize() emptied that list.
  EXPECT_NE(log.find("1 failed, 1 local_saved, 1 uploading; moving=0 waiting-to-finalize=0; rate-limit hold 100s, "
                     "quota hold 50s, batch presign backoff 0s, control rate 1000.00/s, batches off"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Orvanta][SYNC] restart: 1 photo put back in line"), std::string::npos);
  onQueue([&] {
    EXPECT_EQ(engine->_rateLimitHoldUntil, 0);
    EXPECT_EQ(engine->_quotaHoldUntil, 0);
    EXPECT_EQ(engine->_serverSilentUntil, 0);
    EXPECT_EQ(engine->_gov.limit, engine->_gov.max);
    EXPECT_TRUE(engine->_galleryMiss.empty());
    EXPECT_FALSE(engine->_passAuthDead);
    // The control rate has its own lock, which is taken here even though the code already runs on
    // the engine's queue.
    std::lock_guard<std::mutex> l(engine->_ctlLock);
    EXPECT_DOUBLE_EQ(engine->_ctl.rate, 0.2);
    EXPECT_DOUBLE_EQ(engine->_ctl.max_rate, 0.2);
    EXPECT_EQ(engine->_ctlHoldUntil, 0);
  });
  // A restart while it waits in the finalize list keeps it too.
  backToItsWait();
  // b went back in line the first time, so this restart finds nothing to put back and its note
  // carries no count.
  c._lastUploadNote.clear();
  c.restartUploads();
  ASSERT_TRUE(waitUntil([&] { return c._lastUploadNote == "Uploads restarted."; }));
  EXPECT_EQ(row(a).state, "uploading");
}

TEST_F(QueueControls, TheLeaseOfAnUploadSendingItsFinalizeIsRenewed) {
  oneInHandTwoWaiting();
  sendingItsFinalize();
  const std::string uuid = row(a).uuid;
  // _finalizeWait is empty here, so a is found through _singleRunWaits alone.
  EXPECT_EQ(inHand(), std::vector<std::string>{uuid});
  sql("UPDATE upload_queue SET lease_expires_at='2000-01-01T00:00:00Z' WHERE capture_uuid=?1;", uuid);
  onQueue([&] {
    // Sets the last extension 31 seconds back, so that a renewal is due.
    engine->_slotLeasesExtendedAt = engine->now() - 31;
    engine->extendLeasesIfDue();
  });
  // The times are compared as text, which works because they start with the year: the old lease,
  // 2000-01-01, sorts before 2001, and a renewed one after it.
  EXPECT_GT(lease(uuid), "2001") << "renewed to end five minutes from now";
  backToItsWait();
}

}  // namespace
