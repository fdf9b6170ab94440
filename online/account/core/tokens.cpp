/*
 * Keeps OAuth tokens as one JSON string in the secret store and reads them back. Saving settles
 * the expiry time first; loading asks the store, then falls back to the older token file and moves
 * its contents across through save(). Clearing goes after both places. The service name and the
 * environment id together pick the item and the file, so a different environment id means a
 * separate sign-in.
 */
#include "online/account/core/tokens.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/field_log.h"
#include "online/account/core/json_form.h"
#include "platform/bundle/bundle.h"
#include "platform/folders/folders.h"

namespace orvanta::online {
namespace {

double system_unix_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, not its target, so a dangling symbolic link still counts as an
  // existing file.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::string token_service_name(const std::string& bundle_identifier) {
  return bundle_identifier.empty() ? std::string("com.orvanta.tether.online") : bundle_identifier;
}

std::string tokens_to_json(const Tokens& t) {
  JsonObject j = JsonObject::object();
  j["access_token"] = t.access_token;
  j["refresh_token"] = t.refresh_token;
  j["expires_in"] = t.expires_in;
  j["expires_at"] = t.expires_at;
  j["scope"] = t.scope;
  // Strings that are not valid UTF-8 would make dump() throw; the replace handler puts U+FFFD in
  // their place. The indent of -1 keeps everything on one line.
  return j.dump(-1, ' ', false, JsonObject::error_handler_t::replace);
}

KeychainTokenStore::KeychainTokenStore(std::shared_ptr<SecretStore> secrets, std::string service,
                                       std::function<double()> unixNow)
    : secrets_(std::move(secrets)), service_(token_service_name(service)), now_(std::move(unixNow)) {
  // Calling an empty std::function throws, so a missing clock is replaced here and save() can call
  // now_ unchecked.
  if (!now_) now_ = system_unix_now;
}

std::string KeychainTokenStore::legacyFilePath(const EnvConfig& env) const {
  return folders::applicationSupport() + "/" + service_ + "/online-credentials-" + env.env_id + ".json";
}

bool KeychainTokenStore::save(const EnvConfig& env, const Tokens& tokens) {
  Tokens t = tokens;
  // An expiry already set is kept. Otherwise it is counted from now: at 1000.9 with expires_in
  // 3600 it becomes 1000 + 3600 = 4600. Without a positive lifetime it stays 0.
  if (t.expires_at <= 0) t.expires_at = t.expires_in > 0 ? static_cast<int64_t>(std::floor(now_())) + t.expires_in : 0;
  std::string why;
  if (!secrets_ || !secrets_->write(service_, accountFor(env), tokens_to_json(t), &why)) {
    orvanta_field_logf("[Orvanta][AUTH] the sign-in could not be kept in the Secret Service: {}",
                       why.empty() ? "no secret store" : why);
    return false;
  }
  return true;
}

bool KeychainTokenStore::load(const EnvConfig& env, Tokens& out) {
  std::string data;
  bool fromFile = false;
  SecretStore::ReadResult item;
  // Without a store the item keeps its default NotFound status, so the load goes on to the file
  // just as after a failed read.
  if (secrets_) item = secrets_->read(service_, accountFor(env));
  if (item.status == SecretStore::ReadStatus::Failed)
    orvanta_field_logf("[Orvanta][AUTH] the Secret Service could not be read: {}", item.error);
  const std::string file = legacyFilePath(env);
  if (item.status == SecretStore::ReadStatus::Found) {
    data = item.data;
  } else if (read_file(file, &data)) {
    fromFile = true;
  } else {
    return false;
  }

  const std::optional<JsonObject> object = parse_object(data);
  bool got = false;
  if (object) {
    out.access_token = to_std(dict_string(*object, "access_token"));
    out.refresh_token = to_std(dict_string(*object, "refresh_token"));
    out.scope = to_std(dict_string(*object, "scope"));
    out.expires_in = dict_int(*object, "expires_in", 0);
    out.expires_at = 0;
    if (auto it = object->find("expires_at"); it != object->end() && it->is_number() && !it->is_boolean()) {
      // A fractional time is cut to whole seconds, 4600.7 to 4600, and a non-finite one counts as
      // unset.
      if (it->is_number_float()) {
        const double d = it->get<double>();
        out.expires_at = std::isfinite(d) ? static_cast<int64_t>(d) : 0;
      } else {
        out.expires_at = it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
      }
    }
    // Only the access token decides success. When it is empty, the other fields of out have
    // already been overwritten, so callers must go by the return value.
    got = !out.access_token.empty();
  }

  if (fromFile) {
    // The file is removed once its tokens are in the store, or when it holds
    // nothing usable; while the store refuses them it stays for the next try.
    const bool moved = got && save(env, out);
    if (moved || !got) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
  }
  // Tokens read from the file are returned even when the store refused them, so the sign-in still
  // works for this run.
  return got;
}

bool KeychainTokenStore::clear(const EnvConfig& env) {
  std::string why;
  const bool itemGone = secrets_ && secrets_->remove(service_, accountFor(env), &why);
  if (!itemGone) orvanta_field_logf("[Orvanta][AUTH] the Secret Service could not remove the sign-in: {}", why);
  const std::string file = legacyFilePath(env);
  std::error_code ec;
  // Tried even when the item could not be removed, so one failure does not keep the other copy
  // alive. True needs both gone.
  std::filesystem::remove(file, ec);
  return itemGone && !file_exists(file);
}

std::unique_ptr<TokenStore> make_keychain_token_store(std::shared_ptr<SecretStore> secrets) {
  return std::make_unique<KeychainTokenStore>(std::move(secrets), bundle::bundleIdentifier());
}

std::unique_ptr<TokenStore> make_keychain_token_store() {
  return make_keychain_token_store(make_secret_service_store());
}

}  // namespace orvanta::online
