/*
 * Derives every service address of an environment from one host and checks such a set before it is
 * used. `make_env` fills the set, and `validate_env` holds it against the hosts as they are at
 * that moment, through `is_https_on_host`. The override variable is read anew on each call, so a
 * set built before it changed can fail the check afterwards.
 */
#include "online/account/core/env_config.h"

#include <cstdlib>

namespace orvanta::online {

std::string configured_production_host() { return ORVANTA_MEDIA_PRODUCTION_HOST; }
std::string configured_uat_host() { return ORVANTA_MEDIA_UAT_HOST; }

std::string production_host() {
  // A variable that is set but empty counts as unset. The value is a bare host name: one with a
  // port gives addresses that `is_https_on_host` refuses for their colon.
  if (const char* h = std::getenv("ORVANTA_MEDIA_HOST"); h && *h) return h;
  return configured_production_host();
}
std::string uat_host() { return configured_uat_host(); }

// The branches set what differs between the environments; the addresses after them follow one
// pattern for both. A value other than Production gets the UAT set.
EnvConfig make_env(Environment env) {
  EnvConfig c;
  c.env = env;
  if (env == Environment::Production) {
    c.env_id = "prod";
    c.display_name = "Production";
    c.media_base_url = "https://" + production_host();
    c.is_uat = false;
    c.telemetry_env = "production";
    c.oauth_client_id = "orvanta-tether-online";
    c.build_identity = "com.orvanta.tether.online";
  } else {
    c.env_id = "uat";
    c.display_name = "UAT (test)";
    c.media_base_url = "https://" + uat_host();
    c.is_uat = true;
    c.telemetry_env = "uat";
    c.oauth_client_id = "orvanta-tether-online-uat";
    c.build_identity = "com.orvanta.tether.online.uat";
  }
  c.api_base_url = c.media_base_url + "/api/v1";
  c.device_auth_url = c.api_base_url + "/device/authorize";
  c.device_verify_url = c.media_base_url + "/device/approve";
  c.token_url = c.api_base_url + "/device/token";
  c.upload_api_url = c.api_base_url + "/uploads";
  c.favorite_api_url = c.api_base_url + "/creator-favorite";
  return c;
}

EnvConfig current_build_env() { return make_env(Environment::Production); }

// Compares the whole host, letter case included, so a longer name that merely begins with the
// expected host does not match.
bool is_https_on_host(const std::string& url, const std::string& host) {
  static const std::string scheme = "https://";
  if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
  const std::size_t start = scheme.size();
  // The host part ends at the first slash, question mark or hash, or at the end of the text when
  // there is none.
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User information and ports are refused outright, even the port https uses anyway, which leaves
  // a plain host to compare.
  if (authority.empty() || authority.find('@') != std::string::npos || authority.find(':') != std::string::npos)
    return false;
  return authority == host;
}

// Collects every problem instead of stopping at the first; `ok` turns false through `fail` alone.
ValidationResult validate_env(const EnvConfig& c) {
  ValidationResult r;
  auto fail = [&r](std::string text) {
    r.ok = false;
    r.errors.push_back(std::move(text));
  };
  if (c.env_id != "uat" && c.env_id != "prod") fail("env_id must be 'uat' or 'prod' (got '" + c.env_id + "')");
  const bool isProd = c.env == Environment::Production;
  if ((c.env_id == "prod") != isProd) fail("env_id does not match Environment enum");

  const std::string expected = isProd ? production_host() : uat_host();
  const std::string other = isProd ? uat_host() : production_host();
  const std::pair<const char*, const std::string*> fields[] = {
      {"media_base_url", &c.media_base_url}, {"api_base_url", &c.api_base_url},
      {"device_auth_url", &c.device_auth_url}, {"device_verify_url", &c.device_verify_url},
      {"token_url", &c.token_url},           {"upload_api_url", &c.upload_api_url},
      {"favorite_api_url", &c.favorite_api_url}};
  for (const auto& [name, value] : fields) {
    const std::string& url = *value;
    if (url.empty()) {
      fail(std::string(name) + " is empty");
      continue;
    }
    if (url.rfind("http://", 0) == 0) {
      fail(std::string(name) + " uses plain http (TLS required)");
      continue;
    }
    if (!is_https_on_host(url, expected)) fail(std::string(name) + " is not https on " + expected + ": " + url);
    // Searches the whole address, so the other host is found in a path or query too. The test for
    // empty is needed because an empty text is found in every string.
    if (!other.empty() && url.find(other) != std::string::npos)
      fail(std::string(name) + " references the OTHER environment host " + other);
  }
  if (c.display_name.empty()) fail("display_name is empty");
  if (c.telemetry_env.empty()) fail("telemetry_env is empty");
  if (c.oauth_client_id.empty()) fail("oauth_client_id is empty");
  if (c.build_identity.empty()) fail("build_identity is empty");
  if (c.is_uat != (c.env == Environment::Uat)) fail("is_uat flag inconsistent with environment");
  return r;
}

std::string web_interface_url(const EnvConfig& c, const std::string& album_id) {
  // Eighteen digits fit a signed 64-bit number. "42" leads to the album's own page; an empty id,
  // "4a" or nineteen digits lead to the album list. With digits alone, nothing in the address
  // needs escaping.
  bool digits = !album_id.empty() && album_id.size() <= 18;
  for (char ch : album_id) digits = digits && ch >= '0' && ch <= '9';
  return digits ? c.media_base_url + "/albums/" + album_id : c.media_base_url + "/albums";
}

}  // namespace orvanta::online
