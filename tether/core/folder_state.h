#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts/mounts.h"

// Whether a folder can take photos: the target, favourites and backup folders
// all share these states.
namespace orvanta::tether {

enum FolderState : int {
  FolderStateNotSet = 0,
  FolderStateOk = 1,
  FolderStateDriveOffline = 2,
  FolderStateMissing = 3,
  FolderStateNotWritable = 4,
  FolderStateDriveFull = 5,
};

struct VolumeSpace {
  std::uint64_t freeBytes = 0;
  std::uint64_t totalBytes = 0;
};

// What the folder tests read of the system; tests replace each piece.
struct FolderStateEnv {
  // Mount points of the mount table; none when it cannot be read. When given,
  // they stand for the table; otherwise the points come from mountEntries.
  std::function<std::optional<std::vector<std::string>>()> mountPoints;
  // The mount table's whole entries (type and source too).
  std::function<std::optional<std::vector<mounts::MountEntry>>()> mountEntries;
  // Mount points the system lists to be mounted (fstab); one of them that is
  // not mounted holds no drive.
  std::function<std::vector<std::string>()> listedMountPoints;
  // Folders under which removable drives are mounted, one drive per entry
  // ("/media/anna", "/run/media/anna", "/mnt"), most specific first.
  std::vector<std::string> removableRoots;
  // Space of the file system holding a path; none when it cannot be read.
  std::function<std::optional<VolumeSpace>(const std::string&)> space;
  // Folder that stands for the laptop's own disk when there is no target.
  std::function<std::string()> desktop;
  // Whether this process may write into an existing folder; access(2) when unset.
  std::function<bool(const std::string&)> writable;
};

// The system's own: /proc/self/mountinfo, statvfs, the user's media folders.
FolderStateEnv systemFolderStateEnv();

// statvfs of the file system holding a path; none when it cannot be read.
std::optional<VolumeSpace> volumeSpaceOf(const std::string& path);

// Replaces the space reader of every env systemFolderStateEnv() makes from now
// on (empty: volumeSpaceOf again) and returns the one it replaced. A test run
// sets one so that its results do not depend on the free space of the
// machine's disk.
using SpaceReader = std::function<std::optional<VolumeSpace>(const std::string&)>;
SpaceReader setSystemSpaceReaderForTesting(SpaceReader reader);

// Mount points from /proc/self/mountinfo text (field 5, octal escapes undone).
std::vector<std::string> parseMountInfo(std::string_view text);

using mounts::MountEntry;
// The mount entries of the env (without type and source where only points
// are given); none when the table cannot be read.
std::optional<std::vector<MountEntry>> mountEntriesOf(const FolderStateEnv& env);

// The removable root holding a path, when it is below one.
std::optional<std::string> removableRootFor(const std::string& path, const FolderStateEnv& env);

// False only when the path is on a removable drive that the mount table shows
// is not mounted (an empty mount-point folder left behind does not count), or
// below a listed mount point whose device is gone.
bool volumeIsMountedForPath(const std::string& path, const FolderStateEnv& env);

// 0 to 4; 5 comes only from the free-space checks.
int stateOfDirectory(const std::optional<std::string>& path, const FolderStateEnv& env);

// "Your %@ is unavailable" and friends, with the noun filled in.
std::string phraseForDirState(long state, std::string_view noun);

// Free bytes of the target's volume; the largest value when there is no
// target, its drive is not mounted, or the size cannot be read.
std::uint64_t targetFreeBytes(const std::optional<std::string>& target, const FolderStateEnv& env);

// Free bytes where photos are written: the target's volume, or the desktop's
// when there is no target; 0 when it cannot be read.
std::uint64_t freeLaptopBytes(const std::optional<std::string>& target, const FolderStateEnv& env);

// Whether the target used before the switch to a backup drive holds
// folder/file; false when there was none or its drive is not mounted.
bool previousTargetHoldsFile(const std::optional<std::string>& targetBefore, const std::string& fileName,
                             const std::string& folderName, const FolderStateEnv& env);

// What the target-problem sheet needs to know about one backup leg.
struct ContinueLeg {
  bool on = false;
  bool configured = false;
  bool offline = false;
  int writableState = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
  std::string dir;
  std::string shortName;
};

// Index of the first leg the station can continue on, if any.
std::optional<std::size_t> backupLegToContinueOn(const std::vector<ContinueLeg>& legs,
                                                 const std::optional<std::string>& target);

// The sheet's message. anyLegOnAndConfigured picks the wording without a leg.
std::string targetProblemMessageForState(long state, const std::optional<std::string>& target,
                                         const ContinueLeg* leg, bool anyLegOnAndConfigured);

inline constexpr std::uint64_t kContinueMinFreeBytes = 262144000;  // 250 MiB

}  // namespace orvanta::tether
