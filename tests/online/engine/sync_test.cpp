// Photos stay in step with the album after their upload: favourites,
// renames and moves, emptied galleries, against the Orvanta Media double on
// a manual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "media_double.h"
#include "platform/notifications/notification_center.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;
using orvanta::test::MediaRequest;

namespace {

MediaFault fault(const std::string& method, const std::string& path, int status, int count = 1) {
  MediaFault f;
  f.method = method;
  f.path = path;
  f.status = status;
  f.body = "{}";
  f.count = count;
  return f;
}

void post(const QString& name, const QVariantMap& info) {
  OrvantaNotificationCenter::defaultCenter().post(name, info);
}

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
  int renewals() {
    int n = 0;
    for (const auto& r : media.requests())
      n += r.path == "/api/v1/device/token" && r.form.count("grant_type") && r.form.at("grant_type") == "refresh_token";
    return n;
  }
  std::string favoriteOpState(const std::string& path) {
    const std::string uuid = row(path).uuid;
    return onEngine([&](orvanta::online::Db& db) {
      orvanta::online::Stmt st(db.connection(), "SELECT state FROM favorite_sync_operations WHERE capture_uuid=?1;");
      st.bind(1, uuid);
      return st.step_row() ? st.col_text(0) : std::string();
    });
  }
};

// ---------------------------------------------------------------- favourites

TEST_F(Sync, AStarTakenBackBeforeTheTickIsSentOnceAsZeroAndTheKeyIsKept) {
  const auto paths = uploaded("Anna", 1);
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll());
  (void)c;
  star(paths[0], true);
  star(paths[0], false);
  tick();
  auto calls = favoriteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("desired"), "0");
  EXPECT_EQ(calls[0].form.at("_method"), "PUT");
  EXPECT_EQ(calls[0].form.at("env"), "prod");
  EXPECT_EQ(calls[0].path, "/api/v1/images/" + std::to_string(imageOf(paths[0])) + "/creator-favorite");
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
  onQueue([&] { EXPECT_EQ(c._pendingFavoriteToggles.count(paths[0]), 1u); });
  // Its upload fails for now: the wish is recorded but waits for the image.
  media.scriptFault(fault("POST", "/api/v1/galleries/*", 500, 0));
  tick();
  onQueue([&] { EXPECT_TRUE(c._pendingFavoriteToggles.empty()); });
  EXPECT_EQ(favoriteOpState(paths[0]), "waiting_upload");
  tick();
  EXPECT_TRUE(favoriteCalls().empty()) << "nothing is sent before the photo has its image";

  media.clearFaults();
  onQueue([&] { c._db->restart_uploads("prod", {}); });
  ASSERT_TRUE(uploadAll());
  tick();
  const auto calls = favoriteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("desired"), "1");
  EXPECT_EQ(media.favoriteOf(imageOf(paths[0])), true);
}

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
  const int renewalsBefore = renewals();
  // The last of the five claimed (the renewal retires the pass's token, so a
  // 401 earlier would be followed by more).
  media.scriptFault(fault("POST", "/api/v1/images/" + std::to_string(imageOf(paths[4])) + "/creator-favorite", 401));
  tick();
  EXPECT_EQ(favoriteCalls().size(), 5u) << "all five claimed are sent in this call";
  ASSERT_TRUE(waitUntil([&] { return renewals() == renewalsBefore + 1 && !c._refreshInFlight; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(favoriteOpState(paths[i]), i < 4 ? "synced" : "pending") << paths[i];
  tick();
  EXPECT_EQ(favoriteCalls().size(), 6u) << "the refused one goes again";
  for (const auto& p : paths) EXPECT_EQ(media.favoriteOf(imageOf(p)), true) << p;
  EXPECT_EQ(renewals(), renewalsBefore + 1);
}

}  // namespace
