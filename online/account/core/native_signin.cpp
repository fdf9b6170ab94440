/*
 * Signs in to a web service with e-mail and password through one cookie session, then approves a
 * device code in that same session. native_media_signin first fetches the login page, and where
 * that page lands decides through sign_in_route which origin, if any, receives the credentials.
 * Each request goes through SessionHttp::run, which follows redirects itself so that it can
 * inspect each target and choose headers and body per hop. Cookies live in the session's single
 * curl handle, so the order of steps matters: the page visit can set the token cookie that the
 * later form posts echo in a header.
 */
#include "online/account/core/native_signin.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <curl/curl.h>

#include "online/account/core/curl_route.h"
#include "online/account/core/http.h"

namespace orvanta::online {
namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Picks out dotted numeric hosts, which have no parent domain.
bool all_digits_and_dots(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Percent-decoding without "+" as a blank; none when a sequence is broken or
// the result is not UTF-8.
std::optional<std::string> strict_percent_decode(const std::string& s) {
  // Stricter than the form decoder: "a+b" keeps its plus, and "%4" or "%zz" gives none, so the
  // caller can fall back to the raw text.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Limited to codes that name a new address to fetch; 304, for one, is an answer in its own right.
bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 OrvantaPhotoTetherOnline/1.0";
// Counts redirects, not requests: the first request plus ten followed redirects make eleven at
// most.
constexpr int kMaxRedirects = 10;

}  // namespace

// ---------------------------------------------------------------- origins

std::string UrlOrigin::str() const {
  if (!valid) return {};
  std::string s = scheme + "://" + host;
  const bool standard = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  if (!standard) s += ":" + std::to_string(port);
  return s;
}

UrlOrigin url_origin(const std::string& address) {
  UrlOrigin o;
  const std::size_t sep = address.find("://");
  if (sep == std::string::npos) return o;
  const std::string scheme = lower(address.substr(0, sep));
  if (scheme != "http" && scheme != "https") return o;
  const std::size_t start = sep + 3;
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string::npos) end = address.size();
  const std::string authority = address.substr(start, end - start);
  // With "@" the text before it is user information and not the host, and a bracketed IPv6 host
  // contains colons that the port split below would cut apart. Both are refused.
  if (authority.empty() || authority.find('@') != std::string::npos || authority.find('[') != std::string::npos)
    return o;
  // The default port is filled in, so an address that spells out 443 under https compares equal to
  // one that leaves it off.
  int32_t port = scheme == "https" ? 443 : 80;
  std::string host = authority;
  const std::size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    // Five digits at most keep stoi within int, with 99999 the largest value reaching the range
    // test. A second colon fails the digit test.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return o;
    const int value = std::stoi(digits);
    if (value < 1 || value > 65535) return o;
    port = value;
    host = authority.substr(0, colon);
  }
  if (host.empty() || host.front() == '.' || host.back() == '.') return o;
  // ASCII letters, digits, "-" and "." only, whatever the locale; an internationalised name must
  // already be in its ASCII form.
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) && c != '-' && c != '.')
      return o;
  o.valid = true;
  o.scheme = scheme;
  o.host = lower(host);
  o.port = port;
  return o;
}

// Compares text exactly, so both hosts must be lower-case, as url_origin returns them. For service
// "a.b.c" the parent is "b.c": "b.c", "x.b.c" and "x.y.b.c" match, while "xb.c" does not.
bool hosts_are_siblings(const std::string& service_host, const std::string& other) {
  if (all_digits_and_dots(service_host)) return false;
  const std::size_t dot = service_host.find('.');
  if (dot == std::string::npos) return false;
  const std::string parent = service_host.substr(dot + 1);
  // A parent of a single label, such as "c" for the service "b.c", would take in a whole top-level
  // domain.
  if (parent.find('.') == std::string::npos) return false;
  if (other == parent) return true;
  // The two extra characters are the dot and at least one character before it; the last test
  // requires that dot right in front of the parent.
  return other.size() >= parent.size() + 2 && ends_with(other, parent) && other[other.size() - parent.size() - 1] == '.';
}

int sign_in_route(const std::string& service, const std::string& landed, std::string* origin) {
  // Cleared first, so the caller sees a non-empty origin only with result 1.
  if (origin) origin->clear();
  const UrlOrigin s = url_origin(service), l = url_origin(landed);
  if (!s.valid || !l.valid) return 2;
  if (s.same_as(l)) return 0;
  // An https service must not hand its sign-in to plain http, even on a related host.
  if (s.scheme == "https" && l.scheme != "https") return 2;
  auto loopback = [](const std::string& h) { return h == "localhost" || h == "127.0.0.1"; };
  // Ports are not compared here, so the same host on another port counts as a sibling, and the two
  // loopback names count as one machine.
  if ((loopback(s.host) && loopback(l.host)) || hosts_are_siblings(s.host, l.host)) {
    if (origin) *origin = l.str();
    return 1;
  }
  return 2;
}

std::string json_message(const std::string& body, const std::string& fallback) {
  const auto o = parse_object(body);
  // The presence test must come first: reading a missing key from a const JSON object is
  // undefined.
  if (!o || !o->contains("message")) return fallback;
  const JsonObject& m = (*o)["message"];
  // Booleans are refused here because json_text would show them as "1" or "0".
  if (!m.is_string() && !m.is_number()) return fallback;
  const std::string text = to_std(json_text(m));
  return text.empty() ? fallback : text;
}

// ---------------------------------------------------------------- the session

struct SessionHttp::Impl {
  CURL* easy = nullptr;
  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
  }
};

SessionHttp::SessionHttp() : impl_(std::make_unique<Impl>()) {
  url_parses("https://localhost/");  // makes sure libcurl is set up
  // On failure the handle stays null; run then reports no answer and cookie_for returns an empty
  // string.
  impl_->easy = curl_easy_init();
  // The cookie engine, in memory only.
  if (impl_->easy) curl_easy_setopt(impl_->easy, CURLOPT_COOKIEFILE, "");
}

// Defined here because the unique_ptr needs the complete Impl type to delete it.
SessionHttp::~SessionHttp() = default;

std::string SessionHttp::cookie_for(const std::string& origin, const std::string& name) const {
  const UrlOrigin o = url_origin(origin);
  if (!impl_->easy || !o.valid) return {};
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(impl_->easy, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return {};
  std::string found;
  bool have = false;
  for (curl_slist* c = cookies; c && !have; c = c->next) {
    // domain, subdomains, path, secure, expiry, name, value (tab-separated)
    std::vector<std::string> f;
    std::string line = c->data;
    std::size_t pos = 0;
    // Only the first six tabs split the line; the rest is the value, even if it is empty or
    // contains a tab.
    while (f.size() < 6) {
      const std::size_t tab = line.find('\t', pos);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(pos, tab - pos));
      pos = tab + 1;
    }
    if (f.size() != 6) continue;
    f.push_back(line.substr(pos));
    std::string domain = f[0];
    // libcurl marks HttpOnly cookies by putting this ten-character prefix on the domain field.
    if (domain.rfind("#HttpOnly_", 0) == 0) domain = domain.substr(10);
    if (!domain.empty() && domain.front() == '.') domain = domain.substr(1);
    domain = lower(domain);
    const bool subdomains = f[1] == "TRUE";
    // The added dot makes the match end at a label boundary: a cookie for "b.c" fits "a.b.c" but
    // not "ab.c".
    const bool domainOk = o.host == domain || (subdomains && ends_with(o.host, "." + domain));
    // Only site-wide cookies count; one limited to a deeper path is skipped.
    const bool pathOk = f[2].empty() || f[2] == "/";
    const bool secureOk = f[3] != "TRUE" || o.scheme == "https";
    if (domainOk && pathOk && secureOk && f[5] == name) {
      found = f[6];
      have = true;
    }
  }
  curl_slist_free_all(cookies);
  return found;
}

// Sends the request and, with follow set, its redirects, and fills the outputs from the final
// answer only. Any HTTP status counts as an answer, so a true result does not mean the request
// succeeded. On failure after the address check, the outputs given are reset to 0 or empty.
bool SessionHttp::run(const std::string& method, const std::string& address, const FormFields* fields,
                      const std::string& origin, int* status, std::string* body, bool page_mode, bool follow,
                      std::string* final_address) {
  if (!url_parses(address)) return false;
  const HttpSettings settings = http_settings();
  using clock = std::chrono::steady_clock;
  // One deadline covers the whole redirect chain, so each hop gets only the time that is left. The
  // steady clock ignores changes of the system time.
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(30 * settings.wait_scale));
  const UrlOrigin formOrigin = url_origin(origin);

  std::string current = address, currentMethod = method;
  bool withBody = fields != nullptr;
  const std::string encoded = fields ? form_encode(*fields) : std::string();
  bool answered = false;
  long code = 0;
  std::string response, landed;

  CURL* e = impl_->easy;
  for (int hop = 0; e && hop <= kMaxRedirects; ++hop) {
    const double left = std::chrono::duration<double>(deadline - clock::now()).count();
    if (left <= 0) break;
    // No curl_easy_reset between hops: this libcurl loses the cookie engine's
    // list at a reset (a leak), so each hop sets every option it relies on.
    curl_easy_setopt(e, CURLOPT_URL, current.c_str());
    // Clears a verb set by an earlier request on this handle, which would otherwise override the
    // GET or POST chosen below.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to this loop; libcurl following them itself would bypass the origin
    // checks below.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_slist* connectTo = nullptr;
    apply_service_route(e, settings, &connectTo);
    // At least 1 ms, because libcurl takes a timeout of 0 as no limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1.0, std::ceil(left * 1000))));

    // The empty "Expect:" stops libcurl from sending "Expect: 100-continue" and waiting for a
    // reply before the body.
    std::vector<std::string> headers{std::string("User-Agent: ") + kBrowserAgent,
                                     page_mode ? "Accept: text/html,application/xhtml+xml" : "Accept: application/json",
                                     "Expect:"};
    // The form headers belong to the form's own origin only.
    if (!page_mode && formOrigin.valid && url_origin(current).same_as(formOrigin)) {
      headers.push_back("Origin: " + origin);
      headers.push_back("Referer: " + origin + "/login");
      // Read anew on each hop, so a token replaced by an earlier answer is picked up. The cookie
      // value is percent-decoded for the header, or sent raw if it does not decode.
      const std::string raw = cookie_for(origin, "XSRF-TOKEN");
      const std::string token = strict_percent_decode(raw).value_or(raw);
      if (!token.empty()) headers.push_back("X-XSRF-TOKEN: " + token);
    }
    if (withBody) headers.push_back("Content-Type: application/x-www-form-urlencoded");
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    if (currentMethod == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      const std::string& payload = withBody ? encoded : std::string();
      // The size must be set before the copy below, which takes that many bytes; it also sends an
      // empty body as length 0.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(withBody ? encoded.size() : 0));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, payload.c_str());
      if (currentMethod != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, currentMethod.c_str());
    }
    response.clear();
    // A page or answer past the limit fails the write, which ends the
    // transfer and closes its connection.
    struct Sink {
      std::string* out;
      bool tooLarge = false;
    } sink{&response};
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
      auto* s = static_cast<Sink*>(user);
      // The subtraction gives the room left and cannot wrap below zero. Returning 0 for a
      // non-empty chunk makes libcurl abort with a write error, so the partial answer is dropped.
      if (size * n > kAnswerLimit - std::min(kAnswerLimit, s->out->size())) {
        s->tooLarge = true;
        return 0;
      }
      s->out->append(data, size * n);
      return size * n;
    });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(e);
    // libcurl keeps only pointers to these lists, so they are detached before being freed; the
    // handle outlives this call.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, nullptr);
    curl_slist_free_all(list);
    curl_slist_free_all(connectTo);
    code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (sink.tooLarge) log_answer_too_large(currentMethod, current, kAnswerLimit);
    else if (rc == CURLE_OPERATION_TIMEDOUT) log_answer_too_late(currentMethod, current, 30 * settings.wait_scale);
    if (rc != CURLE_OK || code <= 0) break;
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    landed = effective ? effective : current;
    char* next = nullptr;
    // With following switched off, libcurl still reports the absolute address a redirect points
    // to.
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    if (!follow || !is_redirect(code) || !next || !*next) {
      answered = true;
      break;
    }
    const std::string target = next;
    const UrlOrigin from = url_origin(landed), to = url_origin(target);
    if (!to.valid) {
      answered = true;  // a redirect nowhere usable is the answer
      break;
    }
    if (from.scheme == "https" && to.scheme != "https") {
      // Never fetched over plain HTTP: the answer lands there unvisited.
      landed = target;
      answered = true;
      break;
    }
    if (code == 307 || code == 308) {
      // The same request again, body and all: only within the origin.
      if (currentMethod != "GET" && !from.same_as(to)) {
        answered = true;
        break;
      }
    } else if (currentMethod != "GET") {
      // As browsers do after a form post, the next hop is a GET without the body, so credentials
      // are not sent on.
      currentMethod = "GET";
      withBody = false;
    }
    current = target;  // past the last hop this counts as no answer
  }
  if (answered) {
    if (status) *status = static_cast<int>(code);
    if (body) *body = response;
    if (final_address) *final_address = landed;
  } else {
    if (status) *status = 0;
    if (body) body->clear();
    if (final_address) final_address->clear();
  }
  return answered;
}

// ---------------------------------------------------------------- the route

bool native_media_signin(const EnvConfig& env, const std::string& email, const std::string& password,
                         const std::string& user_code, std::string* error) {
  // Returns false so that each failing step can set the text and leave in one statement.
  auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  // Used both as the prefix of each path and as the text of the Origin header.
  const std::string service = env.media_base_url;
  // One session for all steps: the approval at the end relies on the cookies the login received.
  SessionHttp http;
  int status = 0;
  std::string body, landed;
  if (!http.run("GET", service + "/login", nullptr, service, &status, &body, true, true, &landed))
    return fail("Could not reach " + service + ".");
  std::string sibling;
  // Decided before any credentials are sent; result 2 ends the attempt with the password unused.
  const int route = sign_in_route(service, landed, &sibling);
  if (route == 2)
    return fail("Orvanta Media sent this sign-in somewhere this app does not recognise. Use a code instead.");

  const FormFields credentials{{"email", email}, {"password", password}};
  auto loginFailure = [&](int s, const std::string& answer) {
    if (s == 419) return fail("Session expired — try again.");
    if (s == 422) return fail(json_message(answer, "Email or password is incorrect."));
    if (s == 429) return fail("Too many attempts — wait a minute and try again.");
    return fail("Sign-in failed (HTTP " + std::to_string(s) + ").");
  };
  if (route == 0) {
    if (status != 200) return fail("Could not reach " + service + " (login page HTTP " + std::to_string(status) + ")");
    // Redirects are followed, so a login answered with 302 usually ends as the 200 of the page it
    // leads to. A 302 remains only when its target was not followed.
    if (!http.run("POST", service + "/login", &credentials, service, &status, &body, false, true))
      return fail("Network error during sign-in.");
    if (status != 200 && status != 204 && status != 302) return loginFailure(status, body);
  } else {
    if (status != 200)
      return fail("Could not reach " + sibling + " (sign-in page HTTP " + std::to_string(status) + ")");
    // Not followed, so the sibling's own 302 or 303 is seen directly and taken as a successful
    // login.
    if (!http.run("POST", sibling + "/login", &credentials, sibling, &status, &body, false, false))
      return fail("Network error during sign-in.");
    if (status != 200 && status != 204 && status != 302 && status != 303) return loginFailure(status, body);
    // The login so far belongs to the sibling. This visit lets the service redirect there and back
    // and set its own session cookies, which the approval needs.
    if (!http.run("GET", service + "/sign-in/start", nullptr, service, &status, &body, true, true, &landed))
      return fail("Network error returning to Orvanta Media.");
    // Ending anywhere but on the service's own origin means the return trip did not complete,
    // whatever the status.
    if (sign_in_route(service, landed, nullptr) != 0)
      return fail("Signed in, but Orvanta Media did not take the sign-in. Try again, or use a code.");
    if (status == 400 || status == 403) return fail("This account cannot be used to sign in to Orvanta Media here.");
  }

  const FormFields approval{{"user_code", user_code}, {"action", "approve"}};
  // Sent to the service on both routes, with the form headers built from the service's own
  // cookies.
  if (!http.run("POST", service + "/device/approve", &approval, service, &status, &body, false, true))
    return fail("Network error during device approval.");
  if (status == 200) return true;
  if (status == 404) return fail("Device code expired — try again.");
  if (status == 401) return fail("Signed in, but the session was not accepted for approval (HTTP 401).");
  return fail("Approval failed (HTTP " + std::to_string(status) + "): " + json_message(body, ""));
}

}  // namespace orvanta::online
