// The service environment: the two records, the consistency check and the
// URL test, with the configured production host and with one injected the
// way a test double is reached.
#include <gtest/gtest.h>

#include <cstdlib>

#include "online/account/core/env_config.h"

using namespace orvanta::online;

namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// may hold.
std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The parameter is the value for ORVANTA_MEDIA_HOST. An empty one stands for the variable not
// being set, so the same tests run on the configured host and on an injected one.
class EnvConfigTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Looks at the first character, which is the terminating zero for "".
    if (*GetParam())
      setenv("ORVANTA_MEDIA_HOST", GetParam(), 1);
    else
      unsetenv("ORVANTA_MEDIA_HOST");
  }
  // Unset whatever the parameter was, because the environment belongs to the whole process and
  // later tests would see the injected host.
  void TearDown() override { unsetenv("ORVANTA_MEDIA_HOST"); }
  std::string host() const { return *GetParam() ? GetParam() : configured_production_host(); }
};

TEST_P(EnvConfigTest, BothRecordsPassAndDeriveTheirAddressesFromOneOrigin) {
  const EnvConfig prod = current_build_env();
  EXPECT_EQ(prod.media_base_url, "https://" + host());
  EXPECT_EQ(prod.api_base_url, "https://" + host() + "/api/v1");
  EXPECT_EQ(prod.device_auth_url, prod.api_base_url + "/device/authorize");
  EXPECT_EQ(prod.device_verify_url, prod.media_base_url + "/device/approve");
  EXPECT_EQ(prod.token_url, prod.api_base_url + "/device/token");
  EXPECT_EQ(prod.upload_api_url, prod.api_base_url + "/uploads");
  EXPECT_EQ(prod.favorite_api_url, prod.api_base_url + "/creator-favorite");
  EXPECT_EQ(prod.env_id, "prod");
  EXPECT_EQ(prod.oauth_client_id, "orvanta-tether-online");
  EXPECT_FALSE(prod.is_uat);
  const ValidationResult p = validate_env(prod);
  EXPECT_TRUE(p.ok);
  // The streamed part is evaluated only on failure, and then the list has a first entry to show.
  EXPECT_TRUE(p.errors.empty()) << p.errors.front();

  const EnvConfig uat = make_env(Environment::Uat);
  EXPECT_EQ(uat.env_id, "uat");
  EXPECT_EQ(uat.display_name, "UAT (test)");
  EXPECT_EQ(uat.media_base_url, "https://" + uat_host());
  EXPECT_TRUE(uat.is_uat);
  EXPECT_TRUE(validate_env(uat).ok);
}

// Each case spoils a valid production record in one respect and compares the whole error list. A
// missing, extra or reordered message fails as well as a wrong one.
TEST_P(EnvConfigTest, BrokenRecordsFailWithTheirTextsInOrder) {
  struct Case {
    const char* what;
    std::function<EnvConfig()> make;
    std::vector<std::string> errors;
  };
  const std::string h = host();
  const std::string other = uat_host();
  const std::vector<Case> cases = {
      {"env_id stage on production",
       [] {
         // One wrong value gives two messages: "stage" is not an allowed id, and it does not fit
         // the enum value either.
         EnvConfig c = make_env(Environment::Production);
         c.env_id = "stage";
         return c;
       },
       {"env_id must be 'uat' or 'prod' (got 'stage')", "env_id does not match Environment enum"}},
      {"enum value 2", [] { return make_env(static_cast<Environment>(2)); },
       {"is_uat flag inconsistent with environment"}},
      {"plain http",
       [h] {
         // Plain http has a message of its own and is not reported a second time as "not https on"
         // the host.
         EnvConfig c = make_env(Environment::Production);
         c.token_url = "http://" + h + "/api/v1/device/token";
         return c;
       },
       {"token_url uses plain http (TLS required)"}},
      {"empty address",
       [] {
         // An empty address stops at "is empty"; the host tests are not reported for it as well.
         EnvConfig c = make_env(Environment::Production);
         c.upload_api_url.clear();
         return c;
       },
       {"upload_api_url is empty"}},
      {"a port",
       [h] {
         // The host must be followed by the end of the text, a slash, a question mark or a hash. A
         // colon is none of these, so even a port on the right host is refused.
         EnvConfig c = make_env(Environment::Production);
         c.media_base_url = "https://" + h + ":8443";
         return c;
       },
       {"media_base_url is not https on " + h + ": https://" + h + ":8443"}},
      {"user info",
       [h] {
         EnvConfig c = make_env(Environment::Production);
         c.api_base_url = "https://me@" + h + "/api/v1";
         return c;
       },
       {"api_base_url is not https on " + h + ": https://me@" + h + "/api/v1"}},
      {"other letter case",
       [h] {
         // Host names ignore letter case on the network, but this comparison does not: the address
         // must match the configured spelling exactly.
         EnvConfig c = make_env(Environment::Production);
         c.device_auth_url = "https://" + upper(h) + "/x";
         return c;
       },
       {"device_auth_url is not https on " + h + ": https://" + upper(h) + "/x"}},
      {"the other environment's host in a query",
       [h, other] {
         // This address passes the host test, since the right host is followed by a path. It fails
         // because the other host is searched for in the whole text, query included.
         EnvConfig c = make_env(Environment::Production);
         c.favorite_api_url = "https://" + h + "/fav?next=" + other;
         return c;
       },
       {"favorite_api_url references the OTHER environment host " + other}},
      {"the other host, failing both tests",
       [other] {
         // The two tests are independent, so one address can fail both; the host test reports
         // first.
         EnvConfig c = make_env(Environment::Production);
         c.device_verify_url = "https://" + other + "/device/approve";
         return c;
       },
       {"device_verify_url is not https on " + h + ": https://" + other + "/device/approve",
        "device_verify_url references the OTHER environment host " + other}},
      {"empty names",
       [] {
         // Four fields emptied at once show that validation collects its findings instead of
         // stopping at the first.
         EnvConfig c = make_env(Environment::Production);
         c.display_name.clear();
         c.telemetry_env.clear();
         c.oauth_client_id.clear();
         c.build_identity.clear();
         return c;
       },
       {"display_name is empty", "telemetry_env is empty", "oauth_client_id is empty", "build_identity is empty"}},
  };
  for (const auto& c : cases) {
    // Each record is made here and not with the table, so the change is applied to a fresh one
    // every time.
    const ValidationResult r = validate_env(c.make());
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.errors, c.errors) << c.what;
  }
}

// A prefix match alone would accept a longer name such as the host with ".evil" added. The table
// therefore tries what may follow the host and what may stand before it. The scheme counts only in
// lower case.
TEST_P(EnvConfigTest, HttpsOnHost) {
  const std::string h = host();
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://" + h, true},
      {"https://" + h + "/api/v1", true},
      {"https://" + h + "?q=1", true},
      {"https://" + h + "#top", true},
      {"https://", false},
      {"https:///path", false},
      {"HTTPS://" + h, false},
      {"http://" + h, false},
      {"https://" + h + ":443", false},
      {"https://user@" + h, false},
      {"https://" + h + ".evil", false},
      {"https://x" + h, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_https_on_host(c.url, h), c.ok) << c.url;
}

// Every TEST_P above runs twice, once for each value.
INSTANTIATE_TEST_SUITE_P(Hosts, EnvConfigTest, ::testing::Values("", "media.orvanta.test"));

// An id goes into the address only if it has 1 to 18 digits and nothing else; otherwise the link
// leads to the album overview. The 19-digit id would still fit a signed 64-bit number, so it is
// the length that rules it out.
TEST(EnvConfig, WebInterfaceAddress) {
  const EnvConfig c = make_env(Environment::Production);
  struct Case {
    std::string id;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"123456789012345678", "/albums/123456789012345678"},
      {"1234567890123456789", "/albums"},
      {"12a4", "/albums"},
      {" 12", "/albums"},
      {"", "/albums"},
      {"7", "/albums/7"},
  };
  for (const auto& k : cases) EXPECT_EQ(web_interface_url(c, k.id), c.media_base_url + k.suffix) << k.id;
}

// Validation looks for the other environment's host anywhere in an address. If one configured host
// were contained in the other, a correct record would fail that search, so the pair has to be free
// of such overlap.
TEST(EnvConfig, ConfiguredHostsDifferAndNeitherIsInsideTheOthersAddresses) {
  // This test is outside the parameterized class and has to clear the variable itself.
  unsetenv("ORVANTA_MEDIA_HOST");
  const std::string p = configured_production_host(), u = configured_uat_host();
  EXPECT_NE(p, u);
  EXPECT_EQ(make_env(Environment::Uat).media_base_url.find(p), std::string::npos);
  EXPECT_EQ(make_env(Environment::Production).media_base_url.find(u), std::string::npos);
}

}  // namespace
