// The audio callbacks watched while voice runs: the microphone's tap and the
// speakers' render allocate and free nothing, take no lock and never wait,
// while the connection's queue brings messages from talkers and the main
// thread forgets them.
#include <gtest/gtest.h>

#include "bench/support/callback_watch.h"
#include "platform/audio/fake_backend.h"
#include "voice/core/voice_device.h"
#include "voice_signal.h"

namespace {

using orvanta::audio::FakeBackend;
using orvanta_voice::VoicePipeline;

std::string from(uint32_t id, const std::string& outbound) {
  std::string m = outbound.substr(0, 4);
  for (int shift : {24, 16, 8, 0}) m.push_back(static_cast<char>((id >> shift) & 0xff));
  return m + outbound.substr(4);
}

TEST(VoiceCallbacks, TheTapAndTheRenderNeitherAllocateNorLockNorWait) {
  FakeBackend backend;
  backend.set_callback_hook(
      [](FakeBackend::Callback c, bool entering) { orvanta::bench::watch(entering ? static_cast<int>(c) : -1); });
  auto pipeline = std::make_shared<VoicePipeline>();
  std::atomic<int> sent{0};
  auto device = std::make_shared<OrvantaVoiceDevice>(pipeline, [&](const std::string&) { ++sent; }, backend);
  ASSERT_TRUE(device->startWithMicrophone(true, 0, 0, false, nullptr));

  std::vector<std::string> messages;
  {
    VoicePipeline talker;
    for (int f = 0; messages.size() < 16; ++f) {
      const auto frame = orvanta_voice::test::tone(330, -20, 960, static_cast<std::size_t>(f) * 960);
      const std::string m = talker.feed_mic_frame(frame.data());
      if (!m.empty()) messages.push_back(m);
    }
  }
  std::atomic<bool> done{false};
  // The connection's queue: eight talkers, now and then a new one.
  std::thread connection([&] {
    for (int i = 0; !done.load(); ++i) {
      const std::string m = from(static_cast<uint32_t>(i % 8 + 1 + (i / 400) * 8), messages[i % 16]);
      pipeline->receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
      std::this_thread::yield();
    }
  });
  // The main thread: members leave, connections drop.
  std::thread main([&] {
    for (int i = 0; !done.load(); ++i) {
      if (i % 50 == 0) pipeline->forget(static_cast<uint32_t>(i % 8 + 1));
      if (i % 500 == 0) pipeline->forget_all();
      pipeline->heard_recently(1, 400);
      std::this_thread::yield();
    }
  });
  const auto tone = orvanta_voice::test::tone(440, -20, 960 * 500);
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(backend.push_mic(tone.data() + static_cast<std::size_t>(i) * 960, 960));
    backend.pull_speakers(480);
    backend.pull_speakers(480);
    // At the microphone's pace the voice thread keeps up; here it gets the
    // chance to.
    if (i % 8 == 7) device->waitForVoiceThread();
  }
  done = true;
  connection.join();
  main.join();
  device->waitForVoiceThread();
  EXPECT_GT(sent.load(), 200) << "the voice thread encoded and sent";
  EXPECT_EQ(device->micOverruns(), 0u);

  for (auto which : {FakeBackend::Callback::Microphone, FakeBackend::Callback::Speakers}) {
    const auto w = orvanta::bench::watched(static_cast<int>(which));
    const char* name = which == FakeBackend::Callback::Microphone ? "tap" : "render";
    EXPECT_EQ(w.heap, 0) << name << ": " << (w.first ? w.first : "");
    EXPECT_EQ(w.locks, 0) << name << ": " << (w.first ? w.first : "");
    EXPECT_EQ(w.waits, 0) << name << ": " << (w.first ? w.first : "");
  }
  device->stop();
}

}  // namespace
