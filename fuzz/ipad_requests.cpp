// The iPad share's request reading, as a connection's buffer holds it: the
// requests at its front one after another, and for each its bearer token,
// its path parameter made relative and escaped for JSON, and its Range on a
// file whose size the input gives. What the reader promises is checked on
// every one.
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.h"
#include "fuzz_support.h"
#include "ipad/core/http.h"

namespace ipad = orvanta::ipad;
using orvanta::fuzz::require;

namespace {

bool hasHiddenOrParentPiece(const std::string& path) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string piece = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (piece.empty() || piece[0] == '.') return true;
    if (slash == std::string::npos) return false;
    at = slash + 1;
  }
}

void checkRequest(const ipad::Request& r, std::string_view taken) {
  require(r.body.size() <= ipad::kMaxBody, "a body over the limit");
  require(taken.size() >= r.body.size() + 4 && taken.substr(taken.size() - r.body.size()) == r.body,
          "the body is not the end of what was taken");
  require(taken.substr(taken.size() - r.body.size() - 4, 4) == "\r\n\r\n", "the head does not end in a blank line");
  require(taken.size() - r.body.size() - 4 <= ipad::kMaxHead, "a head over the limit");
  for (const auto& [name, value] : r.headers)
    for (char c : name) require(c < 'A' || c > 'Z', "a header name not lower-cased");

  const std::string token = ipad::bearer(r);
  require(token == ipad::trim(token), "a bearer token with blanks around it");

  auto path = r.query.find("path");
  std::string cleaned = "unchanged";
  if (ipad::clean_relative_path(path == r.query.end() ? "" : path->second, cleaned)) {
    require(cleaned.find('\\') == std::string::npos && cleaned.find('\0') == std::string::npos,
            "a cleaned path with a backslash or NUL");
    require(cleaned.empty() || !hasHiddenOrParentPiece(cleaned), "a cleaned path with an empty, hidden or parent piece");
    std::string again;
    require(ipad::clean_relative_path(cleaned, again) && again == cleaned, "cleaning a cleaned path changes it");
    require(ipad::inside("/root", cleaned.empty() ? "/root" : "/root/" + cleaned), "a cleaned path outside its root");
  } else {
    require(cleaned == "unchanged", "a refused path was written");
  }

  // Names and paths go into JSON answers escaped; valid UTF-8 comes back whole.
  if (orvanta_is_valid_utf8(r.path)) {
    const auto j = nlohmann::json::parse("\"" + ipad::json_escape(r.path) + "\"", nullptr, false);
    require(j.is_string() && j.get<std::string>() == r.path, "an escaped text does not read back as itself");
  }

  if (auto range = r.headers.find("range"); range != r.headers.end()) {
    // The file's size from the request's own bytes, so the fuzzer can steer it.
    const int64_t size = static_cast<int64_t>(r.method.size() * 997 + r.path.size()) % 5000;
    ipad::Range out{-7, -7};
    if (ipad::parse_range(range->second, size, out))
      require(0 <= out.start && out.start <= out.end && out.end <= size - 1, "a range outside the file");
    else
      require(out.start == -7 && out.end == -7, "a refused range was written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view buffer = orvanta::fuzz::asText(data, size);
  for (int n = 0; n < 64; ++n) {
    ipad::Request r;
    r.method = "untouched";
    std::size_t consumed = 12345;
    const ipad::ParseResult result = ipad::parse_request(buffer, r, consumed);
    if (result != ipad::complete) {
      require(r.method == "untouched" && consumed == 12345, "a request written without being complete");
      if (result == ipad::incomplete) require(buffer.size() <= ipad::kMaxHead + 4 + ipad::kMaxBody, "an endless wait");
      break;
    }
    require(consumed > 0 && consumed <= buffer.size(), "taken more than the buffer holds");
    // A request reads the same with nothing behind it.
    ipad::Request alone;
    std::size_t aloneConsumed = 0;
    require(ipad::parse_request(buffer.substr(0, consumed), alone, aloneConsumed) == ipad::complete &&
                aloneConsumed == consumed && alone.path == r.path && alone.body == r.body,
            "a request reads otherwise without what follows it");
    checkRequest(r, buffer.substr(0, consumed));
    buffer.remove_prefix(consumed);
  }
  return 0;
}
