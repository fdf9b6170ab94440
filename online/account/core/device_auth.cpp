/*
 * Runs a device sign-in: `begin` asks the service for a pair of codes, `poll` asks for tokens
 * until an answer settles the matter, and the tokens go to the store. The transport builds the
 * form, posts it and passes the body to a parser, so the client sees statuses rather than HTTP.
 * The client holds all progress in its state: `poll` does nothing unless `begin` succeeded. It
 * does not wait between polls; the caller spaces them by `interval()`.
 */
#include "online/account/core/device_auth.h"

#include <fstream>
#include <unistd.h>
#include <vector>

#include <utf8proc.h>

#include "online/account/core/http.h"

namespace orvanta::online {

// ---------------------------------------------------------------- the client

DeviceAuthClient::DeviceAuthClient(EnvConfig env, DeviceAuthTransport* transport, TokenStore* store,
                                   std::string client_id)
    : env_(std::move(env)), transport_(transport), store_(store), client_id_(std::move(client_id)) {}

// May be called in any state, and a success replaces the codes of an earlier attempt. `out` is
// written on success only. A failure leaves old codes in place, but the Error state keeps `poll`
// from using them.
bool DeviceAuthClient::begin(const std::string& scope, AuthorizeResponse* out) {
  // Tested before the transport is touched, so no request goes out to addresses that fail the
  // checks.
  if (!validate_env(env_).ok) {
    state_ = DeviceAuthState::Error;
    error_ = "invalid environment configuration";
    return false;
  }
  AuthorizeResponse r;
  if (transport_) {
    r = transport_->request_device_code(env_, client_id_, scope);
  } else {
    r.error = "transport_error";
  }
  if (r.ok) {
    device_code_ = r.device_code;
    user_code_ = r.user_code;
    // The complete address carries the user code in it, which saves the person typing it; the
    // plain one is the fallback.
    verification_uri_ = !r.verification_uri_complete.empty() ? r.verification_uri_complete : r.verification_uri;
    // A zero or negative interval would let the caller poll without pause, so it becomes 5: 0
    // gives 5, 7 stays 7.
    interval_ = r.interval > 0 ? r.interval : 5;
    state_ = DeviceAuthState::Awaiting;
    error_.clear();
    if (out) *out = r;
    return true;
  }
  state_ = DeviceAuthState::Error;
  error_ = !r.error.empty() ? r.error : "authorize failed";
  return false;
}

// Makes at most one request a call. Pending, SlowDown and a transport error leave the state at
// Awaiting, so the caller may poll again; the other outcomes end the attempt, and later calls
// return that state without a request.
DeviceAuthState DeviceAuthClient::poll() {
  if (state_ != DeviceAuthState::Awaiting) return state_;
  PollResult p;
  if (transport_) {
    p = transport_->poll_token(env_, client_id_, device_code_);
  } else {
    p.status = PollStatus::Error;
  }
  switch (p.status) {
    case PollStatus::Pending:
      break;
    case PollStatus::SlowDown:
      // The device grant asks for five seconds more on this and all later polls, so the increases
      // add up: 5, then 10, then 15. The caller has to read `interval()` again after each poll.
      interval_ += 5;
      break;
    case PollStatus::Denied:
      state_ = DeviceAuthState::Denied;
      break;
    case PollStatus::Expired:
      state_ = DeviceAuthState::Expired;
      break;
    case PollStatus::Success:
      // SignedIn means that the tokens are stored. With no store, or a save that fails, they go
      // away with `p` and the attempt ends in Error.
      if (store_ && store_->save(env_, p.tokens)) {
        state_ = DeviceAuthState::SignedIn;
        error_.clear();
        device_code_.clear();
      } else {
        state_ = DeviceAuthState::Error;
        error_ = "failed to store credentials securely";
      }
      break;
    case PollStatus::Error:
      // The state stays Awaiting, so a dropped connection does not end the sign-in. A non-empty
      // `error()` alone therefore does not mean that the attempt is over.
      error_ = "transport error while polling";
      break;
  }
  return state_;
}

// Works in any state and asks nothing of the transport. `interval_` keeps its value, since the
// next successful `begin` sets it.
void DeviceAuthClient::sign_out() {
  if (store_) store_->clear(env_);
  device_code_.clear();
  user_code_.clear();
  verification_uri_.clear();
  state_ = DeviceAuthState::Idle;
  error_.clear();
}

// ---------------------------------------------------------------- transport

AuthorizeResponse FoundationTransport::request_device_code(const EnvConfig& env, const std::string& client_id,
                                                           const std::string& scope) {
  const FormFields fields = device_authorize_fields(client_id, scope, this_mac_name());
  const PostFormResult answer = post_form(env.device_auth_url, fields);
  AuthorizeResponse r;
  // The HTTP status is not consulted here: a refusal with a JSON body still yields its own error
  // name through the parser.
  if (answer.answered) {
    parse_authorize_json(answer.body, r);
  } else {
    r.error = "transport_error";
  }
  return r;
}

PollResult FoundationTransport::poll_token(const EnvConfig& env, const std::string& client_id,
                                           const std::string& device_code) {
  // Unlike the first request, the status goes to the parser too, because 200 is what tells tokens
  // from an error answer.
  const PostFormResult answer =
      post_form(env.token_url, {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                {"device_code", device_code},
                                {"client_id", client_id}});
  PollResult p;
  if (answer.answered) {
    parse_poll_json(answer.status, answer.body, p);
  } else {
    p.status = PollStatus::Error;
  }
  return p;
}

std::unique_ptr<DeviceAuthTransport> make_foundation_transport() { return std::make_unique<FoundationTransport>(); }

// ---------------------------------------------------------------- parsing

bool parse_authorize_json(const std::string& body, AuthorizeResponse& out) {
  const std::optional<JsonObject> o = parse_object(body);
  if (!o) {
    out.ok = false;
    out.error = "parse_error";
    return false;
  }
  // An error name wins over any codes in the same answer, so this test comes before they are read.
  if (auto e = dict_string(*o, "error")) {
    out.ok = false;
    out.error = *e;
    return false;
  }
  const auto device = dict_string(*o, "device_code");
  const auto user = dict_string(*o, "user_code");
  // Both codes are needed: polling sends the device code, the person confirms the user code. An
  // empty string counts as missing.
  if (!device || device->empty() || !user || user->empty()) {
    out.ok = false;
    out.error = "missing_codes";
    return false;
  }
  out.ok = true;
  out.device_code = *device;
  out.user_code = *user;
  out.verification_uri = to_std(dict_string(*o, "verification_uri"));
  out.verification_uri_complete = to_std(dict_string(*o, "verification_uri_complete"));
  out.interval = dict_int(*o, "interval", 5);
  out.expires_in = dict_int(*o, "expires_in", 900);
  out.error.clear();
  return true;
}

// `out.status` carries the outcome. The return value is false only for a 200 without an access
// token; an unfamiliar error name sets Error and still returns true.
bool parse_poll_json(int status, const std::string& body, PollResult& out) {
  const std::optional<JsonObject> o = parse_object(body);
  if (status == 200) {
    const std::string access = to_std(dict_string(o, "access_token"));
    if (access.empty()) {
      out.status = PollStatus::Error;
      return false;
    }
    out.status = PollStatus::Success;
    out.tokens.access_token = access;
    out.tokens.refresh_token = to_std(dict_string(o, "refresh_token"));
    out.tokens.expires_in = dict_int(o, "expires_in", 0);
    out.tokens.scope = to_std(dict_string(o, "scope"));
    return true;
  }
  const std::string error = to_std(dict_string(o, "error"));
  if (error == "authorization_pending")
    out.status = PollStatus::Pending;
  else if (error == "slow_down")
    out.status = PollStatus::SlowDown;
  else if (error == "access_denied")
    out.status = PollStatus::Denied;
  else if (error == "expired_token")
    out.status = PollStatus::Expired;
  else
    out.status = PollStatus::Error;
  return true;
}

// ---------------------------------------------------------------- fields

namespace {

// Bytes that are not valid UTF-8 become U+FFFD one at a time, so "a", 0xFF, "b" gives three code
// points. Each round moves at least one byte on, which is what ends the loop.
std::vector<utf8proc_int32_t> code_points(const std::string& s) {
  std::vector<utf8proc_int32_t> cps;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0 || cp < 0) {
      cp = 0xFFFD;
      n = 1;
    }
    cps.push_back(cp);
    p += n;
    left -= n;
  }
  return cps;
}

// Takes the half-open range from `from` to `to`; equal ends give an empty string. Four bytes hold
// the longest UTF-8 sequence.
std::string encode(const std::vector<utf8proc_int32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  utf8proc_uint8_t buf[4];
  for (std::size_t i = from; i < to; ++i) {
    const utf8proc_ssize_t n = utf8proc_encode_char(cps[i], buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

// White space and line breaks, ASCII and Unicode alike.
bool is_blank(utf8proc_int32_t cp) {
  // Tab to carriage return and U+0085 are control characters in Unicode, not separators, so the
  // categories below would miss them.
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  const utf8proc_category_t c = utf8proc_category(cp);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

// Reads a value as shell-style files write it. Double quotes let a backslash protect the next
// character, so "My \"Lab\"" gives My "Lab"; inside single quotes a backslash is plain text.
std::string unquote(std::string v) {
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      // A backslash right before the closing quote has no character left to protect and is kept as
      // it is.
      if (q == '"' && v[i] == '\\' && i + 2 < v.size()) {
        out += v[++i];
      } else {
        out += v[i];
      }
    }
    return out;
  }
  return v;
}

}  // namespace

std::string device_name_field(const std::string& name) {
  const std::vector<utf8proc_int32_t> cps = code_points(name);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_blank(cps[b])) ++b;
  while (e > b && is_blank(cps[e - 1])) --e;
  // Keep whole grapheme clusters while they fit in 120 UTF-16 units.
  std::size_t units = 0, keep = b, i = b;
  // Carried over all the break tests, since some clusters, such as flags made of two symbols,
  // depend on more than the neighbouring pair.
  utf8proc_int32_t state = 0;
  while (i < e) {
    std::size_t j = i;
    std::size_t clusterUnits = 0;
    do {
      // Code points from 0x10000 up take a surrogate pair in UTF-16, hence two units.
      clusterUnits += cps[j] >= 0x10000 ? 2 : 1;
      ++j;
    } while (j < e && !utf8proc_grapheme_break_stateful(cps[j - 1], cps[j], &state));
    // Stops at the first cluster that does not fit, so the result is an unbroken start of the
    // name. After 119 letters an emoji of two units would make 121 and is left out whole.
    if (units + clusterUnits > 120) break;
    units += clusterUnits;
    keep = j;
    i = j;
  }
  return encode(cps, b, keep);
}

FormFields device_authorize_fields(const std::string& client_id, const std::string& scope,
                                   const std::string& device_name) {
  FormFields f{{"client_id", client_id}, {"scope", scope}};
  const std::string name = device_name_field(device_name);
  // A computer without a usable name sends no `device_name` at all rather than an empty one.
  if (!name.empty()) f["device_name"] = name;
  return f;
}

std::string this_mac_name_from(const std::string& machine_info_path, const std::string& host_name) {
  std::ifstream in(machine_info_path);
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) == 0) {
      // 16 is the length of the key with its equals sign. An empty value does not end the search:
      // a later line may still supply the name.
      const std::string v = unquote(line.substr(16));
      if (!v.empty()) return v;
    }
  }
  return host_name;
}

std::string this_mac_name() {
  char buf[256] = {};
  // One byte is held back because a name cut to the buffer's size may come without its closing
  // zero.
  if (::gethostname(buf, sizeof buf - 1) != 0) buf[0] = 0;
  return this_mac_name_from("/etc/machine-info", buf);
}

}  // namespace orvanta::online
