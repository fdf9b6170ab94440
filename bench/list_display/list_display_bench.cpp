// The names table on 10 000 names: every keystroke in the search field
// rebuilds the display rows, and a header click sorts them. Baselines: a plain
// byte-wise substring scan of the names, and a byte-wise stable sort. The
// ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "list/display/table_display.h"

namespace {

constexpr int kNames = 10000;

const std::vector<OrvantaDisplayRow>& rows() {
  static const auto r = [] {
    std::vector<OrvantaDisplayRow> v;
    v.reserve(kNames);
    for (int i = 0; i < kNames; ++i)
      v.push_back({"Person " + std::to_string((i * 7919) % kNames) + " Lee-\xC3\x89va", i % 7 ? "" : "Front row",
                   std::to_string(i % 40), i % 3 ? "" : "1", "", "", "Section " + std::to_string(i / 500)});
    return v;
  }();
  return r;
}

std::map<std::string, double>& timings() {
  static std::map<std::string, double> t;
  return t;
}

void record(benchmark::State& state, const char* name) {
  state.counters["names"] = kNames;
  timings()[name] = 0;  // filled from the reporter below
}

void BM_SearchKeystroke(benchmark::State& state) {
  OrvantaTableDisplay t;
  for (auto _ : state) {
    t.rebuild(rows(), "lee-\xC3\xA9va 12");
    benchmark::DoNotOptimize(t._filteredRows.data());
  }
  record(state, "search");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_SearchBaselinePlainScan(benchmark::State& state) {
  std::vector<int64_t> out;
  for (auto _ : state) {
    out.clear();
    for (int64_t m = 0; m < kNames; ++m)
      if (rows()[size_t(m)][0].find("Lee-\xC3\x89va 12") != std::string::npos) out.push_back(m);
    benchmark::DoNotOptimize(out.data());
  }
  record(state, "search-baseline");
}
BENCHMARK(BM_SearchBaselinePlainScan)->Unit(benchmark::kMillisecond);

void BM_SortByName(benchmark::State& state) {
  OrvantaTableDisplay t;
  t._sortMode = 1;
  for (auto _ : state) {
    t.rebuild(rows(), "");
    benchmark::DoNotOptimize(t._filteredRows.data());
  }
  record(state, "sort");
}
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond);

void BM_SortBaselineBytewise(benchmark::State& state) {
  std::vector<int64_t> order(kNames);
  for (auto _ : state) {
    for (int64_t i = 0; i < kNames; ++i) order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [](int64_t a, int64_t b) { return rows()[size_t(a)][0] < rows()[size_t(b)][0]; });
    benchmark::DoNotOptimize(order.data());
  }
  record(state, "sort-baseline");
}
BENCHMARK(BM_SortBaselineBytewise)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const std::string n = r.benchmark_name();
      const double t = r.GetAdjustedRealTime();
      if (n.find("SearchKeystroke") != std::string::npos) timings()["search"] = t;
      if (n.find("SearchBaseline") != std::string::npos) timings()["search-baseline"] = t;
      if (n.find("SortByName") != std::string::npos) timings()["sort"] = t;
      if (n.find("SortBaseline") != std::string::npos) timings()["sort-baseline"] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = timings();
  if (t["search-baseline"] > 0)
    std::printf("search keystroke: %.1fx the plain scan\n", t["search"] / t["search-baseline"]);
  if (t["sort-baseline"] > 0) std::printf("sort by name: %.1fx the byte-wise sort\n", t["sort"] / t["sort-baseline"]);
  benchmark::Shutdown();
  return 0;
}
