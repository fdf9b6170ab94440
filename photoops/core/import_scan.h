#pragma once
// Finding the photo folders of a card, a drive or any folder for an import.
// Nothing here writes; the source is only listed.
#include <optional>
#include <string>
#include <vector>

namespace orvanta::photoops {

inline constexpr long kImportScanFolderLimit = 4000;

// The folder's photo files, by name with digit runs compared as numbers
// (IMG_2 before IMG_10). An entry counts when its name does not begin with
// ".", it exists and is no folder (links followed) and its extension is an
// image one; an entry that passes all but the extension test adds 1 to
// `skipped` (videos, sidecars). Hidden entries and folders are neither.
std::vector<std::string> photoFilesInFolder(const std::string& folder, long* skipped);

// The folder or anything below it, symbolic links resolved on both sides.
bool pathWithinTree(const std::string& path, const std::string& tree);

// Breadth-first from the root: every visited folder holding a photo file, at
// most `limit` folders visited, hidden folders never entered, links to
// folders followed. Folders inside `leaveOut` (the target folder, so that an
// import never reads what it writes) are not visited. Sorted by each folder's
// own name with digit runs compared as numbers (99FOLDER before 100CANON).
std::vector<std::string> scanImportRoot(const std::string& root, const std::string& leaveOut,
                                        long limit = kImportScanFolderLimit);

}  // namespace orvanta::photoops
