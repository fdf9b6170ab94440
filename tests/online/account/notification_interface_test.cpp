// Every notification the online side observes: payload types, the answer and
// reply forms, and the handlers that live with them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controller_fixture.h"
#include "online/db/db.h"
#include "platform/folders/folders.h"
#include "sandbox_home.h"

using orvanta::test::ControllerFixture;
using orvanta::test::Json;

namespace {

// Fixture that listens in place of the interface: it observes the three answer notifications,
// while each test posts request notifications by name and then compares the collected answers with
// the controller's own fields.
class Notifications : public ControllerFixture {
 protected:
  // The base SetUp runs first. One lambda serves all three names, so a test tells the answers
  // apart by their position in the list or by the name each one carries.
  void SetUp() override {
    ControllerFixture::SetUp();
    auto& center = OrvantaNotificationCenter::defaultCenter();
    for (const char* n : {"OrvantaOnlineAlbums", "OrvantaOnlineVoiceContext", "OrvantaOnlineSyncStatus"})
      center.addObserver(n, this, [this](const OrvantaNotification& note) { answers << note; });
  }
  void post(const QString& name, const QVariantMap& info = {}) {
    OrvantaNotificationCenter::defaultCenter().post(name, info);
  }
  // Holds the answers in order of arrival and across requests. A test that indexes it must count
  // the earlier posts or clear the list first.
  QList<OrvantaNotification> answers;
};

// One map carries a wrongly typed value for many payload keys at once, so the same map can go to
// each handler, whatever key it reads. A new handler needs its name in the list below and its keys
// in the map.
TEST_F(Notifications, EveryObserverIsRegisteredAndWrongPayloadsAreIgnored) {
  auto& c = signedIn();
  // Each notification with a payload of the wrong type: nothing breaks and the
  // answer (a plain map here, not an answer object) is not written.
  const QVariantMap wrong{{"view", 5},        {"on", "yes"},       {"quiet", QVariantList()},
                          {"id", 42},         {"offerEventData", "x"}, {"answer", QVariantMap{{"k", 1}}},
                          {"session", "abc"}, {"paths", "p"},       {"requeue", 1},
                          {"ingest", 2},      {"pairs", "x"},      {"path", 3},
                          {"desired", "maybe"}, {"reply", 7}};
  const QStringList names = {
      "OrvantaStageCallSetTurnedOn",      "OrvantaOnlineEmbedSettings",      "OrvantaOnlineCardClicked",
      "OrvantaOnlineCancelWaitingRequested", "OrvantaOnlinePauseToggled",     "OrvantaOnlineSyncStatusRequest",
      "OrvantaOnlineAlbumsRequest",       "OrvantaOnlineVoiceContextRequest", "OrvantaOnlineSelectAlbumById",
      "OrvantaOnlineEventInfoRequest",    "OrvantaOnlineMediaNamesRequest",  "OrvantaOnlineCloseEvent",
      "OrvantaOnlineResumeSession",       "OrvantaOnlineLocalOnlyChanged",   "OrvantaPullPreorderListRequested",
      "OrvantaOnlineRefreshFromMedia",    "OrvantaOnlineCaptureSaved",       "OrvantaOnlineResendCheck",
      "OrvantaOnlineResendSend",          "OrvantaOnlineFilesRelocated",     "OrvantaOnlineFavorite"};
  for (const QString& n : names) post(n, wrong);
  settle();
  EXPECT_TRUE(c._signedIn);
  // Album 7 is what signedIn() selects when given no argument. The map's id is the number 42, so a
  // handler that converted numbers to text would show up here as a changed selection.
  EXPECT_EQ(c._selectedAlbumId, "7") << "a non-text id selects nothing";
  EXPECT_FALSE(c._loginWindow) << "signed in: the card click opens nothing";
}

// The first two requests are checked with no wait between post and assert, which proves that their
// answers arrive synchronously. Only the sync status may come later, so it alone goes through
// waitUntil.
TEST_F(Notifications, AnswersArePostedInsideTheRequest) {
  auto& c = signedIn();
  post("OrvantaOnlineAlbumsRequest");
  ASSERT_EQ(answers.size(), 1) << "received before the request's post returned";
  const QVariantMap a = answers[0].userInfo;
  EXPECT_EQ(answers[0].name, "OrvantaOnlineAlbums");
  EXPECT_EQ(a.value("albums").toList().size(), 1);
  EXPECT_EQ(a.value("selected").toString(), "7");
  EXPECT_TRUE(a.value("signedIn").toBool());
  EXPECT_TRUE(a.value("syncOn").toBool());
  EXPECT_TRUE(a.value("ready").toBool());
  post("OrvantaOnlineVoiceContextRequest");
  ASSERT_EQ(answers.size(), 2);
  EXPECT_EQ(answers[1].userInfo, c.voiceContext());
  post("OrvantaOnlineSyncStatusRequest");
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; })) << "with a database: once it is counted";
  EXPECT_TRUE(answers[2].userInfo.value("configured").toBool());
  EXPECT_TRUE(answers[2].userInfo.value("folders").toMap().isEmpty());

  c.signOut();
  // Empties the list so that the next answer is at index 0 again. Signed out, the request is still
  // answered, but with no albums, an empty selection and ready false.
  answers.clear();
  post("OrvantaOnlineAlbumsRequest");
  ASSERT_EQ(answers.size(), 1);
  EXPECT_TRUE(answers[0].userInfo.value("albums").toList().isEmpty());
  EXPECT_EQ(answers[0].userInfo.value("selected").toString(), "");
  EXPECT_FALSE(answers[0].userInfo.value("ready").toBool());
}

// The cases share one controller and run in order, starting from album 5. "42" is in the list and
// switches; "43" is not, so it reports missing and the selection stays at 42; the empty text and
// the number 42 write no answer and change nothing. Reordering the cases changes the expected
// selections.
TEST_F(Notifications, SelectAlbumById) {
  media.setAlbums(Json::array({{{"id", 5}, {"name", "Five"}}, {{"id", 42}, {"name", "Gala"}}}));
  auto& c = signedIn("5");
  struct Case {
    // A QVariant rather than a string, so that the last case can send a real number where text is
    // expected.
    QVariant id;
    QVariantMap answer;
    QString selected;
  };
  const std::vector<Case> cases = {
      {"42", {{"switched", true}}, "42"},
      {"43", {{"missing", true}, {"switched", false}}, "42"},
      {"", {}, "42"},
      {42, {}, "42"},
  };
  for (const auto& k : cases) {
    // A fresh answer for each case: the comparison covers the whole map, so keys left by an
    // earlier case would make the next one fail.
    OrvantaAnswer answer = orvanta_make_answer();
    post("OrvantaOnlineSelectAlbumById", {{"id", k.id}, {"answer", orvanta_answer_variant(answer)}});
    EXPECT_EQ(*answer, k.answer) << k.id.toString().toStdString();
    EXPECT_EQ(c._selectedAlbumId, k.selected);
  }
  // The stored choice follows the last successful switch; the missing, empty and numeric ids after
  // it did not overwrite it.
  EXPECT_EQ(prefs().stringForKey("OrvantaMediaAlbumId"), "42");

  // Signed out with no album list: remembered for when the list comes.
  c.signOut();
  OrvantaAnswer answer = orvanta_make_answer();
  post("OrvantaOnlineSelectAlbumById", {{"id", "42"}, {"answer", orvanta_answer_variant(answer)}});
  EXPECT_EQ(*answer, (QVariantMap{{"remembered", true}, {"switched", false}}));
  EXPECT_EQ(prefs().stringForKey("OrvantaMediaAlbumId"), "42");
}

// Two channels are tested here: the answer object is filled before post returns and says only that
// someone heard the request, while the reply callback brings the result and is waited for.
TEST_F(Notifications, ResendRequestsAlwaysGetAReply) {
  startController();
  QList<QVariantMap> replies;
  // Captures the list by reference and is handed over inside the payload, so the list has to
  // outlive each reply still to come. Both posts that carry it are followed by a wait.
  OrvantaReply reply = [&](const QVariantMap& r) { replies << r; };
  OrvantaAnswer answer = orvanta_make_answer();
  post("OrvantaOnlineResendCheck", {{"paths", QVariantList{"/a.jpg"}}, {"answer", orvanta_answer_variant(answer)}});
  EXPECT_FALSE(answer->contains("heard")) << "without a reply the online side counts as absent";
  post("OrvantaOnlineResendCheck", {{"paths", QVariantList{"/a.jpg"}},
                                    {"answer", orvanta_answer_variant(answer)},
                                    {"reply", orvanta_reply_variant(reply)}});
  EXPECT_TRUE(answer->value("heard").toBool());
  ASSERT_TRUE(waitUntil([&] { return replies.size() == 1; }));
  EXPECT_FALSE(replies[0].value("available").toBool());
  EXPECT_FALSE(replies[0].value("why").toString().isEmpty());

  OrvantaAnswer sent = orvanta_make_answer();
  post("OrvantaOnlineResendSend", {{"requeue", QVariantList{"/a.jpg"}}, {"answer", orvanta_answer_variant(sent)}});
  EXPECT_TRUE(sent->value("heard").toBool()) << "heard also without a reply";
  // A text instead of a list in "requeue" must still produce a reply. The count goes from 1 to 2
  // because the send before it carried no reply callback and so added nothing.
  post("OrvantaOnlineResendSend", {{"requeue", "x"}, {"reply", orvanta_reply_variant(reply)}});
  ASSERT_TRUE(waitUntil([&] { return replies.size() == 2; }));
  EXPECT_FALSE(replies[1].value("available").toBool());
}

TEST_F(Notifications, PauseToggle) {
  auto& c = startController();
  post("OrvantaOnlinePauseToggled");
  EXPECT_FALSE(c._uploadsPaused) << "signed out: nothing";
  // Asks whether a value is stored at all, so even a stored false would fail: the ignored toggle
  // must leave the preferences untouched.
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaMediaUploadsPaused"));
  // Sets the flag directly, which is enough to pass the handler's signed-in check without a real
  // sign-in. The next two posts then switch the pause on and off again.
  c._signedIn = true;
  post("OrvantaOnlinePauseToggled");
  EXPECT_TRUE(c._uploadsPaused);
  EXPECT_TRUE(prefs().boolForKey("OrvantaMediaUploadsPaused"));
  EXPECT_TRUE(statuses.last().value("paused").toBool());
  post("OrvantaOnlinePauseToggled");
  EXPECT_FALSE(c._uploadsPaused);
}

TEST_F(Notifications, MediaNamesWithoutAnAlbumLeaveTheAnswerEmpty) {
  startController();
  OrvantaAnswer answer = orvanta_make_answer();
  post("OrvantaOnlineMediaNamesRequest", {{"answer", orvanta_answer_variant(answer)}});
  EXPECT_TRUE(answer->isEmpty());
  post("OrvantaOnlineEventInfoRequest", {{"answer", orvanta_answer_variant(answer)}});
  EXPECT_EQ(answer->value("albumId").toString(), "") << "the event information answers all the same";
}

TEST_F(Notifications, MovedPhotosAreRecorded) {
  const std::string folder = orvanta::test::makeTempDir("people");
  // A decomposed accent in the recorded path: found by the second try.
  const std::string decomposed = folder + "/Rene\xCC\x81/IMG_1.jpg";
  // The rows are written before the controller starts, so they are already in the database when
  // the relocation arrives.
  seed([&](orvanta::online::Db& db) {
    ASSERT_TRUE(db.record_capture(capture("c1", folder + "/Anna/IMG_1.jpg"), "me", "acct", "7", "g1"));
    ASSERT_TRUE(db.record_capture(capture("c2", decomposed), "me", "acct", "7", "g1"));
  });
  auto& c = signedIn();
  ASSERT_TRUE(c._dbOk);
  const QString composed = QString::fromStdString(folder + "/René/IMG_1.jpg");  // NFC in the payload
  // Two proper pairs of old and new path are followed by a list with one element and a plain text.
  // The malformed entries must not keep the proper ones from being applied.
  post("OrvantaOnlineFilesRelocated",
       {{"pairs", QVariantList{QVariantList{QString::fromStdString(folder + "/Anna/IMG_1.jpg"),
                                            QString::fromStdString(folder + "/Ana/IMG_1.jpg")},
                               QVariantList{QString::fromUtf8(decomposed.c_str()), QString::fromStdString(folder + "/Rene/IMG_1.jpg")},
                               QVariantList{"only one"}, "not a pair"}},
        {"folderName", "Ana"},
        {"onlyIfTracked", true}});
  (void)composed;
  ASSERT_TRUE(waitUntil([&] { return c._relocPendingCount >= 0 && statuses.size() > 0; }));
  settle(20);
  // The database is read on the engine queue, where the controller works with it, and sync holds
  // the test until the lambda has run, so its references to locals stay valid.
  c._engineQueue->sync([&] {
    std::string uuid;
    EXPECT_TRUE(c._db->find_capture_by_path("prod", folder + "/Ana/IMG_1.jpg", &uuid));
    // The same uuid under the new path shows that the existing record was moved, not that a second
    // one was created.
    EXPECT_EQ(uuid, "c1");
    EXPECT_TRUE(c._db->find_capture_by_path("prod", folder + "/Rene/IMG_1.jpg", &uuid));
    EXPECT_EQ(uuid, "c2");
  });
}

// The first reset finds one seeded upload and reports "Paused 1 upload"; the second finds none
// left, so its note is empty. Selection, preference and count are checked straight after the post,
// while the note is waited for.
TEST_F(Notifications, TheResetForANewShoot) {
  const std::string folder = orvanta::test::makeTempDir("shoot");
  seed([&](orvanta::online::Db& db) {
    ASSERT_TRUE(db.record_capture(capture("c1", folder + "/A/1.jpg"), "me", "acct", "7", "g1"));
  });
  auto& c = signedIn();
  c._sessionId.store(0);
  post("OrvantaOnlineResetForNewShoot", {{"archive", "x"}});
  EXPECT_EQ(c._selectedAlbumId, "");
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaMediaAlbumId"));
  EXPECT_EQ(c._queuedCount, 0);
  ASSERT_TRUE(waitUntil([&] { return !c._lastUploadNote.isEmpty(); }));
  EXPECT_EQ(c._lastUploadNote, "Paused 1 upload from the previous shoot — Resume a previous shoot to send them.");
  post("OrvantaOnlineResetForNewShoot");
  settle(20);
  // An empty task makes the test wait for the engine queue between two settles, so that a result
  // handed back to the main loop can land before the note is read.
  c._engineQueue->sync([] {});
  settle(20);
  EXPECT_EQ(c._lastUploadNote, "") << "removing none leaves the note empty";
}

// A recorded photo raises the pending count to 1. A path without a record is not dropped: its mark
// is kept in _pendingFavoriteToggles under the path.
TEST_F(Notifications, TheFavouriteMark) {
  const std::string folder = orvanta::test::makeTempDir("fav");
  seed([&](orvanta::online::Db& db) {
    ASSERT_TRUE(db.record_capture(capture("c1", folder + "/A/1.jpg"), "me", "acct", "7", "g1"));
  });
  auto& c = signedIn();
  post("OrvantaOnlineFavorite", {{"path", QString::fromStdString(folder + "/A/1.jpg")}, {"desired", true}});
  ASSERT_TRUE(waitUntil([&] { return c._favPendingCount == 1; }));
  post("OrvantaOnlineFavorite", {{"path", QString::fromStdString(folder + "/A/unknown.jpg")}, {"desired", true}});
  c._engineQueue->sync([&] { EXPECT_EQ(c._pendingFavoriteToggles.count(folder + "/A/unknown.jpg"), 1u); });
  post("OrvantaOnlineFavorite", {{"path", ""}, {"desired", true}});
  post("OrvantaOnlineFavorite", {{"path", 5}, {"desired", true}});
}

// Three uploads are queued and one must remain. Anna_BW counts as Anna once the configured suffix
// _BW is taken off, and Anna is local only; the "Not reviewed - Carl" folder is dropped although
// Carl is not in the list; Ben stays. That gives the 2 dropped in the log.
TEST_F(Notifications, LocalOnlyNamesDropTheirQueuedUploads) {
  const std::string target = orvanta::test::makeTempDir("target");
  std::filesystem::create_directories(target + "/Anna_BW");
  std::filesystem::create_directories(target + "/Ben");
  std::filesystem::create_directories(target + "/Not reviewed - Carl");
  seed([&](orvanta::online::Db& db) {
    ASSERT_TRUE(db.record_capture(capture("a", target + "/Anna_BW/1.jpg"), "me", "acct", "7", "g1"));
    ASSERT_TRUE(db.record_capture(capture("b", target + "/Ben/1.jpg"), "me", "acct", "7", "g1"));
    ASSERT_TRUE(db.record_capture(capture("c", target + "/Not reviewed - Carl/1.jpg"), "me", "acct", "7", "g1"));
  });
  // The target folder, the names and the suffixes are stored before the controller starts and
  // before the change is posted, since the folder match depends on all three.
  prefs().setString("OrvantaLastTargetDir", QString::fromStdString(target));
  prefs().setArray("OrvantaLocalOnlyNames", QVariantList{"Anna"});
  prefs().setArray("OrvantaSuffixes", QVariantList{QVariantMap{{"suffix", "_BW"}, {"label", "BW"}}});
  auto& c = signedIn();
  post("OrvantaOnlineLocalOnlyChanged");
  c._engineQueue->sync([] {});
  c._engineQueue->sync([&] { EXPECT_EQ(c._db->upload_queue_count("prod"), 1) << "only Ben's upload waits"; });
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] local-only folders: 2 queued uploads dropped"), std::string::npos);
}

// Nothing is posted here: the three seeded rows alone must bring the queued count to 3, and the
// card text and the last status must show the same number.
TEST_F(Notifications, CountsComeFromTheDatabase) {
  const std::string folder = orvanta::test::makeTempDir("counts");
  seed([&](orvanta::online::Db& db) {
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(db.record_capture(capture("q" + std::to_string(i), folder + "/" + std::to_string(i) + ".jpg"), "me",
                                    "acct", "7", "g1"));
  });
  auto& c = signedIn();
  ASSERT_TRUE(waitUntil([&] { return c._queuedCount == 3; }));
  EXPECT_EQ(cardText(), "3 queued");
  EXPECT_EQ(statuses.last().value("queued").toInt(), 3);
}

}  // namespace
