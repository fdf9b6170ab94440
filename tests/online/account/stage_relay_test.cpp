// Veriz Arad's relay on the online controller, on a manual clock against the
// double: the connection ladder (socket, event stream, long poll, polling),
// the frames it brings, presence and the caller's ageing.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "child_wait.h"
#include "controller_fixture.h"
#include "sandbox_home.h"
#include "stagecall/core/polling.h"

namespace orvanta::test {
namespace {

class StageRelay : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    // The reference clock has run a while (0 means "never" to the relay),
    // and the wall clock is the double's, whose frames carry real times.
    clock.advance(1000);
    clock.setWallNow(double(std::time(nullptr)));
    media.setStage("7", Json{{"order", {"b2", "a1"}}, {"onNow", "a1"}, {"caller", {{"name", "Mia"}, {"online", true}}}});
    OrvantaNotificationCenter::defaultCenter().addObserver(kOrvantaStageCallOnNow, this, [this](const OrvantaNotification& n) {
      onNows << n.userInfo.value("uid").toString();
    });
    OrvantaNotificationCenter::defaultCenter().addObserver(kOrvantaStageCallState, this, [this](const OrvantaNotification& n) {
      if (n.userInfo.contains("caller")) states << n.userInfo;  // the states that say who calls
    });
  }
  OrvantaOnlineController& enabled() {
    auto& c = signedIn();
    c.setStageCallTurnedOn(true);
    return c;
  }
  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : media.requests()) n += r.method == method && r.path == path;
    return n;
  }
  int polls() const { return count("GET", "/api/v1/albums/7/lineup/state"); }
  int lines(const std::string& text) { return logLines(text); }
  // A second at a time.
  template <class Pred>
  bool stepUntil(Pred pred, int seconds = 60) {
    return ControllerFixture::stepUntil(pred, 1, seconds);
  }
  int channel() const { return controller->_stageLadder.channel; }

  QStringList onNows;
  QList<QVariantMap> states;
};

TEST_F(StageRelay, TheSocketOpensWithTheBearerAndAChangeIsAppliedWithoutAFetch) {
  auto& c = enabled();
  ASSERT_TRUE(waitUntil([&] { return c._stageSocketOpen && c._stageLadder.open; })) << fieldLog();
  MediaRequest upgrade;
  for (const auto& r : media.requests())
    if (r.path == "/live/v1/ws") upgrade = r;
  EXPECT_EQ(upgrade.listener, media.host() + ":8443");
  EXPECT_EQ(upgrade.bearer().value_or(""), "tok-1");
  EXPECT_EQ(upgrade.header("user-agent"), "OrvantaPhotoTether-StageCall/2");
  EXPECT_EQ(upgrade.queryItems().at("album_id"), "7");
  EXPECT_EQ(upgrade.status, 101);
  ASSERT_TRUE(waitUntil([&] { return onNows.contains("a1"); }));
  pumpFor(200);  // the first poll and any it asked to follow
  ASSERT_FALSE(c._stageBusy);

  media.changeStage("7", {{"onNow", "b2"}});
  ASSERT_TRUE(waitUntil([&] { return onNows.contains("b2"); }));
  EXPECT_EQ(lines("reading the state"), 0) << "no fetch for it" << fieldLog();
  EXPECT_GE(lines("applied from the relay's state"), 1);
  EXPECT_GE(lines("[Orvanta][STAGE] push v2 over WebSocket:"), 1);
  EXPECT_EQ(statuses.isEmpty(), false);
  EXPECT_TRUE(c._stageDelay.count_ >= 1);
  // With the relay open the safety poll comes 5 s after an answer.
  const int before = polls();
  c.stagePoll();
  ASSERT_TRUE(waitUntil([&] { return polls() == before + 1 && !c._stageBusy; }));
  settle();
  clock.advance(4.9);
  settle();
  EXPECT_EQ(polls(), before + 1);
  clock.advance(0.1);
  EXPECT_TRUE(waitUntil([&] { return polls() == before + 2; }));
}

TEST_F(StageRelay, ARunningOrderOfThousandsOfNamesComesOverTheSocket) {
  auto& c = enabled();
  ASSERT_TRUE(waitUntil([&] { return c._stageSocketOpen && onNows.contains("a1"); })) << fieldLog();
  pumpFor(200);
  Json order = Json::array();
  for (int i = 0; i < 5000; ++i) order.push_back("performer-" + std::to_string(i));
  ASSERT_GT(order.dump().size(), 64u * 1024) << "a frame well over a small message limit";
  media.changeStage("7", {{"order", order}, {"onNow", "performer-4999"}});
  ASSERT_TRUE(waitUntil([&] { return onNows.contains("performer-4999"); })) << fieldLog();
  EXPECT_TRUE(c._stageSocketOpen) << "the socket stays open";
  EXPECT_EQ(channel(), 0);
  EXPECT_EQ(lines("reading the state"), 0) << fieldLog();
}

TEST_F(StageRelay, TwoRefusedOpensLeadToSseAndTheProbeClimbsBackAfter180Seconds) {
  media.relayControl({{"refuse", 2}, {"status", 503}});
  auto& c = enabled();
  ASSERT_TRUE(stepUntil([&] { return channel() == orvanta::online::stage::kSSE && c._stageLadder.open; })) << fieldLog();
  EXPECT_EQ(lines("[Orvanta][STAGE] relay socket did not open on 8443 twice (HTTP 503): SSE on 443"), 1);
  EXPECT_FALSE(c._stageSocket);
  EXPECT_EQ(count("GET", "/live/v1/sse"), 1);
  // A change comes down the event stream.
  media.changeStage("7", {{"onNow", "b2"}});
  ASSERT_TRUE(waitUntil([&] { return onNows.contains("b2"); }));
  // 180 s after the fallback the socket is tried again; it opens and the stream goes.
  const double fellBack = c._stageLadder.lastProbeAt;
  EXPECT_GT(fellBack, 0);
  clock.advance(170);
  settle();
  EXPECT_EQ(lines("trying the socket on 8443 again"), 0) << "not before 180 s";
  ASSERT_TRUE(stepUntil([&] { return channel() == 0 && c._stageSocketOpen; }, 30)) << fieldLog();
  EXPECT_EQ(lines("[Orvanta][STAGE] relay on SSE: trying the socket on 8443 again"), 1);
  EXPECT_EQ(lines("[Orvanta][STAGE] relay socket on 8443 is back: using it, the fallback closed"), 1);
  EXPECT_FALSE(c._stageStream);
}

TEST_F(StageRelay, EventStreamsWithoutAHelloStepDownAndThreeFailedLongPollsEndInPolling) {
  media.relayControl({{"refuse", 1000}, {"status", 502}});
  media.relayControl({{"sse_no_hello", 2}});
  media.relayControl({{"fail_polls", 3}, {"status", 503}});
  auto& c = enabled();
  ASSERT_TRUE(stepUntil([&] { return channel() == 3; }, 120)) << fieldLog();
  EXPECT_EQ(lines("[Orvanta][STAGE] SSE gave no hello within 5 s"), 2);
  EXPECT_EQ(lines("[Orvanta][STAGE] relay SSE failed (HTTP 0): now long-poll"), 1);
  EXPECT_EQ(lines("[Orvanta][STAGE] relay long-poll failed (HTTP 503): now polling"), 1);
  EXPECT_EQ(count("GET", "/live/v1/poll"), 3);
  EXPECT_FALSE(c._stageLadder.open);
  // Without a working relay the poll carries everything, every 0.75 s.
  EXPECT_EQ(c.stagePollInterval(false), 0.75);
}

TEST_F(StageRelay, AnEventStreamOrLongPollPastTheFrameLimitIsAFailureOfItsRung) {
  media.relayControl({{"refuse", 1000}, {"status", 502}});
  for (const char* path : {"/live/v1/sse", "/live/v1/poll"}) {
    MediaFault endless;
    endless.path = path;
    endless.endless = true;
    endless.count = 0;
    media.scriptFault(endless);
  }
  enabled();
  ASSERT_TRUE(stepUntil([&] { return channel() == 3; }, 120)) << fieldLog();
  EXPECT_EQ(lines("[Orvanta][STAGE] relay SSE failed (HTTP 0, an answer over 1048576 bytes, cut off)"), 2) << fieldLog();
  EXPECT_EQ(lines("[Orvanta][STAGE] relay long-poll failed (HTTP 0, an answer over 1048576 bytes, cut off)"), 3);
  EXPECT_EQ(lines("SSE gave no hello"), 0) << "each ended at its limit, not by a watch";
  // What the double got out is five limits and what the sockets buffer between.
  EXPECT_LT(media.hostileBytesSent(), int64_t(5 << 20) + (64 << 20));
}

TEST_F(StageRelay, ALongPollThatBringsAVersionStartsTheNextAtOnce) {
  media.relayControl({{"refuse", 1000}, {"status", 502}});
  media.relayControl({{"sse_no_hello", 1000}});
  auto& c = enabled();
  ASSERT_TRUE(stepUntil([&] { return channel() == 2; }, 60)) << fieldLog();
  // The long poll is held at the station's version; the change answers it, and the next one follows at once.
  ASSERT_TRUE(waitUntil([&] { return count("GET", "/live/v1/poll") == 1; }));
  media.changeStage("7", {{"onNow", "b2"}});
  ASSERT_TRUE(waitUntil([&] { return count("GET", "/live/v1/poll") == 2 && c._stageLadder.open; })) << fieldLog();
  EXPECT_TRUE(onNows.contains("b2"));
  EXPECT_EQ(c._stageLadder.longPollFails, 0);
  EXPECT_EQ(c.stagePollInterval(false), 12);
  EXPECT_EQ(lines("[Orvanta][STAGE] push v2 over long-poll:"), 1);
  std::vector<MediaRequest> longPolls;
  for (const auto& r : media.requests())
    if (r.path == "/live/v1/poll") longPolls.push_back(r);
  ASSERT_EQ(longPolls.size(), 2u);
  EXPECT_EQ(longPolls[0].queryItems().at("wait"), "25");
  EXPECT_EQ(longPolls[1].queryItems().at("since"), "2");
}

TEST_F(StageRelay, ASilentSocketIsDroppedAfter45Seconds) {
  auto& c = enabled();
  ASSERT_TRUE(waitUntil([&] { return c._stageSocketOpen; }));
  const double now = orvanta::mainExecutor().now();
  c._stageSocketHeardAt = now - 46;
  c.stagePingTick(now);
  EXPECT_EQ(lines("[Orvanta][STAGE] relay socket silent for 46 s (no pong, no message): dropped, reconnecting"), 1)
      << fieldLog();
  EXPECT_FALSE(c._stageSocket);
  EXPECT_EQ(channel(), 0) << "a socket that had been open keeps the rung";
  // It reconnects after 0.7 to 1.3 s.
  ASSERT_TRUE(stepUntil([&] { return c._stageSocketOpen; }, 5));
}

TEST_F(StageRelay, AFrameAnnouncedOverTheLimitEndsTheSocketAtOnce) {
  // The hello, then a header announcing 2^62 bytes and nothing after it: the
  // socket closes with 1009 without waiting out the 45 s of silence, and
  // reconnects as after any drop.
  media.relayControl({{"huge_frame", 1}});
  auto& c = enabled();
  MediaSocketPtr first;
  ASSERT_TRUE(waitUntil([&] {
    auto open = media.sockets("/live/v1/ws");
    if (!open.empty()) first = open.front();
    return first && first->peerCloseCode() == 1009;
  })) << fieldLog();
  ASSERT_TRUE(waitUntil([&] { return !c._stageSocket; }));
  EXPECT_EQ(lines("relay socket silent"), 0);
  EXPECT_EQ(channel(), 0) << "a socket that had been open keeps the rung";
  ASSERT_TRUE(stepUntil([&] { return c._stageSocketOpen; }, 5));
  EXPECT_EQ(count("GET", "/live/v1/ws"), 2);
}

TEST_F(StageRelay, AHelloThatPushesPresencePollsOnceAndSlowsTheSafetyPoll) {
  media.setStage("7", Json{{"order", {"b2", "a1"}}, {"onNow", "a1"}, {"presence_push", true}});
  auto& c = enabled();
  ASSERT_TRUE(waitUntil([&] { return c._stageSocketOpen && c._stagePresencePush; }));
  ASSERT_TRUE(waitUntil([&] { return lines("presence pushed over WebSocket: safety poll every ~") == 1; }))
      << fieldLog() << media.requests().size();
  EXPECT_TRUE(c._stagePollSlow);
  EXPECT_TRUE(c._stagePresenceTimer.armed);
  // A relay heard from 36 s ago is no longer healthy: the next tick brings the poll back.
  c._stageFrameAt = orvanta::mainExecutor().now() - 36;
  clock.advance(5);
  settle();
  EXPECT_EQ(lines("[Orvanta][STAGE] relay no longer healthy for presence (WebSocket, last frame "), 1) << fieldLog();
  EXPECT_FALSE(c._stagePollSlow);
}

TEST_F(StageRelay, FramesAreJudgedBeforeAnythingIsApplied) {
  auto& c = enabled();
  ASSERT_TRUE(waitUntil([&] { return c._stageSocketOpen && onNows.contains("a1"); }));
  settle();
  const double heard = c._stageFrameAt;
  clock.advance(1);
  for (const char* text : {"[1,2]", "not json", "\"hello\"", ""}) c.stageRelayMessage(text);
  EXPECT_EQ(c._stageFrameAt, heard) << "not even the frame time";
  // Another album's frames are dropped after their clock offset is kept.
  const std::size_t offsets = c._stageDelay.offsets_.size();
  c.stageRelayMessage(R"({"t":"ping","album":9,"at":1000})");
  EXPECT_EQ(c._stageDelay.offsets_.size(), offsets + 1);
  c.stageRelayMessage(R"({"t":"version","album":9,"version":50,"state":{"version":50,"onNow":"zz"}})");
  c.stageRelayMessage(R"({"t":"version","album":7,"version":18446744073709551999})");
  settle();
  EXPECT_EQ(lines("reading the state"), 0);
  EXPECT_FALSE(onNows.contains("zz"));
  // A frame without "t" but with a version is a version frame: a newer one is fetched.
  int before = polls();
  c.stageRelayMessage(R"({"album":"7","version":12})");
  EXPECT_EQ(lines("[Orvanta][STAGE] push v12 from the relay (newer version without a state): reading the state"), 1);
  ASSERT_TRUE(waitUntil([&] { return polls() > before && !c._stageBusy; }));
  // A state the station refuses (its version a text) is fetched at once.
  before = polls();
  c.stageRelayMessage(R"({"t":"version","album":7,"version":20,"state":{"version":"20"}})");
  EXPECT_EQ(lines("from the relay (state not applied): reading the state"), 1);
  EXPECT_TRUE(waitUntil([&] { return polls() > before; }));
}

std::string isoSecondsAgo(double wallNow, double seconds) {
  const std::time_t t = std::time_t(wallNow - seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

TEST_F(StageRelay, PresenceFramesCarryTheCallerAndTheTickAgesIt) {
  media.setStage("7", Json{{"order", {"b2", "a1"}}, {"onNow", "a1"}});  // callers come by presence alone
  auto& c = enabled();
  ASSERT_TRUE(waitUntil([&] { return c._stageSocketOpen && !c._stageBusy; }));
  settle();
  c._stagePresencePush = true;
  c.startStagePresenceTick();
  c._stageDelay.offsets_.clear();  // ages against this test's clock alone
  const double wall = clock.wallNow();
  Json frame{{"t", "presence"},
             {"album", 7},
             {"version", -1},
             {"caller", {{"name", "Mia"}, {"station", orvanta_install_id()}, {"seen_at", isoSecondsAgo(wall, 179)}}}};
  states.clear();
  c.stageRelayMessage(frame.dump());
  ASSERT_EQ(states.size(), 1);
  EXPECT_FALSE(states[0].value("changed").toBool());
  QVariantMap caller = states[0].value("caller").toMap();
  EXPECT_TRUE(caller.value("online").toBool());
  EXPECT_TRUE(caller.value("me").toBool());
  // From 180 s on, the next tick turns it offline once.
  clock.advance(5);
  settle();
  ASSERT_EQ(states.size(), 2);
  EXPECT_FALSE(states[1].value("caller").toMap().value("online").toBool());
  EXPECT_EQ(lines("[Orvanta][STAGE] caller Mia now offline (seen_at "), 1);
  clock.advance(5);
  settle();
  EXPECT_EQ(states.size(), 2) << "logged and posted once";
  // A null caller clears it.
  c.stageRelayMessage(R"({"t":"presence","album":7,"caller":null})");
  ASSERT_EQ(states.size(), 3);
  EXPECT_FALSE(states[2].value("caller").isValid());
  EXPECT_FALSE(c._stageCallerNow);
  // Of another lineup, or older than the held version: nothing; newer: a fetch instead.
  c._stageSeenLineup = 5;
  c.stageRelayMessage(R"({"t":"presence","album":7,"lineup":6,"caller":{"name":"X"}})");
  c._stageVersionFrom = 1;
  c._stageVersion = 10;
  c.stageRelayMessage(R"({"t":"presence","album":7,"version":9,"caller":{"name":"X"}})");
  EXPECT_EQ(states.size(), 3);
  c.stageRelayMessage(R"({"t":"presence","album":7,"version":11,"caller":{"name":"X"}})");
  EXPECT_EQ(states.size(), 3);
  EXPECT_EQ(lines("push v11 from the relay (presence from a newer version): reading the state"), 1);
}

}  // namespace
}  // namespace orvanta::test

namespace orvanta::test {
namespace {

// A relay on 8443 that the station must not trust: its own listener takes
// the service host's port 8443 while the service stays the one double.
class StageRelayTrust : public StageRelay {
 protected:
  void routeSocketTo(MediaDouble& relay, const std::string& caFile) {
    online::HttpSettings s = online::http_settings();
    for (auto& entry : s.connect_to)
      if (entry.rfind(media.host() + ":8443:", 0) == 0)
        entry = media.host() + ":8443:127.0.0.1:" + std::to_string(relay.port8443());
    s.ca_file = caFile;
    online::set_http_settings(s);
  }
  void expectNothingOpened(MediaDouble& relay) {
    auto& c = enabled();
    ASSERT_TRUE(stepUntil([&] { return c._stageLadder.socketFails >= 1 || c._stageLadder.channel > 0; }, 20))
        << fieldLog();
    EXPECT_FALSE(c._stageSocketOpen);
    for (const auto& r : relay.requests()) {
      EXPECT_NE(r.path, "/live/v1/ws");
      EXPECT_FALSE(r.bearer().has_value()) << "no token reached it";
    }
  }
};

TEST_F(StageRelayTrust, ACertificateForAnotherHostOpensNothingAndSendsNoToken) {
  MediaDouble::Options o;
  o.host = media.host();
  o.certificate_names = {"relay.elsewhere.test"};
  MediaDouble relay(o);
  std::string error;
  ASSERT_TRUE(relay.start(&error)) << error;
  // Both CAs trusted: only the name is wrong.
  const std::string both = makeTempDir("cas") + "/both.pem";
  std::ofstream(both) << readText(media.caFile()) << readText(relay.caFile());
  routeSocketTo(relay, both);
  expectNothingOpened(relay);
}

TEST_F(StageRelayTrust, ACertificateFromAnotherCaOpensNothingAndSendsNoToken) {
  MediaDouble::Options o;
  o.host = media.host();
  MediaDouble relay(o);
  std::string error;
  ASSERT_TRUE(relay.start(&error)) << error;
  routeSocketTo(relay, media.caFile());
  expectNothingOpened(relay);
}

}  // namespace
}  // namespace orvanta::test
