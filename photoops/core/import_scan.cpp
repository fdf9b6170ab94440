/*
 * Walks a source tree for folders that hold photos, lists the photos of one folder, and tells
 * whether one path lies within another. The walk and the listing pass over entries beginning with
 * "." and use stat, so a link counts as what it points to. Both sort by the last path component.
 * Tests of one path against another go through realpath first, so that two spellings of one folder
 * agree.
 */
#include "photoops/core/import_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>

#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"
#include "tether/core/preview_list.h"

namespace orvanta::photoops {

namespace {

using orvanta::tether::appendingPathComponent;
using orvanta::tether::compareNumericRuns;
using orvanta::tether::lastPathComponent;

// Empty when the path is empty or cannot be resolved, for example because it does not exist.
// realpath allocates the buffer, so it is freed here once copied.
std::optional<std::string> resolved(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

bool byOwnName(const std::string& a, const std::string& b) {
  return compareNumericRuns(lastPathComponent(a), lastPathComponent(b)) < 0;
}

}  // namespace

// skipped is added to, not reset, so one counter can run over several folders; it may be null.
std::vector<std::string> photoFilesInFolder(const std::string& folder, long* skipped) {
  std::vector<std::string> photos;
  const auto names = orvanta::tether::listFolder(folder);
  if (!names) return photos;
  for (const auto& name : *names) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = appendingPathComponent(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (orvanta::tether::isImageFileName(name))
      photos.push_back(path);
    else if (skipped)
      ++*skipped;
  }
  std::stable_sort(photos.begin(), photos.end(), byOwnName);
  return photos;
}

bool pathWithinTree(const std::string& path, const std::string& tree) {
  const auto p = resolved(path), t = resolved(tree);
  if (!p || !t) return false;
  return *p == *t || orvanta::tether::pathIsBelow(*p, *t);
}

std::vector<std::string> scanImportRoot(const std::string& root, const std::string& leaveOut, long limit) {
  std::vector<std::string> found;
  const auto excluded = resolved(leaveOut);
  auto leftOut = [&](const std::string& folder) {
    if (!excluded) return false;
    const auto r = resolved(folder);
    return r && (*r == *excluded || orvanta::tether::pathIsBelow(*r, *excluded));
  };
  std::deque<std::string> queue{root};
  long visited = 0;
  // Folders left out do not use up the limit. Links are followed and visited folders are not
  // remembered, so the limit also bounds a walk through a link that leads back up.
  while (!queue.empty() && visited < limit) {
    const std::string folder = queue.front();
    queue.pop_front();
    if (leftOut(folder)) continue;
    ++visited;
    // One listing gives both the folders to visit and whether photos are here.
    bool holdsPhotos = false;
    for (const auto& name : orvanta::tether::listFolder(folder).value_or(std::vector<std::string>{})) {
      if (name.empty() || name[0] == '.') continue;
      const std::string path = appendingPathComponent(folder, name);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        queue.push_back(path);
      else if (!holdsPhotos)
        holdsPhotos = orvanta::tether::isImageFileName(name);
    }
    if (holdsPhotos) found.push_back(folder);
  }
  // Folders of the same name, such as two 100CANON on different branches, stay in the order of the
  // walk.
  std::stable_sort(found.begin(), found.end(), byOwnName);
  return found;
}

}  // namespace orvanta::photoops
