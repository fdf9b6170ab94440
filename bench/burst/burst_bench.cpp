// A burst of 100 JPEGs of 8 MB through the whole station: the simulated
// camera takes them as one burst, the real worker downloads each, and the
// real application (offscreen, its own home) files each into the selected
// person's folder. Measured from the burst's shoot command to the last photo
// standing in that folder (seen through inotify).
//
// Baseline, timed in each round beside the burst: the same bytes copied the
// same number of times onto the same disk, each copy followed by fsync (what
// a photo's durable landing cannot avoid). The camera's frames live in memory
// where the machine has a memory file system, as a camera's buffer is not the
// computer's disk.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/app_home.h"
#include "bench/support/move_watch.h"
#include "bench/support/plain_copy.h"
#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "child_wait.h"
#include "platform/simcam/control.h"
#include "sandbox_home.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kApp = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether";

// A photo-like JPEG of about `bytes` (noise compresses as little as detail).
std::string makeJpeg(const std::string& path, std::size_t bytes) {
  int width = 3000;
  for (int attempt = 0; attempt < 6; ++attempt) {
    QImage image(width, width * 2 / 3, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) line[x] = random->generate() | 0xFF000000u;
    }
    image.save(QString::fromStdString(path), "JPEG", 60);
    const auto size = fs::file_size(path);
    if (size > bytes * 9 / 10 && size < bytes * 11 / 10) break;
    width = int(width * std::sqrt(double(bytes) / double(size)));
  }
  return path;
}

bool waitFor(orvanta::bench::MoveWatch& moves, int count, double seconds) {
  return orvanta::test::waitUntil([&] { return moves.count() >= count; }, seconds);
}

void emptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove(e.path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 100;
  orvanta::test::enterSandboxHome();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication qapp(argc, argv);  // for the JPEG writer only
  if (orvanta::test::installPrivateWorker().empty()) {
    std::fprintf(stderr, "cannot install the worker\n");
    return 2;
  }
  char cameraTemplate[] = "/dev/shm/orvanta-burst-camera-XXXXXX";
  const char* camera = ::access("/dev/shm", W_OK) == 0 ? ::mkdtemp(cameraTemplate) : nullptr;
  const orvanta::bench::AppHome home =
      orvanta::bench::makeAppHome("burst", {{"Anna", "", "0", ""}}, camera ? std::string(camera) : std::string());
  const std::string source = makeJpeg(home.home + "/burst.jpg", 8'000'000);
  const auto sourceBytes = fs::file_size(source);
  const std::string person = home.target + "/Anna", copies = home.home + "/copies";
  fs::create_directories(person);
  fs::create_directories(copies);

  const pid_t app = orvanta::test::spawnProgram({kApp}, home.env, home.output());
  auto quit = [&](int status) {
    ::kill(app, SIGTERM);
    orvanta::test::waitExit(app, 120);
    std::error_code ec;
    if (camera) fs::remove_all(camera, ec);
    return status;
  };
  if (!orvanta::test::waitUntil(
          [&] { return orvanta::test::readText(home.fieldLog()).find("[Orvanta][SWAP] CONNECTED\n") != std::string::npos; },
          120)) {
    std::fprintf(stderr, "the camera never connected; see %s\n", home.output().c_str());
    return quit(2);
  }
  orvanta::bench::MoveWatch moves(person);
  auto shoot = [&](int count) {
    return !orvanta::simcam::submitCommand(home.simcam, "shoot jpeg=" + orvanta::simcam::escapeValue(source) +
                                                            " count=" + std::to_string(count) + "\n",
                                           "bench")
                .empty();
  };
  // One frame first: watching on, the folder's numbering and the list file written once.
  if (!shoot(1) || !waitFor(moves, 1, 120)) {
    std::fprintf(stderr, "the first frame was never filed; see %s\n", home.output().c_str());
    return quit(2);
  }
  std::printf("burst of %d JPEGs of %.1f MB\n", frames, double(sourceBytes) / 1e6);

  orvanta::bench::Rounds r;
  const std::string label = std::to_string(frames) + " photos";
  r.lane("baseline: cp + fsync per file, " + label, [&] {
    for (int i = 0; i < frames; ++i) orvanta::bench::plainCopyAndSync(source, copies + "/" + std::to_string(i) + ".jpg");
  }, [&] { emptyFolder(copies); });
  bool lost = false;
  r.lane("burst: shoot to the last photo filed, " + label, [&] {
    const int before = moves.count();
    const auto t0 = Clock::now();
    if (!shoot(frames) || !waitFor(moves, before + frames, 600)) {
      std::fprintf(stderr, "the burst was not filed: %d of %d photos\n", moves.count() - before, frames);
      lost = true;
      return;
    }
    r.add("  burst, measured to the last photo's move, " + label,
          std::chrono::duration<double>(moves.last() - t0).count());
  }, [&] { emptyFolder(person); });
  r.run(rounds);
  r.print();
  const double base = r.median("baseline: cp + fsync per file, " + label);
  const double burst = r.median("  burst, measured to the last photo's move, " + label);
  if (base > 0 && burst > 0)
    std::printf("cp + fsync %.0f MB/s, %.1f frames/s; burst %.0f MB/s, %.1f frames/s\n",
                double(sourceBytes) * frames / base / 1e6, frames / base, double(sourceBytes) * frames / burst / 1e6,
                frames / burst);
  orvanta::bench::Verdict v;
  v.atMost("burst of " + label + " / cp + fsync per file", lost ? 0 : r.pairedRatio("  burst, measured to the last photo's move, " + label,
                                                                           "baseline: cp + fsync per file, " + label),
           2);
  return quit(v.finish());
}
