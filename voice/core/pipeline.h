#pragma once
// The audio core of voice: the microphone's 20 ms frames are encoded, gated
// (pre-roll and hangover) and gathered into audio messages; received messages
// are decoded per talker into adaptive playout buffers and mixed into the
// speakers' render blocks. No interface or network code lives here.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "voice/core/audio_message.h"
#include "voice/core/opus_codec.h"

namespace orvanta_voice {

// The level of a block of samples: 20·log10 of its RMS, -120 below 0.000001.
float frame_level(const float* samples, std::size_t count);

// Steady-clock milliseconds; tests give their own.
using MillisClock = std::function<int64_t()>;
int64_t steady_millis();

// One talker's samples between the connection's queue (the one writer) and
// the render thread (the one reader), neither waiting for the other: the
// samples sit in a ring of fixed size; the read position moves on by
// compare-and-swap (the render as it plays, a push as it trims the oldest),
// and the render marks where it reads so that a push never writes there.
class PlayoutBuffer {
 public:
  static constexpr int32_t kStartCushion = 5760;
  static constexpr int32_t kMinCushion = 3840;
  static constexpr int32_t kMaxCushion = 15360;
  static constexpr int32_t kCapacity = 38400;
  static constexpr int32_t kFade = 240;
  // The most one push keeps (the capacity); the older samples of a longer
  // push count as dropped.
  static constexpr std::size_t kLargestPush = kCapacity;

  PlayoutBuffer();
  ~PlayoutBuffer();
  PlayoutBuffer(const PlayoutBuffer&) = delete;
  PlayoutBuffer& operator=(const PlayoutBuffer&) = delete;
  // The connection's queue.
  void push(const float* samples, std::size_t count);
  // The render thread: adds the buffer's next samples into `out`; the number
  // mixed. Never waits, never allocates.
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
  // Holds what a push leaves (at most the largest push and the largest
  // cushion); a push waits only for a mix that still reads the slots it needs.
  static constexpr uint64_t kRing = 65536;
  static constexpr uint64_t kIdle = UINT64_MAX;
  float& slot(uint64_t i) { return ring_[i & (kRing - 1)]; }

  float* ring_;
  std::atomic<uint64_t> write_{0};      // samples before it were pushed
  std::atomic<uint64_t> read_{0};       // samples before it were played or trimmed
  std::atomic<uint64_t> reading_{kIdle};  // where a mix reads from while it runs
  std::atomic<int32_t> cushion_{kStartCushion};  // written by the render
  std::atomic<bool> playing_{false};    // set by a push, cleared by the render
  std::atomic<int64_t> last_adjust_ms_{0};
  std::atomic<uint64_t> dropped_samples_{0};
  std::atomic<uint64_t> ran_dry_{0};
  // The render's own.
  bool mixing_ = false;
  int32_t fade_in_left_ = 0;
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
  // At most kMaxTalkers are kept: a new sender beyond them takes the place
  // of the one silent longest.
  std::shared_ptr<Talker> talker(uint32_t id, bool create);
  static constexpr std::size_t kMaxTalkers = 256;

  // Main thread.
  void forget(uint32_t id);
  void forget_all();
  PlayoutStats playout_stats();
  bool heard_recently(uint32_t id, int ms);
  // Every talker kept, with when it was last heard (0: not yet).
  std::vector<std::pair<uint32_t, int64_t>> heard_times();
  // Talkers forgotten or replaced are released here, on the caller's
  // thread and after the lock is let go, once no render pass can be mixing
  // them and nobody else holds them.
  void release_retired();

  // The render thread, one pass at a time: fills `out` with the mix of every
  // talker. Takes no lock, allocates and frees nothing.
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

  // What a render pass mixes: the talkers in ascending sender id, published
  // whole on every change; the pass marks the one it mixes, so a list or a
  // talker it may still reach is released only after it.
  struct Roster {
    std::size_t count = 0;
    std::array<Talker*, kMaxTalkers> talkers{};
  };
  void publishLocked();
  std::atomic<Roster*> roster_{nullptr};
  std::atomic<Roster*> rendering_{nullptr};

  std::mutex mu_;
  std::map<uint32_t, std::shared_ptr<Talker>> talkers_;
  std::unique_ptr<Roster> current_;                // roster_'s list
  std::vector<std::unique_ptr<Roster>> old_rosters_;  // replaced; released with the retired talkers
  std::vector<std::shared_ptr<Talker>> retired_;      // forgotten or replaced
  bool replaced_logged_ = false;                      // once per connection
};

}  // namespace orvanta_voice
