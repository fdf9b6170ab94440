// The open shoot session on a real database file: its remembered copy, the
// adoption at start, and the shoot side's requests (event information, closing
// an event, resuming a kept shoot).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "controller_fixture.h"
#include "online/db/db.h"
#include "sandbox_home.h"

using orvanta::test::ControllerFixture;

namespace {

// Checks how an open shoot's id travels between three places: the controller's _sessionId, the
// preferences record under kKey and the session row in the database file. A test seeds the
// database and the record first and starts the controller afterwards, because adoption happens at
// start. The shoot side's requests are posted as notifications. Effects that pass through the
// engine queue are read after drain() or a wait, while event information must be there as soon as
// post() returns.
const char* kKey = "OrvantaOnlineShootSession.prod";

class ShootSessions : public ControllerFixture {
 protected:
  int64_t openShoot(orvanta::online::Db& db, const std::string& album) {
    int64_t id = 0;
    EXPECT_TRUE(db.start_session("prod", "dev", "me", "acct", album, "", "", &id));
    return id;
  }
  // A photo with a queued upload in the album's folder, taken in the shoot.
  void photo(orvanta::online::Db& db, const std::string& uuid, const std::string& path, const std::string& album,
             int64_t session = 0) {
    orvanta::online::FolderMapping m;
    ASSERT_TRUE(db.ensure_mapping("prod", "acct", album, "vol", "folder-" + album, "/people/" + album, album, &m))
        << db.last_error();
    auto cap = capture(uuid, path);
    // The capture points to its folder through the uuid that ensure_mapping() has just filled in,
    // so the mapping has to be made first.
    cap.mapping_uuid = m.mapping_uuid;
    cap.session_id = session;
    ASSERT_TRUE(db.record_capture(cap, "me", "acct", album, "g1")) << db.last_error();
  }
  // Both values are QVariants so that a test can store the wrong type, such as an id as text or an
  // album as a number.
  void remember(const QVariant& id, const QVariant& album) {
    prefs().setDictionary(kKey, {{"id", id}, {"album", album}});
  }
  void post(const QString& name, const QVariantMap& info = {}) {
    OrvantaNotificationCenter::defaultCenter().post(name, info);
  }
  // Lets the engine queue finish what was put there.
  void drain(OrvantaOnlineController& c) {
    // The empty block returns once the blocks queued before it have run. settle() comes second, so
    // that what they handed to the main thread is handled too.
    c._engineQueue->sync([] {});
    settle();
  }
};

TEST_F(ShootSessions, SettingTheIdWritesAndForgetsTheRecord) {
  auto& c = startController();
  c.setSessionId(0);
  EXPECT_FALSE(prefs().hasStoredValue(kKey)) << "nothing to remove, no error";
  EXPECT_EQ(c.sessionKey(), kKey);
  // Without an album argument the record takes the selected album. An argument wins over it: 13
  // with "9" stores "9" while "7" is still selected.
  c._selectedAlbumId = "7";
  c.setSessionId(12);
  EXPECT_EQ(c._sessionId.load(), 12);
  EXPECT_EQ(prefs().dictionaryForKey(kKey).value("id").toLongLong(), 12);
  EXPECT_EQ(prefs().dictionaryForKey(kKey).value("album").toString(), "7");
  c.setSessionId(13, QStringLiteral("9"));
  EXPECT_EQ(prefs().dictionaryForKey(kKey).value("album").toString(), "9");
  c._selectedAlbumId.clear();
  c.setSessionId(14);
  EXPECT_EQ(prefs().dictionaryForKey(kKey).value("album").toString(), "");
  // A negative id is kept in _sessionId as it is, but like 0 it leaves no record behind.
  c.setSessionId(-1);
  EXPECT_EQ(c._sessionId.load(), -1);
  EXPECT_FALSE(prefs().hasStoredValue(kKey));
}

TEST_F(ShootSessions, StartAdoptsOnlyAnOpenSessionOfTheCurrentAlbum) {
  struct Case {
    const char* name;
    QVariant album;      // the record's album
    QString current;     // OrvantaMediaAlbumId
    bool ended;          // the shoot was ended meanwhile
    bool textId;         // the record's id is not a number
    bool adopted;
  };
  // Types count as well as values: the number 7 does not match the text "7". In the last row
  // record and preference agree on having no album, and the session is adopted although its row
  // was opened for album 7, so the row's own album does not decide.
  const Case cases[] = {
      {"same album, open", QString("7"), "7", false, false, true},
      {"another album", QString("7"), "8", false, false, false},
      {"ended meanwhile", QString("7"), "7", true, false, false},
      {"an id that is text", QString("7"), "7", false, true, false},
      {"an album that is a number", 7, "7", false, false, false},
      {"no album anywhere", QString(""), "", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = 0;
    seed([&](orvanta::online::Db& db) {
      id = openShoot(db, "7");
      if (c.ended) db.end_session("prod", id);
    });
    // Both forms carry the same digits, so only the type of the stored id can make the text case
    // fail.
    remember(c.textId ? QVariant(QString::number(id)) : QVariant::fromValue<qlonglong>(id), c.album);
    if (c.current.isEmpty())
      prefs().removeObjectForKey("OrvantaMediaAlbumId");
    else
      prefs().setString("OrvantaMediaAlbumId", c.current);
    auto& ctl = startController();
    EXPECT_EQ(ctl._sessionId.load(), c.adopted ? id : 0);
    EXPECT_TRUE(prefs().hasStoredValue(kKey)) << "the record stays either way";
    controller.reset();
  }
}

TEST_F(ShootSessions, EventInformationAnswersThroughTheNotification) {
  const std::string folder = orvanta::test::makeTempDir("event");
  seed([&](orvanta::online::Db& db) {
    photo(db, "c1", folder + "/A/1.jpg", "7");
    photo(db, "c2", folder + "/A/2.jpg", "7");
    photo(db, "c3", folder + "/A/3.jpg", "8");
  });
  auto& c = startController();
  // The answer object travels inside the notification and is read as soon as post() returns,
  // without draining, so the handler has to fill it during the call.
  OrvantaAnswer none = orvanta_make_answer();
  post("OrvantaOnlineEventInfoRequest", {{"answer", orvanta_answer_variant(none)}});
  // Signed out and without an album, all eight entries are still present with their resting
  // values.
  EXPECT_EQ(none->size(), 8);
  EXPECT_EQ(none->value("session").toLongLong(), 0);
  EXPECT_EQ(none->value("albumId").toString(), "");
  EXPECT_EQ(none->value("albumName").toString(), "");
  EXPECT_EQ(none->value("signedIn").toBool(), false);
  EXPECT_EQ(none->value("syncOn").toBool(), true);
  EXPECT_EQ(none->value("waiting").toInt(), 0);
  EXPECT_EQ(none->value("uploading").toInt(), 0);
  EXPECT_EQ(none->value("renames").toInt(), 0);
  // The signed-out controller goes first, so that only the signed-in one is left to answer the
  // next request.
  controller.reset();

  auto& s = signedIn("7");
  s.setSessionId(5);
  s._relocPendingCount = -1;
  drain(s);
  OrvantaAnswer answer = orvanta_make_answer();
  post("OrvantaOnlineEventInfoRequest", {{"answer", orvanta_answer_variant(answer)}});
  EXPECT_EQ(answer->value("session").toLongLong(), 5);
  EXPECT_EQ(answer->value("albumId").toString(), "7");
  EXPECT_EQ(answer->value("albumName").toString(), "Gala");
  EXPECT_EQ(answer->value("signedIn").toBool(), true);
  // Three photos are seeded, two in album 7 and one in album 8, so the count for album 7 is 2.
  EXPECT_EQ(answer->value("waiting").toInt(), 2) << "only the selected album's";
  EXPECT_EQ(answer->value("renames").toInt(), 0) << "a negative count reads 0";
  EXPECT_EQ(answer->size(), 8);
}

// A slow service can hold the engine queue for minutes; the answer comes
// from the main thread's copy, never by waiting for the queue.
TEST_F(ShootSessions, EventInformationIsAnsweredWhileTheEngineQueueIsHeld) {
  const std::string folder = orvanta::test::makeTempDir("held");
  seed([&](orvanta::online::Db& db) {
    photo(db, "c1", folder + "/A/1.jpg", "7");
    photo(db, "c2", folder + "/A/2.jpg", "7");
  });
  auto& s = signedIn("7");
  drain(s);
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false, released = false;
  // This block holds the queue until the answer is in. The limit of 10 s keeps a handler that
  // waits for the queue from hanging the test: the wait runs out, released turns true and the
  // check below fails.
  s._engineQueue->async([&] {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return answered; });
    released = true;
  });
  OrvantaAnswer answer = orvanta_make_answer();
  post("OrvantaOnlineEventInfoRequest", {{"answer", orvanta_answer_variant(answer)}});
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_FALSE(released) << "the answer waited for the engine queue";
    answered = true;
  }
  cv.notify_all();
  EXPECT_EQ(answer->value("waiting").toInt(), 2);
  EXPECT_EQ(answer->value("albumId").toString(), "7");
  // The block uses mu, cv and both flags by reference, so it must have finished before they go out
  // of scope.
  drain(s);
}

TEST_F(ShootSessions, ClosingAnEventEndsTheSessionAndSaysWhatStillWaits) {
  const std::string folder = orvanta::test::makeTempDir("close");
  int64_t id = 0;
  seed([&](orvanta::online::Db& db) {
    id = openShoot(db, "7");
    photo(db, "c1", folder + "/A/1.jpg", "7", id);
  });
  auto& c = signedIn("7");
  c.setSessionId(id);
  post("OrvantaOnlineCloseEvent");
  drain(c);
  EXPECT_EQ(c._sessionId.load(), 0);
  EXPECT_FALSE(prefs().hasStoredValue(kKey));
  EXPECT_NE(fieldLog().find("[Orvanta][SHOOT] event closed on this Mac (shoot " + std::to_string(id) +
                            ", album \"Gala\"); 1 waiting photo finish in that album"),
            std::string::npos)
      << fieldLog();
  // _db is read on the engine queue, so the check cannot overlap with the controller's own blocks
  // there.
  c._engineQueue->sync([&] { EXPECT_FALSE(c._db->session_open("prod", id)); });

  // No album selected: nothing waits, in the plural.
  c.deselectAlbum();
  post("OrvantaOnlineCloseEvent");
  drain(c);
  EXPECT_NE(fieldLog().find("(shoot 0, album \"\"); 0 waiting photos finish in that album"), std::string::npos);
}

TEST_F(ShootSessions, ResumingAKeptShootQueuesItsPhotosAgain) {
  const std::string folder = orvanta::test::makeTempDir("resume");
  int64_t id = 0;
  seed([&](orvanta::online::Db& db) {
    id = openShoot(db, "9");
    photo(db, "c1", folder + "/A/1.jpg", "9", id);
    // Giving up the one pending upload and then ending the session builds the kept shoot. The "1
    // photo queued again" expected below is this upload.
    ASSERT_EQ(db.abandon_pending_uploads("prod"), 1);
    db.end_session("prod", id);
  });
  auto& c = signedIn("7");
  // QVariant would turn the text into 12 and true into 1, so the handler has to look at the type
  // and not just convert.
  post("OrvantaOnlineResumeSession", {{"session", QString("12")}});  // not a number: nothing
  post("OrvantaOnlineResumeSession", {{"session", true}});
  drain(c);
  EXPECT_EQ(c._sessionId.load(), 0);
  post("OrvantaOnlineResumeSession", {{"session", QVariant::fromValue<qlonglong>(id)}});
  ASSERT_TRUE(waitUntil([&] { return c._queuedCount == 1; }));
  EXPECT_EQ(c._sessionId.load(), id);
  EXPECT_EQ(prefs().dictionaryForKey(kKey).value("album").toString(), "9") << "the shoot's own album";
  EXPECT_NE(fieldLog().find("[Orvanta][SHOOT] resumed shoot " + std::to_string(id) + ": 1 photo queued again"),
            std::string::npos);
  // The row was ended while seeding; resuming has to open it again in the database, not just set
  // the id.
  c._engineQueue->sync([&] { EXPECT_TRUE(c._db->session_open("prod", id)); });

  // A shoot the database does not list: the record takes the selected album.
  post("OrvantaOnlineResumeSession", {{"session", 987654}});
  drain(c);
  EXPECT_EQ(c._sessionId.load(), 987654);
  EXPECT_EQ(prefs().dictionaryForKey(kKey).value("album").toString(), "7");
  EXPECT_NE(fieldLog().find("resumed shoot 987654: 0 photos queued again"), std::string::npos);
}

}  // namespace
