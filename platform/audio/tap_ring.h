#pragma once
// The microphone's buffers on their way from the capture callback to a thread
// that may wait: one writer that never waits and never allocates, one reader.
// Each buffer keeps its frame count and channels; a buffer that does not fit
// is dropped whole and counted, never waited for.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvanta::audio {

class TapRing {
 public:
  // Room for at least `samples` samples; only while neither side runs.
  void reset(std::size_t samples);

  // The writer: the first `keep` channels of an interleaved buffer of
  // `channels`. False when it did not fit (counted in `overruns`).
  bool write(const float* interleaved, std::size_t frames, int channels, int keep);

  // The reader: the next buffer, interleaved (frames × channels, the
  // channels kept), into `out`. False when the ring is empty.
  bool read(std::vector<float>* out, std::size_t* frames, int* channels);

  // Buffers dropped because the ring was full, since the last reset.
  uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }

 private:
  float& at(uint64_t i) { return slots_[i & mask_]; }
  std::unique_ptr<float[]> slots_;
  uint64_t mask_ = 0;
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> overruns_{0};
};

}  // namespace orvanta::audio
