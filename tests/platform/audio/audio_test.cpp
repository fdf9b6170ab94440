/*
 * Checks sample rate conversion, WAV files, the scripted audio backend and the ALSA name helpers
 * without any sound hardware. Signals are computed or constant, so lengths, levels and block
 * counts can be worked out beforehand. The backend tests set up an engine first, with tap and
 * render callbacks, then start it and push sound through by hand or from a file. Files and the
 * imitated system tree live in temporary directories.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

#include "platform/audio/fake_backend.h"
#include "platform/audio/portaudio_backend.h"
#include "platform/audio/resampler.h"
#include "platform/audio/wav.h"
#include "sandbox_home.h"

namespace orvanta::audio {
namespace {

// Each sample depends only on its index, so a shorter run equals the start of a longer one. The
// rms level of a full tone is amp divided by the square root of two.
std::vector<float> sine(double hz, double rate, std::size_t n, double amp = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * i / rate));
  return v;
}

// Skips the samples before from, where a filter is still filling up. from must be below v.size(),
// or the mean has no samples to divide by.
double rms(const std::vector<float>& v, std::size_t from) {
  double s = 0;
  for (std::size_t i = from; i < v.size(); ++i) s += v[i] * v[i];
  return std::sqrt(s / static_cast<double>(v.size() - from));
}

TEST(Resampler, ConvertsTheRateKeepingALevelAndEqualRatesCopy) {
  struct Case {
    double in;
  } cases[] = {{44100}, {16000}, {96000}};
  for (const auto& c : cases) {
    Resampler r(c.in, 48000);
    const auto in = sine(440, c.in, static_cast<std::size_t>(c.in));  // one second, in pieces
    std::vector<float> out;
    // The last piece is shorter when the length is no multiple of 441: 16000 samples give 36 full
    // pieces and one of 124. The resampler must carry its state across calls. For 16000 Hz the
    // expected length is 48000 - 48 = 47952.
    for (std::size_t at = 0; at < in.size(); at += 441)
      r.process(in.data() + at, std::min<std::size_t>(441, in.size() - at), &out);
    // Short by the filter's delay of 16 input samples.
    EXPECT_NEAR(static_cast<double>(out.size()), 48000 - 16 * 48000 / c.in, 2) << c.in;
    // An amplitude of 0.5 gives about 0.354, which shows that the conversion keeps the level.
    EXPECT_NEAR(rms(out, 1000), 0.5 / std::numbers::sqrt2, 0.01) << c.in;
    // The output is the same tone at the new rate, delayed by the filter.
    double best = 1e9;
    // The delay is found by trial, taking the shift with the smallest mean error. 16 input samples
    // are 48 output samples at 16000 Hz, the largest of the three cases, so 64 shifts are enough.
    for (int d = 0; d < 64; ++d) {
      double err = 0;
      for (std::size_t i = 2000; i < 3000; ++i) err += std::abs(out[i] - 0.5 * std::sin(2 * std::numbers::pi * 440 * (static_cast<double>(i) - d) / 48000));
      best = std::min(best, err / 1000);
    }
    EXPECT_LT(best, 0.01) << c.in;
  }
  Resampler same(48000, 48000);
  std::vector<float> out;
  const float x[3] = {0.1f, 0.2f, 0.3f};
  same.process(x, 3, &out);
  // Exact equality holds only if equal rates bypass the filter, with no delay and no rounding.
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(Wav, WrittenFilesReadBackAndBadOnesAreRefused) {
  const std::string path = test::makeTempDir("wav") + "/out.wav";
  {
    // The inner block destroys the writer, so the second read below sees the finished file.
    WavWriter w;
    ASSERT_TRUE(w.open(path, 48000, 1, nullptr));
    const auto s = sine(440, 48000, 480);
    w.write(s.data(), s.size());
    w.write(s.data(), s.size());
    // Readable before the writer closes.
    WavData mid;
    // The header has to match the data after each write, not just at the end; two writes of 480
    // samples make 960.
    ASSERT_TRUE(read_wav(path, &mid, nullptr));
    EXPECT_EQ(mid.samples.size(), 960u);
  }
  WavData d;
  std::string error;
  ASSERT_TRUE(read_wav(path, &d, &error)) << error;
  EXPECT_EQ(d.rate, 48000);
  EXPECT_EQ(d.channels, 1);
  ASSERT_EQ(d.samples.size(), 960u);
  EXPECT_FLOAT_EQ(d.samples[100], sine(440, 48000, 101)[100]);

  const std::string bad = test::makeTempDir("wav") + "/bad.wav";
  std::ofstream(bad) << "RIFF\x10\0\0\0WAVEjunk";
  EXPECT_FALSE(read_wav(bad, &d, &error));
  EXPECT_FALSE(read_wav(bad + ".missing", &d, &error));
}

TEST(FakeBackend, EnginesFollowTheScript) {
  FakeBackend b;
  EXPECT_EQ(b.default_input(), 1u);
  EXPECT_EQ(b.default_output(), 2u);
  b.refuse_device(2, "busy");
  auto e = b.make_engine();
  std::string error;
  EXPECT_FALSE(e->use_output(2, &error));
  EXPECT_EQ(error, "busy");
  EXPECT_FALSE(e->enable_voice_processing(&error));
  EXPECT_EQ(e->input_format().rate, 48000);
  std::vector<std::size_t> tapped;
  e->install_tap(960, [&](const float*, std::size_t frames, int channels) {
    EXPECT_EQ(channels, 1);
    tapped.push_back(frames);
  });
  e->set_render([](float* out, std::size_t n) { std::fill(out, out + n, 0.25f); });
  // One start is scripted to fail. The same engine must then start on the second try with its tap
  // and render callbacks still in place.
  b.fail_input_starts(1);
  EXPECT_EQ(e->start(&error), Engine::Start::InputFailed);
  EXPECT_FALSE(b.running_engine());
  ASSERT_EQ(e->start(&error), Engine::Start::Started);
  ASSERT_TRUE(b.running_engine());
  EXPECT_TRUE(b.running_engine()->microphone);
  std::vector<float> mic(960, 0.1f);
  // 960 frames are exactly one tap block, so the tap is called once.
  EXPECT_TRUE(b.push_mic(mic.data(), 960));
  EXPECT_EQ(tapped, std::vector<std::size_t>{960});
  EXPECT_EQ(b.pull_speakers(4)[3], 0.25f);

  bool changed = false;
  e->on_configuration_change([&] { changed = true; });
  b.change_configuration(true);
  EXPECT_TRUE(changed);
  // A configuration change calls the handler and also leaves the engine stopped.
  EXPECT_FALSE(e->running());
  e.reset();
  // With no engine left to take the sound, the push reports false.
  EXPECT_FALSE(b.push_mic(mic.data(), 960));
}

TEST(FakeBackend, WavModeFeedsTheMicrophoneFromAFileAndRecordsTheSpeakers) {
  const std::string dir = test::makeTempDir("wavmode");
  {
    WavWriter w;
    ASSERT_TRUE(w.open(dir + "/mic.wav", 44100, 2, nullptr));
    // One second of interleaved stereo: 44100 frames of two samples. write counts samples, not
    // frames.
    std::vector<float> st(44100 * 2, 0.5f);
    w.write(st.data(), st.size());
  }
  FakeBackend b;
  ASSERT_TRUE(b.open_wav(dir + "/mic.wav", dir + "/speakers.wav", nullptr));
  auto e = b.make_engine();
  const Format f = e->input_format();
  EXPECT_EQ(f.rate, 44100);
  EXPECT_EQ(f.channels, 2);
  std::size_t frames = 0;
  e->install_tap(882, [&](const float* s, std::size_t n, int ch) {
    EXPECT_EQ(ch, 2);
    EXPECT_EQ(s[1], 0.5f);
    frames += n;
  });
  e->set_render([](float* out, std::size_t n) { std::fill(out, out + n, 0.125f); });
  ASSERT_EQ(e->start(nullptr), Engine::Start::Started);
  // Half a second at 44100 Hz is 22050 frames, or 25 tap blocks of 882. The speaker file gets
  // 24000 samples for the same time, which is 48000 per second.
  b.tick(0.5);
  EXPECT_EQ(frames, 882u * 25);
  WavData rec;
  ASSERT_TRUE(read_wav(dir + "/speakers.wav", &rec, nullptr));
  EXPECT_EQ(rec.samples.size(), 24000u);
  EXPECT_EQ(rec.samples[100], 0.125f);
}

TEST(AlsaDevices, PseudoDevicesAndTransports) {
  for (const char* hidden : {"dmix", "dsnoop", "sysdefault", "front", "surround51", "iec958"})
    EXPECT_TRUE(is_alsa_pseudo_device(hidden)) << hidden;
  for (const char* shown : {"default", "pulse", "HDA Intel PCH: ALC3246 Analog (hw:0,0)"})
    EXPECT_FALSE(is_alsa_pseudo_device(shown)) << shown;

  const std::string sys = test::makeTempDir("sys");
  // Builds the part of the system tree that tells a card's bus: device/subsystem is a link to a
  // directory named after the bus.
  auto card = [&](int n, const std::string& bus) {
    const std::string dev = sys + "/class/sound/card" + std::to_string(n) + "/device";
    std::filesystem::create_directories(dev);
    std::filesystem::create_directories(sys + "/bus/" + bus);
    std::filesystem::create_directory_symlink(sys + "/bus/" + bus, dev + "/subsystem");
  };
  card(0, "pci");
  card(1, "usb");
  card(2, "platform");
  // Card 0 is builtin or hdmi depending on the device name, although both sit on pci. A platform
  // bus, a name without a card number and a card that is not there all give an empty transport.
  struct Case {
    const char* name;
    const char* transport;
  } cases[] = {
      {"HDA Intel PCH: ALC3246 Analog (hw:0,0)", "builtin"},
      {"HDA Intel PCH: HDMI 0 (hw:0,3)", "hdmi"},
      {"USB Headset: Audio (hw:1,0)", "usb"},
      {"Something: else (hw:2,0)", ""},
      {"default", ""},
      {"Missing (hw:7,0)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(alsa_transport(c.name, sys), c.transport) << c.name;
}

}  // namespace
}  // namespace orvanta::audio
