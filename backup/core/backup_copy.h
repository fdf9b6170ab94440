#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "tether/core/folder_state.h"

// One photo copied to its backup path: into a temporary beside the
// destination, verified, made durable, then moved into place without
// replacing anything. Runs on a thread of its own and may block as long as
// the file system does.
namespace orvanta::backup {

// One copy in flight. The copying thread writes bytes and lastMovedT while
// the main thread's stall watch reads them; everything else is written
// before the completion is posted and read only by it.
struct CopyProgress {
  std::string source;
  double startT = 0;  // monotonic seconds, set on the main thread
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<double> lastMovedT{0};
  double dataSeconds = 0;
  double sideSeconds = 0;
  std::string destVolume;  // "<type> at <mount point>, I/O size <n> KiB"; first copy into a folder only
};

// Every system call a copy makes; tests swap single ones to stage a short
// write, a write that blocks, a full disk, a failed close.
struct CopyFileOps {
  std::function<int(const std::string& path, struct stat* st)> stat;  // 0, or -1 with errno
  std::function<int(const std::string& path, int flags, mode_t mode)> open;
  std::function<ssize_t(int in, int out, std::size_t len)> copyRange;  // copy_file_range
  std::function<ssize_t(int fd, void* buf, std::size_t len)> read;
  std::function<ssize_t(int fd, const void* buf, std::size_t len)> write;
  std::function<int(int fd, struct stat* st)> fstat;
  std::function<int(int fd, const struct timespec times[2])> futimens;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const std::string& from, const std::string& to)> renameNoReplace;  // renameat2
  std::function<int(const std::string& from, const std::string& to)> link;
  std::function<int(const std::string& from, const std::string& to)> rename;  // plain, last resort
  std::function<int(const std::string& path)> unlink;
  std::function<int(const std::string& path, mode_t mode)> mkdir;
  // Entry names of a folder; none when it cannot be listed.
  std::function<std::optional<std::vector<std::string>>(const std::string& folder)> list;
  // Preferred I/O size of the file system holding a path.
  std::function<std::optional<std::uint64_t>(const std::string& path)> ioSize;
};

const CopyFileOps& systemCopyFileOps();

struct CopyEnv {
  CopyFileOps ops = systemCopyFileOps();
  // The mount table and the "mounted" test: a missing folder is created only
  // under a backup root that is there and mounted.
  tether::FolderStateEnv folders = tether::systemFolderStateEnv();
  const Clock* clock = &systemClock();
  long pid = 0;  // 0: this process's
  std::size_t chunkBytes = 4u << 20;
};

enum CopyResult : int { CopyCopied = 0, CopyFailed = 1, CopySourceGone = 2 };

inline constexpr const char* kIncompleteCopyText = "incomplete copy (connection dropped)";
inline constexpr const char* kEmptySourceText = "the photo file is empty";
inline constexpr const char* kTempMarker = ".orvanta_tmp";
inline constexpr const char* kAsideMarker = ".orvanta_prev_";

// Copies source to dest (dest's folder lies under root). firstUse sweeps the
// destination folder of temporaries other runs left behind and fills in the
// progress record's destVolume. 0: copied, or the same photo (size and
// modification time within 2 s) already there; 1: failed, error set; 2: the
// source is known absent. bytes is the source size when a new copy was moved
// into place, 0 otherwise. A copy counts only once it is durable. A
// different file at dest is never removed: it is renamed aside first.
int orvanta_backup_copy(const std::string& source, const std::string& dest, const std::string& root, bool firstUse,
                        CopyProgress* progress, std::string* error, std::uint64_t* bytes,
                        const CopyEnv& env = CopyEnv());

// ".orvanta_tmp_<pid>_": names holding it belong to this run.
std::string ownTempMarker(long pid);
// A temporary an earlier run left behind in a destination folder.
bool isStaleTemporary(const std::string& name, long pid);

// Milliseconds since 1 January 2001 of a wall-clock time.
double millisSince2001(double wallSeconds);

}  // namespace orvanta::backup
