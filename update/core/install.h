#pragma once
// Where the app can replace itself, the two renames of an install with their
// roll-back, the hidden previous copy, and the relaunch command.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::update {

struct RouteProbe {
  bool readOnlyVolume = false;  // statvfs says ST_RDONLY
  bool parentWritable = false;  // access(parent, W_OK)
};
RouteProbe probeRoute(const std::string& appPath);

// None when the app can replace itself in place; otherwise why the image must
// be opened instead.
std::optional<std::string> routeReasonForApp(const std::string& appPath, const RouteProbe& probe);

// "<folder>/.<app name>.previous"
std::string previousCopyPath(const std::string& appPath);
std::string lastComponent(const std::string& path);
std::string parentFolder(const std::string& path);
// The path without "." and ".." components and repeated or trailing "/".
std::string standardizedPath(const std::string& path);

// The file operations of an install, replaceable in tests. A rename never
// replaces what is at its destination; `exchange` swaps two paths in one step
// (empty where the file system has none). Each returns 0 or an errno value.
struct InstallFiles {
  std::function<int(const std::string& from, const std::string& to)> rename;
  std::function<int(const std::string& a, const std::string& b)> exchange;
  std::function<bool(const std::string& path)> exists;
};
InstallFiles systemInstallFiles();

struct InstallOutcome {
  enum Kind { Installed, AsideFailed, IntoPlaceFailed } kind = Installed;
  std::string error;          // the failed rename's description
  bool rolledBack = false;    // IntoPlaceFailed: the old copy is back
  std::string rollBackError;  // and when not, why
  std::string previousAt;     // Installed: where the old copy is now
};
// Puts the staged copy at the app's path and the old copy at `previous`.
// Swapping the two in one step first means a process killed half way always
// leaves an app at its path (the old copy then waits in the staging folder);
// where the file system cannot swap, the app is renamed to `previous` and the
// staged copy into its place, the first undone when the second fails.
InstallOutcome installInPlace(const std::string& appPath, const std::string& stagedPath, const std::string& previous,
                              const InstallFiles& files);

// "/bin/sh -c <script> sh <pid> <app>": waits up to 180 s for this process to
// end, then starts the app's program.
std::vector<std::string> relaunchCommand(long pid, const std::string& appPath);
inline constexpr const char* kRelaunchScript =
    "i=0; while /bin/kill -0 \"$1\" 2>/dev/null && [ $i -lt 600 ]; do /bin/sleep 0.3; i=$((i+1)); done; "
    "exec \"$2/bin/orvanta-tether\"";

// Starts argv in a session of its own with /dev/null as its input and
// output, never waited for; false with the reason when it cannot start.
bool startDetached(const std::vector<std::string>& argv, std::string* why);

}  // namespace orvanta::update
