#pragma once
// Test signals and their measures: tones, levels and the dominant frequency.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace orvanta_voice::test {

// A sine at `dbfs` RMS, sample `offset` onwards, at 48 kHz.
inline std::vector<float> tone(double hz, double dbfs, std::size_t n, std::size_t offset = 0, double rate = 48000) {
  const double amp = std::pow(10.0, dbfs / 20.0) * std::numbers::sqrt2;
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i + offset) / rate));
  return v;
}

inline double level_db(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  const double rms = std::sqrt(sum / static_cast<double>(v.empty() ? 1 : v.size()));
  return rms < 1e-9 ? -200 : 20 * std::log10(rms);
}

// The strongest frequency between 100 and 2000 Hz, in 5 Hz steps (Goertzel).
inline double dominant_frequency(const std::vector<float>& v, double rate = 48000) {
  double best = 0, bestPower = -1;
  for (double f = 100; f <= 2000; f += 5) {
    const double w = 2 * std::numbers::pi * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : v) {
      const double s = x + c * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

}  // namespace orvanta_voice::test
