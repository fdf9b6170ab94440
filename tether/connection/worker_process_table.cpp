#include "tether/connection/worker_process_table.h"

#include <unistd.h>

#include "platform/proc/proc_table.h"

namespace {

class ProcTable : public OrvantaWorkerProcessTable {
 public:
  std::vector<int> ownPids() const override {
    std::vector<int> out;
    const uid_t me = ::getuid();
    for (const auto& p : orvanta::proc::listProcesses())
      if (p.uid == me) out.push_back(static_cast<int>(p.pid));
    return out;
  }
  std::string executablePath(int pid) const override {
    auto p = orvanta::proc::readProcess(static_cast<pid_t>(pid));
    return p ? p->executable : std::string();
  }
  std::string programName(int pid) const override {
    auto p = orvanta::proc::readProcess(static_cast<pid_t>(pid));
    return p ? p->name : std::string();
  }
  bool signalPid(int pid, int signal) override {
    return pid > 0 && orvanta::proc::killProcess(static_cast<pid_t>(pid), signal);
  }
};

}  // namespace

OrvantaWorkerProcessTable& orvanta_system_process_table() {
  static ProcTable table;
  return table;
}

const std::vector<std::string>& orvanta_camera_daemon_names() {
  static const std::vector<std::string> names(orvanta::proc::kSystemCameraDaemons.begin(),
                                              orvanta::proc::kSystemCameraDaemons.end());
  return names;
}
