#include "tether/core/folder_rename.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/field_log.h"
#include "base/text.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::tether {

namespace {

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

MoveResult renameFolderNoReplace(const std::string& from, const std::string& to, const FileOps& ops) {
  // renameat2 with RENAME_NOREPLACE works for folders; link(2) does not, so a
  // file system without it refuses instead of replacing.
  if (ops.renameNoReplace(from, to) == 0) return {true, 0, {}};
  const int err = errno;
  return {false, err, cStrError(err)};
}

FolderRenameResult renameFolderFS(const std::string& folder, const std::string& newName, const FileOps& ops) {
  FolderRenameResult r;
  const std::string oldName = lastPathComponent(folder);
  const std::string dest = appendingPathComponent(deletingLastPathComponent(folder), newName);
  const std::vector<std::string> listing = listFolder(folder).value_or(std::vector<std::string>{});

  auto moveFile = [&](const std::string& from, const std::string& to) {
    MoveResult m = renameNoReplace(from, to, ops);
    if (!m.ok) orvanta_field_logf("[Orvanta] could not move {} to {}: {}", from, to, m.error);
    return m.ok;
  };

  // Only letter case differs on a volume that ignores it: the "existing"
  // folder is this one, so rename it through a temporary name.
  const bool caseOnly = exists(dest) && sameFile(folder, dest);
  if (exists(dest) && !caseOnly) {
    long n = maxNumberedIndexInFolder(dest, newName) + 1;
    for (const auto& name : listing) {
      if (!isImageFileName(name)) continue;
      const std::string ext = pathExtension(name);
      const std::string to = appendingPathComponent(dest, fmt::format("{}_{:04d}.{}", newName, n, ext));
      if (moveFile(appendingPathComponent(folder, name), to)) {
        r.pairs.emplace_back(appendingPathComponent(folder, name), to);
        ++r.count;
      }
      ++n;
    }
    auto left = listFolder(folder);
    if (left && left->empty() && ::rmdir(folder.c_str()) == 0) r.sourceGone = true;
    return r;
  }

  MoveResult moved;
  if (caseOnly) {
    const std::string temp = appendingPathComponent(deletingLastPathComponent(folder),
                                                    fmt::format(".{}.orvanta-rename-{}", newName, ::getpid()));
    moved = renameFolderNoReplace(folder, temp, ops);
    if (moved.ok) {
      moved = renameFolderNoReplace(temp, dest, ops);
      if (!moved.ok) renameFolderNoReplace(temp, folder, ops);  // back where it was
    }
  } else {
    moved = renameFolderNoReplace(folder, dest, ops);
  }
  if (!moved.ok) {
    r.error = moved.error.empty() ? std::string("Could not rename the folder.") : moved.error;
    return r;
  }
  r.sourceGone = !exists(folder) || caseOnly;
  const std::string oldC = orvanta_nfc(oldName);
  for (const auto& name : listFolder(dest).value_or(std::vector<std::string>{})) {
    if (!isImageFileName(name)) continue;
    const std::string fc = orvanta_nfc(name);
    const std::string newFile = fc.rfind(oldC, 0) == 0 ? newName + fc.substr(oldC.size()) : name;
    // The pair always names where the file lives now: under its new name, or
    // under its old one (a move that failed, or a name that only differs in
    // its Unicode composition) inside the renamed folder.
    std::string now = appendingPathComponent(dest, name);
    if (orvanta_nfc(newFile) != fc && moveFile(now, appendingPathComponent(dest, newFile)))
      now = appendingPathComponent(dest, newFile);
    r.pairs.emplace_back(appendingPathComponent(folder, name), now);
    ++r.count;
  }
  return r;
}

}  // namespace orvanta::tether
