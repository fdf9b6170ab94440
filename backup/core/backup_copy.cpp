#include "backup/core/backup_copy.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/field_log.h"
#include "base/no_replace.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::backup {
namespace {

using tether::cStrError;

constexpr double kSameTimeSeconds = 2.0;

bool knownAbsent(int e) { return e == ENOENT || e == ENOTDIR; }
bool rangeUnsupported(int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }
// File systems that cannot sync a file or folder at all.
bool syncUnsupported(int e) { return e == EINVAL || e == EROFS || e == ENOTSUP; }

double mtimeOf(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// The same photo: a regular file of the same size whose modification time is
// within 2 s of the source's (copies to FAT drives keep 2 s steps).
bool samePhoto(const struct stat& found, const struct stat& source) {
  return S_ISREG(found.st_mode) && found.st_size == source.st_size &&
         std::fabs(mtimeOf(found) - mtimeOf(source)) <= kSameTimeSeconds;
}

class Copy {
 public:
  Copy(const std::string& source, const std::string& dest, const std::string& root, const CopyEnv& env)
      : source_(source), dest_(dest), root_(root), env_(env), ops_(env.ops), clock_(*env.clock),
        pid_(env.pid ? env.pid : static_cast<long>(::getpid())) {}

  int run(bool firstUse, CopyProgress* progress, std::string* error, std::uint64_t* bytes);

 private:
  int fail(int err) {
    error_ = cStrError(err);
    return CopyFailed;
  }
  int fail(std::string text) {
    error_ = std::move(text);
    return CopyFailed;
  }
  // After a failure: 2 only when the source is now known to be absent.
  int failOrGone(int err) {
    struct stat st;
    if (ops_.stat(source_, &st) != 0 && knownAbsent(errno)) return CopySourceGone;
    return fail(err);
  }
  std::string stamp(double offsetMs) const {
    return fmt::format("{:.0f}", millisSince2001(clock_.wallNow()) + offsetMs);
  }
  bool isFolder(const std::string& path) const {
    struct stat st;
    return ops_.stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  // 0 or an errno value.
  int syncFd(int fd) const {
    if (ops_.fsync(fd) == 0) return 0;
    return syncUnsupported(errno) ? 0 : errno;
  }
  int syncFolder(const std::string& folder) const;
  int confirmDurable(const std::string& path) const;
  int moveNoReplace(const std::string& from, const std::string& to) const;
  void sweep(const std::string& folder) const;
  std::optional<std::string> volumeText(const std::string& folder) const;
  int openTemp(std::string* temp) const;
  bool makeFolders(const std::string& folder) const;
  // 0, an errno value, or -1 when the stream ended early.
  int copyData(int in, int out, CopyProgress* progress) const;

  const std::string& source_;
  const std::string& dest_;
  const std::string& root_;
  const CopyEnv& env_;
  const CopyFileOps& ops_;
  const Clock& clock_;
  long pid_;
  std::string error_;
};

int Copy::syncFolder(const std::string& folder) const {
  int fd = ops_.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int e = syncFd(fd);
  ops_.close(fd);
  return e;
}

// A copy found in place counts only once it is on the disk, not in a cache.
int Copy::confirmDurable(const std::string& path) const {
  int fd = ops_.open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int e = syncFd(fd);
  ops_.close(fd);
  if (e) return e;
  return syncFolder(tether::deletingLastPathComponent(path));
}

// 0 or an errno value; EEXIST when something is at `to`.
int Copy::moveNoReplace(const std::string& from, const std::string& to) const {
  // No RENAME_NOREPLACE on some network and FAT file systems: a hard link
  // fails instead of replacing; without links either, the plain rename once
  // nothing is there.
  const OrvantaRenameCalls calls{ops_.renameNoReplace, ops_.link, ops_.unlink, ops_.rename,
                                 [this](const std::string& path) {
                                   struct stat st;
                                   return ops_.stat(path, &st) == 0;
                                 }};
  return orvanta_rename_no_replace(from, to, OrvantaWithoutRenameat2::LinkElseCheckedRename, calls);
}

void Copy::sweep(const std::string& folder) const {
  auto names = ops_.list(folder);
  if (!names) return;
  for (const auto& name : *names)
    if (isStaleTemporary(name, pid_)) ops_.unlink(tether::appendingPathComponent(folder, name));
}

std::optional<std::string> Copy::volumeText(const std::string& folder) const {
  auto mounts = tether::mountEntriesOf(env_.folders);
  if (!mounts) return std::nullopt;
  for (const std::string& where : {folder, root_}) {
    if (where.empty()) continue;
    auto io = ops_.ioSize(where);
    auto entry = mounts::mountEntryForPath(where, *mounts);
    if (!io || !entry) continue;
    return fmt::format("{} at {}, I/O size {} KiB", entry->type, entry->mountPoint, *io / 1024);
  }
  return std::nullopt;
}

int Copy::openTemp(std::string* temp) const {
  // Two copies of one photo (a given-up copy still running and its successor)
  // differ by their stamps; a clash moves on to the next millisecond.
  for (int attempt = 0; attempt < 8; ++attempt) {
    *temp = dest_ + fmt::format("{}{}", ownTempMarker(pid_), stamp(attempt));
    int fd = ops_.open(*temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

bool Copy::makeFolders(const std::string& folder) const {
  if (folder.empty() || isFolder(folder)) return true;
  std::string parent = tether::deletingLastPathComponent(folder);
  if (parent == folder || !makeFolders(parent)) return false;
  return ops_.mkdir(folder, 0755) == 0 || errno == EEXIST;
}

int Copy::copyData(int in, int out, CopyProgress* progress) const {
  const std::size_t chunk = env_.chunkBytes ? env_.chunkBytes : (4u << 20);
  bool useRange = static_cast<bool>(ops_.copyRange);
  std::vector<char> buf;
  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n;
    if (useRange) {
      n = ops_.copyRange(in, out, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Across file systems on older kernels, or where the file system has
        // no support: the same bytes by read and write, from where it stopped.
        if (rangeUnsupported(errno)) {
          useRange = false;
          continue;
        }
        return errno;
      }
    } else {
      if (buf.empty()) buf.resize(chunk);
      n = ops_.read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ops_.write(out, buf.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        if (w == 0) return -1;
        done += w;
      }
    }
    if (n == 0) return 0;
    copied += static_cast<std::uint64_t>(n);
    if (progress && copied > progress->bytes.load()) {
      progress->bytes.store(copied);
      progress->lastMovedT.store(clock_.now());
    }
  }
}

int Copy::run(bool firstUse, CopyProgress* progress, std::string* error, std::uint64_t* bytes) {
  const double start = clock_.now();
  auto finish = [&](int code) {
    if (error) *error = code == CopyFailed ? error_ : std::string();
    return code;
  };

  struct stat src;
  if (ops_.stat(source_, &src) != 0) {
    int e = errno;
    return finish(knownAbsent(e) ? CopySourceGone : fail(e));
  }
  if (S_ISDIR(src.st_mode)) return finish(fail(EISDIR));
  // An empty file is no photo; it stays queued and never holds up the others.
  if (src.st_size <= 0) return finish(fail(std::string(kEmptySourceText)));
  const auto size = static_cast<std::uint64_t>(src.st_size);

  // The folder's first use in a run sweeps what copies of other runs left,
  // also when this photo is there already: it may be the only copy into the
  // folder this run makes.
  const std::string folder = tether::deletingLastPathComponent(dest_);
  if (firstUse) sweep(folder);

  struct stat dst;
  if (ops_.stat(dest_, &dst) == 0 && samePhoto(dst, src)) {
    int e = confirmDurable(dest_);
    return finish(e ? fail(e) : CopyCopied);
  }

  if (firstUse && progress)
    if (auto text = volumeText(folder)) progress->destVolume = *text;

  int in = ops_.open(source_, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) {
    int e = errno;
    return finish(knownAbsent(e) ? CopySourceGone : fail(e));
  }
  std::string temp;
  int out = openTemp(&temp);
  // A missing destination folder is created only under a backup root that is
  // there and mounted: an unmounted share's folder is never made on the
  // local disk, nor is an empty mount point filled.
  if (out == -ENOENT && !root_.empty() && isFolder(root_) &&
      tether::volumeIsMountedForPath(root_, env_.folders) && makeFolders(folder))
    out = openTemp(&temp);
  if (out < 0) {
    ops_.close(in);
    return finish(failOrGone(-out));
  }

  const double dataStart = clock_.now();
  int err = copyData(in, out, progress);
  const double dataEnd = clock_.now();
  bool complete = err == 0;
  if (complete) {
    struct stat tst;
    if (ops_.fstat(out, &tst) != 0)
      err = errno;
    else if (static_cast<std::uint64_t>(tst.st_size) != size)
      complete = false;
  }
  // The modification time first (failures ignored), so one sync makes the
  // data and the time durable together.
  if (complete && !err) {
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    ops_.futimens(out, times);
    err = syncFd(out);
  }
  // Network file systems report a failed write-back only here.
  if (ops_.close(out) != 0 && !err && complete) err = errno;
  ops_.close(in);
  if (err > 0) {
    ops_.unlink(temp);
    return finish(failOrGone(err));
  }
  if (!complete || err) {
    ops_.unlink(temp);
    return finish(fail(std::string(kIncompleteCopyText)));
  }

  // Into place, never over another file.
  bool placed = false;
  for (int attempt = 0; attempt < 4 && !placed; ++attempt) {
    int e = moveNoReplace(temp, dest_);
    if (e == 0) {
      placed = true;
      break;
    }
    if (e != EEXIST) {
      ops_.unlink(temp);
      return finish(fail(e));
    }
    struct stat found;
    if (ops_.stat(dest_, &found) != 0) continue;  // gone again; try once more
    if (samePhoto(found, src)) {
      ops_.unlink(temp);
      int d = confirmDurable(dest_);
      return finish(d ? fail(d) : CopyCopied);
    }
    // Another photo's copy (two photos can share a backup path): kept aside.
    int moved = EEXIST;
    std::string aside;
    for (int k = 0; k < 8 && moved == EEXIST; ++k) {
      aside = dest_ + kAsideMarker + stamp(k);
      moved = moveNoReplace(dest_, aside);
    }
    if (moved != 0 && moved != ENOENT) {
      ops_.unlink(temp);
      return finish(fail(moved));
    }
    if (moved == 0)
      orvanta_field_logf("[Orvanta][BACKUP] a different file was at {} — kept as {}", dest_,
                         tether::lastPathComponent(aside));
  }
  if (!placed) {
    ops_.unlink(temp);
    return finish(fail(EEXIST));
  }
  if (int e = syncFolder(folder)) return finish(fail(e));

  if (bytes) *bytes = size;
  if (progress) {
    progress->dataSeconds = dataEnd - dataStart;
    progress->sideSeconds = (clock_.now() - start) - progress->dataSeconds;
  }
  return finish(CopyCopied);
}

}  // namespace

const CopyFileOps& systemCopyFileOps() {
  static const CopyFileOps ops{
      [](const std::string& p, struct stat* st) { return ::stat(p.c_str(), st); },
      [](const std::string& p, int flags, mode_t mode) { return ::open(p.c_str(), flags, mode); },
      [](int in, int out, std::size_t len) { return ::copy_file_range(in, nullptr, out, nullptr, len, 0); },
      [](int fd, void* buf, std::size_t len) { return ::read(fd, buf, len); },
      [](int fd, const void* buf, std::size_t len) { return ::write(fd, buf, len); },
      [](int fd, struct stat* st) { return ::fstat(fd, st); },
      [](int fd, const struct timespec times[2]) { return ::futimens(fd, times); },
      [](int fd) { return ::fsync(fd); },
      [](int fd) { return ::close(fd); },
      orvanta_system_rename_calls().renameNoReplace,
      orvanta_system_rename_calls().link,
      orvanta_system_rename_calls().rename,
      [](const std::string& p) { return ::unlink(p.c_str()); },
      [](const std::string& p, mode_t mode) { return ::mkdir(p.c_str(), mode); },
      [](const std::string& folder) { return tether::listFolder(folder); },
      [](const std::string& p) -> std::optional<std::uint64_t> {
        struct statvfs sv;
        if (::statvfs(p.c_str(), &sv) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(sv.f_bsize);
      },
  };
  return ops;
}

std::string ownTempMarker(long pid) { return fmt::format("{}_{}_", kTempMarker, pid); }

bool isStaleTemporary(const std::string& name, long pid) {
  return name.find(kTempMarker) != std::string::npos && name.find(ownTempMarker(pid)) == std::string::npos;
}

double millisSince2001(double wallSeconds) { return std::floor((wallSeconds - 978307200.0) * 1000.0); }

int orvanta_backup_copy(const std::string& source, const std::string& dest, const std::string& root, bool firstUse,
                        CopyProgress* progress, std::string* error, std::uint64_t* bytes, const CopyEnv& env) {
  if (error) error->clear();
  if (bytes) *bytes = 0;
  Copy copy(source, dest, root, env);
  return copy.run(firstUse, progress, error, bytes);
}

}  // namespace orvanta::backup
