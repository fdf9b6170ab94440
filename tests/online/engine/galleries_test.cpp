// Gallery ids: the cache, creation on the double, the 30 s refusal memory,
// the 20 s of silence after no answer, the pass's 401 and the background
// lookups; and the active uploads' batch counts and speed, on a manual clock.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "media_double.h"
#include "online/engine/core/upload_rules.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;

namespace {

// The path names album 7, so creations in another album are not touched by the fault. As used here
// it answers one creation, and the next one gets the double's normal answer.
MediaFault galleryFault(int status, const std::string& body = "{}") {
  return MediaFault::answer("POST", "/api/v1/albums/7/galleries", status, body);
}

// The tests call the engine's lookup directly and judge it by three things: the returned id, the
// status it writes and the number of requests the double saw. An empty id always means no gallery
// here, and the status tells why: an HTTP code for an answer, 0 for no answer, -1 for a lookup
// held back without a request. Since 0 is also the status of success, the id has to be checked
// first.
class Galleries : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    startEngine();
  }
  // The synchronous lookup, on the engine queue.
  std::string lookup(const std::string& folder, int* status, const std::string& album = "7") {
    // onQueue() waits for the block, so writing to id and through status from the engine queue is
    // finished before the return.
    std::string id;
    onQueue([&] { id = engine->galleryIdForName(folder, album, "tok-1", status); });
    return id;
  }
  // Counts requests, refused ones included, not galleries made.
  int creations(const std::string& album = "7") { return count("POST", "/api/v1/albums/" + album + "/galleries"); }
};

TEST_F(Galleries, ACreatedGalleryIsCachedAndAskedForOnce) {
  // A value the lookup does not return, so the 0 below must have been written by it.
  int status = -5;
  const std::string id = lookup("Noah P", &status);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lookup("Noah P", &status), id);
  EXPECT_EQ(creations(), 1) << "the second lookup sends nothing";
  // The same folder name in another album is another gallery.
  const int before = count("POST", "/api/v1/albums/*");
  lookup("Noah P", &status, "8");
  EXPECT_EQ(count("POST", "/api/v1/albums/*"), before + 1);
}

// The first three cases have a success code but no id, a null id or one with path characters in
// it. The HTTP code is still passed on, so a 200 or 201 alone does not mean that there is a
// gallery.
TEST_F(Galleries, AnswersWithoutAUsableIdAreRefusalsTable) {
  struct Case {
    int status;
    std::string body;
    std::string logged;
  } cases[] = {
      {200, R"({"name":"A"})", "HTTP 200"},
      {201, R"({"id":null})", "HTTP 201"},
      {201, R"({"id":"12/../x"})", "HTTP 201"},
      {403, R"({"error":"forbidden","message":"no"})", "HTTP 403"},
      {500, "<html>", "HTTP 500"},
  };
  int n = 0;
  for (const auto& k : cases) {
    // A fresh name for each case: a refusal is remembered per folder, and a reused name would be
    // held back without reaching the next fault.
    const std::string folder = "F" + std::to_string(n++);
    media.scriptFault(galleryFault(k.status, k.body));
    int status = 0;
    EXPECT_EQ(lookup(folder, &status), "") << k.body;
    EXPECT_EQ(status, k.status) << k.body;
    EXPECT_NE(fieldLog().find("gallery for \"" + folder + "\" not ready (" + k.logged + ")"), std::string::npos)
        << k.body;
  }
}

TEST_F(Galleries, ARefusalIsRememberedThirtySeconds) {
  media.scriptFault(galleryFault(403));
  int status = 0;
  EXPECT_EQ(lookup("Anna", &status), "");
  EXPECT_EQ(status, 403);
  clock.advance(10);
  EXPECT_EQ(lookup("Anna", &status), "");
  EXPECT_EQ(status, -1);
  bool refused = false;
  onQueue([&] { refused = engine->galleryRecentlyRefused(orvanta::online::gallery_key("7", "Anna")); });
  EXPECT_TRUE(refused);
  EXPECT_EQ(creations(), 1);
  // Another folder is not held by it.
  EXPECT_FALSE(lookup("Ben", &status).empty());
  // 31 s after the refusal, so past its 30 s. The third creation is this one, after Anna's refused
  // one and Ben's.
  clock.advance(21);
  EXPECT_FALSE(lookup("Anna", &status).empty());
  EXPECT_EQ(creations(), 3);
}

TEST_F(Galleries, ARefusedSessionStopsThePassAndIsRememberedIntoTheNext) {
  media.scriptFault(galleryFault(401));
  int status = 0;
  EXPECT_EQ(lookup("Anna", &status), "");
  EXPECT_EQ(status, 401);
  bool dead = false;
  onQueue([&] { dead = engine->_passAuthDead; });
  EXPECT_TRUE(dead);
  // Ben was never refused, but the pass is marked dead, so he gets the 401 without a request.
  EXPECT_EQ(lookup("Ben", &status), "");
  EXPECT_EQ(status, 401) << "no more creations this pass";
  // A new pass: the 401 of less than 30 s ago sets it again.
  onQueue([&] { engine->_passAuthDead = false; });
  clock.advance(5);
  // The remembered refusal gives back 401 here, not the -1 of other refusals, and marks the new
  // pass dead as well.
  EXPECT_EQ(lookup("Anna", &status), "");
  EXPECT_EQ(status, 401);
  onQueue([&] { dead = engine->_passAuthDead; });
  EXPECT_TRUE(dead);
  EXPECT_EQ(creations(), 1);
}

TEST_F(Galleries, NoAnswerSilencesCreationTwentySeconds) {
  MediaFault f = galleryFault(0);
  // With no status and drop set, the request ends without any answer.
  f.status.reset();
  f.drop = true;
  media.scriptFault(f);
  int status = -5;
  EXPECT_EQ(lookup("Anna", &status), "");
  EXPECT_EQ(status, 0);
  double silent = 0;
  onQueue([&] { silent = engine->_serverSilentUntil; });
  EXPECT_NEAR(silent - clock.now(), 20, 0.01);
  EXPECT_NE(fieldLog().find("gallery for \"Anna\" not ready (no answer from the server)"), std::string::npos);
  const int sent = creations();
  // The silence holds every folder's creation, so Ben is held back although only Anna's request
  // failed.
  EXPECT_EQ(lookup("Ben", &status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(creations(), sent);
  clock.advance(31);
  EXPECT_FALSE(lookup("Ben", &status).empty());
}

TEST_F(Galleries, TheRateLimitHoldHoldsTheLookup) {
  onQueue([&] { engine->_rateLimitHoldUntil = clock.now() + 5; });
  int status = 0;
  EXPECT_EQ(lookup("Anna", &status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(creations(), 0);
}

TEST_F(Galleries, BackgroundLookupsRunFourAtMostAndOnePerKey) {
  MediaFault slow = galleryFault(201, R"({"id":555,"name":"x"})");
  slow.status.reset();
  slow.body.reset();
  // Half a second keeps the first lookups in flight while the others are asked for; the double
  // then answers in its own way.
  slow.delay = 0.5;
  slow.count = 0;
  media.scriptFault(slow);
  size_t inFlight = 0;
  // Asking and counting share one block on the queue. Of the six names, the second "A" joins the
  // lookup under way and "E" exceeds the limit of four, which leaves A, B, C and D.
  onQueue([&] {
    engine->resolveGalleryOffQueue("", "7", "tok-1");  // an empty name does nothing
    for (const char* name : {"A", "A", "B", "C", "D", "E"}) engine->resolveGalleryOffQueue(name, "7", "tok-1");
    inFlight = engine->_galleryLookups.size();
  });
  EXPECT_EQ(inFlight, 4u);
  ASSERT_TRUE(waitUntil([&] {
    size_t left = 1;
    onQueue([&] { left = engine->_galleryLookups.size(); });
    return left == 0;
  }));
  EXPECT_EQ(creations(), 4);
  std::map<std::string, std::string> ids;
  onQueue([&] { ids = engine->_galleryIds; });
  for (const char* name : {"A", "B", "C", "D"}) EXPECT_TRUE(ids.count(orvanta::online::gallery_key("7", name))) << name;
  EXPECT_FALSE(ids.count(orvanta::online::gallery_key("7", "E"))) << "tried again at a later look";
}

TEST_F(Galleries, DelayedPumpKicksCoalesce) {
  auto passes = [&] {
    int n = 0;
    onQueue([&] { n = engine->_pumpPasses; });
    return n;
  };
  // Passes left from the start run out first, so that the count taken next is stable.
  drainEngine();
  const int before = passes();
  // Due at 2 s: nothing has run at 1.9 s, and at 2.1 s exactly one pass has, for all three asks.
  engine->repumpAfter(2);
  engine->repumpAfter(0.5);  // dropped: the armed kick serves it
  engine->repumpAfter(0);
  settle();
  clock.advance(1.9);
  drainEngine();
  EXPECT_EQ(passes(), before);
  clock.advance(0.2);
  drainEngine();
  EXPECT_EQ(passes(), before + 1);
  // Once it has run, the next ask arms a new kick (at least 0.05 s away).
  engine->repumpAfter(0);
  settle();
  drainEngine();
  EXPECT_EQ(passes(), before + 1);
  clock.advance(0.05);
  drainEngine();
  EXPECT_EQ(passes(), before + 2);
}

// ---------------------------------------------------------------- active uploads and speed

class ActiveUploads : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Signed out, without an album or photos, the engine has no uploads of its own to disturb the
    // counts and speeds set by hand.
    c = &startEngine(false, "");
  }
  OrvantaOnlineController* c = nullptr;
};

TEST_F(ActiveUploads, BatchCountsFollowTheQueue) {
  c->_queuedCount = 5;
  engine->registerActiveUpload("u1", "a.jpg", 100);
  EXPECT_EQ(engine->_batchDone, 0);
  EXPECT_EQ(engine->_batchTotal, 5);
  engine->unregisterActiveUpload("u1", true);
  engine->registerActiveUpload("u2", "b.jpg", 100);
  engine->unregisterActiveUpload("u2", true);
  c->_queuedCount = 8;  // three more photos were queued meanwhile
  // The total is what is done plus what is queued: 0 + 5 at first, now 2 + 8 = 10.
  engine->registerActiveUpload("u3", "c.jpg", 100);
  EXPECT_EQ(engine->_batchDone, 2);
  EXPECT_EQ(engine->_batchTotal, 10);
  // A failure does not count as done.
  engine->unregisterActiveUpload("u3", false);
  EXPECT_EQ(engine->_batchDone, 2);
}

TEST_F(ActiveUploads, ANewBatchBeginsAfterTheLastOneIsDone) {
  c->_queuedCount = 1;
  engine->registerActiveUpload("u1", "a.jpg", 100);
  engine->unregisterActiveUpload("u1", true);
  EXPECT_EQ(engine->_batchDone, 1);
  EXPECT_EQ(engine->_batchTotal, 1);
  // The last batch stood at 1 of 1, so the next upload starts from 0 of 2; carried on, it would
  // show 1 of 3.
  c->_queuedCount = 2;
  engine->registerActiveUpload("u2", "b.jpg", 100);
  EXPECT_EQ(engine->_batchDone, 0);
  EXPECT_EQ(engine->_batchTotal, 2);
}

TEST_F(ActiveUploads, EntriesAndTheirSpeedWindow) {
  engine->registerActiveUpload("u1", "", 1000);
  engine->updateActiveUpload("u1", 500, 0);
  QVariantMap e = c->_activeUploads.value("u1").toMap();
  EXPECT_EQ(e.value("name").toString(), "?");
  EXPECT_EQ(e.value("sent").toLongLong(), 500);
  EXPECT_EQ(e.value("total").toLongLong(), 1000) << "a total of 0 keeps the old one";
  EXPECT_EQ(e.value("bps").toDouble(), 0) << "a window shorter than 0.4 s changes nothing";
  clock.advance(0.5);
  // The short update before did not restart the window, so it still runs from the registration:
  // 900 bytes in 0.5 s are 1800 per second. The byte count grows by the differences, 500 and then
  // 400.
  engine->updateActiveUpload("u1", 900, 2000);
  e = c->_activeUploads.value("u1").toMap();
  EXPECT_NEAR(e.value("bps").toDouble(), 1800, 1e-6);
  EXPECT_EQ(e.value("total").toLongLong(), 2000);
  EXPECT_EQ(engine->_bytesAccum, 900);
  // Sent going down (the bytes started again) adds nothing.
  engine->updateActiveUpload("u1", 100, 0);
  EXPECT_EQ(engine->_bytesAccum, 900);
  // Registered again: a fresh entry.
  engine->registerActiveUpload("u1", "a.jpg", 1000);
  EXPECT_EQ(c->_activeUploads.value("u1").toMap().value("sent").toLongLong(), 0);
  engine->updateActiveUpload("gone", 10, 10);  // not registered: ignored
  EXPECT_FALSE(c->_activeUploads.contains("gone"));
}

// Each tick weighs the last second's bytes with 0.6 and the old speed with 0.4. The first gives
// 0.6 × 1000000 = 600000; without new bytes each later one leaves 0.4 of the speed: 240000, 96000,
// 38400 and so on.
TEST_F(ActiveUploads, TheSpeedDecaysAfterTheLastUploadAndTheTimerStops) {
  engine->registerActiveUpload("u1", "a.jpg", 1 << 24);
  engine->updateActiveUpload("u1", 1000000, 0);
  engine->unregisterActiveUpload("u1", true);
  clock.advance(1);  // the tick: 0.6 of the second's bytes
  EXPECT_NEAR(engine->_aggBps, 600000, 1e-6);
  std::vector<double> seen;
  // The seventh round would reach about 983, below 1024, and stops the timer; 12 only bounds the
  // loop should it keep running.
  for (int i = 0; i < 12 && engine->_speedTimerRunning; ++i) {
    clock.advance(1);
    seen.push_back(engine->_aggBps);
  }
  ASSERT_GE(seen.size(), 3u);
  EXPECT_NEAR(seen[0], 240000, 1e-6);
  EXPECT_NEAR(seen[1], 96000, 1e-6);
  EXPECT_FALSE(engine->_speedTimerRunning);
  EXPECT_EQ(engine->_aggBps, 0) << "stopped below 1 KiB/s, shown as 0";
  // Units step at 1024: 1023 is still shown in bytes, and 1048576 is 1024 × 1024.
  EXPECT_EQ(engine->fmtSpeed(2048), "2 KB/s");
  EXPECT_EQ(engine->fmtSpeed(1048576), "1.0 MB/s");
  EXPECT_EQ(engine->fmtSpeed(1023), "1023 B/s");
}

}  // namespace
