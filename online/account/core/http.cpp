/*
 * Carries out HTTP requests on session threads over libcurl and offers blocking helpers on top. A
 * helper builds a request, and `HttpSession::start` queues it and wakes the session's thread. That
 * thread sets the transfer up, drives it and, in `finish`, turns its end into a result that
 * completes the task and wakes the waiter. Transfers are touched by the session's thread alone;
 * other threads reach it through the queue, the stop flag, the task and libcurl's wakeup. An
 * answer with any HTTP status counts as answered, while failures carry a negative code.
 */
#include "online/account/core/http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <thread>

#include <curl/curl.h>

#include "base/field_log.h"
#include "online/account/core/curl_route.h"
#include "platform/netroute/service_route.h"

namespace orvanta::online {
namespace {

// Guards the wait scale only; the route is kept by the netroute layer.
std::mutex g_settingsMu;
double g_waitScale = 1.0;

// Global setup has to come before other libcurl use, and several threads may get here first at the
// same time.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The two ends have their own sets. A text of trailing characters alone, such as CR LF with blanks
// as the leading set, has no last character to keep and gives an empty string.
std::string trim(const std::string& s, const char* lead, const char* trail) {
  const std::size_t b = s.find_first_not_of(lead);
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(trail);
  if (e == std::string::npos || e < b) return {};
  return s.substr(b, e - b + 1);
}

// Applies the scale that shortens or stretches waits: at 0.1, 30 s become 3 s.
double scaled(double seconds) { return seconds * http_settings().wait_scale; }

bool is_redirect_status(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

struct UrlParts {
  std::string scheme, host, port;
};

// The scheme, the lower-cased host and the port (the scheme's own when none
// is written) of an absolute address; none when it has no host.
std::optional<UrlParts> url_parts(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  // Without flags libcurl guesses no scheme, so an address that lacks one is refused.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      UrlParts p{scheme, host, port ? port : ""};
      // Host and scheme ignore letter case, so they are lowered once here and can be compared as
      // plain text afterwards.
      for (char& c : p.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : p.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out = p;
    }
    // libcurl allocated these strings. They are freed after the copy, also when a later part was
    // not found, as `curl_free` accepts null.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// The path of an absolute address ("/" when it has none); empty when it does not parse.
std::string url_path(const std::string& url) {
  // The path comes without the query, which keeps query values out of the log lines made from it.
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  char* path = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path)
    out = path;
  curl_free(path);
  curl_url_cleanup(u);
  return out;
}

// A redirect a request may follow: to https on the host and port it was sent to.
bool same_https_origin(const std::string& from, const std::string& to) {
  // The port counts as well: going from http to https on the same host is refused when both use
  // their default ports, since 80 is not 443.
  const auto a = url_parts(from), b = url_parts(to);
  return a && b && b->scheme == "https" && a->host == b->host && a->port == b->port;
}

}  // namespace

// The NSURLErrorDomain numbers the callers classify failures by.
int64_t url_error_code(int curl_code, long os_errno, long tls_verify_result, int file_errno) {
  // The extra arguments matter for some codes only: `file_errno` for aborts and read errors,
  // `os_errno` for a failed connect, `tls_verify_result` for a failed certificate check.
  const auto rc = static_cast<CURLcode>(curl_code);
  switch (rc) {
    case CURLE_OK: return 0;
    case CURLE_ABORTED_BY_CALLBACK:
      // Our own abort, unless the body file failed under the transfer.
      if (file_errno == 0) return -999;
      [[fallthrough]];
    case CURLE_READ_ERROR:
      // The body file: gone (-1100), a folder (-1101), not readable (-1102).
      if (file_errno == EISDIR) return -1101;
      if (file_errno == EACCES || file_errno == EPERM) return -1102;
      return -1100;
    case CURLE_OPERATION_TIMEDOUT: return -1001;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return -1003;
    case CURLE_COULDNT_CONNECT:
      // No route: the machine is not on a network.
      if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH || os_errno == ENETDOWN) return -1009;
      return -1004;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return -1005;
    case CURLE_PEER_FAILED_VERIFICATION:
      switch (tls_verify_result) {
        case 10: return -1201;  // X509_V_ERR_CERT_HAS_EXPIRED
        case 9: return -1204;   // X509_V_ERR_CERT_NOT_YET_VALID
        case 18:                // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
        case 19:                // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
        case 20: return -1203;  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        default: return -1202;  // untrusted, or issued for another name
      }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED: return -1200;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return -1002;
    case CURLE_TOO_MANY_REDIRECTS: return -1007;
    // Also takes the write error that an oversized answer causes, but `finish` looks at
    // `too_large` first and does not ask here in that case.
    default: return -1011;
  }
}

HttpSettings http_settings_from_environment() {
  const net::ServiceRoute route = net::service_route_from_environment();
  HttpSettings s;
  s.connect_to = route.connect_to;
  s.ca_file = route.ca_file;
  return s;
}

// Gives a copy, so a later change does not reach into transfers that were set up with it.
HttpSettings http_settings() {
  HttpSettings s;
  {
    std::lock_guard<std::mutex> l(g_settingsMu);
    s.wait_scale = g_waitScale;
  }
  // The route is the one table the WebSocket layer reads too.
  const net::ServiceRoute route = net::service_route();
  s.connect_to = route.connect_to;
  s.ca_file = route.ca_file;
  return s;
}

void set_http_settings(const HttpSettings& settings) {
  net::set_service_route({settings.connect_to, settings.ca_file});
  std::lock_guard<std::mutex> l(g_settingsMu);
  // A scale of zero or less would turn waits into none, so it falls back to 1.
  g_waitScale = settings.wait_scale > 0 ? settings.wait_scale : 1.0;
}

void http_global_init() { curl_init_once(); }

// Names an address for the log by host, port and path. One that does not parse is not quoted,
// since it cannot be split into parts to leave out.
std::string request_place(const std::string& url) {
  curl_init_once();
  const auto parts = url_parts(url);
  if (!parts) return "an address";
  return parts->host + ":" + parts->port + url_path(url);
}

void log_answer_too_large(const std::string& method, const std::string& url, std::size_t limit) {
  orvanta_field_logf("[Orvanta][HTTP] {} {}: the answer is over {} bytes, so it was cut off and not used", method,
                     request_place(url), limit);
}

void log_answer_too_late(const std::string& method, const std::string& url, double seconds) {
  orvanta_field_logf("[Orvanta][HTTP] {} {}: no whole answer within {:g} s, so the request was given up", method,
                     request_place(url), seconds);
}

// Asks for a host besides a valid form. `HttpSession::start` relies on this and returns null for
// an address that fails.
bool url_parses(const std::string& url) {
  curl_init_once();
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  if (ok) {
    char* host = nullptr;
    ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

// ---------------------------------------------------------------- tasks

bool HttpTask::wait_for(double seconds) {
  std::unique_lock<std::mutex> l(mu_);
  // Zero or less asks for the present state without waiting.
  if (seconds <= 0) return done_;
  // The test inside the wait covers a task that was done before the wait began, and wakeups
  // without cause.
  return cv_.wait_for(l, std::chrono::duration<double>(seconds), [this] { return done_; });
}

bool HttpTask::finished() const {
  std::lock_guard<std::mutex> l(mu_);
  return done_;
}

// Only asks for the end. The result still comes from the session's thread, so a caller that needs
// it has to wait afterwards.
void HttpTask::cancel() {
  cancel_.store(true);
  if (wake_) wake_();
}

HttpResult HttpTask::result() const {
  std::lock_guard<std::mutex> l(mu_);
  return result_;
}

void HttpTask::complete(HttpResult r) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The first result stands; a later one is dropped, so a reader never sees the result change.
    if (done_) return;
    result_ = std::move(r);
    done_ = true;
  }
  // Called after the lock is released, so a woken waiter does not run straight into it.
  cv_.notify_all();
}

// ---------------------------------------------------------------- sessions

struct HttpSession::Impl {
  // One transfer with all that it owns. It is held by pointer and stays at one address, because
  // libcurl's callbacks are given that address.
  struct Running {
    CURL* easy = nullptr;
    std::shared_ptr<HttpTask> task;
    HttpRequest request;
    curl_slist* headers = nullptr;
    curl_slist* connect_to = nullptr;
    std::string response;
    std::string retry_after;
    FILE* file = nullptr;        // the body file, when the body comes from one
    curl_off_t file_size = 0;
    curl_off_t file_read = 0;
    int file_errno = 0;
    // Starts at -1 so that the first report, zero bytes sent, counts as a change.
    curl_off_t last_sent = -1;
    std::string current_url;  // the address asked now (after the redirects followed)
    int redirects = 0;
    bool too_large = false;   // the answer went past `request.max_body`
    // The handle must be out of the multi handle before this runs; `finish` sees to that. The
    // lists and the file may go here because the transfer has ended by then.
    ~Running() {
      if (file) std::fclose(file);
      if (headers) curl_slist_free_all(headers);
      if (connect_to) curl_slist_free_all(connect_to);
      if (easy) curl_easy_cleanup(easy);
    }
  };

  Options options;
  CURLM* multi = nullptr;
  // Guards `incoming` and `stopping`, the two fields other threads change. `running` is left to
  // the session's thread and needs no lock.
  std::mutex mu;
  std::vector<std::unique_ptr<Running>> incoming;
  bool stopping = false;
  std::map<CURL*, std::unique_ptr<Running>> running;
  std::thread thread;

  // Past the request's limit the write fails, which ends the transfer and
  // closes its connection.
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Running*>(user);
    const size_t bytes = size * n;
    // Written as a subtraction because adding the sizes could overflow under a very large limit.
    // With a limit of 100 and 90 held, 10 more bytes fit and 11 end the transfer.
    if (bytes > r->request.max_body - std::min(r->request.max_body, r->response.size())) {
      r->too_large = true;
      return 0;
    }
    r->response.append(data, bytes);
    return bytes;
  }
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Running*>(user);
    // libcurl passes header lines without a closing zero, so the length has to go along.
    const std::string line(data, size * n);
    if (line == "\r\n" || line == "\n") {
      // The head is whole: a body announced over the limit is not waited for.
      long code = 0;
      curl_off_t announced = -1;
      curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      // Interim answers below 200 have no body of their own to judge. An unknown length is
      // reported as -1 and passes; `on_body` then counts the bytes as they come.
      if (code >= 200 && announced > 0 && static_cast<std::uint64_t>(announced) > r->request.max_body) {
        r->too_large = true;
        return 0;
      }
    } else if (line.rfind("HTTP/", 0) == 0) {
      r->retry_after.clear();  // a new answer (after a redirect or an interim one)
    } else if (line.size() > 12 && strncasecmp(line.c_str(), "retry-after:", 12) == 0) {
      r->retry_after = trim(line.substr(12), " \t", " \t\r\n");
    }
    return size * n;
  }
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* r = static_cast<Running*>(user);
    // Runs on the session's thread, so a slow progress handler holds up every transfer of the
    // session. Calls without news are left out.
    if (r->request.progress && ulnow != r->last_sent) {
      r->last_sent = ulnow;
      r->request.progress(static_cast<int64_t>(ulnow), static_cast<int64_t>(ultotal));
    }
    // Anything but zero makes libcurl abort the transfer, which is how a cancel reaches one that
    // is under way.
    return r->task->cancel_requested() ? 1 : 0;
  }
  // The body file, read as libcurl sends. A file that ends before its
  // declared length stops the transfer rather than leave the peer waiting.
  static size_t on_read(char* buffer, size_t size, size_t n, void* user) {
    auto* r = static_cast<Running*>(user);
    const size_t want = size * n;
    if (want == 0) return 0;
    const size_t got = std::fread(buffer, 1, want, r->file);
    r->file_read += static_cast<curl_off_t>(got);
    if (got < want && std::ferror(r->file)) {
      r->file_errno = errno ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    // With 1000 bytes declared and the file cut to 600, the read after those 600 gives nothing and
    // lands here. libcurl reports it as an abort, and the recorded errno lets `url_error_code`
    // tell it from a cancel.
    if (got == 0 && r->file_read < r->file_size) {
      r->file_errno = ENOENT;
      return CURL_READFUNC_ABORT;
    }
    return got;
  }

  // Back to a place in the body file: libcurl sends the body again when a
  // kept connection dies under the request and it tries a fresh one.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* r = static_cast<Running*>(user);
    if (origin != SEEK_SET || offset < 0 || ::fseeko(r->file, offset, SEEK_SET) != 0) return CURL_SEEKFUNC_CANTSEEK;
    // The count has to follow the position, or the test for a short file in `on_read` would be
    // wrong on the second sending.
    r->file_read = offset;
    return CURL_SEEKFUNC_OK;
  }

  // Opens the body file; false (with its errno recorded) when it cannot be
  // read.
  static bool open_body_file(Running& r) {
    // The "e" closes the file in any program started meanwhile, so the descriptor is not
    // inherited.
    r.file = std::fopen(r.request.body_file.c_str(), "rbe");
    if (!r.file) {
      r.file_errno = errno ? errno : ENOENT;
      return false;
    }
    struct stat st {};
    // Opening a folder for reading can succeed, so it is ruled out here and gets an errno of its
    // own.
    if (::fstat(fileno(r.file), &st) != 0 || S_ISDIR(st.st_mode)) {
      r.file_errno = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EIO);
      return false;
    }
    // Taken once and declared as the body's length; `on_read` measures the file against it.
    r.file_size = static_cast<curl_off_t>(st.st_size);
    return true;
  }

  // Hands libcurl pointers into `r`, so `r` must neither move nor go away before the transfer is
  // over.
  void configure(Running& r, const HttpSettings& settings) {
    CURL* e = r.easy;
    const HttpRequest& s = r.request;
    curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are looked at in `finish`: libcurl itself follows none.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    apply_service_route(e, settings, &r.connect_to);
    for (const auto& h : s.headers) r.headers = curl_slist_append(r.headers, h.c_str());
    // A header name with nothing after the colon removes the one libcurl would add. Without this,
    // larger bodies could wait for the peer's go-ahead first.
    r.headers = curl_slist_append(r.headers, "Expect:");
    if (s.no_default_accept) r.headers = curl_slist_append(r.headers, "Accept:");
    // libcurl labels a POST as form data on its own; a request without a body should not claim a
    // type.
    if (!s.has_body && !r.file) r.headers = curl_slist_append(r.headers, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headers);
    if (r.file) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, &r);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Impl::on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &r);
      // PUT is an upload to libcurl. Other methods with a body file are sent as a POST that reads
      // from the callback, with the method name replaced where it differs.
      if (s.method == "PUT") {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, r.file_size);
      } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // With the length known, the body goes out with a declared size instead of in chunks.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, r.file_size);
        if (s.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, s.method.c_str());
      }
    } else if (s.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (s.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
      // libcurl keeps this pointer and does not copy the body, which stays in `r.request` until
      // the end. The size set before it allows zero bytes inside the body and an empty one.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.request.body.data());
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, s.method.c_str());
      if (s.has_body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.request.body.data());
      }
    }
    const double idle = s.request_timeout > 0 ? s.request_timeout : 60;
    // Like the idle limit (curl counts it in whole seconds), the connect
    // allowance never drops below a second: a TLS handshake on a busy machine
    // can take longer than a shortened wait.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(std::max(1.0, idle) * 1000)));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds and at least one: 0.3 gives 1 and 2.4 gives 3. A zero would turn
    // the limit off.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, std::ceil(idle))));
    if (s.resource_timeout > 0)
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(s.resource_timeout * 1000)));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r);
  }

  // A redirect answer: followed when the request allows it (the same
  // request again at the new address), else the request ends without an
  // answer. True when the request goes on.
  bool follow_redirect(CURL* easy, Running& r, long code, bool* refused) {
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // Copied at once, because the text belongs to the handle, which is set up anew below.
    const std::string next = location ? location : "";
    // At most ten redirects are followed, which ends a loop between two addresses. The comparison
    // is with the address asked last, not the first one.
    if (r.request.follow_same_host_redirects && r.redirects < 10 && same_https_origin(r.current_url, next)) {
      ++r.redirects;
      r.current_url = next;
      r.response.clear();
      r.retry_after.clear();
      // A handle has to leave the multi handle and join it again to start another transfer; its
      // new address is set in between.
      curl_multi_remove_handle(multi, easy);
      curl_easy_setopt(easy, CURLOPT_URL, r.current_url.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_multi_add_handle(multi, easy);
      return true;
    }
    const auto to = url_parts(next);
    // Only the host is logged, since the rest of a redirect address can hold private values.
    orvanta_field_logf("[Orvanta][HTTP] redirect not followed: HTTP {} to {}", code,
                       to ? to->host : std::string("no address"));
    *refused = true;
    return false;
  }

  void finish(CURL* easy, CURLcode rc) {
    auto it = running.find(easy);
    // A transfer already finished is no longer in the map, so a second call for it does nothing.
    if (it == running.end()) return;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    bool refused = false;
    // When a redirect is followed, the entry stays in `running` and the task stays open. A
    // cancelled request is not sent on.
    if (rc == CURLE_OK && is_redirect_status(code) && !it->second->task->cancel_requested() &&
        follow_redirect(easy, *it->second, code, &refused))
      return;
    std::unique_ptr<Running> r = std::move(it->second);
    running.erase(it);
    // Has to come before `r` is destroyed at the end of this function, as that cleans up the
    // handle.
    curl_multi_remove_handle(multi, easy);
    HttpResult result;
    // The order decides the meaning. A refused redirect did end well for libcurl and would
    // otherwise pass as an answer, while an answer that came in whole is kept even if a cancel
    // arrived just after.
    if (refused) {
      result.error_code = kRedirectRefused;
    } else if (r->too_large) {
      result.error_code = kAnswerTooLarge;
      log_answer_too_large(r->request.method, r->current_url, r->request.max_body);
    } else if (rc == CURLE_OK && code > 0) {
      result.answered = true;
      result.status = static_cast<int>(code);
      result.body = std::move(r->response);
      result.retry_after = r->retry_after;
    } else if (r->task->cancel_requested()) {
      result.error_code = -999;
    } else {
      long osErrno = 0, verify = 0;
      // Read while the handle still exists; these details are gone once it is cleaned up.
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      result.error_code = url_error_code(rc, osErrno, verify, r->file_errno);
    }
    r->task->complete(std::move(result));
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Running>> fresh;
      bool stop;
      {
        std::lock_guard<std::mutex> l(mu);
        // Takes the whole queue in one step, so `start` is blocked for a moment only and not while
        // transfers are set up.
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& f : fresh) f->task->cancel();
        // Sets the flag first so that `finish` reports a cancel, -999, rather than a network
        // failure.
        for (auto& [easy, r] : running) r->task->cancel();
        // The handles are copied out because `finish` erases from `running`, which would break a
        // loop over it.
        std::vector<CURL*> all;
        for (auto& [easy, r] : running) all.push_back(easy);
        for (CURL* e : all) finish(e, CURLE_ABORTED_BY_CALLBACK);
        // These have no handle yet and are unknown to `finish`, so their tasks are completed
        // directly; otherwise a waiter would never wake.
        for (auto& f : fresh) {
          HttpResult cancelled;
          cancelled.error_code = -999;
          f->task->complete(cancelled);
        }
        return;
      }
      // Read once a round and used for new requests only, so a changed setting takes effect from
      // the next one started.
      const HttpSettings settings = http_settings();
      for (auto& f : fresh) {
        f->easy = curl_easy_init();
        if (!f->easy) {
          HttpResult failed;
          failed.error_code = -1011;
          f->task->complete(failed);
          continue;
        }
        // A body file that cannot be opened fails the request before any connection is made.
        if (!f->request.body_file.empty() && !open_body_file(*f)) {
          HttpResult failed;
          failed.error_code = url_error_code(CURLE_READ_ERROR, 0, 0, f->file_errno);
          f->task->complete(failed);
          continue;
        }
        configure(*f, settings);
        f->current_url = f->request.url;
        // Kept apart because `f` is empty once it has moved into the map.
        CURL* e = f->easy;
        running.emplace(e, std::move(f));
        curl_multi_add_handle(multi, e);
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        // Handle and result are passed by value: `finish` takes the handle out, after which `m`
        // must not be read.
        if (m->msg == CURLMSG_DONE) finish(m->easy_handle, m->data.result);
      }
      // Cancelled requests that are stuck waiting on the network.
      std::vector<CURL*> cancelled;
      for (auto& [easy, r] : running)
        if (r->task->cancel_requested()) cancelled.push_back(easy);
      for (CURL* e : cancelled) finish(e, CURLE_ABORTED_BY_CALLBACK);
      // Sleeps up to 100 ms with transfers running and 1 s without. Network activity or a wakeup
      // from `start`, `cancel` or the destructor ends it sooner.
      curl_multi_poll(multi, nullptr, 0, running.empty() ? 1000 : 100, nullptr);
    }
  }
};

HttpSession::HttpSession(Options options) : impl_(std::make_unique<Impl>()) {
  curl_init_once();
  impl_->options = options;
  impl_->multi = curl_multi_init();
  if (options.max_host_connections > 0)
    curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, options.max_host_connections);
  // Started last, since the thread uses the multi handle at once. It holds a bare pointer to the
  // Impl, which the destructor keeps until the thread has been joined.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

// The order matters: set the flag, wake the thread, join it, and only then free the multi handle
// it works with. Tasks still open end with -999, so their waiters are released.
HttpSession::~HttpSession() {
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.joinable()) impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
}

std::shared_ptr<HttpTask> HttpSession::start(HttpRequest request) {
  if (!url_parses(request.url)) return nullptr;
  auto task = std::make_shared<HttpTask>();
  // The task keeps the bare multi handle, so a task may be cancelled only while its session
  // exists.
  task->wake_ = [multi = impl_->multi] { curl_multi_wakeup(multi); };
  auto r = std::make_unique<Impl::Running>();
  r->task = task;
  r->request = std::move(request);
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    // Tested under the same lock as the queue, so a request cannot slip in after the thread has
    // taken its last batch.
    if (impl_->stopping) {
      HttpResult cancelled;
      cancelled.error_code = -999;
      task->complete(cancelled);
      return task;
    }
    impl_->incoming.push_back(std::move(r));
  }
  curl_multi_wakeup(impl_->multi);
  return task;
}

HttpSession& orvanta_shared_session() {
  static HttpSession session(HttpSession::Options{});
  return session;
}

// A session has its own thread and connections, so requests here do not compete with those of the
// other sessions for a place. At most six connections go to one host; further requests wait inside
// libcurl.
HttpSession& orvanta_control_session() {
  static HttpSession session(HttpSession::Options{6});
  return session;
}

HttpSession& orvanta_upload_session() {
  static HttpSession session(HttpSession::Options{16});
  return session;
}

// ---------------------------------------------------------------- waiting

bool orvanta_wait(HttpTask& task, double deadline, const std::function<bool()>& cancel_test,
                  TransferOutcome* outcome) {
  using clock = std::chrono::steady_clock;
  // Zero or less means that no deadline applies; only the task's end or `cancel_test` stops the
  // wait then.
  const bool hasDeadline = deadline > 0;
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(deadline));
  // True means finished, not successful: a failed request also comes through here, and its code is
  // in the outcome.
  auto finishedOk = [&] {
    if (outcome) outcome->error_code = task.result().error_code;
    return true;
  };
  // Waits before the first test, so a quick request ends without `cancel_test` being asked. After
  // that it is asked about every quarter of a second.
  if (task.wait_for(0.25)) return finishedOk();
  for (;;) {
    if (cancel_test && cancel_test()) {
      if (outcome) outcome->cancelled = true;
      break;
    }
    if (hasDeadline && clock::now() >= end) {
      if (outcome) outcome->timed_out = true;
      break;
    }
    if (task.wait_for(0.25)) return finishedOk();
  }
  task.cancel();
  // Gives the session's thread up to five seconds to let go of the request. The outcome is a
  // cancel even if an answer arrives in that time.
  task.wait_for(5.0);
  if (outcome) outcome->error_code = -999;
  return false;
}

// ---------------------------------------------------------------- helpers

namespace {

std::vector<std::string> service_headers(const std::string& token, bool always_bearer) {
  std::vector<std::string> h{"Accept: application/json", std::string("User-Agent: ") + kOrvantaUserAgent};
  // With `always_bearer` the header is sent for an empty token too; otherwise an empty token means
  // a request without credentials.
  if (always_bearer || !token.empty()) h.push_back("Authorization: Bearer " + token);
  return h;
}

// Waits for the task; one that is not finished by then is cancelled, which
// closes its connection, and logged.
bool wait_or_give_up(HttpTask& task, const HttpRequest& request, double seconds) {
  // Does not wait again after the cancel: the session holds its own share of the task and ends it
  // later.
  if (task.wait_for(seconds)) return true;
  task.cancel();
  log_answer_too_late(request.method, request.url, seconds);
  return false;
}

}  // namespace

bool authed_request(const std::string& method, const std::string& url, const std::string& token, int* status,
                    std::string* body, std::string* retry_after, std::size_t max_body) {
  // Returns before the outputs are touched. After this point they are always set, to 0 and empty
  // strings when no answer came.
  if (!url_parses(url)) return false;
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = service_headers(token, false);
  request.has_body = false;
  request.request_timeout = scaled(60);
  request.max_body = max_body;
  // A token is a credential: it goes to the address asked and nowhere else.
  request.follow_same_host_redirects = method == "GET" && token.empty();
  auto task = orvanta_shared_session().start(request);
  HttpResult r;
  // The wait bounds the whole exchange: a peer that drips its answer, or
  // never ends it, is not left holding a connection.
  if (task && wait_or_give_up(*task, request, scaled(30))) r = task->result();
  if (status) *status = r.answered ? r.status : 0;
  if (body) *body = r.answered ? r.body : std::string();
  if (retry_after) *retry_after = r.answered ? r.retry_after : std::string();
  // True for any answer, a 404 or 500 included, so callers have to look at the status as well.
  return r.answered;
}

bool authed_get(const std::string& url, const std::string& token, int* status, std::string* body) {
  return authed_request("GET", url, token, status, body, nullptr);
}

bool authed_get(const std::string& url, const std::string& token, int* status, std::string* body,
                std::string* retry_after, std::size_t max_body) {
  return authed_request("GET", url, token, status, body, retry_after, max_body);
}

bool authed_post(const std::string& url, const std::string& token, int* status, std::string* body) {
  return authed_request("POST", url, token, status, body, nullptr);
}

bool orvanta_authed_post(const std::string& url, const std::string& token, const std::string& payload,
                         const std::string& content_type, int* status, std::string* out_body,
                         std::string* retry_after, double timeout) {
  if (!url_parses(url)) return false;
  // Keeps a zero or negative timeout from giving up at once.
  const double t = std::max(1.0, timeout);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = service_headers(token, true);
  request.headers.push_back("Content-Type: " + content_type);
  request.body = payload;
  request.has_body = true;
  request.request_timeout = scaled(t);
  request.resource_timeout = scaled(600);
  auto task = orvanta_control_session().start(request);
  HttpResult r;
  if (task) {
    // The wait cancels what outlasts it.
    if (orvanta_wait(*task, scaled(t + 2), {}, nullptr)) r = task->result();
    else log_answer_too_late(request.method, url, scaled(t + 2));
  }
  if (status) *status = r.answered ? r.status : 0;
  if (out_body) *out_body = r.answered ? r.body : std::string();
  if (retry_after) *retry_after = r.answered ? r.retry_after : std::string();
  return r.answered;
}

bool authed_post_fields(const std::string& url, const std::string& token, const FormFields& fields, int* status,
                        std::string* body, std::string* retry_after, double timeout) {
  return orvanta_authed_post(url, token, form_encode(fields), "application/x-www-form-urlencoded", status, body,
                             retry_after, timeout);
}

bool authed_post_json(const std::string& url, const std::string& token, const std::string& json, int* status,
                      std::string* body, std::string* retry_after) {
  return orvanta_authed_post(url, token, json, "application/json", status, body, retry_after, 60);
}

// Sends no Authorization header, which suits the sign-in requests made before a token exists. A
// bad address, a timeout and a failed transfer all leave `answered` false.
PostFormResult post_form(const std::string& url, const FormFields& fields) {
  PostFormResult out;
  if (!url_parses(url)) return out;
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json",
                  std::string("User-Agent: ") + kOrvantaUserAgent};
  request.body = form_encode(fields);
  request.has_body = true;
  request.request_timeout = scaled(60);
  auto task = orvanta_shared_session().start(request);
  if (!task || !wait_or_give_up(*task, request, scaled(30))) return out;
  const HttpResult r = task->result();
  if (!r.answered) return out;
  out.answered = true;
  out.status = r.status;
  out.body = r.body;
  return out;
}

// ---------------------------------------------------------------- Retry-After

namespace {

// Takes the first three letters or the full name in any letter case: "Mar" and "march" match,
// "Marc" and "Ma" do not.
int index_of_name(const std::string& word, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string full = names[i];
    if (strncasecmp(word.c_str(), full.c_str(), 3) == 0 &&
        (word.size() == 3 || strcasecmp(word.c_str(), full.c_str()) == 0))
      return i;
  }
  return -1;
}

// "%a, %d %b %Y %H:%M:%S" in English, read as UTC; anything after the seconds
// is ignored. Locale-independent on purpose.
bool read_http_date(const std::string& s, std::time_t* out) {
  static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  auto word = [&] {
    const std::size_t b = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(b, i - b);
  };
  // Reads at most `maxDigits` digits and leaves the rest in place, so the caller's next step meets
  // them. No digit at all is a failure.
  auto number = [&](int maxDigits, int* v) {
    skipBlanks();
    int n = 0, digits = 0;
    while (i < s.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(s[i]))) {
      n = n * 10 + (s[i++] - '0');
      ++digits;
    }
    *v = n;
    return digits > 0;
  };
  auto expect = [&](char c) {
    skipBlanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  skipBlanks();
  // The weekday must be a known name, but it is not compared with the date.
  if (index_of_name(word(), days, 7) < 0) return false;
  if (!expect(',')) return false;
  int day, year, hour, minute, second;
  if (!number(2, &day) || day < 1 || day > 31) return false;
  skipBlanks();
  const int month = index_of_name(word(), months, 12);
  if (month < 0) return false;
  if (!number(4, &year)) return false;
  if (!number(2, &hour) || hour > 23 || !expect(':')) return false;
  if (!number(2, &minute) || minute > 59 || !expect(':')) return false;
  // Up to 61 leaves room for leap seconds, as the C time structure once did.
  if (!number(2, &second) || second > 61) return false;
  // Zeroed first, so that fields not read from the text hold no leftovers. Years count from 1900
  // and months from 0: 1994 is stored as 94, November as 10.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  *out = timegm(&tm);
  return true;
}

}  // namespace

// Accepts both forms of the header, a number of seconds or a date. -1 means absent or unreadable,
// which differs from 0, retry now.
int64_t retry_after_seconds(const std::string& header, int64_t now_unix) {
  const std::string t = trim(header, " \t", " \t\r\n");
  if (t.empty()) return -1;
  bool digits = true;
  for (char c : t) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // More than nine digits are capped, because `stoll` throws on a number too long for its type.
    if (t.size() > 9) return 999999999;
    return std::stoll(t);
  }
  std::time_t when;
  if (!read_http_date(t, &when)) return -1;
  const int64_t left = static_cast<int64_t>(when) - now_unix;
  // A date already past gives 0 instead of a negative wait, which could be mistaken for -1; one 90
  // seconds ahead gives 90.
  return left < 0 ? 0 : left;
}

}  // namespace orvanta::online
