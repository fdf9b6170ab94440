// Photo filing latency and throughput: the time from a reported download to
// the photo standing numbered in the person's folder, against a plain
// rename(2) of the same file; and the cross-device copy against a plain
// read/write copy. Ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/folders/folders.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/capture_rename.h"

using namespace orvanta::tether;

namespace {

std::string benchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/orvanta-bench-filing-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

std::map<std::string, double>& seconds() {
  static std::map<std::string, double> s;
  return s;
}

void writeFile(const std::string& path, std::size_t bytes) {
  static const std::string chunk(1 << 16, 'x');
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
}

// The application's side without the main-thread hops.
struct Host : CaptureRenameHost {
  long counter = 1;
  bool perFolder = false;
  std::optional<std::string> stem, folder, base;
  std::uint64_t freeLaptopBytes() override { return 0; }
  int stateOfDirectory(const std::optional<std::string>&) override { return 1; }
  bool previousTargetHoldsFile(const std::string&, const std::string&) override { return false; }
  bool targetIsCurrent(const std::optional<std::string>&) override { return true; }
  void postTargetUnavailable(int) override {}
  NumberingInputs numberingInputs() override { return {perFolder, counter}; }
  std::optional<std::string> pairNameFor(const std::string& s, const std::string& f) override {
    if (stem && s == *stem && f == folder) return base;
    return std::nullopt;
  }
  void advanceCounter(bool, const std::string& s, const std::string& f, const std::string& b, long used) override {
    stem = s;
    folder = f;
    base = b;
    counter = nextImageNumber(used);
  }
};

template <class Prepare, class Body>
void timed(benchmark::State& state, const char* name, Prepare&& prepare, Body&& body) {
  double total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto arg = prepare(n);
    auto start = std::chrono::steady_clock::now();
    body(arg, n);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(d.count());
    total += d.count();
    ++n;
  }
  if (n > 0) seconds()[name] = total / static_cast<double>(n);
}

std::string freshDir(const char* name) {
  static int k = 0;
  std::string d = benchDir() + "/" + name + std::to_string(++k);
  orvanta::folders::makePath(d);
  return d;
}

void BM_PlainRename(benchmark::State& state) {
  std::string dl = freshDir("dl"), out = freshDir("out");
  timed(
      state, "plain",
      [&](std::int64_t i) {
        std::string src = dl + "/IMG_" + std::to_string(i) + ".JPG";
        writeFile(src, 4096);
        return src;
      },
      [&](const std::string& src, std::int64_t i) {
        benchmark::DoNotOptimize(::rename(src.c_str(), (out + "/Anna_" + std::to_string(i) + ".JPG").c_str()));
      });
}
BENCHMARK(BM_PlainRename)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_FileContinuous(benchmark::State& state) {
  std::string dl = freshDir("dl"), target = freshDir("target");
  Host host;
  timed(
      state, "continuous",
      [&](std::int64_t i) {
        std::string src = dl + "/IMG_" + std::to_string(i) + ".JPG";
        writeFile(src, 4096);
        return src;
      },
      [&](const std::string& src, std::int64_t) {
        benchmark::DoNotOptimize(renameDownloadedFile(src, "Anna", target, host));
      });
}
BENCHMARK(BM_FileContinuous)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Per-name numbering lists the person's folder for every photo.
void BM_FilePerName(benchmark::State& state) {
  std::string dl = freshDir("dl"), target = freshDir("target");
  orvanta::folders::makePath(target + "/Anna");
  for (long i = 1; i <= state.range(0); ++i) writeFile(target + "/Anna/" + numberedBase("Anna", i) + ".JPG", 0);
  Host host;
  host.perFolder = true;
  timed(
      state, state.range(0) ? "pername-full" : "pername",
      [&](std::int64_t i) {
        std::string src = dl + "/IMG_" + std::to_string(i) + ".JPG";
        writeFile(src, 4096);
        return src;
      },
      [&](const std::string& src, std::int64_t) {
        benchmark::DoNotOptimize(renameDownloadedFile(src, "Anna", target, host));
      });
}
BENCHMARK(BM_FilePerName)->Arg(0)->Arg(2000)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kPhotoBytes = 8 << 20;

void BM_PlainCopy(benchmark::State& state) {
  std::string src = freshDir("src") + "/IMG_1.JPG", out = freshDir("out");
  writeFile(src, kPhotoBytes);
  timed(
      state, "plaincopy", [&](std::int64_t i) { return out + "/c" + std::to_string(i); },
      [&](const std::string& dst, std::int64_t) {
        int in = ::open(src.c_str(), O_RDONLY), o = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(1 << 20);
        for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) benchmark::DoNotOptimize(::write(o, buf.data(), n));
        ::fsync(o);
        ::close(o);
        ::close(in);
      });
}
BENCHMARK(BM_PlainCopy)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_CrossDeviceCopy(benchmark::State& state) {
  std::string src = freshDir("src") + "/IMG_1.JPG", out = freshDir("out");
  writeFile(src, kPhotoBytes);
  timed(
      state, "copy", [&](std::int64_t i) { return out + "/c" + std::to_string(i); },
      [&](const std::string& dst, std::int64_t) { benchmark::DoNotOptimize(copyFileNoReplace(src, dst)); });
}
BENCHMARK(BM_CrossDeviceCopy)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& s = seconds();
  auto ratio = [&](const char* a, const char* b, const char* what) {
    if (s.count(a) && s.count(b) && s[b] > 0) std::printf("%s: %.2f\n", what, s[a] / s[b]);
  };
  ratio("continuous", "plain", "filing (continuous numbering) / plain rename");
  ratio("pername", "plain", "filing (per-name numbering, empty folder) / plain rename");
  ratio("pername-full", "plain", "filing (per-name numbering, 2000 photos in the folder) / plain rename");
  ratio("copy", "plaincopy", "cross-device copy through a temporary / plain copy");
  if (s.count("continuous")) std::printf("filing throughput: %.0f photos/s\n", 1.0 / s["continuous"]);
  std::string cmd = "rm -rf '" + benchDir() + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 0;
}
