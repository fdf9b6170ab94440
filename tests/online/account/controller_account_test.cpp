// Account, albums, storage, the handshake and signing out, against the double.
#include <gtest/gtest.h>

#include <limits>

#include "controller_fixture.h"

using orvanta::test::ControllerFixture;
using orvanta::test::Json;
using orvanta::test::MediaFault;

namespace {

// Tests here run the real controller on the fixture's manual clock against the scripted double,
// then read its fields, preferences, posted statuses and field log. These helpers hide the base
// fixture's signedIn, which also remembers album "7"; this one writes no album preference, so a
// test that needs a remembered album sets it before the start.
class ControllerAccount : public ControllerFixture {
 protected:
  // Started with a stored sign-in, the first account fetch answered.
  OrvantaOnlineController& signedIn() {
    // The expiry is the fixture's wall time, 1'750'000'000, plus 3600 seconds, so the stored token
    // still has an hour to run when the controller starts.
    storeSignIn("tok-1", 1'750'003'600);
    auto& c = startController();
    // Both conditions matter: the album list must be in, and the in-flight flag must have dropped,
    // or the next fetch of a test would be turned away as a second one. It is an EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return !c._accountFetchInFlight && c._albums.has_value(); }));
    return c;
  }
  MediaFault scripted(const std::string& path, int status, const std::string& body,
                      std::optional<std::string> retryAfter = std::nullopt) {
    MediaFault f = MediaFault::answer("", path, status, body);
    f.retry_after = retryAfter;
    return f;
  }
  // Call this with no fetch in flight: a fetch that finds another one running completes at once,
  // so the wait would end before any new answer. A failed ASSERT leaves this helper alone, and the
  // calling test goes on.
  void fetchAgain(OrvantaOnlineController& c) {
    bool done = false;
    c.fetchAccountAndAlbumsAllowingFirstPick(false, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }
};

TEST_F(ControllerAccount, AccountAnswersGiveNameKeyAndLine) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::optional<QString> name;
    QString line;
    QString key;  // the remembered account afterwards
  };
  // The rows share one controller and run in order. An id wins over the e-mail as the key, so id
  // 42 gives "user:42", and the e-mail stands in when there is no id. A row that yields neither
  // keeps the key before it, which is why the last three still expect "user:u-9" from the text id
  // row.
  const std::vector<Case> cases = {
      {"id and name", 200, R"({"id":42,"name":"Ana Studio","email":"a@x"})", QString("Ana Studio"),
       "Signed in ✓  Ana Studio", "user:42"},
      {"only an e-mail", 200, R"({"email":"solo@example.com"})", QString("solo@example.com"),
       "Signed in ✓  solo@example.com", "user:solo@example.com"},
      {"a text id", 200, R"({"id":"u-9","name":"N"})", QString("N"), "Signed in ✓  N", "user:u-9"},
      {"null id, no e-mail", 200, R"({"id":null,"name":"N"})", QString("N"), "Signed in ✓  N", "user:u-9"},
      {"not JSON", 200, "<html>", QString("(account)"), "Signed in ✓  (account)", "user:u-9"},
      {"server error", 500, "{}", std::nullopt, "Signed in — account check failed (HTTP 500)", "user:u-9"},
  };
  auto& c = signedIn();
  for (const auto& k : cases) {
    media.scriptFault(scripted("/api/user", k.status, k.body));
    fetchAgain(c);
    EXPECT_EQ(c._accountName, k.name) << k.what;
    EXPECT_EQ(c._accountLine, k.line) << k.what;
    EXPECT_EQ(prefs().stringForKey("OrvantaMediaAccount.prod"), k.key) << k.what;
  }
  // Every try: a dropped reused connection is tried once more.
  media.scriptFault(MediaFault::dropped("", "/api/user"));
  fetchAgain(c);
  // The dropped connection was scripted for repeated tries, so it is taken away once the fetch has
  // ended. The checks below read what that fetch left: like the HTTP 500 row, no answer clears the
  // name.
  media.clearFaults();
  EXPECT_EQ(c._accountLine, "Signed in — can't reach Orvanta Media right now.");
  EXPECT_FALSE(c._accountName.has_value());
}

TEST_F(ControllerAccount, AnAccountRefusalAsksForNoAlbums) {
  auto& c = signedIn();
  // The start has already asked for the albums, so the test compares with a count taken here and
  // not with zero. The fetch must still run its completion after the 401, or fetchAgain would time
  // out.
  const int albums = media.count("GET", "/api/v1/albums");
  media.scriptFault(scripted("/api/user", 401, "{}"));
  fetchAgain(c);
  EXPECT_EQ(media.count("GET", "/api/v1/albums"), albums);
}

TEST_F(ControllerAccount, AFetchWhileOneRunsSendsNothing) {
  auto& c = signedIn();
  MediaFault slow;
  slow.path = "/api/user";
  // The delay keeps the first fetch unanswered while the second call is made; without it the two
  // could run one after the other and the test would prove nothing.
  slow.delay = 0.3;
  media.scriptFault(slow);
  const int users = media.count("GET", "/api/user");
  c.fetchAccountAndAlbumsAllowingFirstPick(false, {});
  bool ran = false;
  c.fetchAccountAndAlbumsAllowingFirstPick(false, [&] { ran = true; });
  // The Qt loop has not run since the call, so the completion must have been called from inside
  // it.
  EXPECT_TRUE(ran) << "the completion runs at once";
  ASSERT_TRUE(waitUntil([&] { return !c._accountFetchInFlight; }));
  EXPECT_EQ(media.count("GET", "/api/user"), users + 1) << "only the first fetch asked";
}

TEST_F(ControllerAccount, AlbumAnswers) {
  // The list is set before the start because the first fetch reads it. It mixes a numeric id with
  // a text id, and the second album has no role.
  media.setAlbums(Json::array({{{"id", 123}, {"name", "Numbers"}, {"role", "editor"}},
                               {{"id", "abc"}, {"name", "Words"}}}));
  prefs().setString("OrvantaMediaAlbumId", "123");
  auto& c = signedIn();
  EXPECT_EQ(c._selectedAlbumId, "123") << "a remembered text id matches a numeric id";
  EXPECT_EQ(c.selectedAlbumName(), "Numbers");
  EXPECT_EQ(c._eventDataOfferAlbum.value_or(""), "123");
  // The storage request and the card text follow the album list on their own time, so both are
  // waited for before the last status is read.
  ASSERT_TRUE(waitUntil([&] { return media.count("GET", "/api/v1/albums/123/storage") == 1; }));
  EXPECT_TRUE(waitUntil([&] { return cardText() == "Up to date"; })) << cardText().toStdString();
  EXPECT_EQ(statuses.last().value("album").toString(), "Numbers");
  EXPECT_EQ(statuses.last().value("albumId").toString(), "123");

  // 403 keeps the list and shows why.
  media.scriptFault(scripted("/api/v1/albums", 403, "{}"));
  fetchAgain(c);
  EXPECT_EQ(c._albumsBlockedReason.value_or(""), "This account isn't enabled for Orvanta Tether.");
  EXPECT_EQ(c._albums->size(), 2);
  EXPECT_EQ(cardText(), "Not enabled");
  // A message in the refusal's body takes the place of the built-in sentence.
  media.scriptFault(scripted("/api/v1/albums", 403, R"({"message":"Ask the studio owner."})"));
  fetchAgain(c);
  EXPECT_EQ(c._albumsBlockedReason.value_or(""), "Ask the studio owner.");

  // A 200 without an album list only clears the refusal; a bad body changes nothing.
  for (const std::string body : {R"({"albums":"nope"})", R"({"items":[]})", "<html>", R"({"albums":[)"}) {
    // The four bodies are a list of the wrong type, an object without the list, text that is no
    // JSON, and JSON cut off in the middle. The reason from the 403 above is still set when the
    // loop starts, so the check after it shows a real change.
    media.scriptFault(scripted("/api/v1/albums", 200, body));
    fetchAgain(c);
    EXPECT_EQ(c._albums->size(), 2) << body;
    EXPECT_EQ(c._selectedAlbumId, "123") << body;
  }
  EXPECT_FALSE(c._albumsBlockedReason.has_value());

  // An album that vanishes keeps its id; the selection reads as none.
  media.setAlbums(Json::array({{{"id", "abc"}, {"name", "Words"}}}));
  fetchAgain(c);
  // The id is kept as stored while selectedAlbum looks it up in the current list, so "123" stays
  // but finds nothing once just "abc" is left.
  EXPECT_EQ(c._selectedAlbumId, "123");
  EXPECT_FALSE(c.selectedAlbum().has_value());
}

TEST_F(ControllerAccount, ARememberedAlbumMissingFromTheListSelectsNothing) {
  prefs().setString("OrvantaMediaAlbumId", "999");
  // What the list left before the album question (which then asks) comes.
  QString selectedAtQuestion = "unset";
  // Both starting values differ from what is expected, so the checks fail if the question is never
  // asked.
  bool offerAtQuestion = true;
  // This has to be set before the start, since the question comes during the first fetch. It reads
  // the state through the fixture's controller pointer, which is filled before start runs, because
  // c does not exist yet. Afterwards would be too late: the answer 1000 has by then selected album
  // 7.
  answerAlert = [&](const OrvantaAlertRequest&) {
    selectedAtQuestion = controller->_selectedAlbumId;
    offerAtQuestion = controller->_eventDataOfferAlbum.has_value();
    return 1000L;
  };
  auto& c = signedIn();
  EXPECT_EQ(selectedAtQuestion, "");
  EXPECT_FALSE(offerAtQuestion);
  // An ASSERT, because alerts[0] below must not be read from an empty list.
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, "Which album is this shoot for?");
  EXPECT_EQ(c._selectedAlbumId, "7") << "the album question picked the only album";
}

TEST_F(ControllerAccount, StorageAnswers) {
  auto& c = signedIn();
  struct Case {
    const char* what;
    int status;
    std::string body;
    int64_t remaining;
    int32_t percent;
    bool full;
  };
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // Rows build on each other, as the figures stay in the controller. Unlimited gives the largest
  // int64 and 0 percent whatever else the body says. Bytes sent as text count as unknown, -1, and
  // a missing "full" reads as false, even after the full row. The last two rows change nothing, so
  // they expect the -1 and 50 left by the row before them.
  const std::vector<Case> cases = {
      {"figures", 200, R"({"remaining_bytes":1000,"percent_used":91,"full":false})", 1000, 91, false},
      {"unlimited wins", 200, R"({"unlimited":true,"remaining_bytes":5,"percent_used":99,"full":true})", kMax, 0, false},
      {"full", 200, R"({"remaining_bytes":0,"percent_used":100,"full":true})", 0, 100, true},
      {"bytes as text", 200, R"({"remaining_bytes":"1000","percent_used":50})", -1, 50, false},
      {"not an object keeps the rest", 200, "[1]", -1, 50, false},
      {"refused keeps the rest", 404, "{}", -1, 50, false},
  };
  for (const auto& k : cases) {
    // The answer is handed straight to the parser, without a request; the first argument tells
    // whether there was an answer at all.
    c.applyStorageResponse(true, k.status, k.body);
    EXPECT_EQ(c._storageRemainingBytes.load(), k.remaining) << k.what;
    EXPECT_EQ(c._storagePercentUsed.load(), k.percent) << k.what;
    EXPECT_EQ(c._storageFull.load(), k.full) << k.what;
  }
  c.applyStorageResponse(false, 0, "");
  EXPECT_EQ(c._storageRemainingBytes.load(), -1);
}

TEST_F(ControllerAccount, StorageIsAskedOnlyForANumericAlbum) {
  media.setAlbums(Json::array({{{"id", "gala"}, {"name", "Words"}}, {{"id", 7}, {"name", "Gala"}}}));
  prefs().setString("OrvantaMediaAlbumId", "gala");
  auto& c = signedIn();
  ASSERT_EQ(c._selectedAlbumId, "gala");
  // Both the asynchronous and the direct form are tried, and the loop is then run for a while so
  // that a wrongly sent request would have time to show up.
  c.fetchStorageForSelectedAlbumAsync();
  c.fetchStorageForSelectedAlbum();
  settle(20);
  // Only the storage request counts: the album's Event Data preload may be asked meanwhile.
  const auto storageAsks = [&] {
    int n = 0;
    for (const auto& r : media.requests())
      if (r.method == "GET" && r.path.rfind("/api/v1/albums/", 0) == 0 && r.path.size() >= 8 &&
          r.path.compare(r.path.size() - 8, 8, "/storage") == 0)
        ++n;
    return n;
  };
  EXPECT_EQ(storageAsks(), 0);
  c._selectedAlbumId = "7";
  c.refresh();
  // Nothing is waited for after this call, so the request must be answered and its figures stored
  // by the time it returns.
  c.fetchStorageForSelectedAlbum();  // as the engine calls it, on its own queue
  EXPECT_EQ(media.count("GET", "/api/v1/albums/7/storage"), 1);
  EXPECT_EQ(c._storagePercentUsed.load(), 12);
}

TEST_F(ControllerAccount, HandshakeHoldsAfterRateLimits) {
  auto& c = signedIn();
  struct Case {
    const char* what;
    int status;
    std::optional<std::string> retryAfter;
    double hold;
  };
  // A 429 is held for at least 30 and at most 120 seconds: 5 becomes 30, 300 becomes 120, and no
  // header gives 30. A 503 with 45 is held for 45, and without a header there is no hold.
  const std::vector<Case> cases = {
      {"429 with 5 s", 429, "5", 30},     {"429 with 300 s", 429, "300", 120}, {"429 without", 429, std::nullopt, 30},
      {"503 with 45 s", 503, "45", 45},   {"503 without", 503, std::nullopt, 0},
  };
  for (const auto& k : cases) {
    // Clears what the case before left, so that the first tick of this one is free to send.
    c._handshakeHoldUntil = 0;
    media.scriptFault(scripted("/api/v1/albums", k.status, "{}", k.retryAfter));
    const int before = media.count("GET", "/api/v1/albums");
    c.handshakeTick();
    ASSERT_TRUE(waitUntil([&] { return !c._handshakeInFlight; })) << k.what;
    EXPECT_EQ(media.count("GET", "/api/v1/albums"), before + 1) << k.what;
    if (k.hold > 0) {
      // The manual clock stands still until the test advances it, so the hold can be compared
      // exactly.
      EXPECT_DOUBLE_EQ(c._handshakeHoldUntil - clock.now(), k.hold) << k.what;
      EXPECT_NE(fieldLog().find("limiting requests (HTTP " + std::to_string(k.status) + "): next in " +
                                std::to_string(int(k.hold)) + " s"),
                std::string::npos)
          << k.what;
      c.handshakeTick();
      settle();
      EXPECT_EQ(media.count("GET", "/api/v1/albums"), before + 1) << k.what << ": held";
      // The test makes no tick of its own here. Moving the clock to the end of the hold must make
      // the controller's own timer send the second request.
      clock.advance(k.hold);
      ASSERT_TRUE(waitUntil([&] { return media.count("GET", "/api/v1/albums") == before + 2 && !c._handshakeInFlight; }))
          << k.what << ": the moved timer fires at the hold's end";
    } else {
      EXPECT_EQ(c._handshakeHoldUntil, 0) << k.what;
    }
  }
}

TEST_F(ControllerAccount, HandshakeWithoutAnAnswerIsOffline) {
  auto& c = signedIn();
  // Every try, as the HTTP layer tries a reused connection again.
  media.scriptFault(MediaFault::dropped("", "/api/v1/albums"));
  c.handshakeTick();
  ASSERT_TRUE(waitUntil([&] { return !c._handshakeInFlight; }));
  EXPECT_TRUE(c._offline);
  EXPECT_EQ(statuses.last().value("offline").toBool(), true);
  // The drop must go before the next tick, or that handshake would fail as well. One answered
  // handshake is enough to end the offline state.
  media.clearFaults();
  c.handshakeTick();
  ASSERT_TRUE(waitUntil([&] { return !c._handshakeInFlight; }));
  EXPECT_FALSE(c._offline);
}

TEST_F(ControllerAccount, AHandshakeAnswerForAnEarlierTokenCountsForNothing) {
  auto& c = signedIn();
  media.setAlbums(Json::array());
  MediaFault slow;
  slow.path = "/api/v1/albums";
  slow.delay = 0.3;
  media.scriptFault(slow);
  c.handshakeTick();
  // The token changes while the delayed answer is still on its way. That answer carries the empty
  // list set above, so applying it would leave 0 albums instead of the one from the start.
  c._tokens.access_token = "tok-renewed";
  ASSERT_TRUE(waitUntil([&] { return !c._handshakeInFlight; }));
  EXPECT_EQ(c._albums->size(), 1) << "the list of the former token's answer is not applied";
}

TEST_F(ControllerAccount, SigningOutForgetsEverythingAtOnce) {
  prefs().setString("OrvantaMediaAlbumId", "7");
  auto& c = signedIn();
  ASSERT_EQ(c._selectedAlbumId, "7");
  // Shows that the token is in the store beforehand; otherwise its absence after the sign-out
  // would mean nothing.
  ASSERT_TRUE(storeHolds("tok-1"));
  // No network: the revoke gets no answer; the sign-out does not wait for it.
  MediaFault stall;
  stall.path = "/api/v1/device/revoke";
  stall.stall = true;
  media.scriptFault(stall);
  c.signOut();
  // No loop runs between signOut and these checks, so the fields, the secret store, the
  // preferences and the card must all be cleared before it returns, with the revoke still
  // unanswered.
  EXPECT_FALSE(c._signedIn);
  EXPECT_EQ(c._tokens.access_token, "");
  EXPECT_FALSE(c._albums.has_value());
  EXPECT_EQ(c._selectedAlbumId, "");
  EXPECT_FALSE(storeHolds("tok-1"));
  EXPECT_FALSE(secrets->has("com.orvanta.tether", "online-credentials-prod"));
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaMediaAccount.prod"));
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaMediaAlbumId"));
  EXPECT_EQ(c._accountLine, "Signed out.");
  EXPECT_EQ(c._signedOutWhy.value_or(""), "user");
  EXPECT_EQ(cardText(), "Sign in");
  ASSERT_TRUE(waitUntil([&] { return media.count("POST", "/api/v1/device/revoke") == 1; }));
  // Found by its path: the controller's own requests of the start (storage, release gate) may come after it.
  const auto reqs = media.requests();
  const auto revoke = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) {
    return r.method == "POST" && r.path == "/api/v1/device/revoke";
  });
  // Stops the test before the iterator is read when no revoke was found.
  ASSERT_NE(revoke, reqs.end());
  // The controller's own token is already empty by now, so the request must have taken its copy
  // before the tokens were cleared.
  EXPECT_EQ(revoke->header("authorization"), "Bearer tok-1");
  EXPECT_EQ(revoke->form.count("client_id") ? revoke->form.at("client_id") : "(none)", "orvanta-tether-online");
  // Gives a repeated revoke time to appear before the count is checked again.
  settle(20);
  EXPECT_EQ(media.count("POST", "/api/v1/device/revoke"), 1) << "exactly one revoke";
  const QVariantMap v = c.voiceContext();
  EXPECT_FALSE(v.value("lapsed").toBool());
  EXPECT_EQ(v.value("signedOutWhy").toString(), "user");
  EXPECT_EQ(v.value("token").toString(), "");
}

TEST_F(ControllerAccount, LapsedRevokedAndSignedOutAsTheVoiceContextTellsThem) {
  // The release gate does not answer: the offer stays unknown.
  media.scriptFault(MediaFault::answer("", "/api/v1/app/version", 503, "{}", 0));
  auto& c = signedIn();
  QVariantMap v = c.voiceContext();
  EXPECT_TRUE(v.value("signedIn").toBool());
  EXPECT_EQ(v.value("token").toString(), "tok-1");
  EXPECT_EQ(v.value("apiBase").toString(), QString::fromStdString(media.origin() + "/api/v1"));
  EXPECT_EQ(v.value("account").toString(), "user:42");
  EXPECT_FALSE(v.value("offerKnown").toBool());
  // 36 characters is the length of a UUID written with its dashes; the next check requires its
  // letters to be upper case.
  EXPECT_EQ(v.value("installId").toString().size(), 36);
  EXPECT_EQ(v.value("installId").toString(), v.value("installId").toString().toUpper());

  // A lapse keeps the remembered account.
  c._signedIn = false;
  EXPECT_TRUE(c.signInLapsed());
  // The context is a snapshot, so it is fetched again after each change.
  v = c.voiceContext();
  EXPECT_TRUE(v.value("lapsed").toBool());
  EXPECT_EQ(v.value("signedOutWhy").toString(), "");
  // A lapsed sign-out sends nothing and forgets the account.
  const int revokes = media.count("POST", "/api/v1/device/revoke");
  c.signOut();
  settle(20);
  EXPECT_EQ(media.count("POST", "/api/v1/device/revoke"), revokes);
  v = c.voiceContext();
  EXPECT_FALSE(v.value("lapsed").toBool());
  EXPECT_EQ(v.value("signedOutWhy").toString(), "user");

  c._signedIn = true;
  c.keepAccountForSignIn();
  c._signedIn = false;
  // Starts from a signed-out state whose reason is still "user" from the sign-out above. The
  // refusal must replace that with "revoked" and must not read as a lapse.
  c.accessRevoked();
  v = c.voiceContext();
  EXPECT_FALSE(v.value("lapsed").toBool());
  EXPECT_EQ(v.value("signedOutWhy").toString(), "revoked");
  EXPECT_NE(fieldLog().find("[Orvanta][AUTH] Orvanta Media refused this device code (revoked)"), std::string::npos);
}

TEST_F(ControllerAccount, TheCardClickAndTheSignInRequestOpenTheWindowOnlyWhenSignedOut) {
  auto& c = startController();
  auto& center = OrvantaNotificationCenter::defaultCenter();
  // The window is checked right after the post, so the controller has to open it while the
  // notification is being delivered.
  center.post("OrvantaOnlineCardClicked");
  ASSERT_TRUE(c._loginWindow);
  // Closes the window so that the next check sees one opened by the request and not the one left
  // from the card click.
  c.cancelLogin();
  center.post("OrvantaOnlineSignInRequest", {{"quiet", true}});
  ASSERT_TRUE(c._loginWindow);
  // Waiting for the user code gives the sign-in time to reach the point where a browser could be
  // opened. The list of opened addresses is not cleared in between, so the check covers the card
  // click too.
  ASSERT_TRUE(waitUntil([&] { return c._signInUserCode.has_value(); }));
  EXPECT_TRUE(opened.isEmpty()) << "a quiet request opens no browser";
  c.cancelLogin();
  // With the flag set by hand and the window closed, the same click that opened it before must now
  // leave it closed.
  c._signedIn = true;
  center.post("OrvantaOnlineCardClicked");
  EXPECT_FALSE(c._loginWindow);
}

}  // namespace
