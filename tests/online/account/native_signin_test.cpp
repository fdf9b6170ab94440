// E-mail and password sign-in: where a login page may land, and the route
// against the double's web login on the service, its sibling login host and
// a foreign host that must never see the password.
#include <gtest/gtest.h>

#include "media_fixture.h"
#include "online/account/core/device_auth.h"
#include "online/account/core/native_signin.h"
#include "online/account/core/tokens.h"

using namespace orvanta::online;
using orvanta::test::MediaFault;
using orvanta::test::MediaRequest;

namespace {

// The address and JSON helpers are checked first in plain tables, then the whole sign-in runs
// against a local HTTPS double. A run fetches the login page, decides by the origin where it
// landed whether the form may be posted, posts it, and approves the device code with the resulting
// session. The later tests script answers into the double, call signIn, and then compare the error
// text, the newest grant and the recorded requests. They need a device code begun beforehand, and
// requests cleared between runs, because the counts cover everything recorded since the last
// clearing.
TEST(UrlOrigins, ParseAndPrint) {
  struct Case {
    const char* address;
    bool valid;
    const char* text;
  };
  const Case cases[] = {
      {"https://Media.Orvanta.COM/login?x=1", true, "https://media.orvanta.com"},
      {"HTTPS://media.orvanta.com:443/", true, "https://media.orvanta.com"},
      {"http://media.orvanta.com:80", true, "http://media.orvanta.com"},
      {"https://media.orvanta.com:8443/login", true, "https://media.orvanta.com:8443"},
      {"http://localhost:8080#x", true, "http://localhost:8080"},
      {"https://host:65535", true, "https://host:65535"},
      {"https://user@media.orvanta.com/", false, ""},
      {"https://[::1]:443/", false, ""},
      {"https://host:0/", false, ""},
      {"https://host:65536/", false, ""},
      {"https://host:123456/", false, ""},
      {"https://host:/", false, ""},
      {"https://host:44a/", false, ""},
      {"ftp://host/", false, ""},
      {"media.orvanta.com/login", false, ""},
      {"https:///login", false, ""},
      {"https://.orvanta.com/", false, ""},
      {"https://orvanta.com./", false, ""},
      {"https://bad_host.com/", false, ""},
  };
  for (const auto& c : cases) {
    const UrlOrigin o = url_origin(c.address);
    EXPECT_EQ(o.valid, c.valid) << c.address;
    // An invalid origin prints as empty text, so two invalid ones look equal; valid has to be
    // looked at first.
    EXPECT_EQ(o.str(), c.text) << c.address;
  }
  // The port member is filled in even where the text omits it, here 80 from the scheme.
  EXPECT_EQ(url_origin("https://host:8443").port, 8443);
  EXPECT_EQ(url_origin("http://host").port, 80);
}

TEST(UrlOrigins, Siblings) {
  struct Case {
    const char* service;
    const char* other;
    bool siblings;
  };
  // The shared domain is the service host without its first label: "media.orvanta.com" leaves
  // "orvanta.com", and the other host must equal that or end in a dot and that. The dot keeps
  // "evilorvanta.com" out. From "orvanta.com" only "com" would remain, which would match far too
  // much, so it has no siblings. Numeric addresses and single-label names have none either.
  const Case cases[] = {
      {"media.orvanta.com", "orvanta.com", true},
      {"media.orvanta.com", "login.orvanta.com", true},
      {"media.orvanta.com", "a.b.orvanta.com", true},
      {"media.orvanta.com", "evilorvanta.com", false},
      {"media.orvanta.com", "x.com", false},
      {"media.orvanta.com", "login.orvanta.net", false},
      {"orvanta.com", "login.orvanta.com", false},
      {"orvanta.com", "com", false},
      {"10.0.0.1", "0.0.1", false},
      {"localhost", "localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hosts_are_siblings(c.service, c.other), c.siblings) << c.service << " " << c.other;
}

TEST(UrlOrigins, SignInRoutes) {
  struct Case {
    const char* service;
    const char* landed;
    int route;
    const char* origin;
  };
  // 0 is the service's own origin, 1 another accepted origin, and 2 a refusal. A different port on
  // the same host is already another origin and gives 1. Dropping from HTTPS to HTTP is refused
  // even on the same host, whereas two loopback names may use plain HTTP. An address that does not
  // parse, on either side, gives 2.
  const Case cases[] = {
      {"https://media.orvanta.com", "https://media.orvanta.com/login", 0, ""},
      {"https://media.orvanta.com", "https://orvanta.com/login", 1, "https://orvanta.com"},
      {"https://media.orvanta.com", "https://login.orvanta.com/login", 1, "https://login.orvanta.com"},
      {"https://media.orvanta.com", "https://login.orvanta.com:8443/login", 1, "https://login.orvanta.com:8443"},
      {"https://media.orvanta.com", "https://media.orvanta.com:8443/login", 1, "https://media.orvanta.com:8443"},
      {"https://media.orvanta.com", "https://evilorvanta.com/login", 2, ""},
      {"https://media.orvanta.com", "https://login.orvanta.net/login", 2, ""},
      {"https://media.orvanta.com", "http://login.orvanta.com/login", 2, ""},
      {"https://media.orvanta.com", "http://media.orvanta.com/login", 2, ""},
      {"https://orvanta.com", "https://login.orvanta.com/login", 2, ""},
      {"https://10.0.0.1", "https://0.1/login", 2, ""},
      {"http://localhost:8000", "http://127.0.0.1:9000/login", 1, "http://127.0.0.1:9000"},
      {"https://media.orvanta.com", "not an address", 2, ""},
      {"nothing", "https://media.orvanta.com/login", 2, ""},
  };
  for (const auto& c : cases) {
    // Starting with text shows that routes 0 and 2 clear the output, so a caller cannot pick up an
    // old origin.
    std::string origin = "left over";
    EXPECT_EQ(sign_in_route(c.service, c.landed, &origin), c.route) << c.service << " " << c.landed;
    EXPECT_EQ(origin, c.origin) << c.service << " " << c.landed;
  }
  // The output pointer may be null, and the landing path plays no part in the route.
  EXPECT_EQ(sign_in_route("https://media.orvanta.com", "https://media.orvanta.com/", nullptr), 0);
}

TEST(UrlOrigins, JsonMessages) {
  struct Case {
    const char* body;
    const char* text;
  };
  // A non-empty string or a number counts as a message. True gives the fallback here, although
  // dict_string would read it as "1".
  const Case cases[] = {
      {R"({"message":"Wrong password."})", "Wrong password."},
      {R"({"message":42})", "42"},
      {R"({"message":""})", "fallback"},
      {R"({"message":null})", "fallback"},
      {R"({"message":true})", "fallback"},
      {R"({"message":["a"]})", "fallback"},
      {R"({})", "fallback"},
      {R"(["message"])", "fallback"},
      {"<html>Server Error</html>", "fallback"},
      {"", "fallback"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_message(c.body, "fallback"), c.text) << c.body;
}

// ---------------------------------------------------------------- against the double

class EmailSignIn : public orvanta::test::MediaFixture {
 protected:
  // The whole 30 s bound: nothing here waits for it to pass.
  EmailSignIn() : MediaFixture(1.0) {}
  // The base comes first: it starts the double and exports its host name, and the build
  // environment is read only after that. The code begun here supplies the user code that signIn
  // approves.
  void SetUp() override {
    MediaFixture::SetUp();
    media.addAccount("ann@studio.test", "pa ss&word=1");
    env = current_build_env();
    client = std::make_unique<DeviceAuthClient>(env, &transport, &store, "orvanta-tether-online");
    ASSERT_TRUE(client->begin("tether.upload"));
    // Drops the requests made by begin, so that index 0 in the tests is the login page.
    media.clearRequests();
  }
  // The user code is read at each call, so a new begin is picked up. The blank, ampersand and
  // equals sign in the password would split or alter the form if they were sent unencoded.
  bool signIn(std::string* error, const std::string& password = "pa ss&word=1") {
    return native_media_signin(env, "ann@studio.test", password, client->user_code(), error);
  }
  // Naming a listener ties the fault to one host of the double, which lets a test fail the
  // sibling's page while the service's own page redirects.
  MediaFault fault(const std::string& method, const std::string& path, int status, const std::string& listener = {}) {
    MediaFault f = MediaFault::answer(method, path, status, "");
    f.listener = listener;
    return f;
  }
  // The location may be relative, such as "/login", or a full address on another of the double's
  // hosts.
  MediaFault redirectTo(const std::string& method, const std::string& path, int status, const std::string& location) {
    MediaFault f = fault(method, path, status);
    f.headers["Location"] = location;
    return f;
  }
  // Looks at the newest grant only, so a test that signs in more than once has to begin a new code
  // each time. It needs at least one grant, which SetUp provides.
  bool approved() const { return media.grants().back().state == orvanta::test::MediaGrant::State::Approved; }
  std::vector<MediaRequest> on(const std::string& listener) const {
    std::vector<MediaRequest> out;
    for (const auto& r : media.requests())
      if (r.listener == listener) out.push_back(r);
    return out;
  }
  // Nothing of the form went there: no password, no form header.
  void expectNothingOfTheFormAt(const std::string& listener) {
    // Without any recorded request this loop passes, so a test that must prove a visit also has to
    // check the count.
    for (const auto& r : on(listener)) {
      // "word" occurs in the field name and in the account's password, and percent-encoding leaves
      // it intact: "pa%20ss%26word%3D1" is found as well.
      EXPECT_EQ(r.body.find("word"), std::string::npos) << r.path;
      EXPECT_EQ(r.body.find("ann%40studio"), std::string::npos) << r.path;
      EXPECT_TRUE(r.header("origin").empty()) << r.path;
      EXPECT_TRUE(r.header("referer").empty()) << r.path;
      EXPECT_TRUE(r.header("x-xsrf-token").empty()) << r.path;
      EXPECT_TRUE(r.form.empty()) << r.path;
    }
  }
  std::string service() const { return env.media_base_url; }
  std::string sibling() const { return "https://" + media.loginHost(); }
  std::string foreign() const { return "https://" + media.foreignHost(); }

  EnvConfig env;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  // The store is built from secrets, which must therefore be declared above it. Its clock stands
  // still at 2000 seconds.
  KeychainTokenStore store{secrets, "com.orvanta.tether", [] { return 2000.0; }};
  FoundationTransport transport;
  // Declared last so that it is destroyed first; it was handed the addresses of the transport and
  // the store.
  std::unique_ptr<DeviceAuthClient> client;
};

TEST_F(EmailSignIn, TheServicesOwnLoginApprovesTheCode) {
  // A successful sign-in leaves the caller's error text alone.
  std::string error = "untouched";
  ASSERT_TRUE(signIn(&error));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(approved());
  const auto reqs = media.requests();
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].path, "GET /login");
  EXPECT_EQ(reqs[0].header("accept"), "text/html,application/xhtml+xml");
  EXPECT_EQ(reqs[0].header("user-agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 OrvantaPhotoTetherOnline/1.0");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].path, "POST /login");
  EXPECT_EQ(reqs[1].header("accept"), "application/json");
  EXPECT_EQ(reqs[1].header("origin"), service());
  EXPECT_EQ(reqs[1].header("referer"), service() + "/login");
  EXPECT_EQ(reqs[1].header("x-xsrf-token").back(), '=') << "the cookie's percent-encoding undone";
  EXPECT_EQ(reqs[1].form.at("email"), "ann@studio.test");
  EXPECT_EQ(reqs[1].form.at("password"), "pa ss&word=1");
  // The form values above were already decoded by the double, so the raw body is checked too: the
  // blank must travel as %20.
  EXPECT_NE(reqs[1].body.find("pa%20ss%26word%3D1"), std::string::npos) << reqs[1].body;
  EXPECT_EQ(reqs[2].method + " " + reqs[2].path, "POST /device/approve");
  EXPECT_EQ(reqs[2].form.at("user_code"), client->user_code());
  EXPECT_EQ(reqs[2].form.at("action"), "approve");
  EXPECT_EQ(reqs[2].header("referer"), service() + "/login");
  // The approval relies on the session from the login and does not carry the password again.
  EXPECT_EQ(reqs[2].body.find("word"), std::string::npos);
  // The window's own poll then gets the tokens.
  EXPECT_EQ(client->poll(), DeviceAuthState::SignedIn);
}

TEST_F(EmailSignIn, ASiblingLoginComesBackThroughTheService) {
  // The page request ends on the sibling host, which is route 1: the form goes there, then the
  // sign-in start on the service turns that login into a session of its own, which the approval
  // needs.
  media.scriptFault(redirectTo("GET", "/login", 302, sibling() + "/login"));
  std::string error;
  ASSERT_TRUE(signIn(&error)) << error;
  EXPECT_TRUE(approved());
  const auto login = on(media.loginHost());
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[1].method + " " + login[1].path, "POST /login");
  // Origin and referer name the host that served the page, not the service where the route began.
  EXPECT_EQ(login[1].header("origin"), sibling());
  EXPECT_EQ(login[1].header("referer"), sibling() + "/login");
  EXPECT_EQ(login[1].form.at("password"), "pa ss&word=1");
  EXPECT_EQ(media.count("POST", "/login"), 1) << "the password went to the sibling only";
  EXPECT_EQ(media.count("GET", "/sign-in/start"), 1) << "its 302 is not followed; the route goes back itself";
  EXPECT_EQ(media.count("GET", "/"), 1) << "the sign-in start's redirect back is followed";
  expectNothingOfTheFormAt(media.foreignHost());
}

TEST_F(EmailSignIn, EveryAnswerHasItsText) {
  const std::string s = service();
  struct Case {
    const char* name;
    std::vector<MediaFault> faults;
    const char* password;
    std::string text;
  };
  MediaFault message422 = fault("POST", "/login", 422);
  message422.body = R"({"message":"Account locked."})";
  MediaFault html422 = fault("POST", "/login", 422);
  html422.body = "<html>Unprocessable</html>";
  MediaFault approve500 = fault("POST", "/device/approve", 500);
  approve500.body = R"({"message":"Database down"})";
  MediaFault approve500html = fault("POST", "/device/approve", 500);
  approve500html.body = "<html>oops</html>";
  // "%zz" is no valid percent escape, so the token cannot be decoded, and the run ends with the
  // same text as a 419.
  MediaFault brokenCookie = fault("GET", "/login", 200);
  brokenCookie.headers["Set-Cookie"] = "XSRF-TOKEN=ab%zz; Path=/; Secure";
  // Shared by the sibling rows: it moves the login page over, and the second fault in such a row
  // hits a later step.
  MediaFault siblingPage = redirectTo("GET", "/login", 302, sibling() + "/login");
  // Redirects differ by what they would carry. A 307 or 308 repeats the form, so one that leads
  // abroad is not followed and its status is reported. A 303 turns into a plain GET, so it is
  // followed without the form; the login then counts as done and the approval answers 401. A bare
  // 303 fails on the service's own login but goes on at the sibling. An approval error without a
  // readable message ends after the colon.
  const Case cases[] = {
      {"login page 503", {fault("GET", "/login", 503)}, nullptr, "Could not reach " + s + " (login page HTTP 503)"},
      {"wrong password", {}, "nope", "These credentials do not match our records."},
      {"422 with a message", {message422}, nullptr, "Account locked."},
      {"422 without one", {fault("POST", "/login", 422)}, nullptr, "Email or password is incorrect."},
      {"422 not JSON", {html422}, nullptr, "Email or password is incorrect."},
      {"419", {fault("POST", "/login", 419)}, nullptr, "Session expired — try again."},
      {"a broken cookie", {brokenCookie}, nullptr, "Session expired — try again."},
      {"429", {fault("POST", "/login", 429)}, nullptr, "Too many attempts — wait a minute and try again."},
      {"303 on the own login", {fault("POST", "/login", 303)}, nullptr, "Sign-in failed (HTTP 303)."},
      {"500 on the own login", {fault("POST", "/login", 500)}, nullptr, "Sign-in failed (HTTP 500)."},
      {"200 without a session", {fault("POST", "/login", 200)}, nullptr,
       "Signed in, but the session was not accepted for approval (HTTP 401)."},
      {"approval 404", {fault("POST", "/device/approve", 404)}, nullptr, "Device code expired — try again."},
      {"approval 500 with a message", {approve500}, nullptr, "Approval failed (HTTP 500): Database down"},
      {"approval 500 without one", {approve500html}, nullptr, "Approval failed (HTTP 500): "},
      {"sibling page 503", {siblingPage, fault("GET", "/login", 503, media.loginHost())}, nullptr,
       "Could not reach " + sibling() + " (sign-in page HTTP 503)"},
      {"sibling 429", {siblingPage, fault("POST", "/login", 429, media.loginHost())}, nullptr,
       "Too many attempts — wait a minute and try again."},
      {"sibling 303 goes on", {siblingPage, fault("POST", "/login", 303, media.loginHost())}, nullptr,
       "Signed in, but Orvanta Media did not take the sign-in. Try again, or use a code."},
      {"sign-in start 403", {siblingPage, fault("GET", "/sign-in/start", 403)}, nullptr,
       "This account cannot be used to sign in to Orvanta Media here."},
      {"sign-in start 400", {siblingPage, fault("GET", "/sign-in/start", 400)}, nullptr,
       "This account cannot be used to sign in to Orvanta Media here."},
      {"landing on a foreign host", {redirectTo("GET", "/login", 302, foreign() + "/login")}, nullptr,
       "Orvanta Media sent this sign-in somewhere this app does not recognise. Use a code instead."},
      {"landing on plain HTTP", {redirectTo("GET", "/login", 302, "http://" + media.host() + "/login")}, nullptr,
       "Orvanta Media sent this sign-in somewhere this app does not recognise. Use a code instead."},
      {"login 307 abroad", {redirectTo("POST", "/login", 307, foreign() + "/login")}, nullptr,
       "Sign-in failed (HTTP 307)."},
      {"login 308 abroad", {redirectTo("POST", "/login", 308, foreign() + "/login")}, nullptr,
       "Sign-in failed (HTTP 308)."},
      {"approval 308 abroad", {redirectTo("POST", "/device/approve", 308, foreign() + "/device/approve")}, nullptr,
       "Approval failed (HTTP 308): "},
      {"login 303 abroad becomes a plain visit", {redirectTo("POST", "/login", 303, foreign() + "/welcome")}, nullptr,
       "Signed in, but the session was not accepted for approval (HTTP 401)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a new code, so approved() judges this row's grant and not an earlier one.
    ASSERT_TRUE(client->begin("tether.upload"));
    // Faults and requests of the previous row go before the new faults are scripted; otherwise an
    // unused fault could answer in this row.
    media.clearFaults();
    media.clearRequests();
    for (const auto& f : c.faults) media.scriptFault(f);
    std::string error;
    // A null password in the table stands for the account's correct one.
    EXPECT_FALSE(c.password ? signIn(&error, c.password) : signIn(&error));
    EXPECT_EQ(error, c.text);
    EXPECT_FALSE(approved());
    expectNothingOfTheFormAt(media.foreignHost());
  }
}

TEST_F(EmailSignIn, AForeignLandingIsVisitedButGetsNothingOfTheForm) {
  media.scriptFault(redirectTo("GET", "/login", 302, foreign() + "/login"));
  std::string error;
  EXPECT_FALSE(signIn(&error));
  const auto there = on(media.foreignHost());
  ASSERT_EQ(there.size(), 1u) << "the foreign listener answers and records";
  EXPECT_EQ(there[0].method + " " + there[0].path, "GET /login");
  expectNothingOfTheFormAt(media.foreignHost());
  // The landing is judged before anything is posted, so the service does not receive the password
  // either.
  EXPECT_EQ(media.count("POST", "/login"), 0);
}

TEST_F(EmailSignIn, OwnLoginRedirectsAreFollowedWithinTheOrigin) {
  // A 302 after the login counts as signed in; a 307 within the origin
  // repeats the form there.
  media.scriptFault(redirectTo("POST", "/login", 307, "/login"));
  std::string error;
  ASSERT_TRUE(signIn(&error)) << error;
  // The first POST got the 307 and the second reached the double's real login, so the scripted
  // fault answered just once.
  EXPECT_EQ(media.count("POST", "/login"), 2);
  for (const auto& r : media.requests())
    if (r.method == "POST" && r.path == "/login") {
      EXPECT_EQ(r.form.at("password"), "pa ss&word=1");
    }

  // The first code is already approved, so the second half needs a new one for its approval.
  ASSERT_TRUE(client->begin("tether.upload"));
  media.clearRequests();
  MediaFault bare302 = fault("POST", "/login", 302);
  media.scriptFault(bare302);
  // The bare 302 leaves this session signed out, so the approval says so.
  EXPECT_FALSE(signIn(&error));
  EXPECT_EQ(error, "Signed in, but the session was not accepted for approval (HTTP 401).");
  EXPECT_EQ(media.count("POST", "/device/approve"), 1) << "302 went on to the approval";
}

TEST_F(EmailSignIn, AServiceThatDoesNotAnswer) {
  const std::string s = service();
  // The fixture's TearDown stops the double again, so stop has to bear a second call.
  media.stop();
  std::string error;
  EXPECT_FALSE(signIn(&error));
  // No answer came, so the text has no HTTP status, unlike the one for a login page that returns
  // 503.
  EXPECT_EQ(error, "Could not reach " + s + ".");
}

TEST_F(EmailSignIn, ALoginPageThatNeverEndsIsCutOffAtItsLimit) {
  MediaFault f = fault("GET", "/login", 200);
  // The helper set an empty body; it is removed so that the endless stream takes its place.
  f.body.reset();
  // The bound checked at the end is 1 MiB for the limit plus 64 MiB for buffers, 68,157,440 bytes
  // in all. It is wide because the double counts what it wrote, not what the client read.
  f.endless = true;
  media.scriptFault(f);
  std::string error;
  EXPECT_FALSE(signIn(&error));
  // Going over the size limit is reported like a service that does not answer, although a 200 had
  // been sent.
  EXPECT_EQ(error, "Could not reach " + service() + ".");
  EXPECT_EQ(media.count("POST", "/login"), 0) << "the password never sent";
  // What the double got out is the limit and what the sockets buffer between.
  EXPECT_LT(media.hostileBytesSent(), int64_t(1 << 20) + (64 << 20));
}

}  // namespace
