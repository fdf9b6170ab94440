#include "app/shell/placeholder_facets.h"

#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "app/core/field_log.h"
#include "platform/bundle/bundle.h"
#include "platform/proc/proc_table.h"

int OrvantaTetherPlaceholder::killStrayWorkers() {
  const pid_t self = ::getpid();
  int killed = 0;
  for (const QString& name : workerExecutableNames()) {
    std::string path = orvanta::bundle::helperExecutable(name.toStdString());
    std::error_code ec;
    // /proc/<pid>/exe holds the resolved path.
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) path = canonical.string();
    for (const auto& p : orvanta::proc::findByExecutable(path)) {
      if (p.pid == self || (_workerPid > 0 && p.pid == _workerPid)) continue;
      if (orvanta::proc::killProcess(p.pid, SIGKILL)) {
        ++killed;
        orvanta_field_logf("[Orvanta][LAUNCH] killed stray camera worker pid {} ({})", static_cast<long>(p.pid), path);
      }
    }
  }
  return killed;
}
