#include <gtest/gtest.h>

#include "list/display/row_drag.h"

namespace {

std::vector<OrvantaDisplayRow> list(std::initializer_list<const char*> names) {
  std::vector<OrvantaDisplayRow> rows;
  for (const char* n : names) rows.push_back({n, "", "0"});
  return rows;
}

std::vector<std::string> names(const std::vector<OrvantaDisplayRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r[0]);
  return out;
}

std::string stripTags(std::string_view n, std::set<std::string>*) {
  std::string s(n);
  for (const char* suffix : {"_FR", "_BW"})
    if (s.size() > 3 && s.compare(s.size() - 3, 3, suffix) == 0) s.resize(s.size() - 3);
  return s;
}

}  // namespace

TEST(RowDrag, AReorderMovesTheRowInFrontOfThePlaceItIsDroppedAt) {
  struct Case {
    int64_t from, before;
    std::vector<std::string> expected;
    int64_t at;
  };
  const std::vector<Case> cases = {
      {0, 2, {"B", "A", "C", "D"}, 1},  // one place down: above the row after next
      {0, 0, {"A", "B", "C", "D"}, 0},  // just above itself
      {0, 1, {"A", "B", "C", "D"}, 0},  // just below itself
      {3, 0, {"D", "A", "B", "C"}, 0},
      {1, 4, {"A", "C", "D", "B"}, 3},  // after the last row
      {2, 9, {"A", "B", "D", "C"}, 3},  // past the end: the end
  };
  for (const Case& c : cases) {
    auto rows = list({"A", "B", "C", "D"});
    EXPECT_EQ(orvantaMoveRow(rows, c.from, c.before), c.at) << c.from << "→" << c.before;
    EXPECT_EQ(names(rows), c.expected) << c.from << "→" << c.before;
  }
  // The display row less the headings above it, kept in range.
  EXPECT_EQ(orvantaReorderTarget(3, 1, 4), 2);
  EXPECT_EQ(orvantaReorderTarget(0, 0, 4), 0);
  EXPECT_EQ(orvantaReorderTarget(9, 2, 4), 4);
}

TEST(RowDrag, ReorderingNeedsTheWholeListInListOrder) {
  EXPECT_TRUE(orvantaCanReorderRows(false, 0, 0));
  EXPECT_FALSE(orvantaCanReorderRows(true, 0, 0));
  EXPECT_FALSE(orvantaCanReorderRows(false, 1, 0));
  EXPECT_FALSE(orvantaCanReorderRows(false, 3, 0));
  EXPECT_FALSE(orvantaCanReorderRows(false, 0, 2));
}

TEST(RowDrag, OnePersonIsOneNameWhateverTheTagSuffixAndCase) {
  auto rows = list({"Anna", "anna_FR", "Anna Bell", "Bob"});
  rows.push_back({});
  EXPECT_TRUE(orvantaRowsAreSamePerson(rows, 0, 1, stripTags));
  EXPECT_FALSE(orvantaRowsAreSamePerson(rows, 0, 2, stripTags));
  EXPECT_FALSE(orvantaRowsAreSamePerson(rows, 0, 4, stripTags));  // no cells
  EXPECT_FALSE(orvantaRowsAreSamePerson(rows, 0, 9, stripTags));
  // The case of letters beyond ASCII counts as little.
  const auto accented = list({"Émile", "émile_FR", "ÉMILIA"});
  EXPECT_TRUE(orvantaRowsAreSamePerson(accented, 0, 1, stripTags));
  EXPECT_FALSE(orvantaRowsAreSamePerson(accented, 0, 2, stripTags));
}

TEST(RowDrag, TheDraggedRowIsThePersonTheDragStartedWith) {
  auto rows = list({"Anna", "Bob", "Cleo"});
  const OrvantaRowRef started = orvantaRowRef(rows, 1);
  EXPECT_EQ(orvantaDraggedRow(rows, "1", started), 1);
  // A photo for a new name put a row in front during the drag: still Bob.
  rows.insert(rows.begin(), OrvantaDisplayRow{"Dora", "", "0"});
  EXPECT_EQ(orvantaDraggedRow(rows, "1", started), 2);
  // Bob is gone: refused, though the number is still a row.
  rows.erase(rows.begin() + 2);
  EXPECT_EQ(orvantaDraggedRow(rows, "1", started), -1);
  // Text that names no row, a number other than the one the drag started
  // with, or no drag of ours at all.
  rows = list({"Anna", "Bob", "Cleo"});
  for (const char* text : {"", "x", "1x", "-1", "7", "2"}) EXPECT_EQ(orvantaDraggedRow(rows, text, started), -1) << text;
  EXPECT_EQ(orvantaDraggedRow(rows, "1", std::nullopt), -1);
}
