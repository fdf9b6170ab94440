/*
 * Lists this user's processes from /proc, tells which program each one runs and sends signals to
 * them. Nothing is cached, so a process can end between two calls; that shows as a skipped entry,
 * an empty string or false rather than as an error.
 */
#include "tether/worker_process_table.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class ProcTable : public OrvantaWorkerProcessTable {
 public:
  std::vector<int> ownPids() const override {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    uid_t me = ::getuid();
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Only names that are a positive number throughout are processes: "1234" passes, "self" and
      // "12ab" do not.
      if (!end || *end != '\0' || pid <= 0) continue;
      struct stat st;
      std::string dir = std::string("/proc/") + e->d_name;
      // A failing stat usually means the process ended after readdir returned it, so it is skipped
      // like one owned by another user.
      if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
      out.push_back(static_cast<int>(pid));
    }
    ::closedir(d);
    return out;
  }
  std::string executablePath(int pid) const override {
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    // A replaced executable is not the program at that path any more.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      return {};
    return path;
  }
  std::string programName(int pid) const override {
    std::string exe = executablePath(pid);
    if (!exe.empty()) return baseName(exe);
    // Arguments in cmdline are separated by zero bytes, so reading up to the first one gives the
    // program as it was started. This also covers an executable link that is unreadable or marked
    // deleted.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg0;
    std::getline(in, arg0, '\0');
    return baseName(arg0);
  }
  bool signalPid(int pid, int signal) override {
    // kill treats 0 and negative numbers as process groups or as every reachable process, so these
    // never get through.
    if (pid <= 0) return false;
    return ::kill(pid, signal) == 0;
  }
};

}  // namespace

OrvantaWorkerProcessTable& orvanta_system_process_table() {
  static ProcTable table;
  return table;
}

const std::vector<std::string>& orvanta_camera_daemon_names() {
  static const std::vector<std::string> names{"gvfsd-gphoto2", "gvfs-gphoto2-volume-monitor", "gvfsd-mtp"};
  return names;
}
