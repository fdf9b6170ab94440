/*
 * Runs OrvantaVoiceSocket against a local MediaDouble that the fixture starts for each test and
 * reaches through a shared service route. Network traffic moves in real time and is waited for,
 * while the socket's timers run on a ManualExecutor that moves when a test advances it. Texts and
 * closes reach the Recorder through the Inbox, so a test must run the inbox to see them; audio
 * comes straight from the socket's own thread and is polled instead. A typical test opens a
 * socket, waits until both ends have it, acts through the double's peer socket and then reads the
 * Recorder.
 */
#include "voice/core/voice_socket.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/field_log.h"
#include "child_wait.h"
#include "deliver_inbox.h"
#include "media_double.h"

namespace {

using orvanta::test::Inbox;
using orvanta::test::MediaDouble;

// Audio arrives on a thread other than the test's, so data and dataThread are written under
// dataMu. The other fields need no lock, because their callbacks run while the test's own thread
// runs the inbox.
struct Recorder : OrvantaVoiceTransportDelegate {
  std::vector<std::string> texts;
  std::mutex dataMu;
  std::vector<std::string> data;
  std::thread::id dataThread;
  std::vector<int> closes;
  // Compared with a socket's address to tell who reported; it is not dereferenced here.
  OrvantaVoiceTransport* lastFrom = nullptr;
  void voiceTransportDidReceiveText(const std::string& t, OrvantaVoiceTransport* from) override {
    texts.push_back(t);
    lastFrom = from;
  }
  void voiceTransportDidReceiveData(const std::string& d, OrvantaVoiceTransport*) override {
    std::lock_guard<std::mutex> l(dataMu);
    data.push_back(d);
    dataThread = std::this_thread::get_id();
  }
  void voiceTransportDidCloseWithHTTPStatus(int status, OrvantaVoiceTransport* from) override {
    closes.push_back(status);
    lastFrom = from;
  }
  std::size_t dataCount() {
    std::lock_guard<std::mutex> l(dataMu);
    return data.size();
  }
};

class VoiceSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MediaDouble::Options o;
    o.host = "media.orvanta.test";
    media_ = std::make_unique<MediaDouble>(o);
    media_->acceptToken("good-token");
    ASSERT_TRUE(media_->start());
    orvanta::net::ServiceRoute route;
    std::string all = media_->connectTo();
    // Splits the comma-separated list into one route entry each. For "a,b" the first round pushes
    // "a" and moves pos to 2; the second finds no comma, pushes "b" and moves pos to 4, past the
    // size of 3, which ends the loop.
    for (std::size_t pos = 0; pos <= all.size();) {
      std::size_t comma = all.find(',', pos);
      if (comma == std::string::npos) comma = all.size();
      route.connect_to.push_back(all.substr(pos, comma - pos));
      pos = comma + 1;
    }
    // The double's certificate comes from its own authority, so without this file the TLS check
    // would turn the connection away.
    route.ca_file = media_->caFile();
    orvanta::net::set_service_route(route);
  }
  // The route outlives the fixture, so it is cleared to keep later tests from being sent to a
  // double that is gone.
  void TearDown() override { orvanta::net::set_service_route({}); }

  std::shared_ptr<OrvantaVoiceSocket> open(const std::string& token, const std::string& url = kUrl) {
    auto s = std::make_shared<OrvantaVoiceSocket>(inbox_.deliver(), clock_);
    // Set before connectTo so that no early result can arrive without a delegate.
    s->setDelegate(rec_);
    s->connectTo(url, token);
    return s;
  }
  // The relay has the connection and the socket has seen its upgrade complete.
  bool waitOpen(const std::shared_ptr<OrvantaVoiceSocket>& s) {
    // The inbox must run for opened() to turn true. The double must then hold exactly one relay
    // socket, so a second connection in the same test passes only once the first has left that
    // list.
    return inbox_.runUntil([&] { return s->opened(); }) &&
           orvanta::test::waitUntil([&] { return media_->sockets("/voice/v1/relay").size() == 1; }, 10);
  }
  // The double's request log holds text frames as well as HTTP requests, so the upgrades are
  // picked out by method and path.
  std::vector<orvanta::test::MediaRequest> upgrades() {
    std::vector<orvanta::test::MediaRequest> out;
    for (const auto& r : media_->requests())
      if (r.method == "GET" && r.path == "/voice/v1/relay") out.push_back(r);
    return out;
  }
  int textFrames() {
    int n = 0;
    for (const auto& r : media_->requests()) n += r.method == "WS-TEXT" ? 1 : 0;
    return n;
  }

  static constexpr const char* kUrl = "wss://media.orvanta.test/voice/v1/relay?album_id=101";
  orvanta::ManualExecutor clock_;
  Inbox inbox_;
  // setDelegate takes a weak pointer, so the fixture has to own the recorder for callbacks to
  // reach it.
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::unique_ptr<MediaDouble> media_;
};

// The double accepts just "good-token", so this upgrade is answered with 401. The delegate gets
// that HTTP status, where a connection lost without an answer gives 0.
TEST_F(VoiceSocketTest, AnEmptyTokenStillSendsTheBearerAndARefusalClosesOnceWithItsStatus) {
  auto s = open("");
  ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->closes.empty(); }));
  EXPECT_EQ(rec_->closes, std::vector<int>{401});
  EXPECT_EQ(rec_->lastFrom, s.get());
  const auto ups = upgrades();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].bearer(), std::string());
  EXPECT_EQ(ups[0].header("user-agent"), "OrvantaPhotoTether-Voice/1");
  EXPECT_EQ(ups[0].status, 401);
  // Runs whatever is still queued, so a second close report would show up in the count below.
  inbox_.runDelivered();
  EXPECT_EQ(rec_->closes.size(), 1u);
}

TEST_F(VoiceSocketTest, RefusalsOnTheSecondPortReportTheirStatus) {
  for (int status : {409, 421, 503}) {
    media_->refuseVoice(status);
    rec_->closes.clear();
    auto s = open("good-token", "wss://media.orvanta.test:8443/voice/v1/relay?album_id=101");
    ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->closes.empty(); }));
    EXPECT_EQ(rec_->closes, std::vector<int>{status});
  }
  // The port in the URL has to choose the listener: the last upgrade must have come in on 8443 and
  // not on the default port.
  EXPECT_EQ(upgrades().back().listener, "media.orvanta.test:8443");
}

TEST_F(VoiceSocketTest, TextAndAudioBothWaysEmptyMessagesDropped) {
  auto s = open("good-token");
  ASSERT_TRUE(waitOpen(s));
  auto peer = media_->sockets("/voice/v1/relay")[0];
  // The empty messages go first and the marker last. A WebSocket keeps its order, so once the
  // marker is here the empty text before it has been dealt with.
  peer->sendText("");
  peer->sendBinary("");
  peer->sendBinary("audio");
  peer->sendText(R"({"t":"marker"})");
  ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->texts.empty() && rec_->texts.back() == R"({"t":"marker"})"; }));
  for (const auto& t : rec_->texts) EXPECT_FALSE(t.empty());
  // Audio does not pass through the inbox, so the marker's arrival says nothing about it and it
  // needs a wait of its own. The empty binary message was sent first, so finding "audio" at index
  // 0 shows that the empty one was dropped.
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return rec_->dataCount() == 1; }, 10));
  EXPECT_EQ(rec_->data[0], "audio");
  EXPECT_NE(rec_->dataThread, std::this_thread::get_id()) << "audio stays on the socket's queue";

  s->sendText(R"({"t":"hello"})");
  s->sendText("");
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return textFrames() == 1; }, 10));
}

TEST_F(VoiceSocketTest, PingsEveryTwentyFiveSecondsAfterEachPongAndAnAnsweringServerStays) {
  auto s = open("good-token");
  ASSERT_TRUE(waitOpen(s));
  auto peer = media_->sockets("/voice/v1/relay")[0];
  for (int n = 1; n <= 6; ++n) {
    clock_.advance(24.9);
    // The condition is never true, so this gives an early ping 50 ms of real time to reach the
    // peer before the count is checked.
    inbox_.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(peer->pings(), n - 1);
    clock_.advance(0.1);
    // Taken after the ping timer has fired and before the inbox runs. The pong is handled in the
    // inbox, so this count cannot yet include the timer that the pong adds. Advancing the clock
    // before that timer exists would make the next ping late.
    const std::size_t waiting = clock_.pending();
    ASSERT_TRUE(orvanta::test::waitUntil([&] { return peer->pings() == n; }, 10)) << "ping " << n;
    // Its pong, on the main queue, schedules the next.
    ASSERT_TRUE(inbox_.runUntil([&] { return clock_.pending() == waiting + 1; })) << "pong " << n;
  }
  EXPECT_TRUE(rec_->closes.empty()) << "150 s of a server that answers its pings";
}

TEST_F(VoiceSocketTest, AServerThatStopsAnsweringEndsTheConnectionAsALostOne) {
  // The quiet server sends its welcome, then what the case says, then
  // nothing, and answers no ping and no close.
  orvanta::test::MediaSocketRoute quiet;
  quiet.path = "/quiet";
  quiet.opened = [](const orvanta::test::MediaSocketPtr& p, orvanta::test::MediaDouble&) {
    p->sendText(R"({"t":"welcome","id":7})");
    const std::string after = p->upgrade().queryItems().at("after");
    // The header announces 1000 bytes and 10 follow, so the frame never completes and no message
    // comes of it.
    if (after == "part") p->sendRaw(std::string("\x82\x7e\x03\xe8", 4) + std::string(10, 'a'));
    // The length of 10 is given because the bytes contain zeros, at which a plain C string would
    // end.
    if (after == "huge") p->sendRaw(std::string("\x82\x7f\x40\x00\x00\x00\x00\x00\x00\x00", 10));
    p->hush();
  };
  media_->socketRoute(quiet);
  struct Case {
    const char* after;
    double endsAt;  // seconds of the clock after the upgrade; 0: at once
    const char* why;
  } cases[] = {{"nothing", 50, "nothing heard for 50 s"},
               {"part", 50, "nothing heard for 50 s"},  // half a frame and then silence
               {"huge", 0, nullptr}};                 // 2^62 bytes announced: closed with 1009
  for (const auto& c : cases) {
    rec_->closes.clear();
    rec_->texts.clear();
    const double start = clock_.now();
    auto s = open("good-token", std::string("wss://media.orvanta.test/quiet?after=") + c.after);
    ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->texts.empty(); })) << c.after;
    orvanta::test::MediaSocketPtr peer;
    // Sockets of earlier cases may still be listed, so the newest one is taken and its query
    // checked against this case.
    ASSERT_TRUE(orvanta::test::waitUntil(
        [&] {
          auto all = media_->sockets("/quiet");
          if (!all.empty()) peer = all.back();
          return peer && peer->upgrade().queryItems().at("after") == c.after;
        },
        10));
    if (c.endsAt == 0) {
      ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->closes.empty(); })) << c.after;
      EXPECT_EQ(clock_.now(), start) << "no time had to pass";
      EXPECT_EQ(rec_->closes, std::vector<int>{0});
      ASSERT_TRUE(orvanta::test::waitUntil([&] { return peer->peerCloseCode() == 1009; }, 10));
      continue;
    }
    clock_.advance(25);
    ASSERT_TRUE(orvanta::test::waitUntil([&] { return peer->pings() == 1; }, 10)) << c.after;
    // The ping at 25 s gets no answer. A further 24.9 s makes 49.9 s, when the connection must
    // still stand; the 0.1 s after that reaches the limit of 50 s.
    clock_.advance(c.endsAt - 25 - 0.1);
    inbox_.runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(rec_->closes.empty()) << c.after << ": not yet";
    clock_.advance(0.1);
    inbox_.runDelivered();
    EXPECT_EQ(rec_->closes, std::vector<int>{0}) << c.after << ": lost, as a dropped connection is";
    EXPECT_EQ(rec_->lastFrom, s.get());
    EXPECT_TRUE(s->closed());
    // The two ends are told different things: the delegate gets 0, as for a lost connection, while
    // the server is sent close code 1000. A close asked for by the owner sends 1001 instead.
    ASSERT_TRUE(orvanta::test::waitUntil([&] { return peer->peerCloseCode() == 1000; }, 10)) << c.after;
    // Log lines may still be waiting to be written, so they are flushed before the file is read.
    orvanta_field_log_flush();
    EXPECT_NE(orvanta::test::readText(orvanta_field_log_path()).find(std::string("went silent (") + c.why + ")"),
              std::string::npos)
        << c.after;
    // Long enough for a leftover ping or silence timer to fire, which would report a second close.
    clock_.advance(100);
    inbox_.runDelivered();
    EXPECT_EQ(rec_->closes.size(), 1u) << "told once";
  }
}

TEST_F(VoiceSocketTest, APingUnansweredForFiftySecondsEndsItWhileMessagesStillCome) {
  // A server whose messages come but whose pongs do not (they would follow
  // the ping at once): the ping's limit ends it even while it is heard.
  orvanta::test::MediaSocketRoute deaf;
  deaf.path = "/deaf";
  deaf.opened = [](const orvanta::test::MediaSocketPtr& p, orvanta::test::MediaDouble&) {
    p->sendText(R"({"t":"welcome","id":7})");
    p->hush();
  };
  media_->socketRoute(deaf);
  auto s = open("good-token", "wss://media.orvanta.test/deaf");
  ASSERT_TRUE(inbox_.runUntil([&] { return rec_->texts.size() == 1; }));
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return media_->sockets("/deaf").size() == 1; }, 10));
  auto peer = media_->sockets("/deaf")[0];
  // A text frame from the server every 10 s of the clock.
  for (int n = 1; n <= 7; ++n) {
    clock_.advance(10);
    peer->sendRaw(std::string("\x81\x02", 2) + "{}");
    // The welcome was text 1, so frame n makes n + 1 texts. Each has to be handled before the
    // clock moves on, since hearing it is what restarts the 50 s silence limit.
    ASSERT_TRUE(inbox_.runUntil([&] { return rec_->texts.size() == static_cast<std::size_t>(n + 1); })) << n;
  }
  EXPECT_TRUE(rec_->closes.empty()) << "at 70 s";
  // The next ping is scheduled by a pong, so without one there is no second ping even after 70 s.
  EXPECT_EQ(peer->pings(), 1) << "one ping, unanswered";
  // 70 + 5 is 75 s, which is 50 s after the ping. The last text is then 5 s old, so the silence
  // limit cannot be what ends the connection.
  clock_.advance(5);
  inbox_.runDelivered();
  EXPECT_EQ(rec_->closes, std::vector<int>{0}) << "ended 50 s after the ping at 25 s";
  orvanta_field_log_flush();
  EXPECT_NE(orvanta::test::readText(orvanta_field_log_path()).find("went silent (a ping unanswered for 50 s)"),
            std::string::npos);
}

TEST_F(VoiceSocketTest, ADropGivesZeroAndAnOwnCloseGivesNothing) {
  auto a = open("good-token");
  ASSERT_TRUE(waitOpen(a));
  media_->dropVoice();
  ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->closes.empty(); }));
  EXPECT_EQ(rec_->closes, std::vector<int>{0});

  rec_->closes.clear();
  auto b = open("good-token");
  ASSERT_TRUE(waitOpen(b));
  auto peer = media_->sockets("/voice/v1/relay")[0];
  b->close();
  // Both sends follow close() directly, while the connection may still be up at the double, so the
  // socket itself has to hold them back.
  b->sendText(R"({"t":"after"})");
  b->sendData("after");
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return !peer->isOpen(); }, 10));
  EXPECT_EQ(peer->peerCloseCode(), 1001);
  inbox_.runDelivered();
  EXPECT_TRUE(rec_->closes.empty());
  EXPECT_EQ(textFrames(), 0) << "nothing is sent after close";
  EXPECT_EQ(media_->voiceForwarded(), 0);
}

TEST_F(VoiceSocketTest, AMessageOverTheLimitFinishesWithZero) {
  auto s = open("good-token");
  ASSERT_TRUE(waitOpen(s));
  // One byte more than 16 KiB. The message ends the connection, and no part of it is handed to the
  // delegate.
  media_->sockets("/voice/v1/relay")[0]->sendBinary(std::string(16385, 'x'));
  ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->closes.empty(); }));
  EXPECT_EQ(rec_->closes, std::vector<int>{0});
  EXPECT_EQ(rec_->dataCount(), 0u);
}

TEST_F(VoiceSocketTest, ACertificateForAnotherHostOrCaOpensNothingAndSendsNoToken) {
  MediaDouble::Options o;
  o.host = "media.orvanta.test";
  o.certificate_names = {"elsewhere.test"};
  MediaDouble impostor(o);
  // The impostor would accept this token, so a failure has to come from the certificate and not
  // from a refused upgrade.
  impostor.acceptToken("good-token");
  ASSERT_TRUE(impostor.start());
  // Each route breaks one thing. This one trusts the impostor's authority, but the certificate
  // names elsewhere.test; otherCa reaches the right host's double but trusts the wrong authority.
  orvanta::net::ServiceRoute viaImpostor{{"media.orvanta.test:443:127.0.0.1:" + std::to_string(impostor.port())},
                                         impostor.caFile()};
  orvanta::net::ServiceRoute otherCa{{"media.orvanta.test:443:127.0.0.1:" + std::to_string(media_->port())},
                                     impostor.caFile()};
  for (const auto& route : {viaImpostor, otherCa}) {
    orvanta::net::set_service_route(route);
    rec_->closes.clear();
    auto s = open("good-token");
    ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->closes.empty(); }));
    EXPECT_EQ(rec_->closes, std::vector<int>{0});
  }
  // The TLS handshake fails before any HTTP is sent, so neither server has logged a request and
  // the bearer token has not left the client.
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_TRUE(media_->requests().empty());
}

}  // namespace
