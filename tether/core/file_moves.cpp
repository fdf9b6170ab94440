/*
 * Moves and copies files without overwriting an existing target, and reports a failure as an errno
 * value with its text. A copy goes to a hidden temporary file first, is flushed and measured, and
 * then takes its final name through the same no-replace rename that a plain move uses. FileOps
 * carries the rename, link and folder sync calls, so a caller can substitute them. Copying does
 * not sync the target's folder; a caller that wants to delete the source afterwards has to do that
 * first.
 */
#include "tether/core/file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "base/no_replace.h"
#include "tether/core/paths.h"

namespace orvanta::tether {
namespace {

MoveResult fail(int err, std::string text) { return MoveResult{false, err, std::move(text)}; }

std::string hiddenTempName(const std::string& to) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += alphabet[rng() % 62];
  // Placed in the target's own folder so the final rename stays within one file system.
  return appendingPathComponent(deletingLastPathComponent(to), "." + lastPathComponent(to) + ".orvanta-" + suffix);
}

// Copies every byte of in to out; 0 or an errno value.
int copyBytes(int in, int out) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // write may take fewer bytes than offered, so the rest is offered again until the block is
    // through.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

// Copies from into a new file at path created exclusively; removes what it
// created on failure.
int copyIntoNewFile(const std::string& from, const std::string& path, long long expectSize) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  // Keeps the read and write bits only: a source with mode 0755 gives 0644, before the umask
  // applies.
  mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0666) : 0644;
  // With O_EXCL a file already at `path` fails the open, and the return below comes before the
  // unlink, so only a file created here is ever removed.
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? mode : 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  int e = copyBytes(in, out);
  // fsync gives EINVAL where the descriptor does not support syncing; that does not fail the copy.
  if (!e && ::fsync(out) != 0 && errno != EINVAL) e = errno;
  // close can still report a late write error; the first error met is the one kept.
  if (::close(out) != 0 && !e) e = errno;
  ::close(in);
  // `expectSize` was measured before the copy, so a source that grew or shrank meanwhile ends as
  // EIO.
  if (!e && fileSize(path) != expectSize) e = EIO;
  if (e) ::unlink(path.c_str());
  return e;
}

}  // namespace

const FileOps& systemFileOps() {
  static const FileOps ops{
      orvanta_system_rename_calls().renameNoReplace,
      orvanta_system_rename_calls().link,
      [](const std::string& folder) { return syncFolder(folder); },
  };
  return ops;
}

std::string cStrError(int err) { return orvanta_c_error_text(err); }

int syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The error is taken before close, which could change errno.
  const int e = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return e;
}

long long fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as a taken name, while fileSize
  // and isFolder look at what a link points to.
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

MoveResult renameNoReplace(const std::string& from, const std::string& to, OrvantaWithoutRenameat2 without,
                           const FileOps& ops) {
  // Starts from the system's set so that only the two calls `ops` carries are swapped.
  OrvantaRenameCalls calls = orvanta_system_rename_calls();
  calls.renameNoReplace = ops.renameNoReplace;
  calls.link = ops.link;
  const int err = orvanta_rename_no_replace(from, to, without, calls);
  return err == 0 ? MoveResult{true, 0, {}} : fail(err, cStrError(err));
}

MoveResult renameNoReplace(const std::string& from, const std::string& to, const FileOps& ops) {
  return renameNoReplace(from, to, OrvantaWithoutRenameat2::LinkOrUndo, ops);
}

MoveResult copyFileNoReplace(const std::string& from, const std::string& to, const FileOps& ops) {
  auto described = [&](int e) {
    return fail(e, fmt::format("Could not copy \"{}\" to \"{}\": {}", lastPathComponent(from), to, cStrError(e)));
  };
  long long size = fileSize(from);
  if (size < 0) return described(errno ? errno : ENOENT);
  // Spares a long copy when the name is already taken; a file that appears during the copy is
  // caught by the rename below.
  if (fileExists(to)) return described(EEXIST);
  std::string temp = hiddenTempName(to);
  if (int e = copyIntoNewFile(from, temp, size)) return described(e);
  MoveResult placed = renameNoReplace(temp, to, ops);
  if (placed.ok) return placed;
  ::unlink(temp.c_str());
  // Only an unsupported renameat2 or EPERM, which link gives on file systems without hard links,
  // leads on to the direct copy.
  if (placed.err == EEXIST || !(orvanta_renameat2_unsupported(placed.err) || placed.err == EPERM)) return described(placed.err);
  // Neither renameat2 nor hard links on this file system: create the target
  // exclusively and copy straight into it.
  if (int e = copyIntoNewFile(from, to, size)) return described(e);
  return {true, 0, {}};
}

}  // namespace orvanta::tether
