// Event Data on the controller's side against the double: the kept copy and
// its preload, the pulls of a list and the record of what was delivered.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>

#include "controller_fixture.h"
#include "kit/sheets.h"

using orvanta::test::ControllerFixture;
using orvanta::test::Json;
using orvanta::test::MediaFault;

namespace {

// A line-up row in the shape the service sends. Tests that need a broken or partial row write the
// JSON out instead.
Json row(const std::string& folder, const std::string& uid, const std::string& section = "") {
  return {{"folder", folder}, {"uid", uid}, {"section", section}};
}

// Collects every delivered list in pulled, so tests wait for that to fill instead of for a return
// value. Alerts are answered by number: 1000 is the first button and 1001 the second, so Not Now
// is 1001 in the offer.
class EventData : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    OrvantaNotificationCenter::defaultCenter().addObserver(
        "OrvantaOnlineListPulled", this, [this](const OrvantaNotification& n) { pulled << n.userInfo; });
    // The Event Data offer at sign-in is answered Not Now unless a test says otherwise.
    answerAlert = [](const OrvantaAlertRequest& r) { return r.message.startsWith("Pull the event") ? 1001L : 1000L; };
  }
  // Two line-ups and a pre-order list for album 7.
  void twoLineups() {
    // The first id is a number and the second is text on purpose: both have to end up as numbers
    // in the kept copy.
    media.setLineups("7", Json::array({{{"id", 11}, {"name", "Seniors"}, {"rows", Json::array({row("Anna Berg", "u1", "A"), row("Ben", "u2", "A")})}},
                                       {{"id", "12"}, {"name", "Juniors"}, {"rows", Json::array({row("Cleo", "u3", "B")})}}}));
    // Holds an empty name, a number and a name with spaces around it, so that what is left out can
    // be told from what is kept untouched.
    media.setPreorder("7", {"Dora", "", 5, "  Eve  "});
  }
  // Starts signed in with album 7 and waits for the preload's save.
  OrvantaOnlineController& preloaded() {
    auto& c = signedIn("7");
    // Waits for two things: the saved copy, and the end of the offer that signing in sets off.
    // Without the second, an offer still under way could put up its alert in the middle of a test.
    EXPECT_TRUE(waitUntil([&] { return c.cachedLineupsForAlbum("7").has_value() && !c._eventDataOfferAlbum; }));
    settle();
    // The offer was answered Not Now on the way here, and that is remembered. The mark is removed
    // so that tests start as if the question had not been asked.
    prefs().removeObjectForKey("OrvantaEventDataNotNow-prod");
    return c;
  }
  // The alert as it shows, when ORVANTA_SCREENSHOT_DIR names a folder.
  static void shoot(const OrvantaAlertRequest& r, const char* file) {
    const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR");
    if (!dir) return;
    QWidget* accessory = r.accessory;
    // The accessory is only borrowed. Its parent is noted before the sheet takes the widget over.
    QWidget* parent = accessory ? accessory->parentWidget() : nullptr;
    OrvantaSheetWindow* w = OrvantaSheets::buildSheetWithTitle(r.message, r.informative, r.buttons, r.escapeIndex, accessory);
    w->show();
    w->grab().save(QStringLiteral("%1/%2").arg(dir, file));
    // The widget goes back to its old parent before the sheet is deleted. Qt deletes children with
    // their parent, and the caller still reads its answer from this widget.
    if (accessory) accessory->setParent(parent);
    delete w;
  }
  QString listAlerts() const {
    QStringList texts;
    for (const auto& a : alerts) texts << a.message + ": " + a.informative;
    return texts.join("; ");
  }
  QList<QVariantMap> pulled;
};

// Six entries go in and three come out. The blank folder, the bare 5 and the numeric folder are
// dropped. The folder is trimmed, but the section keeps its spaces, and missing or wrongly typed
// fields become empty text.
TEST(EventDataRows, CleaningRows) {
  const Json rows = Json::array({row("  Anna \n", "u1", " A "), {{"folder", "   "}, {"uid", "x"}}, 5,
                                 {{"folder", 7}}, {{"folder", "Ben"}, {"uid", 42}, {"section", nullptr}},
                                 row("Anna", "u1")});
  const QVariantList cleaned = orvanta_clean_rows(rows);
  ASSERT_EQ(cleaned.size(), 3);
  EXPECT_EQ(cleaned[0].toMap(), (QVariantMap{{"folder", "Anna"}, {"uid", "u1"}, {"section", " A "}}));
  EXPECT_EQ(cleaned[1].toMap(), (QVariantMap{{"folder", "Ben"}, {"uid", ""}, {"section", ""}})) << "a numeric uid reads empty";
  EXPECT_EQ(cleaned[2].toMap().value("folder").toString(), "Anna") << "duplicates stay";
  // Anything but an array gives an empty list, so callers can pass on an answer without checking
  // its type first.
  EXPECT_TRUE(orvanta_clean_rows(Json::object()).isEmpty());
}

// The fingerprint decides whether two lists hold the same names, so letter case, order and outer
// spaces must not matter, while the number of times a name appears does.
TEST(EventDataRows, NamesFingerprints) {
  auto fp = [](const QVariantList& l) { return orvanta_names_fingerprint(l); };
  EXPECT_EQ(fp({"Ann", "  bob "}), fp({"BOB", "ann"}));
  EXPECT_NE(fp({"Ann", "Ann"}), fp({"Ann"}));
  // Entries that are not text, and empty ones, are skipped.
  EXPECT_EQ(fp({"Ann", 5, ""}), fp({"Ann"}));
  // Emptiness is judged before trimming: "  " is not skipped and still counts as a blank line,
  // which makes the two digests differ.
  EXPECT_NE(fp({"Ann", "  "}), fp({"Ann"}));
  EXPECT_EQ(fp({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") << "the empty text's digest";
  // The exact digest is fixed because fingerprints are stored in the preferences. A change in how
  // they are made would make every stored one look like a changed list.
  EXPECT_EQ(fp({" Bob", "ANN"}), "97049da5464956062d0e94be5f061ee5c755dc92723c9328a9ad88a8dc46b5fb") << "sorted, lower-cased, joined by line feeds";
}

// Gives one list per line-up. Row "0" loses its entry without a folder, "5" is empty and gives no
// list, and "9" loses the entry that is no map, which leaves A and B.
TEST_F(EventData, ListsOfAKeptEntry) {
  auto& c = make();
  const QVariantMap rowsAndNames{
      {"rows", QVariantMap{{"0", QVariantList{QVariantMap{{"folder", "A"}}, QVariantMap{{"uid", "x"}}}},
                           {"5", QVariantList{}},
                           {"9", QVariantList{QVariantMap{{"folder", "B"}}, "junk"}}}},
      {"names", QVariantList{"P"}}};
  EXPECT_EQ(c.eventDataListsIn(rowsAndNames), (QList<QStringList>{{"A"}, {"B"}})) << "names ignored beside rows";
  // The plain names are used only when the rows are empty.
  EXPECT_EQ(c.eventDataListsIn({{"rows", QVariantMap()}, {"names", QVariantList{"A", "B"}}}), (QList<QStringList>{{"A", "B"}}));
  EXPECT_TRUE(c.eventDataListsIn({}).isEmpty());
}

TEST_F(EventData, ThePreloadKeepsEveryLineupTheirRowsAndThePreorderNames) {
  twoLineups();
  auto& c = preloaded();
  const QVariantMap kept = *c.cachedLineupsForAlbum("7");
  EXPECT_EQ(kept.value("album").toString(), "Gala");
  // The count is worked out from the rows fetched for each line-up: two for Seniors, one for
  // Juniors.
  EXPECT_EQ(kept.value("lineups").toList(),
            (QVariantList{QVariantMap{{"id", 11}, {"name", "Seniors"}, {"count", 2}},
                          QVariantMap{{"id", 12}, {"name", "Juniors"}, {"count", 1}}}));
  const QVariantMap rows = kept.value("rows").toMap();
  EXPECT_EQ(rows.keys(), (QStringList{"11", "12"}));
  EXPECT_EQ(rows.value("11").toList()[0].toMap().value("uid").toString(), "u1");
  // The empty name and the number are gone, but "  Eve  " keeps its spaces here. Trimming happens
  // later, when a list is pulled.
  EXPECT_EQ(kept.value("names").toList(), (QVariantList{"Dora", "  Eve  "})) << "kept as sent";
  EXPECT_TRUE(QFile::exists(c.lineupCachePath()));
  EXPECT_TRUE(c.lineupCachePath().endsWith("/OrvantaPhotoTetherOnline/lineups-prod.plist"));
  const auto reqs = accountRequests();
  // Each line-up's rows are fetched by a request of their own, so the one for 12 is picked out by
  // its query and not by its position.
  const auto lineup12 = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) {
    return r.path == "/api/v1/albums/7/lineup" && r.queryItems().count("lineup") && r.queryItems().at("lineup") == "12";
  });
  ASSERT_NE(lineup12, reqs.end()) << "an id sent as text is asked for as a number";
  EXPECT_EQ(lineup12->header("authorization"), "Bearer tok-1");
  EXPECT_EQ(lineup12->queryItems().at("env"), "prod");
  EXPECT_FALSE(lineup12->queryItems().at("_").empty());
  EXPECT_NE(fieldLog().find("[Orvanta][LIST] kept on this Mac for \"Gala\": 2 lineups, 3 rows, 2 pre-order names ("),
            std::string::npos);
  EXPECT_FALSE(c.keptLineupsStaleForAlbum("7"));
  // Only the wall clock moves, so no timer fires and the kept copy cannot be refreshed in between.
  // The limit itself still counts as fresh.
  clock.setWallNow(clock.wallNow() + 600);
  EXPECT_FALSE(c.keptLineupsStaleForAlbum("7")) << "600 s is not stale";
  clock.setWallNow(clock.wallNow() + 1);
  EXPECT_TRUE(c.keptLineupsStaleForAlbum("7")) << "601 s is";
  EXPECT_TRUE(c.keptLineupsStaleForAlbum("8")) << "nothing kept";
}

TEST_F(EventData, AnAlbumIdIsOnePathSegment) {
  // The id comes from the service's album list; whatever it holds, it names
  // one album and never another path on the service.
  media.addAlbum("7/../../users?x=1", "Odd", "owner");
  auto& c = signedIn("7/../../users?x=1");
  // The copy is filed under the id exactly as the service gave it; only the request path is
  // encoded.
  ASSERT_TRUE(waitUntil([&] { return c.cachedLineupsForAlbum("7/../../users?x=1").has_value(); }));
  settle();
  int lineupRequests = 0;
  for (const auto& r : accountRequests()) {
    EXPECT_EQ(r.path.find("/users"), std::string::npos) << r.path;
    // A prefix test: rfind with position 0 can match only at the start. The slashes and the
    // question mark of the id have to arrive percent-encoded, so the id stays one segment.
    if (r.path.rfind("/api/v1/albums/7%2F..%2F..%2Fusers%3Fx%3D1/", 0) == 0) ++lineupRequests;
  }
  // Without this the loop would also pass if no line-up had been asked for at all.
  EXPECT_GT(lineupRequests, 0);
}

// With no line-ups to name, the album's default rows are filed under the key "0". The summaries
// stay empty, while the log counts those rows as one lineup.
TEST_F(EventData, AnAlbumWithoutLineupsKeepsTheDefaultRowsUnderZero) {
  media.setLineups("7", Json::array());
  media.setDefaultLineup("7", Json::array({row("Zed", "u9")}));
  auto& c = preloaded();
  const QVariantMap kept = *c.cachedLineupsForAlbum("7");
  EXPECT_TRUE(kept.value("lineups").toList().isEmpty());
  EXPECT_EQ(kept.value("rows").toMap().keys(), QStringList{"0"});
  EXPECT_NE(fieldLog().find("\"Gala\": 1 lineup, 1 row, 0 pre-order names"), std::string::npos) << fieldLog();
}

TEST_F(EventData, ARefusalKeepsThePartsKeptBefore) {
  twoLineups();
  auto& c = preloaded();
  // The service's list is changed first. If the refused summaries were replaced anyway, one
  // line-up would be left instead of two.
  media.setLineups("7", Json::array({{{"id", 11}, {"name", "Seniors"}, {"rows", Json::array({row("Anna Berg", "u1"), row("New", "u7")})}}}));
  // With the summaries refused, the kept ones decide what is asked for next, so rows are fetched
  // for both 11 and 12. The blank answer scripted after this one goes to the first of these
  // requests.
  media.scriptFault(MediaFault::answer("", "/api/v1/albums/7/lineups", 403));
  // A line-up whose rows are all blank: no key, no fallback.
  media.scriptFault(MediaFault::answer("", "/api/v1/albums/7/lineup", 200, R"({"rows":[{"folder":"  "}]})"));
  std::optional<QVariantMap> got;
  bool done = false;
  c.preloadLineupsForSelectedAlbumThen([&](std::optional<QVariantMap> e) {
    got = e;
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value("lineups").toList().size(), 2) << "the kept summaries stay";
  const QVariantMap rows = got->value("rows").toMap();
  // A refusal and a blank answer are different things. A refused part keeps what was there; an
  // answer with nothing usable in it counts as an answer and removes the old rows.
  EXPECT_FALSE(rows.contains("11")) << "blank rows leave the key out";
  EXPECT_EQ(rows.value("12").toList().size(), 1) << "fetched now (the double has no such line-up any more: kept)";
  EXPECT_NE(fieldLog().find("Orvanta Media refused part of \"Gala\"'s Event Data (HTTP 403): that part of the kept copy "
                            "stays as it was"),
            std::string::npos);

  // The network down: nothing is saved and the completion gets nothing.
  const QVariantMap before = *c.cachedLineupsForAlbum("7");
  media.stop();
  // Both variables are used again. got still holds the entry from above, so finding it empty
  // afterwards shows that the completion ran with nothing.
  done = false;
  c.preloadLineupsForSelectedAlbumThen([&](std::optional<QVariantMap> e) {
    got = e;
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(got);
  // The whole entry is compared, savedAt included, so a failed preload must not make the old copy
  // look fresh either.
  EXPECT_EQ(*c.cachedLineupsForAlbum("7"), before);
}

TEST_F(EventData, TwelveAlbumsAreKeptAndAnUnreadableFileIsEmpty) {
  auto& c = make();
  // This controller is made but not started, so the environment that names the cache file has to
  // be set by hand.
  c._env = orvanta::online::current_build_env();
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  // Album 5 is saved fifth but dated 10 s before t0. That separates the age from the order of
  // saving and from the order of the ids: only a choice by savedAt removes 5.
  for (int i = 1; i <= 12; ++i)
    c.saveCachedLineups({{"album", QString("A%1").arg(i)}, {"savedAt", t0.addSecs(i == 5 ? -10 : i)}}, QString::number(i));
  c.saveCachedLineups({{"album", "new"}, {"savedAt", t0.addSecs(100)}}, "13");
  EXPECT_FALSE(c.cachedLineupsForAlbum("5")) << "the earliest of the others goes";
  EXPECT_TRUE(c.cachedLineupsForAlbum("13")) << "the 13th album saved stays";
  EXPECT_TRUE(c.cachedLineupsForAlbum("1"));
  // The date survives being written to the file and read back as a date; the age check depends on
  // that.
  EXPECT_EQ(c.cachedLineupsForAlbum("1")->value("savedAt").toDateTime(), t0.addSecs(1));

  QFile f(c.lineupCachePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // A property list cut off in the middle. Reading it gives nothing kept instead of an error,
  // which in turn counts as stale, so a new preload can replace it.
  f.write("<plist><dict><key>1</key>");
  f.close();
  EXPECT_FALSE(c.cachedLineupsForAlbum("1"));
  EXPECT_TRUE(c.keptLineupsStaleForAlbum("1"));
  c.saveCachedLineups({{"album", "x"}}, "2");
  EXPECT_TRUE(c.cachedLineupsForAlbum("2")) << "written afresh over the unreadable file";
}

TEST_F(EventData, OneLineupIsPulledWithoutAQuestion) {
  media.setLineups("7", Json::array({{{"id", 11}, {"name", "Seniors"}, {"rows", Json::array({row("Anna Berg", "u1", "A")})}}}));
  auto& c = preloaded();
  // A choice left from another time, which names no line-up the album has now.
  prefs().setInteger("OrvantaStageLineup.prod.7", 99);
  // The loop below looks at every request, so those made by the preload have to go first.
  media.clearRequests();
  // Goes through the notification, so the controller's observer is tested along with the pull.
  OrvantaNotificationCenter::defaultCenter().post("OrvantaPullPreorderListRequested");
  ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty(); })) << listAlerts().toStdString();
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaStageLineup.prod.7")) << "one line-up: the choice goes";
  EXPECT_EQ(pulled[0].value("names").toList(), QVariantList{"Anna Berg"});
  EXPECT_EQ(pulled[0].value("source").toString(), "Orvanta Media");
  EXPECT_EQ(pulled[0].value("album").toString(), "Gala");
  EXPECT_EQ(pulled[0].value("rows").toList()[0].toMap().value("section").toString(), "A");
  EXPECT_FALSE(pulled[0].contains("refresh"));
  // With a single line-up the request names none and leaves the choice to the service.
  for (const auto& r : accountRequests())
    if (r.path == "/api/v1/albums/7/lineup") EXPECT_EQ(r.queryItems().count("lineup"), 0u);
  EXPECT_NE(fieldLog().find("[Orvanta][LIST] pulled 1 name from Orvanta Media\n"), std::string::npos);
  const QVariantMap record = prefs().dictionaryForKey("OrvantaEventDataPulled-prod");
  // Each delivery records the fingerprint of its names under the album id. A later refresh
  // compares the service's list with this record.
  EXPECT_EQ(record.value("7").toString(), orvanta_names_fingerprint({"Anna Berg"}));
}

TEST_F(EventData, SeveralLineupsAskWhichOneWithAStaleChoiceOnTheFirst) {
  twoLineups();
  auto& c = preloaded();
  // 55 is neither 11 nor 12, so it cannot be preselected.
  prefs().setInteger("OrvantaStageLineup.prod.7", 55);  // no longer among them
  QStringList items;
  int current = -1;
  answerAlert = [&](const OrvantaAlertRequest& r) {
    // Other alerts may come through here as well. Only the line-up question carries a combo box,
    // so only that one is examined and changed.
    if (auto* box = qobject_cast<QComboBox*>(r.accessory)) {
      EXPECT_EQ(box->size(), QSize(300, 26));
      for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
      current = box->currentIndex();
      shoot(r, "online-lineup-question.png");
      // Picks Juniors. The controller reads the box after the alert returns, stores id 12 as the
      // choice and delivers that line-up's one name, Cleo.
      box->setCurrentIndex(1);
    }
    return 1000L;
  };
  c.pullPreorderList();
  ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty(); })) << listAlerts().toStdString();
  ASSERT_FALSE(alerts.isEmpty());
  const auto& ask = alerts.back();
  EXPECT_EQ(ask.message, "Which lineup?");
  EXPECT_EQ(ask.informative, "“Gala” has 2 lineups on Orvanta Media. The list and Follow Veriz Arad use the one you choose.");
  EXPECT_EQ(ask.buttons, (QStringList{"Pull List", "Cancel"}));
  EXPECT_EQ(items, (QStringList{"Seniors · 2 entries", "Juniors · 1 entries"}));
  EXPECT_EQ(current, 0) << "a stale choice opens on the first";
  EXPECT_EQ(prefs().integerForKey("OrvantaStageLineup.prod.7"), 12);
  EXPECT_EQ(pulled[0].value("names").toList(), QVariantList{"Cleo"});

  // Cancel ends the pull without a word.
  answerAlert = [](const OrvantaAlertRequest&) { return 1001L; };
  pulled.clear();
  // Set so that it can be seen whether a cancelled question uses up the mark.
  c._refreshPullPending = true;
  c.pullPreorderList();
  // There is nothing to wait for when nothing should happen, so the test lets time pass and then
  // looks.
  settle(20);
  pumpFor(300);
  EXPECT_TRUE(pulled.isEmpty());
  EXPECT_TRUE(c._refreshPullPending) << "a cancelled choice leaves the refresh mark";
  EXPECT_EQ(prefs().integerForKey("OrvantaStageLineup.prod.7"), 12);
}

// The kept rows step in when the line-up request fails. A 200 without rows is a real answer: it
// leads on to the pre-order names and not to the kept copy, and if those fail too, the pull ends
// in an alert.
TEST_F(EventData, PullsThatFallBackOrFail) {
  media.setLineups("7", Json::array());
  media.setDefaultLineup("7", Json::array({row("Kept One", "u1")}));
  // Leaves "Kept One" in the kept copy, which is what the fallback cases deliver.
  auto& c = preloaded();
  struct Case {
    const char* name;
    std::vector<MediaFault> faults;
    const char* source;  // the delivery's source, else none
    QString alert;       // the failure text, else none
  };
  // The default body "{}" has no rows. With status 200 it therefore means an album without a
  // line-up.
  auto fault = [](const std::string& path, int status, const std::string& body = "{}") {
    return MediaFault::answer("", path, status, body);
  };
  MediaFault down;
  down.drop = true;
  down.count = 0;
  const Case cases[] = {
      {"the service down: the kept rows", {down}, "the copy kept on this computer", {}},
      {"the line-up refused: the kept rows",
       {fault("/api/v1/albums/7/lineup", 500)},
       "the copy kept on this computer",
       {}},
      {"410 with rows kept",
       {fault("/api/v1/albums/7/lineup", 410)},
       "the copy kept on this computer (Orvanta Media says this event has ended; move the event date to pull it fresh)",
       {}},
      {"no rows, pre-order names",
       {fault("/api/v1/albums/7/lineup", 200),
        fault("/api/v1/albums/7/preorder-list", 200, R"({"names":[" Dora ","  ","Eve"]})")},
       "Orvanta Media",
       {}},
      {"no rows, empty pre-order",
       {fault("/api/v1/albums/7/lineup", 200), fault("/api/v1/albums/7/preorder-list", 200, R"({"names":[]})")},
       nullptr,
       "That album has no pre-loaded list yet. Add the names on the website first."},
      {"no rows, unreadable pre-order",
       {fault("/api/v1/albums/7/lineup", 200), fault("/api/v1/albums/7/preorder-list", 200, "<html>")},
       nullptr,
       "Orvanta Media sent something this build could not read."},
      {"no rows, pre-order 403",
       {fault("/api/v1/albums/7/lineup", 200), fault("/api/v1/albums/7/preorder-list", 403)},
       nullptr,
       "This code cannot read that album's pre-loaded list. Ask the studio for access."},
      {"no rows, pre-order 500",
       {fault("/api/v1/albums/7/lineup", 200), fault("/api/v1/albums/7/preorder-list", 500)},
       nullptr,
       "Orvanta Media refused the request (500)."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A case may leave faults behind that it did not use, and these would answer the next one.
    media.clearFaults();
    for (const auto& f : k.faults) media.scriptFault(f);
    pulled.clear();
    alerts.clear();
    c.pullPreorderList();
    // Ends on either outcome, so a case that goes the wrong way fails at its own check with the
    // alert texts instead of running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty() || !alerts.isEmpty(); }));
    if (k.source) {
      ASSERT_FALSE(pulled.isEmpty()) << listAlerts().toStdString();
      EXPECT_EQ(pulled[0].value("source").toString(), k.source);
    } else {
      ASSERT_FALSE(alerts.isEmpty());
      EXPECT_EQ(alerts[0].message, "Couldn't get the list");
      EXPECT_EQ(alerts[0].informative, k.alert);
    }
  }
  media.clearFaults();
  media.scriptFault(fault("/api/v1/albums/7/lineup", 200));
  media.scriptFault(fault("/api/v1/albums/7/preorder-list", 200, R"({"names":[" Dora ","  ","Eve"]})"));
  pulled.clear();
  c.pullPreorderList();
  ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty(); }));
  // A pull trims the names and drops those that end up blank, unlike the preload, which keeps them
  // as sent.
  EXPECT_EQ(pulled[0].value("names").toList(), (QVariantList{"Dora", "Eve"})) << "trimmed, blanks dropped";
  // Pre-order names come without uid or section, so the delivery has no rows entry at all.
  EXPECT_FALSE(pulled[0].contains("rows"));
}

TEST_F(EventData, EndedAndUnreachableWithNothingKept) {
  auto& c = preloaded();
  // The pattern covers every request below the album. With no rows kept there is nothing to fall
  // back on, so the 410 is told to the user and not just noted in the source text.
  media.scriptFault(MediaFault::answer("", "/api/v1/albums/7/*", 410, "{}", 0));
  c.pullPreorderList();
  ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty() && alerts.back().message == "Couldn't get the list"; }));
  EXPECT_EQ(alerts.back().informative,
            "This event has ended on Orvanta Media, so its lineup is no longer available. The studio can move the event "
            "date on the album to use it again.");
  // Deletes the whole cache file, so with the service stopped neither a fresh nor a kept list can
  // be found.
  std::filesystem::remove(c.lineupCachePath().toStdString());
  media.stop();
  alerts.clear();
  c.pullPreorderList();
  ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
  EXPECT_EQ(
      alerts.back().informative,
      "Couldn't reach Orvanta Media, and this album's list was not kept on this computer yet — connect to the internet "
      "(or the venue WiFi with Orvanta Live) and try again.");
}

TEST_F(EventData, PullsNeedASignInAndAnAlbum) {
  auto& c = startController();
  c._refreshPullPending = true;
  OrvantaNotificationCenter::defaultCenter().post("OrvantaPullPreorderListRequested");
  // Checked directly after the post, without waiting: the refusal comes before any request is
  // sent.
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].informative, "Sign in to Orvanta Media first — the list comes from the album you upload to.");
  // Only the flag is set, which gets the pull past the sign-in check and on to the one for the
  // album.
  c._signedIn = true;
  // Set again so that the check at the end speaks for the second refusal: a pull that fails uses
  // up the refresh mark.
  c._refreshPullPending = true;
  c.pullPreorderList();
  ASSERT_EQ(alerts.size(), 2);
  EXPECT_EQ(alerts[1].informative, "Choose an album in Orvanta Media settings first — the list belongs to an album.");
  EXPECT_FALSE(c._refreshPullPending);
}

TEST_F(EventData, DeliveriesAreRecordedAndTheLatestAlbumIsNeverTrimmed) {
  auto& c = signedIn("7");
  QVariantMap record;
  // Fills the record with 24 albums, 100 to 123. Adding "7" makes 25, so one has to go, and the
  // first key in text order, "100", is taken.
  for (int i = 100; i < 124; ++i) record.insert(QString::number(i), "x");
  prefs().setDictionary("OrvantaEventDataPulled-prod", record);  // 24 remembered
  prefs().setString("OrvantaEventDataNotNow-prod", "7");
  // An open offer, a Not Now and a refresh mark are all in place. One delivery has to settle the
  // three of them.
  c._eventDataOfferAlbum = "7";
  c._refreshPullPending = true;
  c.deliverPulledList({"Ann", "Bo"}, std::nullopt, "Orvanta Media", "7");
  // The delivery is posted before the call returns, so no wait is needed.
  ASSERT_EQ(pulled.size(), 1);
  EXPECT_TRUE(pulled[0].value("refresh").toBool());
  EXPECT_FALSE(c._refreshPullPending);
  EXPECT_NE(fieldLog().find("[Orvanta][LIST] pulled 2 names from Orvanta Media (a refresh)"), std::string::npos);
  record = prefs().dictionaryForKey("OrvantaEventDataPulled-prod");
  EXPECT_EQ(record.size(), 24);
  EXPECT_EQ(record.value("7").toString(), orvanta_names_fingerprint({"Ann", "Bo"})) << "the album just pulled stays";
  EXPECT_FALSE(record.contains("100")) << "the first of the others goes";
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaEventDataNotNow-prod"));
  EXPECT_FALSE(c._eventDataOfferAlbum);

  // Album "1" sorts before "7" and every other: it stays all the same.
  c._selectedAlbumId = "1";
  // Again 25 entries, and this time the new one is first in order. Dropping the first without
  // looking would remove the record just written, and the next refresh would take the album for
  // never pulled.
  c.deliverPulledList({"Cy"}, std::nullopt, "Orvanta Media", "1");
  record = prefs().dictionaryForKey("OrvantaEventDataPulled-prod");
  EXPECT_EQ(record.size(), 24);
  EXPECT_TRUE(record.contains("1"));
  EXPECT_FALSE(pulled.last().contains("refresh"));

  // A list for an album no longer selected is dropped.
  pulled.clear();
  // The selection is now "1". An answer for "7" that arrives after the switch must not fill the
  // list of another album.
  c.deliverPulledList({"Dee"}, std::nullopt, "Orvanta Media", "7");
  EXPECT_TRUE(pulled.isEmpty());
}

TEST_F(EventData, TheNamesAnswerHoldsTheKeptLists) {
  twoLineups();
  auto& c = preloaded();
  // The answer object travels inside the notification and is filled in by the observer while post
  // runs. That is why it can be read on the next line.
  OrvantaAnswer answer = orvanta_make_answer();
  OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineMediaNamesRequest",
                                                  {{"answer", orvanta_answer_variant(answer)}});
  // Unlike eventDataListsIn, this joins the rows of both line-ups with the pre-order names.
  EXPECT_EQ(answer->value("names").toList(), (QVariantList{"Anna Berg", "Ben", "Cleo", "Dora", "  Eve  "}));
  (void)c;
}

// Plays the list window's part as well: when the controller asks for the names on screen, it gets
// whatever onScreen holds at that moment. An empty list stands for no list showing.
class EventDataRefresh : public EventData {
 protected:
  void SetUp() override {
    EventData::SetUp();
    auto& center = OrvantaNotificationCenter::defaultCenter();
    center.addObserver("OrvantaOnlineRefreshDone", this, [this](const OrvantaNotification& n) { done << n.userInfo; });
    center.addObserver("OrvantaOnlineListOnScreenRequest", this, [this](const OrvantaNotification& n) {
      if (OrvantaAnswer a = orvanta_answer_from(n.userInfo)) a->insert("names", onScreen);
    });
  }
  QVariantMap refresh(OrvantaOnlineController& c) {
    // Cleared first, so that the wait ends on this refresh and not on the message of the one
    // before.
    done.clear();
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineRefreshFromMedia");
    EXPECT_TRUE(waitUntil([&] { return !done.isEmpty(); }));
    // After a timeout an empty map is returned. The caller's comparisons then fail one by one
    // instead of reading from an empty list.
    return done.isEmpty() ? QVariantMap() : done.last();
  }
  QList<QVariantMap> done;
  QVariantList onScreen;
};

TEST_F(EventDataRefresh, TheSixOutcomes) {
  media.setLineups("7", Json::array({{{"id", 11}, {"name", "Seniors"}, {"rows", Json::array({row("Anna", "u1"), row("Ben", "u2")})}}}));
  auto& c = preloaded();

  // Nothing on screen: always pulled, marked as a refresh.
  QVariantMap d = refresh(c);
  EXPECT_EQ(d.value("message").toString(), "Orvanta Media has a newer list for “Gala” — pulling it…");
  EXPECT_EQ(d.value("kind").toString(), "busy");
  EXPECT_TRUE(d.value("pulling").toBool());
  // The message comes first and the list later: the refresh reports that it is pulling before the
  // pull has finished.
  ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty(); }));
  EXPECT_TRUE(pulled.last().value("refresh").toBool());
  EXPECT_NE(fieldLog().find("refresh: \"Gala\" — no list on screen; pulling its Event Data"), std::string::npos);
  const std::string log = fieldLog();
  const std::string mark = "pulled 2 names from Orvanta Media (a refresh)";
  EXPECT_NE(log.find(mark), std::string::npos);
  EXPECT_EQ(log.find(mark), log.rfind(mark)) << "logged once";

  // The pulled list on screen, a name typed by hand: the service is unchanged.
  onScreen = {"Anna", "Ben", "Zoe Hand"};
  d = refresh(c);
  // The screen holds a name the service does not know, and still nothing is pulled. What counts is
  // the service's list against the record of the last pull, so names typed by hand do not set off
  // a new one.
  EXPECT_EQ(d.value("message").toString(), "“Gala” is up to date with Orvanta Media.");
  EXPECT_EQ(d.value("kind").toString(), "good");
  EXPECT_NE(fieldLog().find("refresh: \"Gala\" is up to date (3 names on screen)"), std::string::npos);

  // The service's list changed.
  media.setLineups("7", Json::array({{{"id", 11}, {"name", "Seniors"}, {"rows", Json::array({row("Anna", "u1"), row("Cleo", "u3")})}}}));
  pulled.clear();
  d = refresh(c);
  // The screen is the same as before; only the service's names now differ from the recorded ones.
  EXPECT_TRUE(d.value("pulling").toBool());
  EXPECT_NE(fieldLog().find("— Orvanta Media's list changed; pulling"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty(); }));

  // The same names on screen as the service has, never pulled here.
  prefs().removeObjectForKey("OrvantaEventDataPulled-prod");
  // Matches the service's Anna and Cleo by fingerprint, in spite of case, order and the space.
  // With the record gone, this comparison with the screen is what makes the answer "good".
  onScreen = {"cleo ", "ANNA"};
  d = refresh(c);
  EXPECT_EQ(d.value("kind").toString(), "good");
  onScreen = {"Someone"};
  pulled.clear();
  d = refresh(c);
  // The matching screen just before did not write a record, so with other names showing the album
  // still counts as never pulled.
  EXPECT_NE(fieldLog().find("— never pulled on this Mac; pulling"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty(); }));

  // No Event Data at all.
  media.setLineups("7", Json::array());
  d = refresh(c);
  EXPECT_EQ(d.value("message").toString(),
            "“Gala” is up to date with Orvanta Media. It has no Event Data or pre-order names there yet.");
  EXPECT_EQ(d.value("kind").toString(), "neutral");

  // The service does not answer the Event Data.
  media.scriptFault(MediaFault::dropped("", "/api/v1/albums/7/lineups"));
  // Only the line-ups request is dropped and the album list still answers. That is enough to call
  // the refresh off, and pulling stays false.
  d = refresh(c);
  EXPECT_EQ(d.value("message").toString(),
            "Couldn't reach Orvanta Media — “Gala” was not refreshed. Check the internet and try again.");
  EXPECT_EQ(d.value("kind").toString(), "warn");
  EXPECT_FALSE(d.value("pulling").toBool());
}

TEST_F(EventDataRefresh, SignedOutOrTheAlbumGone) {
  auto& c = startController();
  QVariantMap d = refresh(c);
  EXPECT_EQ(d.value("message").toString(),
            "Sign in to Orvanta Media and choose an album first — the list comes from the album you upload to.");
  EXPECT_EQ(d.value("kind").toString(), "neutral");
  // The first controller has to go before the second is made; otherwise both would answer the same
  // notifications.
  controller.reset();
  auto& s = signedIn("7");
  // Emptied after signing in, so the refresh itself has to read the album list again to notice.
  // The message still uses the name known from before.
  media.setAlbums(Json::array());
  d = refresh(s);
  EXPECT_EQ(d.value("message").toString(),
            "“Gala” is no longer on this Orvanta Media account. Choose an album from the menu under the title.");
  EXPECT_EQ(d.value("kind").toString(), "warn");
}

TEST_F(EventData, TheOfferComesOnceAndPullsOrRemembersNotNow) {
  twoLineups();
  answerAlert = [](const OrvantaAlertRequest& r) {
    if (r.message.startsWith("Pull the event")) shoot(r, "online-event-data-offer.png");
    // Not Now for the offer and for anything else, but Pull List should the line-up question come
    // up.
    return r.message == "Which lineup?" ? 1000L : 1001L;
  };
  auto& c = signedIn("7");  // the albums answer arms the offer for the album it keeps
  ASSERT_TRUE(waitUntil([&] {
    return std::any_of(alerts.begin(), alerts.end(), [](const auto& a) { return a.message.startsWith("Pull the event"); });
  }));
  // A copy, because later alerts are appended to the same list and could move its contents.
  const auto offer = *std::find_if(alerts.begin(), alerts.end(), [](const auto& a) { return a.message.startsWith("Pull the event"); });
  EXPECT_EQ(offer.message, "Pull the event data for “Gala”?");
  EXPECT_EQ(offer.informative,
            "This loads the performance and pre-order names so photos are filed under the right person. You can pull "
            "it any time from List ▸ Pull List from Orvanta Media…");
  EXPECT_EQ(offer.buttons, (QStringList{"Pull Event Data", "Not Now"}));
  EXPECT_EQ(offer.escapeIndex, 1);
  EXPECT_EQ(prefs().stringForKey("OrvantaEventDataNotNow-prod"), "7") << "Not Now";
  EXPECT_FALSE(c._eventDataOfferAlbum);

  // Asked again for the same album: Not Now holds.
  const int before = alerts.size();
  c.offerEventDataPullForSelectedAlbum("for this shoot");
  // The offer is decided once this is empty again. Waiting for that matters, because an unchanged
  // number of alerts means nothing while the decision is still open.
  ASSERT_TRUE(waitUntil([&] { return !c._eventDataOfferAlbum; }));
  EXPECT_EQ(alerts.size(), before);
  EXPECT_NE(fieldLog().find("not offering \"Gala\"'s Event Data: Not Now was chosen for it"), std::string::npos);

  // Another album ends Not Now; back on this one, Pull brings the list in.
  c.eventDataAlbumChangingTo(QStringLiteral("8"));
  // Not Now holds for one album at a time and ends when the selection moves away from it.
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaEventDataNotNow-prod"));
  // The first button for every alert, so the offer is accepted and the line-up question after it
  // is answered with its first entry.
  answerAlert = [](const OrvantaAlertRequest&) { return 1000L; };
  // A mark left over from a refresh must not carry over to the list that the offer brings in.
  c._refreshPullPending = true;
  c.offerEventDataPullForSelectedAlbum("for the new shoot");
  ASSERT_TRUE(waitUntil([&] { return !pulled.isEmpty(); })) << listAlerts().toStdString();
  EXPECT_FALSE(pulled[0].contains("refresh")) << "the offer's pull is no refresh";
  EXPECT_NE(fieldLog().find("album \"Gala\" chosen for the new shoot: looking for its Event Data"), std::string::npos);
  EXPECT_NE(fieldLog().find("[Orvanta][LIST] Pull Event Data for \"Gala\""), std::string::npos);

  // Pulled now: this Mac has it.
  const int shown = alerts.size();
  c.offerEventDataPullForSelectedAlbum("in Settings");
  // The pull above recorded its fingerprint for this album, and with such a record the offer ends
  // without asking.
  ASSERT_TRUE(waitUntil([&] { return !c._eventDataOfferAlbum; }));
  EXPECT_EQ(alerts.size(), shown);
  EXPECT_NE(fieldLog().find("Event Data: this Mac already has its Event Data"), std::string::npos);
}

TEST_F(EventData, TheOfferWaitsWhileTheCameraIsBusy) {
  twoLineups();
  // Set before signing in, so that the offer made at sign-in ends without an alert. It is removed
  // again below to leave the way open for the offer under test.
  prefs().setString("OrvantaEventDataNotNow-prod", "7");
  auto& c = signedIn("7");
  ASSERT_TRUE(waitUntil([&] { return !c._eventDataOfferAlbum; }));
  prefs().removeObjectForKey("OrvantaEventDataNotNow-prod");
  clock.advance(1);
  // A saved photo is what makes the camera count as busy. The offer is not dropped but put off,
  // which the retry mark shows.
  OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineCaptureSaved", {{"path", "/x.jpg"}});
  const int before = alerts.size();
  c.offerEventDataPullForSelectedAlbum("for this shoot");
  ASSERT_TRUE(waitUntil([&] { return c._eventDataOfferRetryScheduled; }));
  EXPECT_NE(fieldLog().find("offering \"Gala\"'s Event Data once the camera is quiet"), std::string::npos);
  clock.advance(6);
  settle();
  EXPECT_EQ(alerts.size(), before) << "6 s after a photo: still waiting";
  // 8 s after the photo the question comes, while at 6 s it was still held back.
  clock.advance(2);
  ASSERT_TRUE(waitUntil([&] { return alerts.size() > before; }));
  EXPECT_EQ(alerts.back().message, "Pull the event data for “Gala”?");
}

TEST_F(EventData, TheQuietRefreshPostsTheRowsAndPatchesTheKeptCopy) {
  media.setLineups("7", Json::array({{{"id", 11}, {"name", "Seniors"}, {"rows", Json::array({row("Ann", "u1")})}}}));
  auto& c = preloaded();
  QList<QVariantMap> refreshed;
  OrvantaNotificationCenter::defaultCenter().addObserver(
      "OrvantaOnlineLineupRefreshed", this, [&](const OrvantaNotification& n) { refreshed << n.userInfo; });
  const QDateTime savedAt = c.cachedLineupsForAlbum("7")->value("savedAt").toDateTime();
  media.setLineups("7", Json::array({{{"id", 11}, {"name", "Seniors"}, {"rows", Json::array({row("Anna", "u1"), row("Bo", "u2")})}}}));
  // Counts the requests for the summaries, which a full preload makes and a patch does not. That
  // is how the two ways are told apart below.
  const int preloads = media.count("GET", "/api/v1/albums/7/lineups");
  c.refreshLineupRowsQuietly();
  ASSERT_TRUE(waitUntil([&] { return !refreshed.isEmpty(); }));
  EXPECT_EQ(refreshed[0].value("rows").toList().size(), 2);
  const QVariantMap kept = *c.cachedLineupsForAlbum("7");
  EXPECT_EQ(kept.value("rows").toMap().value("11").toList().size(), 2) << "one line-up, no choice: patched under its id";
  // Only one line-up was renewed. A new date would make the other parts of the entry look fresh
  // and put off the full preload they are due.
  EXPECT_EQ(kept.value("savedAt").toDateTime(), savedAt) << "a patch keeps the age";
  EXPECT_NE(fieldLog().find("names changed: the kept copy's shown lineup updated (2 rows), the rest kept"), std::string::npos);
  EXPECT_EQ(media.count("GET", "/api/v1/albums/7/lineups"), preloads) << "no full preload";

  // Stale (11 minutes): posted, then a full preload instead of a patch.
  clock.setWallNow(clock.wallNow() + 660);
  refreshed.clear();
  c.refreshLineupRowsQuietly();
  // 660 s is past the 600 s limit, so the kept copy is fetched again as a whole. The new rows are
  // still posted at once and do not wait for it.
  ASSERT_TRUE(waitUntil([&] { return media.count("GET", "/api/v1/albums/7/lineups") == preloads + 1; }));
  EXPECT_EQ(refreshed.size(), 1);

  // Two line-ups and no choice: the patch cannot tell, so a preload follows.
  EXPECT_FALSE(c.patchKeptRows(Json::array({row("X", "")}), 0, "8"));
  // An entry with two line-ups, 1 and 2, for the calls below. The second argument of patchKeptRows
  // is the chosen line-up, and 0 means none was chosen.
  c.saveCachedLineups({{"lineups", QVariantList{QVariantMap{{"id", 1}}, QVariantMap{{"id", 2}}}}}, "9");
  // False tells the caller that nothing was written and a full preload is needed. Guessing between
  // two line-ups could put one's names under the other.
  EXPECT_FALSE(c.patchKeptRows(Json::array({row("X", "")}), 0, "9"));
  EXPECT_FALSE(c.patchKeptRows(Json::array({row("X", "")}), 3, "9")) << "a choice no longer kept";
  EXPECT_TRUE(c.patchKeptRows(Json::array({row("X", "")}), 2, "9"));
  // The rows are cleaned first, and an empty result does not overwrite the ones kept.
  EXPECT_FALSE(c.patchKeptRows(Json::array({row("  ", "")}), 2, "9")) << "blank rows";
  c.saveCachedLineups({{"lineups", QVariantList{}}}, "10");
  // Without any line-ups there is no doubt where the rows belong: they are the album's default
  // rows and go under "0", as in a preload.
  EXPECT_TRUE(c.patchKeptRows(Json::array({row("X", "")}), 0, "10"));
  EXPECT_EQ(c.cachedLineupsForAlbum("10")->value("rows").toMap().keys(), QStringList{"0"});
  // The observer added in this test holds refreshed by reference, so it has to be removed before
  // that list goes out of scope.
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
}

}  // namespace
