/*
 * Names the place of a folder for display and picks a free path for a new event's folder beside an
 * existing one. Both jobs first bring paths to one standard spelling, because roots, avoided
 * folders and candidates are compared as plain strings. The disk is only read here: the chosen
 * folder is returned, not created.
 */
#include "sessions/core/event_folders.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/mounts/mounts.h"

namespace fs = std::filesystem;

namespace orvanta::sessions {
namespace {

std::string lastComponent(const std::string& path) {
  std::string p = standardizedPath(path);
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool isRoot(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& r : roots)
    if (standardizedPath(r) == path) return true;
  return false;
}

// Missing, or a folder holding nothing but hidden entries.
bool freeFolder(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling symlink counts as taken, not as missing.
  const auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return true;
  if (!fs::is_directory(fs::status(path, ec))) return false;
  fs::directory_iterator it(path, ec);
  if (ec) return false;  // cannot look inside: not ours to reuse
  for (const auto& e : it)
    if (e.path().filename().string().rfind('.', 0) != 0) return false;
  return true;
}

}  // namespace

std::string standardizedPath(const std::string& path) {
  if (path.empty()) return {};
  // Works on the text alone, without resolving symlinks: "/a/b/../c/" becomes "/a/c", while "/"
  // keeps its slash.
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string placeForFolder(const std::string& path, const std::vector<std::string>& removableRoots) {
  if (path.empty()) return {};
  const std::string p = standardizedPath(path);
  std::string volume = "Computer";
  // A mount folder itself ("/media/anna") is this computer's, even below "/media".
  if (isRoot(p, removableRoots)) return volume + " | " + lastComponent(p);
  if (auto root = orvanta::mounts::removableRootFor(p, removableRoots)) {
    // With root "/media/anna", "/media/anna/USB/Trip" leaves "USB/Trip", which gives "USB | Trip".
    std::string rest = p.substr(root->size() + 1);
    volume = rest.substr(0, rest.find('/'));
  }
  return volume + " | " + lastComponent(p);
}

std::optional<std::string> folderForNewEvent(const std::string& name, const std::string& nextTo,
                                             const std::vector<std::string>& avoid,
                                             const std::vector<std::string>& removableRoots) {
  if (nextTo.empty()) return std::nullopt;
  // Leading dots are stripped after sanitizing, so the new folder is never a hidden one.
  std::string clean = sanitize_filename(name);
  while (!clean.empty() && clean.front() == '.') clean.erase(0, 1);
  if (clean.empty() || clean == "untitled") clean = "New Event";

  const std::string beside = standardizedPath(nextTo);
  std::string parent = fs::path(beside).parent_path().string();
  // Directly under a mount folder or "/", a sibling would land outside the drive or at the top
  // level, so the new folder goes inside `nextTo` instead.
  if (parent.empty() || parent == "/" || isRoot(parent, removableRoots)) parent = beside;

  std::vector<std::string> skip;
  for (const auto& a : avoid)
    if (!a.empty()) skip.push_back(standardizedPath(a));
  // Tries "Trip", then "Trip 2" up to "Trip 99"; when none is usable the caller gets no path.
  for (int n = 1; n <= 99; ++n) {
    const std::string leaf = n == 1 ? clean : fmt::format("{} {}", clean, n);
    const std::string candidate = standardizedPath(parent + "/" + leaf);
    if (candidate == beside) continue;
    bool avoided = false;
    for (const auto& a : skip) avoided = avoided || a == candidate;
    if (avoided || !freeFolder(candidate)) continue;
    return candidate;
  }
  return std::nullopt;
}

}  // namespace orvanta::sessions
