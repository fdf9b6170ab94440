// The worker's share of a download, against a plain copy of the same bytes
// followed by fsync (the durability the worker gives), for a 24 MiB and a
// 60 MiB photo, interleaved round by round; figures are medians.
//
// The measured span runs from the camera's object event (the worker's
// "CAPTURE_EVENT|" line) to "DOWNLOADED|": naming, the temporary file, the
// stream the bytes arrive through, fsync, the rename, the folder's fsync.
// The simulated camera's own cost is kept apart and printed: its shoot
// round trip (control folder, frame) lies before the span, and the time
// inside its entry points other than EdsDownload (its trace and state files)
// is timed and taken out. EdsDownload stays in: the camera streams its frame
// a chunk at a time into the worker's stream, as the copy reads its source
// and writes it. The last line holds the throughput ratios.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/support/plain_copy.h"
#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "platform/simcam/control.h"
#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace fs = std::filesystem;
using namespace orvanta;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// What the worker says, with when it said it.
std::atomic<int> g_downloaded{0};
Clock::time_point g_event, g_done;

// Time spent inside the simulated camera's entry points during a download.
double g_camera_secs = 0, g_download_secs = 0;

#define TIMED_ENTRY(name, params, args, into)                 \
  name##_fn real_##name = nullptr;                            \
  EdsError timed_##name params {                              \
    const auto t0 = Clock::now();                             \
    const EdsError result = real_##name args;                 \
    into += since(t0);                                        \
    return result;                                            \
  }
TIMED_ENTRY(EdsGetDirectoryItemInfo, (EdsDirectoryItemRef i, EdsDirectoryItemInfo* o), (i, o), g_camera_secs)
TIMED_ENTRY(EdsCreateFileStream, (const char* p, uint32_t d, uint32_t a, EdsStreamRef* s), (p, d, a, s), g_camera_secs)
TIMED_ENTRY(EdsDownloadComplete, (EdsDirectoryItemRef i), (i), g_camera_secs)
TIMED_ENTRY(EdsRelease, (EdsBaseRef ref), (ref), g_camera_secs)
TIMED_ENTRY(EdsDownload, (EdsDirectoryItemRef i, uint64_t n, EdsStreamRef s), (i, n, s), g_download_secs)
#undef TIMED_ENTRY

void writeSource(const std::string& path, std::size_t bytes) {
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  std::ofstream(path, std::ios::binary) << data;
}

bool runCommand(const std::string& line) {
  const std::string dir = simcam::controlDir();
  const std::string name = simcam::submitCommand(dir, line + "\n", "bench");
  for (int i = 0; i < 5000; ++i) {
    if (fs::exists(dir + "/done/" + name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  char tmpl[] = "/tmp/orvanta-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  // The camera's frames live in memory where the machine has a memory file
  // system, so the camera's own writes do not share the disk the photo goes to.
  char camTmpl[] = "/dev/shm/orvanta-bench-camera-XXXXXX";
  const char* camera = ::access("/dev/shm", W_OK) == 0 ? mkdtemp(camTmpl) : nullptr;
  const std::string simcamDir = camera ? std::string(camera) : root + "/simcam";
  setenv("ORVANTA_SIMCAM_DIR", simcamDir.c_str(), 1);
  setenv("ORVANTA_DIAG", "0", 1);
  setenv("ORVANTA_CPP_DETECT_STRATEGY", "v21", 1);
  worker::setOutputSink([](const std::string& l) {
    if (l.rfind("CAPTURE_EVENT|", 0) == 0) g_event = Clock::now();
    if (l.rfind("DOWNLOADED|", 0) == 0) {
      g_done = Clock::now();
      ++g_downloaded;
    }
  });

  const std::string downloads = root + "/dl";
  worker::CanonCppWorker w(downloads, std::string(ORVANTA_LIB_DIR) + "/libedsim.so", "disk");
  if (!w.connect("disk")) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  w.set_pump_active(true);
  real_EdsGetDirectoryItemInfo = std::exchange(w.EdsGetDirectoryItemInfo_, timed_EdsGetDirectoryItemInfo);
  real_EdsCreateFileStream = std::exchange(w.EdsCreateFileStream_, timed_EdsCreateFileStream);
  real_EdsDownloadComplete = std::exchange(w.EdsDownloadComplete_, timed_EdsDownloadComplete);
  real_EdsRelease = std::exchange(w.EdsRelease_, timed_EdsRelease);
  real_EdsDownload = std::exchange(w.EdsDownload_, timed_EdsDownload);

  orvanta::bench::Rounds r;
  const std::size_t sizes[] = {24u << 20, 60u << 20};
  for (std::size_t bytes : sizes) {
    const std::string mib = std::to_string(bytes >> 20) + " MiB";
    const std::string source = root + "/photo" + std::to_string(bytes >> 20) + ".jpg";
    writeSource(source, bytes);
    r.lane("plain copy + fsync, " + mib, [=] { orvanta::bench::plainCopyAndSync(source, root + "/copy.jpg", 1 << 20); },
           [=] { fs::remove(root + "/copy.jpg"); });
    // The simulated camera writes its stream 64 KiB at a time; the same copy
    // in that pattern shows what the pattern costs by itself.
    r.lane("plain copy + fsync in 64 KiB writes, " + mib,
           [=] { orvanta::bench::plainCopyAndSync(source, root + "/copy.jpg", 64 << 10); }, [=] { fs::remove(root + "/copy.jpg"); });
    // What the worker owes a photo once its bytes are written, by hand: the
    // file's fsync, the rename to its name and the folder's fsync (the name
    // survives a power cut too). The file is written untimed, in the camera's
    // 64 KiB pieces, just before.
    r.lane("durability by hand (fsync, rename, folder fsync), " + mib, [=] {
      const int fd = ::open((root + "/landing/.copy.tmp").c_str(), O_RDONLY | O_CLOEXEC);
      ::fsync(fd);
      ::close(fd);
      fs::rename(root + "/landing/.copy.tmp", root + "/landing/copy.jpg");
      const int dir = ::open((root + "/landing").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::fsync(dir);
      ::close(dir);
    }, [=] {
      fs::create_directories(root + "/landing");
      fs::remove(root + "/landing/copy.jpg");
      const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open((root + "/landing/.copy.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      std::vector<char> buf(64 << 10);
      for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
      ::close(out);
      ::close(in);
    });
    r.lane(
        "simulated camera shoot and worker download, " + mib,
        [&r, &w, source, mib] {
          const int before = g_downloaded;
          g_camera_secs = g_download_secs = 0;
          const auto shot = Clock::now();
          if (!runCommand("shoot jpeg=" + source)) std::fprintf(stderr, "shoot not taken\n");
          while (g_downloaded == before) w.pump_native_once();
          const double span = std::chrono::duration<double>(g_done - g_event).count();
          r.add("  simulated camera: shoot command to object event, " + mib,
                std::chrono::duration<double>(g_event - shot).count());
          r.add("  worker: object event to DOWNLOADED, " + mib, span);
          r.add("    in the simulated camera's other entry points, " + mib, g_camera_secs);
          r.add("    in EdsDownload (the frame streamed into the file), " + mib, g_download_secs);
          r.add("  the worker's share (span less the camera's other calls), " + mib, span - g_camera_secs);
          r.add("  the worker's own work (its share less EdsDownload), " + mib, span - g_camera_secs - g_download_secs);
        },
        [downloads] {
          std::error_code ec;
          fs::remove_all(downloads, ec);
        });
  }
  r.run(rounds);
  r.print();
  auto throughput = [&](const std::string& copy, std::size_t bytes) {
    const std::string mib = std::to_string(bytes >> 20) + " MiB";
    return r.pairedRatio(copy + mib, "  the worker's share (span less the camera's other calls), " + mib);
  };
  std::printf("worker's share of a download, throughput (median of per-round ratios) against copy + fsync: %.2f at 24 MiB,"
              " %.2f at 60 MiB; against that copy in 64 KiB writes: %.2f, %.2f\n",
              throughput("plain copy + fsync, ", sizes[0]), throughput("plain copy + fsync, ", sizes[1]),
              throughput("plain copy + fsync in 64 KiB writes, ", sizes[0]),
              throughput("plain copy + fsync in 64 KiB writes, ", sizes[1]));
  // The share holds the camera streaming its frame (EdsDownload), which the
  // worker only waits for; what the worker itself does is held against the
  // same durable landing done by hand.
  auto own = [&](std::size_t bytes) {
    const std::string mib = std::to_string(bytes >> 20) + " MiB";
    return r.pairedRatio("  the worker's own work (its share less EdsDownload), " + mib,
                         "durability by hand (fsync, rename, folder fsync), " + mib);
  };
  orvanta::bench::Verdict v;
  v.atMost("worker's own work / fsync + rename + folder fsync by hand, 24 MiB", own(sizes[0]), 1.25);
  v.atMost("60 MiB", own(sizes[1]), 1.25);
  const int status = v.finish();
  w.full_sdk_reset(false);
  worker::setOutputSink({});
  std::error_code ec;
  fs::remove_all(root, ec);
  if (camera) fs::remove_all(simcamDir, ec);
  return status;
}
