#pragma once
// Signing in with the OAuth 2.0 device authorization grant: the client's
// small state machine, the transport of its two requests, and the helpers
// that make the request's fields.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "online/account/core/env_config.h"
#include "online/account/core/json_form.h"
#include "online/account/core/tokens.h"

namespace orvanta::online {

struct AuthorizeResponse {
  bool ok = false;
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  int32_t interval = 5;
  int32_t expires_in = 900;
  std::string error;
};

enum class PollStatus : int32_t { Pending = 0, SlowDown = 1, Denied = 2, Expired = 3, Success = 4, Error = 5 };

struct PollResult {
  PollStatus status = PollStatus::Pending;
  Tokens tokens;
};

enum class DeviceAuthState : int32_t { Idle = 0, Awaiting = 1, SignedIn = 2, Denied = 3, Expired = 4, Error = 5 };

class DeviceAuthTransport {
 public:
  virtual ~DeviceAuthTransport() = default;
  virtual AuthorizeResponse request_device_code(const EnvConfig& env, const std::string& client_id,
                                                const std::string& scope) = 0;
  virtual PollResult poll_token(const EnvConfig& env, const std::string& client_id,
                                const std::string& device_code) = 0;
};

// The transport over the HTTP layer.
class FoundationTransport : public DeviceAuthTransport {
 public:
  AuthorizeResponse request_device_code(const EnvConfig& env, const std::string& client_id,
                                        const std::string& scope) override;
  PollResult poll_token(const EnvConfig& env, const std::string& client_id, const std::string& device_code) override;
};
std::unique_ptr<DeviceAuthTransport> make_foundation_transport();

// One authorization at a time. Not locked: callers run one operation at once.
class DeviceAuthClient {
 public:
  DeviceAuthClient(EnvConfig env, DeviceAuthTransport* transport, TokenStore* store, std::string client_id);

  bool begin(const std::string& scope, AuthorizeResponse* out = nullptr);
  DeviceAuthState poll();
  void sign_out();

  DeviceAuthState state() const { return state_; }
  const std::string& user_code() const { return user_code_; }
  const std::string& verification_uri() const { return verification_uri_; }
  const std::string& device_code() const { return device_code_; }
  int32_t interval() const { return interval_; }
  const std::string& error() const { return error_; }
  const EnvConfig& env() const { return env_; }

 private:
  EnvConfig env_;
  DeviceAuthTransport* transport_;
  TokenStore* store_;
  std::string client_id_;
  DeviceAuthState state_ = DeviceAuthState::Idle;
  std::string device_code_;
  std::string user_code_;
  std::string verification_uri_;
  int32_t interval_ = 5;
  std::string error_;
};

FormFields device_authorize_fields(const std::string& client_id, const std::string& scope,
                                   const std::string& device_name);
// The computer's name as shown to people: PRETTY_HOSTNAME of /etc/machine-info,
// else the host name; "" when neither.
std::string this_mac_name();
std::string this_mac_name_from(const std::string& machine_info_path, const std::string& host_name);
// Trimmed of blanks and line breaks, cut to at most 120 UTF-16 units without
// splitting a character (grapheme cluster).
std::string device_name_field(const std::string& name);
bool parse_authorize_json(const std::string& body, AuthorizeResponse& out);
bool parse_poll_json(int status, const std::string& body, PollResult& out);

}  // namespace orvanta::online
