#pragma once
// A benchmark's verdict: every ratio with its target, all on the last line
// ("<what>: <ratio> (target ≤ X); …: ok" or "…: MISSED"), and the exit status
// a script reads (1 when any target is missed).
#include <cstdio>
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

  bool missed() const {
    for (const auto& c : _checks)
      if (!c.met()) return true;
    return false;
  }

  // Prints the last line; returns the exit status.
  int finish() const {
    std::string line;
    for (const auto& c : _checks) {
      char part[96];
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
    bool met() const { return ratio > 0 && (atMost ? ratio <= target : ratio >= target); }
  };
  std::vector<Check> _checks;
};

}  // namespace orvanta::bench
