#pragma once
// The list side's rules over uids: the running order applied to the rows,
// the next performer, the stage marks and the cue tags. A row's uid is its
// Event Data id; "" for a row typed by hand. Uids compare byte for byte.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanta::online::stage {

// The bits are those the name cell draws (list/display/name_cell.h).
enum StageMark { kOnStage = 1, kStandBy = 2, kNext = 4 };

// The rows in the running order: entry k of the result is the old index of
// the row that goes to slot k. Rows without a uid keep their slots; the rows
// with uids fill theirs in the order's sequence, then those it does not name
// in their former order. None when nothing moves (or no row has a uid).
std::optional<std::vector<std::size_t>> reorderedRows(const std::vector<std::string>& rowUids,
                                                      const std::vector<std::string>& order);

// The first waiting uid that is not on stage and not scratched; none without one.
std::optional<std::string> nextPerformer(const std::vector<std::string>& waiting, const std::string& onNow,
                                         const std::set<std::string>& scratched);

struct MarkFacts {
  bool active = false;                 // Veriz Arad is active
  std::optional<std::string> onNow;    // uid on stage; none for nobody
  bool callerOnline = false;           // a caller is held and online
  std::optional<std::string> next;     // the next performer
};
// The mark bits of a row with this uid.
int stageMarks(const MarkFacts& facts, const std::string& rowUid);

// A row's cue texts in cue column order: nothing when cue tags are turned
// off, there are no cues, the row has no uid or no entry; each column's text
// when it is not empty.
using CueEntry = std::map<std::string, std::string>;
std::vector<std::string> cueTags(bool shown, bool anyCues, const std::string& rowUid, const CueEntry* entry,
                                 const std::vector<std::string>& cueFields);

}  // namespace orvanta::online::stage
