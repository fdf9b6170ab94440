#pragma once
// The audio backend of tests and of machines without a sound card: a scripted
// device list, engines whose microphone buffers the caller pushes and whose
// playout the caller pulls, on its own clock. In WAV mode `tick` reads the
// microphone from a WAV file and writes the speakers to another, so a person
// can listen; `start_realtime` ticks on a thread of its own at the pace of
// the wall clock.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/wav.h"

namespace orvanta::audio {

class FakeBackend : public Backend {
 public:
  // What one started engine was asked for.
  struct Started {
    uint32_t input = 0;   // 0: the system default
    uint32_t output = 0;
    bool microphone = false;  // a tap was installed
    bool voice_processing = false;
    std::size_t tap_frames = 0;
  };

  FakeBackend();  // a microphone (id 1, mono, 48 kHz) and speakers (id 2), both the defaults
  ~FakeBackend() override;

  // The script.
  void set_devices(std::vector<Device> devices, uint32_t default_input, uint32_t default_output);
  void set_input_format(uint32_t id, Format format);  // the format of the microphone `id` (0: of any)
  void refuse_device(uint32_t id, std::string reason = "the device is busy");
  void fail_starts(int count, std::string reason);
  // The microphone's path fails to open at the next starts that tap it.
  void fail_input_starts(int count, std::string reason = "the input could not open");
  void set_voice_processing(bool available);

  // What happened.
  int starts() const;
  std::optional<Started> running_engine() const;  // the engine running now, if one
  std::vector<Started> history() const;

  // Driving the running engine, on the caller's thread.
  bool push_mic(const float* interleaved, std::size_t frames);
  std::vector<float> pull_speakers(std::size_t frames);
  // The devices changed under the running engine; it stops when `stops`.
  void change_configuration(bool stops);

  // WAV mode: the microphone from `mic_wav` (empty: silence; the file's rate
  // and channels are the microphone's), the speakers into `speakers_wav`
  // (empty: dropped).
  bool open_wav(const std::string& mic_wav, const std::string& speakers_wav, std::string* error);
  // Feeds the microphone in its tap's buffers and pulls the playout for this much time.
  void tick(double seconds);
  void start_realtime();
  void stop_realtime();

  // Backend.
  std::vector<Device> devices() override;
  uint32_t default_input() override;
  uint32_t default_output() override;
  std::unique_ptr<Engine> make_engine() override;
  std::string name() const override { return "fake"; }

  struct EngineState;

 private:
  friend class FakeEngine;
  std::shared_ptr<EngineState> current() const;
  mutable std::mutex mu_;
  std::vector<Device> devices_;
  uint32_t default_in_ = 0, default_out_ = 0;
  std::map<uint32_t, Format> formats_;
  std::map<uint32_t, std::string> refused_;
  int failStarts_ = 0;
  std::string failReason_;
  int failInputStarts_ = 0;
  std::string failInputReason_;
  bool voiceProcessing_ = false;
  int starts_ = 0;
  std::vector<Started> history_;
  std::weak_ptr<EngineState> running_;

  // WAV mode.
  std::mutex wavMu_;
  WavData mic_;
  std::size_t micPos_ = 0;
  double micCarry_ = 0, spkCarry_ = 0;
  WavWriter speakers_;
  std::thread realtime_;
  std::atomic<bool> realtimeOn_{false};
};

}  // namespace orvanta::audio
