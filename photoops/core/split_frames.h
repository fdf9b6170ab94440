#pragma once
// Moving shots out of one person's folder into another's: every file of a
// shot moves with it, each shot takes one new number after the highest in
// the destination, and nothing is ever replaced.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tether/core/capture_numbering.h"
#include "tether/core/file_moves.h"
#include "tether/core/operation_journal.h"

namespace orvanta::photoops {

// A name with known tag suffixes stripped; may be empty.
using TagStrip = std::function<std::string(const std::string& name)>;

// The name's base: tag-stripped, or the name itself when that leaves nothing.
std::string baseOrSelf(const std::string& name, const TagStrip& strip);

// What follows the folder name's tag-stripped base ("_Formal"); "" without a
// tag or when the name strips to nothing.
std::string tagTailOfFolderName(const std::string& folderName, const TagStrip& strip);

// Whether a typed or picked name is the person of the folder: both trimmed,
// cleaned and tag-stripped, equal after lower-casing.
bool splitDestinationIsSamePersonAsFolder(const std::string& name, const std::string& folderName,
                                          const TagStrip& strip);

// Every file of the photo's folder whose name without extension is the
// photo's (exactly): not hidden, existing, no folder; the photo first, the
// rest by name. Empty when the photo is gone.
std::vector<std::string> filesOfFrameAtPath(const std::string& photo);

inline constexpr long kSplitNumberCeiling = orvanta::tether::kFrameNumberCeiling;

struct FramesMoveResult {
  std::vector<std::pair<std::string, std::string>> pairs;  // [old, new] per moved file, in move order
  long movedFiles = 0;
  long movedShots = 0;
  std::string error;  // the first failure
};

// The moves of moveFramesInto, planned and not yet done: the journal's steps
// and photos (its names and folders are the caller's), and the shot of each
// photo. A clash from 999999 on ends the plan there, with the error.
struct FramesMovePlan {
  orvanta::tether::OperationJournal journal;
  std::vector<std::size_t> shotOfPhoto;
  std::string error;
};
FramesMovePlan planFramesMove(const std::vector<std::string>& shots, const std::string& destFolder,
                              const std::string& destName);
FramesMoveResult framesMoveResultOf(const FramesMovePlan& plan, const orvanta::tether::JournalOutcome& outcome);

// Moves each shot's files into `destFolder` as "<destName>_%04ld.<ext>",
// numbers from the highest already there + 1; a number for which any file of
// the frame's extensions exists is passed over. A clash from 999999 on stops
// the moves with an error; what moved stays moved.
FramesMoveResult moveFramesInto(const std::vector<std::string>& shots, const std::string& destFolder,
                                const std::string& destName,
                                const orvanta::tether::FileOps& ops = orvanta::tether::systemFileOps());

}  // namespace orvanta::photoops
