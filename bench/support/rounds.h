#pragma once
// Interleaved rounds for a shared, noisy machine: every round times each lane
// once, in turn, so the baseline and the measured work see the same load;
// figures are medians and percentiles over the rounds, never means.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvanta::bench {

class Rounds {
 public:
  // `body` is timed; `prepare`, run just before it, is not.
  void lane(std::string name, std::function<void()> body, std::function<void()> prepare = {}) {
    _lanes.push_back({std::move(name), std::move(prepare), std::move(body)});
  }

  void run(int rounds) {
    for (int r = 0; r < rounds; ++r) {
      for (auto& l : _lanes) {
        if (l.prepare) l.prepare();
        const auto t0 = std::chrono::steady_clock::now();
        l.body();
        _samples[l.name].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    }
  }

  // The q-quantile (0.5 the median) of a lane's times, in seconds.
  double quantile(const std::string& name, double q) const {
    auto it = _samples.find(name);
    if (it == _samples.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)));
    return v[std::min(k, v.size() - 1)];
  }
  double median(const std::string& name) const { return quantile(name, 0.5); }
  double ratio(const std::string& a, const std::string& b) const {
    const double base = median(b);
    return base > 0 ? median(a) / base : 0;
  }

  // One line per lane: median, p90, p95 and the number of rounds.
  void print() const {
    std::printf("%-52s %12s %12s %12s %7s\n", "lane", "median us", "p90 us", "p95 us", "rounds");
    for (const auto& l : _lanes)
      std::printf("%-52s %12.1f %12.1f %12.1f %7zu\n", l.name.c_str(), median(l.name) * 1e6,
                  quantile(l.name, 0.9) * 1e6, quantile(l.name, 0.95) * 1e6, _samples.at(l.name).size());
  }

 private:
  struct Lane {
    std::string name;
    std::function<void()> prepare, body;
  };
  std::vector<Lane> _lanes;
  std::map<std::string, std::vector<double>> _samples;
};

}  // namespace orvanta::bench
