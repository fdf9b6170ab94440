/*
 * Decides whether a folder can take photos, how much space its volume has and what the operator is
 * told when it cannot. The checks read the system through a FolderStateEnv; stateOfDirectory and
 * targetFreeBytes ask the mount table before anything else, so an empty mount point left behind is
 * not taken for the drive. The state number then picks the wording in phraseForDirState, and a leg
 * chosen by backupLegToContinueOn can be offered in the same message. The replaced space reader is
 * shared by the whole process and guarded by a mutex.
 */
#include "tether/core/folder_state.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "platform/folders/folders.h"
#include "platform/mounts/mounts.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"

namespace orvanta::tether {
namespace {

// Only the first "%@" is replaced, and the inserted value is not searched again, so a folder name
// that itself contains "%@" stays as it is.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  auto at = out.find("%@");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

std::vector<std::string> parseMountInfo(std::string_view text) { return mounts::parseMountInfo(text); }

std::optional<std::vector<MountEntry>> mountEntriesOf(const FolderStateEnv& env) {
  // When mountPoints is set its answer is final: an unreadable table gives none here and does not
  // fall back to mountEntries.
  if (env.mountPoints) {
    auto points = env.mountPoints();
    if (!points) return std::nullopt;
    return std::vector<MountEntry>(points->begin(), points->end());
  }
  return env.mountEntries ? env.mountEntries() : std::nullopt;
}

namespace {

std::mutex& spaceReaderMutex() {
  static std::mutex m;
  return m;
}

SpaceReader& replacedSpaceReader() {
  static SpaceReader reader;
  return reader;
}

}  // namespace

std::optional<VolumeSpace> volumeSpaceOf(const std::string& path) {
  struct statvfs sv;
  if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for root. Both counts are in units of f_frsize, and
  // widening before the multiplication keeps large volumes from overflowing where the fields are
  // 32 bits: 1000 blocks of 4096 give 4096000 bytes.
  return VolumeSpace{static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize,
                     static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize};
}

SpaceReader setSystemSpaceReaderForTesting(SpaceReader reader) {
  std::lock_guard<std::mutex> l(spaceReaderMutex());
  // After the swap the parameter holds the former reader, so a test can hand the returned value
  // back to restore it.
  std::swap(replacedSpaceReader(), reader);
  return reader;
}

FolderStateEnv systemFolderStateEnv() {
  FolderStateEnv env;
  mounts::MountTable table = mounts::systemMountTable();
  // One reading of the table gives the points and the whole entries.
  env.mountEntries = table.entries;
  env.listedMountPoints = table.listed;
  env.removableRoots = table.removableRoots;
  {
    std::lock_guard<std::mutex> l(spaceReaderMutex());
    // The env gets its own copy, so a later replacement does not change envs already made.
    env.space = replacedSpaceReader() ? replacedSpaceReader() : SpaceReader(&volumeSpaceOf);
  }
  env.desktop = [] { return folders::desktop(); };
  return env;
}

std::optional<std::string> removableRootFor(const std::string& path, const FolderStateEnv& env) {
  // The first match wins, which is why the roots must come most specific first.
  for (const auto& root : env.removableRoots)
    if (pathIsBelow(path, root)) return root;
  return std::nullopt;
}

bool volumeIsMountedForPath(const std::string& path, const FolderStateEnv& env) {
  return mounts::driveIsMountedForPath(path,
                                      {env.mountPoints, env.listedMountPoints, env.removableRoots, env.mountEntries});
}

int stateOfDirectory(const std::optional<std::string>& maybePath, const FolderStateEnv& env) {
  if (!maybePath || maybePath->empty()) return FolderStateNotSet;
  const std::string& path = *maybePath;
  if (!volumeIsMountedForPath(path, env)) return FolderStateDriveOffline;
  if (isFolder(path)) {
    // Creating a file in a folder needs search permission as well as write permission.
    const bool writable = env.writable ? env.writable(path) : ::access(path.c_str(), W_OK | X_OK) == 0;
    return writable ? FolderStateOk : FolderStateNotWritable;
  }
  if (auto root = removableRootFor(path, env)) {
    // Skips the root and its slash, so the root must have no trailing slash. With root
    // "/media/anna", the path "/media/anna/CARD/Jobs" leaves "CARD/Jobs" and the drive is
    // "/media/anna/CARD"; if that is a folder, only "Jobs" is missing.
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
  // Unknown space counts as unlimited here, so a low-space comparison does not fire on it;
  // freeLaptopBytes answers 0 instead.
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
  // lstat does not follow links, so a dangling link under that name counts as held.
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::size_t> backupLegToContinueOn(const std::vector<ContinueLeg>& legs,
                                                 const std::optional<std::string>& target) {
  std::string t = target && !target->empty() ? standardizePath(*target) : std::string();
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const auto& l = legs[i];
    if (!l.on || !l.configured || l.offline || l.writableState != 1) continue;
    // A total of 0 means the size is unknown, and such a leg is still accepted. A leg with a known
    // total and 200000000 bytes free is passed over, being under 262144000.
    if (l.totalBytes != 0 && l.freeBytes < kContinueMinFreeBytes) continue;
    // The folder that has the problem cannot be its own way out; both paths are standardized so
    // that different spellings of it match.
    if (!t.empty() && standardizePath(l.dir) == t) continue;
    return i;
  }
  return std::nullopt;
}

std::string targetProblemMessageForState(long state, const std::optional<std::string>& target,
                                         const ContinueLeg* leg, bool anyLegOnAndConfigured) {
  std::string name = target && !target->empty() ? lastPathComponent(*target) : std::string();
  // For state 2 and the target "/media/anna/CARD/Jobs" the text opens: The drive holding your
  // Target Folder "Jobs" is offline.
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
