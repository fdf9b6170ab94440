#pragma once
// The one HTTP layer of the online side (libcurl, TLS verification always on).
// Requests run on a session's own thread; callers block in the helpers below
// for a bounded time and get back whether an HTTP answer came, its status,
// its body and, where asked, the raw Retry-After text. Nothing here retries,
// parses JSON or interprets a status.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "online/account/core/json_form.h"

namespace orvanta::online {

inline constexpr const char* kOrvantaUserAgent = "OrvantaPhotoTetherOnline/1.0 (macOS)";

// How the service is reached. By default: the connect-to entries of
// ORVANTA_MEDIA_CONNECT_TO ("host:443:127.0.0.1:port", comma-separated) and the
// CA file of ORVANTA_MEDIA_CA_FILE (only that CA is trusted then), read at the
// first request. Both are the process's service route (platform/netroute),
// which the WebSocket layer follows too: setting them here sets it. `wait_scale` shortens every wait bound and request time-out
// (tests only; 1 in the application).
struct HttpSettings {
  std::vector<std::string> connect_to;
  std::string ca_file;
  double wait_scale = 1.0;
};
HttpSettings http_settings();
void set_http_settings(const HttpSettings& settings);
HttpSettings http_settings_from_environment();

// What one request came back with.
struct HttpResult {
  bool answered = false;     // an HTTP answer arrived without a transport error
  int status = 0;
  std::string body;
  std::string retry_after;   // the header's text when present and not empty
  int64_t error_code = 0;    // a URL-loading error code of a failed request, 0 otherwise
};

// Filled by orvanta_wait: the error of a failed transfer (-999 when the wait
// gave up and cancelled it), whether the cancel test fired, whether the
// deadline passed.
struct TransferOutcome {
  int64_t error_code = 0;
  bool cancelled = false;
  bool timed_out = false;
};

// What an answer may hold. Past it the transfer ends, its connection is
// closed and the request has no answer (kAnswerTooLarge). One record, a batch
// or a line-up state fits the first many times over; the second is for the
// lists of an account or an album: its albums, a line-up's rows, pre-order
// names, a gallery's photos.
inline constexpr std::size_t kAnswerLimit = std::size_t{1} << 20;
inline constexpr std::size_t kListAnswerLimit = std::size_t{16} << 20;

// The error code of an answer over its limit (the platform's "resource
// exceeds maximum size").
inline constexpr int64_t kAnswerTooLarge = -1103;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool has_body = false;
  double request_timeout = 60;   // seconds without progress (and to connect)
  double resource_timeout = 0;   // whole request; 0 for none
  // Bytes of the answer's body kept (an announced length over it ends the
  // request at its head).
  std::size_t max_body = kAnswerLimit;
  // A body streamed from this file with its length (never chunked) instead
  // of `body`: the method's body ("PUT" uploads, "POST" posts it).
  std::string body_file;
  // Leaves out libcurl's own "Accept: */*" (a storage PUT carries only the
  // headers its target names).
  bool no_default_accept = false;
  // Bytes of the body sent so far and expected in all; called on the
  // session's thread, so it must be quick.
  std::function<void(int64_t sent, int64_t expected)> progress;
  // Redirects are never followed unless this is set, and then only to https
  // on the request's own host and port, at most ten. A redirect that is not
  // followed (301, 302, 303, 307, 308) is no answer: the result carries
  // kRedirectRefused and the field log gets its status and the host its
  // Location names, never its body.
  bool follow_same_host_redirects = false;
};

// The error code of a redirect that was not followed (the platform's "too
// many redirects": none is allowed).
inline constexpr int64_t kRedirectRefused = -1007;

// The URL-loading error code (the platform's NSURLErrorDomain numbers) of a
// failed transfer, from libcurl's result, the socket's errno, the TLS
// verification result and the errno of reading a body file (0 when none).
// The one table of the online side; docs/online.md lists it.
int64_t url_error_code(int curl_code, long os_errno, long tls_verify_result, int file_errno);

// One running request: its completion signal and its records.
class HttpTask {
 public:
  // True once the request has finished (answered, failed or cancelled).
  bool wait_for(double seconds);
  bool finished() const;
  // Cancels a running request; its completion then comes soon.
  void cancel();
  bool cancel_requested() const { return cancel_.load(); }
  // Valid once finished.
  HttpResult result() const;

 private:
  friend class HttpSession;
  void complete(HttpResult r);
  std::function<void()> wake_;  // tells the session's thread about a cancel
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  HttpResult result_;
  std::atomic<bool> cancel_{false};
};

// A set of connections with their own thread (a libcurl multi handle).
class HttpSession {
 public:
  struct Options {
    long max_host_connections = 0;  // 0: no limit
  };
  explicit HttpSession(Options options);
  ~HttpSession();  // cancels what still runs
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts the request; a URL that does not parse gives null and sends nothing.
  std::shared_ptr<HttpTask> start(HttpRequest request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shared session (GET and bodiless POST) and the control session (form and
// JSON POST: at most 6 connections per host, 600 s per request). Created on
// first use, never torn down before exit.
HttpSession& orvanta_shared_session();
HttpSession& orvanta_control_session();
// The upload session (file transfers): at most 16 connections per host;
// each transfer is also bounded by 6 hours.
HttpSession& orvanta_upload_session();

// Sets up libcurl (and OpenSSL under it) once; the first request or URL
// check does it too, on whichever thread it runs.
void http_global_init();

// Whether the text parses as an absolute URL with a host.
bool url_parses(const std::string& url);

// The completion wait: true when the task finished before the deadline
// (seconds from now; none when not above 0) and before the cancel test fired.
// Checks every 250 ms; on giving up it cancels the task and waits up to 5 s for
// its completion.
bool orvanta_wait(HttpTask& task, double deadline, const std::function<bool()>& cancel_test,
                  TransferOutcome* outcome);

// GET or POST without a body on the shared session; "Authorization" only for a
// non-empty token; at most 30 s for the whole exchange, after which the
// request is cancelled and its connection closed. An answer over `max_body`
// is no answer. Outputs may be null. A URL that does not parse returns false
// and leaves the outputs alone. Only a GET without a token follows redirects
// (https, the same host); every other request of the helpers below carries a
// credential or a body and follows none. Every answer given up (too late, too
// large) is one field-log line.
bool authed_request(const std::string& method, const std::string& url, const std::string& token, int* status,
                    std::string* body, std::string* retry_after, std::size_t max_body = kAnswerLimit);
bool authed_get(const std::string& url, const std::string& token, int* status, std::string* body);
bool authed_get(const std::string& url, const std::string& token, int* status, std::string* body,
                std::string* retry_after, std::size_t max_body = kAnswerLimit);
bool authed_post(const std::string& url, const std::string& token, int* status, std::string* body);

// POST with a body on the control session; "Authorization: Bearer <token>"
// always sent; request time-out max(1, timeout), wait max(1, timeout) + 2 s,
// after which the request is cancelled; answers up to kAnswerLimit.
bool orvanta_authed_post(const std::string& url, const std::string& token, const std::string& body,
                         const std::string& content_type, int* status, std::string* out_body,
                         std::string* retry_after, double timeout);
bool authed_post_fields(const std::string& url, const std::string& token, const FormFields& fields, int* status,
                        std::string* body, std::string* retry_after, double timeout);
bool authed_post_json(const std::string& url, const std::string& token, const std::string& json, int* status,
                      std::string* body, std::string* retry_after);

// The device sign-in's form POST on the shared session, waiting at most 30 s
// (then cancelled); answers up to kAnswerLimit.
struct PostFormResult {
  int status = 0;
  std::string body;
  bool answered = false;
};
PostFormResult post_form(const std::string& url, const FormFields& fields);

// Where a request went, for the field log: "host:port/path" (no query, which
// may carry a key); "an address" when it does not parse.
std::string request_place(const std::string& url);
// The one field-log line of an answer given up: over its limit, or not whole
// within the wait.
void log_answer_too_large(const std::string& method, const std::string& url, std::size_t limit);
void log_answer_too_late(const std::string& method, const std::string& url, double seconds);

// Whole seconds of a Retry-After text: digits (more than 9 give 999999999),
// or an HTTP date minus now (not below 0); -1 when empty or unreadable.
int64_t retry_after_seconds(const std::string& header, int64_t now_unix);

}  // namespace orvanta::online
