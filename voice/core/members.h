#pragma once
// The stations on the connection as the server describes them, by member id.
// A server may name any number of them ("join" after "join"): at most
// kMaxMembers are kept, as many as the pipeline keeps talkers, and a new one
// beyond them takes the place of the one silent longest. This station's own
// entry never gives way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voice/core/people.h"

namespace orvanta_voice {

class MemberTable {
 public:
  static constexpr std::size_t kMaxMembers = 256;
  // Milliseconds of the pipeline's clock.
  using Clock = std::function<int64_t()>;
  // The senders whose audio arrived lately, each with when it last did.
  using Heard = std::function<std::vector<std::pair<uint32_t, int64_t>>()>;

  explicit MemberTable(Clock clock = {}, Heard heard = {});

  // Stores the member under its id, replacing an earlier entry. Id 0 is never
  // stored. True when another member gave way to it.
  bool put(Member member);
  void erase(uint32_t id);
  void clear();
  // This station's member id (0: none): its entry never gives way.
  void set_own(uint32_t id) { own_ = id; }

  const Member* find(uint32_t id) const;
  const Member& at(uint32_t id) const;  // throws std::out_of_range when absent
  std::size_t count(uint32_t id) const { return find(id) ? 1 : 0; }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  // In ascending id, as the people list walks them.
  std::vector<const Member*> in_id_order() const;
  // In no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [id, e] : members_) f(e.member);
  }
  // True once a member has given way since the table was made (kept across
  // clear(), so a server that floods every connection is logged once).
  bool replaced_any() const { return replaced_any_; }

 private:
  struct Entry {
    Member member;
    int64_t put_at = 0;  // the clock when the server last named it
    uint64_t order = 0;  // which put came later, for equal times
  };
  bool make_room();

  Clock clock_;
  Heard heard_;
  std::unordered_map<uint32_t, Entry> members_;
  uint32_t own_ = 0;
  uint64_t puts_ = 0;
  bool replaced_any_ = false;
};

}  // namespace orvanta_voice
