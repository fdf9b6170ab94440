#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tether/core/file_moves.h"
#include "tether/core/operation_journal.h"

// A person's folder renamed on disk with the image files in it, or merged
// into the folder of the new name when there is one.
namespace orvanta::tether {

// [old path, new path] of one image file that moved.
using RelocationPair = std::pair<std::string, std::string>;

struct FolderRenameResult {
  long count = 0;                    // image files renamed or moved
  std::optional<std::string> error;  // for the operator
  std::vector<RelocationPair> pairs;
  // Nothing is left at the old folder path.
  bool sourceGone = false;
};

// `newName` is already clean and not the same name as the folder's own.
// Nothing is ever replaced: a file whose move fails stays where it was, gets
// no pair and is not counted (one field-log line each). A new name that
// differs only in letter case on a volume that ignores case renames the
// folder itself through a temporary name.
FolderRenameResult renameFolderFS(const std::string& folder, const std::string& newName,
                                  const FileOps& ops = systemFileOps());

// The result of a carried-out rename plan (its problems go to the field log).
FolderRenameResult folderRenameResultOf(const JournalOutcome& outcome);

// Moves a folder without replacing anything (rename(2) would replace an
// empty folder).
MoveResult renameFolderNoReplace(const std::string& from, const std::string& to, const FileOps& ops = systemFileOps());

}  // namespace orvanta::tether
