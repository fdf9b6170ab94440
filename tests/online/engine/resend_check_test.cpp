// The online side of re-sending: the check against the upload database and
// the galleries' listings on the Orvanta Media double, and putting photos
// back in line. Uploads are paused, so nothing but the requests touches the
// seeded records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "media_double.h"
#include "tests/online/account/resend_requests.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;

namespace {

// Runs the text as it stands. A failed ASSERT returns from this helper only, so the caller goes on
// to its next statement.
void sql(sqlite3* db, const std::string& text) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << text;
}

// A test seeds capture and queue records, starts the engine, scripts what a gallery's listing
// answers, and then sends a check or a send request and compares the reply with the records.
// Seeding comes before startEngine(), so the engine finds the records in place.
class Resend : public orvanta::test::ResendRequests<EngineFixture> {
 protected:
  // Set before a test starts the engine, so that seeded rows in local_saved are not taken up for
  // upload.
  void SetUp() override {
    ResendRequests::SetUp();
    prefs().setBool("OrvantaMediaUploadsPaused", true);
  }
  // An aggregate whose last members may be left out: a photo is then not flagged, in album 7 and
  // in gallery 101. To set the album, missing has to be given too, as for "other" below.
  struct Photo {
    const char* uuid;
    const char* name;   // under /shoot/Anna
    const char* state;  // the queue row's state; "" removes it
    const char* asset;  // remote asset id
    bool missing = false;
    const char* album = "7";
    const char* gallery = "101";
  };
  static std::string pathOf(const char* name) { return std::string("/shoot/Anna/") + name; }
  // record_capture creates the records in their ordinary form, and the updates then force the
  // asset id, the missing flag and the queue state a test wants.
  void seedPhotos(const std::vector<Photo>& photos) {
    seed([&](orvanta::online::Db& db) {
      for (const auto& p : photos) {
        ASSERT_TRUE(db.record_capture(capture(p.uuid, pathOf(p.name)), "me", p.album, p.album, p.gallery));
        // The values are pasted into the SQL between single quotes, so seeds must not contain one.
        const std::string u = std::string("'") + p.uuid + "'";
        sql(db.connection(), std::string("UPDATE captures SET remote_asset_id='") + p.asset +
                                 "', remote_missing=" + (p.missing ? "1" : "0") + " WHERE capture_uuid=" + u + ";");
        // An empty state starts with the terminating zero and takes the else branch, which leaves
        // a capture without a queue row, as for "norow".
        if (*p.state)
          sql(db.connection(), std::string("UPDATE upload_queue SET state='") + p.state + "' WHERE capture_uuid=" + u + ";");
        else
          sql(db.connection(), "DELETE FROM upload_queue WHERE capture_uuid=" + u + ";");
      }
    });
  }
  // Scripts the answer to the image listing of one gallery. It stays scripted until used up or
  // cleared, so a test with several listings clears the faults in between.
  void listing(int status, const std::string& body, const std::string& gallery = "101", bool drop = false) {
    MediaFault f = MediaFault::answer("GET", "/api/v1/galleries/" + gallery + "/images", status, body);
    f.drop = drop;
    media.scriptFault(f);
  }
  // Reduces a reply to its seven counts. A key that is absent reads as 0 here, so the size of the
  // reply has to be checked separately where that matters.
  static std::map<std::string, int> counts(const QVariantMap& r) {
    std::map<std::string, int> out;
    for (const char* k : {"photos", "missing", "waiting", "present", "excluded", "otherAlbum", "unverified"})
      out[k] = r.value(k).toInt();
    return out;
  }
  // Reads the record on the engine's queue; sync returns only after the lambda has filled s.
  orvanta::online::Db::ResendStatus status(const std::string& uuid) {
    orvanta::online::Db::ResendStatus s;
    controller->_engineQueue->sync([&] { controller->_db->resend_status_of_capture("prod", uuid, &s); });
    return s;
  }
};

// The replies are compared right after the posts, with no waiting, so a refusal that came later
// would fail the test.
TEST_F(Resend, NotAvailableRepliesComeBeforeThePostReturns) {
  auto& c = startEngine(false, "");
  QList<QVariantMap> replies;
  OrvantaReply reply = [&](const QVariantMap& r) { replies << r; };
  OrvantaAnswer answer = orvanta_make_answer();
  OrvantaNotificationCenter::defaultCenter().post(
      "OrvantaOnlineResendCheck", {{"paths", QVariantList{"/a.jpg"}}, {"answer", orvanta_answer_variant(answer)}});
  EXPECT_TRUE(answer->isEmpty()) << "no reply block: nothing at all";
  struct Case {
    // The cases build on each other: each removes the obstacle before it and adds the next, for
    // instance sync goes back on as the album is cleared. Their order must be kept.
    std::function<void()> arrange;
    const char* why;
  } cases[] = {{[] {}, "not signed in"},
               {[&] { c._signedIn = true, c._syncEnabled = false; }, "sync is off"},
               {[&] { c._syncEnabled = true, c._selectedAlbumId.clear(); }, "no album chosen"},
               {[&] { c._selectedAlbumId = "7", c._dbOk = false; }, "not set up on this computer"}};
  for (const auto& k : cases) {
    k.arrange();
    replies.clear();
    OrvantaNotificationCenter::defaultCenter().post(
        "OrvantaOnlineResendCheck", {{"paths", QVariantList{"/a.jpg"}}, {"reply", orvanta_reply_variant(reply)}});
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineResendSend",
                                                    {{"requeue", QVariantList{"u1"}}, {"reply", orvanta_reply_variant(reply)}});
    // Both requests, check and send, must be refused with this same map and no further keys.
    const QVariantMap expected{{"available", false}, {"why", QString::fromUtf8(k.why)}};
    EXPECT_EQ(replies, QList<QVariantMap>({expected, expected}));
  }
  c._dbOk = true;
}

// Fifteen entries go in and 12 count as photos: the raw file, the TIFF and the number 7 are passed
// over. The 12 split into 7 missing, 2 waiting, 1 present, 1 excluded and 1 in another album.
TEST_F(Resend, TheCheckSortsEachPhotoIntoOneCount) {
  // An excluded photo: on disk before the shoot, never recorded.
  const std::string before = orvanta::folders::applicationSupport() + "/before";
  // The file has to be on disk before exclude_existing_photos is called for its folder.
  std::filesystem::create_directories(before);
  std::ofstream(before + "/old.jpg") << "x";
  seedPhotos({{"up", "up.jpg", "complete", "9001"},
              {"gone", "gone.jpg", "complete", "9002"},
              {"flagged", "flagged.jpg", "complete", "9003", true},
              {"other", "other.jpg", "complete", "9004", false, "8"},
              {"queued", "queued.jpg", "local_saved", ""},
              {"failed", "failed.jpg", "failed", ""},
              {"leftout", "leftout.jpg", "left_out", ""},
              {"dropped", "dropped.jpg", "abandoned", ""},
              {"stuck", "stuck.jpg", "user_action_required", ""},
              {"norow", "norow.jpg", "", ""}});
  seed([&](orvanta::online::Db& db) { db.exclude_existing_photos("prod", before); });
  auto& c = startEngine();
  // 9001 comes as a number and must still match the asset id stored as text. 9002 is absent, which
  // makes "gone" missing. 9004 is listed, yet its photo counts under otherAlbum because it belongs
  // to album 8.
  listing(200, R"({"images":[{"id":9001,"filename":"up.jpg"},{"id":"9004"}]})");
  QVariantList paths;
  for (const char* n : {"up.jpg", "gone.jpg", "flagged.jpg", "other.jpg", "queued.jpg", "failed.jpg", "leftout.jpg",
                        "dropped.jpg", "stuck.jpg", "norow.jpg", "new.JPG"})
    paths << QString::fromStdString(pathOf(n));
  paths << QString::fromStdString(before + "/old.jpg") << "/shoot/Anna/raw.CR3" << "/shoot/Anna/t.tif" << 7;
  const QVariantMap r = check(paths);
  // The seven counts plus available, requeue and ingest.
  EXPECT_EQ(r.size(), 10);
  EXPECT_TRUE(r.value("available").toBool());
  // The 2 waiting are "queued" and "failed". The 7 missing are the six to requeue and new.JPG,
  // which has no record and goes to ingest.
  EXPECT_EQ(counts(r), (std::map<std::string, int>{{"photos", 12}, {"missing", 7}, {"waiting", 2}, {"present", 1},
                                                   {"excluded", 1}, {"otherAlbum", 1}, {"unverified", 0}}));
  // "gone" was asked for before "flagged" but comes last: it takes the listing to find it missing,
  // while the others are settled by their records.
  EXPECT_EQ(r.value("requeue").toStringList(), QStringList({"flagged", "leftout", "dropped", "stuck", "norow", "gone"}));
  EXPECT_EQ(r.value("ingest").toStringList(), QStringList({"/shoot/Anna/new.JPG"})) << "as it came in";
  EXPECT_TRUE(status("gone").remote_missing) << "flagged at once, whatever the operator does next";
  EXPECT_FALSE(status("up").remote_missing);
  EXPECT_EQ(media.count("GET", "/api/v1/galleries/101/images"), 1) << "one listing per gallery";
  (void)c;
}

// Upper and lower case endings are both passed over, and with no photo left there is no reason to
// ask for a listing.
TEST_F(Resend, ACheckOfRawAndTiffFilesOnlyCountsNothing) {
  startEngine();
  const QVariantMap r = check({"/shoot/Anna/a.cr3", "/shoot/Anna/b.TIF"});
  EXPECT_EQ(counts(r), (std::map<std::string, int>{{"photos", 0}, {"missing", 0}, {"waiting", 0}, {"present", 0},
                                                   {"excluded", 0}, {"otherAlbum", 0}, {"unverified", 0}}));
  EXPECT_TRUE(r.value("requeue").toList().isEmpty());
  EXPECT_EQ(media.count("GET", "/api/v1/galleries/101/images"), 0);
}

// An answer with status 200 but the wrong shape is treated like a failed request. Reading it as an
// empty gallery would report both photos as missing.
TEST_F(Resend, AListingThatCannotBeHadCountsItsPhotosAsUnverifiedAndFlagsNothing) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool drop = false;
  } cases[] = {{"500", 500, "{}"},
               {"not JSON", 200, "<html>"},
               {"an array", 200, R"([{"id":9001}])"},
               {"no images", 200, R"({"data":[]})"},
               {"images not an array", 200, R"({"images":{"id":9001}})"},
               {"dropped", 200, "", true},
               {"401", 401, R"({"error":"unauthenticated"})"}};
  // Both are complete and have an asset id, so only a listing could show them to be gone.
  seedPhotos({{"a", "a.jpg", "complete", "9001"}, {"b", "b.jpg", "complete", "9002"}});
  startEngine();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    listing(k.status, k.body, "101", k.drop);
    const QVariantMap r = check({QString::fromStdString(pathOf("a.jpg")), QString::fromStdString(pathOf("b.jpg"))});
    EXPECT_EQ(r.value("unverified").toInt(), 2);
    // unverified is counted within present and not beside it: the same 2 photos appear in both.
    EXPECT_EQ(r.value("present").toInt(), 2);
    EXPECT_EQ(r.value("missing").toInt(), 0);
    EXPECT_FALSE(status("a").remote_missing);
    // Keeps the answer of this case from serving the next one.
    media.clearFaults();
  }
  // The 401 is the last case, so the renewal it sets off does not overlap the others, and it is
  // waited for before the test ends.
  EXPECT_TRUE(waitUntil([&] { return !controller->_refreshInFlight; })) << "the 401 asked for a renewal";
}

TEST_F(Resend, APhotoWhoseMoveIsStillOnItsWayCountsAsPresentAndIsNeverSentAgain) {
  // Moved to Ben's folder: its record names gallery 202 while the image is
  // still in 101 until the move reaches the service.
  seedPhotos({{"moved", "moved.jpg", "complete", "9001"}, {"flaggedMoved", "fm.jpg", "complete", "9002", true}});
  // Both records now name gallery 202. The second also carries the missing flag, which must not
  // make it count as missing while its move is pending.
  seed([&](orvanta::online::Db& db) {
    ASSERT_TRUE(db.relocate_capture("prod", "me", pathOf("moved.jpg"), "/shoot/Ben/moved.jpg", "202"));
    ASSERT_TRUE(db.relocate_capture("prod", "me", pathOf("fm.jpg"), "/shoot/Ben/fm.jpg", "202"));
  });
  startEngine();
  // An empty listing for 202 would make both photos look missing if the check consulted it.
  listing(200, R"({"images":[]})", "202");
  const QVariantMap r = check({"/shoot/Ben/moved.jpg", "/shoot/Ben/fm.jpg"});
  EXPECT_EQ(r.value("present").toInt(), 2);
  EXPECT_EQ(r.value("missing").toInt(), 0);
  EXPECT_FALSE(status("moved").remote_missing);
  EXPECT_EQ(media.count("GET", "/api/v1/galleries/202/images"), 0) << "nothing to verify";
  // Asked to send them anyway (a plan made before the move), nothing is queued.
  const QVariantMap s = send({"moved", "flaggedMoved"}, {});
  EXPECT_EQ(s.value("requeued").toInt(), 0);
  // The asset id is still there, so the refused request left the record as it was.
  EXPECT_EQ(status("moved").remote_asset_id, "9001");
}

// A plan is judged by the records as they are when it arrives, so sending the same plan twice must
// not queue a photo twice.
TEST_F(Resend, SendPutsWhatIsStillMissingBackInLineOnce) {
  seedPhotos({{"gone", "gone.jpg", "complete", "9002", true},
              {"dropped", "dropped.jpg", "abandoned", ""},
              {"known", "known.jpg", "complete", "9003"}});
  auto& c = startEngine();
  c._uploadsPaused = true;
  // Of the five entries to requeue, the empty string, the number and the unknown uuid are skipped,
  // which leaves 2. The paths add 1 recorded, and the note's 3 photos are the sum of both.
  QVariantMap r = send({"gone", "dropped", "", 5, "unknown"}, {QString::fromStdString(pathOf("known.jpg")), "/nowhere/x.jpg"});
  EXPECT_EQ(r, (QVariantMap{{"available", true}, {"requeued", 2}, {"recorded", 1}, {"paused", true}}));
  EXPECT_EQ(c._lastUploadNote, "Re-sending 3 photos…");
  // Being put back in line also drops the old asset id and the flag, so the record no longer
  // points to the image that is gone.
  const auto gone = status("gone");
  EXPECT_EQ(gone.state, "local_saved");
  EXPECT_TRUE(gone.remote_asset_id.empty());
  EXPECT_FALSE(gone.remote_missing);
  EXPECT_EQ(c._queuedCount, 2);
  // The same plan sent again: already waiting, nothing is queued twice.
  r = send({"gone", "dropped"}, {});
  EXPECT_EQ(r.value("requeued").toInt(), 0);
  EXPECT_EQ(c._lastUploadNote, "Nothing to re-send.");
  // An empty request is still answered in full, with zeros and the pause state, and is not
  // refused.
  r = send({}, {});
  EXPECT_EQ(r, (QVariantMap{{"available", true}, {"requeued", 0}, {"recorded", 0}, {"paused", true}}));
}

}  // namespace
