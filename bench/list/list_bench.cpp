// What a photographer feels of the list on 10 000 names: the grid store is
// rewritten on every keystroke in a note, and the duplicate set is computed
// once per drawing pass. Each main benchmark has a baseline in the same run;
// the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/support/verdict.h"
#include "list/core/export.h"
#include "list/core/grid_store.h"
#include "list/core/list_file.h"
#include "list/core/list_model.h"

namespace {

constexpr int kNames = 10000;

std::vector<OrvantaGridRow> makeRows() {
  std::vector<OrvantaGridRow> rows;
  rows.reserve(kNames);
  for (int i = 0; i < kNames; ++i) {
    rows.push_back({"Person " + std::to_string(i) + " Lee-\xC3\x89va", i % 7 ? "" : "note, with \"quotes\"",
                    std::to_string(i % 40), i % 3 ? "" : "1", i % 11 ? "" : "skip:om",
                    "ed-" + std::to_string(i), "Section " + std::to_string(i / 500)});
  }
  return rows;
}

const std::vector<OrvantaGridRow>& rows() {
  static const auto r = makeRows();
  return r;
}

std::string benchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/orvanta-bench-list-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

std::map<std::string, double>& seconds() {
  static std::map<std::string, double> s;
  return s;
}

template <class F>
void timed(benchmark::State& state, const char* name, F&& body) {
  auto start = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : state) {
    body();
    ++n;
  }
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  if (n > 0) seconds()[name] = d.count() / static_cast<double>(n);
}

// Baseline: the same bytes written at once, flushed and renamed.
void BM_PlainFileReplace(benchmark::State& state) {
  std::string bytes(kOrvantaGridHeader);
  for (const auto& r : rows()) {
    bytes += '\n';
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) bytes += ',';
      bytes += csv_escape_cell(r[i]);
    }
  }
  const std::string target = benchDir() + "/plain.csv", temp = target + ".tmp";
  timed(state, "plain", [&] {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
    std::rename(temp.c_str(), target.c_str());
  });
}
BENCHMARK(BM_PlainFileReplace)->Unit(benchmark::kMillisecond);

void BM_GridStoreSave(benchmark::State& state) {
  const std::string target = benchDir() + "/orvanta_grid.csv";
  timed(state, "save", [&] { benchmark::DoNotOptimize(writeGridToPath(target, rows())); });
}
BENCHMARK(BM_GridStoreSave)->Unit(benchmark::kMillisecond);

void BM_GridStoreLoad(benchmark::State& state) {
  const std::string target = benchDir() + "/orvanta_grid.csv";
  writeGridToPath(target, rows());
  timed(state, "load", [&] { benchmark::DoNotOptimize(orvantaReadGridFile(target)); });
}
BENCHMARK(BM_GridStoreLoad)->Unit(benchmark::kMillisecond);

void BM_ExportImportRoundTrip(benchmark::State& state) {
  const std::string target = benchDir() + "/export.csv";
  timed(state, "export+import", [&] {
    writeExportCSVToPath(target, rows(), {});
    benchmark::DoNotOptimize(readListFile(target));
  });
}
BENCHMARK(BM_ExportImportRoundTrip)->Unit(benchmark::kMillisecond);

// Baseline for the duplicate set: counting the raw names without lowering.
void BM_RawNameCount(benchmark::State& state) {
  timed(state, "rawcount", [&] {
    std::map<std::string, int> counts;
    for (const auto& r : rows()) ++counts[r[0]];
    benchmark::DoNotOptimize(counts);
  });
}
BENCHMARK(BM_RawNameCount)->Unit(benchmark::kMicrosecond);

void BM_DuplicateNameSet(benchmark::State& state) {
  OrvantaListModel m;
  m._rows = rows();
  timed(state, "dupset", [&] { benchmark::DoNotOptimize(m.duplicateNameSet()); });
}
BENCHMARK(BM_DuplicateNameSet)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& s = seconds();
  auto ratio = [&](const char* a, const char* b) { return s.count(a) && s.count(b) && s[b] > 0 ? s[a] / s[b] : 0.0; };
  // The list is rewritten whole on every change and its duplicate set made on
  // every redraw: each stays within a few times the plainest form of its work.
  orvanta::bench::Verdict v;
  v.atMost("grid store save / plain file replace", ratio("save", "plain"), 3);
  v.atMost("duplicate set / raw name count", ratio("dupset", "rawcount"), 3);
  std::error_code ec;
  std::filesystem::remove_all(benchDir(), ec);  // the files the rounds wrote
  return v.finish();
}
