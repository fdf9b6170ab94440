// Photos reach the album: galleries, the pump, each upload's transfer and
// finishing, against the Orvanta Media double on a manual clock.
#include <gtest/gtest.h>

#include "child_wait.h"
#include "engine_fixture.h"
#include "media_double.h"
#include "online/engine/core/upload_rules.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;

namespace {

// Runs the whole engine on a target folder and checks what arrives at the media double, what the
// queue rows say and what the log and the controller show. A test writes photos, scripts at most a
// few faulty answers, starts the engine and then moves it on with ticks and the manual clock. The
// fault must be in place before the tick that should meet it. Engine fields are mostly read on the
// engine's own queue, and results that come later are waited for. Most tests end by letting the
// photos through after the fault.
MediaFault fault(const std::string& method, const std::string& path, int status, const std::string& body = "{}",
                 int count = 1) {
  return MediaFault::answer(method, path, status, body, count);
}

class Pump : public EngineFixture {
 protected:
  // The photos of three people.
  void threeFolders() {
    // The sizes and fill bytes differ, so no two photos share a digest and a mix-up of files would
    // show. The three extensions give three content types.
    photo("Anna/Anna_0001.JPG", std::string(70000, 'a'));
    photo("Anna/Anna_0002.JPG", std::string(1000, 'b'));
    photo("Ben/Ben_0001.png", std::string(5000, 'c'));
    photo("Cy/Cy_0001.webp", std::string(300, 'd'));
  }
  // Every photo's image is in its person's gallery of album 7, with its bytes.
  void expectInTheirGalleries() {
    const auto galleries = media.galleries();
    std::map<std::string, std::set<std::string>> names;
    for (const auto& g : galleries) {
      EXPECT_EQ(g.album_id, "7");
      for (const auto& im : g.images) {
        names[g.name].insert(im.filename);
        const std::string path = target + "/" + g.name + "/" + im.filename;
        // The digest is compared with the file on disk, so truncated or swapped bytes fail even if
        // the name is right. The row must also have kept the id the service gave that image.
        EXPECT_EQ(im.sha256, orvanta::test::sha256_hex(orvanta::test::readText(path))) << path;
        EXPECT_EQ(row(path).remote, std::to_string(im.id)) << path;
      }
    }
    // Whole maps are compared, so a missing photo, a stray one or an unexpected gallery fails.
    EXPECT_EQ(names, (std::map<std::string, std::set<std::string>>{{"Anna", {"Anna_0001.JPG", "Anna_0002.JPG"}},
                                                                     {"Ben", {"Ben_0001.png"}},
                                                                     {"Cy", {"Cy_0001.webp"}}}));
  }
  int presigns() {
    int n = 0;
    // Counts paths that end in "/presign", which is 8 characters. The length test must come first:
    // for a path of 7 characters the subtraction wraps to npos, which is also what rfind returns
    // when it finds nothing, and the path would be counted.
    for (const auto& r : media.requests()) n += r.path.size() > 8 && r.path.rfind("/presign") == r.path.size() - 8;
    return n;
  }
};

TEST_F(Pump, PhotosOfThreePeopleReachThreeGalleriesByPut) {
  threeFolders();
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  expectInTheirGalleries();
  EXPECT_EQ(count("PUT", "/storage/*"), 4);
  EXPECT_EQ(count("POST", "/api/v1/albums/7/galleries"), 3) << "one creation per folder";
  for (const auto& r : media.requests()) {
    if (r.method == "PUT") {
      // The bearer belongs to the service. A PUT goes out with the headers of its target, so the
      // key header must be there and the authorization must not.
      EXPECT_EQ(r.headers.count("authorization"), 0u) << "storage gets only the target's headers";
      EXPECT_FALSE(r.header("x-orvanta-key").empty());
    }
    if (r.path.find("/presign") != std::string::npos) {
      // The form holds a field at most once, so a sum of 3 means all three fields are present.
      EXPECT_EQ(r.form.count("filename") + r.form.count("content_type") + r.form.count("size"), 3u);
      if (r.form.at("filename") == "Ben_0001.png") {
        EXPECT_EQ(r.form.at("content_type"), "image/png");
        EXPECT_EQ(r.form.at("size"), "5000");
      }
    }
    if (r.path.find("/finalize") != std::string::npos) {
      EXPECT_FALSE(r.form.at("key").empty());
    }
  }
  settle();
  EXPECT_EQ(c._uploadedTotal, 4);
  EXPECT_EQ(c._queuedCount, 0);
  EXPECT_TRUE(c._lastUploadNote.startsWith("Uploaded ")) << c._lastUploadNote.toStdString();
  EXPECT_TRUE(c._activeUploads.isEmpty());
  // Once the last photo is up, no slot, holder or ticket may remain. A leftover would still count
  // as a running upload.
  onQueue([&] {
    EXPECT_EQ(engine->_inFlightUploads, 0);
    EXPECT_TRUE(engine->_slotHolders.empty());
    EXPECT_TRUE(engine->_tickets.empty());
  });
}

TEST_F(Pump, PhotosOfThreePeopleReachThreeGalleriesByTheServiceStore) {
  // Set before the engine starts, so the first presign already gets this strategy.
  media.setPresignStrategy("local");
  threeFolders();
  startEngine();
  ASSERT_TRUE(uploadAll());
  expectInTheirGalleries();
  EXPECT_EQ(count("PUT", "/storage/*"), 0);
  EXPECT_EQ(count("POST", "/api/v1/galleries/*"), 4 * 3) << "presign, store and finalize for each";
}

TEST_F(Pump, ARateLimitHoldsEveryUploadForItsRetryAfter) {
  photo("Anna/a1.jpg");
  photo("Anna/a2.jpg");
  photo("Anna/a3.jpg");
  MediaFault busy = fault("POST", "/api/v1/galleries/*", 429);
  busy.retry_after = "5";
  media.scriptFault(busy);
  auto& c = startEngine();
  // With one upload at a time, a1 alone meets the 429. Side by side, another photo could take the
  // single scripted answer and the rows below would not match.
  onQueue([&] { engine->_gov.limit = 1; });
  tick();
  ASSERT_TRUE(waitUntil([&] { return row(target + "/Anna/a1.jpg").state == "failed"; }));
  const double heldAt = clock.now();
  double until = 0;
  onQueue([&] { until = engine->_rateLimitHoldUntil; });
  // The clock is manual and has not been moved since the refusal, so the difference is the
  // Retry-After of 5 s itself.
  EXPECT_NEAR(until - heldAt, 5, 0.01);
  EXPECT_EQ(row(target + "/Anna/a1.jpg").code, "429");
  // The note's wording is fixed: it says a minute although this hold is 5 s. The log line carries
  // the real length.
  EXPECT_TRUE(waitUntil([&] { return c._lastUploadNote == "Orvanta Media is busy, uploads pause for a minute"; }));
  EXPECT_NE(fieldLog().find("rate limited (HTTP 429) — holding all uploads for 5 s (the server's Retry-After)"),
            std::string::npos);
  settle();
  // The copy of the hold's end that is read outside the queue must agree with the engine's own
  // value.
  EXPECT_NEAR(engine->_busyUntilMain, until, 0.01);
  // Kicks during the hold start nothing.
  const int before = presigns();
  // The queue is drained after the kick, so a launch it caused would have happened before the
  // presigns are counted again.
  engine->kickUploadPump();
  drainEngine();
  EXPECT_EQ(presigns(), before);
  // The next tick, past the hold, lifts it and the others go up; the one
  // refused waits its minute.
  tick();
  ASSERT_TRUE(waitUntil([&] {
    return row(target + "/Anna/a2.jpg").state == "complete" && row(target + "/Anna/a3.jpg").state == "complete";
  }));
  EXPECT_NE(fieldLog().find("rate-limit hold lifted — resuming uploads at"), std::string::npos);
  EXPECT_EQ(row(target + "/Anna/a1.jpg").state, "failed");
  // Two waits are at work. The hold stopped all uploads for 5 s, but the refused photo's own
  // back-off is 60 s, so it needs this further time after the others have gone up.
  clock.advance(54);
  ASSERT_TRUE(uploadAll());
}

TEST_F(Pump, AFullStorageHoldsUploadsFifteenMinutes) {
  photo("Anna/a.jpg");
  photo("Anna/b.jpg");
  media.scriptFault(fault("POST", "/api/v1/galleries/*", 422, R"({"error":"storage_quota_exceeded","message":"Full"})"));
  auto& c = startEngine();
  // One slot keeps the second photo from starting before the refusal of the first sets the hold.
  onQueue([&] { engine->_gov.limit = 1; });
  tick();
  ASSERT_TRUE(waitUntil([&] { return engine->_quotaHeld; }));
  EXPECT_EQ(row(target + "/Anna/a.jpg").code, "quota");
  EXPECT_TRUE(waitUntil([&] {
    return c._lastUploadNote.toStdString() ==
           "Orvanta Media storage is full — photos are safe on this computer and will upload when space frees up";
  }));
  double until = 0;
  onQueue([&] { until = engine->_quotaHoldUntil; });
  // 900 s is fifteen minutes, the same length as the quota back-off of the photo itself.
  EXPECT_NEAR(until - clock.now(), 900, 0.01);
  const int before = presigns();
  tick();
  EXPECT_EQ(presigns(), before) << "nothing starts during the hold";
  // Counted after the tick inside the hold, so a higher number at the end can only come from
  // requests made later.
  const int storageAsks = count("GET", "/api/v1/albums/*");
  clock.advance(900);
  settle();
  ASSERT_TRUE(uploadAll());
  EXPECT_FALSE(engine->_quotaHeld);
  EXPECT_GT(count("GET", "/api/v1/albums/*"), storageAsks) << "the album's storage is asked once the hold ends";
}

TEST_F(Pump, NoUploadAccessNeedsAttentionAtOnce) {
  const std::string a = photo("Anna/a.jpg");
  media.scriptFault(fault("POST", "/api/v1/galleries/*", 403, R"({"error":"forbidden","message":"No."})"));
  auto& c = startEngine();
  tick();
  // There is no second try: a 403 on the presign moves the photo straight to the attention list,
  // and the log line names 1 try. Waiting would not give the sign-in access to the album.
  ASSERT_TRUE(waitUntil([&] { return c._needsAttentionCount == 1; }));
  EXPECT_EQ(row(a).state, "user_action_required");
  EXPECT_EQ(row(a).code, "403");
  ASSERT_EQ(c._attentionLines.size(), 1);
  EXPECT_EQ(c._attentionLines[0].toMap().value("name").toString(), "a.jpg");
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] needs attention: a.jpg — no upload access to this album (403) after 1 try"),
            std::string::npos);
  EXPECT_EQ(c._lastUploadNote, "Last error: no upload access to this album");
}

TEST_F(Pump, APresignNotFoundForgetsTheGallery) {
  photo("Anna/a.jpg");
  startEngine();
  // The first upload puts the gallery's id in the engine's memory, which gives the 404 below
  // something to remove.
  ASSERT_TRUE(uploadAll());
  const std::string b = photo("Anna/b.jpg");
  media.scriptFault(fault("POST", "/api/v1/galleries/*", 404, R"({"error":"not_found","message":"No query results"})"));
  tick();
  ASSERT_TRUE(waitUntil([&] { return row(b).state == "failed"; }));
  EXPECT_EQ(row(b).message, "presign failed (HTTP 404)");
  // The id is kept in two places, the map by album and name and the capture's record. Both must be
  // cleared, or the next try would presign against the refused gallery again.
  onQueue([&] { EXPECT_EQ(engine->_galleryIds.count(orvanta::online::gallery_key("7", "Anna")), 0u); });
  EXPECT_EQ(onEngine([&](orvanta::online::Db& db) {
              orvanta::online::Db::CaptureInfo info;
              db.get_capture("prod", row(b).uuid, &info);
              return info.gallery_id;
            }),
            "");
  ASSERT_TRUE(uploadAll());
  // The first lookup was for a.jpg and the second follows the 404. A count of 1 would mean the old
  // id was still in use.
  EXPECT_EQ(count("POST", "/api/v1/albums/7/galleries"), 2) << "the gallery is looked up again";
}

TEST_F(Pump, AnUnansweredFinalizeParksTheUploadAndItsBytesAreNotSentAgain) {
  const std::string a = photo("Anna/a.jpg", std::string(20000, 'z'));
  // The double numbers galleries from 101; its finalizes get no answer for now.
  media.scriptFault(MediaFault::dropped("POST", "/api/v1/galleries/101/uploads/finalize"));
  auto& c = startEngine();
  tick();
  // Parked after its own finalize and one more by itself went unanswered.
  auto parkedWithRetry = [&] {
    // The three fields are read in one visit to the engine's queue, so they belong to the same
    // moment. Two finalizes have gone unanswered, yet the failure count is 1, because it counts
    // the retries and not the upload's own finalize.
    bool yes = false;
    onQueue([&] {
      yes = engine->_finalizeWait.size() == 1 && !engine->_finalizeInFlight && engine->_finalizeFailures == 1;
    });
    return yes;
  };
  ASSERT_TRUE(waitUntil(parkedWithRetry)) << queueDump();
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] upload a.jpg: uploaded; its finalize got no answer and is retried by "
                            "itself (the bytes are not sent again)"),
            std::string::npos);
  // The row stays in uploading and not in failed, since a failed photo would go back through
  // presign and PUT.
  EXPECT_EQ(row(a).state, "uploading") << "parked, its lease renewed";
  onQueue([&] {
    EXPECT_EQ(engine->_inFlightUploads, 0) << "parking gives the slot back";
    // The first retry is due 4 s after the failure. The clock is moved by that amount below, once
    // the fault is gone.
    EXPECT_NEAR(engine->_finalizeRetryAt - clock.now(), 4, 0.5);
  });
  EXPECT_TRUE(c._activeUploads.isEmpty());
  media.clearFaults();
  clock.advance(4);
  ASSERT_TRUE(waitUntil([&] { return row(a).state == "complete"; })) << queueDump();
  // One PUT and one presign over the whole test show that only the finalize was repeated.
  EXPECT_EQ(count("PUT", "/storage/*"), 1);
  EXPECT_EQ(count("POST", "/api/v1/galleries/101/uploads/presign"), 1);
  EXPECT_FALSE(row(a).remote.empty());
}

TEST_F(Pump, LaunchOutcomesTable) {
  // A gallery the service refuses: the photo waits for it.
  const std::string noGallery = photo("Zed/z.jpg");
  // The fault answers a single creation. Afterwards the service would agree, but the engine keeps
  // the refusal in mind and does not ask again until its time is over.
  media.scriptFault(fault("POST", "/api/v1/albums/7/galleries", 500));
  startEngine();
  tick();
  EXPECT_EQ(row(noGallery).state, "failed");
  EXPECT_EQ(row(noGallery).code, "no_gallery");
  EXPECT_EQ(row(noGallery).message, "gallery not created yet");
  EXPECT_NE(fieldLog().find("gallery for \"Zed\" not ready (HTTP 500) — its photos wait for the next pass"),
            std::string::npos);
  clock.advance(31);  // the refusal is remembered for 30 s
  ASSERT_TRUE(uploadAll());

  // A capture whose record is gone needs attention.
  const std::string orphan = photo("Anna/o.jpg");
  tick();
  ASSERT_TRUE(uploadAll());
  // Puts the row back in the waiting state and then deletes its capture. The update must run
  // first, because it finds the row's uuid through the captures table.
  onEngine([&](orvanta::online::Db& db) {
    return db.exec("UPDATE upload_queue SET state='local_saved' WHERE capture_uuid = (SELECT capture_uuid FROM "
                   "captures WHERE final_path LIKE '%/o.jpg');") &&
           db.exec("DELETE FROM captures WHERE final_path LIKE '%/o.jpg';");
  });
  // With the file still in place, the next scan could take it in again as a new capture, and the
  // row without a record would not be alone.
  std::filesystem::remove(orphan);
  tick();
  const auto lines = onEngine([](orvanta::online::Db& db) {
    std::vector<orvanta::online::Db::QueueLine> l;
    db.queue_summary("prod", &l);
    return l;
  });
  // Completed photos do not appear in the summary, so the row without a capture is the only line
  // left.
  ASSERT_EQ(lines.size(), 1u) << queueDump() << lines[0].state << " " << lines[0].last_error_code << " / " << lines[1].state << " "
                              << lines[1].last_error_code;
  EXPECT_EQ(lines[0].state, "user_action_required");
  EXPECT_EQ(lines[0].last_error_code, "no_capture");
}

TEST_F(Pump, APhotoGoneFromDiskIsCheckedThreeTimesThenNeedsAttention) {
  const std::string gone = photo("Anna/gone.jpg");
  auto& c = startEngine();
  // The photo is taken into the queue by hand before the file is removed. A tick alone would find
  // no file and so nothing to queue.
  onQueue([&] { engine->ingestSubfoldersOf(target, "7", "", 0); });
  std::filesystem::remove(gone);
  for (int i = 1; i <= 3; ++i) {
    tick();
    // The check runs in the pump's launch, which can trail the pass on a loaded machine.
    EXPECT_TRUE(waitUntil([&] { return row(gone).retries >= i; })) << i;
    EXPECT_EQ(row(gone).state, "failed") << i;
    EXPECT_EQ(row(gone).code, "missing") << i;
    EXPECT_EQ(row(gone).retries, i);
    EXPECT_NE(fieldLog().find("not at its recorded path — recheck " + std::to_string(i) + " of 3"), std::string::npos);
    // The launch back-off for tries 0, 1 and 2 is 1 s, up to 2 s and up to 4 s, so 5 s is enough
    // in each round and the next tick finds the photo due.
    clock.advance(5);  // past its wait of at most 4 s
  }
  // The three rechecks are used up, so this fourth look ends the waiting and the photo goes to the
  // user.
  tick();
  EXPECT_TRUE(waitUntil([&] { return row(gone).state == "user_action_required"; }));
  EXPECT_EQ(row(gone).state, "user_action_required");
  EXPECT_EQ(row(gone).message, "local file no longer exists");
  // The log names the photo by its uuid here, not by its file name as it does after a refused
  // presign.
  EXPECT_NE(fieldLog().find("needs attention: " + row(gone).uuid + " — local file no longer exists (missing)"),
            std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return c._lastUploadNote == "Last error: local file no longer exists"; }))
      << c._lastUploadNote.toStdString();
}

TEST_F(Pump, TheThirtySecondFailedLaunchEndsThePass) {
  for (int i = 0; i < 40; ++i) photo("Zed/z" + std::to_string(i) + ".jpg");
  // One scripted answer is enough for 32 failures: the first launch asks for the gallery and the
  // others fail on the remembered refusal without a request.
  media.scriptFault(fault("POST", "/api/v1/albums/7/galleries", 500));
  startEngine();
  tick();
  const auto lines = onEngine([](orvanta::online::Db& db) {
    std::vector<orvanta::online::Db::QueueLine> l;
    db.queue_summary("prod", &l);
    return l;
  });
  std::map<std::string, int> byState;
  // A state can appear on more than one line, so the counts are added up. Of 40 photos 32 failed
  // and 8 were not touched.
  for (const auto& l : lines) byState[l.state] += l.count;
  EXPECT_EQ(byState["failed"], 32);
  EXPECT_EQ(byState["local_saved"], 8);
  EXPECT_NE(fieldLog().find("pump: 32 launches failed this pass — stopping until the next tick"), std::string::npos);
  EXPECT_EQ(count("POST", "/api/v1/albums/7/galleries"), 1) << "the refusal is remembered for 30 s";
}

TEST_F(Pump, ARefusedSignInStopsThePassAndRenewsIt) {
  photo("Anna/a.jpg");
  photo("Ben/b.jpg");
  // The 401 comes from the gallery creation, so it is a launch failure with the code auth_expired,
  // whereas a 401 on the presign has the code 401.
  media.scriptFault(fault("POST", "/api/v1/albums/7/galleries", 401));
  startEngine();
  tick();
  EXPECT_EQ(row(target + "/Anna/a.jpg").code, "auth_expired");
  // Ben's photo was not tried, so it has no failure and no back-off and can start as soon as the
  // sign-in is renewed.
  EXPECT_EQ(row(target + "/Ben/b.jpg").state, "local_saved") << "the pass stopped";
  EXPECT_NE(fieldLog().find("gallery for \"Anna\": session expired (HTTP 401) — pass stopped, refreshing the token"),
            std::string::npos);
  // The renewal is waited for, since its request need not have been sent when the tick returns.
  // The grant type is looked for before it is read, because at() throws on a missing field.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& r : media.requests())
      if (r.path == "/api/v1/device/token" && r.form.count("grant_type") && r.form.at("grant_type") == "refresh_token")
        return true;
    return false;
  }));
}

TEST_F(Pump, PresignAnswersWithoutAKeyFailThatUploadOnly) {
  const std::string a = photo("Anna/a.jpg");
  const std::string b = photo("Anna/b.jpg");
  // The status is 200, so the status table lets the upload go on. It is the missing key in the
  // body that fails it.
  media.scriptFault(fault("POST", "/api/v1/galleries/101/uploads/presign", 200, "<html>not json</html>"));
  auto& c = startEngine();
  // One slot makes a.jpg take the scripted answer, and b.jpg then shows that the pass went on.
  onQueue([&] { engine->_gov.limit = 1; });
  tick();
  ASSERT_TRUE(waitUntil([&] { return row(a).state == "failed" && row(b).state == "complete"; }));
  EXPECT_EQ(row(a).code, "presign");
  EXPECT_EQ(row(a).message, "presign response missing key");
  // This body is valid JSON with a strategy and a url but no key. It meets a.jpg on its second
  // try, and uploadAll then has to bring the photo through.
  media.scriptFault(fault("POST", "/api/v1/galleries/101/uploads/presign", 200, R"({"strategy":"s3","url":"x"})"));
  // The wait after a first failure is 1 s, so 2 s make the photo due again.
  clock.advance(2);
  ASSERT_TRUE(uploadAll());
  EXPECT_EQ(c._needsAttentionCount, 0);
}

// The presign and the finalize carry the sign-in: a redirect elsewhere is no
// answer, the other host gets nothing, and the photo goes up once all the same.
TEST_F(Pump, APresignOrFinalizeRedirectedElsewhereSendsNothingThereAndThePhotoGoesUpOnce) {
  // This first photo creates the gallery, whose id is needed for the path of the faults below.
  photo("Anna/Anna_0001.jpg", "first");
  startEngine();
  ASSERT_TRUE(uploadAll());
  std::string gallery;
  for (const auto& g : media.galleries())
    if (g.name == "Anna") gallery = std::to_string(g.id);
  ASSERT_FALSE(gallery.empty());
  int n = 1;
  for (const char* step : {"presign", "finalize"}) {
    for (int status : {301, 302, 303, 307, 308}) {
      SCOPED_TRACE(std::string(step) + " " + std::to_string(status));
      // A name of its own for each round, from Anna_1002 on, lets the copies of that one photo be
      // counted later.
      const std::string name = "Anna_" + std::to_string(1000 + ++n) + ".jpg";
      photo("Anna/" + name, "bytes " + name);
      // The body looks like a good answer, with an id and a key. If the redirect were read as an
      // answer, 424242 would end up in the row or "elsewhere" would be used as the key.
      MediaFault away = fault("POST", "/api/v1/galleries/" + gallery + "/uploads/" + step, status,
                              R"({"id":424242,"key":"elsewhere"})");
      away.headers["Location"] = "https://" + media.foreignHost() + "/uploads/" + step;
      media.scriptFault(away);
      ASSERT_TRUE(uploadAll(20)) << queueDump();
      int copies = 0;
      for (const auto& g : media.galleries())
        for (const auto& im : g.images) copies += im.filename == name;
      // Exactly one copy: none would mean the photo was given up after the redirect, two that it
      // was sent and finalized again.
      EXPECT_EQ(copies, 1);
      EXPECT_NE(row(target + "/Anna/" + name).remote, "424242");
    }
  }
  // The requests are checked after all ten rounds, five statuses for each of two steps. An empty
  // listener means the service's own address took the request.
  for (const auto& r : media.requests()) EXPECT_EQ(r.listener, "") << "the other host got " << r.path;
}

}  // namespace
