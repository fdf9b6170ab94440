#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a queued photo's copy goes, and the short words the backup legs show.
namespace orvanta::backup {

// The path relative to the folder (leading "/" removed); none when the path
// lies outside it, names the folder itself, or either is empty. A plain,
// case-sensitive prefix test that includes the "/".
std::optional<std::string> orvanta_path_inside(std::string_view path, std::string_view folder);

// The targets a photo may have been filed under, newest rule first.
struct TargetHistory {
  std::string target;                      // the current target folder; "" when none
  std::string targetBeforeBackupOnly;      // before continuing on a backup drive; "" when none
  std::vector<std::string> earlierTargets; // newest first; empty entries are skipped
};

// The part of the source's path the backup tree mirrors: relative to the
// current target, else to the target before backup-only, else to the first
// earlier target holding it, else the bare file name.
std::string backupRelativePath(const std::string& source, const TargetHistory& targets);

// root joined with the relative part.
std::string backupDestination(const std::string& source, const std::string& root, const TargetHistory& targets);

// "Drive not found", "No folder", "Not writable", "Drive full", "Retrying…"
// or "Copy failed", by the folder state and then by the error text.
std::string backupFailureReasonForState(long state, std::string_view detail);

// File systems on the network: their backup legs run three copies at once.
bool isNetworkFileSystem(std::string_view type);
long lanesForFileSystem(std::string_view type);

// "s" unless n is 1.
inline const char* plural(long n) { return n == 1 ? "" : "s"; }

}  // namespace orvanta::backup
