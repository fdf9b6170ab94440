#pragma once
// The audio hardware side of one voice connection: an engine of the audio
// backend that plays the pipeline's mix out of the speakers and, when asked,
// taps the microphone. The tap only copies each buffer into a ring; a voice
// thread of the device's own converts it to 48 kHz mono, cuts it into
// 960-sample frames, feeds them to the pipeline and hands each audio message
// to `send`. Started and stopped on the voice audio queue; always owned by a
// shared pointer (the change observer holds it weakly).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/resampler.h"
#include "platform/audio/tap_ring.h"
#include "voice/core/pipeline.h"

class OrvantaVoiceDevice : public std::enable_shared_from_this<OrvantaVoiceDevice> {
 public:
  using Send = std::function<void(const std::string& message)>;

  OrvantaVoiceDevice(std::shared_ptr<orvanta_voice::VoicePipeline> pipeline, Send send,
                     orvanta::audio::Backend& backend,
                     orvanta_voice::MillisClock clock = orvanta_voice::steady_millis);
  ~OrvantaVoiceDevice();
  OrvantaVoiceDevice(const OrvantaVoiceDevice&) = delete;
  OrvantaVoiceDevice& operator=(const OrvantaVoiceDevice&) = delete;

  // Called, on any thread, when the running engine's devices change (the
  // controller posts OrvantaVoiceDeviceChanged on the main queue).
  void setConfigurationChanged(std::function<void()> fn);

  // Audio queue.
  bool running();
  // Device ids 0 mean the system defaults. A microphone path that will not
  // open falls back to the speakers alone. False, with a reason, when
  // nothing started.
  bool startWithMicrophone(bool microphone, uint32_t input, uint32_t output, bool voiceProcessing,
                           std::string* reason);
  void stop();
  bool fellBackToDefault() const { return fellBackToDefault_.load(); }
  bool capturing() const { return capturing_.load(); }
  // The last start got the platform's echo cancellation on the microphone.
  bool echoCancelling() const { return echoCancelling_.load(); }

  // The capture callback: one buffer of the microphone's interleaved
  // samples, copied into the ring for the voice thread; never waits. A full
  // ring drops the buffer, counted and logged at most once a minute.
  void captured(const float* samples, std::size_t frames, int channels);

  // Main thread, once a minute.
  std::string takeMicReport();

  // Tests and benchmarks: returns once the voice thread has handled every
  // buffer the tap delivered before the call; the buffers the ring could not
  // keep since the start.
  void waitForVoiceThread();
  uint64_t micOverruns() const { return ring_.overruns(); }

  std::shared_ptr<std::atomic<bool>> speakersOff() const;
  void setSpeakersOff(std::shared_ptr<std::atomic<bool>> flag);

  // Tests.
  int micChannel() const { return micChannel_.load(); }

 private:
  enum class Outcome { Started, Failed, Raised };
  Outcome startUnguarded(bool microphone, uint32_t input, uint32_t output, bool voiceProcessing, std::string* reason,
                         std::string* raised);
  bool setDevice(bool input, uint32_t id);
  void voiceLoop();
  void convert(const float* samples, std::size_t frames, int channels);
  void reportOverruns();
  void stopVoiceThread();

  std::shared_ptr<orvanta_voice::VoicePipeline> pipeline_;
  Send send_;
  orvanta::audio::Backend& backend_;
  std::unique_ptr<orvanta::audio::Engine> engine_;

  std::mutex changeMu_;
  std::function<void()> configurationChanged_;

  orvanta_voice::MillisClock clock_;

  // From the tap to the voice thread: the buffers, and a count the tap
  // raises after each so that the thread wakes.
  orvanta::audio::TapRing ring_;
  std::atomic<uint32_t> posted_{0};
  std::atomic<uint32_t> passes_{0};  // the voice thread's rounds over the ring
  std::atomic<bool> quit_{false};
  std::thread voice_;

  // The voice thread's own (emptied by stop once the tap and the thread are gone).
  std::unique_ptr<orvanta::audio::Resampler> converter_;
  std::vector<float> buffer_;
  std::vector<float> pending_;
  std::vector<float> mono_;
  uint64_t overrunsLogged_ = 0;
  int64_t overrunLoggedAt_ = 0;
  bool overrunLogged_ = false;

  std::atomic<int64_t> micBuffers_{0};
  std::atomic<int64_t> micConvertFailed_{0};
  std::atomic<int64_t> micFrames_{0};
  std::atomic<int64_t> micSent_{0};
  std::atomic<float> micLoudest_{-200.0f};
  std::atomic<int32_t> micConvertError_{0};
  std::string micFormat_;
  std::atomic<int32_t> micChannel_{0};
  std::atomic<int32_t> micChannels_{0};
  std::array<std::atomic<float>, 16> channelLoudest_;
  int64_t channelLooks_ = 0;

  std::atomic<bool> fellBackToDefault_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<bool> echoCancelling_{false};
  mutable std::mutex flagMu_;
  std::shared_ptr<std::atomic<bool>> speakersOff_;
};
