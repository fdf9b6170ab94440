// Storage targets asked for ahead in batches, and finalizes sent in batches,
// while the service offers batch calls; against the Orvanta Media double on a
// manual clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "media_double.h"
#include "online/engine/core/upload_rules.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;
using orvanta::test::MediaRequest;

namespace {

// 101 is the id the double gives to the first gallery made, which annasGallery asserts. A test
// that made another gallery first would not reach these paths.
const std::string kPresignBatch = "/api/v1/galleries/101/uploads/presign-batch";
const std::string kFinalizeBatch = "/api/v1/galleries/101/uploads/finalize-batch";

// The length is compared first, because subtracting a longer tail from s.size() would wrap around
// in an unsigned type.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Starts the engine with batch calls on offer, records photos, and reads or sets the engine's
// inner state on the engine's own queue, so that a test can call single passes by hand and look at
// what they leave behind.
class BatchFixture : public EngineFixture {
 protected:
  // Full waits: no test here waits for a request to time out, and a loaded
  // machine must not turn a slow answer into none.
  void SetUp() override {
    EngineFixture::SetUp();
    orvanta::test::pointHttpAt(media, 1.0);
  }
  // Signed in with album 7, the service offering batch calls.
  OrvantaOnlineController& startBatched(bool paused) {
    // The capability has to be in the version answer before the engine starts; the wait below ends
    // once the engine has read it and set _batchOffered to 1.
    media.setVersion({{"capabilities", {{"upload_batch", true}}}});
    // Set before the start, so that the engine begins paused and no photo is claimed before the
    // test takes over.
    if (paused) prefs().setBool("OrvantaMediaUploadsPaused", true);
    auto& c = startEngine();
    EXPECT_TRUE(waitUntil([&] { return c._batchOffered.load() == 1; }));
    return c;
  }
  void photos(int n, const std::string& folder = "Anna") {
    for (int i = 1; i <= n; ++i) {
      char name[64];
      // Photo 1 of Anna becomes Anna/Anna_0001.JPG with 101 bytes, photo 2 has 102, and so on, so
      // name and size both show which photo a target was made for.
      std::snprintf(name, sizeof name, "%s/%s_%04d.JPG", folder.c_str(), folder.c_str(), i);
      photo(name, std::string(100 + i, 'p'));
    }
  }
  // Runs f with the engine on its queue.
  template <class F>
  auto eng(F f) {
    // The result is default-constructed before f runs, so f cannot return void; that is why
    // callers with nothing to report end in return 0.
    decltype(f(*engine)) out{};
    // sync comes back only after f has run, so captures by reference stay valid, and nothing else
    // on the queue can come between the steps of one f.
    controller->_engineQueue->sync([&] { out = f(*engine); });
    return out;
  }
  std::string token() { return controller->_tokens.access_token; }
  // Creates Anna's gallery (101) as the engine does, and remembers it.
  void annasGallery() {
    const std::string id = eng([&](OrvantaUploadEngine& e) { return e.galleryIdForName("Anna", "7", token(), nullptr); });
    ASSERT_EQ(id, "101");
  }
  // n photos of Anna recorded and her gallery made, uploads paused.
  void annaWaiting(int n) {
    photos(n);
    startBatched(true);
    // The tick records the photos as captures; as uploads are paused, all n are still waiting
    // afterwards.
    tick();
    annasGallery();
  }
  // Every presign batch from now on goes unanswered (every one: libcurl sends
  // a request again once when a kept-alive connection drops it).
  void presignBatchesUnanswered() {
    MediaFault f = faultOn(kPresignBatch, std::nullopt);
    f.drop = true;
    // With a limited count, libcurl's repeated request could outlast the fault and get the route's
    // own answer, and the batch would count as answered.
    f.count = 0;
    media.scriptFault(f);
  }
  // One presign-ahead pass, waited for until its batches are answered.
  void presignAheadAndWait() {
    eng([&](OrvantaUploadEngine& e) {
      e.presignAhead(token(), "7");
      return 0;
    });
    // The pass returns before its answers are in, so the counter of batches in flight is polled on
    // the engine queue. A pass that sends nothing leaves it at 0 and the wait ends at once. The
    // drain then lets already queued work finish.
    ASSERT_TRUE(waitUntil([&] { return eng([](OrvantaUploadEngine& e) { return e._presignBatchesInFlight; }) == 0; }));
    drainEngine();
  }
  // Compares the end of the path, so "/uploads/presign" finds the per-photo calls and not those to
  // "/uploads/presign-batch".
  std::vector<MediaRequest> requestsTo(const std::string& tail) {
    std::vector<MediaRequest> out;
    for (const auto& r : media.requests())
      if (r.method == "POST" && endsWith(r.path, tail)) out.push_back(r);
    return out;
  }
  size_t listed(const MediaRequest& r, const char* member) {
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
    // object; it counts as 0 entries, just like a body without the list.
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains(member) && j[member].is_array() ? j[member].size() : 0;
  }
  std::string galleryOf(const std::string& uuid) {
    return onEngine([&](orvanta::online::Db& db) {
      orvanta::online::Db::CaptureInfo cap;
      db.get_capture("prod", uuid, &cap);
      return cap.gallery_id;
    });
  }
  // Peeks without claiming, so the photos stay in line and can be looked at repeatedly.
  std::vector<std::string> waiting(int limit = 100) {
    return onEngine([&](orvanta::online::Db& db) {
      std::vector<std::string> uuids;
      db.peek_claimable_uploads("prod", limit, &uuids);
      return uuids;
    });
  }
  // Without a status the route's own answer stays in place, for trim or drop to work on, and the
  // body argument is not used.
  static MediaFault faultOn(const std::string& path, std::optional<int> status, const std::string& body = "{}") {
    MediaFault f;
    f.method = "POST";
    f.path = path;
    f.status = status;
    if (status) f.body = body;
    return f;
  }
};

// ---------------------------------------------------------------- the whole road

TEST_F(BatchFixture, SixtyPhotosOfOneGalleryArePresignedAsFiftyAndTenAndFinalizedInBatches) {
  photos(60);
  startBatched(false);
  ASSERT_TRUE(uploadAll(30)) << queueDump();
  const auto presigns = requestsTo("/presign-batch");
  ASSERT_EQ(presigns.size(), 2u);
  EXPECT_EQ(listed(presigns[0], "files"), 50u);
  EXPECT_EQ(listed(presigns[1], "files"), 10u);
  EXPECT_TRUE(requestsTo("/uploads/presign").empty()) << "no photo presigned by itself";
  EXPECT_TRUE(requestsTo("/uploads/finalize").empty()) << "no single finalize";
  // How many finalize batches there are depends on how the uploads finish, so only the limit of 50
  // for each and the sum of 60 are checked.
  size_t finalized = 0;
  for (const auto& r : requestsTo("/finalize-batch")) {
    EXPECT_LE(listed(r, "items"), 50u);
    finalized += listed(r, "items");
  }
  EXPECT_EQ(finalized, 60u);
  const auto galleries = media.galleries();
  ASSERT_EQ(galleries.size(), 1u);
  EXPECT_EQ(galleries[0].images.size(), 60u);
  // A mix-up inside a batch would still give 60 images. Comparing each remote id with the capture
  // of the same file name shows an answer given to the wrong photo.
  for (const auto& im : galleries[0].images)
    EXPECT_EQ(row(target + "/Anna/" + im.filename).remote, std::to_string(im.id)) << im.filename;
}

TEST_F(BatchFixture, AWrongLengthAnswerCachesNothingAndEveryPhotoStillGoesUp) {
  photos(4);
  MediaFault f = faultOn(kPresignBatch, std::nullopt);
  // The answer comes back one target short, three for four photos. Which photo lacks one cannot be
  // told, so none of the three may be used.
  f.trim = 1;
  media.scriptFault(f);
  startBatched(false);
  ASSERT_TRUE(uploadAll(20)) << queueDump();
  ASSERT_EQ(requestsTo("/presign-batch").size(), 1u) << "no second batch within the minute";
  EXPECT_EQ(requestsTo("/uploads/presign").size(), 4u) << "each photo presigned by itself";
  // The unusable batch answer is no failed attempt of any photo, so the retry counts stay at 0.
  for (const auto& cap : captures()) EXPECT_EQ(row(cap.final_path).retries, 0) << cap.final_path;
  EXPECT_NE(fieldLog().find("presign-batch for 4 photos not answered (HTTP 200) — per-photo calls for a minute"),
            std::string::npos);
}

// ---------------------------------------------------------------- presign ahead

TEST_F(BatchFixture, PresignAheadAsksOnlyWhenBatchesAreOfferedAndNotEnoughTargetsAreInHand) {
  photos(60);
  auto& c = startBatched(true);
  tick();
  annasGallery();
  const auto uuids = waiting();
  ASSERT_EQ(uuids.size(), 60u);

  // Not offered: nothing is asked and nothing is dropped, not even an expired target.
  c._batchOffered = 0;
  eng([&](OrvantaUploadEngine& e) {
    // The last member is the expiry time, here one second ago. While batches are not offered even
    // this entry must survive the pass.
    e._presigned[uuids[0]] = {"101", "s3", "k", "https://x", "a", {}, 101, e.now() - 1};
    return 0;
  });
  presignAheadAndWait();
  EXPECT_TRUE(requestsTo("/presign-batch").empty());
  EXPECT_EQ(eng([](OrvantaUploadEngine& e) { return e._presigned.size(); }), 1u);

  // 45 of the next 90 in hand: no request; the expired one is dropped at once.
  c._batchOffered = 1;
  eng([&](OrvantaUploadEngine& e) {
    // Photos 1 to 45 get targets good for another minute, and photo 0 still has its expired one.
    // Once that is dropped exactly 45 are left, which is just enough for the pass not to ask.
    for (int i = 1; i <= 45; ++i) e._presigned[uuids[i]] = {"101", "s3", "k", "https://x", "a", {}, 101, e.now() + 60};
    return 0;
  });
  presignAheadAndWait();
  EXPECT_TRUE(requestsTo("/presign-batch").empty());
  EXPECT_EQ(eng([&](OrvantaUploadEngine& e) { return e._presigned.count(uuids[0]); }), 0u);

  // Fewer in hand: one batch of the first 15 without a target; targets kept an hour.
  eng([&](OrvantaUploadEngine& e) {
    e._presigned.clear();
    // Every second photo from 15 to 59 gets a target, which makes 23, fewer than the 45 that kept
    // the last pass quiet.
    for (int i = 15; i < 60; i += 2) e._presigned[uuids[i]] = {"101", "s3", "k", "https://x", "a", {}, 101, e.now() + 60};
    return 0;
  });
  // Taken before the pass, because the hour a target is kept runs from this clock time.
  const double asked = clock.now();
  presignAheadAndWait();
  const auto sent = requestsTo("/presign-batch");
  ASSERT_EQ(sent.size(), 1u);
  // 37 photos have no target: the first 15, and the 22 even ones from 16 to 58. They all fit into
  // one batch.
  EXPECT_EQ(listed(sent[0], "files"), 60u - 23u);
  const auto first = eng([&](OrvantaUploadEngine& e) { return e._presigned.at(uuids[0]); });
  EXPECT_EQ(first.gallery, "101");
  EXPECT_EQ(first.strategy, "s3");
  EXPECT_EQ(first.filename, "Anna_0001.JPG");
  // 101 bytes is the size of photo 1, so the first target went to the first waiting photo.
  EXPECT_EQ(first.size, 101);
  EXPECT_FALSE(first.key.empty());
  EXPECT_EQ(first.headers.at("x-orvanta-key"), first.key);
  EXPECT_DOUBLE_EQ(first.expires_at, asked + 3600);

  // An hour on, the next pass drops them before asking again.
  clock.advance(3600);
  // Read in the same step: the new batch's answer may come at once.
  EXPECT_EQ(eng([&](OrvantaUploadEngine& e) {
              e.presignAhead(token(), "7");
              return e._presigned.size();
            }),
            0u);
  ASSERT_TRUE(waitUntil([&] { return eng([](OrvantaUploadEngine& e) { return e._presignBatchesInFlight; }) == 0; }));
  EXPECT_EQ(requestsTo("/presign-batch").size(), 2u);
  // All 60 photos lack a target again, but the request takes only 50 of them.
  EXPECT_EQ(listed(requestsTo("/presign-batch")[1], "files"), 50u) << "at most 50 in one batch";
}

TEST_F(BatchFixture, PhotosOfTwoGalleriesAndOneTokenSendTheFirstGalleryAndWaitForTheNext) {
  photos(2, "Anna");
  photos(2, "Ben");
  startBatched(true);
  tick();
  annasGallery();
  eng([&](OrvantaUploadEngine& e) { return e.galleryIdForName("Ben", "7", token(), nullptr); });
  // One token left in the bucket, refilled slowly.
  eng([&](OrvantaUploadEngine& e) {
    std::lock_guard<std::mutex> l(e._ctlLock);
    // At 0.5 tokens a second the next token takes 2 s, and the clock is not moved in this test, so
    // there is exactly one request to spend. The bucket is guarded by _ctlLock even on the engine
    // queue.
    e._ctl.rate = e._ctl.max_rate = 0.5;
    e._ctl.tokens = 1;
    // Without this the time since the last refill would be credited, and the second gallery could
    // find a token too.
    e._ctl.last = e.now();
    return 0;
  });
  presignAheadAndWait();
  // The flag shows that Ben's batch is put off for lack of a token, not forgotten.
  EXPECT_TRUE(eng([](OrvantaUploadEngine& e) { return e._presignBatchWaitingForToken; }));
  const auto sent = requestsTo("/presign-batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, kPresignBatch);
}

TEST_F(BatchFixture, ReadinessHoldsForAGalleryBeingMadeAndClaimsWithATargetInHand) {
  photos(1, "Anna");
  startBatched(true);
  tick();
  const std::string uuid = waiting().at(0);
  // No gallery yet: its creation starts and the pump holds while it runs.
  EXPECT_EQ(eng([&](OrvantaUploadEngine& e) {
              const int ready = e.nextClaimReadiness(token(), "7");
              EXPECT_EQ(e._galleryLookups.size(), 1u);
              return ready;
            }),
            0);
  ASSERT_TRUE(waitUntil([&] { return eng([](OrvantaUploadEngine& e) { return e._galleryLookups.size(); }) == 0; }));
  drainEngine();
  EXPECT_EQ(eng([&](OrvantaUploadEngine& e) { return e.nextClaimReadiness(token(), "7"); }), 1) << "gallery known";
  eng([&](OrvantaUploadEngine& e) {
    e._presigned[uuid] = {"101", "s3", "k", "https://x", "a", {}, 101, e.now() + 60};
    return 0;
  });
  EXPECT_EQ(eng([&](OrvantaUploadEngine& e) { return e.nextClaimReadiness(token(), "7"); }), 2);
}

TEST_F(BatchFixture, ReadinessWithFourCreationsInFlightHoldsWithoutAskingAnother) {
  photos(1, "Anna");
  startBatched(true);
  tick();
  const int ready = eng([&](OrvantaUploadEngine& e) {
    // Four made-up names of album 7 fill the limit of creations at one time. No request stands
    // behind them that would remove them later, so they are cleared by hand before the step ends.
    for (const char* other : {"B", "C", "D", "E"}) e._galleryLookups.insert(orvanta::online::gallery_key("7", other));
    const int r = e.nextClaimReadiness(token(), "7");
    EXPECT_EQ(e._galleryLookups.size(), 4u);
    e._galleryLookups.clear();
    return r;
  });
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(count("POST", "/api/v1/albums/7/galleries"), 0) << "no fifth creation";
}

// ---------------------------------------------------------------- the presign-batch answers

struct PresignCase {
  // What the service answers comes first, then what the engine must hold afterwards. The defaults
  // describe an answer that sets no retry time or hold, leaves batches offered and the gallery
  // known, and brings no target.
  const char* name;
  std::optional<int> status;  // none: the route's own answer
  std::string body;
  int trim = 0;
  bool drop = false;  // no answer
  // Counted in seconds from the clock time of the request, which does not move while the answer is
  // awaited.
  double retryIn = 0;  // 0: no retry time
  bool backoff = false;
  bool silent = false;
  // Expected _batchOffered afterwards: 0 once the answer shows that the service does not have the
  // call.
  int offered = 1;
  bool rateHold = false;
  bool authDead = false;
  bool galleryForgotten = false;
  size_t cached = 0;
  const char* log = nullptr;
};

class PresignAnswers : public BatchFixture, public ::testing::WithParamInterface<PresignCase> {};

TEST_P(PresignAnswers, AnswerTable) {
  const PresignCase& k = GetParam();
  annaWaiting(2);
  MediaFault f = faultOn(kPresignBatch, k.status, k.body);
  f.trim = k.trim;
  f.drop = k.drop;
  // libcurl sends a request again once when a kept-alive connection drops it.
  if (k.drop) f.count = 0;
  // Only these two statuses carry a retry time from the service; the engine must answer them with
  // its rate-limit hold and not with a batch retry time.
  if (k.status && (*k.status == 429 || *k.status == 503)) f.retry_after = "30";
  media.scriptFault(f);
  const double t = clock.now();
  presignAheadAndWait();
  media.clearFaults();
  // A dropped request may show up twice because of libcurl's repeat, so an exact count holds only
  // for answered ones.
  if (k.drop)
    ASSERT_GE(requestsTo("/presign-batch").size(), 1u);
  else
    ASSERT_EQ(requestsTo("/presign-batch").size(), 1u);
  struct Seen {
    double retryAt, silentUntil, rateHoldUntil;
    bool backoff, authDead;
    size_t cached;
    int noAnswers;
    bool galleryKnown;
  };
  // All values are copied in one step on the engine queue, so they belong to the same moment.
  const Seen s = eng([](OrvantaUploadEngine& e) {
    return Seen{e._presignBatchRetryAt, e._serverSilentUntil, e._rateLimitHoldUntil, e._presignBatchNetBackoff,
                e._passAuthDead, e._presigned.size(), e._presignBatchNoAnswers,
                e._galleryIds.count(orvanta::online::gallery_key("7", "Anna")) > 0};
  });
  EXPECT_DOUBLE_EQ(s.retryAt, k.retryIn > 0 ? t + k.retryIn : 0);
  EXPECT_EQ(s.backoff, k.backoff);
  EXPECT_EQ(s.noAnswers, k.backoff ? 1 : 0);
  EXPECT_DOUBLE_EQ(s.silentUntil, k.silent ? t + 15 : 0);
  // Only checks that a hold is in force after the request time; its exact length is left open.
  EXPECT_EQ(s.rateHoldUntil > t, k.rateHold);
  EXPECT_EQ(s.authDead, k.authDead);
  EXPECT_EQ(s.cached, k.cached);
  EXPECT_EQ(controller->_batchOffered.load(), k.offered);
  // When the gallery itself is gone, the remembered id and the one stored with each waiting photo
  // must both go, or the next batch would ask for the missing gallery again.
  EXPECT_EQ(s.galleryKnown, !k.galleryForgotten);
  for (const auto& uuid : waiting()) EXPECT_EQ(galleryOf(uuid).empty(), k.galleryForgotten) << uuid;
  for (const auto& cap : captures()) {
    const auto r = row(cap.final_path);
    EXPECT_EQ(r.state, "local_saved") << "a batch never fails an upload";
    EXPECT_EQ(r.retries, 0);
  }
  if (k.log) EXPECT_NE(fieldLog().find(k.log), std::string::npos) << k.log;
}

// Both bodies carry the same error code and differ only in the message. The first says that the
// gallery is missing, the second that the call does not exist, and the engine has to forget the
// gallery for one and turn batches off for the other.
const std::string kMissingGallery = R"({"error":"not_found","message":"No query results for model [Gallery] 101"})";
const std::string kNoRoute = R"({"error":"not_found","message":"The route could not be found."})";

// Values follow the members of PresignCase: name, status, body, trim, drop, retryIn, backoff,
// silent, offered, rateHold, authDead, galleryForgotten, cached, log; those left out keep their
// defaults. In url_empty_for_one the list has the right length, so the entry without a url is
// skipped and the other kept, even though its header value is a number. A 405 with an empty body
// means that the call is missing, while a 405 with a message about a record is an ordinary failure
// with a 60 s wait.
INSTANTIATE_TEST_SUITE_P(
    Batches, PresignAnswers,
    ::testing::Values(
        PresignCase{"targets", std::nullopt, "", 0, false, 0, false, false, 1, false, false, false, 2},
        PresignCase{"one_short", std::nullopt, "", 1, false, 60, false, false, 1, false, false, false, 0,
                    "presign-batch for 2 photos not answered (HTTP 200) — per-photo calls for a minute"},
        PresignCase{"not_an_object", 200, "[]", 0, false, 60, false, false, 1, false, false, false, 0,
                    "presign-batch for 2 photos not answered (HTTP 200)"},
        PresignCase{"targets_not_a_list", 200, R"({"targets":{"a":1}})", 0, false, 60},
        PresignCase{"url_empty_for_one", 200,
                    R"({"targets":[{"key":"k1","url":""},{"key":"k2","url":"https://x/2","headers":{"x":5}}]})", 0,
                    false, 0, false, false, 1, false, false, false, 1},
        PresignCase{"unauthorized", 401, "{}", 0, false, 6, false, false, 1, false, true},
        PresignCase{"rate_limited", 429, "{}", 0, false, 0, false, false, 1, true},
        PresignCase{"unavailable", 503, "{}", 0, false, 0, false, false, 1, true},
        PresignCase{"gallery_missing", 404, kMissingGallery, 0, false, 6, false, false, 1, false, false, true},
        PresignCase{"call_missing_404", 404, kNoRoute, 0, false, 0, false, false, 0, false, false, false, 0,
                    "presign-batch is not on this server (HTTP 404) — using the per-photo calls"},
        PresignCase{"call_missing_405_short_body", 405, "", 0, false, 0, false, false, 0},
        PresignCase{"record_missing_405", 405, kMissingGallery, 0, false, 60, false, false, 1, false, false, false, 0,
                    "presign-batch for 2 photos not answered (HTTP 405)"},
        PresignCase{"server_error", 500, "{}", 0, false, 60},
        PresignCase{"no_answer", std::nullopt, "", 0, true, 15, true, true, 1, false, false, false, 0,
                    "presign-batch for 2 photos got no answer — asking again in 15 s (1 in a row)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchFixture, UnansweredBatchesWaitFifteenFifteenThenSixtySeconds) {
  annaWaiting(2);
  presignBatchesUnanswered();
  // The first two unanswered batches are asked again after 15 s; the third in a row is treated
  // like any other failure and waits a minute.
  const std::vector<double> waits = {15, 15, 60};
  size_t sent = 0;
  for (size_t i = 0; i < waits.size(); ++i) {
    const double t = clock.now();
    presignAheadAndWait();
    ASSERT_GT(requestsTo("/presign-batch").size(), sent) << i;
    sent = requestsTo("/presign-batch").size();
    const auto [retryAt, noAnswers] = eng([](OrvantaUploadEngine& e) {
      return std::pair<double, int>(e._presignBatchRetryAt, e._presignBatchNoAnswers);
    });
    EXPECT_DOUBLE_EQ(retryAt - t, waits[i]) << i;
    // The count reads 1, 2 and then 0: the third no-answer starts it afresh.
    EXPECT_EQ(noAnswers, i < 2 ? int(i) + 1 : 0) << i;
    // Not before the retry time.
    clock.advance(waits[i] - 1);
    presignAheadAndWait();
    EXPECT_EQ(requestsTo("/presign-batch").size(), sent) << "nothing asked before the retry time";
    clock.advance(1);
  }
  EXPECT_NE(fieldLog().find("presign-batch for 2 photos not answered (no answer) — per-photo calls for a minute"),
            std::string::npos);
}

TEST_F(BatchFixture, AfterAnUnansweredBatchThePumpClaimsOnlyPhotosWithATarget) {
  annaWaiting(3);
  presignBatchesUnanswered();
  presignAheadAndWait();
  // This flag, and not the retry time alone, marks the back-off after a missing answer; the pump's
  // restraint below is tested in this state.
  ASSERT_TRUE(eng([](OrvantaUploadEngine& e) { return e._presignBatchNetBackoff; }));
  const auto uuids = waiting();
  eng([&](OrvantaUploadEngine& e) {
    e._presigned.clear();
    return 0;
  });
  eng([&](OrvantaUploadEngine& e) {
    e.pumpUploads(token(), "7");
    return 0;
  });
  drainEngine();
  EXPECT_EQ(waiting().size(), 3u) << "nothing claimed without a target";
  EXPECT_TRUE(requestsTo("/uploads/presign").empty());
}

}  // namespace

namespace {

TEST_F(BatchFixture, RestartLogsThePresignBackOffAndClearsEveryBatchBackOff) {
  photos(1);
  auto& c = startBatched(true);
  tick();
  // Each value is set to something other than its resting state, so that the check at the end
  // shows whether the restart clears it.
  eng([&](OrvantaUploadEngine& e) {
    e._presignBatchRetryAt = e.now() + 15;
    e._presignBatchNetBackoff = true;
    e._presignBatchNoAnswers = 2;
    e._finalizeAuthRefusals = 2;
    e._finalizeFailures = 1;
    e._finalizeRetryAt = e.now() + 8;
    e._presigned["x"] = {"101", "s3", "k", "https://x", "a", {}, 1, e.now() + 60};
    return 0;
  });
  c.restartUploads();
  ASSERT_TRUE(waitUntil([&] { return c._lastUploadNote.startsWith("Uploads restarted"); }));
  drainEngine();
  // The 15 s is the retry time set above, so the line has to be written before the restart clears
  // it.
  EXPECT_NE(fieldLog().find("batch presign backoff 15s, control rate 1000.00/s, batches on"), std::string::npos);
  const bool cleared = eng([](OrvantaUploadEngine& e) {
    return e._presignBatchRetryAt == 0 && !e._presignBatchNetBackoff && e._presignBatchNoAnswers == 0 &&
           e._finalizeAuthRefusals == 0 && e._finalizeFailures == 0 && e._finalizeRetryAt == 0 && e._presigned.empty();
  });
  EXPECT_TRUE(cleared);
}

}  // namespace

// ---------------------------------------------------------------- finalize batches

namespace {

// Works on photos that count as uploaded and only lack their finalize: claimed() takes them from
// the queue, parked() puts them on the waiting list, flush() tries to send them, and after() moves
// the clock for the delayed flushes.
class FinalizeBatches : public BatchFixture {
 protected:
  // n photos of Anna claimed, their bytes taken as stored under made-up keys;
  // `others` more wait to be uploaded.
  std::vector<std::string> claimed(int n, int others = 0) {
    annaWaiting(n + others);
    return eng([&](OrvantaUploadEngine& e) {
      // flushFinalize takes no token as an argument, so the one the pump would have stored must be
      // in place.
      e._pumpToken = token();  // as the last pump pass left it
      std::vector<std::string> uuids;
      for (int i = 0; i < n; ++i) {
        orvanta::online::UploadItem item;
        // The claim moves the photo to uploading, so it no longer counts as one still to be
        // uploaded; only the `others` do, and they decide whether a small batch waits for company.
        EXPECT_TRUE(controller->_db->claim_next_upload("prod", "app-worker", 180, &item));
        uuids.push_back(item.capture_uuid);
      }
      return uuids;
    });
  }
  // Parks them without a flush, as if parked `age` seconds ago.
  void parked(const std::vector<std::string>& uuids, double age = 0, const std::string& gallery = "101") {
    // The age goes into the parking time instead of the clock, so no timer is set off on the way.
    eng([&](OrvantaUploadEngine& e) {
      for (size_t i = 0; i < uuids.size(); ++i)
        e._finalizeWait.push_back({uuids[i], gallery, "key-" + uuids[i], "Anna_" + std::to_string(i) + ".JPG", 0,
                                   e.now() - age});
      return 0;
    });
  }
  // Flushes; true when a request went out at once.
  bool flush() {
    // Sending and looking happen in one step; looked at later, the answer could already have
    // cleared the flag.
    return eng([](OrvantaUploadEngine& e) {
      e.flushFinalize();
      return e._finalizeInFlight;
    });
  }
  bool inFlight() { return eng([](OrvantaUploadEngine& e) { return e._finalizeInFlight; }); }
  bool timerArmed() { return eng([](OrvantaUploadEngine& e) { return e._finalizeTimerArmed; }); }
  void waitForAnswers() {
    // Waits for requests that are out, not for a flush still on its timer, so photos may be parked
    // when this returns.
    ASSERT_TRUE(waitUntil([&] { return !inFlight(); }));
    drainEngine();
  }
  size_t parkedCount() { return eng([](OrvantaUploadEngine& e) { return e._finalizeWait.size(); }); }
  // n parked photos whose batch is sent and the next three answered with status.
  void sendAnsweredThreeTimes(int n, int status) {
    const auto uuids = claimed(n);
    MediaFault f = faultOn(kFinalizeBatch, status);
    // Covers the first request and two repeats. On return only the first has been answered; the
    // caller moves the clock to bring on the others.
    f.count = 3;
    media.scriptFault(f);
    parked(uuids);
    EXPECT_TRUE(flush());
    waitForAnswers();
  }
  // Moves the clock and lets a delayed flush reach the engine queue.
  void after(double seconds) {
    clock.advance(seconds);
    drainEngine();
  }
};

TEST_F(FinalizeBatches, TwentyFiveParkedGoAtOnceEvenWhenJustParked) {
  // The five photos left waiting matter: with nothing else to upload, the 24 would go at once too.
  const auto uuids = claimed(25, 5);
  parked(std::vector<std::string>(uuids.begin(), uuids.begin() + 24));
  EXPECT_FALSE(flush()) << "24 wait for company while others are to be uploaded";
  EXPECT_TRUE(timerArmed());
  parked({uuids[24]});
  EXPECT_TRUE(flush());
  waitForAnswers();
  const auto sent = requestsTo("/finalize-batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(listed(sent[0], "items"), 25u);
}

TEST_F(FinalizeBatches, ThreeParkedASecondAgoAreRetriedASecondLater) {
  const auto uuids = claimed(3, 2);
  // A small batch waits 2 s from its parking. One second is used up already, so at 1.9 s nothing
  // is sent, and at 2.1 s the delayed flush has gone out.
  parked(uuids, 1);
  EXPECT_FALSE(flush());
  after(0.9);
  EXPECT_FALSE(inFlight());
  EXPECT_TRUE(requestsTo("/finalize-batch").empty());
  after(0.2);
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() == 1; }));
  waitForAnswers();
  EXPECT_EQ(listed(requestsTo("/finalize-batch")[0], "items"), 3u);
}

TEST_F(FinalizeBatches, ThreeParkedWithNothingElseToUploadGoAtOnce) {
  // No others are left to upload, so three photos parked just now have nobody to wait for and do
  // not use up the 2 s.
  const auto uuids = claimed(3);
  parked(uuids);
  EXPECT_TRUE(flush());
  waitForAnswers();
}

TEST_F(FinalizeBatches, TheDelayedFlushLooksAgainAtLeastEveryThirtySeconds) {
  const auto uuids = claimed(5);
  eng([](OrvantaUploadEngine& e) {
    e.holdForRateLimit(50);
    return 0;
  });
  // Parked 5 s ago, the photo is past its wait for company, so the rate-limit hold of 50 s is the
  // only thing that keeps it back.
  parked({uuids[0]}, 5);
  EXPECT_FALSE(flush());
  after(29.9);
  EXPECT_FALSE(inFlight());
  after(0.2);  // the 30 s look: the hold still has 20 s
  EXPECT_FALSE(inFlight());
  EXPECT_TRUE(timerArmed());
  EXPECT_TRUE(requestsTo("/finalize-batch").empty());
  // 29.9, 0.2 and 20 s add up to 50.1 s, just past the hold.
  after(20);
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() == 1; }));
  waitForAnswers();
}

TEST_F(FinalizeBatches, AHoldLiftedEarlyIsNoticedAtTheThirtySecondLook) {
  const auto uuids = claimed(1, 4);
  eng([](OrvantaUploadEngine& e) {
    e.holdForRateLimit(50);
    return 0;
  });
  parked({uuids[0]}, 5);
  EXPECT_FALSE(flush());
  after(10);
  eng([](OrvantaUploadEngine& e) {
    // The hold is kept in two places, the second guarded by _ctlLock; both have to be cleared for
    // the flush to go through.
    e._rateLimitHoldUntil = 0;
    std::lock_guard<std::mutex> l(e._ctlLock);
    e._ctlHoldUntil = 0;
    return 0;
  });
  // Lifting the hold does not wake the timer, which was set for 30 s: at 10 + 19.9 s nothing has
  // gone out, and 0.2 s later the look finds the way free.
  after(19.9);
  EXPECT_TRUE(requestsTo("/finalize-batch").empty());
  after(0.2);
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() == 1; }));
  waitForAnswers();
}

TEST_F(FinalizeBatches, OnlyTheFirstParkedGalleryGoesInABatchAndTheNextFlushSendsTheOther) {
  const auto uuids = claimed(3);
  parked({uuids[0]}, 5, "101");
  parked({uuids[1]}, 5, "999");
  parked({uuids[2]}, 5, "101");
  EXPECT_TRUE(flush());
  // The test flushes only once; the second request follows by itself after the first is answered.
  // The first takes both photos of 101, though one of 999 was parked between them.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() == 2; }));
  waitForAnswers();
  const auto sent = requestsTo("/finalize-batch");
  EXPECT_EQ(sent[0].path, kFinalizeBatch);
  EXPECT_EQ(listed(sent[0], "items"), 2u);
  EXPECT_EQ(sent[1].path, "/api/v1/galleries/999/uploads/finalize-batch");
}

TEST_F(FinalizeBatches, SixtyParkedGoFiftyInTheFirstBatch) {
  const auto uuids = claimed(60);
  parked(uuids);
  EXPECT_TRUE(flush());
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() >= 1; }));
  EXPECT_EQ(listed(requestsTo("/finalize-batch")[0], "items"), 50u);
  waitForAnswers();
}

TEST_F(FinalizeBatches, EachResultFinishesItsOwnUpload) {
  const auto uuids = claimed(3);
  // The results carry no photo id, so they are matched by position: the first photo gets id 5001,
  // the second is refused with the reason given, and the empty third counts as refused without
  // one.
  media.scriptFault(faultOn(kFinalizeBatch, 200,
                            R"({"results":[{"id":5001},{"id":null,"error":"too big"},{}]})"));
  parked(uuids);
  EXPECT_TRUE(flush());
  waitForAnswers();
  EXPECT_EQ(parkedCount(), 0u);
  const auto rows = [&] {
    std::map<std::string, Row> out;
    // Keyed by uuid, so that the checks do not depend on captures() listing the photos in the
    // order they were claimed.
    for (const auto& cap : captures()) out[row(cap.final_path).uuid] = row(cap.final_path);
    return out;
  }();
  EXPECT_EQ(rows.at(uuids[0]).state, "complete");
  EXPECT_EQ(rows.at(uuids[0]).remote, "5001");
  EXPECT_EQ(rows.at(uuids[1]).message, "finalize refused: too big");
  EXPECT_EQ(rows.at(uuids[2]).message, "finalize refused: no reason given");
  EXPECT_EQ(rows.at(uuids[2]).code, "finalize");
  // A refusal inside an answered batch is final for this attempt and is not asked again with a
  // per-photo call.
  EXPECT_TRUE(requestsTo("/uploads/finalize").empty());
}

TEST_F(FinalizeBatches, TurnedOffWhileParkedTheNextFlushFinalizesEachByItself) {
  const auto uuids = claimed(2);
  controller->_batchOffered = 0;
  parked(uuids, 5);
  // The in-flight flag also covers per-photo finalizes, so flush() reports true although no batch
  // is sent.
  EXPECT_TRUE(flush());
  waitForAnswers();
  EXPECT_EQ(requestsTo("/uploads/finalize").size(), 2u);
  EXPECT_TRUE(requestsTo("/finalize-batch").empty());
}

struct FinalizeCase {
  const char* name;
  std::optional<int> status;  // none: the route's own answer
  std::string body;
  int trim = 0;
  bool drop = false;
  double retryIn = 0;
  // Ordinary failures and refused sign-ins are counted apart: a 401 raises refusals and leaves
  // failures at 0.
  int failures = 0;
  int refusals = 0;
  int offered = 1;
  bool rateHold = false;
  bool silent = false;
  // By default all three photos stay parked: their bytes are stored, so a failed batch must not
  // cost them their upload.
  size_t stillParked = 3;
  size_t singles = 0;
};

class FinalizeAnswers : public FinalizeBatches, public ::testing::WithParamInterface<FinalizeCase> {};

TEST_P(FinalizeAnswers, AnswerTable) {
  const FinalizeCase& k = GetParam();
  const auto uuids = claimed(3);
  MediaFault f = faultOn(kFinalizeBatch, k.status, k.body);
  f.trim = k.trim;
  f.drop = k.drop;
  if (k.drop) f.count = 0;
  if (k.status && (*k.status == 429 || *k.status == 503)) f.retry_after = "30";
  media.scriptFault(f);
  parked(uuids);
  const double t = clock.now();
  EXPECT_TRUE(flush());
  waitForAnswers();
  media.clearFaults();
  // The per-photo calls go out only after the batch's answer. Where none are expected the
  // condition holds at once.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/uploads/finalize").size() == k.singles; }));
  waitForAnswers();
  struct Seen {
    double retryAt, silentUntil, rateHoldUntil;
    int failures, refusals;
    size_t parked;
  };
  const Seen s = eng([](OrvantaUploadEngine& e) {
    return Seen{e._finalizeRetryAt, e._serverSilentUntil, e._rateLimitHoldUntil, e._finalizeFailures,
                e._finalizeAuthRefusals, e._finalizeWait.size()};
  });
  EXPECT_DOUBLE_EQ(s.retryAt, k.retryIn > 0 ? t + k.retryIn : 0);
  EXPECT_EQ(s.failures, k.failures);
  EXPECT_EQ(s.refusals, k.refusals);
  EXPECT_EQ(controller->_batchOffered.load(), k.offered);
  EXPECT_EQ(s.rateHoldUntil > t, k.rateHold);
  EXPECT_DOUBLE_EQ(s.silentUntil, k.silent ? t + 15 : 0);
  EXPECT_EQ(s.parked, k.stillParked);
  if (k.stillParked == 3)
    for (const auto& cap : captures()) EXPECT_EQ(row(cap.final_path).state, "uploading") << "parked, not failed";
}

// Values follow the members of FinalizeCase: name, status, body, trim, drop, retryIn, failures,
// refusals, offered, rateHold, silent, stillParked, singles. Only the two call_missing cases turn
// batches off, which empties the waiting list and sends three single finalizes. A missing gallery
// is an ordinary failure here, with a 4 s wait, for 404 and 405 alike.
INSTANTIATE_TEST_SUITE_P(
    Batches, FinalizeAnswers,
    ::testing::Values(
        FinalizeCase{"no_answer", std::nullopt, "", 0, true, 4, 1, 0, 1, false, true},
        FinalizeCase{"unauthorized", 401, "{}", 0, false, 6, 0, 1},
        FinalizeCase{"rate_limited", 429, "{}", 0, false, 0, 0, 0, 1, true},
        FinalizeCase{"unavailable", 503, "{}", 0, false, 0, 0, 0, 1, true},
        FinalizeCase{"call_missing_404", 404, kNoRoute, 0, false, 0, 0, 0, 0, false, false, 0, 3},
        FinalizeCase{"call_missing_405_short_body", 405, "", 0, false, 0, 0, 0, 0, false, false, 0, 3},
        FinalizeCase{"record_missing_404", 404, kMissingGallery, 0, false, 4, 1},
        FinalizeCase{"record_missing_405", 405, kMissingGallery, 0, false, 4, 1},
        FinalizeCase{"two_results_for_three", std::nullopt, "", 1, false, 4, 1},
        FinalizeCase{"not_an_object", 200, "[]", 0, false, 4, 1},
        FinalizeCase{"server_error", 500, "{}", 0, false, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinalizeBatches, UnansweredBatchesWaitFourEightSixteenThirtyTwoSeconds) {
  const auto uuids = claimed(2);
  MediaFault f = faultOn(kFinalizeBatch, std::nullopt);
  f.drop = true;
  f.count = 0;
  media.scriptFault(f);
  parked(uuids);
  EXPECT_TRUE(flush());
  // The wait doubles up to 32 s and stays there. However many answers are missing in these five
  // rounds, the photos are kept parked and never finalized one by one.
  for (double delay : {4, 8, 16, 32, 32}) {
    const double t = clock.now();
    // Each round first waits for the request that the previous round's last step set off; the test
    // itself flushes only once, before the loop.
    waitForAnswers();
    EXPECT_DOUBLE_EQ(eng([](OrvantaUploadEngine& e) { return e._finalizeRetryAt; }) - t, delay);
    EXPECT_EQ(parkedCount(), 2u) << "the photos are uploaded and wait";
    const size_t asked = requestsTo("/finalize-batch").size();
    after(delay - 0.5);
    EXPECT_FALSE(inFlight());
    EXPECT_EQ(requestsTo("/finalize-batch").size(), asked) << "not before the retry time";
    after(0.5);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() > asked; }));
  }
  waitForAnswers();
  EXPECT_NE(fieldLog().find("finalize-batch for 2 photos got no answer — asking again in 32 s; the photos are uploaded "
                            "and wait"),
            std::string::npos);
}

TEST_F(FinalizeBatches, OtherFailuresWaitFourThenEightThenGoOneByOne) {
  sendAnsweredThreeTimes(3, 500);
  // The clock has not moved since the answer, so the difference is the whole wait.
  EXPECT_DOUBLE_EQ(eng([](OrvantaUploadEngine& e) { return e._finalizeRetryAt - e.now(); }), 4);
  after(4);
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() == 2; }));
  waitForAnswers();
  EXPECT_DOUBLE_EQ(eng([](OrvantaUploadEngine& e) { return e._finalizeRetryAt - e.now(); }), 8);
  after(8);
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/uploads/finalize").size() == 3; }));
  waitForAnswers();
  // The third failed batch leads straight to the per-photo calls: the count stays at 3 and no
  // fourth batch is tried.
  EXPECT_EQ(requestsTo("/finalize-batch").size(), 3u);
  EXPECT_NE(fieldLog().find("finalize-batch failed three times (HTTP 500) — finalizing each photo by itself"),
            std::string::npos);
}

TEST_F(FinalizeBatches, TheThirdRefusalInARowFailsTheBatchAsSessionExpired) {
  sendAnsweredThreeTimes(2, 401);
  // i is the number of batch requests expected so far; the first was sent in the helper, and each
  // refusal is followed by a 6 s wait.
  for (int i = 2; i <= 3; ++i) {
    after(6);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/finalize-batch").size() == size_t(i); }));
    waitForAnswers();
  }
  // After the third 401 the photos leave the waiting list and fail with code 401, unlike after
  // three server errors, where they are finalized one by one.
  EXPECT_EQ(parkedCount(), 0u);
  EXPECT_EQ(eng([](OrvantaUploadEngine& e) { return e._finalizeAuthRefusals; }), 0) << "a later 401 counts afresh";
  for (const auto& cap : captures()) {
    const auto r = row(cap.final_path);
    EXPECT_EQ(r.code, "401");
    EXPECT_EQ(r.message, "session expired — sign in again");
  }
}

}  // namespace

namespace {

TEST_F(BatchFixture, ResumingForgetsTheUnansweredBatchesBackOff) {
  photos(1);
  startBatched(true);
  tick();
  eng([](OrvantaUploadEngine& e) {
    e._presignBatchRetryAt = e.now() + 15;
    // This flag marks the retry time as coming from missing answers, which is why a resume may
    // drop it: the connection may be back.
    e._presignBatchNetBackoff = true;
    e._presignBatchNoAnswers = 2;
    return 0;
  });
  engine->resumeUploadsNow("network back");
  drainEngine();
  const bool cleared = eng([](OrvantaUploadEngine& e) {
    return e._presignBatchRetryAt == 0 && !e._presignBatchNetBackoff && e._presignBatchNoAnswers == 0;
  });
  EXPECT_TRUE(cleared);
  // A retry time of another failure stays.
  eng([](OrvantaUploadEngine& e) {
    // The flag was cleared by the first resume, so this retry time stands for an answered failure,
    // and a resume must leave it in place.
    e._presignBatchRetryAt = e.now() + 60;
    return 0;
  });
  engine->resumeUploadsNow("wake");
  drainEngine();
  EXPECT_GT(eng([](OrvantaUploadEngine& e) { return e._presignBatchRetryAt; }), 0);
}

}  // namespace
