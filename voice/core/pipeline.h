#pragma once
// The audio core of voice: the microphone's 20 ms frames are encoded, gated
// (pre-roll and hangover) and gathered into audio messages; received messages
// are decoded per talker into adaptive playout buffers and mixed into the
// speakers' render blocks. No interface or network code lives here.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voice/core/audio_message.h"
#include "voice/core/opus_codec.h"

namespace orvanta_voice {

// The level of a block of samples: 20·log10 of its RMS, -120 below 0.000001.
float frame_level(const float* samples, std::size_t count);

// Steady-clock milliseconds; tests give their own.
using MillisClock = std::function<int64_t()>;
int64_t steady_millis();

class PlayoutBuffer {
 public:
  static constexpr int32_t kStartCushion = 5760;
  static constexpr int32_t kMinCushion = 3840;
  static constexpr int32_t kMaxCushion = 15360;
  static constexpr int32_t kCapacity = 38400;
  static constexpr int32_t kFade = 240;

  void push(const float* samples, std::size_t count);
  // Adds the buffer's next samples into `out`; the number mixed.
  std::size_t mix_into(float* out, std::size_t count, int64_t now_ms);

  struct Snapshot {
    std::size_t buffered = 0;
    int32_t cushion = 0;
    bool playing = false;
    uint64_t dropped_samples = 0;
    uint64_t ran_dry = 0;
    int64_t last_adjust_ms = 0;
  };
  Snapshot snapshot() const;

 private:
  std::size_t bufferedLocked() const { return samples_.size() - head_; }
  mutable std::mutex mu_;
  std::vector<float> samples_;
  std::size_t head_ = 0;  // samples before it were played
  int32_t cushion_ = kStartCushion;
  int32_t capacity_ = kCapacity;
  bool playing_ = false;
  int32_t fade_in_left_ = 0;
  int64_t last_adjust_ms_ = 0;
  uint64_t dropped_samples_ = 0;
  uint64_t ran_dry_ = 0;
};

struct PlayoutStats {
  int64_t ran_dry = 0;
  int64_t dropped_ms = 0;
  int32_t cushion_ms = 0;
};

class VoicePipeline {
 public:
  struct Talker {
    OpusDecoder decoder;
    PlayoutBuffer playout;
    std::atomic<int64_t> last_heard_ms{0};
    std::vector<float> decoded;
  };

  explicit VoicePipeline(MillisClock clock = steady_millis);
  ~VoicePipeline();
  VoicePipeline(const VoicePipeline&) = delete;
  VoicePipeline& operator=(const VoicePipeline&) = delete;

  std::atomic<bool> muted{false};
  std::atomic<bool> to_all{false};
  std::atomic<bool> talking{false};

  float open_db = -46.0f;
  float hold_db = -56.0f;
  int32_t hangover_frames = 35;
  // The running packet number (capture thread; wraps after 65535).
  uint16_t next_packet = 0;

  // Capture thread: one 960-sample frame; a complete outbound message, or
  // empty when there is nothing to send.
  std::string feed_mic_frame(const float* frame);

  // The connection's queue: one inbound message; true when a talker took it.
  bool receive(const uint8_t* data, std::size_t size, uint32_t* from = nullptr);
  std::shared_ptr<Talker> talker(uint32_t id, bool create);

  // Main thread.
  void forget(uint32_t id);
  void forget_all();
  PlayoutStats playout_stats();
  bool heard_recently(uint32_t id, int ms);
  // Talkers forgotten while a render pass held them are released here, on
  // the caller's thread, once no pass holds them.
  void release_retired();

  // The render thread: fills `out` with the mix of every talker. Allocates
  // nothing and never releases a talker's last reference.
  void render(float* out, std::size_t frames);

  // Tests: the number of talkers and of forgotten ones not released yet.
  std::size_t talker_count();
  std::size_t retired_count();

 private:
  std::string flush_pending();

  MillisClock clock_;
  OpusEncoder encoder_;
  bool gate_open_ = false;
  int32_t quiet_frames_ = 0;
  std::vector<std::string> pending_;
  std::vector<std::string> pre_roll_;
  uint8_t spurt_scope_ = 0;
  bool mute_handled_ = true;
  std::string packet_;

  std::mutex mu_;
  std::map<uint32_t, std::shared_ptr<Talker>> talkers_;
  std::vector<std::shared_ptr<Talker>> retired_;  // forgotten; released on a main-thread call
  // The render pass's copy of the talkers, kept between calls so the render
  // thread allocates nothing (at most kRenderTalkers are mixed).
  static constexpr std::size_t kRenderTalkers = 256;
  std::vector<std::shared_ptr<Talker>> render_list_;
};

}  // namespace orvanta_voice
