/*
 * Checks the plain functions that turn tags into folder names and back, with no list or
 * preferences involved. Stripping takes known suffixes off the end of a name; building a folder
 * name strips first and then appends the enabled suffixes in tag order, so applying it to an
 * already tagged name does not pile suffixes up. Both work on the cleaned, composed form of a
 * suffix. The storage and sheet tests cover how raw input becomes tags: unlabelled entries go,
 * lengths are cut and suffixes are cleaned.
 */
#include <gtest/gtest.h>

#include "list/core/suffix_tags.h"

namespace {

using Tags = std::vector<OrvantaSuffixTag>;

// One row of the rule table: `base` is the name left over and `stripped` the suffixes removed, in
// their cleaned form rather than as given.
struct StripCase {
  const char* what;
  std::string name;
  std::vector<std::string> suffixes;
  std::string base;
  std::set<std::string> stripped;
};

TEST(TagStrip, Rule) {
  // Suffixes come off one at a time from the end, so "Ana_FR_C" loses "_C" and then "_FR". The
  // longest match wins: taking "R" first from "Ana_FR" would leave "Ana_F". A suffix that makes up
  // the whole remaining name stays, which is why "_FR_FR" ends as "_FR".
  const std::vector<StripCase> cases = {
      {"longest suffix first", "Ana_FR", {"R", "_FR"}, "Ana", {"_FR"}},
      {"repeated", "Ana_FR_C", {"_FR", "_C"}, "Ana", {"_FR", "_C"}},
      {"never to nothing", "_FR", {"_FR"}, "_FR", {}},
      {"stops when only the suffix would be left", "_FR_FR", {"_FR"}, "_FR", {"_FR"}},
      {"case-sensitive", "Ana_fr", {"_FR"}, "Ana_fr", {}},
      {"empty suffix ignored", "Ana", {"", "a"}, "An", {"a"}},
      {"decomposed name composed first", "E\xCC\x81va_\xC3\xA9t\xC3\xA9", {"_\xC3\xA9t\xC3\xA9"}, "\xC3\x89va", {"_\xC3\xA9t\xC3\xA9"}},
      {"decomposed suffix matches its composed folder form", "Ana_\xC3\xA9", {"_e\xCC\x81"}, "Ana", {"_\xC3\xA9"}},
      {"suffix in its folder form", "Ana_B-W", {"_B/W"}, "Ana", {"_B-W"}},
      {"empty name", "", {"_FR"}, "", {}},
      {"no match", "Ana", {"_FR"}, "Ana", {}},
  };
  for (const auto& c : cases) {
    // A fresh set for each case, so that suffixes collected by an earlier one cannot show up here.
    std::set<std::string> stripped;
    EXPECT_EQ(orvanta_strip_tag_suffixes(c.name, c.suffixes, &stripped), c.base) << c.what;
    EXPECT_EQ(stripped, c.stripped) << c.what;
  }
}

TEST(TagStrip, TagsOnOrOffAllCount) {
  // "FR" is off and is still stripped: a folder may have been named while the tag was on.
  const Tags tags = {{"FR", "_FR", false}, {"C", "_C", true}};
  std::set<std::string> collected;
  EXPECT_EQ(orvantaBaseName("Ana_C_FR", tags, &collected), "Ana");
  EXPECT_EQ(collected, (std::set<std::string>{"_FR", "_C"}));
  EXPECT_EQ(orvantaBaseNameByStrippingTags("Ana_C_FR", tags), "Ana");
}

TEST(TagFolderNames, EnabledSuffixesInTagOrder) {
  Tags tags = {{"FR", "_FR", true}, {"C", "_C", true}, {"X", "_X", false}};
  EXPECT_EQ(enabledSuffixString(tags), "_FR_C");
  EXPECT_EQ(suffixedFolderNameFor("Ana", tags), "Ana_FR_C");
  // "_X" is removed because its tag is known, but not added again because the tag is off.
  EXPECT_EQ(suffixedFolderNameFor("Ana_X", tags), "Ana_FR_C");
  std::swap(tags[0], tags[1]);
  EXPECT_EQ(suffixedFolderNameFor("Ana_FR", tags), "Ana_C_FR");
  // The name is nothing but a known suffix, so it is kept whole as the base and the enabled ones
  // follow it.
  EXPECT_EQ(suffixedFolderNameFor("_X", tags), "_X_C_FR");
  EXPECT_EQ(suffixedFolderNameFor("Ana", {}), "Ana");
}

TEST(TagFolderNames, SuffixesAreCleanedToTheirFolderForm) {
  EXPECT_EQ(orvantaCleanTagSuffix("_B/W"), "_B-W");
  // Each of these characters becomes one dash, the tab included, so the length stays the same.
  EXPECT_EQ(orvantaCleanTagSuffix("a:b\\c*d?e\"f<g>h|i\tj"), "a-b-c-d-e-f-g-h-i-j");
  // Blanks survive the cleaning; trimming belongs to the sheet's input.
  EXPECT_EQ(orvantaCleanTagSuffix(" _FR "), " _FR ");
  EXPECT_EQ(orvantaCleanTagSuffix("_e\xCC\x81"), "_\xC3\xA9");
}

TEST(TagStorage, LoadNormalisation) {
  std::vector<OrvantaStoredTag> stored = {
      {false, "Skip", "_s", true},                  // not a dictionary
      {true, std::nullopt, "_n", true},             // no label
      {true, "", "_e", true},                       // empty label
      {true, "Formal1", "_formal_long_suffix", true},
      {true, "C", std::nullopt, false},
      {true, "B/W", "_B/W", true},
      {true, "Fourth", "_4", true},
  };
  const Tags tags = orvantaTagsFromStored(stored);
  // "Fourth" is left out because three tags have been accepted by then; the rejected entries
  // before them use up no place. The label "B/W" keeps its slash, since only suffixes become part
  // of a folder name.
  EXPECT_EQ(tags, (Tags{{"Formal", "_formal_long", true}, {"C", "", false}, {"B/W", "_B-W", true}}));
}

TEST(TagStorage, CutsCountUtf16UnitsAndNeverSplitACharacter) {
  const std::string emoji = "\xF0\x9F\x93\xB7";  // two UTF-16 units
  // The label would be 5 + 2 = 7 units against a limit of 6, so the whole emoji goes. The suffix
  // is 1 + 6 × 2 = 13 against 12, and dropping one emoji leaves 11 rather than half a character.
  auto tags = orvantaTagsFromStored({{true, "abcde" + emoji, "_" + emoji + emoji + emoji + emoji + emoji + emoji, true}});
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].label, "abcde");
  EXPECT_EQ(tags[0].suffix, "_" + emoji + emoji + emoji + emoji + emoji);
  // Seven letters of two bytes but one UTF-16 unit each: six remain, which a limit counted in
  // bytes would not give.
  EXPECT_EQ(orvantaTagsFromStored({{true, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "", false}})[0].label,
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(TagStorage, NormalizedTagsDropUnlabelledAndClean) {
  EXPECT_EQ(orvantaNormalizedTags({{"", "_a", true}, {"FR", "_F?R", true}}), (Tags{{"FR", "_F-R", true}}));
}

}  // namespace

namespace {

TEST(TagSheet, BlankLabelRemovesItsTagAndOthersKeepTheirState) {
  const Tags old = {{"A", "_a", false}, {"B", "_b", true}, {"C", "_c", false}};
  // Labels and suffixes are trimmed before use, so a label of two blanks counts as empty. "B"
  // stays on although its suffix was edited, while "Candid" starts switched off.
  const Tags tags = orvantaTagsFromSheet({{"  ", "_a"}, {" B ", " _b/x "}, {"Candid", "_candid"}}, old);
  EXPECT_EQ(tags, (Tags{{"B", "_b-x", true}, {"Candid", "_candid", false}}));
  EXPECT_EQ(orvantaTagsFromSheet({{"New", ""}}, {}), (Tags{{"New", "", false}}));
  EXPECT_EQ(orvantaTagsFromSheet({{"TooLongLabel", "_0123456789abcdef"}}, {})[0],
            (OrvantaSuffixTag{"TooLon", "_0123456789a", false}));
}

}  // namespace
