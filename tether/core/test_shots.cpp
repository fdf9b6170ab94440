/*
 * Manages the cache folders that hold test shots: where they live, making one private to the user,
 * choosing a free file name, moving a photo in, and clearing up. Folders under the root carry a
 * process id at the start of their name, and the sweep uses it to spare those of running
 * processes. Failures come back as text or a flag rather than as exceptions from the file system
 * calls.
 */
#include "tether/core/test_shots.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tether/core/file_moves.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::tether {

std::string testShotRoot() {
  std::string cache;
  // Only an absolute XDG_CACHE_HOME is used; a relative one falls back to HOME.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') cache = x;
  if (cache.empty()) {
    const char* home = std::getenv("HOME");
    cache = std::string(home && *home ? home : "/") + "/.cache";
  }
  return appendingPathComponent(cache, "Orvanta Tether Test");
}

// Returns an empty string on success, otherwise the reason. The result of create_directories is
// not read, because the lstat below shows whether a folder stands there.
std::string ensurePrivateFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return cStrError(errno);
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return "not a folder of its own";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return cStrError(errno);
  return {};
}

std::string testShotDestination(const std::string& folder, const std::string& fileName) {
  std::string dest = appendingPathComponent(folder, fileName);
  const std::string stem = deletingPathExtension(fileName);
  const std::string ext = pathExtension(fileName);
  // With "shot.jpg" taken the next tries are "shot_2.jpg" and "shot_3.jpg"; the numbering ends at
  // 9999.
  for (long n = 2; fileExists(dest) && n < 10000; ++n)
    dest = appendingPathComponent(folder, ext.empty() ? fmt::format("{}_{}", stem, n) : fmt::format("{}_{}.{}", stem, n, ext));
  return dest;
}

TestShotMove moveTestShot(const std::string& from, const std::string& to) {
  MoveResult moved = renameNoReplace(from, to);
  if (moved.ok) return {true, {}};
  // EXDEV means the two paths are on different file systems, where a rename cannot work and a copy
  // is needed.
  if (moved.err != EXDEV) return {false, moved.error};
  MoveResult copy = copyFileNoReplace(from, to);
  if (!copy.ok) return {false, copy.error};
  // The source goes only once a copy of the same size stands in its place.
  if (fileSize(to) != fileSize(from)) return {false, "the copy differs from the photo"};
  // The source is unlinked only after the folder sync succeeds. If the sync fails both files stay
  // and the move still reports success, since the photo is at its destination.
  if (syncFolder(deletingLastPathComponent(to)) == 0) ::unlink(from.c_str());
  return {true, {}};
}

long testShotFolderPid(const std::string& name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos) return 0;
  const std::string head = name.substr(0, dash);
  char* end = nullptr;
  const long v = std::strtol(head.c_str(), &end, 10);
  // "1234-abc" gives 1234; a name without a dash, or without a number before it, gives 0.
  return end == head.c_str() ? 0 : v;
}

bool removeFolderTree(const std::string& path, long* entries) {
  if (entries) {
    auto names = listFolder(path);
    *entries = names ? static_cast<long>(names->size()) : 0;
  }
  std::error_code ec;
  // remove_all removes a symbolic link itself, never what it points to.
  std::filesystem::remove_all(path, ec);
  struct stat st {};
  // A path that did not exist to begin with also counts as removed.
  return !ec && ::lstat(path.c_str(), &st) != 0;
}

void removeFolderIfEmpty(const std::string& path) { ::rmdir(path.c_str()); }

long sweepStaleTestShotFolders(const std::string& root, long selfPid, const std::function<bool(long)>& running) {
  long removed = 0;
  if (auto names = listFolder(root)) {
    for (const auto& name : *names) {
      const long pid = testShotFolderPid(name);
      if (pid == selfPid) continue;
      // An id of 0 is never passed to running: such entries count as stale and are removed.
      if (pid >= 1 && running(pid)) continue;
      if (removeFolderTree(appendingPathComponent(root, name))) ++removed;
    }
  }
  // rmdir refuses a folder with entries, so the root stays while any process's folder is left in
  // it.
  removeFolderIfEmpty(root);
  return removed;
}

}  // namespace orvanta::tether
