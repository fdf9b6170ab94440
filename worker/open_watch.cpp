/*
 * Reports how much CPU time the system's camera daemons use while a camera session is being
 * opened. The caller takes a snapshot before the open and hands it to begin_open_watch, whose
 * detached thread takes fresh ones at set seconds and prints the difference. The returned flag
 * ends the thread, which looks at it after each one-second sleep.
 */
#include "worker/open_watch.h"

#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "platform/proc/proc_table.h"
#include "worker/protocol.h"

namespace orvanta::worker {

DaemonSnapshot daemon_cpu_snapshot(const std::string& proc_root) {
  DaemonSnapshot snap;
  // Every daemon gets an entry up front, so one that is not running stays at pid 0 and the find
  // below skips all other processes.
  for (auto name : proc::kSystemCameraDaemons) snap[std::string(name)] = {};
  for (const auto& p : proc::listProcesses(proc_root)) {
    auto it = snap.find(p.name);
    if (it == snap.end()) continue;
    // Several processes of one name: the last in the list wins.
    it->second = {static_cast<int>(p.pid), p.cpuSeconds};
  }
  return snap;
}

std::string daemon_delta_line(const DaemonSnapshot& before, const DaemonSnapshot& after) {
  std::string line;
  for (auto n : proc::kSystemCameraDaemons) {
    std::string name(n);
    DaemonSample b = before.count(name) ? before.at(name) : DaemonSample{};
    DaemonSample a = after.count(name) ? after.at(name) : DaemonSample{};
    if (!line.empty()) line += "|";
    if (a.pid == 0) {
      line += name + "=-";
    } else if (a.pid == b.pid) {
      // The same pid is taken as the same process, so the growth is printed: 2.50 before and 3.75
      // now gives cpu+1.25s.
      line += fmt::format("{}={}:cpu+{:.2f}s", name, a.pid, a.cpu - b.cpu);
    } else {
      // A new pid counts from its own start, so its whole time is printed.
      line += fmt::format("{}={}:cpu+{:.2f}s{}", name, a.pid, a.cpu, b.pid != 0 ? "(respawned)" : "");
    }
  }
  return line;
}

std::shared_ptr<std::atomic<bool>> begin_open_watch(int try_number, int experiment, DaemonSnapshot baseline) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done, try_number, experiment, base = std::move(baseline)] {
    auto report = [&](int t) {
      out("OPEN_WATCH|i=" + std::to_string(try_number) + "|t=" + std::to_string(t) + "|" +
          daemon_delta_line(base, daemon_cpu_snapshot()));
    };
    // Second 5 prints no daemon line; it is the slot where experiment 1 acts.
    const int checkpoints[] = {3, 5, 6, 10, 20, 40, 55};
    int t = 0;
    for (int cp : checkpoints) {
      while (t < cp) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++t;
        if (done->load()) return;
      }
      if (cp != 5) {
        report(cp);
      } else if (experiment == 1) {
        // Stop the desktop's camera daemons of this user, by pid, never by a
        // shell or a name-wide kill.
        for (auto name : proc::kSystemCameraDaemons)
          for (const auto& p : proc::findByName(name)) proc::killProcess(p.pid, SIGTERM);
        out("OPEN_WATCH|i=" + std::to_string(try_number) + "|t=5|exp1: killed camera daemons mid-open");
      }
    }
    // Goes on at 85, 115 and so on up to 895, after which the thread ends even if the flag was not
    // set.
    for (int next = 85; next < 900; next += 30) {
      while (t < next) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++t;
        if (done->load()) return;
      }
      report(next);
    }
  }).detach();
  return done;
}

}  // namespace orvanta::worker
