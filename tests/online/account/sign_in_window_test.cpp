// The sign-in window (offscreen) on a manual clock with a recording browser
// opener, the device sign-in and the code sign-in against the double.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "kit/control_factory.h"
#include "kit/views.h"
#include "controller_fixture.h"
#include "online/account/pane_kit.h"
#include "tests/support/window_clicks.h"

using orvanta::test::ControllerFixture;
using orvanta::test::Json;
using orvanta::test::MediaFault;

namespace {

// Drives the controller's sign-in window through its three modes: 0 for approval in the browser, 1
// for a device code, 2 for email and password. In browser mode a start fetches a code, shows it,
// opens the approval address and arms a timer that polls for the token until the grant is approved
// or refused. The clock is manual, so a test advances it to trigger a poll and then waits for the
// double's answer. Table tests drop the controller after each case, while the double, the opened
// addresses and the secret store live on in the fixture.
class SignInWindow : public ControllerFixture {
 protected:
  OrvantaOnlineController& opened_window() {
    auto& c = startController();
    c.signIn();
    EXPECT_TRUE(c._loginWindow);
    return c;
  }
  // Waits for the code the browser start shows.
  bool codeShown(OrvantaOnlineController& c) {
    // The code alone is not enough: a test that moves the clock before the poll timer is armed
    // would trigger no poll.
    return waitUntil([&] { return c._signInUserCode.has_value() && c._pollTimer.isActive(); });
  }
  int polls() const { return media.count("POST", "/api/v1/device/token"); }
  // Moves the clock on and waits until the poll it triggers has been answered.
  void pollAfter(OrvantaOnlineController& c, double seconds) {
    // The count is taken before the clock moves, because the poll may reach the double at once.
    const int before = polls();
    clock.advance(seconds);
    // The double can count a poll before the controller has handled its answer. The second half
    // waits for one of the three outcomes: the timer armed again, the window gone after a sign-in,
    // or a restart needed.
    ASSERT_TRUE(waitUntil([&] { return polls() == before + 1 && (c._pollTimer.isActive() || !c._loginWindow || c._signInNeedsRestart); }));
    settle();
  }
  // The label goes away with the window, so a closed window reads as an empty text.
  QString status(OrvantaOnlineController& c) { return c._loginStatus ? c._loginStatus->text() : QString(); }
};

TEST_F(SignInWindow, OpensInBrowserModeAndStartsASignIn) {
  auto& c = opened_window();
  EXPECT_EQ(c._loginMode, 0);
  EXPECT_EQ(c._loginWindow->windowTitle(), "Sign in to Orvanta Media");
  EXPECT_EQ(c._loginWindow->size(), QSize(400, 300));
  // These texts are read before the code can arrive, so they are what signIn() itself puts in the
  // window.
  EXPECT_EQ(c._signInCodeLabel->text(), "····-····");
  EXPECT_EQ(status(c), "Starting sign-in…");
  EXPECT_EQ(c._modeButton->text(), "Use a code…");
  EXPECT_EQ(c._loginButton->text(), "Open Browser");
  ASSERT_TRUE(codeShown(c));
  const auto grant = media.grants().back();
  EXPECT_EQ(grant.scope, "tether.upload tether.favorite tether.gallery");
  EXPECT_EQ(c._signInCodeLabel->text().toStdString(), grant.user_code);
  EXPECT_EQ(opened, QStringList{QString::fromStdString(media.origin() + "/device/approve?user_code=" + grant.user_code)});
  // The hint shows host and path only, for typing by hand, while the address opened above also
  // carries the scheme and the user code.
  EXPECT_EQ(
      c._signInHint->text().toStdString(),
      "They enter it in Orvanta Media › Co-creators to approve this computer (" + media.host() + "/device/approve).");
  EXPECT_EQ(status(c), "Waiting for the studio owner to approve…");
  EXPECT_TRUE(c._copyCodeButton->isEnabled());
  EXPECT_EQ(c._copyCodeButton->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(SignInWindow, SignInWhileSignedInDoesNothingAndAnOpenWindowKeepsItsMode) {
  auto& c = startController();
  // Setting the flag by hand is enough here: signIn() has to stop at it before it builds a window.
  c._signedIn = true;
  c.signIn();
  EXPECT_FALSE(c._loginWindow);
  c._signedIn = false;
  c.signIn();
  c.applyLoginMode(1);
  QWidget* w = c._loginWindow;
  w->hide();  // the title bar's close button only hides it
  c.signIn();
  // The hidden window is shown again and not rebuilt, which is why mode 1 survives the second
  // signIn().
  EXPECT_EQ(c._loginWindow, w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(c._loginMode, 1);
  // Closing hides the window and keeps the object, unlike cancelLogin(), which drops it.
  w->close();
  EXPECT_TRUE(c._loginWindow);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(SignInWindow, OptionOpensTheEmailMode) {
  // The modifier has to be set before the window opens, because signIn() picks the starting mode
  // from it.
  modifiers = Qt::AltModifier;
  auto& c = opened_window();
  EXPECT_EQ(c._loginMode, 2);
  EXPECT_TRUE(c._passwordBox->isVisibleTo(c._loginWindow));
  EXPECT_FALSE(c._signInCodeLabel->isVisibleTo(c._loginWindow));
  EXPECT_EQ(c._emailLbl->text(), "EMAIL");
  EXPECT_EQ(c._loginButton->text(), "Sign In");
  // Settling gives a browser start, if one had been made, time to reach the double before the
  // count is read.
  settle();
  EXPECT_EQ(media.count("POST", "/api/v1/device/authorize"), 0) << "no browser sign-in starts";
  c.submitLogin();
  EXPECT_EQ(status(c), "Enter your email and password.");
  c._emailField->setText("a@b.c");
  c._passwordField->setText("secret-pw");
  c.submitLogin();
  // While the request runs the button is disabled and drawn at half strength; it becoming enabled
  // again is the sign that the answer has been handled.
  EXPECT_FALSE(c._loginButton->isEnabled());
  EXPECT_DOUBLE_EQ(orvanta_view_alpha(c._loginButton), 0.5);
  EXPECT_EQ(status(c), "Signing in…");
  ASSERT_TRUE(waitUntil([&] { return c._loginButton->isEnabled(); }));
  EXPECT_EQ(status(c), "These credentials do not match our records.") << "the service's own words";
  EXPECT_EQ(orvanta_view_alpha(c._loginButton), 1.0);
  EXPECT_EQ(fieldLog().find("secret-pw"), std::string::npos);
}

TEST_F(SignInWindow, EmailAndPasswordSignIn) {
  media.addAccount("ann@studio.test", "secret-pw");
  struct Case {
    const char* name;
    bool sibling;
  };
  for (const Case k : {Case{"the service's own login", false}, Case{"a sibling login", true}}) {
    SCOPED_TRACE(k.name);
    if (k.sibling) {
      // In this case GET /login answers with a redirect to the double's other login host, and the
      // sign-in has to get through from there.
      MediaFault toSibling;
      toSibling.method = "GET";
      toSibling.path = "/login";
      toSibling.status = 302;
      toSibling.headers["Location"] = "https://" + media.loginHost() + "/login";
      media.scriptFault(toSibling);
    }
    modifiers = Qt::AltModifier;
    auto& c = opened_window();
    c._emailField->setText("ann@studio.test");
    c._passwordField->setText("secret-pw");
    c.submitLogin();
    // No test code approves the grant here. By the time "Authorizing…" shows, the login itself has
    // approved it, and just the token poll is left.
    ASSERT_TRUE(waitUntil([&] { return status(c) == "Authorizing…"; })) << status(c).toStdString();
    EXPECT_EQ(media.grants().back().state, orvanta::test::MediaGrant::State::Approved);
    // 1.5 s is enough for the poll after a password login, where the browser tests wait 5 s.
    clock.advance(1.5);
    ASSERT_TRUE(waitUntil([&] { return c._signedIn; }));
    EXPECT_FALSE(c._loginWindow);
    EXPECT_EQ(fieldLog().find("secret-pw"), std::string::npos);
    for (const auto& key : prefs().keysWithPrefix(""))
      EXPECT_EQ(prefs().objectForKey(key).toString().indexOf("secret-pw"), -1) << key.toStdString();
    controller.reset();
    // The finished sign-in left its tokens in the store. With the same store the next controller
    // would start signed in, and signIn() would open no window.
    secrets = std::make_shared<orvanta::online::MemorySecretStore>();
  }
}

TEST_F(SignInWindow, ApprovalSignsInClosesTheWindowAndFetchesTheAccount) {
  auto& c = opened_window();
  ASSERT_TRUE(codeShown(c));
  // The first poll finds the grant still pending, so the window stays open and the timer is armed
  // again for the approved one.
  pollAfter(c, 5);
  EXPECT_EQ(status(c), "Waiting for the studio owner to approve…") << "pending";
  ASSERT_TRUE(media.approve());
  clock.advance(5);
  ASSERT_TRUE(waitUntil([&] { return c._signedIn; }));
  EXPECT_FALSE(c._loginWindow);
  const auto tokens = media.acceptedTokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(c._tokens.access_token, tokens[0].access_token);
  EXPECT_TRUE(storeHolds(tokens[0].access_token));
  // The manual clock stands still after the poll, so the expiry can be compared exactly: the
  // current time plus 3600 s.
  EXPECT_DOUBLE_EQ(c._tokenExpiresAt.value_or(0), clock.wallNow() + 3600);
  EXPECT_NE(fieldLog().find("[Orvanta][AUTH] signed in to Orvanta Media"), std::string::npos);
  EXPECT_EQ(fieldLog().find(tokens[0].access_token), std::string::npos) << "no token in the field log";
  ASSERT_TRUE(waitUntil([&] { return signedInPosts == 1; })) << "posted once the album question is over";
  EXPECT_EQ(prefs().stringForKey("OrvantaMediaAccount.prod"), "user:42");
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, "Which album is this shoot for?");
  EXPECT_EQ(cardText(), "Up to date");
}

TEST_F(SignInWindow, SlowDownsPushThePollsOut) {
  auto& c = opened_window();
  ASSERT_TRUE(codeShown(c));
  // Each of the two slow-down answers adds 5 s to the interval: 5 becomes 10, then 15.
  media.slowDown(2);
  pollAfter(c, 5);
  EXPECT_EQ(c._auth->interval(), 10);
  // 9.9 s stays just short of the new 10 s interval. If a poll fired too early, the timer would
  // start over and the 0.1 s step below would bring none.
  clock.advance(9.9);
  settle();
  const int before = polls();
  pollAfter(c, 0.1);
  EXPECT_EQ(polls(), before + 1);
  EXPECT_EQ(c._auth->interval(), 15);
  clock.advance(14.9);
  settle();
  EXPECT_EQ(polls(), before + 1) << "15 s after the second slow-down, 10 s more than the first interval";
  pollAfter(c, 0.1);
}

TEST_F(SignInWindow, AnIntervalOfZeroPollsEveryFiveSeconds) {
  media.scriptFault(MediaFault::answer(
      "", "/api/v1/device/authorize", 200,
      R"({"device_code":"d0","user_code":"ZERO-CODE","verification_uri":"https://x/approve","interval":0})"));
  auto& c = opened_window();
  ASSERT_TRUE(codeShown(c));
  // An interval of 0 is replaced by 5 s: nothing at 4.9 s, one poll at 5.0 s. Taken literally it
  // would poll without a pause.
  clock.advance(4.9);
  settle();
  EXPECT_EQ(polls(), 0);
  pollAfter(c, 0.1);
  EXPECT_EQ(polls(), 1);
}

TEST_F(SignInWindow, EndsOfTheAuthorizationAndTryAgain) {
  struct Case {
    const char* what;
    std::function<void()> act;
    QString text;
  };
  // Each action runs after the code is shown and before the next poll, which then meets the new
  // state. In the last row the service approves, but the tokens cannot be stored, and that counts
  // as a failed sign-in.
  const std::vector<Case> cases = {
      {"declined", [&] { media.deny(); }, "Sign-in was declined in the browser."},
      {"expired", [&] { media.expire(); }, "The sign-in code expired — try again."},
      {"refused store", [&] { secrets->setAvailable(false); media.approve(); }, "Sign-in failed — try again."},
  };
  for (const auto& k : cases) {
    secrets->setAvailable(true);
    auto& c = opened_window();
    ASSERT_TRUE(codeShown(c)) << k.what;
    k.act();
    pollAfter(c, 5);
    EXPECT_EQ(status(c), k.text) << k.what;
    EXPECT_EQ(c._loginStatus->textColor().name(), "OrvantaProblem") << k.what;
    EXPECT_EQ(c._loginButton->text(), "Try Again") << k.what;
    EXPECT_TRUE(c._signInNeedsRestart) << k.what;
    EXPECT_FALSE(c._signedIn) << k.what;
    const std::string first = c._signInUserCode.value_or("").toStdString();
    secrets->setAvailable(true);
    // submitLogin() depends on the state: after an end it starts over with a new code, and while a
    // code is waiting it opens that code's page again.
    c.submitLogin();
    ASSERT_TRUE(codeShown(c)) << k.what;
    EXPECT_NE(c._signInUserCode->toStdString(), first) << k.what << ": a new code";
    const int opens = opened.size();
    c.submitLogin();
    EXPECT_EQ(opened.size(), opens + 1) << k.what << ": the same button reopens the page";
    EXPECT_EQ(c._signInUserCode->toStdString(), media.grants().back().user_code);
    controller.reset();
  }
}

TEST_F(SignInWindow, AStartThatFailsOffersTryAgain) {
  // The error name from the answer is added in brackets to the window's general text.
  media.scriptFault(MediaFault::answer("", "/api/v1/device/authorize", 400, R"({"error":"invalid_client"})"));
  auto& c = opened_window();
  ASSERT_TRUE(waitUntil([&] { return c._signInNeedsRestart; }));
  EXPECT_EQ(status(c), "Couldn't start sign-in — check your connection. (invalid_client)");
  EXPECT_EQ(c._loginButton->text(), "Try Again");
  // With spinner and timer both stopped, nothing more happens until the button is pressed.
  EXPECT_FALSE(c._signInSpinner->isAnimating());
  EXPECT_FALSE(c._pollTimer.isActive());
}

TEST_F(SignInWindow, LateAnswersOfAnEarlierStartChangeNothing) {
  MediaFault slow;
  slow.path = "/api/v1/device/authorize";
  slow.delay = 0.3;
  media.scriptFault(slow);
  auto& c = opened_window();
  c.cancelLogin();
  EXPECT_FALSE(c._loginWindow);
  ASSERT_TRUE(waitUntil([&] { return media.count("POST", "/api/v1/device/authorize") == 1; }));
  // The pump outlasts the 0.3 s delay, so the answer to the cancelled start has come in when the
  // checks run, and they show that it was dropped.
  pumpFor(600);
  EXPECT_FALSE(c._signInUserCode.has_value());
  EXPECT_FALSE(c._pollTimer.isActive());
  EXPECT_TRUE(opened.isEmpty());

  // A second start while the first still waits: only the latest code counts.
  media.scriptFault(slow);
  c.signIn();
  c.startBrowserSignIn();
  // One request from the cancelled start and two from the calls above make 3.
  ASSERT_TRUE(waitUntil([&] { return media.count("POST", "/api/v1/device/authorize") == 3 && c._signInUserCode; }));
  settle(10);
  // Two codes were granted, but the window must show the later one, and just one page may have
  // been opened.
  EXPECT_EQ(c._signInUserCode->toStdString(), media.grants().back().user_code);
  EXPECT_EQ(opened.size(), 1);

  // Leaving browser mode before the code comes: it opens nothing, arms no poll
  // and leaves the device-code text alone.
  c.cancelLogin();
  media.scriptFault(slow);
  c.signIn();
  c.applyLoginMode(1);
  ASSERT_TRUE(waitUntil([&] { return media.count("POST", "/api/v1/device/authorize") == 4; }));
  pumpFor(600);
  EXPECT_EQ(opened.size(), 1);
  EXPECT_FALSE(c._pollTimer.isActive());
  EXPECT_EQ(status(c), "Enter the device code assigned to this station.");
}

TEST_F(SignInWindow, AQuietRequestShowsTheCodeWithoutTheBrowser) {
  auto& c = startController();
  // The flag holds for one start: signIn() shows the code without opening the page, and the flag
  // is cleared again, so the button works as usual afterwards.
  c._signInQuiet = true;
  c.signIn();
  ASSERT_TRUE(codeShown(c));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(c._signInQuiet);
  EXPECT_TRUE(c._loginButton->isEnabled());
  orvanta::test::clickOn(c._loginButton);  // "Open Browser"
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(SignInWindow, OnlyHttpAndHttpsAddressesAreOpened) {
  struct Case {
    std::string address;
    bool opens;
  };
  // The scheme is compared as written, so HTTPS in capitals is not opened. An address that is not
  // opened does not end the sign-in, since the code can still be typed by hand.
  const std::vector<Case> cases = {{"https://media.example/approve?c=1", true},
                                   {"http://media.example/approve", true},
                                   {"ftp://media.example/approve", false},
                                   {"javascript:alert(1)", false},
                                   {"HTTPS://media.example/approve", false},
                                   {"file:///etc/passwd", false}};
  for (const auto& k : cases) {
    media.scriptFault(MediaFault::answer(
        "", "/api/v1/device/authorize", 200,
        Json{{"device_code", "d"}, {"user_code", "ABCD-EFGH"}, {"verification_uri_complete", k.address}}.dump()));
    // The list belongs to the fixture and outlives the controller, so without this a case would
    // count the pages of the one before.
    opened.clear();
    auto& c = opened_window();
    ASSERT_TRUE(codeShown(c)) << k.address << ": the code shows and polling runs";
    EXPECT_EQ(opened.size(), k.opens ? 1 : 0) << k.address;
    EXPECT_EQ(c._signInCodeLabel->text(), "ABCD-EFGH");
    controller.reset();
  }
}

TEST_F(SignInWindow, AddressForDisplayIsHostAndPath) {
  auto& c = startController();
  // Scheme, port, query and fragment are dropped. A text in which no host is found comes back
  // unchanged.
  EXPECT_EQ(c.signInAddressForDisplay("https://media.example:8443/device/approve?x=1#f"), "media.example/device/approve");
  EXPECT_EQ(c.signInAddressForDisplay("https://media.example"), "media.example");
  EXPECT_EQ(c.signInAddressForDisplay("not an address"), "not an address");
  EXPECT_EQ(c.signInAddressForDisplay(""), "");
}

TEST_F(SignInWindow, CopyCode) {
  auto& c = opened_window();
  // This runs before the code has arrived, so the label must not claim that something was copied.
  c.copySignInCode();
  EXPECT_EQ(c._copyCodeButton->text(), "Copy Code") << "nothing without a code";
  ASSERT_TRUE(codeShown(c));
  c.copySignInCode();
  EXPECT_EQ(QApplication::clipboard()->text(), *c._signInUserCode);
  EXPECT_EQ(c._copyCodeButton->text(), "Copied");
  // The label stays for 1.5 s: still "Copied" at 1.4 s, back to "Copy Code" 0.1 s later.
  clock.advance(1.4);
  EXPECT_EQ(c._copyCodeButton->text(), "Copied");
  clock.advance(0.1);
  EXPECT_EQ(c._copyCodeButton->text(), "Copy Code");
  // This second copy leaves a label change pending while the window is taken down, and the clock
  // then runs past it.
  c.copySignInCode();
  c.cancelLogin();
  clock.advance(2);  // the button went with the window
}

TEST_F(SignInWindow, DeviceCodeMode) {
  media.addDeviceCode("K7Q2M9XW4T");
  auto& c = opened_window();
  c.toggleLoginMode();
  EXPECT_EQ(c._loginMode, 1);
  EXPECT_EQ(c._loginWindow->windowTitle(), "Sign in with a device code");
  EXPECT_EQ(c._emailLbl->text(), "DEVICE CODE");
  EXPECT_EQ(c._modeButton->text(), "Use browser…");
  EXPECT_EQ(status(c), "Enter the device code assigned to this station.");
  EXPECT_FALSE(c._pollTimer.isActive()) << "leaving browser mode stops the polling";
  c.submitLogin();
  EXPECT_EQ(status(c), "Enter the device code.");

  // Real key events and setText() reach the field in different ways, and both have to end in
  // capitals.
  QTest::keyClicks(c._emailField, "k7q2");
  EXPECT_EQ(c._emailField->text(), "K7Q2") << "typed letters show as capitals";
  c._emailField->setText("k7q2m9xw4t");  // pasted in lower case
  EXPECT_EQ(c._emailField->text(), "K7Q2M9XW4T");
  c._emailField->setText("k7q2m9xw4t");
  // The lower-case code is passed in directly and not read from the field, so the capitals in the
  // form below show that submitDeviceCode() converts it as well.
  c.submitDeviceCode("k7q2m9xw4t");
  EXPECT_EQ(status(c), "Checking code…");
  EXPECT_FALSE(c._loginButton->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return c._signedIn; }));
  const auto req = media.requests();
  const auto it = std::find_if(req.begin(), req.end(), [](const auto& r) { return r.path == "/api/v1/device/code-login"; });
  ASSERT_NE(it, req.end());
  EXPECT_EQ(it->form.at("code"), "K7Q2M9XW4T");
  EXPECT_EQ(it->form.at("device_id"), orvanta_install_id());
  // No token exists before this sign-in, so the header holds the scheme with nothing after it.
  EXPECT_EQ(it->header("authorization"), "Bearer ");
  EXPECT_FALSE(c._loginWindow);
  EXPECT_EQ(c._tokens.scope, "tether");
  EXPECT_TRUE(storeHolds(c._tokens.access_token));
}

TEST_F(SignInWindow, DeviceCodeAnswers) {
  struct Case {
    const char* what;
    std::optional<int> status;
    std::string body;
    bool drop;
    QString text;
    bool signedIn;
    double expiresIn;
  };
  // A refusal shows the service's message if the body has one and a general text otherwise. A 200
  // answer needs an access token to count. A lifetime that is 0 or missing becomes 43200 s, which
  // is 12 hours.
  const std::vector<Case> cases = {
      {"no answer", std::nullopt, "", true, "Network error — check your connection.", false, 0},
      {"200 without a token", 200, R"({"refresh_token":"r"})", false, "Unexpected server response.", false, 0},
      {"200 not JSON", 200, "ok", false, "Unexpected server response.", false, 0},
      {"refused with a message", 404, R"({"message":"That code belongs to another album."})", false,
       "That code belongs to another album.", false, 0},
      {"refused without one", 403, "<html>", false, "That code was not accepted.", false, 0},
      {"expires_in 0", 200, R"({"access_token":"code-tok","expires_in":0})", false, "", true, 43200},
      {"expires_in missing", 200, R"({"access_token":"code-tok"})", false, "", true, 43200},
  };
  for (const auto& k : cases) {
    auto& c = opened_window();
    c.applyLoginMode(1);
    MediaFault f;
    f.path = "/api/v1/device/code-login";
    f.status = k.status;
    f.body = k.body;
    f.drop = k.drop;
    f.count = k.drop ? 0 : 1;  // a drop: every try (a reused connection is tried again)
    media.scriptFault(f);
    // The token answered is one the service honours: the account fetch that
    // follows a sign-in must not end it again before it is looked at.
    if (k.signedIn) media.acceptToken("code-tok");
    c.submitDeviceCode("ABC");
    // A success takes the window and its button away, so the pointer is tested before the button
    // is asked whether it is enabled again.
    ASSERT_TRUE(waitUntil([&] { return c._signedIn || (c._loginButton && c._loginButton->isEnabled()); })) << k.what;
    EXPECT_EQ(c._signedIn, k.signedIn) << k.what;
    if (k.signedIn) {
      EXPECT_DOUBLE_EQ(c._tokenExpiresAt.value_or(0), clock.wallNow() + k.expiresIn) << k.what;
      EXPECT_EQ(c._tokens.expires_in, 43200);
    } else {
      EXPECT_EQ(status(c), k.text) << k.what;
      EXPECT_EQ(c._loginStatus->textColor().name(), "OrvantaProblem") << k.what;
    }
    // A dropped connection is scripted for every try and would still be in force in the next case.
    media.clearFaults();
    controller.reset();
    // A stored token from this case would make the next controller start signed in, and its
    // sign-in window would not open.
    secrets->remove("com.orvanta.tether", "online-credentials-prod", nullptr);
  }
}

TEST_F(SignInWindow, CancelKeepsNothing) {
  auto& c = opened_window();
  ASSERT_TRUE(codeShown(c));
  const int64_t gen = c._signInGeneration;
  c.cancelLogin();
  EXPECT_FALSE(c._loginWindow);
  EXPECT_FALSE(c._signInUserCode);
  EXPECT_FALSE(c._pollTimer.isActive());
  // The number has to grow on cancel, so that an answer belonging to the old start can be told
  // from a current one.
  EXPECT_GT(c._signInGeneration, gen);
  // 30 s covers six intervals of 5 s, so a timer left running would have polled by now.
  clock.advance(30);
  settle();
  EXPECT_EQ(polls(), 0);
}

TEST_F(SignInWindow, ShowWindowAsksForTheOnlineSettings) {
  auto& c = startController();
  int asked = 0;
  OrvantaNotificationCenter::defaultCenter().addObserver("OrvantaOnlineShowSettingsTab", this,
                                                        [&](const OrvantaNotification& n) {
                                                          EXPECT_TRUE(n.userInfo.isEmpty());
                                                          ++asked;
                                                        });
  // The request is delivered during the call, so the counter can be read straight after it.
  c.showWindow();
  EXPECT_EQ(asked, 1);
}

}  // namespace

namespace {

// Whether a control's rendered area holds pixels other than the window's
// background (a control nobody can see fails).
bool drawsSomething(const QImage& shot, const QWidget* window, const QWidget* control) {
  const QRect r(control->mapTo(window, QPoint(0, 0)), control->size());
  // The pixel at (2, 2), close to the corner, stands for the window's background, so no control
  // may be drawn there.
  const QColor bg = shot.pixelColor(2, 2);
  int differing = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      // Widget coordinates are scaled to the image, which can have more pixels: with a window 400
      // wide and an image 800 wide, x = 10 reads pixel 20.
      const QColor c = shot.pixelColor(x * shot.width() / window->width(), y * shot.height() / window->height());
      // The three channel differences are added up: 20 in each gives 60 and still counts as
      // background, 21 in each gives 63 and does not.
      if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue()) > 60)
        ++differing;
    }
  // More than 20 such pixels are required, so a few stray ones do not pass for a visible control.
  return differing > 20;
}

TEST_F(SignInWindow, EveryControlShowsInBothLooks) {
  for (bool dark : {false, true}) {
    // The look is set before the window is built, so each window is created in the look it is
    // checked in.
    orvanta_theme_set_application_dark(dark);
    for (int mode : {0, 1, 2}) {
      // Only the email mode is reached through the modifier. The other two need it cleared, since
      // it would still be set from the last window of the light round.
      modifiers = mode == 2 ? Qt::AltModifier : Qt::NoModifier;
      auto& c = opened_window();
      if (mode == 0) {
        ASSERT_TRUE(codeShown(c));
      } else if (mode == 1) {
        c.applyLoginMode(1);
        c._emailField->setText("K7Q2M9XW4T");
      } else {
        c._emailField->setText("studio@example.com");
        c._passwordField->setText("password");
      }
      c._loginWindow->repaint();
      const QImage shot = c._loginWindow->grab().toImage();
      // These four controls belong to every mode. The ones added below depend on the mode, because
      // a control hidden in the current mode would draw nothing and fail.
      std::vector<QWidget*> controls = {c._signInTitle, c._modeButton, c._cancelButton, c._loginButton};
      if (mode == 0) controls.insert(controls.end(), {c._signInLead, c._signInCodeLabel, c._copyCodeButton, c._signInHint});
      if (mode >= 1) controls.insert(controls.end(), {c._emailLbl, c._emailBox});
      if (mode == 2) controls.insert(controls.end(), {c._pwLbl, c._passwordBox});
      for (QWidget* w : controls)
        EXPECT_TRUE(drawsSomething(shot, c._loginWindow, w))
            << (dark ? "dark " : "light ") << mode << " " << w->metaObject()->className();
      if (const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR"))
        shot.save(QStringLiteral("%1/online-sign-in-%2-%3.png")
                      .arg(dir, dark ? QStringLiteral("dark") : QStringLiteral("light"),
                           mode == 0 ? QStringLiteral("browser") : mode == 1 ? QStringLiteral("code") : QStringLiteral("email")));
      controller.reset();
    }
  }
  // The look is set for the whole application, so it is put back for the tests that run after this
  // one.
  orvanta_theme_set_application_dark(false);
}

}  // namespace
