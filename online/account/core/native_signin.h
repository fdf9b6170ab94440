#pragma once
// Signing in with the account's e-mail address and password: the station
// approves its own device code through the service's web login.
#include <string>

#include "online/account/core/env_config.h"

namespace orvanta::online {

// True when the service approved the user code; otherwise false with the
// reason in `error` (empty when none is known).
bool native_media_signin(const EnvConfig& env, const std::string& email, const std::string& password,
                         const std::string& user_code, std::string* error);

}  // namespace orvanta::online
