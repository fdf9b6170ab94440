/*
 * Drives the voice device against a fake audio backend: microphone buffers are pushed in, speaker
 * buffers are pulled out, and results are read from reports, flags and the field log. Captured
 * audio is handed to a separate voice thread that feeds the pipeline and sends, so a test waits
 * for that thread before looking at the outcome. Failures are set on the backend before a start,
 * because the start itself picks the fallback.
 */
#include "voice/core/voice_device.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "base/field_log.h"
#include "platform/audio/fake_backend.h"
#include "field_log_lines.h"
#include "voice_signal.h"

namespace {

using orvanta::audio::Device;
using orvanta::audio::FakeBackend;

std::string fieldLog() {
  // The log is flushed first so that lines still waiting to be written are in the file when it is
  // read.
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Member order matters: the device is built from the backend and the pipeline and its callback
// writes to sent, so these come first and are destroyed after it. The callback captures this, so a
// rig must not be copied or moved. Messages arrive on the voice thread; read sent only after push
// has waited for it.
struct Rig {
  FakeBackend backend;
  std::shared_ptr<orvanta_voice::VoicePipeline> pipeline = std::make_shared<orvanta_voice::VoicePipeline>();
  std::vector<std::string> sent;
  std::shared_ptr<OrvantaVoiceDevice> device = std::make_shared<OrvantaVoiceDevice>(
      pipeline, [this](const std::string& m) { sent.push_back(m); }, backend);

  // A microphone of this many channels and rate as the only input.
  void microphone(int channels, double rate) {
    Device mic;
    mic.id = 1;
    mic.uid = "fake:Interface";
    mic.name = "Interface";
    mic.input_channels = channels;
    Device spk;
    spk.id = 2;
    spk.uid = "fake:Speakers";
    spk.name = "Speakers";
    spk.output_channels = 2;
    backend.set_devices({mic, spk}, 1, 2);
    backend.set_input_format(1, {rate, channels});
  }
  // Interleaved buffers of tones, one level per channel.
  void push(const std::vector<double>& levels, std::size_t frames, int buffers, double rate = 48000) {
    for (int b = 0; b < buffers; ++b) {
      std::vector<float> buf(frames * levels.size());
      for (std::size_t c = 0; c < levels.size(); ++c) {
        // The offset keeps the tone continuous across the buffers of one call; a new call starts
        // again at sample 0.
        const auto t = orvanta_voice::test::tone(440, levels[c], frames, static_cast<std::size_t>(b) * frames, rate);
        for (std::size_t i = 0; i < frames; ++i) buf[i * levels.size() + c] = t[i];
      }
      ASSERT_TRUE(backend.push_mic(buf.data(), frames));
    }
    // Without this wait the report, the chosen channel and the sent messages could still lag
    // behind the buffers just pushed.
    device->waitForVoiceThread();
  }
};

TEST(VoiceDevice, AFortyFourKilohertzMicrophoneIsTappedIn882FrameBuffers) {
  Rig r;
  r.microphone(1, 44100);
  ASSERT_TRUE(r.device->startWithMicrophone(true, 0, 0, false, nullptr));
  ASSERT_TRUE(r.backend.running_engine());
  // 882 samples at 44100 Hz last 20 ms, the same as a 960-sample frame at 48000 Hz.
  EXPECT_EQ(r.backend.running_engine()->tap_frames, 882u);
  EXPECT_TRUE(r.device->capturing());
  r.push({-20}, 882, 20, 44100);
  const std::string report = r.device->takeMicReport();
  // 20 buffers of 882 make about 20 frames of 960; the filter's delay holds back a little.
  EXPECT_NE(report.find("microphone (44100 Hz, 1 ch, using channel 0; channel peaks -200 dB): 20 buffers, 0 could not be converted, "),
            std::string::npos)
      << report;
  EXPECT_TRUE(report.find(", 19 frames,") != std::string::npos || report.find(", 20 frames,") != std::string::npos) << report;
  EXPECT_FALSE(r.sent.empty()) << "the tone opened the gate";
  EXPECT_NE(fieldLog().find("[Orvanta][VOICE] microphone delivers 44100 Hz, 1 ch"), std::string::npos);
}

TEST(VoiceDevice, TheLouderChannelIsChosenWhenItLeadsByMoreThanThreeDecibels) {
  // Channel 2 is louder than the other channels by the given lead. At 6 dB it stands at -24
  // against -30 and is taken; at 2 dB it stands at -28 and channel 0 stays.
  struct Case {
    double lead;
    int chosen;
  } cases[] = {{6, 2}, {2, 0}};
  for (const auto& c : cases) {
    Rig r;
    r.microphone(4, 48000);
    ASSERT_TRUE(r.device->startWithMicrophone(true, 0, 0, false, nullptr));
    r.push({-30, -30, -30 + c.lead, -40}, 960, 9);
    EXPECT_EQ(r.device->micChannel(), 0) << "the choice comes every 10th buffer";
    r.push({-30, -30, -30 + c.lead, -40}, 960, 1);
    EXPECT_EQ(r.device->micChannel(), c.chosen) << c.lead;
  }
}

TEST(VoiceDevice, MonoIsNotMeasuredAndOnlySixteenChannelsCount) {
  Rig mono;
  mono.microphone(1, 48000);
  ASSERT_TRUE(mono.device->startWithMicrophone(true, 0, 0, false, nullptr));
  mono.push({-20}, 960, 2);
  // The peak of -200 dB means that nothing was measured, as one channel leaves no choice. Two
  // frames travel in one message, and the last number counts messages, hence 1.
  EXPECT_EQ(mono.device->takeMicReport(),
            "microphone (48000 Hz, 1 ch, using channel 0; channel peaks -200 dB): 2 buffers, 0 could not be "
            "converted, 2 frames, loudest -20 dB, 1 packets sent");
  EXPECT_EQ(mono.device->takeMicReport(),
            "microphone (48000 Hz, 1 ch, using channel 0; channel peaks -200 dB): 0 buffers, 0 could not be "
            "converted, 0 frames, loudest -200 dB, 0 packets sent")
      << "the counters start again";

  Rig wide;
  wide.microphone(20, 48000);
  ASSERT_TRUE(wide.device->startWithMicrophone(true, 0, 0, false, nullptr));
  // Ten buffers are enough to trigger a choice. Index 18 is 30 dB louder than the rest, yet
  // neither the choice nor the sixteen peaks in the report take it in.
  std::vector<double> levels(20, -40);
  levels[18] = -10;  // beyond the sixteenth: never chosen
  wide.push(levels, 960, 10);
  EXPECT_EQ(wide.device->micChannel(), 0);
  const std::string report = wide.device->takeMicReport();
  EXPECT_NE(report.find("channel peaks -40/-40/-40/-40/-40/-40/-40/-40/-40/-40/-40/-40/-40/-40/-40/-40 dB"),
            std::string::npos)
      << report;
}

TEST(VoiceDevice, SpeakersOffPlaysSilenceButStillDrainsTheTalkers) {
  Rig r;
  // The flag is shared with the device, so changing it later takes effect on the next pull without
  // a restart.
  auto off = std::make_shared<std::atomic<bool>>(true);
  r.device->setSpeakersOff(off);
  ASSERT_TRUE(r.device->startWithMicrophone(false, 0, 0, false, nullptr));
  EXPECT_FALSE(r.device->capturing());
  EXPECT_EQ(r.device->takeMicReport(), "microphone off");
  const std::vector<float> v(5760, 0.5f);
  r.pipeline->talker(9, true)->playout.push(v.data(), v.size());
  const auto out = r.backend.pull_speakers(960);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  // The silent pull still took its 960 samples. If it did not, old speech would pile up and be
  // played late once the speakers came back.
  EXPECT_EQ(r.pipeline->talker(9, false)->playout.snapshot().buffered, 5760u - 960u);
  *off = false;
  // The talker's fade-in was spent during the silent pull, and sample 500 is at full level.
  EXPECT_EQ(r.backend.pull_speakers(960)[500], 0.5f);
}

TEST(VoiceDevice, AMicrophonePathThatWillNotOpenFallsBackToTheSpeakersAlone) {
  Rig r;
  // One input start is set to fail. The fourth start argument asks for voice processing, which
  // this backend lacks, so two fallbacks follow in turn: first the plain microphone, then the
  // speakers alone.
  r.backend.fail_input_starts(1, "Device unavailable");
  std::string reason;
  ASSERT_TRUE(r.device->startWithMicrophone(true, 0, 0, true, &reason));
  EXPECT_TRUE(r.device->fellBackToDefault());
  EXPECT_FALSE(r.device->capturing());
  ASSERT_TRUE(r.backend.running_engine());
  EXPECT_FALSE(r.backend.running_engine()->microphone);
  const std::string log = fieldLog();
  EXPECT_NE(log.find("[Orvanta][VOICE] voice processing unavailable (the sound system has no echo cancellation) — "
                     "using the plain microphone"),
            std::string::npos);
  EXPECT_NE(log.find("[Orvanta][VOICE] the audio refused to start (input path: Device unavailable) — trying the "
                     "speakers alone"),
            std::string::npos);
}

TEST(VoiceDevice, ChosenDevicesThatFailAndStartsThatFail) {
  Rig r;
  r.backend.refuse_device(2, "busy");
  ASSERT_TRUE(r.device->startWithMicrophone(false, 0, 2, false, nullptr));
  EXPECT_TRUE(r.device->fellBackToDefault());
  // Output 0 is the system default. The start still succeeds, and only the flag and the log tell
  // that the choice was not honoured.
  EXPECT_EQ(r.backend.running_engine()->output, 0u);
  EXPECT_NE(fieldLog().find("[Orvanta][VOICE] could not use the chosen speakers (busy) — using the system default"),
            std::string::npos);

  // This failure concerns the start as a whole, not the input path, so the call returns false with
  // the backend's reason. The device was already running from the start above, and it must not be
  // left running afterwards.
  r.backend.fail_starts(1, "the device is gone");
  std::string reason;
  EXPECT_FALSE(r.device->startWithMicrophone(true, 0, 0, false, &reason));
  EXPECT_EQ(reason, "the device is gone");
  EXPECT_FALSE(r.backend.running_engine());
  EXPECT_FALSE(r.device->running());
}

// A send that can be held, as a slow connection holds the voice thread.
struct HeldSend {
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, held = false;
  std::thread::id sender;
  void operator()() {
    std::unique_lock<std::mutex> l(mu);
    sender = std::this_thread::get_id();
    // Unless a hold is asked for, the send only notes its thread and returns.
    if (!hold) return;
    held = true;
    cv.notify_all();
    // Bounded, so that a tap which sends on its own thread fails the test
    // instead of waiting for itself.
    cv.wait_for(l, std::chrono::seconds(2), [&] { return !hold; });
    held = false;
  }
  void set(bool on) {
    std::lock_guard<std::mutex> l(mu);
    hold = on;
    cv.notify_all();
  }
  bool waitHeld() {
    std::unique_lock<std::mutex> l(mu);
    // The limit lets the test fail rather than hang if the voice thread never gets as far as
    // sending.
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return held; });
  }
};

TEST(VoiceDevice, TheTapNeverWaitsForTheVoiceThreadAndCountsWhatItCouldNotKeep) {
  FakeBackend backend;
  auto pipeline = std::make_shared<orvanta_voice::VoicePipeline>();
  auto send = std::make_shared<HeldSend>();
  // The clock is atomic because the test moves it while the device may read it from another
  // thread.
  std::atomic<int64_t> now{1000};
  auto device = std::make_shared<OrvantaVoiceDevice>(
      pipeline, [send](const std::string&) { (*send)(); }, backend, [&] { return now.load(); });
  ASSERT_TRUE(device->startWithMicrophone(true, 0, 0, false, nullptr));
  const auto tone = orvanta_voice::test::tone(440, -20, 960);
  const auto stall = [&](int buffers) {
    send->set(true);
    // Two buffers make one message, which is what brings the voice thread into the held send.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(backend.push_mic(tone.data(), 960));
    ASSERT_TRUE(send->waitHeld()) << "the voice thread sends";
    // Seconds of the microphone while the voice thread waits on its send:
    // every call comes back; what the ring cannot keep is dropped.
    for (int i = 0; i < buffers; ++i) ASSERT_TRUE(backend.push_mic(tone.data(), 960));
    send->set(false);
    device->waitForVoiceThread();
  };
  const std::string drops = "microphone buffers dropped: the voice thread fell behind";
  stall(150);
  EXPECT_NE(send->sender, std::this_thread::get_id()) << "audio is sent off the tap's thread";
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(drops), 1) << fieldLog();
  // 150 buffers during the stall and the 2 that started it make 152; dropped ones are included.
  EXPECT_NE(device->takeMicReport().find(" 152 buffers,"), std::string::npos) << "every tap buffer is counted";

  // One millisecond short of a minute since the first line, so the second stall drops buffers
  // without logging. Its count is carried into the line that the third stall writes.
  now += 59999;
  stall(150);
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(drops), 1) << "at most one line a minute";
  now += 1;
  stall(150);
  const std::string log = fieldLog();
  ASSERT_EQ(orvanta::test::fieldLogLinesWith(drops), 2) << log;
  // Each stall drops what the ring cannot hold; a line counts what was
  // dropped since the line before it.
  const auto numbers = [&](std::size_t at) {
    const std::string tag = "[Orvanta][VOICE] ", since = "fell behind (";
    const auto line = log.rfind(tag, at);
    return std::pair{std::atol(log.c_str() + line + tag.size()),
                     std::atol(log.c_str() + log.find(since, line) + since.size())};
  };
  const auto [first, firstTotal] = numbers(log.find(drops));
  const auto [second, secondTotal] = numbers(log.rfind(drops));
  EXPECT_GT(first, 0);
  // The first line has no earlier one to build on, so both numbers agree; on the second line the
  // total must be the sum of the two counts.
  EXPECT_EQ(firstTotal, first);
  EXPECT_GT(second, 0) << "the second stall's drops at least";
  EXPECT_EQ(secondTotal, first + second) << log;
  device->stop();
}

TEST(VoiceDevice, AConfigurationChangeIsReported) {
  Rig r;
  int changes = 0;
  r.device->setConfigurationChanged([&] { ++changes; });
  ASSERT_TRUE(r.device->startWithMicrophone(true, 0, 0, false, nullptr));
  // With false the engine keeps running through the change, with true it stops. The handler is
  // called both times, and it is the device's running state that tells them apart.
  r.backend.change_configuration(false);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(r.device->running());
  r.backend.change_configuration(true);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(r.device->running());
  r.device->stop();
  // After stop the handler must stay silent, so the count remains at 2.
  r.backend.change_configuration(true);
  EXPECT_EQ(changes, 2);
}

}  // namespace
