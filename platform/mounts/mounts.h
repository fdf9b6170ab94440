#pragma once
// Whether the drive holding a path is there: the mount table, the mount points
// the system lists (fstab) and the folders removable drives are mounted under.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::mounts {

// Mount points from /proc/self/mountinfo text (field 5, octal escapes undone).
std::vector<std::string> parseMountInfo(std::string_view text);
// Mount points an fstab lists (field 2, octal escapes undone); swap and
// "none" entries and comments are left out.
std::vector<std::string> parseFstab(std::string_view text);

// Component-wise prefix: "/mnt/a" covers "/mnt/a" and "/mnt/a/b", not "/mnt/ab".
bool covers(const std::string& mount, const std::string& path);

// What the test reads of the system; tests give their own.
struct MountTable {
  // Mounted now; none when the table cannot be read.
  std::function<std::optional<std::vector<std::string>>()> mounted;
  // Listed by the system to be mounted (fstab).
  std::function<std::vector<std::string>()> listed;
  // Folders under which removable drives are mounted, one drive per entry
  // ("/media/anna", "/run/media/anna", "/media", "/mnt"), most specific first.
  std::vector<std::string> removableRoots;
};

// /proc/self/mountinfo, /etc/fstab and this user's media folders.
MountTable systemMountTable();

// The removable root holding a path, when it is below one.
std::optional<std::string> removableRootFor(const std::string& path, const std::vector<std::string>& roots);

// False when the path is on a drive that is not there: below a removable root
// with no mount between the root and the path (an empty mount-point folder
// left behind does not count), or below a listed mount point that is not
// mounted. A table that cannot be read never marks a drive missing.
bool driveIsMountedForPath(const std::string& path, const MountTable& table);

}  // namespace orvanta::mounts
