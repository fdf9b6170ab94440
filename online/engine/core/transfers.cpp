/*
 * Sends one file over the shared upload session and blocks until an answer, a failure, a cancel or
 * the deadline. put_file streams the photo itself, while authed_upload_local first writes a
 * temporary file holding the multipart head, the photo's bytes and the tail, and posts that. Both
 * go through run_transfer, which starts the task, waits for it and fills in the outcome. Their
 * return value says only that an HTTP answer came, so the caller still has to judge the status.
 */
#include "online/engine/core/transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "online/db/db.h"
#include "online/db/ids.h"

namespace orvanta::online {
namespace {

// Set on each request as the bound for the whole transfer; a caller's own deadline is applied
// separately by orvanta_wait.
constexpr double kUploadSessionBound = 21600;  // 6 hours
constexpr size_t kCopyBlock = 1 << 20;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    // A write may take fewer bytes than asked, so the rest is offered again. An interrupted call
    // is repeated, and a result of 0 counts as failure so the loop cannot spin.
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Runs one request on the upload session and waits as the transfer limits
// say; the outcome gets the error of a failed transfer.
bool run_transfer(HttpRequest request, const TransferLimits& limits, HttpResult* result, TransferOutcome* outcome,
                  const TransferProgress& progress) {
  request.request_timeout = std::max(1.0, limits.request_timeout);
  request.resource_timeout = kUploadSessionBound;
  if (progress) request.progress = progress;
  auto task = orvanta_upload_session().start(std::move(request));
  // If no task starts, result and outcome stay as the caller set them.
  if (!task) return false;
  TransferOutcome seen;
  // When the wait ends early the task's result is not read, and an empty, unanswered one takes its
  // place.
  const bool finished = orvanta_wait(*task, limits.deadline, limits.should_cancel, &seen);
  *result = finished ? task->result() : HttpResult{};
  if (outcome) {
    outcome->cancelled = outcome->cancelled || seen.cancelled;
    outcome->timed_out = outcome->timed_out || seen.timed_out;
    // The -999 stands for a wait that was given up; the flags above tell why. An answered transfer
    // leaves the error code untouched.
    if (!result->answered) outcome->error_code = finished ? result->error_code : -999;
  }
  return result->answered;
}

}  // namespace

std::string multipart_value(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::string multipart_quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  // Line breaks are replaced first, then backslashes and quotes are escaped, so a"b becomes a\"b.
  for (char c : multipart_value(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string multipart_head(const std::string& boundary, const std::string& key, const std::string& filename) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n" + multipart_value(key) +
         "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         multipart_quoted(filename) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// The leading CRLF belongs to the delimiter, so it adds nothing to the file's content; the two
// hyphens at the end close the body.
std::string multipart_tail(const std::string& boundary) { return "\r\n--" + boundary + "--\r\n"; }

std::string multipart_temp_folder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return P_tmpdir;
}

bool put_file(const std::string& url, const std::map<std::string, std::string>& headers, const std::string& path,
              const TransferLimits& limits, int* status, TransferOutcome* outcome, const TransferProgress& progress) {
  // Cleared before the early returns, so a refused call cannot leave an old status behind.
  if (status) *status = 0;
  if (!url_parses(url) || path.empty()) return false;
  HttpRequest request;
  request.method = "PUT";
  request.url = url;
  for (const auto& [name, value] : headers) request.headers.push_back(name + ": " + value);
  request.no_default_accept = true;
  // An Accept header among the prescribed ones, in any case, lifts the suppression. The length
  // test keeps longer names such as Accept-Encoding from matching.
  for (const auto& [name, value] : headers)
    if (name.size() == 6 && strncasecmp(name.c_str(), "accept", 6) == 0) request.no_default_accept = false;
  request.body_file = path;
  HttpResult r;
  const bool answered = run_transfer(std::move(request), limits, &r, outcome, progress);
  if (status) *status = answered ? r.status : 0;
  return answered;
}

bool authed_upload_local(const std::string& url, const std::string& token, const std::string& key,
                         const std::string& path, const TransferLimits& limits, int* status, std::string* body,
                         TransferOutcome* outcome, const TransferProgress& progress) {
  if (status) *status = 0;
  if (body) body->clear();
  if (!url_parses(url)) return false;
  // A fresh UUID makes it practically impossible for the boundary to turn up inside the photo's
  // bytes.
  const std::string boundary = "orvanta-" + upper(gen_uuid());
  const std::string temp = multipart_temp_folder() + "/orvanta-upload-" + upper(gen_uuid()) + ".multipart";

  // The body is built beside nothing else: an exclusive, private file.
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // There is nothing to remove here: with O_EXCL the open also fails when the name is taken, and
  // that file would not be ours.
  if (out < 0) return false;
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ::close(out);
    ::unlink(temp.c_str());
    return false;
  }
  const std::string head = multipart_head(boundary, key, path_basename(path));
  bool ok = write_all(out, head.data(), head.size());
  // Copying in blocks of 1 MiB keeps memory use the same for any photo size.
  std::vector<char> block(kCopyBlock);
  while (ok) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // The end of the file leaves ok true, while a read error has just cleared it. A failed write
    // ends the loop through its condition.
    if (n <= 0) break;
    ok = write_all(out, block.data(), static_cast<size_t>(n));
  }
  if (ok) {
    const std::string tail = multipart_tail(boundary);
    ok = write_all(out, tail.data(), tail.size());
  }
  ::close(in);
  // Closing can report a write error that came late, in which case the body on disk may be
  // incomplete and must not be sent.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Accept: application/json", "Authorization: Bearer " + token,
                  std::string("User-Agent: ") + kOrvantaUserAgent,
                  "Content-Type: multipart/form-data; boundary=" + boundary};
  request.body_file = temp;
  HttpResult r;
  // The session reads the body from disk, so the temporary file has to stay until this call
  // returns.
  const bool answered = run_transfer(std::move(request), limits, &r, outcome, progress);
  ::unlink(temp.c_str());
  if (status) *status = answered ? r.status : 0;
  if (body) *body = answered ? r.body : std::string();
  return answered;
}

}  // namespace orvanta::online
