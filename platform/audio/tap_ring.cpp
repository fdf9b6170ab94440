/*
 * Passes whole buffers through a circular array of float slots. write_ and read_ count slots and
 * are masked only on access, so their difference is the number in use. While both sides run,
 * write() advances the first and read() the second.
 */
#include "platform/audio/tap_ring.h"

#include <bit>

namespace orvanta::audio {
namespace {

// Each buffer starts with two slots: its frame count and its channels.
constexpr uint64_t kHeader = 2;

}  // namespace

void TapRing::reset(std::size_t samples) {
  // A power of two lets a mask do the wrapping: 1000 samples need 1002 slots and get 1024. Two
  // mono buffers of 480 frames take 482 slots each; a third finds 60 free and is dropped.
  const uint64_t size = std::bit_ceil(static_cast<uint64_t>(samples) + kHeader);
  slots_ = std::make_unique<float[]>(size);
  mask_ = size - 1;
  write_.store(0);
  read_.store(0);
  overruns_.store(0);
}

bool TapRing::write(const float* in, std::size_t frames, int channels, int keep) {
  if (!slots_ || !in || frames == 0 || keep < 1 || keep > channels) return false;
  const uint64_t need = kHeader + static_cast<uint64_t>(frames) * static_cast<uint64_t>(keep);
  const uint64_t w = write_.load(std::memory_order_relaxed);
  const uint64_t r = read_.load(std::memory_order_acquire);
  if (need > mask_ + 1 - (w - r)) {
    overruns_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // The counts are stored as raw bits in float slots, so they come back exactly.
  at(w) = std::bit_cast<float>(static_cast<uint32_t>(frames));
  at(w + 1) = std::bit_cast<float>(static_cast<uint32_t>(keep));
  uint64_t pos = w + kHeader;
  const auto stride = static_cast<std::size_t>(channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 0; c < keep; ++c) at(pos++) = in[f * stride + static_cast<std::size_t>(c)];
  // Stored last, with release, so a reader that sees the new count also sees the samples.
  write_.store(w + need, std::memory_order_release);
  return true;
}

bool TapRing::read(std::vector<float>* out, std::size_t* frames, int* channels) {
  if (!slots_) return false;
  const uint64_t r = read_.load(std::memory_order_relaxed);
  if (write_.load(std::memory_order_acquire) == r) return false;
  const uint32_t n = std::bit_cast<uint32_t>(at(r));
  const uint32_t ch = std::bit_cast<uint32_t>(at(r + 1));
  const uint64_t count = static_cast<uint64_t>(n) * ch;
  out->resize(count);
  for (uint64_t i = 0; i < count; ++i) (*out)[i] = at(r + kHeader + i);
  // Hands the slots back to the writer, so it has to follow the copy.
  read_.store(r + kHeader + count, std::memory_order_release);
  *frames = n;
  *channels = static_cast<int>(ch);
  return true;
}

}  // namespace orvanta::audio
