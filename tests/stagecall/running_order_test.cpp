// The running order over the rows' uids, the next performer, the stage
// marks and the cue tags.
#include <gtest/gtest.h>

#include "stagecall/core/running_order.h"

using namespace orvanta::online::stage;

namespace {

using Names = std::vector<std::string>;

// The rows' names after the order is applied; unchanged when nothing moves.
Names apply(const Names& names, const Names& uids, const Names& order, bool* moved = nullptr) {
  // Each slot holds the old index of the row that moves there; no value at all means the order
  // changes nothing.
  const auto slots = reorderedRows(uids, order);
  if (moved) *moved = slots.has_value();
  if (!slots) return names;
  Names out;
  for (std::size_t old : *slots) out.push_back(names[old]);
  return out;
}

TEST(StageOrder, RowsWithUidsFollowTheOrderAndHandTypedRowsKeepTheirSlots) {
  struct Case {
    const char* what;
    Names names, uids, order, expected;
    bool moves;
  };
  // In the first case the rows with uids own slots 0, 2 and 3. The order fills them with c and a,
  // then b, which it does not name, takes what is left; X has no uid and stays in slot 1. With the
  // uid "a" on two rows, A2 takes the place of a and A1 goes behind the named rows.
  const Case cases[] = {
      {"the order names two of three", {"A", "X", "B", "C"}, {"a", "", "b", "c"}, {"c", "a"}, {"C", "X", "A", "B"},
       true},
      {"a uid twice is placed once", {"A", "B", "C"}, {"a", "b", "c"}, {"c", "c", "a"}, {"C", "A", "B"}, true},
      {"unknown uids move nothing else", {"A", "B", "C"}, {"a", "b", "c"}, {"q", "b", "z"}, {"B", "A", "C"}, true},
      {"only unknown uids", {"A", "B"}, {"a", "b"}, {"q", "z"}, {"A", "B"}, false},
      {"two rows with one uid: the later is placed", {"A1", "B", "A2"}, {"a", "b", "a"}, {"a", "b"},
       {"A2", "B", "A1"}, true},
      {"no row has a uid", {"X", "Y"}, {"", ""}, {"a"}, {"X", "Y"}, false},
      {"already in order", {"A", "X", "B"}, {"a", "", "b"}, {"a", "b"}, {"A", "X", "B"}, false},
      {"an empty order", {"A", "B"}, {"a", "b"}, {}, {"A", "B"}, false},
  };
  for (const auto& c : cases) {
    bool moved = false;
    EXPECT_EQ(apply(c.names, c.uids, c.order, &moved), c.expected) << c.what;
    EXPECT_EQ(moved, c.moves) << c.what;
  }
}

// Applying an order to its own result has to report no move, or a repeated push would count as a
// change each time.
TEST(StageOrder, ASecondRunMovesNothing) {
  const Names uids{"a", "", "b", "c"};
  const auto slots = reorderedRows(uids, {"c", "a"});
  ASSERT_TRUE(slots);
  Names after;
  // The uids are moved along with the rows, as they would be in the list itself.
  for (std::size_t old : *slots) after.push_back(uids[old]);
  EXPECT_EQ(after, (Names{"c", "", "a", "b"}));
  EXPECT_FALSE(reorderedRows(after, {"c", "a"}));
}

// The arguments are the waiting uids, the uid on stage (empty for nobody) and the scratched uids.
TEST(StageOrder, TheNextPerformerIsTheFirstWaitingWhoIsNeitherOnNorScratched) {
  EXPECT_EQ(nextPerformer({"x", "y"}, "x", {}), "y");
  EXPECT_EQ(nextPerformer({"x", "y"}, "", {"x"}), "y");
  EXPECT_EQ(nextPerformer({"x", "y"}, "", {}), "x");
  EXPECT_FALSE(nextPerformer({"x"}, "x", {}));
  EXPECT_FALSE(nextPerformer({}, "", {}));
}

TEST(StageMarks, OnStageAlwaysAndTheNextOnlyWhileAnOnlineCallerRunsTheShow) {
  struct Case {
    const char* what;
    MarkFacts facts;
    const char* uid;
    int marks;
  };
  // The facts are, in order: active, the uid on stage, whether the caller is online, and the next
  // uid. The on-stage mark needs no caller. The next uid is marked kNext while someone is on and
  // kStandBy while the stage is empty, and in both cases loses its mark when the caller is
  // offline.
  const Case cases[] = {
      {"inactive", {false, "a", true, "b"}, "a", 0},
      {"a row without a uid", {true, "a", true, "b"}, "", 0},
      {"on stage", {true, "a", true, "b"}, "a", kOnStage},
      {"on stage without a caller", {true, "a", false, std::nullopt}, "a", kOnStage},
      {"next while someone is on", {true, "a", true, "b"}, "b", kNext},
      {"stand by before anyone is on", {true, std::nullopt, true, "b"}, "b", kStandBy},
      {"next with the caller offline", {true, "a", false, "b"}, "b", 0},
      {"stand by with the caller offline", {true, std::nullopt, false, "b"}, "b", 0},
      {"someone else", {true, "a", true, "b"}, "c", 0},
      {"nobody next", {true, "a", true, std::nullopt}, "b", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(stageMarks(c.facts, c.uid), c.marks) << c.what;
}

TEST(StageCues, CueTagsFollowTheColumnsAndTheSetting) {
  const std::vector<std::string> fields{"Enter", "Music", "Props"};
  // "Props" is empty and "Other" is no column, so neither gives a tag; the other two come out in
  // the order of fields.
  const CueEntry entry{{"Music", "Track 4"}, {"Enter", "Left"}, {"Props", ""}, {"Other", "x"}};
  struct Case {
    const char* what;
    bool shown, any;
    const char* uid;
    const CueEntry* entry;
    std::vector<std::string> tags;
  };
  // The columns are: cues shown by the setting, any cues present, the row's uid, and its entry. A
  // null entry is allowed and gives no tags.
  const Case cases[] = {
      {"in column order, empty ones left out", true, true, "a", &entry, {"Left", "Track 4"}},
      {"turned off", false, true, "a", &entry, {}},
      {"no cues at all", true, false, "a", &entry, {}},
      {"a row without a uid", true, true, "", &entry, {}},
      {"a row without an entry", true, true, "a", nullptr, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cueTags(c.shown, c.any, c.uid, c.entry, fields), c.tags) << c.what;
}

}  // namespace
