#pragma once
// Camera-daemon CPU sampling around session opens, and the open watch thread.
#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace orvanta::worker {

struct DaemonSample {
  int pid = 0;
  double cpu = 0;
};
using DaemonSnapshot = std::map<std::string, DaemonSample>;

// The three camera daemons (in their fixed order), read from the process table.
DaemonSnapshot daemon_cpu_snapshot(const std::string& proc_root = "/proc");
// "name=pid:cpu+1.25s|name=-|…" over the daemons in their fixed order.
std::string daemon_delta_line(const DaemonSnapshot& before, const DaemonSnapshot& after);
// Starts the detached watch thread for one open try; set the flag when the open returns.
// The baseline is the snapshot the caller took just before the open, so the
// thread reads the process table only when it has something to report.
std::shared_ptr<std::atomic<bool>> begin_open_watch(int try_number, int experiment, DaemonSnapshot baseline);

}  // namespace orvanta::worker
