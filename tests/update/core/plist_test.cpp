/*
 * Checks how an app's Info.plist is read into a map of text values, and how that map is compared
 * with what an update should be. The parser gives either the whole map or nothing, and the
 * comparison gives either no text or one sentence for the user. Both work on values in memory, so
 * no files or fixture are needed. The comparison takes the same PlistStrings type that the parser
 * returns.
 */
#include <gtest/gtest.h>

#include "platform/bundle/plist.h"
#include "update/core/mismatch.h"

using orvanta::bundle::parsePlistStrings;
using orvanta::bundle::PlistStrings;
using orvanta::update::orvanta_update_mismatch;

// Members that are not strings are skipped without failing the parse. The nested dictionary
// repeats CFBundleIdentifier to show that an inner value does not replace the outer one.
TEST(UpdatePlist, ReadsTheTextMembersOfTheTopDictionary) {
  const auto p = parsePlistStrings(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//x//DTD PLIST 1.0//EN" "x">
<plist version="1.0"><dict>
  <!-- a comment -->
  <key>CFBundleIdentifier</key><string>com.orvanta.tether</string>
  <key>Name</key><string>A &amp; B &#x263A;</string>
  <key>Number</key><integer>7</integer>
  <key>Flag</key><true/>
  <key>Nested</key><dict><key>CFBundleIdentifier</key><string>inner</string></dict>
  <key>List</key><array><string>x</string></array>
  <key>Empty</key><string/>
</dict></plist>)");
  ASSERT_TRUE(p);
  // Entities are decoded: U+263A becomes the UTF-8 bytes E2 98 BA. An empty string element is kept
  // as an empty value, not dropped.
  EXPECT_EQ(*p, (PlistStrings{{"CFBundleIdentifier", "com.orvanta.tether"}, {"Name", "A & B \xE2\x98\xBA"}, {"Empty", ""}}));
  EXPECT_FALSE(parsePlistStrings("<plist><array/></plist>"));
  EXPECT_FALSE(parsePlistStrings("not xml"));
  // Input cut off in the middle of a value gives nothing, not the pairs read so far.
  EXPECT_FALSE(parsePlistStrings("<plist><dict><key>a</key><string>b"));
  // The markup characters must be escaped on writing and decoded on reading for this to come back
  // unchanged.
  const PlistStrings round{{"CFBundleShortVersionString", "99.0"}, {"Odd", "<&>"}};
  EXPECT_EQ(parsePlistStrings(orvanta::bundle::plistText(round)), round);
}

// The order is bundle id, environment, version. The uat case is also asked for 7.6 and still
// reports the environment. An empty expected environment turns that check off, and 7.5.0 equals
// 7.5. An expected id or version that is absent is a mismatch, not a pass.
TEST(UpdateMismatch, FirstDifferenceWins) {
  const PlistStrings good{{"CFBundleIdentifier", "com.orvanta.tether"},
                          {"OrvantaOnlineEnv", "prod"},
                          {"CFBundleShortVersionString", "7.5"}};
  // Copies the good values and changes one key, or removes it when given no value, so each case
  // differs from a passing one in a known way.
  auto with = [&](const char* k, std::optional<std::string> v) {
    PlistStrings p = good;
    if (v) p[k] = *v;
    else p.erase(k);
    return p;
  };
  const std::string id = "com.orvanta.tether";
  struct Case {
    PlistStrings info;
    std::optional<std::string> bundleId;
    std::string env;
    std::optional<std::string> version;
    std::optional<std::string> text;
  } cases[] = {
      {good, id, "prod", "7.5", std::nullopt},
      {with("CFBundleShortVersionString", "7.5.0"), id, "prod", "7.5", std::nullopt},
      {good, id, "", "7.5", std::nullopt},
      {with("OrvantaOnlineEnv", std::nullopt), id, "", "7.5", std::nullopt},
      {with("CFBundleIdentifier", "x.y"), id, "prod", "7.5", "The download is a different app (x.y), not com.orvanta.tether."},
      {with("CFBundleIdentifier", std::nullopt), id, "prod", "7.5",
       "The download is a different app (no bundle id), not com.orvanta.tether."},
      {good, std::nullopt, "prod", "7.5", "The download is a different app (com.orvanta.tether), not this one."},
      {with("OrvantaOnlineEnv", std::nullopt), id, "prod", "7.5",
       "The download was built for an unknown environment, not prod."},
      {with("OrvantaOnlineEnv", "uat"), id, "prod", "7.6", "The download was built for uat environment, not prod."},
      {with("CFBundleShortVersionString", "7.5.1"), id, "prod", "7.5", "The download is version 7.5.1, not 7.5."},
      {with("CFBundleShortVersionString", std::nullopt), id, "prod", "7.5", "The download is version unknown, not 7.5."},
      {good, id, "prod", std::nullopt, "The download is version 7.5, not ?."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orvanta_update_mismatch(c.info, c.bundleId, c.env, c.version), c.text) << c.text.value_or("(none)");
}
