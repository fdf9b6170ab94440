#pragma once
// Whether the drive holding a path is there: the mount table, the mount points
// the system lists (fstab) and the folders removable drives are mounted under.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::mounts {

// One line of the mount table: where, what file system, mounted from what.
struct MountEntry {
  std::string mountPoint;
  std::string type;    // "ext4", "cifs", "fuse.gvfsd-fuse", ...
  std::string source;  // "/dev/sdb1", "//nas/Photos", ...
  MountEntry() = default;
  MountEntry(std::string point, std::string fsType = {}, std::string from = {})
      : mountPoint(std::move(point)), type(std::move(fsType)), source(std::move(from)) {}
  MountEntry(const char* point) : mountPoint(point) {}
  bool operator==(const MountEntry&) const = default;
};

// The entries of /proc/self/mountinfo text: the mount point (field 5), the
// type and the source (the two fields after "-"), octal escapes undone.
std::vector<MountEntry> parseMountEntries(std::string_view text);
// Their mount points alone.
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
  // The whole entries, for what needs the type or source; when `mounted` is
  // not given, the mount points come from here.
  std::function<std::optional<std::vector<MountEntry>>()> entries;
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

// The mounted volume holding a path: the entry whose mount point is the
// longest prefix ending at a path boundary ("/" only while nothing longer
// matches; of two equally long, the later entry).
std::optional<MountEntry> mountEntryForPath(const std::string& path, const std::vector<MountEntry>& entries);

}  // namespace orvanta::mounts
