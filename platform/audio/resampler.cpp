/*
 * Slides a low-pass filter over the input to compute samples at the new rate. The constructor
 * tabulates the filter for fractional offsets between two input samples. process() queues input in
 * buf_, uses the nearest row for each output and advances pos_, the next output's place in buf_,
 * by step_ input samples. The tail stays queued, so successive calls continue one stream until
 * reset().
 */
#include "platform/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvanta::audio {

Resampler::Resampler(double in_rate, double out_rate)
    : in_rate_(in_rate), out_rate_(out_rate), step_(out_rate > 0 ? in_rate / out_rate : 1) {
  // When the rate goes down, the band is narrowed so that higher tones do not alias: 48000 to
  // 16000 gives 1/3 * 0.95, about 0.317.
  const double cutoff = std::min(1.0, out_rate / in_rate) * 0.95;
  table_.resize((kPhases + 1) * 2 * kHalfTaps);
  for (int ph = 0; ph <= kPhases; ++ph) {
    const double frac = static_cast<double>(ph) / kPhases;
    double sum = 0;
    for (int k = 0; k < 2 * kHalfTaps; ++k) {
      // Tap k sits at input offset k - kHalfTaps + 1 from the sample before the output position.
      const double x = static_cast<double>(k - kHalfTaps + 1) - frac;
      const double s = x == 0 ? 1.0 : std::sin(std::numbers::pi * cutoff * x) / (std::numbers::pi * cutoff * x);
      const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * x / kHalfTaps) + 0.08 * std::cos(2 * std::numbers::pi * x / kHalfTaps);
      const double h = std::abs(x) >= kHalfTaps ? 0.0 : s * w;
      table_[ph * 2 * kHalfTaps + k] = static_cast<float>(h);
      sum += h;
    }
    // Each row is scaled to sum to 1, so a constant input keeps its level whichever row is picked.
    for (int k = 0; k < 2 * kHalfTaps; ++k) table_[ph * 2 * kHalfTaps + k] /= static_cast<float>(sum);
  }
  reset();
}

void Resampler::reset() {
  // Fifteen zeros precede the first sample, which puts the first output exactly on it.
  buf_.assign(kHalfTaps - 1, 0.0f);
  pos_ = kHalfTaps - 1;
}

void Resampler::process(const float* in, std::size_t count, std::vector<float>* out) {
  if (!in || count == 0 || !out) return;
  if (in_rate_ == out_rate_) {
    out->insert(out->end(), in, in + count);
    return;
  }
  buf_.insert(buf_.end(), in, in + count);
  for (;;) {
    const double base = std::floor(pos_);
    const auto i = static_cast<std::ptrdiff_t>(base);
    // The taps reach 16 samples past the base, so an output waits until that input has come.
    if (i + kHalfTaps >= static_cast<std::ptrdiff_t>(buf_.size())) break;
    // A fraction of 0.999 rounds to 256, hence the extra row in the table.
    const int ph = static_cast<int>(std::lround((pos_ - base) * kPhases));
    const float* taps = &table_[ph * 2 * kHalfTaps];
    const float* x = &buf_[static_cast<std::size_t>(i - kHalfTaps + 1)];
    float acc = 0;
    for (int k = 0; k < 2 * kHalfTaps; ++k) acc += taps[k] * x[k];
    out->push_back(acc);
    pos_ += step_;
  }
  // Keep what the next outputs still read.
  const auto keepFrom = static_cast<std::ptrdiff_t>(std::floor(pos_)) - kHalfTaps + 1;
  if (keepFrom > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + std::min<std::ptrdiff_t>(keepFrom, static_cast<std::ptrdiff_t>(buf_.size())));
    pos_ -= static_cast<double>(keepFrom);
  }
}

}  // namespace orvanta::audio
