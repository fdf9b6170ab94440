// Token renewal against the double, on a manual clock that drives the 6 s
// engine tick; "another copy" is a second controller over the same store.
#include <gtest/gtest.h>

#include "controller_fixture.h"

using orvanta::test::ControllerFixture;
using orvanta::test::MediaFault;

namespace {

// A test stores a sign-in, starts a controller on it, scripts the token answer if it needs a
// special one, and then triggers a renewal. The trigger is either tick(), which moves the clock
// one engine step, or handleAuthExpired(), which stands for a 401. The answer must be scripted
// before the trigger. `_refreshInFlight` tells when the renewal is over; after that the tokens in
// memory, `_tokenExpiresAt` and the shared store show what it did.
class Renewal : public ControllerFixture {
 protected:
  // Signed in with a stored sign-in that ends `left` seconds from now.
  OrvantaOnlineController& signedInEndingIn(double left, const std::string& refresh = "ref-1") {
    // Written before the start, because the controller picks up the stored sign-in when it starts.
    storeSignIn("tok-1", int64_t(clock.wallNow() + left), refresh);
    prefs().setString("OrvantaMediaAlbumId", "7");
    auto& c = startController();
    // Both fetches of the start have to be over, or their requests and late answers would mix with
    // the renewal under test.
    EXPECT_TRUE(waitUntil([&] { return c._albums.has_value() && !c._accountFetchInFlight; }));
    return c;
  }
  // The path alone does not identify a renewal, so the grant type is checked too. count() comes
  // before at(), which would throw on a form without that field.
  int renewalsAsked() const {
    int n = 0;
    for (const auto& r : media.requests())
      n += r.path == "/api/v1/device/token" && r.form.count("grant_type") && r.form.at("grant_type") == "refresh_token";
    return n;
  }
  // When no renewal was due the wait ends at once, so this also serves tests that expect none. A
  // failed ASSERT leaves this helper but not the test that called it.
  void tick(OrvantaOnlineController& c) {
    clock.advance(6);
    ASSERT_TRUE(waitUntil([&] { return !c._refreshInFlight; }));
    settle();
  }
  // A delay above 0 holds the answer back, which gives a test time to act while the renewal is
  // still running.
  MediaFault tokenAnswer(int status, const std::string& body, double delay = 0) {
    MediaFault f = MediaFault::answer("", "/api/v1/device/token", status, body);
    f.delay = delay;
    return f;
  }
};

TEST_F(Renewal, ATokenNearItsEndIsRenewedWithAnEmptyBearer) {
  // After the tick 494 s are left, which is near enough to the end to renew. With 700 s the tick
  // leaves 694 and nothing is asked, so the limit lies between the two.
  auto& c = signedInEndingIn(500);
  tick(c);
  ASSERT_EQ(renewalsAsked(), 1);
  const auto req = media.requests();
  const auto it = std::find_if(req.begin(), req.end(), [](const auto& r) { return r.path == "/api/v1/device/token"; });
  EXPECT_EQ(it->header("authorization"), "Bearer ") << "\"Bearer \" and nothing after it";
  EXPECT_EQ(it->form.at("refresh_token"), "ref-1");
  EXPECT_EQ(it->form.at("client_id"), "orvanta-tether-online");
  EXPECT_NE(c._tokens.access_token, "tok-1");
  EXPECT_TRUE(media.tokenAccepted(c._tokens.access_token));
  // An exact comparison works because the manual clock stands still once the tick is done.
  EXPECT_DOUBLE_EQ(c._tokenExpiresAt.value_or(0), clock.wallNow() + 3600);
  EXPECT_EQ(c._tokens.expires_at, 0) << "kept as 0 in memory";
  EXPECT_TRUE(storeHolds(c._tokens.access_token));
  EXPECT_TRUE(c._signedIn);
  tick(c);
  EXPECT_EQ(renewalsAsked(), 1) << "a fresh token is left alone";
}

TEST_F(Renewal, FarFromItsEndNothingIsAsked) {
  auto& c = signedInEndingIn(700);
  tick(c);
  EXPECT_EQ(renewalsAsked(), 0);
}

TEST_F(Renewal, OneRenewalAtATime) {
  auto& c = signedInEndingIn(500);
  // The delay keeps the first renewal open while the other two triggers arrive. With an immediate
  // answer it could be over before them, and the test would no longer show that they join it.
  media.scriptFault(tokenAnswer(200, R"({"access_token":"new-tok","expires_in":3600})", 0.3));
  c.handleAuthExpired();
  c.handleAuthExpired();  // a 401 while it runs
  clock.advance(6);       // a tick while it runs
  ASSERT_TRUE(waitUntil([&] { return !c._refreshInFlight; }));
  // Three triggers, two calls and one tick, lead to a single request.
  EXPECT_EQ(renewalsAsked(), 1);
  EXPECT_EQ(c._tokens.access_token, "new-tok");
}

TEST_F(Renewal, AnswersOfTheService) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool signedIn;
    QString line;
    QString signedOutWhy;
    bool lapsed;
  };
  // The status alone does not decide: a 400 signs out as revoked or as lapsed depending on its
  // body, and a 200 without a usable token counts as lapsed. 503 and 403 say nothing about the
  // sign-in, so it is kept and the tick tries again.
  const std::vector<Case> cases = {
      {"revoked", 400, R"({"reason":"revoked"})", false,
       "Orvanta Media no longer accepts this sign-in. Sign in again to resume uploads.", "revoked", false},
      {"revoked as 401", 401, R"({"reason":"revoked"})", false,
       "Orvanta Media no longer accepts this sign-in. Sign in again to resume uploads.", "revoked", false},
      {"invalid grant", 400, R"({"error":"invalid_grant"})", false,
       "Your Orvanta Media sign-in has ended — sign in again to resume uploads.", "", true},
      {"200 without a token", 200, R"({"token_type":"Bearer"})", false,
       "Session expired — sign in again to resume uploads.", "", true},
      {"200 not JSON", 200, "<html>", false, "Session expired — sign in again to resume uploads.", "", true},
      {"unavailable", 503, "{}", true, "Signed in ✓  Studio Lumen", "", false},
      {"forbidden", 403, "{}", true, "Signed in ✓  Studio Lumen", "", false},
  };
  for (const auto& k : cases) {
    auto& c = signedInEndingIn(500);
    media.scriptFault(tokenAnswer(k.status, k.body));
    tick(c);
    EXPECT_EQ(c._signedIn, k.signedIn) << k.what;
    EXPECT_EQ(c._accountLine, k.line) << k.what;
    EXPECT_EQ(c._signedOutWhy.value_or(""), k.signedOutWhy) << k.what;
    // Lapsed and revoked both end signed out but stay distinct: a revoked sign-in has a reason in
    // `_signedOutWhy` and is not lapsed, a lapsed one is the reverse.
    EXPECT_EQ(c.signInLapsed(), k.lapsed) << k.what;
    if (k.signedIn) {
      EXPECT_EQ(c._tokens.access_token, "tok-1") << k.what;
      // The old token is kept with 488 s left after this tick, so it is still due and a second
      // request goes out.
      tick(c);
      EXPECT_EQ(renewalsAsked(), 2) << k.what << ": asked again at the next tick";
    } else {
      EXPECT_EQ(c._tokens.access_token, "") << k.what;
      EXPECT_FALSE(c._tokenExpiresAt) << k.what;
      EXPECT_FALSE(storeHolds("tok-1")) << k.what << ": the lapsed sign-in leaves the store";
    }
    // The controller goes first, so that it cannot add a request after the list is cleared. The
    // next case then counts from zero.
    controller.reset();
    media.clearRequests();
    media.clearFaults();
  }
}

TEST_F(Renewal, ARedirectedRenewalSendsTheRefreshTokenNowhereElseAndChangesNothing) {
  // 307 and 308 tell a client to repeat the same POST, which would carry the refresh token to the
  // other host; the other three usually turn into a GET.
  for (int status : {301, 302, 303, 307, 308}) {
    auto& c = signedInEndingIn(500);
    // The body holds a usable token on purpose: if a redirect were read as an answer,
    // "from-elsewhere" would show up in the tokens.
    MediaFault away = tokenAnswer(status, R"({"access_token":"from-elsewhere","expires_in":3600})");
    away.headers["Location"] = "https://" + media.foreignHost() + "/api/v1/device/token";
    media.scriptFault(away);
    tick(c);
    EXPECT_EQ(renewalsAsked(), 1) << status;
    for (const auto& r : media.requests()) EXPECT_EQ(r.listener, "") << status << ": the other host got " << r.path;
    EXPECT_TRUE(c._signedIn) << status;
    EXPECT_EQ(c._tokens.access_token, "tok-1") << status << ": a redirect is no answer";
    EXPECT_FALSE(c.signInLapsed()) << status;
    tick(c);
    EXPECT_EQ(renewalsAsked(), 2) << status << ": asked again at the next tick";
    EXPECT_TRUE(media.tokenAccepted(c._tokens.access_token)) << status;
    controller.reset();
    media.clearRequests();
    media.clearFaults();
  }
}

TEST_F(Renewal, RevokedAtTheServiceSignsOut) {
  auto& c = signedInEndingIn(500);
  // Nothing is scripted here. The double refuses the refresh by itself, so this checks its own
  // answer for a revoked sign-in and not just the bodies in the table above.
  media.revokeSignIn("tok-1");
  tick(c);
  EXPECT_FALSE(c._signedIn);
  EXPECT_EQ(c._signedOutWhy.value_or(""), "revoked");
  EXPECT_EQ(c.voiceContext().value("signedOutWhy").toString(), "revoked");
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaMediaAccount.prod"));
  EXPECT_EQ(cardText(), "Sign in");
}

TEST_F(Renewal, AnAnswerWithoutRefreshTokenScopeOrLifeKeepsWhatIsHeld) {
  auto& c = signedInEndingIn(500);
  // Set in memory only, so if it is still there afterwards the renewal merged the answer into the
  // held tokens and did not replace them whole.
  c._tokens.scope = "held-scope";
  media.scriptFault(tokenAnswer(200, R"({"access_token":"bare"})"));
  tick(c);
  EXPECT_EQ(c._tokens.access_token, "bare");
  EXPECT_EQ(c._tokens.refresh_token, "ref-1");
  EXPECT_EQ(c._tokens.scope, "held-scope");
  EXPECT_FALSE(c._tokenExpiresAt) << "only the next 401 renews";
  // Without a known end the tick cannot tell whether the token is near it, so the count stays at
  // 1.
  tick(c);
  EXPECT_EQ(renewalsAsked(), 1);
  // The life arrives as the text "120" and is still used as a number, giving an end 120 s from
  // now. The renewal is triggered directly because a tick would not start one in this state.
  media.scriptFault(tokenAnswer(200, R"({"access_token":"life","expires_in":"120"})"));
  c.handleAuthExpired();
  ASSERT_TRUE(waitUntil([&] { return c._tokens.access_token == "life"; }));
  EXPECT_DOUBLE_EQ(c._tokenExpiresAt.value_or(0), clock.wallNow() + 120);
}

TEST_F(Renewal, AnEmptyRefreshTokenLapsesAtTheFirstTrigger) {
  auto& c = signedInEndingIn(500, "");
  // There is nothing to send, so the sign-in ends locally as soon as a renewal falls due, even
  // though the access token still has 494 s.
  tick(c);
  EXPECT_EQ(renewalsAsked(), 0);
  EXPECT_FALSE(c._signedIn);
  EXPECT_TRUE(c.signInLapsed());
  EXPECT_EQ(c._accountLine, "Session expired — sign in again to resume uploads.");
}

TEST_F(Renewal, AnotherCopysLaterSignInIsTakenOverWithoutARequest) {
  // The second copy runs signed out, then signs in with its own code.
  OrvantaOnlineController b(deps());
  // Started before tok-1 is stored. Started later, it would find that sign-in in the shared store
  // and not be signed out.
  b.start();
  auto& a = signedInEndingIn(500);
  media.addDeviceCode("SECONDCOPY");
  b.signIn();
  b.applyLoginMode(1);
  b.submitDeviceCode("SECONDCOPY");
  ASSERT_TRUE(waitUntil([&] { return b._signedIn; }));
  ASSERT_TRUE(waitUntil([&] { return !b._accountFetchInFlight; }));
  const std::string theirs = b._tokens.access_token;
  ASSERT_TRUE(storeHolds(theirs));
  // With 494 s left a renewal is due, but the store is looked at first. The other copy's sign-in
  // ends later than the held one, so it is adopted and no request is needed.
  tick(a);
  EXPECT_EQ(a._tokens.access_token, theirs) << "taken over";
  EXPECT_EQ(renewalsAsked(), 0) << "without a request";
  EXPECT_NE(fieldLog().find("[Orvanta][AUTH] using the newer sign-in another copy of Orvanta Tether saved"),
            std::string::npos);
}

TEST_F(Renewal, AStoredSignInEndingSoonIsTakenOverAndRenewedAtOnce) {
  auto& c = signedInEndingIn(100);
  // The double has to know this pair, or it would refuse the refresh that follows the takeover.
  media.acceptToken("other", "other-ref");
  // An end 300 s away is later than the held 100 s, so these tokens are adopted; it is also near
  // enough to be due, so the same tick goes on to renew them.
  orvanta::online::Tokens other{"other", "other-ref", 300, int64_t(clock.wallNow() + 300), ""};
  ASSERT_TRUE(secrets->write("com.orvanta.tether", "online-credentials-prod", orvanta::online::tokens_to_json(other),
                             nullptr));
  tick(c);
  ASSERT_EQ(renewalsAsked(), 1);
  const auto req = media.requests();
  const auto it = std::find_if(req.begin(), req.end(), [](const auto& r) { return r.path == "/api/v1/device/token"; });
  EXPECT_EQ(it->form.at("refresh_token"), "other-ref") << "the adopted sign-in is the one renewed";
  EXPECT_TRUE(c._signedIn);
}

TEST_F(Renewal, TheSameStoredTokensAreNoTakeover) {
  auto& c = signedInEndingIn(500);
  // The store holds exactly what the controller loaded. If equal tokens counted as newer, a due
  // renewal would adopt its own tokens and not ask the service.
  EXPECT_FALSE(c.storedTokensAreNewer());
  EXPECT_FALSE(c.adoptNewerStoredTokens());
}

TEST_F(Renewal, ALateAnswerAfterSignOutIsDropped) {
  auto& c = signedInEndingIn(500);
  media.scriptFault(tokenAnswer(200, R"({"access_token":"too-late","expires_in":3600})", 0.3));
  c.handleAuthExpired();
  // Signing out while the answer is held back. The renewal still has to finish and clear its flag,
  // but its token may reach neither memory nor the store.
  c.signOut();
  ASSERT_TRUE(waitUntil([&] { return !c._refreshInFlight; }));
  EXPECT_FALSE(c._signedIn);
  EXPECT_EQ(c._tokens.access_token, "");
  EXPECT_FALSE(storeHolds("too-late"));
}

TEST_F(Renewal, ALapseClearsTheStoreUnlessItHoldsALaterSignIn) {
  // The store holds a different sign-in that ends before the held one: no
  // takeover, and the lapse clears it.
  auto& c = signedInEndingIn(500);
  media.scriptFault(tokenAnswer(400, R"({"error":"invalid_grant"})"));
  // Ends in 400 s against the held 500 s, so it does not count as newer and the tick goes on to
  // the refused renewal.
  orvanta::online::Tokens earlier{"earlier", "earlier-ref", 3600, int64_t(clock.wallNow() + 400), ""};
  ASSERT_TRUE(secrets->write("com.orvanta.tether", "online-credentials-prod", orvanta::online::tokens_to_json(earlier),
                             nullptr));
  tick(c);
  EXPECT_FALSE(c._signedIn);
  EXPECT_FALSE(storeHolds("earlier"));

  // A lapse while the store holds a sign-in ending after the held one keeps it.
  controller.reset();
  media.clearFaults();
  auto& d = signedInEndingIn(500);
  orvanta::online::Tokens later{"later", "later-ref", 3600, int64_t(clock.wallNow() + 3600), ""};
  // Written after the start, so the controller does not know of it yet.
  ASSERT_TRUE(secrets->write("com.orvanta.tether", "online-credentials-prod", orvanta::online::tokens_to_json(later),
                             nullptr));
  // Called directly because a tick would find the later sign-in and adopt it, and no lapse would
  // happen.
  d.sessionLapsed();
  EXPECT_FALSE(d._signedIn);
  EXPECT_TRUE(storeHolds("later"));
}

}  // namespace
