// Finishing an upload: what each failure category stores, logs and holds,
// with the governor and the slot, on the engine queue over a real database.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "media_double.h"

using orvanta::online::FailureCategory;
using orvanta::test::EngineFixture;

namespace {

// Each test sends one recorded photo through a chosen failure and then checks the row in the
// database, the log and the engine's holds. SetUp leaves exactly one capture waiting, and finish()
// can be called repeatedly on it because it requeues and claims the row first.
class Finishing : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Set before the engine starts, so the tick below records the photo without uploading it.
    // Otherwise the engine could claim the row itself and compete with finish() for it.
    prefs().setBool("OrvantaMediaUploadsPaused", true);
    path = photo("Anna/Anna_0001.jpg");
    c = &startEngine();
    tick();  // recorded, not sent
    uuid = row(path).uuid;
    // A fatal failure here keeps the test body from running with an empty uuid.
    ASSERT_FALSE(uuid.empty());
  }
  // The upload claimed afresh, then finished with this result.
  void finish(FailureCategory category, const std::string& code, const std::string& message, int retries,
              int64_t retryAfter = -1, bool holdsSlot = true) {
    // One synchronous block on the engine queue, so no pass of the engine can come between the
    // claim and its result, and the arguments outlive their use.
    onQueue([&] {
      auto& db = *controller->_db;
      // An earlier finish() may have left the row failed or needing attention; requeued, it can be
      // claimed again at once.
      db.requeue_capture("prod", uuid);
      orvanta::online::UploadItem item;
      ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
      if (holdsSlot) engine->takeSlot(uuid);
      engine->finishUpload(uuid, false, "", category, code, message, retries, "Anna_0001.jpg", retryAfter, holdsSlot);
    });
    // Lets the main-thread work that the result posted run, so the note can be read afterwards.
    settle();
  }
  std::string path, uuid;
  // Not owned: the fixture's controller holds the object.
  OrvantaOnlineController* c = nullptr;
};

TEST_F(Finishing, WhatEachFailureStoresAndLogsTable) {
  // retries is the number of failures before this one. With 0 the log says "retry 1 of 3"; with 3
  // no retry is left, so the row needs attention "after 4 tries". Lost upload access goes there on
  // the first try. An empty logged means that the log is not checked.
  struct Case {
    FailureCategory category;
    std::string code, message;
    int retries;
    std::string state;  // after it
    std::string logged;
  } cases[] = {
      {FailureCategory::Rejected, "finalize", "finalize failed (HTTP 409)", 0, "failed",
       "upload Anna_0001.jpg: finalize failed (HTTP 409) — retry 1 of 3 before it needs attention"},
      {FailureCategory::Rejected, "finalize", "finalize failed (HTTP 409)", 2, "failed",
       "upload Anna_0001.jpg: finalize failed (HTTP 409) — retry 3 of 3 before it needs attention"},
      {FailureCategory::Rejected, "finalize", "finalize failed (HTTP 409)", 3, "user_action_required",
       "needs attention: Anna_0001.jpg — finalize failed (HTTP 409) (finalize) after 4 tries"},
      {FailureCategory::NoUploadAccess, "403", "no upload access to this album", 0, "user_action_required",
       "needs attention: Anna_0001.jpg — no upload access to this album (403) after 1 try"},
      {FailureCategory::Offline, "offline", "offline", 1, "failed", ""},
  };
  // The log grows from case to case, so each expected text must differ from the earlier ones to
  // prove its own case.
  for (const auto& k : cases) {
    finish(k.category, k.code, k.message, k.retries);
    const auto r = row(path);
    EXPECT_EQ(r.state, k.state) << k.message << " " << k.retries;
    EXPECT_EQ(r.code, k.code);
    if (!k.logged.empty()) EXPECT_NE(fieldLog().find(k.logged), std::string::npos) << k.logged;
    EXPECT_EQ(c->_lastUploadNote.toStdString(), "Last error: " + k.message);
  }
}

TEST_F(Finishing, RateLimitsAndFullStorageHoldEveryUpload) {
  finish(FailureCategory::RateLimited, "429", "rate limited — waiting", 0, 5);
  double hold = 0;
  onQueue([&] { hold = engine->_rateLimitHoldUntil; });
  EXPECT_NEAR(hold - clock.now(), 5, 0.01);
  EXPECT_EQ(c->_lastUploadNote, "rate limited — waiting") << "the message itself";
  finish(FailureCategory::QuotaFull, "quota", "storage full", 0);
  double quota = 0;
  onQueue([&] { quota = engine->_quotaHoldUntil; });
  EXPECT_NEAR(quota - clock.now(), 900, 0.01);
  EXPECT_TRUE(engine->_quotaHeld);
  EXPECT_EQ(c->_lastUploadNote, "storage full");
}

TEST_F(Finishing, AnExpiredLinkDropsEveryCachedTarget) {
  onQueue([&] {
    engine->_presigned["other"] = OrvantaUploadEngine::Presigned{};
  });
  // The cached target belongs to another upload, so an empty cache shows that one expired link
  // clears them all.
  finish(FailureCategory::StorageRetry, "expired", "upload link expired", 5);
  size_t kept = 1;
  onQueue([&] { kept = engine->_presigned.size(); });
  EXPECT_EQ(kept, 0u);
  EXPECT_NE(fieldLog().find("upload Anna_0001.jpg: its upload link had expired; cached links dropped, presigning afresh"),
            std::string::npos);
}

TEST_F(Finishing, CongestionHalvesTheGovernorDownToItsFloor) {
  // From 3 the limit falls to 2, and a second stall leaves it at 2, which is the floor.
  onQueue([&] { engine->_gov.limit = 3; });
  finish(FailureCategory::Interrupted, "stall", "no progress for 90 s", 0);
  int limit = 0;
  onQueue([&] { limit = engine->_gov.limit; });
  EXPECT_EQ(limit, 2);
  EXPECT_NE(fieldLog().find("uploads: 2 at once now (no progress for 90 s)"), std::string::npos);
  // The second search starts at this offset, past the line the first stall logged.
  const size_t logged = fieldLog().size();
  finish(FailureCategory::Interrupted, "stall", "no progress for 90 s", 0);
  onQueue([&] { limit = engine->_gov.limit; });
  EXPECT_EQ(limit, 2);
  EXPECT_EQ(fieldLog().find("at once now", logged), std::string::npos) << "no change, no line";
}

TEST_F(Finishing, AResultWithoutASlotLeavesSlotsAndEntriesAlone) {
  onQueue([&] { engine->takeSlot("someone-else"); });
  engine->registerActiveUpload(uuid, "Anna_0001.jpg", 100);
  // holdsSlot is false, so the result must free neither the other upload's slot nor this photo's
  // active entry.
  finish(FailureCategory::Offline, "offline", "offline", 0, -1, false);
  size_t held = 0;
  onQueue([&] { held = engine->_slotHolders.size(); });
  EXPECT_EQ(held, 1u);
  EXPECT_TRUE(c->_activeUploads.contains(QString::fromStdString(uuid)));
}

}  // namespace
