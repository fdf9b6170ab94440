#pragma once
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "list/core/grid_row.h"

// The list of names and the target folder's name folders kept in step:
// duplicate rows folded, name folders on disk adopted as rows.
namespace orvanta::tether {

// A name with its capture-tag suffixes stripped from its end.
using TagStripper = std::function<std::string(std::string_view)>;

// The row's File Name cleaned for the file system; "" for a row without
// cells or whose cleaned bytes are not valid text.
std::string cleanRowName(const OrvantaGridRow& row);

// Folds each later row whose clean name equals an earlier row's into that
// row (its note carried over, its Send To exclusions joined to the kept
// row's); "untitled", "New name" and empty names are never folded. Keeps
// `selected` on the same person. Returns how many rows went.
long foldSameNameRows(std::vector<OrvantaGridRow>& rows, long& selected);

// Folds a row named base + tag suffixes into the row of that base name when
// there is one (its note carried over with the tag in brackets, exclusions
// joined). Returns how many rows went.
long foldTagVariantRowsIntoBases(std::vector<OrvantaGridRow>& rows, long& selected, const TagStripper& strip);

// The non-empty clean names of the rows.
std::set<std::string> knownRowNames(const std::vector<OrvantaGridRow>& rows);

// Appends a row for every name folder of the target (not hidden, holding an
// image file directly; its tag-stripped name) the known names lack; looks at
// each folder's first image file only. Returns how many were added.
long adoptNameFolders(std::vector<OrvantaGridRow>& rows, std::set<std::string>& known, const std::string& target,
                      const TagStripper& strip);

// The target's direct sub-folders holding at least one image file directly,
// as full paths (each looked into until its first image file).
std::vector<std::string> photoFoldersOf(const std::string& target);

// How many names a rescan of the folder would add to the rows as they are.
long namesThatWouldBeAdoptedFrom(const std::vector<OrvantaGridRow>& rows, const std::string& folder,
                                 const TagStripper& strip);

// Image files directly in the folder and in its direct sub-folders, and how
// many of those sub-folders hold at least one.
struct PhotosUnder {
  long photos = 0;
  long folders = 0;
};
PhotosUnder existingPhotoCountUnder(const std::string& folder);

// The target-change question's message; empty when nothing needs asking.
struct TargetChangeFacts {
  long namesWithPhotos = 0;
  long long photosOfThoseNames = 0;
  long adoptedNames = 0;
  long backupsWaiting = 0;
  long uploadsWaiting = 0;
  std::string currentTargetName;  // last path component
  std::string newTargetName;
};
std::string targetChangeMessage(const TargetChangeFacts& f);

// "%ld photo%@" or "%ld photo%@ in %ld folder%@".
std::string photoAmountText(const PhotosUnder& p);

}  // namespace orvanta::tether
