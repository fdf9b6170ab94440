// The online controller's bring-up on a manual clock: creation at launch, the
// database on the engine queue, a stored sign-in, the switches and timers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>

#include "controller_fixture.h"
#include "online/db/db.h"
#include "platform/folders/folders.h"

using orvanta::test::ControllerFixture;

namespace {

// The path is put together on each call, so it follows the application support folder in force at
// that moment. The file name ends in the env_id the start-up test expects, "prod".
std::string dbPath() { return orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline/online-prod.db"; }

// Reads the schema version over a second, read-only connection. Without SQLITE_OPEN_CREATE the
// probe cannot make the file it is asked about. A failed open or a query without a row gives -1,
// while a new SQLite file reports 0, so "no answer" and "never migrated" stay apart.
int userVersion(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  int v = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int(st, 0);
  // The statement goes before the connection, because sqlite3_close refuses with SQLITE_BUSY while
  // one is still open. Finalizing a null statement does nothing, so a failed prepare takes the
  // same way out.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

class ControllerStart : public ControllerFixture {};

TEST_F(ControllerStart, LaunchingTwiceMakesOneControllerStartedOnce) {
  int made = 0;
  OrvantaOnlineController* first = nullptr;
  // The factory captures made and first by reference, so it must be taken out again before this
  // function ends. Counting its calls is what tells one creation from two.
  OrvantaOnlineController::setLaunchFactoryForTesting([&] {
    ++made;
    first = new OrvantaOnlineController(deps());
    return first;
  });
  OrvantaOnlineController::registerForLaunch();
  OrvantaOnlineController::registerForLaunch();
  auto& center = OrvantaNotificationCenter::defaultCenter();
  center.post(kNSApplicationDidFinishLaunchingNotification);
  center.post(kNSApplicationDidFinishLaunchingNotification);
  EXPECT_EQ(made, 1);
  ASSERT_EQ(OrvantaOnlineController::shared(), first);
  EXPECT_TRUE(first->started());
  controller.reset(first);  // ended with the test
  // The fixture's pointer owns the controller from here on. The shared pointer is cleared so that
  // it does not outlive the object.
  OrvantaOnlineController::forgetSharedForTesting();
  OrvantaOnlineController::setLaunchFactoryForTesting({});
}

TEST_F(ControllerStart, OpensTheDatabaseOnTheEngineQueueAndStartsSignedOut) {
  auto& c = startController();
  EXPECT_TRUE(c._dbOk);
  EXPECT_TRUE(std::filesystem::exists(dbPath()));
  EXPECT_EQ(userVersion(dbPath()), orvanta::online::Db::kSchemaVersion);
  EXPECT_EQ(c._engineQueue->label(), "com.orvanta.tether.online.engine");
  EXPECT_FALSE(c._signedIn);
  EXPECT_EQ(c._env.env_id, "prod");
  // Signed out, no account answer has come in, and these four read -1. That keeps "not known yet"
  // apart from a real 0.
  EXPECT_EQ(c._stageVersion, -1);
  EXPECT_EQ(c._stageSeenLineup, -1);
  EXPECT_EQ(c._storageRemainingBytes.load(), -1);
  EXPECT_EQ(c._voiceOffered.load(), -1);
  EXPECT_TRUE(c._syncEnabled) << "sync is on when the key is absent";
  EXPECT_FALSE(c._uploadsPaused);
  EXPECT_TRUE(c._ingestTimer.isActive());
  EXPECT_TRUE(c._handshakeTimer.isActive());
  // last() on an empty list is undefined, so this has to stop the test before the status is read.
  ASSERT_FALSE(statuses.isEmpty());
  EXPECT_EQ(cardText(), "Sign in");
  EXPECT_EQ(statuses.last().value("state").toString(), "warn");
  EXPECT_EQ(statuses.last().value("signedIn").toBool(), false);
  // The status map is counted as a whole: adding or dropping a key anywhere in it shows up here,
  // even when no test reads that key.
  EXPECT_EQ(statuses.last().size(), 16);
  EXPECT_TRUE(accountRequests().empty()) << "signed out, only the release gate is asked";
}

TEST_F(ControllerStart, SwitchesComeFromThePreferences) {
  // False has to be stored to mean anything, since an absent key leaves sync on. The preferences
  // are written before the start, because the test is about what start-up reads.
  prefs().setBool("OrvantaMediaSyncEnabled", false);
  prefs().setBool("OrvantaMediaUploadsPaused", true);
  prefs().setBool("OrvantaStageCallTurnedOn", true);
  auto& c = startController();
  EXPECT_FALSE(c._syncEnabled);
  EXPECT_TRUE(c._uploadsPaused);
  EXPECT_TRUE(c._stageTurnedOn);
  // The controller is signed out here too, yet the card says "Off" and not "Sign in": sync being
  // off takes precedence.
  EXPECT_EQ(cardText(), "Off");
  EXPECT_EQ(statuses.last().value("state").toString(), "off");
}

TEST_F(ControllerStart, AStoredSignInIsLoadedAndTheAccountFetched) {
  storeSignIn("stored-token", 0);
  auto& c = startController();
  EXPECT_TRUE(c._signedIn);
  EXPECT_DOUBLE_EQ(c._tokenExpiresAt.value_or(0), clock.wallNow()) << "expires_at 0 counts as now";
  // Checked before waiting for the account answer. Once that answer is in, the same key holds
  // "user:42".
  EXPECT_EQ(prefs().stringForKey("OrvantaMediaAccount.prod"), "") << "an account of unknown identity";
  ASSERT_TRUE(waitUntil([&] { return c._accountName.has_value(); }));
  EXPECT_EQ(*c._accountName, "Studio Lumen");
  EXPECT_EQ(c._accountLine, "Signed in ✓  Studio Lumen");
  EXPECT_EQ(prefs().stringForKey("OrvantaMediaAccount.prod"), "user:42");
  // There is no second wait: by the time the account name is set, the album list must be in as
  // well.
  ASSERT_TRUE(c._albums.has_value());
  EXPECT_EQ(c._albums->size(), 1);
  const auto reqs = accountRequests();
  // At least two, not exactly two, because other requests may follow. Only the order of the first
  // pair is fixed: the user, then the albums.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/user");
  EXPECT_EQ(reqs[1].path, "/api/v1/albums");
  EXPECT_EQ(reqs[1].query, "env=prod");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer stored-token");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer stored-token");
  // No album yet: the album question comes, and its answer is the album.
  ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
  EXPECT_EQ(alerts[0].message, "Which album is this shoot for?");
  EXPECT_EQ(c._selectedAlbumId, "7");
  EXPECT_EQ(prefs().stringForKey("OrvantaMediaAlbumId"), "7");
  EXPECT_TRUE(waitUntil([&] { return cardText() == "Up to date"; })) << cardText().toStdString();
}

// The counterpart of the stored 0 above: an expiry other than 0 is taken over as it stands and not
// replaced by the clock's time.
TEST_F(ControllerStart, AStoredExpiryIsKept) {
  storeSignIn("stored-token", 1'750'003'600);
  auto& c = startController();
  EXPECT_DOUBLE_EQ(c._tokenExpiresAt.value_or(0), 1'750'003'600.0);
}

TEST_F(ControllerStart, TheHandshakeRunsEveryThirtySeconds) {
  storeSignIn("stored-token", 1'750'003'600);
  auto& c = startController();
  ASSERT_TRUE(waitUntil([&] { return c._albums.has_value(); }));
  // Counted after the first album answer, so that the requests of the start do not get mixed up
  // with those of the timer.
  const int before = media.count("GET", "/api/v1/albums");
  clock.advance(29);
  // Gives a request sent too early the chance to arrive, otherwise the unchanged count would prove
  // nothing. 29 s pass without one, and the next second makes it 30.
  settle();
  EXPECT_EQ(media.count("GET", "/api/v1/albums"), before);
  clock.advance(1);
  // The wait includes the end of the handshake, so the next 30 s step begins with none in flight.
  // The counts are compared for equality, which also catches a doubled request.
  ASSERT_TRUE(waitUntil([&] { return media.count("GET", "/api/v1/albums") == before + 1 && !c._handshakeInFlight; }));
  clock.advance(30);
  EXPECT_TRUE(waitUntil([&] { return media.count("GET", "/api/v1/albums") == before + 2; }));
}

TEST_F(ControllerStart, AnInvalidEnvironmentRunsWithoutADatabase) {
  // The production host set to the test deployment's: its addresses name the
  // other environment's host.
  setenv("ORVANTA_MEDIA_HOST", orvanta::online::configured_uat_host().c_str(), 1);
  auto& c = startController();
  EXPECT_FALSE(c._dbOk);
  EXPECT_FALSE(c._db);
  EXPECT_FALSE(std::filesystem::exists(dbPath()));
  EXPECT_EQ(cardText(), "Sign in");
  // Signing in ends in the restart mark instead of a request. The double's whole request list is
  // checked, not just the account requests, so nothing at all may have gone out.
  c.signIn();
  ASSERT_TRUE(waitUntil([&] { return c._signInNeedsRestart; }));
  EXPECT_TRUE(media.requests().empty());
}

TEST_F(ControllerStart, ADatabaseThatDoesNotOpenLeavesTheRestWorking) {
  const std::string folder = orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory(folder + "/online-prod.db");  // a folder where the file belongs
  // The folder has to be in the way before the start, since that is when the database is opened.
  // The failure stays inside _dbOk, and the card reads as on any signed-out start.
  auto& c = startController();
  EXPECT_FALSE(c._dbOk);
  EXPECT_EQ(cardText(), "Sign in");
}

TEST_F(ControllerStart, VerizAradTurnedOnInSettings) {
  auto& c = startController();
  auto& center = OrvantaNotificationCenter::defaultCenter();
  // Each post is measured against this count, which is why it is taken again further down before
  // the last post.
  int posts = statuses.size();
  center.post("OrvantaStageCallSetTurnedOn", {{"on", true}});
  EXPECT_FALSE(c._stageTurnedOn) << "signed out: nothing to turn on";
  EXPECT_EQ(statuses.size(), posts + 1) << "only refreshes";
  EXPECT_FALSE(c.stageAlbumId().has_value());
  EXPECT_FALSE(c.hubServesSelectedAlbum());
  prefs().setString("OrvantaMediaAlbumId", "7");
  EXPECT_FALSE(c.stageAlbumId().has_value()) << "signed out and never signed in";
  // Set by hand to stand for an account that signed in earlier; _signedIn stays false throughout.
  // With this key and the remembered album "7" the same notification that was ignored above now
  // turns the switch on and stores it.
  c._accountKey = QString("user:42");
  EXPECT_EQ(c.stageAlbumId().value_or(""), "7") << "a lapsed sign-in follows the remembered album";
  center.post("OrvantaStageCallSetTurnedOn", {{"on", true}});
  EXPECT_TRUE(c._stageTurnedOn);
  EXPECT_TRUE(prefs().boolForKey("OrvantaStageCallTurnedOn"));
  EXPECT_NE(fieldLog().find("[Orvanta][STAGE] Veriz Arad enabled in Settings"), std::string::npos);
  posts = statuses.size();
  center.post("OrvantaStageCallSetTurnedOn", {{"on", true}});
  EXPECT_EQ(statuses.size(), posts + 1) << "the same value only refreshes";
}

}  // namespace
