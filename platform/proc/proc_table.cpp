/*
 * Reads processes out of a /proc style directory tree and sends signals to those of the calling
 * user. listProcesses turns the numeric directory names into pids and passes them to readProcess,
 * and the two find functions filter that list by real user id and by name or executable path. No
 * result is cached, so what a caller gets is a snapshot that may be out of date by the time it is
 * used.
 */
#include "platform/proc/proc_table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace orvanta::proc {
namespace {

constexpr size_t kCommLimit = 15;  // TASK_COMM_LEN - 1

// Plain read(2): a process that exits while its files are read makes read fail
// with ESRCH, which an istreambuf_iterator turns into an exception.
std::optional<std::string> readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return s;
}

std::optional<pid_t> parsePid(const char* s) {
  // Digits only, so entries such as "self" or "12a" are refused, as are 0 and values above
  // 0x7fffffff. The limit is checked after each digit, so a long run of digits stops early.
  if (!s || !*s) return std::nullopt;
  long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    v = v * 10 + (*p - '0');
    if (v > 0x7fffffffL) return std::nullopt;
  }
  if (v <= 0) return std::nullopt;
  return static_cast<pid_t>(v);
}

std::string baseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<uid_t> readUid(const std::string& dir) {
  auto status = readWhole(dir + "/status");
  if (!status) return std::nullopt;
  std::istringstream in(*status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    // The first number is the real user id; the effective, saved and file system ids after it are
    // ignored.
    if (fields >> real) return static_cast<uid_t>(real);
    return std::nullopt;
  }
  return std::nullopt;
}

// Fields 14 (utime) and 15 (stime) in clock ticks. The name in field 2 may
// hold blanks and parentheses, so fields are counted after the last ")".
std::optional<double> parseCpuSeconds(const std::string& stat) {
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // The text after the last ")" starts at field 3, hence the count from 3. With 250 and 50 in
  // fields 14 and 15 and 100 ticks a second, the result is 3.0 seconds.
  std::istringstream in(stat.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int n = 3; n <= 15; ++n) {
    if (!(in >> field)) return std::nullopt;
    if (n == 14 || n == 15) {
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(field.c_str(), &end, 10);
      if (errno != 0 || end == field.c_str() || *end) return std::nullopt;
      (n == 14 ? utime : stime) = v;
    }
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  return static_cast<double>(utime + stime) / static_cast<double>(ticks);
}

}  // namespace

std::optional<ProcessInfo> readProcess(pid_t pid, const std::string& procRoot) {
  const std::string dir = procRoot + "/" + std::to_string(pid);
  auto comm = readWhole(dir + "/comm");
  auto stat = readWhole(dir + "/stat");
  if (!comm || !stat) return std::nullopt;
  auto cpu = parseCpuSeconds(*stat);
  auto uid = readUid(dir);
  if (!cpu || !uid) return std::nullopt;

  ProcessInfo p;
  p.pid = pid;
  p.uid = *uid;
  p.cpuSeconds = *cpu;
  p.name = *comm;
  if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
  // A name this long may have been cut: "gvfs-gphoto2-volume-monitor" arrives as
  // "gvfs-gphoto2-vo". A process can put anything in argv[0], so it is taken only when it is
  // longer and starts with the short name. Arguments in cmdline end in a NUL, so c_str() yields
  // just argv[0].
  if (p.name.size() >= kCommLimit) {
    if (auto cmdline = readWhole(dir + "/cmdline"); cmdline && !cmdline->empty()) {
      std::string argv0 = baseName(std::string_view(cmdline->c_str()));
      if (argv0.size() > p.name.size() && argv0.compare(0, p.name.size(), p.name) == 0) p.name = argv0;
    }
  }

  char buf[4096];
  // readlink adds no terminator, so its count sets the length. On failure the path stays empty and
  // the process is still returned.
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    p.executable.assign(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (p.executable.size() > deleted.size() &&
        p.executable.compare(p.executable.size() - deleted.size(), deleted.size(), deleted) == 0)
      p.executable.resize(p.executable.size() - deleted.size());
  }
  return p;
}

std::vector<ProcessInfo> listProcesses(const std::string& procRoot) {
  std::vector<pid_t> pids;
  if (DIR* d = ::opendir(procRoot.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (auto pid = parsePid(e->d_name)) pids.push_back(*pid);
    }
    ::closedir(d);
  }
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessInfo> out;
  out.reserve(pids.size());
  for (pid_t pid : pids) {
    if (auto p = readProcess(pid, procRoot)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<ProcessInfo> findByName(std::string_view name, const std::string& procRoot) {
  std::vector<ProcessInfo> out;
  const uid_t me = ::getuid();
  for (auto& p : listProcesses(procRoot))
    if (p.uid == me && p.name == name) out.push_back(std::move(p));
  return out;
}

std::vector<ProcessInfo> findByExecutable(std::string_view path, const std::string& procRoot) {
  std::vector<ProcessInfo> out;
  // An unreadable exe link leaves executable empty, so an empty path would match those processes.
  if (path.empty()) return out;
  const uid_t me = ::getuid();
  for (auto& p : listProcesses(procRoot))
    if (p.uid == me && p.executable == path) out.push_back(std::move(p));
  return out;
}

bool isRunning(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks the target; EPERM means the process exists but we may not signal it.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool killProcess(pid_t pid, int sig, const std::string& procRoot) {
  // kill(2) takes 0 and negative values as process groups, so they stop here. procRoot serves only
  // the owner check; the signal goes to the real pid.
  if (pid <= 0) return false;
  auto uid = readUid(procRoot + "/" + std::to_string(pid));
  if (!uid || *uid != ::getuid()) return false;
  return ::kill(pid, sig) == 0;
}

}  // namespace orvanta::proc
