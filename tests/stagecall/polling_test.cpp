// The state poll's intervals, addresses and waits, the reading of a state
// answer and the diagnosis line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stagecall/core/polling.h"

using namespace orvanta::online::stage;
using nlohmann::json;

namespace {

// Checks how the stage state is polled: how often, at which address, how long to back off, how an
// answer is read and how the link is summed up in one line. The functions take everything they
// need as arguments, including time and random values, so the expected results are exact. Reading
// is lenient inside an object, where a bad member counts as absent, but strict about the object
// itself. The diagnosis tests feed real delay samples into the line.
TEST(StagePoll, IntervalsFollowTheSourceAndTheRelay) {
  // The hub's interval holds whatever the relay does. Without the hub, a connected relay slows
  // polling to 5 seconds, or 12 on long-poll, and a disconnected one gives 0.75.
  EXPECT_EQ(pollInterval(true, true, kWebSocket), 0.5);
  EXPECT_EQ(pollInterval(false, true, kWebSocket), 5);
  EXPECT_EQ(pollInterval(false, true, kSSE), 5);
  EXPECT_EQ(pollInterval(false, true, kLongPoll), 12);
  EXPECT_EQ(pollInterval(false, false, kLongPoll), 0.75);
  // Starts as true so that the first check proves the function also writes false.
  bool slow = true;
  EXPECT_EQ(safetyPollInterval(false, false, 0.5, 5, &slow), 5);
  EXPECT_FALSE(slow);
  EXPECT_EQ(safetyPollInterval(true, true, 0.5, 0.5, &slow), 0.5);
  EXPECT_FALSE(slow);
  // A connected relay without the hub stretches the safety poll to 45 seconds, give or take 15
  // percent: 45 x 0.85 = 38.25 for random value 0 and 45 x 1.15 = 51.75 for 1.
  EXPECT_DOUBLE_EQ(safetyPollInterval(false, true, 0, 5, &slow), 38.25);
  EXPECT_TRUE(slow);
  EXPECT_DOUBLE_EQ(safetyPollInterval(false, true, 1, 5, &slow), 51.75);
}

TEST(StagePoll, RateLimitsWaitAtMostTenSecondsAndAtLeastTheInterval) {
  struct Case {
    int status;
    long long retryAfter;
    double interval;
    std::optional<double> wait;
  };
  // The requested wait is cut to 10 and then raised to the interval: 60 with interval 5 gives 10,
  // with interval 12 it gives 12. A retry time of -1 means none was sent; a 429 then waits one
  // interval, while a 503 counts as a rate limit only if it names a time.
  const Case cases[] = {
      {429, 60, 5, 10}, {429, 60, 12, 12}, {429, -1, 5, 5}, {429, -1, 12, 12}, {429, 2, 0.75, 2},
      {429, 0, 5, 5},   {503, 3, 0.75, 3}, {503, -1, 5, std::nullopt}, {500, 60, 5, std::nullopt},
      {200, 60, 5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rateLimitWait(c.status, c.retryAfter, c.interval), c.wait) << c.status;
}

TEST(StagePoll, AddressesCarryTheAlbumAsOnePathSegment) {
  EXPECT_EQ(serviceStateUrl("https://m.test/api/v1", "101", "prod", -1, "ST-1", 1234, ""),
            "https://m.test/api/v1/albums/101/lineup/state?env=prod&since=-1&station=ST-1&_=1234");
  // The extra parameters are appended as they are, so they have to bring their own leading "&" and
  // be encoded already.
  EXPECT_EQ(serviceStateUrl("https://m.test/api/v1", "101", "prod", 7, "ST-1", 1234, "&lineup=5"),
            "https://m.test/api/v1/albums/101/lineup/state?env=prod&since=7&station=ST-1&_=1234&lineup=5");
  // Slashes, "?" and "#" in the album are encoded, so it can't add path segments or start the
  // query early.
  EXPECT_EQ(serviceStateUrl("https://m.test/api/v1", "1/../2?x=1#y", "prod", 7, "S", 1, ""),
            "https://m.test/api/v1/albums/1%2F..%2F2%3Fx%3D1%23y/lineup/state?env=prod&since=7&station=S&_=1");
  EXPECT_EQ(hubStateUrl("http://192.168.1.20:8080", "101", "prod", 7, "S", 1, 25, "k y"),
            "http://192.168.1.20:8080/api/v1/albums/101/lineup/state?env=prod&since=7&station=S&_=1&wait=25&k=k%20y");
  // The wait and the key are added together, and only when a version is already held and the wait
  // is above 0. Here since is -1, and in the next case the wait is 0.
  EXPECT_EQ(hubStateUrl("http://h:1", "101", "prod", -1, "S", 1, 25, "k"),
            "http://h:1/api/v1/albums/101/lineup/state?env=prod&since=-1&station=S&_=1");
  EXPECT_EQ(hubStateUrl("http://h:1", "101", "prod", 3, "S", 1, 0, "k"),
            "http://h:1/api/v1/albums/101/lineup/state?env=prod&since=3&station=S&_=1");
}

TEST(StageState, AStateIsReadWithDefaultsForAbsentMembers) {
  const auto r = readState(json::object());
  ASSERT_TRUE(r);
  // An answer that doesn't say whether it changed counts as changed, so a state isn't skipped for
  // want of the flag.
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(r->version, -1);
  EXPECT_FALSE(r->hasCaller);
  EXPECT_TRUE(r->order.empty());
  EXPECT_EQ(r->onNow, "");
  EXPECT_FALSE(r->started);
  EXPECT_FALSE(r->lineupId);
  EXPECT_FALSE(r->contentVersion);
  EXPECT_FALSE(r->onNowNotReviewed);
  EXPECT_FALSE(r->hubPending);
  EXPECT_EQ(r->hubConfirmed, "?");
}

TEST(StageState, ValuesThatAreNoObjectAreRefused) {
  for (const json& v : {json::array(), json("state"), json(3), json(), json(true)}) EXPECT_FALSE(readState(v)) << v;
}

TEST(StageState, MembersOfTheWrongTypeCountAsAbsent) {
  const auto r = readState(json::parse(R"({
    "changed": "no", "version": "9", "caller": 5, "scratched": "b2", "order": ["b2", 7, null, "a1", {"x": 1}],
    "onNow": 12, "started": 1, "waiting": [false, "c3"], "paused": "yes", "lineup": 5, "contentVersion": "3",
    "onNowNotReviewed": "z9", "hub": []
  })"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(r->version, -1);
  // Any value under "caller" counts as given; whether it is an object is kept apart, so a null
  // caller differs from an absent one.
  EXPECT_TRUE(r->hasCaller);
  EXPECT_FALSE(r->callerIsObject);
  EXPECT_TRUE(r->scratched.empty());
  // Entries that aren't texts are dropped one by one, and the rest keep their order.
  EXPECT_EQ(r->order, (std::vector<std::string>{"b2", "a1"}));
  EXPECT_EQ(r->waiting, (std::vector<std::string>{"c3"}));
  EXPECT_EQ(r->onNow, "");
  EXPECT_FALSE(r->started);
  EXPECT_FALSE(r->paused);
  EXPECT_FALSE(r->lineupId);
  EXPECT_FALSE(r->contentVersion);
  EXPECT_FALSE(r->onNowNotReviewed);
  EXPECT_FALSE(r->hubPending);
}

// A fraction of zero is accepted, so 7.0 reads as 7 while 7.5 is refused. The largest unsigned
// value doesn't fit the signed type and is refused instead of wrapping to a negative number.
TEST(StageState, NumbersAreTakenWholeWithinSixtyFourBits) {
  EXPECT_EQ(jsonInteger(json(7)), 7);
  EXPECT_EQ(jsonInteger(json(7.0)), 7);
  EXPECT_FALSE(jsonInteger(json(7.5)));
  EXPECT_FALSE(jsonInteger(json::parse("18446744073709551615")));
  EXPECT_EQ(jsonInteger(json::parse("9223372036854775807")), INT64_MAX);
  EXPECT_FALSE(jsonInteger(json(true)));
  EXPECT_FALSE(jsonInteger(json("7")));
  const auto r = readState(json::parse(R"({"changed": false, "version": 12, "caller": null, "lineup": {"id": 5},
    "contentVersion": 3, "hub": {"pending": 2, "confirmed": 11}, "onNowNotReviewed": {"uid": "z9"}})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(r->version, 12);
  EXPECT_TRUE(r->hasCaller);
  EXPECT_FALSE(r->callerIsObject);
  EXPECT_EQ(r->lineupId, 5);
  EXPECT_EQ(r->contentVersion, 3);
  EXPECT_EQ(r->hubPending, 2);
  // The confirmed count is kept as text, which leaves room for the "?" used when the hub gives
  // none.
  EXPECT_EQ(r->hubConfirmed, "11");
  ASSERT_TRUE(r->onNowNotReviewed);
  EXPECT_EQ(r->onNowNotReviewed->uid, "z9");
}

TEST(StageState, AHubsUnchangedAnswerIsSpelledWithoutBlanks) {
  EXPECT_TRUE(hubAnswerUnchanged(R"({"changed":false,"version":3})"));
  // The check goes by the spelling, not by parsed JSON: one blank after the colon is enough for
  // the answer not to be recognised as unchanged.
  EXPECT_FALSE(hubAnswerUnchanged(R"({"changed": false,"version":3})"));
  EXPECT_FALSE(hubAnswerUnchanged(R"({"changed":true})"));
}

TEST(StageDiagnosis, TheLineNamesSourceRungAndDelays) {
  DelayStats none;
  EXPECT_EQ(diagnosisLine(false, 0, kWebSocket, true, none),
            "Source: Orvanta Media · relay: WebSocket · no pushes measured yet");
  EXPECT_EQ(diagnosisLine(false, 0, kLongPoll, false, none),
            "Source: Orvanta Media · relay: long-poll (connecting) · no pushes measured yet");
  DelayStats d;
  d.sample(0, 120);
  d.sample(0, 80);
  // Of the two samples 80 and 120, rank 1 is the median and rank 2 the 95th percentile; the number
  // in brackets is the sample count.
  EXPECT_EQ(diagnosisLine(true, 3, kSSE, true, d),
            "Source: venue hub (3 call(s) waiting for Orvanta Media) · relay: SSE · push delay p50 80 ms, p95 120 ms (2)");
  // With no calls waiting the bracket after the source is left out, and a rung outside the known
  // ones shows as "?".
  EXPECT_EQ(diagnosisLine(true, 0, 9, false, none), "Source: venue hub · relay: ? (connecting) · no pushes measured yet");
  EXPECT_STREQ(rungName(kPolling), "polling");
}

}  // namespace
