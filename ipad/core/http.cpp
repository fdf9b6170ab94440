#include "ipad/core/http.h"

#include <fmt/format.h>

namespace orvanta::ipad {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && isBlank(text[b])) ++b;
  std::size_t e = text.size();
  while (e > b && (isBlank(text[e - 1]) || text[e - 1] == '\r')) --e;
  return std::string(text.substr(b, e - b));
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      out.push_back('%');
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

ParseResult parse_request(std::string_view buffer, Request& request, std::size_t& consumed) {
  const std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos) return buffer.size() > kMaxHead ? too_large : incomplete;
  if (end > kMaxHead) return too_large;
  const std::string_view head = buffer.substr(0, end);
  if (head.empty()) return bad;

  std::vector<std::string_view> lines = split(head, '\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);

  Request r;
  {
    std::vector<std::string_view> words;
    std::string_view first = lines[0];
    std::size_t i = 0;
    while (i < first.size()) {
      while (i < first.size() && isBlank(first[i])) ++i;
      std::size_t j = i;
      while (j < first.size() && !isBlank(first[j])) ++j;
      if (j > i) words.push_back(first.substr(i, j - i));
      i = j;
    }
    if (words.size() < 3) return bad;
    const std::string_view target = words[1], version = words[2];
    if (version.size() < 7 || version.substr(0, 7) != "HTTP/1.") return bad;
    if (target.empty() || target[0] != '/') return bad;
    r.method = std::string(words[0]);
    r.closes = version.substr(7) == "0";  // HTTP/1.0 until it asks to be kept alive
    r.confirmsKeepAlive = r.closes;
    const std::size_t q = target.find('?');
    r.path = url_decode(target.substr(0, q));
    if (q != std::string_view::npos) {
      for (std::string_view piece : split(target.substr(q + 1), '&')) {
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
          r.query[url_decode(piece)] = "";
        else
          r.query[url_decode(piece.substr(0, eq))] = url_decode(piece.substr(eq + 1));
      }
    }
  }
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string_view l = lines[k];
    const std::size_t colon = l.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad;
    r.headers[lower(trim(l.substr(0, colon)))] = trim(l.substr(colon + 1));
  }
  std::size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    const std::string& v = it->second;
    if (v.empty() || v.size() > 9 || !allDigits(v)) return bad;
    length = std::stoul(v);
    if (length > kMaxBody) return too_large;
  }
  if (r.headers.count("transfer-encoding")) return bad;
  if (auto it = r.headers.find("connection"); it != r.headers.end()) {
    bool close = false, keepAlive = false;
    for (std::string_view option : split(it->second, ',')) {
      const std::string o = lower(trim(option));
      close = close || o == "close";
      keepAlive = keepAlive || o == "keep-alive";
    }
    r.closes = close || (r.closes && !keepAlive);
  }
  r.confirmsKeepAlive = r.confirmsKeepAlive && !r.closes;
  if (buffer.size() < end + 4 + length) return incomplete;
  r.body = std::string(buffer.substr(end + 4, length));
  request = std::move(r);
  consumed = end + 4 + length;
  return complete;
}

std::string bearer(const Request& request) {
  auto it = request.headers.find("authorization");
  if (it == request.headers.end()) return "";
  const std::string& v = it->second;
  if (v.size() < 7 || lower(std::string_view(v).substr(0, 7)) != "bearer ") return "";
  return trim(std::string_view(v).substr(7));
}

bool clean_relative_path(std::string_view text, std::string& cleaned) {
  if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos) return false;
  if (!text.empty() && text[0] == '/') return false;
  std::string out;
  for (std::string_view piece : split(text, '/')) {
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || piece[0] == '.') return false;
    if (!out.empty()) out.push_back('/');
    out += piece;
  }
  cleaned = std::move(out);
  return true;
}

bool inside(std::string_view root, std::string_view path) {
  if (root.empty() || path.empty()) return false;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (path == root) return true;
  if (path.size() <= root.size()) return false;
  return path.substr(0, root.size()) == root && path[root.size()] == '/';
}

bool parse_range(std::string_view value, int64_t size, Range& range) {
  const std::string v = trim(value);
  if (size <= 0 || v.rfind("bytes=", 0) != 0) return false;
  const std::string_view ranges = std::string_view(v).substr(6);
  if (ranges.find(',') != std::string_view::npos) return false;
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  const std::string_view first = ranges.substr(0, dash), last = ranges.substr(dash + 1);
  if (!allDigits(first) || first.size() > 15 || !allDigits(last) || last.size() > 15) return false;
  const int64_t start = std::stoll(std::string(first));
  const int64_t end = last.empty() ? size - 1 : std::stoll(std::string(last));
  if (end < start || start >= size) return false;
  range = Range{start, std::min(end, size - 1)};
  return true;
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20)
          out += fmt::format("\\u{:04x}", u);
        else
          out.push_back(c);
    }
  }
  return out;
}

std::string list_json(const std::vector<Entry>& entries) {
  std::string out = "{\"entries\":[";
  bool first = true;
  for (const Entry& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (!first) out.push_back(',');
    first = false;
    out += fmt::format("{{\"name\":\"{}\",\"dir\":{},\"size\":{},\"modified\":{}}}", json_escape(e.name),
                       e.dir ? "true" : "false", e.size, e.modified);
  }
  out += "]}";
  return out;
}

std::string response_head(int status, std::string_view content_type, int64_t content_length, const Headers& extra) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", status, reason(status), content_type);
  if (content_length >= 0) out += fmt::format("Content-Length: {}\r\n", content_length);
  out += "Cache-Control: no-store\r\n";
  for (const auto& [name, value] : extra) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  return out;
}

std::string json_response(int status, std::string_view body) {
  return response_head(status, "application/json; charset=utf-8", static_cast<int64_t>(body.size())) +
         std::string(body);
}

std::string sse_event(std::string_view event, std::string_view data) {
  return fmt::format("event: {}\ndata: {}\n\n", event, data);
}

}  // namespace orvanta::ipad
