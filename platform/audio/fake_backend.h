#pragma once
// The audio backend of tests and of machines without a sound card: a scripted
// device list, engines whose microphone buffers the caller pushes and whose
// playout the caller pulls, on its own clock. In WAV mode `tick` reads the
// microphone from a WAV file and writes the speakers to another, so a person
// can listen; `start_realtime` drives the microphone and the speakers each on
// a thread of its own at the pace of the wall clock, as a sound card's
// callbacks come.
#include <atomic>
#include <functional>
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

  // Told just before and just after each call of the tap or the render, on
  // the thread that makes it (benchmarks watch what the callbacks do).
  enum class Callback { Microphone, Speakers };
  using CallbackHook = std::function<void(Callback, bool entering)>;
  void set_callback_hook(CallbackHook hook);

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
  // The real-time threads' record: a callback is late when it returns more
  // than 5 ms after its buffer was due. Of those, called late: the thread
  // itself woke more than 5 ms after it; late by its work: the call's own
  // CPU time was over 5 ms. A late call that is neither was not run (the
  // machine gave its processor to something else) or waited.
  struct Pace {
    int64_t callbacks = 0;
    int64_t late = 0;
    int64_t called_late = 0;
    int64_t late_by_work = 0;
    double worst_ms = 0;       // the latest return after the due time
    double worst_call_ms = 0;  // the longest call
    double worst_call_cpu_ms = 0;  // the most CPU time of a call
    bool realtime_priority = false;  // the thread runs at the system's real-time priority
  };
  Pace pace(Callback which) const;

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

  template <class Fn>
  void call(Callback which, Fn&& fn);
  // One microphone buffer of the tap's size from the WAV (or silence), and
  // one 10 ms block of the speakers into the WAV; false when the engine has
  // no tap or no render running.
  bool feed_mic(EngineState& s);
  bool render_block(EngineState& s);
  // Seconds between two buffers of the running engine; 0 when nothing runs.
  double period(Callback which);
  void paced(Callback which);

  mutable std::mutex hookMu_;
  std::shared_ptr<CallbackHook> hook_;

  // WAV mode; each direction under its own lock.
  std::mutex micMu_, spkMu_;
  WavData mic_;
  std::size_t micPos_ = 0;
  double micCarry_ = 0, spkCarry_ = 0;
  std::vector<float> micBuf_, spkBuf_;
  WavWriter speakers_;
  std::thread realtimeMic_, realtimeSpk_;
  std::atomic<bool> realtimeOn_{false};
  mutable std::mutex paceMu_;
  Pace pace_[2];
};

}  // namespace orvanta::audio
