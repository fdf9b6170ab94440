// Form and JSON helpers, the two answer parsers and the device name field.
#include <gtest/gtest.h>

#include <fstream>

#include "online/account/core/device_auth.h"
#include "online/account/core/json_form.h"
#include "sandbox_home.h"

using namespace orvanta::online;

namespace {

// Fixed inputs go through the form encoder, the JSON readers, the two answer parsers and the
// device name functions, and the exact results are compared. Each table row is checked with
// EXPECT, so one bad row does not hide the rows after it, and its text or label is printed on
// failure. The tests share no state and can run in any order. Only the host name test touches the
// disk, in a temporary directory of its own.
TEST(FormEncoding, ComponentsAndForms) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a b/ü", "a%20b%2F%C3%BC"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+&=?#%", "%2B%26%3D%3F%23%25"},
      {"", ""},
      {std::string("\xC3\x28", 2), ""},      // invalid UTF-8
      {std::string("ok\xFF", 3), ""},
      {std::string("\xED\xA0\x80", 3), ""},  // an encoded surrogate
      {"😀", "%F0%9F%98%80"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_component_encode(c.in), c.out) << c.in;

  EXPECT_EQ(form_encode({{"scope", "x y"}, {"client_id", "c"}}), "client_id=c&scope=x%20y");
  EXPECT_EQ(form_encode({}), "");
  // Fields come out sorted by the bytes of their names, whatever order they were given in: "B"
  // (0x42) comes before "a" (0x61). An empty value keeps its name and equals sign.
  EXPECT_EQ(form_encode({{"b", ""}, {"a", "1"}, {"B", "2"}}), "B=2&a=1&b=");
}

TEST(JsonHelpers, ObjectsStringsAndIntegers) {
  EXPECT_FALSE(parse_object(""));
  EXPECT_FALSE(parse_object("not json"));
  EXPECT_FALSE(parse_object("[1,2]"));
  EXPECT_FALSE(parse_object("\"text\""));
  EXPECT_FALSE(parse_object("{\"cut\": "));
  // An empty object is still a parsed value, unlike the texts above, which give no object at all.
  ASSERT_TRUE(parse_object("{}"));

  // This result is dereferenced without a check, so the literal must stay a valid JSON object when
  // members are added.
  const auto o = *parse_object(
      R"({"s":"text","i":42,"neg":-7,"f":2.75,"whole":3.0,"t":true,"n":null,"a":[1],"o":{},"big":1e12,
          "digits":"  +3600 s","junk":"abc","minus":"-12x","huge":"99999999999"})");
  struct S {
    const char* key;
    std::optional<std::string> text;
  };
  // Numbers and booleans are turned into text, so 3.0 reads "3" and true reads "1". Null, arrays,
  // objects and missing keys give no text rather than an empty one.
  const std::vector<S> strings = {{"s", "text"}, {"i", "42"},     {"neg", "-7"},       {"f", "2.75"},
                                  {"whole", "3"}, {"t", "1"},      {"n", std::nullopt}, {"a", std::nullopt},
                                  {"o", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& c : strings) EXPECT_EQ(dict_string(o, c.key), c.text) << c.key;

  struct I {
    const char* key;
    int32_t value;
  };
  // Fractions are cut, so 2.75 gives 2, and values too large stop at INT32_MAX. A string is read
  // like "  +3600 s": leading blanks, a sign, then digits up to the first other character. A
  // string without digits gives 0, not the fallback.
  const std::vector<I> ints = {{"i", 42},       {"neg", -7},      {"f", 2},          {"t", 1},
                               {"digits", 3600}, {"junk", 0},     {"minus", -12},    {"huge", INT32_MAX},
                               {"big", INT32_MAX}, {"n", 99},     {"a", 99},         {"missing", 99}};
  // The fallback 99 is no row's converted value, so a fallback cannot pass for a conversion.
  for (const auto& c : ints) EXPECT_EQ(dict_int(o, c.key, 99), c.value) << c.key;

  EXPECT_EQ(to_std(std::nullopt), "");
  EXPECT_EQ(to_std(std::string("x")), "x");
}

TEST(AuthorizeAnswer, ParsedAsTheServiceSends) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    std::string error;
    int32_t interval;
    std::string user_code;
  };
  // A missing interval is 5, also on failure, while 0 and -3 pass through unclamped. An error
  // member decides before the codes are looked at, even when it is empty. On failure the user code
  // stays empty although the body may carry one.
  const std::vector<Case> cases = {
      {"complete", R"({"device_code":"d","user_code":"ABCD-EFGH","verification_uri":"https://h/v","interval":7,"expires_in":600})",
       true, "", 7, "ABCD-EFGH"},
      {"numeric user code", R"({"device_code":"d","user_code":12345678})", true, "", 5, "12345678"},
      {"zero interval as received", R"({"device_code":"d","user_code":"u","interval":0})", true, "", 0, "u"},
      {"negative interval as received", R"({"device_code":"d","user_code":"u","interval":-3})", true, "", -3, "u"},
      {"service error", R"({"error":"invalid_client"})", false, "invalid_client", 5, ""},
      {"numeric error", R"({"error":401})", false, "401", 5, ""},
      {"empty error still an error", R"({"error":"","device_code":"d","user_code":"u"})", false, "", 5, ""},
      {"missing user code", R"({"device_code":"d"})", false, "missing_codes", 5, ""},
      {"empty device code", R"({"device_code":"","user_code":"u"})", false, "missing_codes", 5, ""},
      {"not JSON", "<html>", false, "parse_error", 5, ""},
      {"cut off", R"({"device_code":"d","user_c)", false, "parse_error", 5, ""},
      {"wrong shape", R"(["device_code"])", false, "parse_error", 5, ""},
  };
  for (const auto& c : cases) {
    // A new response for each row, so its defaults are tested and not what the previous row left
    // behind.
    AuthorizeResponse r;
    EXPECT_EQ(parse_authorize_json(c.body, r), c.ok) << c.what;
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.interval, c.interval) << c.what;
    EXPECT_EQ(r.user_code, c.user_code) << c.what;
  }
}

TEST(PollAnswer, StatusesAndTokens) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool ok;
    PollStatus result;
  };
  // The return value and the status say different things. A 200 must carry an access token or the
  // call returns false; any other status here returns true, even for HTML, and the error member
  // picks the result. The match is exact, so "Slow_Down" is a plain Error.
  const std::vector<Case> cases = {
      {"tokens", 200, R"({"access_token":"a","refresh_token":"r","expires_in":3600,"scope":"s"})", true,
       PollStatus::Success},
      {"200 without a token", 200, R"({"token_type":"Bearer"})", false, PollStatus::Error},
      {"200 not JSON", 200, "ok", false, PollStatus::Error},
      {"pending on 400", 400, R"({"error":"authorization_pending"})", true, PollStatus::Pending},
      {"slow down", 400, R"({"error":"slow_down"})", true, PollStatus::SlowDown},
      {"denied", 403, R"({"error":"access_denied"})", true, PollStatus::Denied},
      {"expired", 400, R"({"error":"expired_token"})", true, PollStatus::Expired},
      {"case matters", 400, R"({"error":"Slow_Down"})", true, PollStatus::Error},
      {"no error member", 500, R"({})", true, PollStatus::Error},
      {"not JSON", 502, "<html>", true, PollStatus::Error},
  };
  for (const auto& c : cases) {
    PollResult p;
    EXPECT_EQ(parse_poll_json(c.status, c.body, p), c.ok) << c.what;
    EXPECT_EQ(p.status, c.result) << c.what;
  }
  PollResult p;
  // The lifetime arrives as the string "120" and is still read as a number.
  ASSERT_TRUE(parse_poll_json(200, R"({"access_token":"a","expires_in":"120"})", p));
  EXPECT_EQ(p.tokens.access_token, "a");
  EXPECT_EQ(p.tokens.refresh_token, "");
  EXPECT_EQ(p.tokens.expires_in, 120);
  EXPECT_EQ(p.tokens.expires_at, 0) << "the store computes it when saving";
}

// UTF-16 units of a UTF-8 text.
std::size_t utf16_units(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Continuation bytes (10xxxxxx) are skipped, so each character is counted at its first byte.
    // From 0xF0 on, that byte starts a four-byte sequence, which takes a surrogate pair. The text
    // must be valid UTF-8, as nothing is verified here.
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

TEST(DeviceName, TrimmedAndCutWholeAt120Units) {
  // A name of blanks leaves the field out altogether instead of sending it empty.
  EXPECT_EQ(device_authorize_fields("c", "s", "   ").count("device_name"), 0u);
  EXPECT_EQ(device_authorize_fields("c", "s", "\n\t ").count("device_name"), 0u);
  EXPECT_EQ(device_authorize_fields("c", "s", "").count("device_name"), 0u);
  EXPECT_EQ(device_authorize_fields("c", "s", "  Studio Mac \n").at("device_name"), "Studio Mac");
  EXPECT_EQ(device_authorize_fields("c", "s", "x").at("client_id"), "c");
  EXPECT_EQ(device_authorize_fields("c", "s", "x").at("scope"), "s");

  const std::string a200(200, 'a');
  EXPECT_EQ(device_name_field(a200), std::string(120, 'a'));

  struct Case {
    const char* what;
    std::string tail;       // placed so that it covers unit 120
    std::size_t expected_units;
  };
  const std::string e_acute = "e\xCC\x81";            // e + combining acute: one character, two units
  const std::string emoji = "\xF0\x9F\x98\x80";       // two units
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman: 5 units
  // The cut falls between whole visible characters. 119 + 2 units would be 121, so the accented
  // letter goes and 119 remain; 118 + 2 is exactly 120 and stays. The joined emoji would reach
  // 122, and cutting inside it after the joiner would fit 120, yet all five units go.
  const std::vector<Case> cases = {
      {"accent across the cut", std::string(119, 'a') + e_acute + "zz", 119},
      {"accent just before the cut", std::string(118, 'a') + e_acute + "zz", 120},
      {"emoji across the cut", std::string(119, 'a') + emoji + "zz", 119},
      {"joined emoji across the cut", std::string(117, 'a') + family + "zz", 117},
  };
  for (const auto& c : cases) {
    const std::string cut = device_name_field(c.tail);
    EXPECT_EQ(utf16_units(cut), c.expected_units) << c.what;
    // The result must be an unchanged prefix of the input, with nothing replaced or appended.
    EXPECT_EQ(c.tail.compare(0, cut.size(), cut), 0) << c.what;
    EXPECT_TRUE(is_valid_utf8(cut)) << c.what;
  }
}

TEST(DeviceName, PrettyHostnameElseTheHostName) {
  const std::string dir = orvanta::test::makeTempDir("mi");
  const std::string file = dir + "/machine-info";
  {
    // The inner block closes the stream, so the text is on disk before it is read back. The second
    // block truncates the same file and replaces this content.
    std::ofstream f(file);
    f << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Lena's \\\"Studio\\\" Mac\"\n";
  }
  EXPECT_EQ(this_mac_name_from(file, "host"), "Lena's \"Studio\" Mac");
  {
    std::ofstream f(file);
    f << "PRETTY_HOSTNAME=\n";
  }
  // An empty value counts like a missing file: both give the fallback, which is returned as it is
  // even when empty.
  EXPECT_EQ(this_mac_name_from(file, "host"), "host");
  EXPECT_EQ(this_mac_name_from(dir + "/missing", "host"), "host");
  EXPECT_EQ(this_mac_name_from(dir + "/missing", ""), "");
}

}  // namespace
