// Filing latency inside the application: from the worker's "DOWNLOADED|"
// path reaching the application controller (as its line handler hands it
// on) to the photo standing numbered in the person's folder, and on to its
// row counted, through the real main-thread hops and the rename queue. The
// person's folder and the rest of the target hold 0, 2 000 and 10 000 photos;
// the list holds 2 000 names.
//
// Baseline, timed in each round beside the photo: the work that cannot be
// avoided, a plain rename(2) of the same kind of file plus one durable
// rewrite of the list's grid store (what a saved count costs). Figures are
// medians and p95 over the rounds; the last line holds the ratios of each
// photo's time to the baseline's in its own round (median and p95).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "bench/support/move_watch.h"
#include "bench/support/rounds.h"
#include "list/core/grid_store.h"
#include "platform/notifications/notification_center.h"
#include "tests/support/sandbox_home.h"
#include "tether/connection/tether.h"
#include "tether/core/capture_numbering.h"
#include "tether/filing/capture_filing.h"

using Clock = std::chrono::steady_clock;

namespace {

void writeFile(const std::string& path, std::size_t bytes) { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }

void touch(const std::string& path) { std::ofstream(path, std::ios::binary).flush(); }

struct Scenario {
  long already;
  std::string label;
};

void runScenario(orvanta::bench::Rounds& r, const Scenario& s, int rounds) {
  OrvantaAppDelegate app;
  const std::string target = orvanta::test::makeTempDir("target");
  app.shell()._targetDir = QString::fromStdString(target);
  app.shell().buildUI();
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
  orvanta::test::enterSandboxHome();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("ORVANTA_AUTO_ANSWER_SHEETS", "1");  // an alert must not wait for a click
  QApplication qapp(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  orvanta::bench::Rounds r;
  const Scenario scenarios[] = {{0, "empty folders"}, {2000, "2000 photos"}, {10000, "10000 photos"}};
  // A second argument runs one scenario only (0, 1 or 2), for a profiler.
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  for (int i = 0; i < 3; ++i)
    if (only < 0 || only == i) runScenario(r, scenarios[i], rounds);
  r.print();
  // Per round: the photo's time over the baseline's beside it.
  std::string last = "filing latency, arrival to filed and counted, over rename + grid store rewrite in the same round:";
  for (const auto& s : scenarios) {
    const std::string base = "baseline: rename(2) + durable grid store rewrite, " + s.label;
    const std::string counted = "arrival to photo filed and counted, " + s.label;
    char part[160];
    std::snprintf(part, sizeof part, " %s median %.2f p95 %.2f%s", s.label.c_str(), r.pairedRatio(counted, base),
                  r.pairedRatio(counted, base, 0.95), &s == &scenarios[2] ? "" : ";");
    last += part;
  }
  std::printf("%s (targets: median <= 2, p95 <= 5)\n", last.c_str());
  return 0;
}
