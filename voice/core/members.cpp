/*
 * Keeps a bounded table of members and, when a new id arrives at a full table, removes the one
 * with the oldest sign of life. That sign is the later of two times: when the member was last put
 * and when its audio was last heard, as the two callbacks report them. Lookups hand out pointers
 * into the table, which hold only until that entry is erased or gives way.
 */
#include "voice/core/members.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace orvanta_voice {

MemberTable::MemberTable(Clock clock, Heard heard) : clock_(std::move(clock)), heard_(std::move(heard)) {}

bool MemberTable::put(Member member) {
  if (member.id == 0) return false;
  const uint32_t id = member.id;
  auto it = members_.find(id);
  bool replaced = false;
  if (it == members_.end()) {
    // Room is made before the new entry goes in, so the newcomer cannot be the one chosen. An
    // update of a known id skips this and removes nobody.
    if (members_.size() >= kMaxMembers && make_room()) {
      replaced = true;
      replaced_any_ = true;
    }
    it = members_.emplace(id, Entry{}).first;
  }
  it->second.member = std::move(member);
  it->second.put_at = clock_ ? clock_() : 0;
  // Grows with each put, so it still tells entries apart when the clock gives equal times or there
  // is no clock.
  it->second.order = ++puts_;
  return replaced;
}

// The member heard of least lately, by the server naming it or by its audio,
// gives way; on equal times the one named earlier.
bool MemberTable::make_room() {
  std::vector<std::pair<uint32_t, int64_t>> heard;
  if (heard_) heard = heard_();
  // Sorted by id for the binary search below; the smallest possible time in the search key lands
  // on the first pair with that id.
  std::sort(heard.begin(), heard.end());
  auto heardAt = [&](uint32_t id) -> int64_t {
    auto h = std::lower_bound(heard.begin(), heard.end(), std::make_pair(id, std::numeric_limits<int64_t>::min()));
    return h != heard.end() && h->first == id ? h->second : 0;
  };
  auto silent = members_.end();
  int64_t silentAt = 0;
  for (auto i = members_.begin(); i != members_.end(); ++i) {
    if (i->first == own_) continue;
    // Put at 1000 and heard at 5000 counts as 5000, so a talker the server named long ago is kept.
    const int64_t at = std::max(i->second.put_at, heardAt(i->first));
    if (silent == members_.end() || at < silentAt || (at == silentAt && i->second.order < silent->second.order)) {
      silent = i;
      silentAt = at;
    }
  }
  if (silent == members_.end()) return false;
  members_.erase(silent);
  return true;
}

void MemberTable::erase(uint32_t id) { members_.erase(id); }

void MemberTable::clear() { members_.clear(); }

const Member* MemberTable::find(uint32_t id) const {
  auto it = members_.find(id);
  return it == members_.end() ? nullptr : &it->second.member;
}

const Member& MemberTable::at(uint32_t id) const {
  const Member* m = find(id);
  if (!m) throw std::out_of_range("no member with this id");
  return *m;
}

std::vector<const Member*> MemberTable::in_id_order() const {
  std::vector<const Member*> out;
  out.reserve(members_.size());
  for (const auto& [id, e] : members_) out.push_back(&e.member);
  std::sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->id < b->id; });
  return out;
}

}  // namespace orvanta_voice
