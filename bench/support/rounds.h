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
    note(name);
    _lanes.push_back({std::move(name), std::move(prepare), std::move(body)});
  }

  // A time measured by the work itself (a span inside a lane's body).
  void add(const std::string& name, double seconds) {
    note(name);
    _samples[name].push_back(seconds);
  }

  void run(int rounds) {
    for (int r = 0; r < rounds; ++r) {
      for (auto& l : _lanes) {
        if (l.prepare) l.prepare();
        const auto t0 = std::chrono::steady_clock::now();
        l.body();
        add(l.name, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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

  // The q-quantile (the median by default) over rounds of a's time over b's
  // in the same round: steadier than a ratio of medians where the load
  // drifts during the run.
  double pairedRatio(const std::string& a, const std::string& b, double q = 0.5) const {
    auto ia = _samples.find(a), ib = _samples.find(b);
    if (ia == _samples.end() || ib == _samples.end()) return 0;
    std::vector<double> v;
    for (std::size_t i = 0; i < ia->second.size() && i < ib->second.size(); ++i)
      if (ib->second[i] > 0) v.push_back(ia->second[i] / ib->second[i]);
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)));
    return v[std::min(k, v.size() - 1)];
  }

  // One line per lane: median, p90, p95 and the number of rounds.
  void print() const {
    std::printf("%-60s %12s %12s %12s %7s\n", "lane", "median us", "p90 us", "p95 us", "rounds");
    for (const auto& n : _order) {
      auto it = _samples.find(n);
      std::printf("%-60s %12.1f %12.1f %12.1f %7zu\n", n.c_str(), median(n) * 1e6, quantile(n, 0.9) * 1e6,
                  quantile(n, 0.95) * 1e6, it == _samples.end() ? std::size_t{0} : it->second.size());
    }
  }

 private:
  void note(const std::string& name) {
    if (std::find(_order.begin(), _order.end(), name) == _order.end()) _order.push_back(name);
  }
  struct Lane {
    std::string name;
    std::function<void()> prepare, body;
  };
  std::vector<Lane> _lanes;
  std::vector<std::string> _order;
  std::map<std::string, std::vector<double>> _samples;
};

}  // namespace orvanta::bench
