#include "online/account/core/native_signin.h"

namespace orvanta::online {

// The web login's pages and approval are not reached yet; the route reports
// a failure without a reason, so the window says "Sign-in failed.".
bool native_media_signin(const EnvConfig&, const std::string&, const std::string&, const std::string&,
                         std::string* error) {
  if (error) error->clear();
  return false;
}

}  // namespace orvanta::online
