// The token store over the in-memory secret store: what is written, how it
// reads back, the older token file, and what happens without a Secret Service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/field_log.h"
#include "online/account/core/json_form.h"
#include "online/account/core/tokens.h"
#include "platform/folders/folders.h"
#include "sandbox_home.h"
#include "token_files.h"

using namespace orvanta::online;

namespace {

// Each fixture test gets a fresh KeychainTokenStore over a MemorySecretStore that the test also
// holds, so items can be planted, inspected or refused without going through the store under test.
// Tokens travel as one JSON object per environment, filed under this service name and an account
// name built from the environment id. A second source is the older JSON file: load falls back to
// it, moves its tokens into the secret store and then deletes it. The tests switch the secret
// store's availability and write refusal to check that the file goes only when its contents are
// held elsewhere or hold no tokens.
const std::string kService = "com.orvanta.tether";

// Members initialise in declaration order, so secrets and now must stay above store, which is
// built from the one and reads the other through its clock.
class TokenStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  // The fraction shows that a computed expiry is cut to whole seconds: a lifetime of 3600 gives
  // 4600, not 4601.
  double now = 1000.7;
  KeychainTokenStore store{secrets, kService, [this] { return now; }};
  EnvConfig prod = make_env(Environment::Production);
  EnvConfig uat = make_env(Environment::Uat);

  // Reads the raw item past the store's own load. The parse result is dereferenced unchecked, so
  // call it only after a save or a move has left a valid JSON object there.
  JsonObject stored(const EnvConfig& env) {
    return *parse_object(secrets->data(kService, "online-credentials-" + env.env_id));
  }
  // The path comes from the store itself, and its folder may not exist yet in the sandbox. The
  // stream is a temporary, so the file is flushed and closed before the next load looks for it.
  void writeLegacy(const std::string& text) {
    const std::string path = store.legacyFilePath(prod);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  bool legacyExists() { return std::filesystem::exists(store.legacyFilePath(prod)); }
};

TEST_F(TokenStoreTest, ExpiryWrittenOnSave) {
  struct Case {
    int64_t expires_in, expires_at, written;
  };
  // An explicit expires_at wins over the computed one, so 5000 stays 5000. A lifetime of zero or
  // less gives no expiry, written as 0, while expires_in itself is stored unchanged, even -5.
  for (const Case c : {Case{3600, 0, 4600}, Case{3600, 5000, 5000}, Case{0, 0, 0}, Case{-5, 0, 0}}) {
    Tokens t{"acc", "ref", c.expires_in, c.expires_at, "tether.upload"};
    ASSERT_TRUE(store.save(prod, t));
    const JsonObject j = stored(prod);
    EXPECT_EQ(j["expires_at"].get<int64_t>(), c.written) << c.expires_in << "/" << c.expires_at;
    EXPECT_EQ(j["expires_in"].get<int64_t>(), c.expires_in);
    EXPECT_EQ(j["access_token"], "acc");
    EXPECT_EQ(j["refresh_token"], "ref");
    EXPECT_EQ(j["scope"], "tether.upload");
    EXPECT_EQ(j.size(), 5u);
  }
}

TEST_F(TokenStoreTest, StoredDataReadsAsTheRulesSay) {
  struct Case {
    const char* what;
    std::string data;
    bool ok;
    Tokens expected;
  };
  const std::vector<Case> cases = {
      {"plain", R"({"access_token":"a","refresh_token":"r","expires_in":3600,"expires_at":4600,"scope":"s"})", true,
       {"a", "r", 3600, 4600, "s"}},
      {"expires_at as text reads 0, expires_in as text is read",
       R"({"access_token":"a","expires_in":"3600","expires_at":"4600"})", true, {"a", "", 3600, 0, ""}},
      {"numbers as tokens", R"({"access_token":12,"refresh_token":3.5})", true, {"12", "3.5", 0, 0, ""}},
      {"empty access token", R"({"access_token":"","refresh_token":"r"})", false, {"", "r", 0, 0, ""}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(secrets->write(kService, "online-credentials-prod", c.data, nullptr));
    // The 9s and the text are markers: a field missing from the data must come back as 0 or empty,
    // not keep its marker. That holds even for the empty access token, where load returns false
    // yet still fills in the refresh token.
    Tokens out{"untouched", "", 9, 9, ""};
    EXPECT_EQ(store.load(prod, out), c.ok) << c.what;
    EXPECT_EQ(out.access_token, c.expected.access_token) << c.what;
    EXPECT_EQ(out.refresh_token, c.expected.refresh_token) << c.what;
    EXPECT_EQ(out.expires_in, c.expected.expires_in) << c.what;
    EXPECT_EQ(out.expires_at, c.expected.expires_at) << c.what;
    EXPECT_EQ(out.scope, c.expected.scope) << c.what;
  }
  // Data that is not a JSON object fails before anything is assigned, so the caller's tokens keep
  // their earlier values, unlike the empty access token above.
  for (const char* bad : {"", "not json", "[1]", R"({"access_token":)"}) {
    ASSERT_TRUE(secrets->write(kService, "online-credentials-prod", bad, nullptr));
    Tokens out{"untouched", "", 9, 9, ""};
    EXPECT_FALSE(store.load(prod, out)) << bad;
    EXPECT_EQ(out.access_token, "untouched") << bad;
    EXPECT_EQ(out.expires_in, 9) << bad;
  }
}

TEST_F(TokenStoreTest, EnvironmentsAreIndependentAndClearingNothingSucceeds) {
  EXPECT_TRUE(store.clear(prod));
  ASSERT_TRUE(store.save(prod, Tokens{"p", "", 0, 0, ""}));
  ASSERT_TRUE(store.save(uat, Tokens{"u", "", 0, 0, ""}));
  Tokens t;
  ASSERT_TRUE(store.load(uat, t));
  EXPECT_EQ(t.access_token, "u");
  EXPECT_TRUE(store.clear(prod));
  // The failed load may leave t as it was, so the next load of the other environment has to
  // succeed by itself for its value to count.
  EXPECT_FALSE(store.load(prod, t));
  ASSERT_TRUE(store.load(uat, t));
  EXPECT_EQ(t.access_token, "u");
  EXPECT_TRUE(secrets->has(kService, "online-credentials-uat"));
}

TEST_F(TokenStoreTest, OlderTokenFileIsMovedInOnce) {
  EXPECT_EQ(store.legacyFilePath(prod),
            orvanta::folders::applicationSupport() + "/com.orvanta.tether/online-credentials-prod.json");
  writeLegacy(R"({"access_token":"old","refresh_token":"r","expires_in":60,"expires_at":0,"scope":"s"})");
  Tokens t;
  ASSERT_TRUE(store.load(prod, t));
  EXPECT_EQ(t.access_token, "old");
  EXPECT_FALSE(legacyExists());
  EXPECT_TRUE(secrets->has(kService, "online-credentials-prod"));
  // The file had no expiry, so one is worked out at the time of the move: 1000.7 plus 60, cut to
  // 1060.
  EXPECT_EQ(stored(prod)["expires_at"].get<int64_t>(), 1060);
  Tokens again;
  // The file is gone by now, so this answer can come only from the secret store.
  ASSERT_TRUE(store.load(prod, again));
  EXPECT_EQ(again.access_token, "old");
}

// A refused write must not cost the user the sign-in: load still succeeds from the file and leaves
// it in place. The first load after writes are accepted again completes the move.
TEST_F(TokenStoreTest, OlderTokenFileStaysWhileTheStoreRefusesIt) {
  writeLegacy(R"({"access_token":"old"})");
  secrets->setWritesRefused(true);
  Tokens t;
  EXPECT_TRUE(store.load(prod, t));
  EXPECT_TRUE(legacyExists()) << "the tokens are still found at the next load";
  secrets->setWritesRefused(false);
  EXPECT_TRUE(store.load(prod, t));
  EXPECT_FALSE(legacyExists());
}

// A file that yields no access token has nothing to move, so it is deleted though load fails.
TEST_F(TokenStoreTest, OlderTokenFileWithoutTokensIsRemoved) {
  for (const char* text : {R"({"access_token":""})", "garbage"}) {
    writeLegacy(text);
    Tokens t;
    EXPECT_FALSE(store.load(prod, t)) << text;
    EXPECT_FALSE(legacyExists()) << text;
  }
}

TEST_F(TokenStoreTest, ClearRemovesItemAndOlderFile) {
  ASSERT_TRUE(store.save(prod, Tokens{"p", "", 0, 0, ""}));
  // Both sources are present here. Were the file to survive the clear, the next load would move
  // its old token in and undo the sign-out.
  writeLegacy(R"({"access_token":"old"})");
  EXPECT_TRUE(store.clear(prod));
  EXPECT_FALSE(legacyExists());
  EXPECT_FALSE(secrets->has(kService, "online-credentials-prod"));
}

TEST_F(TokenStoreTest, WithoutASecretServiceNothingIsKeptInTheClear) {
  secrets->setAvailable(false);
  EXPECT_FALSE(store.save(prod, Tokens{"secret-access-token", "secret-refresh", 3600, 0, ""}));
  Tokens t;
  EXPECT_FALSE(store.load(prod, t));
  EXPECT_FALSE(store.clear(prod)) << "a failed deletion is reported";
  // Log lines still in memory would escape the search, so they are flushed to disk before the
  // sandbox is scanned for either token.
  orvanta_field_log_flush();
  EXPECT_EQ(orvanta::test::filesHolding(orvanta::test::sandboxHome(), "secret-access-token"),
            std::vector<std::string>{});
  EXPECT_EQ(orvanta::test::filesHolding(orvanta::test::sandboxHome(), "secret-refresh"), std::vector<std::string>{});
}

// With nowhere to move the tokens, the file stays their only copy, so load reads it and must not
// delete it.
TEST_F(TokenStoreTest, WithoutASecretServiceAnOlderFileIsReadAndKept) {
  secrets->setAvailable(false);
  writeLegacy(R"({"access_token":"old"})");
  Tokens t;
  EXPECT_TRUE(store.load(prod, t));
  EXPECT_EQ(t.access_token, "old");
  EXPECT_TRUE(legacyExists());
}

TEST(TokenStoreNames, ServiceIsTheBundleIdentifier) {
  EXPECT_EQ(token_service_name("com.orvanta.tether"), "com.orvanta.tether");
  // An empty identifier falls back to a fixed service name, so items are not filed under an empty
  // one.
  EXPECT_EQ(token_service_name(""), "com.orvanta.tether.online");
  EXPECT_EQ(KeychainTokenStore::accountFor(make_env(Environment::Production)), "online-credentials-prod");
}

}  // namespace
