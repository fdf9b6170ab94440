#include "voice/core/voice_socket.h"

#include <thread>

#include <gtest/gtest.h>

#include "child_wait.h"
#include "deliver_inbox.h"
#include "media_double.h"

namespace {

using orvanta::test::Inbox;
using orvanta::test::MediaDouble;

struct Recorder : OrvantaVoiceTransportDelegate {
  std::vector<std::string> texts;
  std::mutex dataMu;
  std::vector<std::string> data;
  std::thread::id dataThread;
  std::vector<int> closes;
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
    for (std::size_t pos = 0; pos <= all.size();) {
      std::size_t comma = all.find(',', pos);
      if (comma == std::string::npos) comma = all.size();
      route.connect_to.push_back(all.substr(pos, comma - pos));
      pos = comma + 1;
    }
    route.ca_file = media_->caFile();
    orvanta::net::set_service_route(route);
  }
  void TearDown() override { orvanta::net::set_service_route({}); }

  std::shared_ptr<OrvantaVoiceSocket> open(const std::string& token, const std::string& url = kUrl) {
    auto s = std::make_shared<OrvantaVoiceSocket>(inbox_.deliver(), clock_);
    s->setDelegate(rec_);
    s->connectTo(url, token);
    return s;
  }
  // The relay has the connection and the socket has seen its upgrade complete.
  bool waitOpen(const std::shared_ptr<OrvantaVoiceSocket>& s) {
    return inbox_.runUntil([&] { return s->opened(); }) &&
           orvanta::test::waitUntil([&] { return media_->sockets("/voice/v1/relay").size() == 1; }, 10);
  }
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
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::unique_ptr<MediaDouble> media_;
};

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
  EXPECT_EQ(upgrades().back().listener, "media.orvanta.test:8443");
}

TEST_F(VoiceSocketTest, TextAndAudioBothWaysEmptyMessagesDropped) {
  auto s = open("good-token");
  ASSERT_TRUE(waitOpen(s));
  auto peer = media_->sockets("/voice/v1/relay")[0];
  peer->sendText("");
  peer->sendBinary("");
  peer->sendBinary("audio");
  peer->sendText(R"({"t":"marker"})");
  ASSERT_TRUE(inbox_.runUntil([&] { return !rec_->texts.empty() && rec_->texts.back() == R"({"t":"marker"})"; }));
  for (const auto& t : rec_->texts) EXPECT_FALSE(t.empty());
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return rec_->dataCount() == 1; }, 10));
  EXPECT_EQ(rec_->data[0], "audio");
  EXPECT_NE(rec_->dataThread, std::this_thread::get_id()) << "audio stays on the socket's queue";

  s->sendText(R"({"t":"hello"})");
  s->sendText("");
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return textFrames() == 1; }, 10));
}

TEST_F(VoiceSocketTest, PingsEveryTwentyFiveSecondsAfterEachPong) {
  auto s = open("good-token");
  ASSERT_TRUE(waitOpen(s));
  EXPECT_EQ(clock_.pending(), 1u);
  clock_.advance(24.9);
  EXPECT_EQ(clock_.pending(), 1u);
  clock_.advance(0.1);
  EXPECT_EQ(clock_.pending(), 0u) << "the ping went out";
  ASSERT_TRUE(inbox_.runUntil([&] { return clock_.pending() == 1; })) << "its pong schedules the next";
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
  impostor.acceptToken("good-token");
  ASSERT_TRUE(impostor.start());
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
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_TRUE(media_->requests().empty());
}

}  // namespace
