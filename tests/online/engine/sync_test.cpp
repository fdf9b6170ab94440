// Photos stay in step with the album after their upload: favourites,
// renames and moves, emptied galleries, against the Orvanta Media double on
// a manual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "kit/alerts.h"
#include "kit/sheets.h"
#include "media_double.h"
#include "online/engine/core/sync_rules.h"
#include "online/engine/core/upload_rules.h"
#include "platform/notifications/notification_center.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;
using orvanta::test::MediaRequest;

namespace {

// Scripts an answer with an empty JSON object. With count 1 it serves one request, after which the
// double answers for itself again; 0 keeps it in force until clearFaults().
MediaFault fault(const std::string& method, const std::string& path, int status, int count = 1) {
  return MediaFault::answer(method, path, status, "{}", count);
}

// Goes through the notification center, so the tests exercise the controller's observers and not
// just the engine behind them.
void post(const QString& name, const QVariantMap& info) {
  OrvantaNotificationCenter::defaultCenter().post(name, info);
}

// Drives the engine from outside: a change is announced by notification, the engine is drained,
// and ticks run its passes on the manual clock. The results are read in three places: the requests
// the double recorded, the galleries it holds, and the operation rows in the database.
class Sync : public EngineFixture {
 protected:
  // The requests to one call of the images ("creator-favorite", "relocate").
  std::vector<MediaRequest> imageCalls(const std::string& call) {
    std::vector<MediaRequest> out;
    for (const auto& r : media.requests())
      if (r.method == "POST" && r.path.rfind("/api/v1/images/", 0) == 0 && r.path.size() > call.size() &&
          r.path.compare(r.path.size() - call.size(), call.size(), call) == 0)
        out.push_back(r);
    return out;
  }
  std::vector<MediaRequest> favoriteCalls() { return imageCalls("/creator-favorite"); }
  void star(const std::string& path, bool desired) {
    post("OrvantaOnlineFavorite", {{"path", QString::fromStdString(path)}, {"desired", desired}});
    drainEngine();
  }
  // The photo's image id on the double.
  int64_t imageOf(const std::string& path) { return std::stoll(row(path).remote); }
  // Photos of one person, uploaded.
  std::vector<std::string> uploaded(const std::string& person, int n) {
    std::vector<std::string> paths;
    for (int i = 1; i <= n; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s/%s_%04d.jpg", person.c_str(), person.c_str(), i);
      paths.push_back(photo(name, "JPEG" + std::to_string(i)));
    }
    return paths;
  }
  // Counts token requests that ask for a refresh. The count() test guards at(), which throws when
  // a request has no grant_type.
  int renewals() {
    int n = 0;
    for (const auto& r : media.requests())
      n += r.path == "/api/v1/device/token" && r.form.count("grant_type") && r.form.at("grant_type") == "refresh_token";
    return n;
  }
  // Renames or moves files on disk and tells the online side, as folder
  // renames and moves do.
  void relocate(const std::vector<std::pair<std::string, std::string>>& moves, const QString& folderName = {},
                const QString& sourceFolder = {}) {
    QVariantList pairs;
    for (const auto& [from, to] : moves) {
      std::filesystem::create_directories(std::filesystem::path(to).parent_path());
      std::filesystem::rename(from, to);
      // The inner list is wrapped in a QVariant so that it is added as one element. Streaming the
      // bare list would append its two strings separately and flatten the pairs.
      pairs << QVariant(QVariantList{QString::fromStdString(from), QString::fromStdString(to)});
    }
    QVariantMap info{{"pairs", pairs}, {"onlyIfTracked", false}};
    if (!folderName.isEmpty()) info["folderName"] = folderName;
    if (!sourceFolder.isEmpty()) info["sourceFolder"] = sourceFolder;
    post("OrvantaOnlineFilesRelocated", info);
    drainEngine();
  }
  // Time passes (the ticks on the way may run their passes), and the engine
  // comes to rest before the test goes on.
  void later(double seconds) {
    clock.advance(seconds);
    ASSERT_TRUE(waitUntil([&] { return !controller->_engineBusy; }));
    drainEngine();
  }
  std::vector<MediaRequest> relocateCalls() { return imageCalls("/relocate"); }
  // The pointer leads into a list that the next call on the same thread replaces. Take what you
  // need, such as the id, before asking for another gallery. Null when the double has no gallery
  // of that name.
  const orvanta::test::MediaDouble::MediaGallery* gallery(const std::string& name) {
    static thread_local std::vector<orvanta::test::MediaDouble::MediaGallery> kept;
    kept = media.galleries();
    for (const auto& g : kept)
      if (g.name == name) return &g;
    return nullptr;
  }
  // The state of the photo's operation in `table` ("" when it has none).
  std::string opState(const std::string& table, const std::string& path) {
    const std::string uuid = row(path).uuid;
    return onEngine([&](orvanta::online::Db& db) {
      const std::string sql = "SELECT state FROM " + table + " WHERE capture_uuid=?1;";
      orvanta::online::Stmt st(db.connection(), sql.c_str());
      st.bind(1, uuid);
      return st.step_row() ? st.col_text(0) : std::string();
    });
  }
  std::string relocateOpState(const std::string& path) { return opState("asset_relocate_operations", path); }
  // Copies the map on the engine's queue so that it is not read while a pass changes it. It holds
  // gallery ids with the number of failed deletes so far.
  std::map<std::string, int> cleanup() {
    std::map<std::string, int> out;
    onQueue([&] { out = engine->_galleryCleanup; });
    return out;
  }
  std::string favoriteOpState(const std::string& path) { return opState("favorite_sync_operations", path); }
};

// ---------------------------------------------------------------- favourites

TEST_F(Sync, AStarTakenBackBeforeTheTickIsSentOnceAsZeroAndTheKeyIsKept) {
  const auto paths = uploaded("Anna", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  (void)c;
  star(paths[0], true);
  // Both wishes arrive before a tick and end in one operation for the photo. The last one wins, so
  // a single request with 0 goes out and the star is not sent first.
  star(paths[0], false);
  tick();
  auto calls = favoriteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("desired"), "0");
  EXPECT_EQ(calls[0].form.at("_method"), "PUT");
  EXPECT_EQ(calls[0].form.at("env"), "prod");
  EXPECT_EQ(calls[0].path, "/api/v1/images/" + std::to_string(imageOf(paths[0])) + "/creator-favorite");
  // Kept for the second half of the test: the key belongs to the photo's operation and not to one
  // wish, so a later star must carry the same one.
  const std::string key = calls[0].form.at("op_key");
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(media.favoriteOf(imageOf(paths[0])), false);
  EXPECT_EQ(favoriteOpState(paths[0]), "synced");

  // A later star reuses the key; the service applies the wish it carries.
  star(paths[0], true);
  tick();
  calls = favoriteCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].form.at("desired"), "1");
  EXPECT_EQ(calls[1].form.at("op_key"), key);
  EXPECT_EQ(media.favoriteOf(imageOf(paths[0])), true);
  tick();
  EXPECT_EQ(favoriteCalls().size(), 2u) << "a synced wish is not sent again";
}

TEST_F(Sync, AStarForAPhotoNotIngestedYetWaitsAndTheIngestRecordsIt) {
  auto& c = startEngine();
  const auto paths = uploaded("Anna", 1);
  star(paths[0], true);
  // No row exists yet to hang the wish on, so it is parked in memory under the path. The tick's
  // ingest then creates the row and moves the wish into the database.
  onQueue([&] { EXPECT_EQ(c._pendingFavoriteToggles.count(paths[0]), 1u); });
  // Its upload fails for now: the wish is recorded but waits for the image.
  media.scriptFault(fault("POST", "/api/v1/galleries/*", 500, 0));
  tick();
  onQueue([&] { EXPECT_TRUE(c._pendingFavoriteToggles.empty()); });
  EXPECT_EQ(favoriteOpState(paths[0]), "waiting_upload");
  tick();
  EXPECT_TRUE(favoriteCalls().empty()) << "nothing is sent before the photo has its image";

  media.clearFaults();
  // Starts the failed upload afresh, so the test need not wait for its next try.
  onQueue([&] { c._db->restart_uploads("prod", {}); });
  ASSERT_TRUE(uploadAll());
  tick();
  const auto calls = favoriteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("desired"), "1");
  EXPECT_EQ(media.favoriteOf(imageOf(paths[0])), true);
}

// Seven wishes against a budget of five per tick: 5 go in the first and the remaining 2 in the
// second, which brings the total to 7.
TEST_F(Sync, FiveFavouritesGoPerTick) {
  const auto paths = uploaded("Anna", 7);
  startEngine();
  ASSERT_TRUE(uploadAll());
  for (const auto& p : paths) star(p, true);
  tick();
  EXPECT_EQ(favoriteCalls().size(), 5u);
  tick();
  EXPECT_EQ(favoriteCalls().size(), 7u);
  for (const auto& p : paths) EXPECT_EQ(media.favoriteOf(imageOf(p)), true) << p;
}

TEST_F(Sync, A401RenewsTheSignInOnceAndTheOthersStillGo) {
  const auto paths = uploaded("Anna", 5);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  for (const auto& p : paths) star(p, true);
  // A baseline, so that renewals made before this point do not count.
  const int renewalsBefore = renewals();
  // The last of the five claimed (the renewal retires the pass's token, so a
  // 401 earlier would be followed by more).
  media.scriptFault(fault("POST", "/api/v1/images/" + std::to_string(imageOf(paths[4])) + "/creator-favorite", 401));
  tick();
  EXPECT_EQ(favoriteCalls().size(), 5u) << "all five claimed are sent in this call";
  ASSERT_TRUE(waitUntil([&] { return renewals() == renewalsBefore + 1 && !c._refreshInFlight; }));
  // The refused wish goes back to pending and is not marked failed. The next tick therefore sends
  // just this one, making 5 + 1 = 6 calls in all.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(favoriteOpState(paths[i]), i < 4 ? "synced" : "pending") << paths[i];
  tick();
  EXPECT_EQ(favoriteCalls().size(), 6u) << "the refused one goes again";
  for (const auto& p : paths) EXPECT_EQ(media.favoriteOf(imageOf(p)), true) << p;
  EXPECT_EQ(renewals(), renewalsBefore + 1);
}


// ---------------------------------------------------------------- renames and moves

TEST_F(Sync, TwentyThreeRenamesGoAsTwentyThenThreeAsTheSameImages) {
  const auto paths = uploaded("Anna", 23);
  startEngine();
  ASSERT_TRUE(uploadAll());
  std::map<std::string, int64_t> images;
  std::vector<std::pair<std::string, std::string>> moves;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string to = target + "/Anna/renamed_" + std::to_string(i + 1) + ".jpg";
    // Pairs the new path with the id the photo had before the rename. The same map is built later
    // from the gallery's listing.
    images[to] = imageOf(paths[i]);
    moves.push_back({paths[i], to});
  }
  // Presign and finalize are posts below a gallery's address, so an unchanged count shows that no
  // photo was uploaded again.
  const int presignsBefore = count("POST", "/api/v1/galleries/*");
  relocate(moves);
  EXPECT_EQ(relocateCalls().size(), 20u) << "the observer's own pass sends its budget";
  tick();
  const auto calls = relocateCalls();
  ASSERT_EQ(calls.size(), 23u);
  for (const auto& r : calls) {
    EXPECT_EQ(r.form.count("collection_id"), 0u) << "a rename keeps the gallery";
    EXPECT_EQ(r.form.at("_method"), "PUT");
    EXPECT_FALSE(r.form.at("op_key").empty());
  }
  tick();
  EXPECT_EQ(relocateCalls().size(), 23u);
  // The same images under the new names; nothing went up again.
  const auto* anna = gallery("Anna");
  ASSERT_NE(anna, nullptr);
  std::map<std::string, int64_t> online;
  for (const auto& im : anna->images) online[target + "/Anna/" + im.filename] = im.id;
  // Comparing whole maps covers lost images, extra copies and ids swapped between names in one go.
  EXPECT_EQ(online, images);
  EXPECT_EQ(count("POST", "/api/v1/galleries/*"), presignsBefore) << "no upload call after the renames";
  for (const auto& [path, id] : images) {
    EXPECT_EQ(row(path).remote, std::to_string(id));
    EXPECT_EQ(relocateOpState(path), "synced");
  }
}

TEST_F(Sync, AMoveTakesTheImageToTheNewGalleryAndTheEmptiedOneIsDeleted) {
  const auto anna = uploaded("Anna", 1);
  const auto ben = uploaded("Ben", 1);
  startEngine();
  ASSERT_TRUE(uploadAll());
  const int64_t image = imageOf(anna[0]);
  // Both ids are copied out at once, since the second gallery() call replaces the list the first
  // pointer led into.
  const int64_t benGallery = gallery("Ben")->id, annaGallery = gallery("Anna")->id;
  const std::string to = target + "/Ben/Ben_0002.jpg";
  std::filesystem::path annaFolder = std::filesystem::path(anna[0]).parent_path();
  // The whole chain runs within this call: the image is moved, Anna's gallery is listed, found
  // empty and deleted.
  relocate({{anna[0], to}}, "Ben", "Anna");
  std::filesystem::remove(annaFolder);
  const auto calls = relocateCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("collection_id"), std::to_string(benGallery));
  EXPECT_EQ(calls[0].form.at("filename"), "Ben_0002.jpg");
  EXPECT_EQ(media.galleryOf(image), benGallery);
  EXPECT_EQ(gallery("Anna"), nullptr) << "listed empty, then deleted";
  // The delete is a post to the gallery's own address, without a further path.
  EXPECT_EQ(count("POST", "/api/v1/galleries/" + std::to_string(annaGallery)), 1);
  EXPECT_TRUE(cleanup().empty());
  tick();
  EXPECT_EQ(media.galleryOf(image), benGallery);
  EXPECT_EQ(gallery("Ben")->images.size(), 2u);
}

TEST_F(Sync, ARefusedGalleryIsLookedUpAfreshAndTheMoveGoesAgainAtOnce) {
  uploaded("Anna", 1);
  uploaded("Ben", 1);
  startEngine();
  ASSERT_TRUE(uploadAll());
  const std::string from = target + "/Anna/Anna_0001.jpg";
  const int64_t image = imageOf(from), benGallery = gallery("Ben")->id;
  // A cached id the service no longer takes.
  onQueue([&] { engine->_galleryIds[orvanta::online::gallery_key("7", "Ben")] = "999"; });
  const std::string to = target + "/Ben/Ben_0002.jpg";
  relocate({{from, to}}, "Ben");
  const auto calls = relocateCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].form.at("collection_id"), "999");
  EXPECT_EQ(calls[0].status, 422);
  EXPECT_EQ(calls[1].form.at("collection_id"), std::to_string(benGallery));
  // The second try carries the same key because it is the same operation, now with the right
  // gallery.
  EXPECT_EQ(calls[1].form.at("op_key"), calls[0].form.at("op_key"));
  EXPECT_EQ(media.galleryOf(image), benGallery);
  EXPECT_EQ(relocateOpState(to), "synced");
  // The capture has to name the gallery that took the image, not the 999 that was refused.
  const auto caps = captures();
  for (const auto& cap : caps)
    if (cap.final_path == to) EXPECT_EQ(cap.gallery_id, std::to_string(benGallery));
}

TEST_F(Sync, ARenameOfAnImageTheServiceNoLongerHasIsDroppedWithItsLogLine) {
  const auto paths = uploaded("Anna", 1);
  startEngine();
  ASSERT_TRUE(uploadAll());
  const int64_t image = imageOf(paths[0]);
  // The rename will get a 404 from the double itself, without a scripted fault.
  ASSERT_TRUE(media.removeImage(image));
  const std::string to = target + "/Anna/gone.jpg";
  relocate({{paths[0], to}});
  ASSERT_EQ(relocateCalls().size(), 1u);
  // A 404 closes the operation for good, unlike a 500, which leaves it pending for another try.
  EXPECT_EQ(relocateOpState(to), "gone");
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] rename of gone.jpg dropped: Orvanta Media no longer has that photo (image " +
                            std::to_string(image) + ", HTTP 404)"),
            std::string::npos);
  // Well past the 60 s that a failed move waits, so a retry would have shown by now.
  later(120);
  tick();
  EXPECT_EQ(relocateCalls().size(), 1u) << "not sent again";
}

TEST_F(Sync, APhotoRenamedOnDiskAloneIsRenamedOnlineAsTheSameImage) {
  const auto paths = uploaded("Anna", 1);
  startEngine();
  ASSERT_TRUE(uploadAll());
  const int64_t image = imageOf(paths[0]);
  const int uploadCalls = count("POST", "/api/v1/galleries/*");
  // No notification: the next ingest finds the file by its identity.
  const std::string to = target + "/Anna/Anna_0001 retouched.jpg";
  std::filesystem::rename(paths[0], to);
  // After two ticks the new name has been both found by the ingest and sent as a rename.
  tick();
  tick();
  const auto calls = relocateCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("filename"), "Anna_0001 retouched.jpg");
  EXPECT_EQ(calls[0].form.count("collection_id"), 0u);
  ASSERT_EQ(gallery("Anna")->images.size(), 1u);
  EXPECT_EQ(gallery("Anna")->images[0].id, image);
  EXPECT_EQ(gallery("Anna")->images[0].filename, "Anna_0001 retouched.jpg");
  // A file under an unknown name could be taken for a new photo. The unchanged count and the
  // single image in the gallery show that it was not.
  EXPECT_EQ(count("POST", "/api/v1/galleries/*"), uploadCalls) << "never uploaded again";
  EXPECT_EQ(row(to).remote, std::to_string(image));
}

TEST_F(Sync, TheNameTheServiceAnswersWithIsKept) {
  const auto paths = uploaded("Anna", 1);
  startEngine();
  ASSERT_TRUE(uploadAll());
  MediaFault answer = fault("POST", "/api/v1/images/*", 200);
  // The service may pick another name than the one asked for. The capture keeps its local path and
  // stores the answered name separately as remote_filename.
  answer.body = R"({"filename":"first (1).jpg"})";
  media.scriptFault(answer);
  relocate({{paths[0], target + "/Anna/first.jpg"}});
  ASSERT_EQ(relocateCalls().size(), 1u);
  for (const auto& cap : captures())
    if (cap.final_path == target + "/Anna/first.jpg") EXPECT_EQ(cap.remote_filename, "first (1).jpg");
}

// A gallery that moves are still emptying keeps its photos online.
TEST_F(Sync, AGalleryIsDeletedOnlyOnceTheServiceListsItEmpty) {
  const auto anna = uploaded("Anna", 2);
  uploaded("Ben", 1);
  startEngine();
  ASSERT_TRUE(uploadAll());
  const int64_t annaGallery = gallery("Anna")->id;
  const int64_t held = imageOf(anna[1]);
  // Fails once, and for the second photo only. The first leaves Anna's gallery while the second is
  // still in it.
  media.scriptFault(fault("POST", "/api/v1/images/" + std::to_string(held) + "/relocate", 500));
  const std::filesystem::path annaFolder = std::filesystem::path(anna[0]).parent_path();
  relocate({{anna[0], target + "/Ben/Ben_0002.jpg"}, {anna[1], target + "/Ben/Ben_0003.jpg"}}, "Ben", "Anna");
  std::filesystem::remove(annaFolder);
  ASSERT_NE(gallery("Anna"), nullptr) << "one photo still waits to be moved out of it";
  EXPECT_EQ(media.galleryOf(held), annaGallery);
  // Deleting the gallery now would take the held photo with it. Its id stays noted for clean-up,
  // and later passes look at it again.
  EXPECT_EQ(count("POST", "/api/v1/galleries/" + std::to_string(annaGallery)), 0) << "no delete";
  EXPECT_EQ(cleanup().count(std::to_string(annaGallery)), 1u);
  tick();
  EXPECT_NE(gallery("Anna"), nullptr) << "the move waits 60 s after its failure";
  later(60);
  tick();
  // Once the 60 s are over the second move goes through, the gallery is listed empty and is
  // deleted. Ben then holds his own photo plus the two moved ones, which makes 3.
  EXPECT_EQ(media.galleryOf(held), gallery("Ben")->id);
  EXPECT_EQ(gallery("Anna"), nullptr);
  EXPECT_EQ(gallery("Ben")->images.size(), 3u) << "nothing lost online";
  EXPECT_TRUE(cleanup().empty());
}

TEST_F(Sync, AFolderThatNeverUploadedCreatesNothingOnline) {
  uploaded("Anna", 1);
  startEngine();
  ASSERT_TRUE(uploadAll());
  // Cy's photo is on disk but was never recorded.
  const std::string cy = photo("Cy/Cy_0001.jpg");
  relocate({{cy, target + "/Dee/Dee_0001.jpg"}}, "Dee", "Cy");
  std::filesystem::remove(target + "/Cy");
  for (const auto& r : media.requests())
    if (r.path == "/api/v1/albums/7/galleries") EXPECT_NE(r.form.at("name"), "Cy");
  EXPECT_TRUE(cleanup().empty());
}

// ---------------------------------------------------------------- deleting emptied galleries

TEST_F(Sync, GalleryDeletesByTheirAnswers) {
  startEngine();
  struct Case {
    // Also used as the gallery's name, so the cases work on different galleries.
    const char* what;
    int status;  // the delete's scripted answer; 0 for the double's own
    bool forgotten;
  };
  const std::vector<Case> cases = {
      {"accepted", 0, true},
      {"already gone", 404, true},
      {"refused", 500, false},
      {"no answer", -1, false},
  };
  for (const auto& k : cases) {
    std::string id;
    // Looking up a name the service does not know creates the gallery, which gives the case an
    // empty one to delete.
    onQueue([&] { id = engine->galleryIdForName(k.what, "7", "tok-1"); });
    ASSERT_FALSE(id.empty()) << k.what;
    if (k.status > 0) media.scriptFault(fault("POST", "/api/v1/galleries/" + id, k.status));
    // Every try: a dropped connection is tried once more by the HTTP layer.
    if (k.status < 0) media.scriptFault(MediaFault::dropped("POST", "/api/v1/galleries/" + id));
    onQueue([&] {
      engine->noteGalleryForCleanup(id);
      engine->cleanupEmptyGalleries("tok-1");
    });
    const auto left = cleanup();
    // A 404 counts as success because the gallery is gone either way. A 500 or a lost connection
    // keeps the note and raises its count from 0 to 1.
    EXPECT_EQ(left.count(id) == 0, k.forgotten) << k.what;
    if (!k.forgotten) EXPECT_EQ(left.at(id), 1) << k.what;
    bool cached = false;
    // The cached id must go together with the gallery, or the next upload for that name would aim
    // at a deleted one. After a failed delete it must stay.
    onQueue([&] {
      for (const auto& [key, gid] : engine->_galleryIds) cached = cached || gid == id;
    });
    EXPECT_EQ(cached, !k.forgotten) << k.what;
    // Drops what a failed case left behind, so the next pass handles its own gallery only.
    onQueue([&] { engine->_galleryCleanup.clear(); });
    media.clearFaults();
  }
}

TEST_F(Sync, AFailingDeleteIsTriedUntilItsFiftyFirstFailure) {
  startEngine();
  std::string id;
  onQueue([&] { id = engine->galleryIdForName("Zed", "7", "tok-1"); });
  // Count 0 keeps the refusal up for all 51 tries.
  media.scriptFault(fault("POST", "/api/v1/galleries/" + id, 500, 0));
  onQueue([&] { engine->noteGalleryForCleanup(id); });
  for (int i = 1; i <= 50; ++i) onQueue([&] { engine->cleanupEmptyGalleries("tok-1"); });
  // At 50 the note is still there. The next failure takes it over the limit and it is dropped, so
  // the last call below sends nothing and the total stays at 51.
  EXPECT_EQ(cleanup().at(id), 50);
  onQueue([&] { engine->cleanupEmptyGalleries("tok-1"); });
  EXPECT_TRUE(cleanup().empty()) << "forgotten after the 51st failure";
  EXPECT_EQ(count("POST", "/api/v1/galleries/" + id), 51);
  onQueue([&] { engine->cleanupEmptyGalleries("tok-1"); });
  EXPECT_EQ(count("POST", "/api/v1/galleries/" + id), 51);
}

TEST_F(Sync, A401EndsTheCleanUpPassAndRenewsTheSignIn) {
  auto& c = startEngine();
  std::vector<std::string> ids;
  for (const char* name : {"A", "B", "C"})
    onQueue([&] { ids.push_back(engine->galleryIdForName(name, "7", "tok-1")); });
  // The clean-up map is ordered by id as text. Sorting the same way makes ids[0] the one tried
  // first, which is the one that gets the 401.
  std::sort(ids.begin(), ids.end());
  media.scriptFault(fault("POST", "/api/v1/galleries/" + ids[0], 401));
  onQueue([&] {
    for (const auto& id : ids) engine->noteGalleryForCleanup(id);
    engine->cleanupEmptyGalleries("tok-1");
  });
  EXPECT_EQ(cleanup(), (std::map<std::string, int>{{ids[0], 0}, {ids[1], 0}, {ids[2], 0}}))
      << "all wait for the next pass, the first one's count not raised";
  // A gallery is listed before it is deleted, so no listing of the other two means the pass
  // stopped right at the 401 and did not go on with a refused token.
  EXPECT_EQ(count("GET", "/api/v1/galleries/" + ids[1] + "/images"), 0);
  EXPECT_EQ(count("GET", "/api/v1/galleries/" + ids[2] + "/images"), 0);
  ASSERT_TRUE(waitUntil([&] { return renewals() == 1 && !c._refreshInFlight; }));
  // Uses the token from the renewal. The pass now gets through all three, and none had lost a try
  // to the 401.
  onQueue([&] { engine->cleanupEmptyGalleries(c._tokens.access_token); });
  EXPECT_TRUE(cleanup().empty());
  EXPECT_EQ(media.galleries().size(), 0u);
}

// ---------------------------------------------------------------- the sync audit

TEST(SyncAuditReport, TextsOverTheCounts) {
  using orvanta::online::AuditCounts;
  // Starts from fresh counts and applies one change, so a case names just the numbers that differ.
  const auto counts = [](std::function<void(AuditCounts&)> set) {
    AuditCounts k;
    set(k);
    return k;
  };
  // The text has two shapes. If something is missing, waiting or unreachable, the findings are
  // joined by " · " and end with the number in sync, even when that is 0. Otherwise it says
  // "nothing to do". Web renames, foreign photos and galleries no longer listed do not count as
  // findings; they follow on lines of their own.
  struct Case {
    AuditCounts counts;
    // An expired session outranks the counts: the last case has 4 missing and 2 in sync, yet the
    // text mentions neither, as a check that stopped halfway has no full result.
    bool shootOnly, authExpired;
    std::string text;
  };
  const std::vector<Case> cases = {
      {counts([](auto& k) { k.in_sync = 3; }), true, false, "This shoot: 3 photos in sync — nothing to do."},
      {counts([](auto& k) { k.in_sync = 1; }), false, false, "All shoots: 1 photo in sync — nothing to do."},
      {counts([](auto& k) { k.missing = 1, k.not_sent = 1, k.in_sync = 2; }), true, false,
       "This shoot: 1 missing online (kept on this computer — you can re-send them) · 1 not sent yet · 2 in sync"},
      {counts([](auto& k) {
         k.missing = 2, k.attention = 1, k.not_sent = 3, k.galleries_deleted = 1, k.galleries_unreachable = 2,
         k.renames_queued = 1;
       }),
       false, false,
       "All shoots: 2 missing online (kept on this computer — you can re-send them) · 1 need attention · 3 not sent "
       "yet · 1 "
       "gallery deleted online · 2 galleries couldn't be reached — try again · 1 rename queued · 0 in sync"},
      {counts(
           [](auto& k) { k.galleries_deleted = 2, k.galleries_unreachable = 1, k.renames_queued = 2, k.in_sync = 1; }),
       false, false,
       "All shoots: 2 galleries deleted online · 1 gallery couldn't be reached — try again · 2 renames queued · 1 in "
       "sync"},
      {counts([](auto& k) { k.in_sync = 4, k.renamed_on_web = 1, k.from_elsewhere = 1, k.galleries_elsewhere = 1; }),
       true, false,
       "This shoot: 4 photos in sync — nothing to do.\n1 photo was renamed on the website (kept as named "
       "there).\nAlso: "
       "1 photo from other devices or the web (left alone).\n1 gallery from earlier shoots is no longer listed for "
       "this device code — nothing to do."},
      {counts([](auto& k) { k.renamed_on_web = 2, k.from_elsewhere = 3, k.galleries_elsewhere = 2; }), false, false,
       "All shoots: 0 photos in sync — nothing to do.\n2 photos were renamed on the website (kept as named "
       "there).\nAlso: 3 photos from other devices or the web (left alone).\n2 galleries from earlier shoots are no "
       "longer listed for this device code — nothing to do."},
      {counts([](auto& k) { k.missing = 4, k.in_sync = 2; }), true, true,
       "Sync check stopped — session expired, sign in again."},
  };
  for (const auto& c : cases) EXPECT_EQ(orvanta::online::audit_report_text(c.counts, c.shootOnly, c.authExpired), c.text);
}

// Adds the sync check to the fixture. verify() plays the user from the button to the report, and
// the helpers read back what the check wrote into the captures.
class SyncAudit : public Sync {
 protected:
  // The Verify button, the question answered with `answer`; the report
  // sheet's text, or "" when none came.
  QString verify(long answer = 1000) {
    // The answer is captured by value, since the handler stays set in the fixture after this call
    // returns.
    answerAlert = [answer](const OrvantaAlertRequest&) { return answer; };
    // The search begins at the sheets added by this call, so the report of an earlier check is not
    // returned again.
    const qsizetype before = sheetsShown.size();
    controller->verifySync();
    // The check's end comes first, then the engine is drained and the clock moved a little so that
    // the sheet gets shown.
    EXPECT_TRUE(waitUntil([&] { return !controller->_auditRunning; }));
    drainEngine();
    later(0.2);
    settle();
    for (qsizetype i = before; i < sheetsShown.size(); ++i)
      if (sheetsShown[i].title == "Sync check complete") return sheetsShown[i].message;
    return {};
  }
  // A sheet as it shows, when ORVANTA_SCREENSHOT_DIR names a folder.
  static void shoot(const ShownSheet& sheet, const char* file) {
    const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR");
    if (!dir) return;
    // Built without a parent, so the pointer owns the window and destroys it at the end.
    std::unique_ptr<OrvantaSheetWindow> w(
        OrvantaSheets::buildSheetWithTitle(sheet.title, sheet.message, sheet.buttons, sheet.destructive, nullptr));
    w->show();
    w->grab().save(QStringLiteral("%1/%2").arg(dir, file));
  }
  bool missingMark(const std::string& path) {
    for (const auto& cap : captures())
      if (cap.final_path == path) return cap.remote_missing;
    return false;
  }
  // "?" means that no capture has this path, which keeps it apart from a capture whose remote name
  // is empty.
  std::string remoteName(const std::string& path) {
    for (const auto& cap : captures())
      if (cap.final_path == path) return cap.remote_filename;
    return "?";
  }
};

TEST_F(SyncAudit, MarksWhatTheServiceLostAdoptsWebNamesAndLeavesQueuedMovesAlone) {
  const auto anna = uploaded("Anna", 4);
  const auto ben = uploaded("Ben", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  const int64_t annaGallery = gallery("Anna")->id;
  // Three differences are planted: one image is lost, one has another name on the web, and one was
  // not uploaded from here.
  ASSERT_TRUE(media.removeImage(imageOf(anna[0])));
  ASSERT_TRUE(media.renameImage(imageOf(anna[1]), "Web name.jpg"));
  media.addImage(annaGallery, "from the website.jpg");
  // A move whose request fails: the capture names Ben's gallery while its
  // image still lies in Anna's.
  const int64_t moving = imageOf(anna[2]);
  media.scriptFault(fault("POST", "/api/v1/images/" + std::to_string(moving) + "/relocate", 500, 0));
  const std::string moved = target + "/Ben/Ben_0002.jpg";
  relocate({{anna[2], moved}}, "Ben");
  ASSERT_EQ(relocateOpState(moved), "pending");

  // Answers count the buttons from 1000: 1000 is "This shoot", 1001 "Everything" and 1002
  // "Cancel".
  const QString report = verify(1000);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, "Check this shoot, or everything?");
  EXPECT_EQ(alerts[0].informative,
            "Checking this shoot answers whether what you just shot arrived. Checking everything also covers earlier "
            "shoots, including galleries no longer on this device code.");
  EXPECT_EQ(alerts[0].buttons, (QStringList{"This shoot", "Everything", "Cancel"}));
  // The five photos add up as 1 missing, 1 with its move queued and 3 in sync. The one renamed on
  // the web is among those 3, as its image is still there under the same id.
  EXPECT_EQ(
      report.toStdString(),
      "This shoot: 1 missing online (kept on this computer — you can re-send them) · 1 rename queued · 3 in sync\n"
      "1 photo was renamed on the website (kept as named there).\n"
      "Also: 1 photo from other devices or the web (left alone).")
      << "the image still waiting to move out is not counted as from elsewhere";
  EXPECT_EQ(sheetsShown.back().buttons, (QStringList{"OK", "Re-upload 1 Photo…"}));
  EXPECT_EQ(sheetsShown.back().destructive, -1);
  shoot(sheetsShown.back(), "online-sync-check.png");
  EXPECT_TRUE(missingMark(anna[0]));
  EXPECT_FALSE(missingMark(moved)) << "a move not sent yet is not missing";
  EXPECT_EQ(remoteName(anna[1]), "Web name.jpg");
  // The list behind the re-upload button. The photo with the queued move must stay out of it, or
  // re-uploading would leave a second image of it online.
  ASSERT_EQ(c._missingRequeueable.size(), 1);
  EXPECT_EQ(c._missingRequeueable[0].toMap().value("name").toString(), "Anna_0001.jpg");
  EXPECT_EQ(c._missingRequeueable[0].toMap().value("uuid").toString().toStdString(), row(anna[0]).uuid);
  EXPECT_EQ(c._relocPendingCount, 1);

  // Again, now re-uploading what is missing: only the lost photo goes up again.
  // (Paused meanwhile, so the upload's own note does not replace the one
  // the re-queueing leaves.)
  c._uploadsPaused = true;
  // The second button on both sheets that follow: "Re-upload 1 Photo…" on the report and then
  // "Re-upload" on the confirmation, where Cancel comes first.
  sheetAnswer = 1001;
  const QString again = verify(1000);
  EXPECT_TRUE(again.startsWith("This shoot: 1 missing online")) << again.toStdString();
  ASSERT_TRUE(waitUntil([&] { return c._lastUploadNote == "Re-queued 1 photo for upload…"; }));
  c._uploadsPaused = false;
  const auto& confirm = sheetsShown.back();
  EXPECT_EQ(confirm.title, "Re-upload 1 photo to Orvanta Media?");
  EXPECT_TRUE(confirm.message.contains("\n\nAnna_0001.jpg\n\n")) << confirm.message.toStdString();
  EXPECT_EQ(confirm.buttons, (QStringList{"Cancel", "Re-upload"}));
  shoot(confirm, "online-sync-reupload.png");
  EXPECT_TRUE(c._missingRequeueable.isEmpty());
  // The mark is taken off on re-queueing, before the upload has run.
  EXPECT_FALSE(missingMark(anna[0]));
  ASSERT_TRUE(uploadAll());
  // One copy means the lost image was replaced once and the other photos were not sent along.
  int copies = 0;
  for (const auto& im : gallery("Anna")->images) copies += im.filename == "Anna_0001.jpg";
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(media.galleryOf(moving), annaGallery) << "the queued move was not uploaded again";
  EXPECT_EQ(row(moved).remote, std::to_string(moving));
}

TEST_F(SyncAudit, ARefusedMoveInTheAuditsPassJustWaits) {
  uploaded("Anna", 1);
  uploaded("Ben", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  const std::string from = target + "/Anna/Anna_0001.jpg", to = target + "/Ben/Ben_0002.jpg";
  media.scriptFault(fault("POST", "/api/v1/images/*", 500));
  relocate({{from, to}}, "Ben");
  ASSERT_EQ(relocateOpState(to), "pending");
  c._uploadsPaused = true;  // the ticks meanwhile send nothing
  // Takes the move past its 60 s wait, so it is due when the check runs its own pass. Uploads are
  // paused, so the ticks on the way leave it alone.
  later(61);
  const int creations = count("POST", "/api/v1/albums/7/galleries");
  // In an ordinary pass a 422 leads to a fresh gallery lookup and a second send. In the check's
  // pass the move is sent once and stays pending, so neither a second relocate nor a gallery
  // request may appear.
  media.scriptFault(fault("POST", "/api/v1/images/*", 422, 0));
  const int before = static_cast<int>(relocateCalls().size());
  EXPECT_TRUE(verify(1000).contains("1 rename queued"));
  EXPECT_EQ(static_cast<int>(relocateCalls().size()), before + 1) << "sent once, not looked up again";
  EXPECT_EQ(count("POST", "/api/v1/albums/7/galleries"), creations);
  EXPECT_EQ(relocateOpState(to), "pending");
  media.clearFaults();
}

TEST_F(SyncAudit, AListingThatIsNoObjectWithImagesCountsAsUnreachableAndMarksNothing) {
  const auto paths = uploaded("Anna", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  // Really gone online. A broken answer read as an empty gallery would therefore mark it missing,
  // which the loop rules out.
  ASSERT_TRUE(media.removeImage(imageOf(paths[0])));
  // These all come with status 200 and lack an images array: a bare list, an object or null in its
  // place, another key, and text that does not parse.
  for (const char* body : {"[]", "{\"images\": {}}", "not json", "{\"data\": []}", "{\"images\": null}"}) {
    MediaFault f = fault("GET", "/api/v1/galleries/*", 200);
    f.body = body;
    media.scriptFault(f);
    EXPECT_EQ(verify(1000).toStdString(), "This shoot: 1 gallery couldn't be reached — try again · 0 in sync") << body;
    EXPECT_FALSE(missingMark(paths[0])) << body;
    EXPECT_TRUE(c._missingRequeueable.isEmpty()) << body;
  }
}

TEST_F(SyncAudit, GalleriesTheServiceWillNotListKeepTheirPhotosMarks) {
  const auto paths = uploaded("Anna", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  // The photo is truly gone, so a normal listing would report it. Without a listing the check
  // cannot know, and it must leave the mark as it was.
  ASSERT_TRUE(media.removeImage(imageOf(paths[0])));
  struct Case {
    int status;
    std::string text;
  };
  // The statuses mean different things: 404 is a gallery deleted online, 500 one to try again, 403
  // one this device code no longer sees, which needs no action. A 401 ends the whole check and
  // also renews the sign-in, so it comes last.
  const std::vector<Case> cases = {
      {404, "This shoot: 1 gallery deleted online · 0 in sync"},
      {500, "This shoot: 1 gallery couldn't be reached — try again · 0 in sync"},
      {403,
       "This shoot: 0 photos in sync — nothing to do.\n1 gallery from earlier shoots is no longer listed for this "
       "device code — nothing to do."},
      {401, "Sync check stopped — session expired, sign in again."},
  };
  for (const auto& k : cases) {
    media.scriptFault(fault("GET", "/api/v1/galleries/*", k.status));
    EXPECT_EQ(verify(1000).toStdString(), k.text) << k.status;
    EXPECT_FALSE(missingMark(paths[0])) << k.status;
    EXPECT_TRUE(c._missingRequeueable.isEmpty()) << k.status;
  }
  ASSERT_TRUE(waitUntil([&] { return renewals() == 1 && !c._refreshInFlight; })) << "the 401 renews the sign-in";
}

TEST_F(SyncAudit, WithoutAShootEverythingIsCheckedWithoutAskingAndCancelChecksNothing) {
  uploaded("Anna", 2);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  const int listings = count("GET", "/api/v1/galleries/*");
  // 1002 is Cancel, so no report sheet appears and verify() returns an empty text.
  EXPECT_EQ(verify(1002), "");
  EXPECT_EQ(alerts.size(), 1);
  EXPECT_EQ(count("GET", "/api/v1/galleries/*"), listings) << "Cancel lists nothing";
  // Session 0 means there is no shoot to choose, so the question is left out and the 1000 passed
  // next goes unused.
  c.setSessionId(0);
  EXPECT_EQ(verify(1000).toStdString(), "All shoots: 2 photos in sync — nothing to do.");
  EXPECT_EQ(alerts.size(), 1) << "no question without a shoot";
  EXPECT_EQ(sheetsShown.back().buttons, QStringList{"OK"});
}

TEST_F(SyncAudit, TheReUploadConfirmationNamesEightAndCountsTheRest) {
  auto& c = startEngine();
  QVariantList missing;
  // The last two have no name. They still count in the title and in the remainder: 10 - 8 gives
  // "and 2 more".
  for (int i = 1; i <= 10; ++i)
    missing << QVariantMap{{"uuid", QString("u%1").arg(i)}, {"name", i <= 8 ? QString("a%1.jpg").arg(i) : QString()}};
  // Set directly, as a sync check would leave it, so the confirmation can be tested alone.
  c._missingRequeueable = missing;
  sheetAnswer = 1000;  // Cancel
  c.confirmRequeueMissing();
  ASSERT_FALSE(sheetsShown.isEmpty());
  EXPECT_EQ(sheetsShown.back().title, "Re-upload 10 photos to Orvanta Media?");
  EXPECT_EQ(
      sheetsShown.back().message,
      "These were uploaded from this computer and are not in the album now:\n\na1.jpg, a2.jpg, a3.jpg, a4.jpg, a5.jpg, "
      "a6.jpg, a7.jpg, a8.jpg, and 2 more\n\nIf they went missing, re-uploading restores them. If someone "
      "deleted them on purpose — a colleague, or from the website — this will bring them back.\n\nNothing online "
      "is deleted or changed, and your local files are untouched.");
  EXPECT_EQ(sheetsShown.back().destructive, -1);
  EXPECT_EQ(c._missingRequeueable.size(), 10) << "Cancel keeps the list";
  // Nothing with a uuid: nothing is asked of the database.
  c.requeueMissingItems({QVariantMap{{"uuid", ""}, {"name", "x.jpg"}}});
  drainEngine();
  EXPECT_EQ(c._lastUploadNote, "");
}

// ---------------------------------------------------------------- moves into other folders

class Moves : public SyncAudit {
 protected:
  // Requests that carry the text anywhere: address, query, body, form.
  std::vector<std::string> mentioning(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& r : media.requests()) {
      bool hit = r.path.find(text) != std::string::npos || r.query.find(text) != std::string::npos ||
                 r.body.find(text) != std::string::npos;
      for (const auto& [k, v] : r.form) hit = hit || v.find(text) != std::string::npos;
      if (hit) out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  // Replaces the whole list with this one name. The tests set it before the engine starts.
  void markLocalOnly(const QString& name) { prefs().setArray("OrvantaLocalOnlyNames", QVariantList{name}); }
  // Gallery creation refused for every folder until `recover`.
  void failGalleryCreation() { media.scriptFault(fault("POST", "/api/v1/albums/7/galleries", 500, 0)); }
  // Lifts every scripted fault, not just the one on gallery creation.
  void recover() { media.clearFaults(); }
  // How many images of that name the whole album holds.
  int copiesOf(const std::string& name) {
    int n = 0;
    for (const auto& g : media.galleries())
      for (const auto& im : g.images) n += im.filename == name;
    return n;
  }
  // An unknown gallery gives an empty list, so a deleted gallery and an empty one compare alike.
  std::vector<std::string> namesIn(const std::string& galleryName) {
    std::vector<std::string> out;
    if (const auto* g = gallery(galleryName))
      for (const auto& im : g->images) out.push_back(im.filename);
    return out;
  }
  QStringList attentionWhys() {
    QStringList out;
    for (const QVariant& v : controller->_attentionLines) {
      const QVariantMap m = v.toMap();
      out << m.value("name").toString() + ": " + m.value("why").toString();
    }
    return out;
  }
};

TEST_F(Moves, AWaitingPhotoMovedToALocalOnlyPersonNeverGoesOnline) {
  markLocalOnly("Lee");
  const auto anna = uploaded("Anna", 1);
  auto& c = startEngine();
  // With uploads paused the tick still takes the file in, which gives a recorded row that has not
  // been sent.
  c._uploadsPaused = true;  // recorded, still waiting
  tick();
  ASSERT_EQ(row(anna[0]).state, "local_saved");
  const std::string lee = target + "/Lee/Lee_0001.jpg";
  relocate({{anna[0], lee}}, "Lee", "Anna");
  EXPECT_EQ(row(lee).state, "abandoned") << "dropped at the move";
  EXPECT_EQ(row(lee).code, "local_only");
  c._uploadsPaused = false;
  // Uploads run again over several ticks, so a row that was still due would have gone out by now.
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(mentioning("Lee"), std::vector<std::string>{}) << "no request carries the name";
  EXPECT_EQ(gallery("Lee"), nullptr);
  EXPECT_EQ(copiesOf("Lee_0001.jpg") + copiesOf("Anna_0001.jpg"), 0);

  // Moved on to a person who is uploaded: it goes up there, once.
  const std::string ben = target + "/Ben/Ben_0001.jpg";
  // "abandoned" is not final: moving the photo on to a person who is uploaded makes its row due
  // again. The upload names only Ben, though the file came from Lee's folder.
  relocate({{lee, ben}}, "Ben", "Lee");
  ASSERT_TRUE(uploadAll());
  EXPECT_EQ(namesIn("Ben"), std::vector<std::string>{"Ben_0001.jpg"});
  EXPECT_EQ(mentioning("Lee"), std::vector<std::string>{});
}

TEST_F(Moves, ThePumpLooksAtThePhotosFolderAgainRightBeforeItsPresign) {
  markLocalOnly("Lee");
  const auto anna = uploaded("Anna", 1);
  auto& c = startEngine();
  c._uploadsPaused = true;
  tick();
  // Its record says Lee's folder without the move being announced (a
  // folder renamed behind the station's back, say).
  const std::string lee = target + "/Lee/Lee_0001.jpg";
  std::filesystem::create_directories(target + "/Lee");
  std::filesystem::rename(anna[0], lee);
  // Changes the path in the database directly, so the check made at an announced move does not
  // run. The row is still waiting for upload when uploads resume, and the pump's own look at the
  // folder is what has to stop it.
  onQueue([&] { c._db->relocate_capture("prod", "me", anna[0], lee, ""); });
  c._uploadsPaused = false;
  tick();
  tick();
  EXPECT_EQ(row(lee).state, "abandoned");
  // Nothing has been uploaded in this test, so even one post below a gallery would be this
  // photo's.
  EXPECT_EQ(count("POST", "/api/v1/galleries/*"), 0) << "no presign";
  EXPECT_EQ(mentioning("Lee"), std::vector<std::string>{});
  EXPECT_EQ(gallery("Lee"), nullptr);
}

TEST_F(Moves, APhotoOnlineUnderAnnaMovedToALocalOnlyPersonStaysAndIsListed) {
  markLocalOnly("Lee");
  const auto anna = uploaded("Anna", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  const int64_t image = imageOf(anna[0]);
  const int64_t annaGallery = gallery("Anna")->id;
  const std::string lee = target + "/Lee/Lee_0001.jpg";
  relocate({{anna[0], lee}}, "Lee", "Anna");
  tick();
  // Renaming the image or moving it would both reveal the name, so the photo keeps its old name
  // and gallery online.
  EXPECT_EQ(mentioning("Lee"), std::vector<std::string>{}) << "neither a rename nor a gallery";
  EXPECT_EQ(gallery("Lee"), nullptr);
  EXPECT_EQ(media.galleryOf(image), annaGallery) << "it stays where it was online";
  EXPECT_EQ(namesIn("Anna"), std::vector<std::string>{"Anna_0001.jpg"});
  // A state of its own, which is neither pending nor synced. It keeps the move out of the waiting
  // count and puts the photo on the attention list with a reason.
  EXPECT_EQ(relocateOpState(lee), "local_only");
  ASSERT_TRUE(waitUntil([&] { return c._needsAttentionCount == 1; }));
  EXPECT_EQ(attentionWhys(), QStringList{"Lee_0001.jpg: online under Anna; Lee is not uploaded"});
  EXPECT_EQ(c._relocPendingCount, 0) << "nothing waits to be sent";
  EXPECT_EQ(c._noticeCount, 1);

  // Removed on the website, the sync check finds it gone: nothing to re-send.
  ASSERT_TRUE(media.removeImage(image));
  c.setSessionId(0);
  // The photo is not reported as missing, because re-sending it would upload the photo of a
  // local-only person. It is not in sync either, hence 0.
  EXPECT_EQ(verify().toStdString(), "All shoots: 0 photos in sync — nothing to do.");
  EXPECT_TRUE(c._missingRequeueable.isEmpty());
  tick();
  // With the image gone there is nothing left online under the wrong name, so the note goes too.
  EXPECT_EQ(c._needsAttentionCount, 0);
  EXPECT_EQ(mentioning("Lee"), std::vector<std::string>{});
}

TEST_F(Moves, TheNoteOfAPhotoOnlineUnderAnotherNameIsRemovedByItsRowButton) {
  markLocalOnly("Lee");
  const auto anna = uploaded("Anna", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  relocate({{anna[0], target + "/Lee/Lee_0001.jpg"}}, "Lee", "Anna");
  tick();
  ASSERT_EQ(c._attentionLines.size(), 1);
  QObject sender;
  // The handler learns which entry is meant from the sender's "identifier" property. A plain
  // object with the uuid therefore does the job of the row's button.
  sender.setProperty("identifier", c._attentionLines[0].toMap().value("uuid"));
  c.dismissStuckOne(&sender);
  drainEngine();
  ASSERT_TRUE(waitUntil([&] { return c._needsAttentionCount == 0; }));
  EXPECT_TRUE(c._attentionLines.isEmpty());
  // The operation is kept and marked as cleared, so later passes do not raise the same note again.
  EXPECT_EQ(relocateOpState(target + "/Lee/Lee_0001.jpg"), "cleared");
  EXPECT_EQ(mentioning("Lee"), std::vector<std::string>{});
}

// A move whose destination gallery cannot be had yet waits with its
// back-off, and goes once it can: the photo ends in its new person's
// gallery, once, whichever way the move came.
TEST_F(Moves, AMoveWaitsForItsGalleryAndLandsThereOnce) {
  struct Case {
    const char* what;
    bool byHand;  // moved in the file manager: the ingest finds it
  };
  // Both cases run on the same engine and album. The file names and contents differ between them,
  // so the ingest cannot take one photo for the other.
  for (const Case& k : {Case{"the application's move", false}, Case{"a move by hand", true}}) {
    SCOPED_TRACE(k.what);
    const std::string name = k.byHand ? "Anna_0002.jpg" : "Anna_0001.jpg";
    const std::string from = photo("Anna/" + name, std::string("bytes of ") + k.what);
    // The engine starts in the first round only; the second goes on with its state.
    if (!controller) startEngine();
    ASSERT_TRUE(uploadAll());
    const int64_t image = imageOf(from);
    const std::string to = target + "/Ben/Ben_" + std::string(k.byHand ? "0002" : "0001") + ".jpg";
    if (!k.byHand) {
      failGalleryCreation();
      relocate({{from, to}}, "Ben", "Anna");
    } else {
      // Ben's gallery is not known yet here either: the first case made it,
      // so forget it as a restart would.
      onQueue([&] { engine->_galleryIds.clear(); });
      onQueue([&] { controller->_db->forget_gallery("prod", std::to_string(gallery("Ben")->id)); });
      failGalleryCreation();
      std::filesystem::rename(from, to);
    }
    later(600);  // ten minutes of engine time
    tick();
    // Until the new gallery can be had the image stays where it was, and the operation stays
    // pending. Marking it synced here would leave the photo in the wrong gallery for good.
    EXPECT_EQ(media.galleryOf(image), gallery("Anna")->id) << "still in Anna's gallery";
    EXPECT_EQ(relocateOpState(to), "pending") << "not marked synced";
    recover();
    // The refused creation has put the move on a wait, so time has to pass before the next tick
    // can send it.
    later(61);
    tick();
    ASSERT_NE(gallery("Ben"), nullptr);
    EXPECT_EQ(media.galleryOf(image), gallery("Ben")->id);
    EXPECT_EQ(copiesOf(orvanta::online::path_basename(to)), 1);
    EXPECT_EQ(relocateOpState(to), "synced");
    // The capture must name the gallery in which the image really ended.
    for (const auto& cap : captures())
      if (cap.final_path == to) EXPECT_EQ(cap.gallery_id, std::to_string(gallery("Ben")->id));
  }
  EXPECT_EQ(namesIn("Anna"), std::vector<std::string>{});
}

TEST_F(Moves, APhotoWhoseUploadFailedThenMovedGoesToItsNewPersonNotTheOld) {
  uploaded("Anna", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  // The next one's first upload fails, its gallery (Anna's) already known.
  const std::string second = photo("Anna/Anna_0002.jpg", "second");
  const std::string annaGallery = std::to_string(gallery("Anna")->id);
  // Fails the presign of Anna's gallery only. The photo has then been tried against that gallery
  // and its upload has failed, which is the state the move has to deal with.
  media.scriptFault(fault("POST", "/api/v1/galleries/" + annaGallery + "/uploads/presign", 500, 0));
  tick();
  ASSERT_TRUE(waitUntil([&] { return row(second).state == "failed"; })) << queueDump();
  // Anna's gallery takes uploads again while Ben's cannot be created. If the retry still used the
  // old gallery it would succeed and show up in Anna's list. The order counts, as clearing after
  // the next call would lift that fault too.
  media.clearFaults();
  failGalleryCreation();
  const std::string ben = target + "/Ben/Ben_0001.jpg";
  relocate({{second, ben}}, "Ben", "Anna");
  later(120);
  tick();
  EXPECT_EQ(namesIn("Anna"), std::vector<std::string>{"Anna_0001.jpg"}) << "not uploaded into the old person's gallery";
  EXPECT_NE(row(ben).state, "complete");
  recover();
  // Makes the upload due at once, without waiting for the back-off gathered while creation was
  // refused.
  onQueue([&] { c._db->restart_uploads("prod", {}); });
  ASSERT_TRUE(uploadAll());
  EXPECT_EQ(namesIn("Ben"), std::vector<std::string>{"Ben_0001.jpg"});
  EXPECT_EQ(copiesOf("Ben_0001.jpg"), 1);
  EXPECT_EQ(namesIn("Anna"), std::vector<std::string>{"Anna_0001.jpg"});
}

TEST_F(Moves, TheSyncCheckFindsAPhotoLeftInAnOldGalleryAndMovesIt) {
  const auto anna = uploaded("Anna", 2);
  uploaded("Ben", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  const int64_t image = imageOf(anna[0]);
  // Recorded as moved and synced while the image stayed in Anna's gallery.
  const std::string to = target + "/Ben/Ben_0002.jpg";
  std::filesystem::rename(anna[0], to);
  onQueue([&] {
    c._db->relocate_capture("prod", "me", anna[0], to, "");
    // Sets the state without a send, so the database claims a finished move while the image still
    // lies in Anna's gallery. No WHERE is needed, as this test has made no other move.
    orvanta::online::Stmt st(c._db->connection(), "UPDATE asset_relocate_operations SET state='synced';");
    st.step();
  });
  c.setSessionId(0);
  c._uploadsPaused = true;  // the ticks meanwhile send nothing
  const QString report = verify();
  // Of three photos one lies in the wrong gallery and two are in sync. The check re-opens the move
  // and sends it itself, so the second check finds all 3 in place.
  EXPECT_EQ(report.toStdString(), "All shoots: 1 left in an old gallery — moving now · 2 in sync");
  EXPECT_EQ(media.galleryOf(image), gallery("Ben")->id) << "moved by the check's own pass";
  EXPECT_EQ(relocateOpState(to), "synced");
  EXPECT_EQ(verify().toStdString(), "All shoots: 3 photos in sync — nothing to do.");
}

// ---------------------------------------------------------------- a finalize without an id

TEST_F(Moves, AFinalizeWithoutAnIdIsCompleteNeedsAnIdAndTheSyncCheckFindsIt) {
  const auto anna = uploaded("Anna", 1);
  auto& c = startEngine();
  std::string annaGallery;
  // Creates the gallery ahead of the upload, because the scripted fault needs its id in the path.
  onQueue([&] { annaGallery = engine->galleryIdForName("Anna", "7", "tok-1"); });
  MediaFault noId = fault("POST", "/api/v1/galleries/" + annaGallery + "/uploads/finalize", 200);
  // A success without an id: the bytes are stored, but there is nothing to address the image by
  // later.
  noId.body = R"({"filename":"Anna_0001.jpg"})";
  media.scriptFault(noId);
  tick();
  ASSERT_TRUE(waitUntil([&] { return row(anna[0]).state == "complete"; })) << queueDump();
  EXPECT_EQ(row(anna[0]).remote, "");
  // The row is complete and not failed, since a failed one would be sent again and could leave a
  // second copy online. The code carries the open question, and the photo shows on the attention
  // list.
  EXPECT_EQ(row(anna[0]).code, "needs_id");
  ASSERT_TRUE(waitUntil([&] { return c._needsAttentionCount == 1; }));
  EXPECT_EQ(attentionWhys(), QStringList{"Anna_0001.jpg: needs an id"});
  EXPECT_EQ(c._queuedCount, 0);
  // Uploading the bytes is a PUT to the storage address, so this count would rise if the photo
  // were sent once more.
  const int puts = count("PUT", "/storage/*");
  tick();
  tick();
  EXPECT_EQ(count("PUT", "/storage/*"), puts) << "its bytes are not sent again";
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] upload Anna_0001.jpg: stored, but Orvanta Media gave no image id"),
            std::string::npos);

  // The service holds it (its finalize went through); the check finds it by name.
  const int64_t id = media.addImage(gallery("Anna")->id, "Anna_0001.jpg");
  ASSERT_GT(id, 0);
  c.setSessionId(0);
  EXPECT_EQ(verify().toStdString(), "All shoots: 1 photo in sync — nothing to do.");
  // The check matches the image by its file name and writes the id into the row, which also
  // settles the attention entry at the next tick.
  EXPECT_EQ(row(anna[0]).remote, std::to_string(id));
  tick();
  EXPECT_EQ(c._needsAttentionCount, 0);
  // Its rename reaches the image now.
  relocate({{anna[0], target + "/Anna/renamed.jpg"}});
  EXPECT_EQ(namesIn("Anna"), std::vector<std::string>{"renamed.jpg"});
}

}  // namespace
