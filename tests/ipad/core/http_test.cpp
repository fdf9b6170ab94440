// Reading requests from a connection's buffer and framing the answers.
#include <gtest/gtest.h>

#include "ipad/core/http.h"

using namespace orvanta::ipad;

namespace {

// Parses into a new Request and copies it out whatever the result. A test that checks what a
// failed parse leaves behind has to call parse_request directly, since out is overwritten here
// even then.
ParseResult parse(const std::string& buffer, Request* out = nullptr, std::size_t* used = nullptr) {
  Request r;
  std::size_t consumed = 0;
  const ParseResult result = parse_request(buffer, r, consumed);
  if (out) *out = r;
  if (used) *used = consumed;
  return result;
}

// The limit applies to the head without its closing blank line. At 16384 bytes with no end in
// sight the parser still waits for more; one byte further it gives up.
TEST(ParseRequest, HeadLimits) {
  EXPECT_EQ(parse(std::string(16384, 'a')), incomplete);
  EXPECT_EQ(parse(std::string(16385, 'a')), too_large);
  std::string head = "GET /a HTTP/1.1\r\nX: ";
  // The start of the head is 20 bytes long, so 16364 letters fill it to exactly 16384. One more
  // "b" tips it over.
  head += std::string(16384 - head.size(), 'b');
  ASSERT_EQ(head.size(), 16384u);
  EXPECT_EQ(parse(head + "\r\n\r\n"), complete) << "a head of exactly 16384 bytes";
  EXPECT_EQ(parse(head + "b\r\n\r\n"), too_large);
}

TEST(ParseRequest, OneRequestIsTakenAndWhatFollowsStays) {
  const std::string first = "GET /a HTTP/1.1\r\n\r\n";
  Request r;
  std::size_t used = 99;
  ASSERT_EQ(parse(first + "GET /b HTTP/1.1\r\n\r\n", &r, &used), complete);
  // 15 characters of request line plus 4 for the two line ends: the second request begins at
  // offset 19 and is left for the next call.
  EXPECT_EQ(used, 19u);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/a");
  EXPECT_EQ(r.body, "");

  // Nothing is written unless complete.
  Request untouched;
  untouched.method = "KEEP";
  std::size_t consumed = 7;
  // Called directly with values already filled in, to see that they survive a refused request.
  EXPECT_EQ(parse_request("GET /a HTTP/2\r\n\r\n", untouched, consumed), bad);
  EXPECT_EQ(untouched.method, "KEEP");
  EXPECT_EQ(consumed, 7u);
}

TEST(ParseRequest, RequestLinesAndHeaders) {
  // A length may have leading zeros, so 0010 is ten, but a sign, an empty value or ten digits are
  // bad. Above 8192 the request is too large at once, before its body arrives; one byte short of
  // the stated length is incomplete. A Transfer-Encoding header is refused even as identity. Extra
  // words after an HTTP/1.x version are let through.
  struct Case {
    std::string text;
    ParseResult result;
  } cases[] = {
      {"GET /a HTTP/2\r\n\r\n", bad},
      {"GET a HTTP/1.1\r\n\r\n", bad},
      {"GET /a\r\n\r\n", bad},
      {"\r\n\r\n", bad},
      {"GET /a HTTP/1.9 extra\r\n\r\n", complete},
      {"GET /a HTTP/1.1\r\n: v\r\n\r\n", bad},
      {"GET /a HTTP/1.1\r\nnocolon\r\n\r\n", bad},
      {"GET /a HTTP/1.1\n\nX: y\r\n\r\n", bad},  // an empty line inside the head
      {"GET /a HTTP/1.1\r\nContent-Length: 0010\r\n\r\n0123456789", complete},
      {"GET /a HTTP/1.1\r\nContent-Length: 1234567890\r\n\r\n", bad},
      {"GET /a HTTP/1.1\r\nContent-Length: +5\r\n\r\n", bad},
      {"GET /a HTTP/1.1\r\nContent-Length:\r\n\r\n", bad},
      {"GET /a HTTP/1.1\r\nContent-Length: 8193\r\n\r\n", too_large},
      {"GET /a HTTP/1.1\r\nContent-Length: 8192\r\n\r\n" + std::string(8191, 'x'), incomplete},
      {"GET /a HTTP/1.1\r\nContent-Length: 8192\r\n\r\n" + std::string(8192, 'x'), complete},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", bad},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", bad},
  };
  // Prints only the first 60 characters, to keep the 8192-byte bodies out of failure messages.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text.substr(0, 60);

  Request r;
  // Header names are stored in lower case and values lose the spaces and tabs around them, so HOST
  // and Host share one entry.
  ASSERT_EQ(parse("GET /a HTTP/1.1\r\nX-A:  b \t\r\nHost: one\r\nHOST: two\r\nContent-Length: 0010\r\n\r\n0123456789", &r),
            complete);
  EXPECT_EQ(r.headers["x-a"], "b");
  EXPECT_EQ(r.headers["host"], "two") << "the later line replaces the earlier";
  EXPECT_EQ(r.body, "0123456789");
}

TEST(ParseRequest, WhetherTheAnswerEndsTheConnection) {
  // HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to keep alive; when
  // both words appear, close wins. The header is read as a comma-separated list of whole words
  // regardless of case, so "TE, Close" closes but "closed" does not. 1.9 behaves like 1.1.
  const struct {
    const char* version;
    const char* connection;  // none when null
    bool closes;
  } cases[] = {
      {"HTTP/1.1", nullptr, false},         {"HTTP/1.1", "keep-alive", false},
      {"HTTP/1.1", "close", true},          {"HTTP/1.1", "TE, Close", true},
      {"HTTP/1.1", "closed", false},        {"HTTP/1.0", nullptr, true},
      {"HTTP/1.0", "Keep-Alive", false},    {"HTTP/1.0", "keep-alive, close", true},
      {"HTTP/1.9", nullptr, false},
  };
  for (const auto& c : cases) {
    std::string text = std::string("GET /a ") + c.version + "\r\n";
    if (c.connection) text += std::string("Connection: ") + c.connection + "\r\n";
    Request r;
    ASSERT_EQ(parse(text + "\r\n", &r), complete) << text;
    EXPECT_EQ(r.closes, c.closes) << text;
  }
}

TEST(ParseRequest, TargetAndQuery) {
  Request r;
  // The empty piece between the two ampersands is skipped, and the second path replaces the first.
  ASSERT_EQ(parse("GET /v1/list?path=a%2Fb+c&&path=d HTTP/1.1\r\n\r\n", &r), complete);
  EXPECT_EQ(r.path, "/v1/list");
  EXPECT_EQ(r.query["path"], "d");
  ASSERT_EQ(parse("GET /x?x HTTP/1.1\r\n\r\n", &r), complete);
  // Counted before the lookup below, because operator[] would itself insert a missing "x" with an
  // empty value.
  EXPECT_EQ(r.query.count("x"), 1u);
  EXPECT_EQ(r.query["x"], "");
  // A percent sign without two hex digits stays as it is. In "%%41" the first one is kept, since
  // "%4" is no hex pair, and "%41" then becomes A, giving "%A". A plus becomes a space.
  struct Case {
    std::string in, out;
  } cases[] = {{"%zz", "%zz"}, {"a%4", "a%4"}, {"%41", "A"}, {"a%2Fb+c", "a/b c"}, {"%", "%"}, {"%%41", "%A"}};
  for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

// The scheme's name matches in any case and spaces around the token are dropped. A missing header,
// another scheme or a missing token all give an empty string, so callers have one case to refuse.
TEST(Bearer, OnlyTheBearerScheme) {
  auto with = [](const std::string& value) {
    Request r;
    r.headers["authorization"] = value;
    return bearer(r);
  };
  EXPECT_EQ(with("BEARER abc "), "abc");
  EXPECT_EQ(with("Bearer"), "");
  EXPECT_EQ(with("Bearer "), "");
  EXPECT_EQ(with("Basic abc"), "");
  EXPECT_EQ(bearer(Request{}), "");
}

TEST(Paths, CleanRelativePathsAndInside) {
  // Empty and "." segments are dropped. A leading slash, a backslash, a NUL byte or a segment that
  // starts with a dot, which covers "..", refuses the whole path.
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"a//b/./c/", true, "a/b/c"},
      {"/a", false, ""},
      {"a/../b", false, ""},
      {"a/.hidden", false, ""},
      {"..", false, ""},
      {"a\\b", false, ""},
      {std::string("a\0b", 3), false, ""},
  };
  for (const auto& c : cases) {
    // A marker value that shows a refused path leaves the output alone.
    std::string cleaned = "unchanged";
    EXPECT_EQ(clean_relative_path(c.in, cleaned), c.ok) << c.in;
    EXPECT_EQ(cleaned, c.ok ? c.out : "unchanged") << c.in;
  }
  EXPECT_TRUE(inside("/x/y/", "/x/y"));
  EXPECT_TRUE(inside("/x/y", "/x/y/z"));
  // Only whole segments count: /x/yz starts with the same characters as /x/y but is not inside it.
  // An empty folder or path is never inside.
  EXPECT_FALSE(inside("/x/y", "/x/yz"));
  EXPECT_FALSE(inside("/x/y", "/x"));
  EXPECT_FALSE(inside("", "/x"));
  EXPECT_FALSE(inside("/x", ""));
}

TEST(Ranges, OneRangeOfAFile) {
  // Both ends are inclusive, so the last byte of a 1000-byte file is 999 and an end of 5000 is
  // clipped to that. A sixteen-digit end is refused rather than clipped. Lists, suffix ranges such
  // as -100, and an empty file have no usable range.
  struct Case {
    std::string value;
    int64_t size;
    bool ok;
    int64_t start, end;
  } cases[] = {
      {"bytes=0-499", 1000, true, 0, 499},
      {"bytes=500-", 1000, true, 500, 999},
      {"bytes=900-5000", 1000, true, 900, 999},
      {" bytes=0-99 ", 1000, true, 0, 99},
      {"bytes=1000-", 1000, false, 0, 0},
      {"bytes=5-4", 1000, false, 0, 0},
      {"bytes=-100", 1000, false, 0, 0},
      {"bytes=0-1,5-6", 1000, false, 0, 0},
      {"Bytes=0-1", 1000, false, 0, 0},
      {"bytes=0-1", 0, false, 0, 0},
      {"bytes=1234567890123456-", 1000, false, 0, 0},
      {"bytes=0-1234567890123456", 1000, false, 0, 0},
      {"bytes=a-1", 1000, false, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1, which no valid range holds, to show that a refused value writes nothing.
    Range r{-1, -1};
    EXPECT_EQ(parse_range(c.value, c.size, r), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(r.start, c.start) << c.value;
      EXPECT_EQ(r.end, c.end) << c.value;
    } else {
      EXPECT_EQ(r.start, -1) << c.value;
    }
  }
}

TEST(Answers, EscapesListingsHeadsAndEvents) {
  // Only quotes, backslashes and control characters below a space are escaped; the accented letter
  // and the 0x7f byte pass through unchanged.
  EXPECT_EQ(json_escape("a\"b\\c\n\r\t\x07" "é\x7f"), "a\\\"b\\\\c\\n\\r\\t\\u0007é\x7f");
  EXPECT_EQ(list_json({}), "{\"entries\":[]}");
  // Entries that are hidden or have no name are left out of the listing, so two of the four
  // remain.
  EXPECT_EQ(list_json({{".hidden", false, 1, 2}, {"", false, 1, 2}, {"A \"1\"", true, 0, -5}, {"b.jpg", false, 10, 1700000000123}}),
            "{\"entries\":[{\"name\":\"A \\\"1\\\"\",\"dir\":true,\"size\":0,\"modified\":-5},"
            "{\"name\":\"b.jpg\",\"dir\":false,\"size\":10,\"modified\":1700000000123}]}");
  // A length of -1 leaves out Content-Length, while 0 is written, as the next check shows. A code
  // without a phrase of its own gets the word "Status".
  EXPECT_EQ(response_head(302, "text/plain", -1), "HTTP/1.1 302 Status\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n\r\n");
  EXPECT_EQ(response_head(206, "image/jpeg", 0, {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-0/1"}}),
            "HTTP/1.1 206 Partial Content\r\nContent-Type: image/jpeg\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 0-0/1\r\n\r\n");
  EXPECT_EQ(json_response(404, "{}"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n"
            "Cache-Control: no-store\r\n\r\n{}");
  EXPECT_EQ(sse_event("photo", "{\"path\":\"a\"}"), "event: photo\ndata: {\"path\":\"a\"}\n\n");
}

}  // namespace
