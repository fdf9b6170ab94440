// The token store against a real Secret Service (gnome-keyring on a private
// session bus), and without one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/field_log.h"
#include "online/account/core/json_form.h"
#include "online/account/core/tokens.h"
#include "private_secret_service.h"
#include "sandbox_home.h"
#include "token_files.h"

using namespace orvanta::online;

namespace {

// Each test runs against its own keyring service in a new directory, so nothing stored carries
// over. Results are checked through load() and also below it, in the raw item or in files, which
// shows where the tokens really went. The members are destroyed in reverse order: the token store
// goes first, then the connection, then the service they talk to.
class RealSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the null pointers are not used.
    if (!orvanta::test::PrivateSecretService::available()) GTEST_SKIP() << "gnome-keyring is not installed";
    const std::string dir = orvanta::test::makeTempDir("keyring");
    service = std::make_unique<orvanta::test::PrivateSecretService>(dir, dir + "/data");
    std::string error;
    ASSERT_TRUE(service->start(&error)) << error;
    secrets = make_secret_service_store(5);
    // A fixed clock makes the computed end exact: 1000.7 plus a life of 3600 s is stored as 4600,
    // without the fraction.
    store = std::make_unique<KeychainTokenStore>(secrets, "com.orvanta.tether", [] { return 1000.7; });
  }
  std::unique_ptr<orvanta::test::PrivateSecretService> service;
  std::shared_ptr<SecretStore> secrets;
  std::unique_ptr<KeychainTokenStore> store;
  EnvConfig prod = make_env(Environment::Production);
  EnvConfig uat = make_env(Environment::Uat);
};

TEST_F(RealSecretService, TokensRoundTripPerEnvironment) {
  Tokens out;
  EXPECT_FALSE(store->load(prod, out)) << "nothing stored yet";
  EXPECT_TRUE(store->clear(prod)) << "clearing nothing succeeds";

  // This one has a life but no end, so save() works the end out from the clock; the next has an
  // end of 5000 and no life.
  ASSERT_TRUE(store->save(prod, Tokens{"real-access-token-1", "real-refresh-1", 3600, 0, "tether.upload"}));
  ASSERT_TRUE(store->save(uat, Tokens{"uat-access", "", 0, 5000, ""}));
  // Read past the token store, to check the stored form and that the item name carries the
  // environment.
  const auto item = secrets->read("com.orvanta.tether", "online-credentials-prod");
  ASSERT_EQ(item.status, SecretStore::ReadStatus::Found);
  const auto j = parse_object(item.data);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["expires_at"].get<int64_t>(), 4600);

  ASSERT_TRUE(store->load(prod, out));
  EXPECT_EQ(out.access_token, "real-access-token-1");
  EXPECT_EQ(out.refresh_token, "real-refresh-1");
  EXPECT_EQ(out.expires_at, 4600);

  ASSERT_TRUE(store->save(prod, Tokens{"real-access-token-2", "r2", 0, 0, ""}));
  ASSERT_TRUE(store->load(prod, out));
  EXPECT_EQ(out.access_token, "real-access-token-2") << "a second save replaces the item";

  // Clearing one environment must leave the other alone, so the second sign-in is loaded
  // afterwards.
  EXPECT_TRUE(store->clear(prod));
  EXPECT_FALSE(store->load(prod, out));
  ASSERT_TRUE(store->load(uat, out));
  EXPECT_EQ(out.access_token, "uat-access");

  // Log text still in memory would escape the search, so it is written out first. The searched
  // text is the common start of both saved tokens and finds either.
  orvanta_field_log_flush();
  EXPECT_EQ(orvanta::test::filesHolding(orvanta::test::sandboxHome(), "real-access-token"),
            std::vector<std::string>{})
      << "the keyring file is encrypted; no token lies in the clear";
}

TEST_F(RealSecretService, OlderTokenFileMovesIntoTheKeyring) {
  const std::string path = store->legacyFilePath(prod);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before load() looks for it.
  std::ofstream(path) << R"({"access_token":"file-token","refresh_token":"r","expires_in":0,"expires_at":99,"scope":""})";
  Tokens out;
  // One load() returns the old token, puts it in the keyring and removes the file. Both places are
  // checked below, so the token is neither lost nor kept twice.
  ASSERT_TRUE(store->load(prod, out));
  EXPECT_EQ(out.access_token, "file-token");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(secrets->read("com.orvanta.tether", "online-credentials-prod").status, SecretStore::ReadStatus::Found);
}

TEST(NoSecretService, FailsClearlyAndKeepsNothingInTheClear) {
  const std::string dir = orvanta::test::makeTempDir("nobus");
  // The address names a socket that does not exist, so connecting fails. It has to be set before
  // the store is made and used.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/none").c_str(), 1);
  auto secrets = make_secret_service_store(5);
  KeychainTokenStore store(secrets, "com.orvanta.tether");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.save(make_env(Environment::Production), Tokens{"lost-token-xyz", "r", 60, 0, ""}));
  Tokens out;
  EXPECT_FALSE(store.load(make_env(Environment::Production), out));
  // load() is false here just as when nothing is stored, so the raw status is what shows that the
  // service could not be reached.
  EXPECT_EQ(secrets->read("com.orvanta.tether", "online-credentials-prod").status, SecretStore::ReadStatus::Failed);
  // Covers the save, the load and the read together, so no single one of them may hang.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
  orvanta_field_log_flush();
  EXPECT_EQ(orvanta::test::filesHolding(orvanta::test::sandboxHome(), "lost-token-xyz"), std::vector<std::string>{});
  // Read after the flush above, or the message could still be missing from the file.
  std::ifstream log(orvanta_field_log_path());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Orvanta][AUTH] the sign-in could not be kept in the Secret Service"), std::string::npos)
      << text;
}

TEST(LockedSecretService, RefusesWithinItsBound) {
  if (!orvanta::test::PrivateSecretService::available()) GTEST_SKIP() << "gnome-keyring is not installed";
  const std::string dir = orvanta::test::makeTempDir("locked");
  // The keyring runs but stays locked, so the service can be reached and still cannot store
  // anything. This differs from the missing bus in the test before.
  orvanta::test::PrivateSecretService service(dir, dir + "/data", /*unlocked=*/false);
  std::string error;
  ASSERT_TRUE(service.start(&error)) << error;
  auto secrets = make_secret_service_store(2);
  KeychainTokenStore store(secrets, "com.orvanta.tether");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.save(make_env(Environment::Production), Tokens{"locked-token", "", 0, 0, ""}));
  // Nobody is there to answer a prompt to unlock, so save() has to give up by itself. The store is
  // made with 2, and the 4 s leave it some slack.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 4.0);
  orvanta_field_log_flush();
  EXPECT_EQ(orvanta::test::filesHolding(orvanta::test::sandboxHome(), "locked-token"), std::vector<std::string>{});
}

}  // namespace
