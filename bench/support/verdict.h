#pragma once
// A benchmark's verdict: every ratio with its target, all on the last line
// ("<what>: <ratio> (target ≤ X); …: ok" or "…: MISSED"), and the exit status
// a script reads (1 when any target is missed).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvanta::bench {

class Verdict {
 public:
  // `what` names the work and its baseline, as in "20000 names / 30 names".
  void atMost(std::string what, double ratio, double target) { _checks.push_back({std::move(what), ratio, target, true}); }
  void atLeast(std::string what, double ratio, double target) {
    _checks.push_back({std::move(what), ratio, target, false});
  }
  // A count, where 0 is a result too (allocations, late callbacks).
  void countAtMost(std::string what, long count, long most) {
    _checks.push_back({std::move(what), static_cast<double>(count), static_cast<double>(most), true, true});
  }

  bool missed() const {
    for (const auto& c : _checks)
      if (!c.met()) return true;
    return false;
  }

  // The checks, one a line, for the process that prints the verdict
  // (storage_lanes.h); `load` adds a saved file's checks, each named after
  // `prefix`, and says whether it read.
  void save(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& c : _checks) out << c.ratio << '\t' << c.target << '\t' << c.atMost << '\t' << c.what << '\n';
  }
  bool load(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Check c;
      if (!(fields >> c.ratio >> c.target >> c.atMost)) return false;
      fields.get();
      std::getline(fields, c.what);
      c.what = prefix + c.what;
      _checks.push_back(std::move(c));
    }
    return true;
  }

  // Prints the last line; returns the exit status.
  int finish() const {
    std::string line;
    for (const auto& c : _checks) {
      char part[96];
      if (c.count)
        std::snprintf(part, sizeof part, ": %.0f (target \u2264 %g)", c.ratio, c.target);
      else
        std::snprintf(part, sizeof part, ": %.2f (target %s %g)", c.ratio, c.atMost ? "\u2264" : "\u2265", c.target);
      if (!line.empty()) line += "; ";
      line += c.what + part;
      if (!c.met()) line += " missed";
    }
    std::printf("%s: %s\n", line.c_str(), missed() ? "MISSED" : "ok");
    std::fflush(stdout);
    return missed() ? 1 : 0;
  }

 private:
  struct Check {
    std::string what;
    double ratio, target;
    bool atMost;
    bool count = false;
    bool met() const {
      if (count) return ratio >= 0 && ratio <= target;
      return ratio > 0 && (atMost ? ratio <= target : ratio >= target);
    }
  };
  std::vector<Check> _checks;
};

}  // namespace orvanta::bench
