#pragma once
// The two deployments of Orvanta Media and everything that differs between
// them. Plain data and pure functions: every service address the station uses
// is derived here from one origin.
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::online {

enum class Environment : int32_t { Uat = 0, Production = 1 };

struct EnvConfig {
  Environment env = Environment::Uat;
  std::string env_id;
  std::string display_name;
  std::string media_base_url;
  std::string api_base_url;
  std::string device_auth_url;
  std::string device_verify_url;
  std::string token_url;
  std::string upload_api_url;
  std::string favorite_api_url;
  std::string telemetry_env;
  std::string oauth_client_id;
  std::string build_identity;
  bool is_uat = false;
};

struct ValidationResult {
  bool ok = true;
  std::vector<std::string> errors;
};

// The service hosts. The production host is the build's setting unless
// ORVANTA_MEDIA_HOST names another one (a test double); the UAT host is the
// build's setting.
std::string production_host();
std::string uat_host();
// The hosts as built, without the environment's override.
std::string configured_production_host();
std::string configured_uat_host();

EnvConfig make_env(Environment env);
EnvConfig current_build_env();
ValidationResult validate_env(const EnvConfig& config);
bool is_https_on_host(const std::string& url, const std::string& host);
std::string web_interface_url(const EnvConfig& config, const std::string& album_id);

}  // namespace orvanta::online
