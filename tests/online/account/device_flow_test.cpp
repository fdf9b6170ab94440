// Device sign-in through the real transport and the double: every answer of
// the token poll as the client's state machine takes it.
#include <gtest/gtest.h>

#include "media_fixture.h"
#include "online/account/core/device_auth.h"
#include "online/account/core/tokens.h"

using namespace orvanta::online;
using orvanta::test::MediaFault;

namespace {

const std::string kScope = "tether.upload tether.favorite tether.gallery";

// The token store runs on a fixed clock of 2000, so a token valid for 3600 s must be stored with
// expires_at 5600. The secrets are held separately so that a test can make them unavailable
// beneath the store.
class DeviceFlow : public orvanta::test::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    // Made after the base SetUp, so the environment is read as it stands by then. The client gets
    // plain pointers to the transport and the store; both are declared before it and therefore
    // destroyed after it.
    client = std::make_unique<DeviceAuthClient>(current_build_env(), &transport, &store, "orvanta-tether-online");
  }
  int tokenPolls() const { return media.count("POST", "/api/v1/device/token"); }

  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  KeychainTokenStore store{secrets, "com.orvanta.tether", [] { return 2000.0; }};
  FoundationTransport transport;
  std::unique_ptr<DeviceAuthClient> client;
};

TEST_F(DeviceFlow, BeginSendsTheFormAndKeepsTheCodes) {
  AuthorizeResponse out;
  ASSERT_TRUE(client->begin(kScope, &out));
  EXPECT_EQ(client->state(), DeviceAuthState::Awaiting);
  const auto reqs = media.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/v1/device/authorize");
  EXPECT_EQ(reqs[0].form.at("client_id"), "orvanta-tether-online");
  EXPECT_EQ(reqs[0].form.at("scope"), kScope);
  // The field is left out when this machine's name yields nothing usable. The expectation comes
  // from the same function, so the test holds whatever the machine is called.
  EXPECT_EQ(reqs[0].form.count("device_name"), device_name_field(this_mac_name()).empty() ? 0u : 1u);
  const auto grant = media.grants().back();
  EXPECT_EQ(client->user_code(), grant.user_code);
  EXPECT_EQ(out.user_code, grant.user_code);
  EXPECT_EQ(client->verification_uri(), media.origin() + "/device/approve?user_code=" + grant.user_code);
  // The polling interval after a fresh begin, the base the slow_down sums below start from.
  EXPECT_EQ(client->interval(), 5);
}

TEST_F(DeviceFlow, PollAnswersDriveTheStates) {
  ASSERT_TRUE(client->begin(kScope));
  EXPECT_EQ(client->poll(), DeviceAuthState::Awaiting) << "pending";
  EXPECT_EQ(client->interval(), 5);

  // Each slow_down answer adds 5 s for good: 5 becomes 10, then 15. A plain pending answer, as
  // just before, adds nothing.
  media.slowDown(2);
  EXPECT_EQ(client->poll(), DeviceAuthState::Awaiting);
  EXPECT_EQ(client->poll(), DeviceAuthState::Awaiting);
  EXPECT_EQ(client->interval(), 15) << "two slow_downs add 10 s";

  // A 200 without an access_token is no success. It is handled like a lost connection, so the
  // codes stay in use and the next poll can still succeed.
  media.scriptFault(MediaFault::answer("", "/api/v1/device/token", 200, R"({"token_type":"Bearer"})"));
  EXPECT_EQ(client->poll(), DeviceAuthState::Awaiting);
  EXPECT_EQ(client->error(), "transport error while polling");

  media.scriptFault(MediaFault::answer("", "/api/v1/device/token", 400, R"({"error":"authoriz)"));
  EXPECT_EQ(client->poll(), DeviceAuthState::Awaiting) << "a cut-off answer is an error, not an end";

  // The same codes are approved after all those failed polls, which shows that none of them ended
  // the authorization.
  ASSERT_TRUE(media.approve());
  EXPECT_EQ(client->poll(), DeviceAuthState::SignedIn);
  // Success clears the error text left by the earlier polls and drops the device code, which has
  // been spent.
  EXPECT_EQ(client->error(), "");
  EXPECT_EQ(client->device_code(), "");
  Tokens t;
  ASSERT_TRUE(store.load(client->env(), t));
  EXPECT_TRUE(media.tokenAccepted(t.access_token));
  EXPECT_EQ(t.expires_in, 3600);
  EXPECT_EQ(t.expires_at, 2000 + 3600);
  EXPECT_EQ(t.scope, kScope);

  // Signed in is a final state: another poll gives the state back without sending anything, which
  // the unchanged count shows.
  const int polls = tokenPolls();
  EXPECT_EQ(client->poll(), DeviceAuthState::SignedIn);
  EXPECT_EQ(tokenPolls(), polls) << "no request after success";
}

TEST_F(DeviceFlow, DeniedAndExpiredEndTheAuthorization) {
  struct Case {
    const char* what;
    std::function<bool()> act;
    DeviceAuthState end;
  };
  const std::vector<Case> cases = {
      {"denied", [&] { return media.deny(); }, DeviceAuthState::Denied},
      {"expired", [&] { return media.expire(); }, DeviceAuthState::Expired},
  };
  // One client goes through both cases, so the second begin also shows that an authorization that
  // has ended can be started anew.
  for (const auto& c : cases) {
    ASSERT_TRUE(client->begin(kScope)) << c.what;
    ASSERT_TRUE(c.act());
    EXPECT_EQ(client->poll(), c.end) << c.what;
    // Denied and expired are final like success, so the second poll must answer from the state
    // alone.
    const int polls = tokenPolls();
    EXPECT_EQ(client->poll(), c.end) << c.what;
    EXPECT_EQ(tokenPolls(), polls) << c.what;
  }
}

TEST_F(DeviceFlow, NoAnswerKeepsTheClientWaiting) {
  ASSERT_TRUE(client->begin(kScope));
  media.scriptFault(MediaFault::dropped("", "/api/v1/device/token", 2));
  // A dropped connection ends like an unusable answer, with the same state and the same text. The
  // caller can go on polling without telling the two apart.
  EXPECT_EQ(client->poll(), DeviceAuthState::Awaiting);
  EXPECT_EQ(client->error(), "transport error while polling");
}

TEST_F(DeviceFlow, ARedirectedPollSendsItsCodeNowhereElseAndTheSignInGoesOn) {
  ASSERT_TRUE(client->begin(kScope));
  // Approved before the redirects, so a poll that reached the service would sign in at once. Each
  // Awaiting in the loop therefore means the redirect was the answer taken, and that it was not
  // followed.
  ASSERT_TRUE(media.approve());
  // 307 and 308 ask for the same method and body again and would carry the device code along,
  // while clients commonly turn the first three into a GET. All five must be treated alike.
  for (int status : {301, 302, 303, 307, 308}) {
    MediaFault away = MediaFault::answer("POST", "/api/v1/device/token", status, R"({"access_token":"elsewhere"})");
    away.headers["Location"] = "https://" + media.foreignHost() + "/api/v1/device/token";
    media.scriptFault(away);
    EXPECT_EQ(client->poll(), DeviceAuthState::Awaiting) << status;
    EXPECT_EQ(client->error(), "transport error while polling") << status;
  }
  // An empty listener marks a request to the service's own host. A followed redirect would show up
  // here with the other host's name.
  for (const auto& r : media.requests()) {
    EXPECT_EQ(r.listener, "") << "the other host got " << r.method << " " << r.path;
    EXPECT_EQ(r.body.find("elsewhere"), std::string::npos);
  }
  // The five scripted answers are used up, so this poll gets the service's own.
  EXPECT_EQ(client->poll(), DeviceAuthState::SignedIn) << "the service's own answer signs in";
  Tokens t;
  ASSERT_TRUE(store.load(client->env(), t));
  EXPECT_NE(t.access_token, "elsewhere");
  EXPECT_TRUE(media.tokenAccepted(t.access_token));
}

TEST_F(DeviceFlow, ARefusedStoreEndsInError) {
  ASSERT_TRUE(client->begin(kScope));
  // The sign-in itself is approved and only the saving fails. That must end in Error and not in
  // SignedIn, or the app would run on a token it could not find again.
  secrets->setAvailable(false);
  ASSERT_TRUE(media.approve());
  EXPECT_EQ(client->poll(), DeviceAuthState::Error);
  EXPECT_EQ(client->error(), "failed to store credentials securely");
}

TEST_F(DeviceFlow, BeginFailures) {
  // One fault is reused with a new status and body. The error text depends on how far the answer
  // gets: the service's own error word, then unreadable JSON, then JSON without codes, and last no
  // answer at all.
  auto f = MediaFault::answer("", "/api/v1/device/authorize", 401, R"({"error":"invalid_client"})");
  media.scriptFault(f);
  EXPECT_FALSE(client->begin(kScope));
  EXPECT_EQ(client->state(), DeviceAuthState::Error);
  EXPECT_EQ(client->error(), "invalid_client");

  // With a body that does not parse, the status plays no part in the text: a 500 with HTML gives
  // "parse_error".
  f.status = 500;
  f.body = "<html>";
  media.scriptFault(f);
  EXPECT_FALSE(client->begin(kScope));
  EXPECT_EQ(client->error(), "parse_error");

  f.status = 200;
  f.body = "{}";
  media.scriptFault(f);
  EXPECT_FALSE(client->begin(kScope));
  EXPECT_EQ(client->error(), "missing_codes");

  media.scriptFault(MediaFault::dropped("", "/api/v1/device/authorize", 2));
  EXPECT_FALSE(client->begin(kScope));
  EXPECT_EQ(client->error(), "transport_error");
}

TEST_F(DeviceFlow, AnInvalidEnvironmentSendsNothing) {
  EnvConfig env = current_build_env();
  // Neither "uat" nor "prod", so the record fails its consistency check before anything is sent.
  // The poll afterwards stays in Error, again without a request.
  env.env_id = "stage";
  DeviceAuthClient bad(env, &transport, &store, env.oauth_client_id);
  EXPECT_FALSE(bad.begin(kScope));
  EXPECT_EQ(bad.state(), DeviceAuthState::Error);
  EXPECT_EQ(bad.error(), "invalid environment configuration");
  EXPECT_EQ(bad.poll(), DeviceAuthState::Error);
  EXPECT_TRUE(media.requests().empty());
}

TEST_F(DeviceFlow, SignOutForgetsCodesAndStoredTokens) {
  ASSERT_TRUE(client->begin(kScope));
  ASSERT_TRUE(media.approve());
  ASSERT_EQ(client->poll(), DeviceAuthState::SignedIn);
  // Signing out clears the codes held in memory and the stored tokens, so the load below has to
  // fail.
  client->sign_out();
  EXPECT_EQ(client->state(), DeviceAuthState::Idle);
  EXPECT_EQ(client->user_code(), "");
  EXPECT_EQ(client->verification_uri(), "");
  Tokens t;
  EXPECT_FALSE(store.load(client->env(), t));
  EXPECT_EQ(client->interval(), 5) << "the interval keeps its value";
}

}  // namespace
