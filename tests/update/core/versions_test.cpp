/*
 * These tests pin the rules the update check rests on: how two version strings are ordered, how
 * the feed address is built, how the server's answer is read and what is decided from it. The feed
 * tests follow the path of one check: readFeedAnswer turns a response into either a failure or up
 * to three optional texts, and decideOnFeed weighs those against the running version. User-visible
 * sentences and log lines are compared word for word, so rewording one in the update code breaks a
 * test here.
 */
#include <gtest/gtest.h>

#include "update/core/feed.h"
#include "update/core/versions.h"

using namespace orvanta::update;

TEST(UpdateVersions, CompareAsTheFeedAndTheBundleWriteThem) {
  struct Case {
    const char* a;
    const char* b;
    // The sign of a against b: 1 when a is newer, -1 when it is older, 0 when they count as equal.
    // Missing parts count as zero, so 7.5 equals 7.5.0, and a text without a number, such as "x",
    // equals 0.
    int result;
  } cases[] = {
      {"V7.04", "7.4.0", 0},   {"7.10", "7.9", 1},        {"7.5-beta2", "7.5", -1}, {"7.5-uat", "7.5", 0},
      {"7.5", "7.5-rc1", 1},   {"7.4", "7.4.1", -1},      {"v7.5", "7.5", 0},       {"7.5.1", "7.5", 1},
      {"7.5-beta", "7.5", -1}, {"7.5", "7.5-beta", 1},    {"7.5-PROD", "7.5", 0},   {"7.5-UaT", "7.5-prod", 0},
      {"7.5-", "7.5", -1},     {" 7.5\n", "7.5.0", 0},    {"x", "0", 0},            {"", "0.0", 0},
      {"7.5a", "7.5", 0},      {"7..5", "7.0.5", 0},      {"99.0", "0.1.0", 1},
  };
  for (const auto& c : cases) {
    // Each pair is compared both ways round, since an ordering that is right in one direction only
    // would still let an old version be offered as new.
    EXPECT_EQ(compare_versions(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
}

TEST(UpdateVersions, NumbersAndPreReleases) {
  // Surrounding blanks, the leading v and the suffix after the hyphen all drop out, and 04 is read
  // as the number 4. That is why V7.04 equals 7.4.0 in the table above.
  EXPECT_EQ(orvanta_version_numbers(" v7.04-beta "), (std::vector<long long>{7, 4}));
  EXPECT_EQ(orvanta_version_numbers(""), (std::vector<long long>{0}));
  // A part that does not begin with a digit counts as 0 but keeps its place, so the 3 stays third.
  // In "7.5a" above, the digits come first and the 5 is kept.
  EXPECT_EQ(orvanta_version_numbers("1.x2.3"), (std::vector<long long>{1, 0, 3}));
  // Twenty-three digits do not fit a long long. Only the number of parts is checked, so the value
  // such a part gets is left open.
  EXPECT_EQ(orvanta_version_numbers("99999999999999999999999").size(), 1u);
  EXPECT_FALSE(orvanta_version_is_prerelease("7.5"));
  // A bare hyphen is enough to make a pre-release, which agrees with "7.5-" sorting below "7.5"
  // above.
  EXPECT_TRUE(orvanta_version_is_prerelease("7.5-"));
  EXPECT_TRUE(orvanta_version_is_prerelease("7.5-rc1"));
  // The suffixes prod and uat mark no pre-release, whatever their case, so such a build ranks
  // level with the plain version.
  EXPECT_FALSE(orvanta_version_is_prerelease("7.5-Prod"));
}

TEST(UpdateFeed, AddressAndUserAgent) {
  EXPECT_EQ(updateFeedURLStringForSlug("orvanta-tether", "updates.example.com"),
            "https://updates.example.com/orvanta-tether/update-feed");
  // Another product is asked for at the same path and named in the query. Only the orvanta-tether
  // slug goes without one.
  EXPECT_EQ(updateFeedURLStringForSlug("other", "updates.example.com"),
            "https://updates.example.com/orvanta-tether/update-feed?product=other");
  // Without a host or a slug there is no address at all, rather than a half-built one.
  EXPECT_EQ(updateFeedURLStringForSlug("orvanta-tether", ""), "");
  EXPECT_EQ(updateFeedURLStringForSlug("", "h"), "");
  EXPECT_EQ(updateUserAgent("7.5"), "OrvantaPhotoTether/7.5 (macOS)");
  EXPECT_EQ(updateUserAgent(""), "OrvantaPhotoTether/1.0 (macOS)");
}

// This is stricter than compare_versions: "v7.5" compares as 7.5 yet is refused as a running
// version. "0.0" is refused too, because every real release would look newer than it.
TEST(UpdateFeed, RunningVersionMustBeCheckable) {
  EXPECT_TRUE(runningVersionCheckable("0.1.0"));
  EXPECT_TRUE(runningVersionCheckable(" 7.04 "));
  EXPECT_FALSE(runningVersionCheckable(""));
  EXPECT_FALSE(runningVersionCheckable("0.0"));
  EXPECT_FALSE(runningVersionCheckable("v7.5"));
  EXPECT_FALSE(runningVersionCheckable("dev"));
}

namespace {
const std::string kHost = "updates.orvanta.test";
// Builds a response that passes the host check unless a test names another final address, so each
// case below varies one thing at a time.
FeedResponse answered(const std::string& body, long status = 200, std::string finalUrl = "") {
  FeedResponse r;
  r.status = status;
  r.hasData = true;
  r.body = body;
  r.finalUrl = finalUrl.empty() ? "https://" + kHost + kFeedPath : finalUrl;
  return r;
}
}  // namespace

// The order matters when several things are wrong at once. A transport error is passed on
// unchanged, then the final host is checked, then the status, and last the body.
TEST(UpdateFeed, AnswerChecksInOrder) {
  FeedResponse failed;
  failed.transportError = "The request timed out.";
  EXPECT_EQ(readFeedAnswer(failed, kHost).failure, "The request timed out.");
  EXPECT_EQ(readFeedAnswer(answered("{}", 200, "https://cdn.orvanta.test/feed"), kHost).failure,
            "The update server sent the request somewhere else, so it was not used.");
  // Only the host has to match, and without regard to case. The path may differ from the one that
  // was asked for.
  EXPECT_EQ(readFeedAnswer(answered("{}", 200, "https://UPDATES.orvanta.test/x"), kHost).failure, std::nullopt);
  // A 304 is a failure like any other status that is not 200 here, even though the body could be
  // read.
  EXPECT_EQ(readFeedAnswer(answered("{}", 304), kHost).failure, "The update server answered with status 304.");
  EXPECT_EQ(readFeedAnswer(answered("{}", 500), kHost).failure, "The update server answered with status 500.");
  // This is valid JSON, but the answer has to be an object.
  EXPECT_EQ(readFeedAnswer(answered("[1,2]"), kHost).failure, "The update server's answer could not be read.");
  EXPECT_EQ(readFeedAnswer(answered("not json"), kHost).failure, "The update server's answer could not be read.");
  // Redirected elsewhere wins over a bad status.
  EXPECT_EQ(readFeedAnswer(answered("{}", 500, "https://evil.test/"), kHost).failure,
            "The update server sent the request somewhere else, so it was not used.");
}

TEST(UpdateFeed, MembersOfTheWrongTypeOrBlankCountAsAbsent) {
  // The version is a JSON number here, not a string, so it is dropped rather than converted. None
  // of the three bad members makes the whole answer a failure.
  auto a = readFeedAnswer(answered(R"({"version": 7.5, "url": ["x"], "notes_url": "  "})"), kHost);
  EXPECT_FALSE(a.failure);
  EXPECT_FALSE(a.version);
  EXPECT_FALSE(a.url);
  EXPECT_FALSE(a.notesUrl);
  // Blanks around a value are trimmed but the v stays. Unknown members are ignored.
  a = readFeedAnswer(answered(R"({"version": " v7.6\n", "url": "u", "notes_url": "n", "other": 1})"), kHost);
  EXPECT_EQ(a.version, "v7.6");
  EXPECT_EQ(a.url, "u");
  EXPECT_EQ(a.notesUrl, "n");
}

TEST(UpdateFeed, DecisionTable) {
  // The file name says 7.6, yet rows that offer 7.5 or 7.5.1 use it too: the offered version comes
  // from the feed, and the address is judged by its host and folder.
  const std::string good = "https://" + kHost + "/downloads/orvanta-tether/OrvantaTether-7.6.dmg";
  struct Case {
    std::optional<std::string> version, url, notes, failure;
    // An absent running version is treated as 0, so the last row is offered 7.6 and logs "this is
    // 0".
    std::optional<std::string> running;
    FeedDecision::Kind kind;
    // The up-to-date line quotes the feed's version as written, such as v7.5, while the available
    // line drops the v and says 7.5.1.
    std::string log;
    // A notes address is kept only when it is https on the feed's host, compared without case. A
    // bad one is dropped and the update is still offered.
    std::optional<std::string> keptNotes;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::string("boom"), "7.5", FeedDecision::Failed,
       "[Orvanta][UPDATE] check failed: boom", std::nullopt},
      {std::nullopt, good, std::nullopt, std::nullopt, "7.5", FeedDecision::UpToDate,
       "[Orvanta][UPDATE] up to date (7.5; the feed has nothing)", std::nullopt},
      {"v7.5", good, std::nullopt, std::nullopt, "7.5", FeedDecision::UpToDate,
       "[Orvanta][UPDATE] up to date (7.5; the feed has v7.5)", std::nullopt},
      {"7.5-beta", good, std::nullopt, std::nullopt, "7.5", FeedDecision::UpToDate,
       "[Orvanta][UPDATE] up to date (7.5; the feed has 7.5-beta)", std::nullopt},
      // Not newer: up to date whatever its address.
      {"7.4", std::string("http://evil/x.dmg"), std::nullopt, std::nullopt, "7.5", FeedDecision::UpToDate,
       "[Orvanta][UPDATE] up to date (7.5; the feed has 7.4)", std::nullopt},
      {"7.6", std::nullopt, std::nullopt, std::nullopt, "7.5", FeedDecision::Refused,
       "[Orvanta][UPDATE] refused 7.6: (no url) is not in this product's download folder (orvanta-tether) on " + kHost,
       std::nullopt},
      {"7.6", std::string("https://cdn.test/downloads/orvanta-tether/a.dmg"), std::nullopt, std::nullopt, "7.5",
       FeedDecision::Refused,
       "[Orvanta][UPDATE] refused 7.6: https://cdn.test/downloads/orvanta-tether/a.dmg is not in this product's "
       "download folder (orvanta-tether) on " + kHost,
       std::nullopt},
      {"v7.5.1", good, "https://" + kHost + "/notes/7.5.1", std::nullopt, "7.5", FeedDecision::Available,
       "[Orvanta][UPDATE] 7.5.1 is available (this is 7.5)", "https://" + kHost + "/notes/7.5.1"},
      {"7.5", good, "HTTPS://Updates.Orvanta.Test/n", std::nullopt, "7.5-beta", FeedDecision::Available,
       "[Orvanta][UPDATE] 7.5 is available (this is 7.5-beta)", "HTTPS://Updates.Orvanta.Test/n"},
      {"7.6", good, "http://" + kHost + "/n", std::nullopt, "7.5", FeedDecision::Available,
       "[Orvanta][UPDATE] 7.6 is available (this is 7.5)", std::nullopt},
      {"7.6", good, std::string("https://elsewhere.test/n"), std::nullopt, std::nullopt, FeedDecision::Available,
       "[Orvanta][UPDATE] 7.6 is available (this is 0)", std::nullopt},
  };
  for (const auto& c : cases) {
    // Filled by position, so the order of FeedAnswer's members matters: version, url, notes,
    // failure. They are of one type, and a swap would compile.
    FeedAnswer a{c.version, c.url, c.notes, c.failure};
    const auto d = decideOnFeed(a, c.running, "orvanta-tether", kHost);
    EXPECT_EQ(d.kind, c.kind) << c.log;
    EXPECT_EQ(d.logLine, c.log);
    EXPECT_EQ(d.notesUrl, c.keptNotes) << c.log;
    if (c.kind == FeedDecision::Refused) {
      EXPECT_EQ(d.failText,
                "The update server offered a download that does not belong to this app, so it was not used. Please try "
                "again later.");
    }
    if (c.kind == FeedDecision::Failed) {
      // The one row that expects Failed is also the one that sets a failure, so the optional holds
      // a value here.
      EXPECT_EQ(d.failText, *c.failure);
    }
  }
}
