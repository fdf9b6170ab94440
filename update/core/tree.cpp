/*
 * Copies and removes folder trees and offers small helpers for files, links and paths. copyTree
 * and removeTree open the parent folder and then walk down by descriptor through copyAt and
 * removeAt, which do not follow links, so an entry swapped for a link during the walk does not
 * lead them elsewhere. Both list a folder through namesIn before touching its entries. A copy
 * stops at the first failure and leaves what it has made for the caller to remove, while a removal
 * carries on and deletes what it can.
 */
#include "update/core/tree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvanta::update {
namespace {

std::vector<std::string> namesIn(int dirFd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
  // open.
  const int dup = ::dup(dirFd);
  if (dup < 0) return names;
  DIR* d = fdopendir(dup);
  if (!d) {
    ::close(dup);
    return names;
  }
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir's order depends on the file system; sorting makes the walk the same each time.
  std::sort(names.begin(), names.end());
  return names;
}

bool copyFileData(int in, int out) {
  while (true) {
    // With null offsets the kernel advances both file positions, so if a later call fails the
    // plain loop below carries on from where this one stopped.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 64 << 20, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean that the kernel or this pair of files does not support the call, so
    // reading and writing can still work. Others end the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  std::vector<char> buf(4 << 20);
  while (true) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Copies one entry under the same name, calling itself for folders. The failure returns use the
// comma operator: the reason is stored first and the value returned is false.
bool copyAt(int fromDir, int toDir, const std::string& name, const std::string& rel, std::string* why) {
  struct stat st {};
  if (fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return *why = "cannot read " + rel, false;
  if (S_ISDIR(st.st_mode)) {
    // The new folder is open to its owner while it is filled. A source mode such as 0555 would
    // refuse new entries, so the real mode is set after the last one.
    if (mkdirat(toDir, name.c_str(), 0700) != 0) return *why = "cannot make " + rel, false;
    const int src = openat(fromDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int dst = openat(toDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = src >= 0 && dst >= 0;
    if (!ok) *why = "cannot open " + rel;
    if (ok)
      for (const auto& n : namesIn(src))
        if (!(ok = copyAt(src, dst, n, rel + "/" + n, why))) break;
    if (ok && fchmod(dst, st.st_mode & 07777) != 0) ok = false, *why = "cannot set the mode of " + rel;
    if (src >= 0) ::close(src);
    if (dst >= 0) ::close(dst);
    return ok;
  }
  if (S_ISREG(st.st_mode)) {
    const int in = openat(fromDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return *why = "cannot open " + rel, false;
    // O_EXCL refuses a name that already exists. The file stays private until its data is
    // complete, then fchmod sets the source's mode, which the umask does not alter.
    const int out = openat(toDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0 && copyFileData(in, out) && fchmod(out, st.st_mode & 07777) == 0;
    if (out >= 0 && ::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) *why = "cannot copy " + rel;
    return ok;
  }
  if (S_ISLNK(st.st_mode)) {
    auto target = readLinkAt(fromDir, name);
    if (!target || symlinkat(target->c_str(), toDir, name.c_str()) != 0) return *why = "cannot copy the link " + rel, false;
    return true;
  }
  return *why = rel + " is neither a folder, a file nor a link", false;
}

bool removeAt(int dirFd, const std::string& name) {
  struct stat st {};
  // An entry that is already gone counts as removed.
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
  // The owner needs all three rights to list a folder and delete from it, so 0555 becomes 0755
  // first.
  if ((st.st_mode & 0700) != 0700) fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | 0700, 0);
  const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = sub >= 0;
  if (ok) {
    // removeAt stands before the && so that it runs for each name even after one has failed.
    for (const auto& n : namesIn(sub)) ok = removeAt(sub, n) && ok;
    ::close(sub);
  }
  return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// "a/b" gives "a" and "b", "/x" gives "/" and "x", and a bare "x" gives "." and "x".
std::pair<std::string, std::string> split(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::optional<std::string> readLinkAt(int dirFd, const std::string& name) {
  std::vector<char> buf(4096);
  while (true) {
    const ssize_t n = readlinkat(dirFd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlinkat cuts a long target without saying so. A full buffer may therefore be a cut one,
    // and the call is repeated with four times the room.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() > (1 << 20)) return std::nullopt;
    buf.resize(buf.size() * 4);
  }
}

bool makeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  if (isFolder(path)) return true;
  const auto [parent, name] = split(path);
  // Goes up until it meets an existing folder, then creates on the way back. The comparison stops
  // it at "/" and ".", which are their own parents.
  if (parent != path && !name.empty() && !makeFolders(parent, mode)) return false;
  // Someone else may have made the entry in the meantime. The last check then decides, since the
  // entry could also be a file or a link.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return isFolder(path);
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
  // The temporary sits beside the target so that rename can replace it in one step: a reader sees
  // the old content or the new, not a part.
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) ok = false;
    else done += static_cast<std::size_t>(w);
  }
  // mkstemp creates the file with mode 0600, so it is widened here. Both calls stand before && ok
  // so that the descriptor is closed after a failed write too.
  ok = fchmod(fd, 0644) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Checks the open descriptor and not the path, so the file that was checked is the file that is
  // read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= maxBytes) {
    std::string s(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::read(fd, s.data() + done, s.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // A file that shrinks during the read ends early and gives none instead of a shortened text.
    if (done == s.size()) out = std::move(s);
  }
  ::close(fd);
  return out;
}

bool copyTree(const std::string& from, const std::string& to, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const auto [fromParent, fromName] = split(from);
  const auto [toParent, toName] = split(to);
  const int src = ::open(fromParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int dst = ::open(toParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = src >= 0 && dst >= 0;
  if (!ok) *why = "cannot open " + (src < 0 ? fromParent : toParent);
  struct stat st {};
  // Looks at the entry itself, so a link to a folder is refused as the source.
  if (ok && (fstatat(src, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)))
    ok = false, *why = from + " is not a folder";
  if (ok && fromName != toName) {
    // The copy takes the destination's name: copy into it entry by entry.
    ok = mkdirat(dst, toName.c_str(), 0700) == 0;
    const int s = ok ? openat(src, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    const int d = ok ? openat(dst, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ok = s >= 0 && d >= 0;
    if (!ok) *why = "cannot make " + to;
    if (ok)
      for (const auto& n : namesIn(s))
        if (!(ok = copyAt(s, d, n, toName + "/" + n, why))) break;
    if (ok) ok = fchmod(d, st.st_mode & 07777) == 0;
    if (s >= 0) ::close(s);
    if (d >= 0) ::close(d);
  } else if (ok) {
    // copyAt uses one name on both sides, so it can do the whole job when the names are equal.
    ok = copyAt(src, dst, fromName, fromName, why);
  }
  if (src >= 0) ::close(src);
  if (dst >= 0) ::close(dst);
  return ok;
}

bool removeTree(const std::string& path) {
  const auto [parent, name] = split(path);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without a parent folder there is nothing to remove, which counts as success.
  if (fd < 0) return errno == ENOENT;
  const bool ok = removeAt(fd, name);
  ::close(fd);
  return ok;
}

std::string uuidString() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  // Sets the version (4) and variant bits of a random UUID: 0xab becomes 0x4b here, and 0xff
  // becomes 0xbf in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

// "/a//./b/" gives "a" and "b". A ".." is kept as a component and not resolved.
std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string c = path.substr(pos, slash - pos);
    if (!c.empty() && c != ".") out.push_back(std::move(c));
    pos = slash + 1;
  }
  return out;
}

bool pathExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is missing still exists.
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  // A link to a folder is not a folder here.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orvanta::update
