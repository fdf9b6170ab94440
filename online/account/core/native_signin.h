#pragma once
// Signing in with the account's e-mail address and password: the station
// logs in to the service's web login like a browser, in a private cookie
// session, and approves its own pending device code. The password goes only
// to the service or to a login host of the service's own parent domain.
#include <cstdint>
#include <memory>
#include <string>

#include "online/account/core/env_config.h"
#include "online/account/core/json_form.h"

namespace orvanta::online {

// The origin of an address: scheme, host and port (the default port of the
// scheme unless the address gives one). Only http and https are origins.
struct UrlOrigin {
  bool valid = false;
  std::string scheme;  // lower-case
  std::string host;    // lower-case
  int32_t port = 0;
  // "scheme://host" with ":port" unless the port is the scheme's default;
  // empty when not valid.
  std::string str() const;
  bool same_as(const UrlOrigin& other) const {
    return valid && other.valid && scheme == other.scheme && host == other.host && port == other.port;
  }
};
UrlOrigin url_origin(const std::string& address);

// Whether `other` is the service host's parent domain or a host under it.
bool hosts_are_siblings(const std::string& service_host, const std::string& other);

// Where a login page landed: 0 the service itself, 1 a recognised sibling
// (its origin text in `origin`), 2 anywhere else.
int sign_in_route(const std::string& service, const std::string& landed, std::string* origin);

// The "message" of a JSON error body, else the fallback.
std::string json_message(const std::string& body, const std::string& fallback);

// One private browser-like session: cookies in memory only, redirects chosen
// per request and followed here, never with the form headers to another
// origin and never with the form body to another origin.
class SessionHttp {
 public:
  SessionHttp();
  ~SessionHttp();
  SessionHttp(const SessionHttp&) = delete;
  SessionHttp& operator=(const SessionHttp&) = delete;

  // True when an HTTP answer arrived within the wait. Page mode asks for a
  // page; form mode sends Origin, Referer and the XSRF-TOKEN cookie's value.
  bool run(const std::string& method, const std::string& address, const FormFields* fields,
           const std::string& origin, int* status, std::string* body, bool page_mode, bool follow,
           std::string* final_address = nullptr);
  // The value of the first cookie of that name the session holds for the
  // origin's address, as stored.
  std::string cookie_for(const std::string& origin, const std::string& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when the service approved the user code; otherwise false with the
// text to show in `error`.
bool native_media_signin(const EnvConfig& env, const std::string& email, const std::string& password,
                         const std::string& user_code, std::string* error);

}  // namespace orvanta::online
