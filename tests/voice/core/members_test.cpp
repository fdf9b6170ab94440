#include "voice/core/members.h"

#include <map>

#include <gtest/gtest.h>

namespace orvanta_voice {
namespace {

Member member(uint32_t id, const std::string& name = "") {
  Member m;
  m.id = id;
  m.name = name.empty() ? "Station " + std::to_string(id) : name;
  return m;
}

TEST(MemberTable, AServerNamingEverMoreStationsKeepsTheBoundAndTheNewestAndThisStation) {
  int64_t now = 1000;
  std::map<uint32_t, int64_t> heard;  // what the pipeline last heard, by sender
  MemberTable t([&] { return now; }, [&] { return std::vector<std::pair<uint32_t, int64_t>>(heard.begin(), heard.end()); });
  t.set_own(1);
  Member own = member(1, "me");
  own.me = true;
  t.put(own);
  EXPECT_FALSE(t.replaced_any());
  int gaveWay = 0;
  for (uint32_t id = 2; id <= 20000; ++id) {
    now += 10;
    // Station 5 talks now and then: heard, it never counts as silent longest.
    if (id % 200 == 0) heard[5] = now;
    gaveWay += t.put(member(id)) ? 1 : 0;
    ASSERT_LE(t.size(), MemberTable::kMaxMembers) << id;
    ASSERT_TRUE(t.find(id)) << "the newest is kept";
  }
  EXPECT_EQ(t.size(), MemberTable::kMaxMembers);
  EXPECT_EQ(gaveWay, 20000 - static_cast<int>(MemberTable::kMaxMembers));
  EXPECT_TRUE(t.replaced_any());
  EXPECT_TRUE(t.find(1) && t.at(1).me) << "this station's own entry never gives way";
  EXPECT_TRUE(t.find(5)) << "a station heard lately stays";
  // The rest are the latest named, in order.
  EXPECT_TRUE(t.find(20000 - MemberTable::kMaxMembers + 3));
  EXPECT_FALSE(t.find(20000 - MemberTable::kMaxMembers + 2));
  EXPECT_THROW(t.at(2), std::out_of_range);
}

TEST(MemberTable, NamingAStationAgainReplacesItAndFreshensItWithoutAnyGivingWay) {
  int64_t now = 0;
  MemberTable t([&] { return now; });
  for (uint32_t id = 1; id <= MemberTable::kMaxMembers; ++id) {
    ++now;
    EXPECT_FALSE(t.put(member(id)));
  }
  // An "update" of the oldest: still there, now the freshest.
  ++now;
  EXPECT_FALSE(t.put(member(1, "Ann again")));
  EXPECT_EQ(t.at(1).name, "Ann again");
  EXPECT_EQ(t.size(), MemberTable::kMaxMembers);
  ++now;
  EXPECT_TRUE(t.put(member(9999)));
  EXPECT_TRUE(t.find(1));
  EXPECT_FALSE(t.find(2)) << "the one named longest ago gave way";
  EXPECT_FALSE(t.put(member(0))) << "id 0 is never stored";
  EXPECT_FALSE(t.find(0));
  // Walked in ascending id; a member that left is gone; clearing keeps the
  // note that one gave way.
  const auto order = t.in_id_order();
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1]->id, order[i]->id);
  t.erase(1);
  EXPECT_EQ(t.count(1), 0u);
  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(t.replaced_any());
}

}  // namespace
}  // namespace orvanta_voice
