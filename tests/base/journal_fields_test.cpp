// A journal line's fields: escaped, unescaped strictly or leniently, split.
#include "base/journal_fields.h"

#include <gtest/gtest.h>

namespace {

using P = OrvantaJournalPercent;

TEST(JournalFields, EscapesReadBackAndUnknownCodesReadAsEachJournalTakesThem) {
  const struct {
    std::string field;
    std::string escaped;
  } roundTrips[] = {
      {"", ""},
      {"/T/Zoë/Zoë_0001.JPG", "/T/Zoë/Zoë_0001.JPG"},
      {"100%\ttab\nline\rreturn", "100%25%09tab%0Aline%0Dreturn"},
      {"%25 as written", "%2525 as written"},
      {"\t\t", "%09%09"},
  };
  // The percent sign is escaped as well, so a field that already holds "%25" becomes "%2525" and
  // reads back as "%25", not as "%". Both modes must agree on what the escaper writes.
  for (const auto& c : roundTrips) {
    EXPECT_EQ(orvanta_escape_journal_field(c.field), c.escaped) << c.field;
    EXPECT_EQ(orvanta_unescape_journal_field(c.escaped, P::Strict), c.field) << c.escaped;
    EXPECT_EQ(orvanta_unescape_journal_field(c.escaped, P::Lenient), c.field) << c.escaped;
  }
  const struct {
    std::string field;
    // nullopt means that the whole field is refused, not only the code in it.
    std::optional<std::string> strict, lenient;
  } others[] = {
      {"%41", std::nullopt, "A"},
      {"%0a", std::nullopt, "\n"},
      {"%zz", std::nullopt, "%zz"},
      {"a%2", std::nullopt, "a%2"},
      {"a%", std::nullopt, "a%"},
      {"%FF", std::nullopt, "\xff"},
      // Only two hex digits are a byte: a blank or a sign after "%" is text.
      {"50% A.jpg", std::nullopt, "50% A.jpg"},
      {"IMG_%-1.JPG", std::nullopt, "IMG_%-1.JPG"},
      {"%+F", std::nullopt, "%+F"},
      {"% 9", std::nullopt, "% 9"},
      {"%0x", std::nullopt, "%0x"},
  };
  // Strict refuses codes the escaper does not write, such as "%41" and even the lower-case "%0a".
  // Lenient decodes two hex digits of either case and keeps the rest as text, so "a%2" comes back
  // unchanged.
  for (const auto& c : others) {
    EXPECT_EQ(orvanta_unescape_journal_field(c.field, P::Strict), c.strict) << c.field;
    EXPECT_EQ(orvanta_unescape_journal_field(c.field, P::Lenient), c.lenient) << c.field;
  }
}

TEST(JournalFields, ALineSplitsAtEachTab) {
  const struct {
    std::string line;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"", {""}},
      {"R", {"R"}},
      {"F\t1\t2", {"F", "1", "2"}},
      {"\t", {"", ""}},
      {"a\t\tb\t", {"a", "", "b", ""}},
      {"step\tfile\t/a%09b\t/c", {"step", "file", "/a%09b", "/c"}},
  };
  // The three tabs in "a\t\tb\t" give four fields, so each field keeps its place. Splitting does
  // not unescape: "%09" stays as written, and an escaped tab does not cut its field in two.
  for (const auto& c : cases) EXPECT_EQ(orvanta_split_journal_line(c.line), c.fields) << c.line;
}

}  // namespace
