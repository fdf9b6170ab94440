#pragma once
// A streaming sample-rate converter for one channel (windowed sinc, a table of
// 256 phases). Equal rates copy the samples unchanged.
#include <cstddef>
#include <vector>

namespace orvanta::audio {

class Resampler {
 public:
  Resampler(double in_rate, double out_rate);
  // Appends the output for `count` more input samples to `out`.
  void process(const float* in, std::size_t count, std::vector<float>* out);
  void reset();
  double in_rate() const { return in_rate_; }
  double out_rate() const { return out_rate_; }

 private:
  static constexpr int kHalfTaps = 16;
  static constexpr int kPhases = 256;
  double in_rate_, out_rate_, step_;
  std::vector<float> table_;  // kPhases + 1 rows of 2·kHalfTaps taps
  std::vector<float> buf_;
  double pos_ = 0;
};

}  // namespace orvanta::audio
