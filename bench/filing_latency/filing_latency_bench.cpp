// Filing latency inside the application: from the worker's "DOWNLOADED|"
// path reaching the application controller (as its line handler hands it
// on) to the photo standing numbered in the person's folder, and on to its
// row counted, through the real main-thread hops and the rename queue. The
// person's folder and the rest of the target hold 0, 2 000, 10 000 and 50 000
// photos; the list holds 2 000 names.
//
// Baseline, timed in each round beside the photo: the work that cannot be
// avoided, a plain rename(2) of the same kind of file plus one durable
// rewrite of the list's grid store (what a saved count costs). Figures are
// medians and p95 over the rounds; the last line holds, per scenario, the
// median of each photo's time over the baseline's in its own round and the
// photo's p95 over the baseline's p95. Each scenario is its own application
// controller, made after the last one went, in the one process; the whole
// run is made once on a disk and once on a tmpfs (storage_lanes.h).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "bench/support/move_watch.h"
#include "bench/support/rounds.h"
#include "bench/support/storage_lanes.h"
#include "bench/support/verdict.h"
#include "list/core/grid_store.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "tests/support/roomy_disk.h"
#include "tests/support/sandbox_home.h"
#include "tether/connection/tether.h"
#include "tether/core/capture_numbering.h"
#include "tether/filing/capture_filing.h"

using Clock = std::chrono::steady_clock;

namespace {

// Every photo has bytes of its own: the filing knows a frame the camera
// offers again (same name, same bytes) and does not file it twice, and the
// scenarios' camera names repeat.
void writeFile(const std::string& path, std::size_t bytes) {
  std::string data = path + '\n';
  data.resize(std::max(bytes, data.size()), 'x');
  std::ofstream(path, std::ios::binary) << data;
}

void touch(const std::string& path) { std::ofstream(path, std::ios::binary).flush(); }

struct Scenario {
  long already;
  std::string label;
};

void runScenario(orvanta::bench::Rounds& r, const Scenario& s, int rounds) {
  const std::string target = orvanta::test::makeTempDir("target");
  // Each controller restores the target its window is built with from the
  // preferences, as at a launch: the one an earlier scenario saved would
  // otherwise come back, and photos arriving in this one's target be refused.
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  prefs.setString(QStringLiteral("OrvantaLastTargetDir"), QString::fromStdString(target));
  // No camera here: the connection's tries to start a worker would come
  // between the photos.
  prefs.setBool(QStringLiteral("OrvantaAutoConnectV2"), false);
  OrvantaAppDelegate app;
  app.shell()._targetDir = QString::fromStdString(target);
  app.shell().buildUI();
  if (app.shell()._targetDir != QString::fromStdString(target)) {
    std::fprintf(stderr, "the window came up with another target: %s\n", app.shell()._targetDir.toUtf8().constData());
    std::exit(1);
  }
  auto& rows = app.list()._listData._rows;
  rows.clear();
  for (int i = 0; i < 2000; ++i) rows.push_back({"Person " + std::to_string(i), "", "0", ""});
  const long anna = 1000;
  rows[anna][0] = "Anna";
  app.list()._selectedRow = anna;
  // The person's folder, and as many photos again across other people's.
  const std::string person = target + "/Anna";
  ::mkdir(person.c_str(), 0755);
  for (long i = 1; i <= s.already; ++i) touch(person + "/" + orvanta::tether::numberedBase("Anna", i) + ".JPG");
  for (long i = 0; i < s.already; ++i) {
    const std::string other = target + "/Person " + std::to_string(i / 100);
    if (i % 100 == 0) ::mkdir(other.c_str(), 0755);
    touch(other + "/" + orvanta::tether::numberedBase("Person " + std::to_string(i / 100), i % 100 + 1) + ".JPG");
  }
  // The folders made above reach the disk before the rounds, not during them.
  ::sync();
  app.shell().mainWindow()->_counterField->setText(QString::number(s.already + 1));
  app.shell().mainWindow()->applySearchFilter();

  int saved = 0;
  Clock::time_point savedAt;
  OrvantaNotificationCenter::defaultCenter().addObserver(kOrvantaOnlineCaptureSaved, &saved,
                                                         [&](const OrvantaNotification&) {
                                                           savedAt = Clock::now();
                                                           ++saved;
                                                         });
  orvanta::bench::MoveWatch moves(person);
  const std::string plain = orvanta::test::makeTempDir("plain");
  const std::string gridCopy = orvanta::test::makeTempDir("grid") + "/grid copy";
  long shot = 0;
  auto file = [&](const std::string& mode) {
    const std::string source = target + "/IMG_" + std::to_string(++shot) + ".JPG";
    writeFile(source, 4096);
    const int before = saved, movedBefore = moves.count();
    const auto t0 = Clock::now();
    app.connection().hooks().handleDownloadedPath(QString::fromStdString(source), false);
    while (saved == before) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 5);
      if (Clock::now() - t0 > std::chrono::seconds(30)) {
        std::fprintf(stderr, "not filed: %s\n", app.shell()._lastFriendlyStatus.toUtf8().constData());
        std::exit(1);
      }
    }
    while (moves.count() == movedBefore) std::this_thread::yield();
    if (mode.empty()) return;
    r.add("arrival to photo in its folder, " + s.label, std::chrono::duration<double>(moves.last() - t0).count());
    r.add("arrival to photo filed and counted, " + s.label, std::chrono::duration<double>(savedAt - t0).count());
  };
  for (int i = 0; i < 3; ++i) file("");  // warm up: the folder's numbers, the grid store's first write

  for (int i = 0; i < rounds; ++i) {
    // What the last photo left for the main thread (its repaint, the saved
    // paths) is done before the next arrives, as between shots at an event;
    // photos back to back are the burst benchmark's.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    // The baseline first, on a file written just before, as the photo is.
    const std::string from = plain + "/IMG_" + std::to_string(i) + ".JPG";
    writeFile(from, 4096);
    const auto t0 = Clock::now();
    (void)::rename(from.c_str(), (plain + "/Anna_" + std::to_string(i) + ".JPG").c_str());
    (void)writeGridToPath(gridCopy, rows);
    r.add("baseline: rename(2) + durable grid store rewrite, " + s.label,
          std::chrono::duration<double>(Clock::now() - t0).count());
    file("timed");
  }
  OrvantaNotificationCenter::defaultCenter().removeObservers(&saved);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  const Scenario scenarios[] = {
      {0, "empty folders"}, {2000, "2000 photos"}, {10000, "10000 photos"}, {50000, "50000 photos"}};
  // A second argument runs one scenario only (0 to 3), for a profiler.
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  return orvanta::bench::runStorageLanes(argv, [&](const std::string& lane, orvanta::bench::Verdict& v) {
    orvanta::test::enterSandboxHome();
    orvanta::test::pretendRoomyDisk();  // no answer depends on the shared disk's free space
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANTA_AUTO_ANSWER_SHEETS", "1");  // an alert must not wait for a click
    QApplication qapp(argc, argv);
    orvanta::bench::Rounds r;
    for (int i = 0; i < int(std::size(scenarios)); ++i)
      if (only < 0 || only == i) runScenario(r, scenarios[i], rounds);
    r.print();
    // The median over rounds of the photo's time over the baseline's beside
    // it; the tail as the photo's p95 over the baseline's p95 (a ratio taken
    // per round doubles the noise of a shared disk, printed as well). Where
    // fsync is free (tmpfs) the baseline is only the writing, so the median
    // may be a little higher there.
    const double median = lane == "tmpfs" ? 3 : 2;
    for (const auto& s : scenarios) {
      if (only >= 0 && &s != &scenarios[only]) continue;
      const std::string base = "baseline: rename(2) + durable grid store rewrite, " + s.label;
      const std::string counted = "arrival to photo filed and counted, " + s.label;
      std::printf("%s: per-round ratio median %.2f, p95 %.2f; p95 over p95 %.2f\n", s.label.c_str(),
                  r.pairedRatio(counted, base), r.pairedRatio(counted, base, 0.95),
                  r.quantile(counted, 0.95) / r.quantile(base, 0.95));
      v.atMost("filed and counted / rename + grid store rewrite, " + s.label + ", median", r.pairedRatio(counted, base),
               median);
      v.atMost("p95 / p95", r.quantile(counted, 0.95) / r.quantile(base, 0.95), 5);
    }
  });
}
