/*
 * Works out where a photo's copy goes in a backup tree, and turns a folder state and error text
 * into a short reason. backupDestination joins the root to what backupRelativePath finds by trying
 * each known target in turn. Paths are compared as text, so symlinks and ".." are not resolved.
 */
#include "backup/core/destinations.h"

#include <algorithm>
#include <array>

#include "tether/core/paths.h"

namespace orvanta::backup {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Taking unsigned char matters: std::tolower is undefined for the negative values that non-ASCII
  // bytes can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The rest of source after prefix + "/", leading "/" removed; none when it is
// not below the prefix or the rest is empty.
std::optional<std::string> restAfter(std::string_view source, std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  // The length test comes first, so that indexing at prefix.size() stays in range.
  if (source.size() <= prefix.size() + 1 || source.substr(0, prefix.size()) != prefix || source[prefix.size()] != '/')
    return std::nullopt;
  std::string_view rest = source.substr(prefix.size() + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace

std::optional<std::string> orvanta_path_inside(std::string_view path, std::string_view folder) {
  if (path.empty() || folder.empty()) return std::nullopt;
  std::string f(folder);
  // The closing "/" keeps "/a/photos2/x.jpg" from counting as inside "/a/photos".
  if (f.back() != '/') f += '/';
  if (path.substr(0, f.size()) != f) return std::nullopt;
  std::string_view rest = path.substr(f.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::string backupRelativePath(const std::string& source, const TargetHistory& t) {
  // The first match wins, not the longest: with target "/p" and earlier target "/p/old",
  // "/p/old/x.jpg" gives "old/x.jpg".
  if (auto r = orvanta_path_inside(source, t.target)) return *r;
  if (auto r = restAfter(source, t.targetBeforeBackupOnly)) return *r;
  for (const auto& e : t.earlierTargets)
    if (auto r = restAfter(source, e)) return *r;
  return tether::lastPathComponent(source);
}

std::string backupDestination(const std::string& source, const std::string& root, const TargetHistory& targets) {
  return tether::appendingPathComponent(root, backupRelativePath(source, targets));
}

std::string backupFailureReasonForState(long state, std::string_view detail) {
  if (state == 2) return "Drive not found";
  if (state == 3) return "No folder";
  if (state == 4) return "Not writable";
  const std::string d = lower(detail);
  if (d.find("no space left") != std::string::npos) return "Drive full";
  if (d.find("read-only") != std::string::npos) return "Not writable";
  if (d.find("permission denied") != std::string::npos || d.find("operation not permitted") != std::string::npos)
    return "Not writable";
  // Matches the wording of kIncompleteCopyText; the two must change together.
  if (d.find("incomplete copy") != std::string::npos) return "Retrying…";
  return "Copy failed";
}

bool isNetworkFileSystem(std::string_view type) {
  // Whole names are compared, so each variant, such as "nfs4" beside "nfs", needs its own entry.
  static constexpr std::array<std::string_view, 6> kNetwork = {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs",
                                                                "fuse.gvfsd-fuse"};
  return std::find(kNetwork.begin(), kNetwork.end(), type) != kNetwork.end();
}

long lanesForFileSystem(std::string_view type) { return isNetworkFileSystem(type) ? 3 : 1; }

}  // namespace orvanta::backup
