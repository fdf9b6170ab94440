// Worker download throughput with the simulated camera, against a plain copy
// of the same bytes. Prints the ratio of the two in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "platform/simcam/control.h"
#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace fs = std::filesystem;
using namespace orvanta;

namespace {
std::string g_root;
std::string g_source;
constexpr size_t kPhotoBytes = 24u << 20;  // a large JPEG or a small RAW
std::atomic<int> g_downloaded{0};
double g_worker_secs = 0, g_copy_secs = 0;

void setUp() {
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/orvanta-bench-XXXXXX";
  g_root = mkdtemp(tmpl);
  setenv("ORVANTA_SIMCAM_DIR", (g_root + "/simcam").c_str(), 1);
  setenv("ORVANTA_DIAG", "0", 1);
  setenv("ORVANTA_CPP_DETECT_STRATEGY", "v21", 1);
  g_source = g_root + "/photo.jpg";
  std::string bytes(kPhotoBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  std::ofstream(g_source, std::ios::binary) << bytes;
  worker::setOutputSink([](const std::string& l) {
    if (l.rfind("DOWNLOADED|", 0) == 0) ++g_downloaded;
  });
}

bool runCommand(const std::string& line) {
  std::string dir = simcam::controlDir();
  std::string name = simcam::submitCommand(dir, line + "\n", "bench");
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(dir + "/done/" + name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void BM_WorkerDownload(benchmark::State& state) {
  setUp();
  std::string downloads = g_root + "/dl";
  worker::CanonCppWorker w(downloads, std::string(ORVANTA_LIB_DIR) + "/libedsim.so", "disk");
  if (!w.connect("disk")) {
    state.SkipWithError("connect failed");
    return;
  }
  w.set_pump_active(true);
  double total = 0;
  for (auto _ : state) {
    int before = g_downloaded;
    auto t0 = std::chrono::steady_clock::now();
    runCommand("shoot jpeg=" + g_source);
    while (g_downloaded == before) w.pump_native_once();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    fs::remove_all(downloads);
    state.ResumeTiming();
  }
  g_worker_secs = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPhotoBytes));
  w.full_sdk_reset(false);
}
BENCHMARK(BM_WorkerDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCopy(benchmark::State& state) {
  setUp();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    fs::copy_file(g_source, g_root + "/copy.jpg", fs::copy_options::overwrite_existing);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_copy_secs = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_copy_secs > 0 && g_worker_secs > 0)
    std::printf("worker download / plain copy: %.2fx the time (%.1f ms vs %.1f ms per %zu MiB photo)\n",
                g_worker_secs / g_copy_secs, g_worker_secs * 1000, g_copy_secs * 1000, kPhotoBytes >> 20);
  worker::setOutputSink({});
  std::error_code ec;
  if (!g_root.empty()) fs::remove_all(g_root, ec);
  return 0;
}
