#include "tether/core/folder_state.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/folders/folders.h"
#include "tether/core/paths.h"

namespace orvanta::tether {
namespace {

std::string userName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  auto at = out.find("%@");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Component-wise prefix: "/mnt/a" covers "/mnt/a" and "/mnt/a/b", not "/mnt/ab".
bool covers(const std::string& mount, const std::string& path) {
  if (path.compare(0, mount.size(), mount) != 0) return false;
  return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

std::vector<std::string> parseMountInfo(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string f;
    for (int i = 0; i < 5 && (fields >> f); ++i) {
      if (i != 4) continue;
      std::string mp;
      for (std::size_t k = 0; k < f.size(); ++k) {
        if (f[k] == '\\' && k + 3 < f.size() && f[k + 1] >= '0' && f[k + 1] <= '3' &&
            f[k + 2] >= '0' && f[k + 2] <= '7' && f[k + 3] >= '0' && f[k + 3] <= '7') {
          mp += static_cast<char>((f[k + 1] - '0') * 64 + (f[k + 2] - '0') * 8 + (f[k + 3] - '0'));
          k += 3;
        } else {
          mp += f[k];
        }
      }
      out.push_back(std::move(mp));
    }
  }
  return out;
}

FolderStateEnv systemFolderStateEnv() {
  FolderStateEnv env;
  env.mountPoints = []() -> std::optional<std::vector<std::string>> {
    std::ifstream f("/proc/self/mountinfo");
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return parseMountInfo(ss.str());
  };
  std::string user = userName();
  if (!user.empty()) {
    env.removableRoots.push_back("/media/" + user);
    env.removableRoots.push_back("/run/media/" + user);
  }
  env.removableRoots.push_back("/media");
  env.removableRoots.push_back("/mnt");
  env.space = [](const std::string& path) -> std::optional<VolumeSpace> {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    return VolumeSpace{static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize,
                       static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize};
  };
  env.desktop = [] { return folders::desktop(); };
  return env;
}

std::optional<std::string> removableRootFor(const std::string& path, const FolderStateEnv& env) {
  for (const auto& root : env.removableRoots)
    if (pathIsBelow(path, root)) return root;
  return std::nullopt;
}

bool volumeIsMountedForPath(const std::string& path, const FolderStateEnv& env) {
  auto root = removableRootFor(path, env);
  if (!root) return true;  // the laptop's own disk
  auto mounts = env.mountPoints ? env.mountPoints() : std::nullopt;
  if (!mounts || mounts->empty()) return true;  // a doubt never marks a drive offline
  // Only a mount at or below the removable root holds the drive; "/" or "/run"
  // covering the path say nothing about it.
  for (const auto& m : *mounts) {
    if (m.size() < 2) continue;
    if (!covers(*root, m)) continue;
    if (covers(m, path)) return true;
  }
  return false;
}

int stateOfDirectory(const std::optional<std::string>& maybePath, const FolderStateEnv& env) {
  if (!maybePath || maybePath->empty()) return FolderStateNotSet;
  const std::string& path = *maybePath;
  if (!volumeIsMountedForPath(path, env)) return FolderStateDriveOffline;
  if (isFolder(path)) return ::access(path.c_str(), W_OK | X_OK) == 0 ? FolderStateOk : FolderStateNotWritable;
  if (auto root = removableRootFor(path, env)) {
    std::string rest = path.substr(root->size() + 1);
    std::string drive = appendingPathComponent(*root, rest.substr(0, rest.find('/')));
    return isFolder(drive) ? FolderStateMissing : FolderStateDriveOffline;
  }
  return FolderStateMissing;
}

std::string phraseForDirState(long state, std::string_view noun) {
  switch (state) {
    case 2: return fill("The drive holding your %@ is offline", noun);
    case 3: return fill("Your %@ no longer exists", noun);
    case 4: return fill("Your %@ is not writable", noun);
    case 5: return fill("The drive holding your %@ is full", noun);
    default: return fill("Your %@ is unavailable", noun);
  }
}

std::uint64_t targetFreeBytes(const std::optional<std::string>& target, const FolderStateEnv& env) {
  constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
  if (!target || target->empty() || !volumeIsMountedForPath(*target, env) || !env.space) return kAll;
  auto s = env.space(*target);
  return s ? s->freeBytes : kAll;
}

std::uint64_t freeLaptopBytes(const std::optional<std::string>& target, const FolderStateEnv& env) {
  std::string where = target && !target->empty() ? *target : (env.desktop ? env.desktop() : folders::home());
  if (!env.space) return 0;
  auto s = env.space(where);
  return s ? s->freeBytes : 0;
}

bool previousTargetHoldsFile(const std::optional<std::string>& before, const std::string& fileName,
                             const std::string& folderName, const FolderStateEnv& env) {
  if (!before || before->empty() || !volumeIsMountedForPath(*before, env)) return false;
  struct stat st;
  std::string p = appendingPathComponent(appendingPathComponent(*before, folderName), fileName);
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::size_t> backupLegToContinueOn(const std::vector<ContinueLeg>& legs,
                                                 const std::optional<std::string>& target) {
  std::string t = target && !target->empty() ? standardizePath(*target) : std::string();
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const auto& l = legs[i];
    if (!l.on || !l.configured || l.offline || l.writableState != 1) continue;
    if (l.totalBytes != 0 && l.freeBytes < kContinueMinFreeBytes) continue;
    if (!t.empty() && standardizePath(l.dir) == t) continue;
    return i;
  }
  return std::nullopt;
}

std::string targetProblemMessageForState(long state, const std::optional<std::string>& target,
                                         const ContinueLeg* leg, bool anyLegOnAndConfigured) {
  std::string name = target && !target->empty() ? lastPathComponent(*target) : std::string();
  std::string noun = "Target Folder \"" + name + "\"";
  std::string text = phraseForDirState(state, noun) + ".\n\nCapture is paused: new photos have nowhere to be saved.";
  if (leg) {
    text += fill(
        "\n\nYour backup folder \"%@\" is available. You can continue on the backup drive only: new photos are "
        "saved there, and Orvanta Media uploads them from there. Photos already taken stay where they are.",
        leg->shortName);
  } else {
    text += anyLegOnAndConfigured
                ? "\n\nYour backup drive is not available either, so there is nowhere else to save them. Choose "
                  "another Target Folder to continue."
                : "\n\nNo backup folder is set up, so there is nowhere else to save them. Choose another Target "
                  "Folder to continue.";
    if (state == 2) text += " If the drive was only unplugged, capture resumes when it reconnects.";
  }
  return text;
}

}  // namespace orvanta::tether
