#pragma once
// The iPad share's small HTTP/1.1: reading one request from the front of a
// connection's buffer, the request target, the bearer token, safe relative
// paths, one byte range, and the framing of answers, listings and events.
// No state, no files, no I/O.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::ipad {

struct Request {
  std::string method;
  std::string path;  // decoded, without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names lower-case
  std::string body;
  // The answer ends the connection: HTTP/1.0 without "Connection: keep-alive",
  // or any version with "Connection: close".
  bool closes = false;
  // An HTTP/1.0 request that asked to be kept alive: its answer must say
  // "Connection: keep-alive", or the peer waits for the end of the connection.
  bool confirmsKeepAlive = false;
};

enum ParseResult { incomplete = 0, complete = 1, bad = 2, too_large = 3 };

inline constexpr std::size_t kMaxHead = 16384;
inline constexpr std::size_t kMaxBody = 8192;

// Reads the first request of the buffer. Only `complete` writes the request
// and the bytes it took (head, blank line and body).
ParseResult parse_request(std::string_view buffer, Request& request, std::size_t& consumed);

std::string url_decode(std::string_view text);

// Without leading blanks and tabs, and trailing blanks, tabs and CRs.
std::string trim(std::string_view text);

// The bearer token of the "authorization" header, "" when none.
std::string bearer(const Request& request);

// The path parameter made relative to the shared folder; false for absolute
// paths, parent segments, hidden names, backslashes and NUL bytes.
bool clean_relative_path(std::string_view text, std::string& cleaned);

// Whether path is root or lies under it (byte comparison).
bool inside(std::string_view root, std::string_view path);

struct Range {
  int64_t start = 0;
  int64_t end = 0;  // inclusive
};
bool parse_range(std::string_view value, int64_t size, Range& range);

std::string json_escape(std::string_view text);

struct Entry {
  std::string name;
  bool dir = false;
  int64_t size = 0;
  int64_t modified = 0;
};
std::string list_json(const std::vector<Entry>& entries);

using Headers = std::vector<std::pair<std::string, std::string>>;
// A negative content length leaves the Content-Length line out.
std::string response_head(int status, std::string_view content_type, int64_t content_length,
                          const Headers& extra = {});
std::string json_response(int status, std::string_view body);
std::string sse_event(std::string_view event, std::string_view data);

}  // namespace orvanta::ipad
