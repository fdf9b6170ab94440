#pragma once
// Selection and editing rules of the names table: the filing name of the
// highlighted person, capture tags taken from a selected name, inline renames,
// the note field, and the photo and folder look-ups behind the preview.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "list/display/display_text.h"

// Strips the known tag suffixes from a cleaned folder name, adding each one
// stripped to `collected` when given.
using OrvantaTagStripper = std::function<std::string(std::string_view name, std::set<std::string>* collected)>;

// A person's folders in the target folder for a cleaned name (plain first).
using OrvantaFolderLookup = std::function<std::vector<std::string>(const std::string& cleanedName)>;

// A model-row index together with who it pointed at. Indices go stale when
// the list is reordered or grows while an action waits (a delayed confirm, a
// menu, a drag); the action resolves the reference again when it runs.
struct OrvantaRowRef {
  int64_t index = -1;
  std::string name;  // File Name cell
  std::string uid;   // UID cell
};

OrvantaRowRef orvantaRowRef(const std::vector<OrvantaDisplayRow>& rows, int64_t index);
// The row's index now: the old index when it still holds that person, else
// the row of the same name and UID nearest to it, else -1.
int64_t orvantaResolveRowRef(const std::vector<OrvantaDisplayRow>& rows, const OrvantaRowRef& ref);

// The folder name the next photo is filed under. `tableModelRow` is the model
// row of the table's selected row (the one selected last), negative for none
// or a heading. Updates `selectedRow` when the table shows a person.
std::optional<std::string> orvantaSelectedQueueItemName(const std::vector<OrvantaDisplayRow>& rows,
                                                        int64_t tableModelRow, int64_t& selectedRow);

// The tag states after selecting the highlighted name: each tag on exactly
// when its suffix was stripped from the name. Nothing when the name carries
// no tag or no state changes.
std::optional<std::vector<bool>> orvantaAdoptTags(const std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow,
                                                  const std::vector<std::string>& suffixes,
                                                  const std::vector<bool>& onStates,
                                                  const OrvantaTagStripper& strip);

// The busy notice when the tags that are on send a person's new photos to a
// tagged folder other than their current one.
std::optional<std::string> orvantaTagsHeadsUp(const std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow,
                                              int64_t selectedCount,
                                              const std::function<std::string(const std::string&)>& suffixedFolderNameFor);

enum class OrvantaRenameAction {
  None,            // nothing changes
  RenamedNow,      // the row took the new name; save and rebuild
  ConfirmFolders,  // the person has folders: confirm after a short delay
};

struct OrvantaRenamePlan {
  OrvantaRenameAction action = OrvantaRenameAction::None;
  OrvantaRowRef row;    // for ConfirmFolders: who is renamed, resolved again later
  std::string newName;  // trimmed new name
};

// An edit of a name cell. `plainName` is the edited value with drawn chips
// removed. Extends the row to two cells and renames it at once when nothing
// has been filed for the old name.
OrvantaRenamePlan orvantaPlanInlineRename(std::vector<OrvantaDisplayRow>& rows, int64_t modelRow,
                                          std::string_view columnIdentifier, const std::string& plainName,
                                          const OrvantaFolderLookup& foldersForRowName);

struct OrvantaNoteFieldState {
  bool enabled = false;
  std::string text;
  std::string placeholder;
  bool refreshIndicator = false;
};

OrvantaNoteFieldState orvantaNoteFieldState(const std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow,
                                            int64_t selectedCount);

// A keystroke in the note field: the highlighted row's note becomes the text
// as typed. Returns whether the row changed hands its note (and must be saved).
bool orvantaSetNoteFromField(std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow, const std::string& text);

// File-name classes of the photo formats.
bool orvantaIsImageFileName(std::string_view fileName);
bool orvantaIsPreviewableImagePath(std::string_view path);

// A person's folders in the target folder: the folder of exactly that name
// (compared composed) first, then the tagged ones, in name order. Empty when
// there is no target, no name, or the target cannot be read.
std::vector<std::string> orvantaFoldersForRowName(const std::string& targetDir, const std::string& cleanedName,
                                                  const OrvantaTagStripper& strip);

// Images directly in a folder; 0 when it cannot be read.
int64_t orvantaImageCountInFolder(const std::string& folder);

// The newest previewable photo directly in the given folders (later strictly
// wins, so of equal dates the first found); nothing when none.
std::optional<std::string> orvantaNewestImageInFolders(const std::vector<std::string>& folders);

std::optional<std::string> orvantaNewestImageForModelRow(const std::vector<OrvantaDisplayRow>& rows, int64_t modelRow,
                                                         const std::string& targetDir,
                                                         const OrvantaFolderLookup& foldersForRowName);

// The row whose person owns a folder: the exact cleaned name first, else the
// name with its tags stripped; -1 when none.
int64_t orvantaModelRowOwningFolderName(const std::vector<OrvantaDisplayRow>& rows, const std::string& folderName,
                                        const OrvantaTagStripper& strip);
