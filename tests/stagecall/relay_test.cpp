// The relay's addresses, frames, the caller's ageing, presence health, the
// venue hubs' rules and the event stream's lines.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "online/account/core/event_stream.h"
#include "stagecall/core/hubs.h"
#include "stagecall/core/polling.h"
#include "stagecall/core/relay.h"

using namespace orvanta::online::stage;
using nlohmann::json;

namespace {

// The first argument picks the transport: 0 a WebSocket on port 8443, 1 an event stream, 2 a long
// poll. A lineup of 0 and a since of -1 stay out of the query in these cases, and the last
// argument shows up as the poll's "_" value. An empty host or album gives an empty address.
TEST(StageRelayRules, AddressesOfTheThreeRungs) {
  EXPECT_EQ(hostOf("https://media.orvanta.test/api/v1"), "media.orvanta.test");
  EXPECT_EQ(hostOf("https://media.orvanta.test:444/api"), "media.orvanta.test");
  EXPECT_EQ(hostOf("no address"), "");
  EXPECT_EQ(relayUrl(0, "m.test", "101", 0, -1, 5), "wss://m.test:8443/live/v1/ws?album_id=101");
  EXPECT_EQ(relayUrl(1, "m.test", "101", 7, -1, 5), "https://m.test/live/v1/sse?album_id=101&lineup=7");
  // The album's slash is percent-encoded, so "1/2" stays one query value as 1%2F2.
  EXPECT_EQ(relayUrl(2, "m.test", "1/2", 0, 12, 5), "https://m.test/live/v1/poll?album_id=1%2F2&since=12&wait=25&_=5");
  EXPECT_EQ(relayUrl(0, "", "101", 0, -1, 5), "");
  EXPECT_EQ(relayUrl(0, "m.test", "", 0, -1, 5), "");
}

TEST(StageRelayRules, FramesAreReadAsTheHandlerActsOnThem) {
  EXPECT_FALSE(readFrame("[1,2]"));
  EXPECT_FALSE(readFrame("not json"));
  EXPECT_FALSE(readFrame("\"hello\""));
  // A frame without "t" is typed by its content: a version makes it a version frame, as a number
  // or as text, while a lineup alone leaves the type empty but still reads as a frame.
  auto f = readFrame(R"({"version": 12})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, "version");
  EXPECT_EQ(f->push.version, 12);
  EXPECT_FALSE(f->album);
  EXPECT_EQ(readFrame(R"({"version": "12"})")->type, "version");
  EXPECT_EQ(readFrame(R"({"lineup": 3})")->type, "");
  // The album is kept twice, as text in the frame and as a number in the push. Inside the state
  // the lineup is an object, and its id is what is taken.
  f = readFrame(R"({"t":"hello","album":"101","version":"7","lineup":5,"presence_push":1,"at":1000.5,
                    "state":{"version":7,"lineup":{"id":5},"contentVersion":"2"}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, "hello");
  EXPECT_EQ(f->album.value_or(""), "101");
  EXPECT_EQ(f->push.album, 101);
  EXPECT_EQ(f->push.version, 7);
  EXPECT_TRUE(f->push.hasState);
  EXPECT_EQ(f->push.stateVersion, 7);
  EXPECT_EQ(f->push.stateLineup, 5);
  EXPECT_EQ(f->push.stateContentVersion, 2);
  EXPECT_EQ(f->presencePush, true);
  EXPECT_EQ(f->at, 1000.5);
  // Numbers too large for 64 bits, and wrong kinds, count as absent.
  f = readFrame(R"({"t":"version","album":101,"version":18446744073709551616,"lineup":"99999999999999999999",
                    "state":[1],"at":-4,"presence_push":"yes"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->album.value_or(""), "101");
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold, so the
  // version stays at -1, the value for absent.
  EXPECT_EQ(f->push.version, -1);
  EXPECT_EQ(f->push.lineup, -1);
  EXPECT_FALSE(f->push.hasState);
  EXPECT_EQ(f->at, -1);
  EXPECT_FALSE(f->presencePush);
  // A floating-point number with a whole value passes as an integer; text has to be numeric.
  EXPECT_EQ(frameInteger(json{{"v", 9.0}}, "v"), 9);
  EXPECT_EQ(frameInteger(json{{"v", "x9"}}, "v"), -1);
}

json seenAgo(double seconds, double nowMs, std::optional<double> onlineSeconds = std::nullopt) {
  // An ISO time `seconds` before now (whole seconds).
  const std::time_t t = std::time_t((nowMs - seconds * 1000) / 1000);
  char text[32];
  // gmtime gives UTC, which the Z in the format promises; local time would shift the age by the
  // machine's time zone.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  json c{{"name", "Mia"}, {"seen_at", text}, {"online", true}};
  if (onlineSeconds) c["online_seconds"] = *onlineSeconds;
  return c;
}

TEST(StagePresenceRules, TheCallerIsOnlineUntilSeenTooLongAgo) {
  // A whole number of seconds, so seenAgo's rounding down loses nothing and 179 and 180 s fall
  // exactly on either side of the limit.
  const double now = 1'750'000'000'000;
  struct Case {
    const char* what;
    json caller;
    double offset;
    bool online;
  };
  // The offset is added to the age: 170 s plus 20,000 ms makes 190 s, past the limit of 180, while
  // 170 s alone is within it. A caller's own online_seconds of 30 replaces the 180.
  const Case cases[] = {
      {"179 s", seenAgo(179, now), 0, true},
      {"180 s", seenAgo(180, now), 0, false},
      {"online_seconds 30, seen 31 s ago", seenAgo(31, now, 30), 0, false},
      {"online_seconds 0 counts as 180", seenAgo(100, now, 0), 0, true},
      {"a clock 20 s behind, with the offset", seenAgo(170, now), 20000, false},
      {"a clock 20 s behind, without offsets", seenAgo(170, now), 0, true},
  };
  for (const auto& c : cases) {
    const json aged = callerAgedNow(c.caller, now, c.offset);
    // The default is the opposite of what is expected, so a result without "online" fails too.
    EXPECT_EQ(aged.value("online", !c.online), c.online) << c.what;
  }
  // Left as it came: no seen_at, one that does not parse, and one that already says so.
  const json noSeen{{"name", "Mia"}, {"online", true}};
  EXPECT_EQ(callerAgedNow(noSeen, now, 0), noSeen);
  const json bad{{"name", "Mia"}, {"seen_at", "yesterday"}, {"online", false}};
  EXPECT_EQ(callerAgedNow(bad, now, 0), bad);
  const json same = seenAgo(10, now);
  EXPECT_EQ(callerAgedNow(same, now, 0), same);
}

// Last heard at 100, a stream is healthy at 134 (34 s) and no longer at 135. A last-heard time of
// 0 is unhealthy even one second later.
TEST(StagePresenceRules, HealthyWhilePushedOverAnOpenSocketOrStreamHeardWithin35Seconds) {
  EXPECT_TRUE(presenceHealthy(true, true, kWebSocket, 100, 134));
  EXPECT_TRUE(presenceHealthy(true, true, kSSE, 100, 134));
  EXPECT_FALSE(presenceHealthy(true, true, kSSE, 100, 135));
  EXPECT_FALSE(presenceHealthy(true, true, kLongPoll, 100, 101));
  EXPECT_FALSE(presenceHealthy(false, true, kWebSocket, 100, 101));
  EXPECT_FALSE(presenceHealthy(true, false, kWebSocket, 100, 101));
  EXPECT_FALSE(presenceHealthy(true, true, kWebSocket, 0, 1));
}

// The defaults make a candidate that can win, so each case below spoils or varies one value. since
// goes out as decimal text, such as "50.000000".
HubCandidate hub(const char* service, double since, const char* id, const char* env = "", bool primary = true,
                 const char* key = "k", const char* album = "101") {
  std::map<std::string, std::string> txt{{"album", album}, {"key", key}, {"env", env}, {"id", id},
                                         {"primary", primary ? "1" : "0"}, {"since", std::to_string(since)}};
  return hubCandidate(txt, service, "http://10.0.0.1:80");
}

// The lowest since wins; equal times fall back to the lower id, then to the lower service name. A
// hub without an env is accepted by the prod station, one marked uat is not.
TEST(StageHubRules, ThePrimaryHubIsTheEarliestOfTheStationsEnvironment) {
  EXPECT_EQ(primaryHub({hub("A", 100, "a"), hub("B", 50, "b")}, "prod"), "B");
  EXPECT_EQ(primaryHub({hub("A", 50, "b"), hub("B", 50, "a")}, "prod"), "B");
  EXPECT_EQ(primaryHub({hub("Y", 50, "a"), hub("X", 50, "a")}, "prod"), "X");
  EXPECT_FALSE(primaryHub({hub("A", 1, "a", "uat")}, "prod"));
  EXPECT_EQ(primaryHub({hub("A", 1, "a", "")}, "prod"), "A");
  EXPECT_EQ(primaryHub({hub("A", 1, "a", "prod")}, "prod"), "A");
  EXPECT_FALSE(primaryHub({hub("A", 1, "a", "", false)}, "prod"));
  EXPECT_FALSE(primaryHub({hub("A", 1, "a", "", true, "")}, "prod"));
  EXPECT_FALSE(primaryHub({hub("A", 1, "a", "", true, "k", "")}, "prod"));
  HubCandidate noBase = hub("A", 1, "a");
  noBase.base.clear();
  EXPECT_FALSE(primaryHub({noBase}, "prod"));
}

TEST(StageHubRules, TxtValuesThatAreNotNumbersOrNotTextCountAsEmpty) {
  const HubCandidate c = hubCandidate({{"album", "\xff\xfe"}, {"since", "soon"}, {"wait", "x"}, {"primary", "yes"}},
                                      "Orvanta Live 1", "http://h:1");
  EXPECT_EQ(c.album, "");
  EXPECT_EQ(c.since, 0);
  EXPECT_EQ(hubWait(c.wait), 0);
  EXPECT_FALSE(c.primary);
  EXPECT_EQ(c.id, "Orvanta Live 1");  // the service's name stands in
  // The wait is held between 0 and 25.
  EXPECT_EQ(hubWait("40"), 25);
  EXPECT_EQ(hubWait("-3"), 0);
  EXPECT_EQ(hubWait("12"), 12);
  EXPECT_EQ(hubAddress({"127.0.0.1"}), "127.0.0.1");
  EXPECT_EQ(hubAddress({"127.0.0.1", "192.168.1.20"}), "192.168.1.20");
  EXPECT_EQ(hubAddress({"127.0.0.1", "127.0.1.1"}), "127.0.1.1");
  EXPECT_FALSE(hubAddress({}));
}

TEST(StageEventStreamLines, DataLinesAreTakenAsTheyComplete) {
  std::string buffer = "event: version\r\ndata:  {\"t\":\"hello\"}  \r\n\r\n: a comment\ndata: {\"a\":1}\ndata: {\"b\"";
  // Finished lines are taken out of the buffer and the unfinished tail stays, so the next chunk
  // can complete it. Spaces and the carriage return around the data are trimmed.
  EXPECT_EQ(orvanta::online::take_event_data_lines(buffer),
            (std::vector<std::string>{"{\"t\":\"hello\"}", "{\"a\":1}"}));
  EXPECT_EQ(buffer, "data: {\"b\"");
  buffer += ":2}\n";
  EXPECT_EQ(orvanta::online::take_event_data_lines(buffer), (std::vector<std::string>{"{\"b\":2}"}));
  EXPECT_TRUE(buffer.empty());
  // Data that is not valid UTF-8 is dropped, while an empty data line still yields an empty
  // string.
  buffer = "data: \xff\xfe\n\ndata:\n";
  EXPECT_EQ(orvanta::online::take_event_data_lines(buffer), (std::vector<std::string>{""}));
}

}  // namespace
