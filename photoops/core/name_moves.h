#pragma once
// Moving a person's photos to another name: the destination names offered,
// the tagged folders that may move along, and the plan of one move — which
// folders go where and which list row receives them.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "list/core/grid_row.h"
#include "photoops/core/split_frames.h"

namespace orvanta::photoops {

// [absolute source folder, destination folder name].
using FolderJob = std::pair<std::string, std::string>;
// The person's folders in the target folder for a cleaned name.
using FoldersForName = std::function<std::vector<std::string>(const std::string& cleanedName)>;

// The folder name of a person's name.
std::string folderNameOf(const std::string& name);

// The other people of the list for a picker: names in list order, each once,
// none of the folder's own person; labels "%@   ·   %ld photo%@" for rows
// with photos.
void collectDestinationNames(const std::vector<OrvantaGridRow>& rows, const std::string& excludingFolder,
                             const TagStrip& strip, std::vector<std::string>& names,
                             std::vector<std::string>& labels);

// The tag suffixes that may move with the row's main folder: every configured
// suffix, then the tails of the person's folders on disk that no configured
// tag names any more.
std::vector<std::string> moveSuffixChoices(const std::vector<OrvantaGridRow>& rows, long row,
                                           const std::vector<std::string>& configuredSuffixes, bool targetSet,
                                           const FoldersForName& folders);

// An inline rename's jobs: each of the person's folders to the new folder
// name followed by that folder's own tag tail (Ada, Ada_PROOF → Beth, Beth_PROOF).
std::vector<FolderJob> renameFolderJobs(const std::vector<std::string>& folders, const std::string& newFolder,
                                        const TagStrip& strip);

enum class MoveDestination { None, ExistingRow, SourceRowRenamed, NewRow };

struct MovePlan {
  MoveDestination destination = MoveDestination::None;
  bool samePerson = false;     // refused: the "same person" status
  std::string source;          // the row's name
  std::string target;          // trimmed
  std::string targetBase;      // tags stripped from the typed text
  std::vector<FolderJob> jobs;
  bool nothingLeft = true;     // no photo of the person stays outside the moved folders
  long destinationRow = -1;    // for NewRow: the index the inserted row gets
};

// Steps of a move before anything changes: the guards, the jobs and the
// destination row.
MovePlan planMovePhotos(const std::vector<OrvantaGridRow>& rows, long row, const std::string& target,
                        const std::vector<std::string>& selectedSuffixes, const std::string& targetDir,
                        const TagStrip& strip, const FoldersForName& folders);

// Applies a plan's row change (a renamed source row or an inserted one); the
// destination row's index.
long applyMovePlanToRows(std::vector<OrvantaGridRow>& rows, long row, const MovePlan& plan);

}  // namespace orvanta::photoops
