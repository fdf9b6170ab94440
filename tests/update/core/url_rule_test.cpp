/*
 * Checks which addresses an update may be downloaded from and what name the saved file gets. The
 * two rules are separate: the first gives yes or no for a whole URL, the second turns its last
 * segment into a local file name or falls back to a fixed one. An address can pass the first and
 * still get the fixed name from the second, as a%2500.dmg does. Neither touches the network or the
 * disk.
 */
#include <gtest/gtest.h>

#include "update/core/url_rule.h"

using namespace orvanta::update;

// Host and extension ignore letter case, and an explicit 443 is the same as none. A login, another
// port, a query (even an empty one) or a fragment refuses the URL. So do a subfolder, an encoded
// slash in either case and two dots in a row anywhere in the path, even where they would lead back
// to the same folder.
TEST(UpdateUrlRule, OnlyTheProductsDownloadFolderOnTheHostOverHttps) {
  const std::string h = "updates.orvanta.test";
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://updates.orvanta.test/downloads/orvanta-tether/OrvantaTether-7.6.dmg", true},
      {"https://UPDATES.Orvanta.test/downloads/orvanta-tether/x.DMG", true},
      {"https://updates.orvanta.test:443/downloads/orvanta-tether/x.dmg", true},
      {"https://updates.orvanta.test/downloads/orvanta-tether/.dmg", true},
      {"https://updates.orvanta.test/downloads/orvanta-tether/a%2500.dmg", true},
      {"http://updates.orvanta.test/downloads/orvanta-tether/x.dmg", false},
      {"https://me@updates.orvanta.test/downloads/orvanta-tether/x.dmg", false},
      {"https://me:pw@updates.orvanta.test/downloads/orvanta-tether/x.dmg", false},
      {"https://updates.orvanta.test:8443/downloads/orvanta-tether/x.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/x.dmg?a=1", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/x.dmg?", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/x.dmg#f", false},
      {"https://cdn.orvanta.test/downloads/orvanta-tether/x.dmg", false},
      {"https://updates.orvanta.test/downloads/other/x.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/sub/x.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/a%2Fb.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/a%2fb.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/a..b.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/x/../x.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/../orvanta-tether/x.dmg", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/", false},
      {"https://updates.orvanta.test/downloads/orvanta-tether/x.zip", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(orvanta_update_url_allowed(c.url, "orvanta-tether", h), c.allowed) << c.url;
  // An empty product or host refuses an address that is otherwise allowed, so a missing setting
  // cannot widen the rule.
  EXPECT_FALSE(orvanta_update_url_allowed(cases[0].url, "", h));
  EXPECT_FALSE(orvanta_update_url_allowed(cases[0].url, "orvanta-tether", ""));
}

TEST(UpdateUrlRule, FileNames) {
  const std::string base = "https://updates.orvanta.test/downloads/orvanta-tether/";
  struct Case {
    std::string segment;
    std::string name;
  } cases[] = {
      {"OrvantaTether-7.6.dmg", "OrvantaTether-7.6.dmg"},
      {"Orvanta%20Tether%207.6.DMG", "Orvanta Tether 7.6.DMG"},
      {"a%2541.dmg", "aA.dmg"},
      // A stray "%" after the first decoding cannot be decoded again.
      {"a%25.dmg", "OrvantaTether-update.dmg"},
      // A NUL byte would end the name at "a" for the system.
      {"a%2500.dmg", "OrvantaTether-update.dmg"},
      {"a%250A.dmg", "OrvantaTether-update.dmg"},
      {"a%257F.dmg", "OrvantaTether-update.dmg"},
      {"a%252fb.dmg", "OrvantaTether-update.dmg"},
      {"x.zip", "OrvantaTether-update.dmg"},
      {"%FF.dmg", "OrvantaTether-update.dmg"},
      {".dmg", ".dmg"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadFileName(base + c.segment), c.name) << c.segment;
  EXPECT_EQ(downloadFileName("::"), "OrvantaTether-update.dmg");
}
