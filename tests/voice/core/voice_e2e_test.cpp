// Two stations' audio cores talking through the double program: a tone on
// A's microphone comes out of B's speakers. The WAV files stay in the test
// home when ORVANTA_KEEP_TEST_HOME is set.
#include <filesystem>

#include <gtest/gtest.h>

#include "child_wait.h"
#include "deliver_inbox.h"
#include "media_program.h"
#include "platform/audio/fake_backend.h"
#include "sandbox_home.h"
#include "voice/core/voice_device.h"
#include "voice/core/voice_socket.h"
#include "voice_signal.h"

namespace {

using orvanta::audio::FakeBackend;

// What a station's connection does with what arrives: audio into its pipeline.
struct Station : OrvantaVoiceTransportDelegate, std::enable_shared_from_this<Station> {
  FakeBackend backend;
  std::shared_ptr<orvanta_voice::VoicePipeline> pipeline = std::make_shared<orvanta_voice::VoicePipeline>();
  std::shared_ptr<OrvantaVoiceSocket> socket;
  std::shared_ptr<OrvantaVoiceDevice> device;
  std::atomic<int> received{0};
  std::vector<int> closes;

  void voiceTransportDidReceiveText(const std::string&, OrvantaVoiceTransport*) override {}
  void voiceTransportDidReceiveData(const std::string& data, OrvantaVoiceTransport*) override {
    if (pipeline->receive(reinterpret_cast<const uint8_t*>(data.data()), data.size())) ++received;
  }
  void voiceTransportDidCloseWithHTTPStatus(int status, OrvantaVoiceTransport*) override { closes.push_back(status); }

  void connect(orvanta::test::Inbox& inbox, orvanta::Executor& clock, const std::string& token) {
    socket = std::make_shared<OrvantaVoiceSocket>(inbox.deliver(), clock);
    socket->setDelegate(weak_from_this());
    socket->connectTo("wss://media.orvanta.test/voice/v1/relay?album_id=101", token);
    auto live = socket;
    device = std::make_shared<OrvantaVoiceDevice>(pipeline, [live](const std::string& m) { live->sendData(m); }, backend);
    ASSERT_TRUE(device->startWithMicrophone(true, 0, 0, true, nullptr));
  }
};

TEST(VoiceEndToEnd, AToneOnOneMicrophoneComesOutOfTheOtherStationsSpeakers) {
  orvanta::test::MediaDoubleProgram media;
  std::string error;
  ASSERT_TRUE(media.start("orvanta-voice-e2e", "media.orvanta.test", {"--token", "tok-a", "--token", "tok-b"}, &error))
      << error;
  orvanta::net::set_service_route(orvanta::net::service_route_from_environment());

  const std::string dir = orvanta::test::sandboxHome() + "/voice-e2e";
  std::filesystem::create_directories(dir);
  {
    orvanta::audio::WavWriter w;
    ASSERT_TRUE(w.open(dir + "/a-microphone.wav", 48000, 1, nullptr));
    const auto tone = orvanta_voice::test::tone(440, -20, 48000 * 3);
    w.write(tone.data(), tone.size());
  }
  orvanta::ManualExecutor clock;
  orvanta::test::Inbox inbox;
  auto a = std::make_shared<Station>();
  auto b = std::make_shared<Station>();
  ASSERT_TRUE(a->backend.open_wav(dir + "/a-microphone.wav", dir + "/a-speakers.wav", &error)) << error;
  ASSERT_TRUE(b->backend.open_wav("", dir + "/b-speakers.wav", &error)) << error;
  a->connect(inbox, clock, "tok-a");
  b->connect(inbox, clock, "tok-b");
  ASSERT_TRUE(inbox.runUntil([&] { return a->socket->opened() && b->socket->opened(); }));

  // 0.6 s of A's microphone: about 15 messages of 40 ms, fewer than B's
  // playout keeps (more at once would be cut to its newest, as a late burst is).
  a->backend.tick(0.6);
  a->device->waitForVoiceThread();
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return b->received.load() >= 14; }, 20)) << b->received.load();
  b->backend.tick(0.6);
  a->backend.tick(0.02);
  a->device->waitForVoiceThread();

  orvanta::audio::WavData heard;
  ASSERT_TRUE(orvanta::audio::read_wav(dir + "/b-speakers.wav", &heard, &error)) << error;
  ASSERT_EQ(heard.samples.size(), 28800u);
  // Past the playout cushion's fill and fade-in.
  const std::vector<float> tail(heard.samples.begin() + 9600, heard.samples.end());
  EXPECT_NEAR(orvanta_voice::test::dominant_frequency(tail), 440, 10);
  EXPECT_NEAR(orvanta_voice::test::level_db(tail), -20, 6);

  EXPECT_EQ(a->received.load(), 0) << "A hears nothing of itself";
  EXPECT_EQ(a->pipeline->talker_count(), 0u);

  // Muted, A sends nothing more.
  a->device->takeMicReport();
  a->pipeline->muted = true;
  const int before = b->received.load();
  a->backend.tick(1.0);
  a->device->waitForVoiceThread();
  const std::string report = a->device->takeMicReport();
  EXPECT_NE(report.find(", 0 packets sent"), std::string::npos) << report;
  // A text frame after the muted second: once the relay has it, any audio
  // sent before it had reached the relay too.
  a->socket->sendText(R"({"t":"barrier"})");
  ASSERT_TRUE(orvanta::test::waitUntil(
      [&] { return orvanta::test::readText(media.state() + "/requests.jsonl").find("barrier") != std::string::npos; }, 10));
  EXPECT_EQ(b->received.load(), before);

  a->socket->close();
  b->socket->close();
  a->device->stop();
  b->device->stop();
  EXPECT_TRUE(std::filesystem::exists(dir + "/b-speakers.wav"));
  orvanta::net::set_service_route({});
}

}  // namespace
