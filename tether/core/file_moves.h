#pragma once
#include <functional>
#include <string>

#include "base/no_replace.h"

// Moves and copies that never replace an existing file. A plain rename(2)
// silently replaces its target, so every final step goes through
// renameat2(RENAME_NOREPLACE), or link+unlink where the file system lacks it.
namespace orvanta::tether {

// The system calls these helpers make; tests swap single ones to stage
// failures (a cross-device rename, a file appearing at the last moment).
struct FileOps {
  // renameat2(RENAME_NOREPLACE): 0, or -1 with errno set.
  std::function<int(const std::string& from, const std::string& to)> renameNoReplace;
  // link(2): 0, or -1 with errno set.
  std::function<int(const std::string& from, const std::string& to)> link;
  // syncFolder below: 0, or errno.
  std::function<int(const std::string& folder)> syncFolder;
};

const FileOps& systemFileOps();

struct MoveResult {
  bool ok = false;
  int err = 0;        // errno of the failing step
  std::string error;  // C-locale text for the operator and the field log
};

// The C locale's text for an errno value (never translated).
std::string cStrError(int err);

// Renames without replacing; falls back to link+unlink where renameat2 or its
// flag is not supported. Fails with EEXIST when the target exists and with
// EXDEV across file systems.
MoveResult renameNoReplace(const std::string& from, const std::string& to, const FileOps& ops = systemFileOps());
// The same with what stands in for renameat2 chosen by the caller.
MoveResult renameNoReplace(const std::string& from, const std::string& to, OrvantaWithoutRenameat2 without,
                           const FileOps& ops);

// Copies into a hidden temporary file beside the target, checks its size
// against the source, then renames it into place without replacing. The
// source is left alone; on failure nothing is left at the target.
MoveResult copyFileNoReplace(const std::string& from, const std::string& to, const FileOps& ops = systemFileOps());

// fsyncs a folder, so the renames into it outlast a power cut: 0, or errno.
int syncFolder(const std::string& folder);

// Size of a regular file; -1 when it cannot be read.
long long fileSize(const std::string& path);
// Anything at the path, a dangling link included.
bool fileExists(const std::string& path);
// A folder, or a link to one.
bool isFolder(const std::string& path);

}  // namespace orvanta::tether
