/*
 * Renames a person's folder by planning the moves, carrying the plan out through the operation
 * journal and turning the journal's outcome into the pairs and count the caller gets.
 */
#include "tether/core/folder_rename.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/field_log.h"
#include "base/text.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::tether {

MoveResult renameFolderNoReplace(const std::string& from, const std::string& to, const FileOps& ops) {
  // renameat2 with RENAME_NOREPLACE works for folders; link(2) does not, so a
  // file system without it refuses instead of replacing.
  return renameNoReplace(from, to, OrvantaWithoutRenameat2::Refuse, ops);
}

FolderRenameResult folderRenameResultOf(const JournalOutcome& outcome) {
  FolderRenameResult r;
  for (const auto& line : outcome.problems) orvanta_field_logf("[Orvanta] could not move {}", line);
  // A folder error is returned only when no file moved. With at least one pair the result carries
  // the pairs and no error, because those files already have new paths the caller must learn of.
  if (!outcome.folderError.empty() && outcome.pairs.empty()) {
    r.error = outcome.folderError;
    return r;
  }
  r.pairs = outcome.pairs;
  r.count = static_cast<long>(outcome.pairs.size());
  r.sourceGone = outcome.sourceGone;
  return r;
}

FolderRenameResult renameFolderFS(const std::string& folder, const std::string& newName, const FileOps& ops) {
  return folderRenameResultOf(carryOutOperationJournal(planFolderRename(folder, newName), ops));
}

}  // namespace orvanta::tether
