// Launch of the application to its main thread idle, with 30, 2 000, 5 000
// and 20 000 names in the list and a target folder holding a folder of photos
// for each. The real program runs offscreen with the real worker and the
// simulated camera, one launch after another, sizes interleaved round by
// round; each size has a home of its own (preferences, list file, target).
//
// Idle: the main thread's CPU time (the kernel's per-thread account, in
// nanoseconds) grows by at most 5 % of the next two seconds (longer than the
// splash's wait before the window is built, so that wait is not taken for
// the end). The figure is the wall time from the launch to the start of that
// quiet stretch; the main thread's CPU up to then is printed beside it. A list twice as long may take
// longer, but not more than proportionally: the verdict holds the 20 000-name
// launch against the 30-name one and 5 000 against 2 000, and the main
// thread's CPU each name adds (20 000 names against 30) to 0.1 ms.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/app_home.h"
#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "child_wait.h"
#include "sandbox_home.h"
#include "tether/core/capture_numbering.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kApp = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether";
constexpr double kQuietSeconds = 2.0, kQuietShare = 0.05;
constexpr int kPhotosPerName = 2;

std::string personName(long i) {
  char name[32];
  std::snprintf(name, sizeof name, "Person %05ld", i);
  return name;
}

void touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "photo"; }

struct Station {
  long names = 0;
  std::string label;
  orvanta::bench::AppHome home;
};

Station prepare(long names) {
  Station s;
  s.names = names;
  s.label = std::to_string(names) + " names";
  std::vector<OrvantaGridRow> rows;
  for (long i = 1; i <= names; ++i) rows.push_back({personName(i), "", std::to_string(kPhotosPerName), ""});
  s.home = orvanta::bench::makeAppHome("start-" + std::to_string(names), rows);
  for (const auto& row : rows) {
    const std::string folder = s.home.target + "/" + row[0];
    fs::create_directories(folder);
    for (long n = 1; n <= kPhotosPerName; ++n) touch(folder + "/" + orvanta::tether::numberedBase(row[0], n) + ".JPG");
  }
  return s;
}

// The thread's time on a CPU so far, in seconds; negative once it is gone.
double mainThreadCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (!(in >> ns)) return -1;
  return double(ns) * 1e-9;
}

struct Launch {
  double toIdle = 0, cpu = 0;
};

Launch launchOnce(const Station& s, double timeout) {
  const auto t0 = Clock::now();
  const pid_t pid = orvanta::test::spawnProgram({kApp}, s.home.env, s.home.output());
  if (pid <= 0) {
    std::fprintf(stderr, "cannot start %s\n", kApp.c_str());
    std::exit(2);
  }
  struct Sample {
    double t, cpu;
  };
  std::vector<Sample> samples;
  Launch out;
  for (std::size_t from = 0;;) {
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = mainThreadCpu(pid);
    if (cpu < 0) {
      std::fprintf(stderr, "the application ended during its launch (%s)\n", s.label.c_str());
      std::exit(2);
    }
    samples.push_back({t, cpu});
    // The earliest sample followed by a quiet second.
    while (from < samples.size() && t - samples[from].t >= kQuietSeconds) {
      if (cpu - samples[from].cpu <= kQuietShare * (t - samples[from].t)) break;
      ++from;
    }
    if (from < samples.size() && t - samples[from].t >= kQuietSeconds) {
      out = {samples[from].t, samples[from].cpu};
      break;
    }
    if (t > timeout) {
      std::fprintf(stderr, "not idle after %.0f s (%s)\n", timeout, s.label.c_str());
      out = {t, cpu};
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGTERM);
  if (orvanta::test::waitExit(pid, 120) != 0) std::fprintf(stderr, "the application did not quit cleanly (%s)\n", s.label.c_str());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const double timeout = argc > 2 ? std::atof(argv[2]) : 600;
  orvanta::test::enterSandboxHome();
  if (orvanta::test::installPrivateWorker().empty()) {
    std::fprintf(stderr, "cannot install the worker\n");
    return 2;
  }
  std::vector<Station> stations;
  for (long n : {30L, 2000L, 5000L, 20000L}) stations.push_back(prepare(n));
  for (const auto& s : stations) launchOnce(s, timeout);  // first launches: the databases and caches made

  orvanta::bench::Rounds r;
  for (const auto& s : stations)
    r.lane("launch, idle and quit, " + s.label, [&r, &s, timeout] {
      const Launch l = launchOnce(s, timeout);
      r.add("  main thread CPU until idle, " + s.label, l.cpu);
      r.add("  launch to idle (measured), " + s.label, l.toIdle);
    });
  r.run(rounds);
  r.print();
  const auto idle = [](const Station& s) { return "  launch to idle (measured), " + s.label; };
  const auto cpu = [&](const Station& s) { return r.median("  main thread CPU until idle, " + s.label); };
  // What each name adds to the main thread's work (its CPU, not the wall
  // clock, which the machine's load and the disk move): milliseconds per name.
  const double perName = (cpu(stations[3]) - cpu(stations[0])) * 1e3 / double(stations[3].names - stations[0].names);
  std::printf("main thread CPU per added name (20000 against 30): %.3f ms\n", perName);
  orvanta::bench::Verdict v;
  v.atMost("startup to idle, 20000 names / 30 names", r.ratio(idle(stations[3]), idle(stations[0])), 3);
  v.atMost("5000 names / 2000 names", r.ratio(idle(stations[2]), idle(stations[1])), 3);
  v.atMost("main thread CPU per added name, ms", perName, 0.1);
  return v.finish();
}
