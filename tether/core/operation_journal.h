#pragma once
// An operation over many photos (a move between names, a folder rename, a
// split) is planned whole, written down durably before its first rename, and
// carried out from that record, so a run killed half way leaves the record
// and the next launch carries out what is left the same way. Renames never
// replace anything, also when done again.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tether/core/file_moves.h"

namespace orvanta::tether {

struct JournalStep {
  enum class Kind { File, Folder, RemoveEmptyFolder };
  Kind kind = Kind::File;
  std::string from, to;  // RemoveEmptyFolder: `from` only
  // A folder that cannot reach `to` goes back here (a rename through a
  // temporary name); empty: it stays where it is.
  std::string fallback;
};

// One part of an operation: one folder's renames. A record holds one or
// more (a move between names takes a person's tagged folders along).
struct OperationJournal {
  std::string kind;          // "move", "rename", "split"
  std::string fromName;      // the names, for the texts
  std::string toName;
  std::string target;        // the target folder when it began
  std::string folderName;    // the folder the photos go to, for the online side
  std::string sourceFolder;  // the folder they leave; named to the online side once gone
  bool onlyIfTracked = false;
  std::vector<JournalStep> steps;
  // Each photo's places in order: where it was, …, where it goes.
  std::vector<std::vector<std::string>> photos;
  // Each photo's file identity when planned ("<device>:<inode>", kept by
  // renames), so another file at one of its places is not taken for it;
  // empty: not known.
  std::vector<std::string> photoIds;

  // Not planned yet: the folder and the name it goes to, planned when it is
  // carried out (a move waiting on the rename queue behind photos being
  // filed, whose numbers it must follow).
  bool planned = true;
  std::string planFolder, planName;

  // Adds a photo with the identity of the file at its first place.
  void addPhoto(std::vector<std::string> places);
};

std::string encodeOperationJournal(const OperationJournal& journal);
// None when the text is not a whole record of one part.
std::optional<OperationJournal> decodeOperationJournal(std::string_view text);
std::string encodeOperationRecord(const std::vector<OperationJournal>& parts);
// None when the text is not a whole record.
std::optional<std::vector<OperationJournal>> decodeOperationRecord(std::string_view text);

// Written whole into the folder (a temporary, fsync, rename, folder fsync)
// under a name of its own, or over the record at `replacing` in one step;
// the path, or none with the reason.
std::optional<std::string> writeOperationRecord(const std::string& folder, const std::vector<OperationJournal>& parts,
                                                std::string* error = nullptr, const std::string& replacing = {});
inline std::optional<std::string> writeOperationJournal(const std::string& folder, const OperationJournal& journal,
                                                        std::string* error = nullptr) {
  return writeOperationRecord(folder, {journal}, error);
}
// The part a not-yet-planned part stands for, planned from the disk as it is
// now (nothing when its folder is gone); a planned part as it is.
OperationJournal plannedPart(const OperationJournal& part);
// The record is gone once its operation's effects are on disk.
bool removeOperationJournal(const std::string& path);
// The journals a folder holds, oldest first.
std::vector<std::string> operationJournalsIn(const std::string& folder);
// "operation-" … ".journal".
bool isOperationJournalName(std::string_view name);
// Removes the temporaries of records a kill cut short while they were being
// written (only one station runs, so none is being written now); how many.
int removeOperationRecordTemporaries(const std::string& folder);

struct JournalOutcome {
  long done = 0;     // steps done now
  long already = 0;  // steps found done
  long photosMovedNow = 0;
  // Where it was -> where it is now, for every photo that moved.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Photos not at their goal: where each one is now.
  std::vector<std::string> stayed;
  // One line per step that could not be done.
  std::vector<std::string> problems;
  std::string firstError;   // of any failed step
  std::string folderError;  // of a failed folder step
  bool sourceGone = false;  // nothing is left at the source folder
};

// Carries out every step not yet done, in order: a step whose source is
// there and whose goal is free is done; one whose goal is there and source
// gone counts as done; anything else is left, with a line in `problems`.
// The folders written to are synced at the end.
JournalOutcome carryOutOperationJournal(const OperationJournal& journal, const FileOps& ops = systemFileOps());

// An operation carried out from its plan: written down first (into
// `journalFolder`; without one, or when the record cannot be written, it is
// carried out all the same), then done. The record stays until the rest of
// the station has taken in the outcome.
struct CarriedOutOperation {
  OperationJournal plan;
  JournalOutcome outcome;
  std::string journal;  // the record on disk; empty: none
};
CarriedOutOperation journalAndCarryOut(const std::string& journalFolder, OperationJournal plan,
                                       const FileOps& ops = systemFileOps());

// The plan of renaming a person's folder to `newName` (already clean and not
// the folder's own name), or of merging it into the folder of that name when
// there is one: the folder moves (through a temporary name when only letter
// case differs on a volume that ignores it) and each image file takes the new
// name; into an existing folder, each image file takes the next number.
OperationJournal planFolderRename(const std::string& folder, const std::string& newName);

}  // namespace orvanta::tether
