#pragma once
// The Sync view's numbers and words: how many of a name's photos are safely
// in the backup folders, how many of this device's are on Orvanta Media, and
// the tooltips that explain a difference. Free of Qt; the recount touches only
// the file system and runs off the main thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list/display/display_text.h"

// A folder's counts as the online side reports them.
struct OrvantaOnlineSyncCounts {
  long uploaded = 0, pending = 0, stuck = 0, missing = 0;
  long total() const { return uploaded + pending + stuck + missing; }
};

// Sync key (a name cleaned for the file system, lower-cased) → the names of
// that person's folders in the target folder.
using OrvantaSyncFolderMap = std::map<std::string, std::vector<std::string>>;
// Sync key → [copies in backup 1, images, non-RAW images(, copies in backup 2)].
using OrvantaBackupSyncCounts = std::map<std::string, std::vector<long>>;

// The name's sync key; empty for a name that has none.
std::string orvantaSyncKey(const std::string& fileName);

// The folder map of the list: for each first row of a key, the last path
// components of its folders (`foldersFor` takes the cleaned name).
OrvantaSyncFolderMap orvantaSyncFolderMap(
    const std::vector<OrvantaDisplayRow>& rows,
    const std::function<std::vector<std::string>(const std::string& cleanedName)>& foldersFor);

// Counts every key's images in the target folder and their copies in the
// backup folders given (same folder and name, equal non-zero size). Keys whose
// folders are all missing get no entry.
OrvantaBackupSyncCounts orvantaBackupSyncCounts(const OrvantaSyncFolderMap& map, const std::string& targetDir,
                                                const std::optional<std::string>& backupDir,
                                                const std::optional<std::string>& backup2Dir);

// An online folder ready for matching: its name and its name with the tag
// suffixes stripped (the name when that leaves nothing), both lower-cased.
struct OrvantaOnlineSyncFolder {
  std::string key, baseKey;
  OrvantaOnlineSyncCounts counts;
};
std::vector<OrvantaOnlineSyncFolder> orvantaOnlineSyncFolders(
    const std::vector<std::pair<std::string, OrvantaOnlineSyncCounts>>& folders,
    const std::function<std::string(std::string_view)>& stripTags);

// The sums over the online folders named like the person, or named like them
// once the tag suffixes are stripped; none when no folder matched.
std::optional<OrvantaOnlineSyncCounts> orvantaOnlineSyncSummary(const std::string& cleanedName,
                                                                const std::vector<OrvantaOnlineSyncFolder>& folders);

// What a row's two Sync cells know.
struct OrvantaSyncCell {
  bool backupConfigured = false;
  bool onlineConfigured = false;
  long captured = 0;                          // the row's Captured count
  const std::vector<long>* backup = nullptr;  // the key's backup entry, if any
  std::optional<OrvantaOnlineSyncCounts> online;
};

// The cell text for "backup" or "online".
std::string orvantaSyncCellText(const OrvantaSyncCell& cell, std::string_view column);
// The cell's tooltip; none for any other column.
std::optional<std::string> orvantaSyncCellTooltip(const OrvantaSyncCell& cell, std::string_view column);
