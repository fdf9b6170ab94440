#include "platform/mounts/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace orvanta::mounts {
namespace {

std::string unescapeOctal(const std::string& f) {
  std::string out;
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (f[k] == '\\' && k + 3 < f.size() && f[k + 1] >= '0' && f[k + 1] <= '3' && f[k + 2] >= '0' &&
        f[k + 2] <= '7' && f[k + 3] >= '0' && f[k + 3] <= '7') {
      out += static_cast<char>((f[k + 1] - '0') * 64 + (f[k + 2] - '0') * 8 + (f[k + 3] - '0'));
      k += 3;
    } else {
      out += f[k];
    }
  }
  return out;
}

std::string readFile(const char* path, bool& ok) {
  std::ifstream f(path);
  ok = bool(f);
  if (!ok) return {};
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The mount table's text, read again only after the kernel marks the open
// table as changed (a mount or unmount in this namespace wakes poll() with
// POLLPRI): asked before every photo is filed and downloaded, it changes
// rarely. The list file of mounts (fstab) is read again when its size or time
// changed.
class TableCache {
 public:
  std::optional<std::string> mountInfo() {
    std::lock_guard<std::mutex> lock(_m);
    if (_fd >= 0 && _pid != ::getpid()) {  // a forked child: the table open is its parent's
      ::close(_fd);
      _fd = -1;
    }
    if (_fd < 0) {
      _fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (_fd < 0) return std::nullopt;
      _pid = ::getpid();
      _have = false;
    }
    pollfd p{_fd, POLLPRI, 0};
    const bool changed = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
    if (_have && !changed) return _mountInfo;
    std::string text;
    char buf[16384];
    ::lseek(_fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(_fd, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(_fd);
        _fd = -1;
        return std::nullopt;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    _mountInfo = std::move(text);
    _have = true;
    return _mountInfo;
  }

  std::optional<std::string> fstab() {
    std::lock_guard<std::mutex> lock(_m);
    struct stat st {};
    if (::stat("/etc/fstab", &st) != 0) return std::nullopt;
    const long long when = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    if (_fstab && _fstabSize == st.st_size && _fstabTime == when && _fstabIno == st.st_ino) return _fstab;
    bool ok = false;
    std::string text = readFile("/etc/fstab", ok);
    if (!ok) return std::nullopt;
    _fstab = std::move(text);
    _fstabSize = st.st_size;
    _fstabTime = when;
    _fstabIno = st.st_ino;
    return _fstab;
  }

 private:
  std::mutex _m;
  int _fd = -1;
  pid_t _pid = 0;
  bool _have = false;
  std::string _mountInfo;
  std::optional<std::string> _fstab;
  off_t _fstabSize = 0;
  long long _fstabTime = 0;
  ino_t _fstabIno = 0;
};

TableCache& tableCache() {
  static auto* c = new TableCache;  // used from any thread until the end
  return *c;
}

std::string lookUpUserName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

// Looked up once: the table is made for every photo, and the lookup reads
// the password file.
const std::string& userName() {
  static const std::string name = lookUpUserName();
  return name;
}

}  // namespace

std::vector<MountEntry> parseMountEntries(std::string_view text) {
  std::vector<MountEntry> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(std::move(w));
    if (f.size() < 5) continue;
    MountEntry e(unescapeOctal(f[4]));
    // Optional fields run up to the "-" separator; type and source follow it.
    for (std::size_t i = 6; i < f.size(); ++i) {
      if (f[i] != "-") continue;
      if (i + 1 < f.size()) e.type = unescapeOctal(f[i + 1]);
      if (i + 2 < f.size()) e.source = unescapeOctal(f[i + 2]);
      break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> parseMountInfo(std::string_view text) {
  std::vector<std::string> out;
  for (auto& e : parseMountEntries(text)) out.push_back(std::move(e.mountPoint));
  return out;
}

std::vector<std::string> parseFstab(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device) || device[0] == '#') continue;
    if (!(fields >> point >> type)) continue;
    if (type == "swap" || point == "none" || point.empty() || point[0] != '/') continue;
    out.push_back(unescapeOctal(point));
  }
  return out;
}

bool covers(const std::string& mount, const std::string& path) {
  if (path.compare(0, mount.size(), mount) != 0) return false;
  return path.size() == mount.size() || path[mount.size()] == '/' || mount == "/";
}

MountTable systemMountTable() {
  MountTable t;
  t.mounted = []() -> std::optional<std::vector<std::string>> {
    auto text = tableCache().mountInfo();
    if (!text) return std::nullopt;
    return parseMountInfo(*text);
  };
  t.entries = []() -> std::optional<std::vector<MountEntry>> {
    auto text = tableCache().mountInfo();
    if (!text) return std::nullopt;
    return parseMountEntries(*text);
  };
  t.listed = [] {
    auto text = tableCache().fstab();
    return text ? parseFstab(*text) : std::vector<std::string>{};
  };
  const std::string user = userName();
  if (!user.empty()) {
    t.removableRoots.push_back("/media/" + user);
    t.removableRoots.push_back("/run/media/" + user);
  }
  t.removableRoots.push_back("/media");
  t.removableRoots.push_back("/mnt");
  return t;
}

std::optional<std::string> removableRootFor(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& root : roots)
    if (path.size() > root.size() + 1 && covers(root, path)) return root;
  return std::nullopt;
}

bool driveIsMountedForPath(const std::string& path, const MountTable& table) {
  std::optional<std::vector<std::string>> mounts;
  if (table.mounted) {
    mounts = table.mounted();
  } else if (auto entries = table.entries ? table.entries() : std::nullopt) {
    mounts.emplace();
    for (const auto& e : *entries) mounts->push_back(e.mountPoint);
  }
  if (!mounts || mounts->empty()) return true;  // a doubt never marks a drive offline
  auto isMounted = [&](const std::string& point) {
    for (const auto& m : *mounts)
      if (m == point) return true;
    return false;
  };
  if (auto root = removableRootFor(path, table.removableRoots)) {
    // Only a mount at or below the removable root holds the drive; "/" or
    // "/run" covering the path say nothing about it.
    bool held = false;
    for (const auto& m : *mounts)
      if (m.size() >= 2 && covers(*root, m) && covers(m, path)) held = true;
    if (!held) return false;
  }
  // A listed mount point whose device is gone is an ordinary empty folder now:
  // what is written there would be hidden when the drive comes back.
  if (table.listed)
    for (const auto& point : table.listed())
      if (point.size() >= 2 && covers(point, path) && !isMounted(point)) return false;
  return true;
}

std::optional<MountEntry> mountEntryForPath(const std::string& path, const std::vector<MountEntry>& entries) {
  const MountEntry* best = nullptr;
  for (const auto& m : entries) {
    if (m.mountPoint.empty() || path.empty() || !covers(m.mountPoint, path)) continue;
    if (!best || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace orvanta::mounts
