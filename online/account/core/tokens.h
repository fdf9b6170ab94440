#pragma once
// The station's OAuth tokens and their store: one secret item per service
// environment, holding the tokens as one JSON object.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "online/account/core/env_config.h"
#include "online/account/core/secret_store.h"

namespace orvanta::online {

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
  int64_t expires_at = 0;  // Unix seconds; 0 when none is set
  std::string scope;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual bool save(const EnvConfig& env, const Tokens& tokens) = 0;
  // True when a non-empty access token was read.
  virtual bool load(const EnvConfig& env, Tokens& out) = 0;
  // True when no stored tokens remain.
  virtual bool clear(const EnvConfig& env) = 0;
};

// The tokens in the secret store under the bundle identifier and
// "online-credentials-<env_id>"; an older token file
// "<Application Support>/<bundle id>/online-credentials-<env_id>.json" is read
// once, moved into the store and removed. Never writes a token to a file.
class KeychainTokenStore : public TokenStore {
 public:
  KeychainTokenStore(std::shared_ptr<SecretStore> secrets, std::string service,
                     std::function<double()> unixNow = {});
  bool save(const EnvConfig& env, const Tokens& tokens) override;
  bool load(const EnvConfig& env, Tokens& out) override;
  bool clear(const EnvConfig& env) override;

  const std::string& service() const { return service_; }
  static std::string accountFor(const EnvConfig& env) { return "online-credentials-" + env.env_id; }
  std::string legacyFilePath(const EnvConfig& env) const;

 private:
  std::shared_ptr<SecretStore> secrets_;
  std::string service_;
  std::function<double()> now_;
};

// The service name: the bundle identifier, "com.orvanta.tether.online" when empty.
std::string token_service_name(const std::string& bundle_identifier);
std::unique_ptr<TokenStore> make_keychain_token_store();
std::unique_ptr<TokenStore> make_keychain_token_store(std::shared_ptr<SecretStore> secrets);

std::string tokens_to_json(const Tokens& tokens);

}  // namespace orvanta::online
