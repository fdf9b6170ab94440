/*
 * Works out, from uids alone, how the list follows the stage: which row goes to which slot, who
 * comes next, and which marks and cue texts a row shows. The functions keep no state and return
 * fresh values, so the caller applies the result and decides when to redraw.
 */
#include "stagecall/core/running_order.h"

#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace orvanta::online::stage {

std::optional<std::vector<std::size_t>> reorderedRows(const std::vector<std::string>& rowUids,
                                                      const std::vector<std::string>& order) {
  std::vector<std::size_t> idRows;
  std::unordered_map<std::string_view, std::size_t> byUid;  // the last row of each uid
  byUid.reserve(rowUids.size());
  for (std::size_t i = 0; i < rowUids.size(); ++i)
    if (!rowUids[i].empty()) {
      idRows.push_back(i);
      // When a uid occurs twice, the order places its last row; the earlier one is appended with
      // the unnamed rows.
      byUid[rowUids[i]] = i;
    }
  if (idRows.empty()) return std::nullopt;
  std::vector<std::size_t> placed;
  std::vector<bool> used(rowUids.size(), false);
  for (const std::string& uid : order) {
    const auto it = byUid.find(std::string_view(uid));
    // Unknown and repeated uids in the order are skipped, so a row is placed once at most.
    if (it == byUid.end() || used[it->second]) continue;
    used[it->second] = true;
    placed.push_back(it->second);
  }
  for (std::size_t r : idRows)
    if (!used[r]) placed.push_back(r);
  if (placed == idRows) return std::nullopt;
  std::vector<std::size_t> slots(rowUids.size());
  std::iota(slots.begin(), slots.end(), std::size_t(0));
  // For rows a, blank, b, c and the order c, a: idRows is 0, 2, 3, placed is 3, 0, 2 and slots
  // becomes 3, 1, 0, 2. The blank row stays in slot 1.
  for (std::size_t k = 0; k < idRows.size(); ++k) slots[idRows[k]] = placed[k];
  return slots;
}

std::optional<std::string> nextPerformer(const std::vector<std::string>& waiting, const std::string& onNow,
                                         const std::set<std::string>& scratched) {
  for (const std::string& uid : waiting)
    if (uid != onNow && !scratched.count(uid)) return uid;
  return std::nullopt;
}

int stageMarks(const MarkFacts& facts, const std::string& rowUid) {
  if (!facts.active || rowUid.empty()) return 0;
  const bool onStage = facts.onNow && rowUid == *facts.onNow;
  const int bit = onStage ? kOnStage : 0;
  if (!facts.callerOnline || !facts.next) return bit;
  // The next performer is "next" while someone is on stage and "stand by" while the stage is
  // empty, in both cases only with the caller online.
  if (rowUid == *facts.next && !onStage) return facts.onNow ? kNext : kStandBy;
  return bit;
}

std::vector<std::string> cueTags(bool shown, bool anyCues, const std::string& rowUid, const CueEntry* entry,
                                 const std::vector<std::string>& cueFields) {
  std::vector<std::string> out;
  if (!shown || !anyCues || rowUid.empty() || !entry) return out;
  for (const std::string& field : cueFields) {
    const auto it = entry->find(field);
    if (it != entry->end() && !it->second.empty()) out.push_back(it->second);
  }
  return out;
}

}  // namespace orvanta::online::stage
