/*
 * Reads /proc through the orvanta::proc helpers and turns a failed read into a plain value: orGone
 * catches the exception, so callers get an empty list, an empty string or false. Nothing is
 * cached, so a pid from ownPids may have ended before the next call uses it. One table, built at
 * first use, serves all callers.
 */
#include "tether/connection/worker_process_table.h"

#include <unistd.h>

#include <exception>
#include <optional>

#include "platform/proc/proc_table.h"

namespace {

// Reading /proc can fail mid-file when a process ends meanwhile, and the
// stream layer reports that by throwing; such a process simply is gone.
template <class F, class R>
R orGone(F&& f, R gone) {
  try {
    return f();
  } catch (const std::exception&) {
    return gone;
  }
}

class ProcTable : public OrvantaWorkerProcessTable {
 public:
  std::vector<int> ownPids() const override {
    // A listing cut short by a process that ended is taken again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The empty optional marks a failed listing; an empty vector would look like a listing
      // without a match and end the retries.
      std::optional<std::vector<int>> pids = orGone(
          []() -> std::optional<std::vector<int>> {
            std::vector<int> out;
            const uid_t me = ::getuid();
            for (const auto& p : orvanta::proc::listProcesses())
              if (p.uid == me) out.push_back(static_cast<int>(p.pid));
            return out;
          },
          std::optional<std::vector<int>>());
      if (pids) return *pids;
    }
    // After three failed listings the caller sees the same result as for no processes.
    return {};
  }
  std::string executablePath(int pid) const override {
    return orGone(
        [pid] {
          auto p = orvanta::proc::readProcess(static_cast<pid_t>(pid));
          return p ? p->executable : std::string();
        },
        std::string());
  }
  std::string programName(int pid) const override {
    return orGone(
        [pid] {
          auto p = orvanta::proc::readProcess(static_cast<pid_t>(pid));
          return p ? p->name : std::string();
        },
        std::string());
  }
  bool signalPid(int pid, int signal) override {
    // To kill(2), zero and negative pids mean process groups or every process, so they are refused
    // before the call.
    return pid > 0 && orGone([&] { return orvanta::proc::killProcess(static_cast<pid_t>(pid), signal); }, false);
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
