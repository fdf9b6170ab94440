/*
 * Checks how the list becomes what the table shows: which rows appear, in what order, under which
 * headings and with what texts. A rebuild fills _filteredRows, where a value of zero or more is a
 * model row and a negative value v is a heading whose title sits at index -v - 1 of
 * _sectionTitles. Filter and sort settings are set first and take effect at the next rebuild. Cell
 * texts, summaries and arrow moves then go through that mapping while the caller passes the rows
 * in again, so the mapping can be older than the rows it is used with.
 */
#include "list/display/table_display.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Rows = std::vector<OrvantaDisplayRow>;

// The arguments are not in cell order: the section comes second here but is the seventh cell of
// the row. The fifth and sixth cells stay empty.
OrvantaDisplayRow row7(std::string name, std::string section, std::string notes = "", std::string captured = "0",
                       std::string marker = "") {
  return {std::move(name), std::move(notes), std::move(captured), std::move(marker), "", "", std::move(section)};
}

TEST(TableDisplay, HeadingsStartAtEachNewSectionOnlyInTheWholeListInListOrder) {
  Rows rows = {row7("Ann", "Juniors"), row7("Ben", ""), row7("Cy", "Juniors"), row7("Dee", "Seniors"),
               row7("Eve", "Juniors"), {"Fay", ""}};
  OrvantaTableDisplay t;
  t.rebuild(rows, "");
  // A row of no section stands under a heading of its own, not under the
  // section above it; a new title opens a new heading each time.
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{-1, 0, -2, 1, -3, 2, -4, 3, -5, 4, -6, 5}));
  EXPECT_EQ(t._sectionTitles, (std::vector<std::string>{"Juniors", "", "Juniors", "Seniors", "Juniors", ""}));
  // Display row 8 holds -5, which leads to title 4, the third "Juniors" heading.
  EXPECT_EQ(t.headingTitleForDisplayRow(8), "Juniors");
  // Display row 2 is the heading with an empty title; it shows a fixed text in place of a blank
  // line.
  EXPECT_EQ(t.cellText(rows, 2, "col0"), "NO SECTION");
  EXPECT_EQ(t.cellText(rows, 10, ""), "NO SECTION");
  EXPECT_EQ(t.cellText(rows, 6, "col0"), "SENIORS");
  EXPECT_EQ(t.cellText(rows, 6, "count"), "");
  EXPECT_EQ(t.cellText(rows, 6, ""), "SENIORS");  // the full-width heading
  // Headings stand at display rows 0, 2, 4 and 6. A position past the end counts all six.
  EXPECT_EQ(t.headingsBeforeDisplayRow(7), 4);
  EXPECT_EQ(t.headingsBeforeDisplayRow(100), 6);
  EXPECT_EQ(t.headingsBeforeDisplayRow(0), 0);
  EXPECT_EQ(t.displayRowForModelRow(3), 7);
  EXPECT_EQ(t.modelRowForDisplayRow(0), -1);
  // Display rows run from 0 to 11, so 12 is the first one outside.
  EXPECT_EQ(t.modelRowForDisplayRow(12), -1);
  EXPECT_EQ(t.modelRowForDisplayRow(-1), -1);
  EXPECT_FALSE(t.isHeadingDisplayRow(12));
  // Rows of no section before the first section take no heading.
  OrvantaTableDisplay lead;
  lead.rebuild({{"Ann", ""}, row7("Ben", "Juniors")}, "");
  EXPECT_EQ(lead._filteredRows, (std::vector<int64_t>{0, -1, 1}));

  struct Case {
    const char* what;
    std::string query;
    int64_t filter;
    int sortMode;
  } cases[] = {{"query", "a", 0, 0}, {"flagged filter", "", 1, 0}, {"sorted", "", 0, 1}, {"sync tab", "", 3, 0}};
  // Each case changes one setting from the plain view, and each alone is enough to drop the
  // headings. Since headings are negative, checking for values of at least 0 proves that none is
  // left.
  for (const auto& c : cases) {
    OrvantaTableDisplay u;
    u._captureFilter = c.filter;
    u._sortMode = c.sortMode;
    u.rebuild(rows, c.query);
    EXPECT_TRUE(u._sectionTitles.empty()) << c.what;
    for (auto v : u._filteredRows) EXPECT_GE(v, 0) << c.what;
  }
}

TEST(TableDisplay, SectionNeedsAllSevenCellsAndSpacesAreNoSearch) {
  // Ben has six cells, so his "X" is in the ID cell and not in the section cell.
  Rows rows = {{"Ann", "", "0", "", "", "", "X"}, {"Ben", "", "0", "", "", "X"}};
  OrvantaTableDisplay t;
  t.rebuild(rows, " \t\n ");
  EXPECT_FALSE(OrvantaTableDisplay::isSearchActive(" \t\n "));
  // Ben's "X" is no section: he stands under a heading of no section.
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{-1, 0, -2, 1}));
}

TEST(TableDisplay, SearchMatchesNameOrNoteInAnyCase) {
  Rows rows = {{"Anna Berg", "wears RED hat"}, {"Zoe", ""}, {}, {"Redmond"}};
  OrvantaTableDisplay t;
  // The query is trimmed to "red". It finds row 0 through its note and row 3 through its name; the
  // row without cells is passed over.
  t.rebuild(rows, "  red ");
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{0, 3}));
  t.rebuild(rows, "ÄNNA");
  EXPECT_TRUE(t._filteredRows.empty());  // no folding of accents
  Rows umlaut = {{"Änna"}};
  // Upper and lower case are matched beyond ASCII too, though an accented letter never equals the
  // plain one.
  t.rebuild(umlaut, "äNNA");
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{0}));
}

// A display that searched before keeps each row's lower-cased text between
// keystrokes: after every change of the list it must find what a display
// that never searched finds.
TEST(TableDisplay, KeptSearchTextsFollowEveryChangeOfTheList) {
  Rows rows = {{"Anna Berg", "wears RED hat"}, {"Zoe"}, {}, {"Redmond", ""}, {"\xC3\x84nna", "n\xFF"}};
  struct Step {
    const char* what;
    std::function<void(Rows&)> change;
    const char* query;
  };
  // The changes add up, since the rows are not reset between steps. "red" first finds rows 0 and
  // 3; after the edit to "Fred" it finds 0, 1 and 3, and after the note turns into "blue hat" only
  // 1 and 3.
  const std::vector<Step> steps = {
      {"first search", [](Rows&) {}, "red"},
      {"a name edited", [](Rows& r) { r[1][0] = "Fred"; }, "red"},
      {"a note edited", [](Rows& r) { r[0][1] = "blue hat"; }, "red"},
      {"a note added", [](Rows& r) { r[1].push_back("RED scarf"); }, "red"},
      {"a note cell dropped", [](Rows& r) { r[3].resize(1); }, "red"},
      {"a row added above", [](Rows& r) { r.insert(r.begin(), OrvantaDisplayRow{"Reda", "x"}); }, "red"},
      {"a row removed", [](Rows& r) { r.erase(r.begin() + 1); }, "red"},
      {"the list shrinks", [](Rows& r) { r.resize(2); }, "red"},
      {"the list grows", [](Rows& r) { r.push_back({"ALFRED"}), r.push_back({"\xC3\x84nna", "n\xFF"}); }, "red"},
      {"invalid text in a note", [](Rows&) {}, "\xC3\xA4nna"},
      {"the same text in another row", [](Rows& r) { r[0] = r.back(); }, "\xC3\x84nna"},
  };
  // This display lives through all steps, so text kept for a row that has since moved, changed or
  // gone would show up as a difference from the fresh one.
  OrvantaTableDisplay kept;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(rows);
    OrvantaTableDisplay fresh;
    fresh.rebuild(rows, s.query);
    kept.rebuild(rows, s.query);
    EXPECT_EQ(kept._filteredRows, fresh._filteredRows);
    // Clearing the query takes the display out of search, so the next step also checks that kept
    // text is right after a rebuild without one.
    kept.rebuild(rows, "");
  }
}

TEST(TableDisplay, FlaggedAndNotesTabs) {
  // Only a marker of exactly "1" counts as flagged, so row D with "11" is left out.
  Rows rows = {{"A", "", "0", "1"}, {"B", "  "}, {"C", ""}, {"D", "x", "0", "11"}, {"E"}};
  OrvantaTableDisplay t;
  t._captureFilter = 1;
  t.rebuild(rows, "");
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{0}));
  t._captureFilter = 2;
  t.rebuild(rows, "");
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{1, 3}));  // a note of spaces counts
}

TEST(TableDisplay, StableSortBothWays) {
  Rows rows = {{"bob", "", "2"}, {"Amy", "", "5", "1"}, {"BOB", "", "2"}, {"carl", "", "0", "1"}, {}};
  OrvantaTableDisplay t;
  // No sort key is set yet, and the rows are sorted by name.
  t._sortMode = 1;
  t.rebuild(rows, "");
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{4, 1, 0, 2, 3}));
  t._sortMode = 2;
  t.rebuild(rows, "");
  // Descending is not the ascending result read backwards: "bob" and "BOB" are equal and keep
  // their list order in both directions.
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{3, 0, 2, 1, 4}));  // bob before BOB both ways
  t._sortKey = "count";
  t.rebuild(rows, "");
  // The row without cells counts as 0 photos and so ties with carl, who stands before it in the
  // list.
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{1, 0, 2, 3, 4}));
  t._sortKey = "marker";
  t._sortMode = 1;
  t.rebuild(rows, "");
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{0, 2, 4, 1, 3}));
}

TEST(TableDisplay, InjectedNameRanksDecideTheOrder) {
  Rows rows = {{"b"}, {"a"}, {"c\xFF"}, {}, {"b"}};
  OrvantaTableDisplay t;
  t._sortMode = 1;
  // These are views and not copies, so the text they point to must still exist when they are
  // compared below.
  std::vector<std::string_view> asked;
  auto reversed = [&](const std::vector<std::string_view>& names) {
    asked = names;
    std::vector<int64_t> r;
    // Negating the first byte turns the alphabet round: "b" gets -98 and "a" gets -97, so "b"
    // sorts first. The cast keeps bytes above 127 from turning negative.
    for (auto n : names) r.push_back(n.empty() ? 0 : -static_cast<int64_t>(static_cast<unsigned char>(n[0])));
    return r;
  };
  t.rebuild(rows, "", reversed);
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{0, 4, 1, 2, 3}));  // invalid text and no cells count as ""
  EXPECT_EQ(asked, (std::vector<std::string_view>{"b", "a", "", "", "b"}));
  t._sortMode = 2;
  t.rebuild(rows, "", reversed);
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{2, 3, 1, 0, 4}));  // equal ranks keep list order

  // Ranks far apart (counted into place no longer) sort the same way.
  Rows five = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}};
  auto spread = [](const std::vector<std::string_view>&) {
    return std::vector<int64_t>{INT64_MAX, INT64_MIN, 0, INT64_MIN, 1'000'000'000'000};
  };
  t._sortMode = 1;
  t.rebuild(five, "", spread);
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{1, 3, 2, 4, 0}));
  t._sortMode = 2;
  t.rebuild(five, "", spread);
  EXPECT_EQ(t._filteredRows, (std::vector<int64_t>{0, 4, 2, 1, 3}));
}

// Clicks on one column go from ascending to descending and back to list order, which is sort mode
// 0. The arrow appears only on the column that is sorted.
TEST(TableDisplay, HeaderClickCycle) {
  OrvantaTableDisplay t;
  EXPECT_EQ(t.nameColumnTitle(), "Name");
  EXPECT_EQ(t.clickColumn("col0").value(), "Sorted by name (ascending).");
  EXPECT_EQ(t.nameColumnTitle(), "Name  \u2191");
  EXPECT_EQ(t.countColumnTitle(), "Count");
  EXPECT_EQ(t.clickColumn("col0").value(), "Sorted by name (descending).");
  EXPECT_EQ(t.nameColumnTitle(), "Name  \u2193");
  EXPECT_EQ(t.clickColumn("col0").value(), "Original list order.");
  EXPECT_EQ(t._sortMode, 0);
  EXPECT_EQ(t.nameColumnTitle(), "Name");
  EXPECT_EQ(t.clickColumn("count").value(), "Sorted by photo count (ascending).");
  EXPECT_EQ(t.countColumnTitle(), "Count  \u2191");
  // Another column starts at ascending, although a second click on "count" would have given
  // descending.
  EXPECT_EQ(t.clickColumn("marker").value(), "Sorted by bookmarks (ascending).");
  // These columns cannot be sorted; a click on them leaves the current key and direction alone.
  EXPECT_FALSE(t.clickColumn("backup").has_value());
  EXPECT_FALSE(t.clickColumn("online").has_value());
  EXPECT_EQ(t._sortKey.value(), "marker");
  EXPECT_EQ(t._sortMode, 1);
}

TEST(TableDisplay, SummaryPlurals) {
  struct Case {
    Rows rows;
    const char* text;
    const char* tooltip;
  } cases[] = {
      {{}, "", "0 names in the list \u2014 0 with photos, 0 photos total on disk."},
      {{{"A"}}, "1 item", "1 name in the list \u2014 0 with photos, 0 photos total on disk."},
      {{{"A", "", "1"}, {"B"}}, "2 items  |  1 captured  |  1 photo",
       "2 names in the list \u2014 1 with photos, 1 photos total on disk."},
      {{{"A", "", "3"}, {"B", "", "2x"}}, "2 items  |  2 captured  |  5 photos",
       "2 names in the list \u2014 2 with photos, 5 photos total on disk."},
  };
  // Parts that would be zero are left out of the short text but stay in the tooltip. A count of
  // "2x" is read as 2, which gives 3 + 2 = 5 photos.
  for (const auto& c : cases) {
    auto s = OrvantaTableDisplay::listSummary(c.rows);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.tooltip, c.tooltip);
  }
}

TEST(TableDisplay, SelectionSummaryAndTotals) {
  Rows rows = {row7("A", "S", "", "1"), row7("B", "S", "", "0"), row7("C", "S", "", "4")};
  OrvantaTableDisplay t;
  t.rebuild(rows, "");  // heading at 0
  // One person is not enough for this summary, whereas the totals below accept a single row if it
  // has photos.
  EXPECT_FALSE(t.selectionSummary(rows, {1}).has_value());
  EXPECT_FALSE(t.selectionSummary(rows, {0, 9}).has_value());  // a heading and nothing
  // Display row 0 is the heading and is not counted, which leaves A, B and C with 1, 0 and 4
  // photos.
  auto s = t.selectionSummary(rows, {0, 1, 2, 3});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->shortText, "3 selected  |  2 with photos");
  EXPECT_EQ(s->longText, "3 names selected \u2014 2 with photos, 1 empty, 5 photos between them.");
  EXPECT_EQ(t.selectionTotalsStatus(rows, {1, 2}).value(), "Selected: 2 rows \u2014 1 with photos, 1 photo total.");
  EXPECT_EQ(t.selectionTotalsStatus(rows, {0, 1}).value(), "Selected: 1 row \u2014 1 with photos, 1 photo total.");
  // Display row 2 is B, who has no photos, so there is no total to report.
  EXPECT_FALSE(t.selectionTotalsStatus(rows, {2}).has_value());
}

// The first argument is the direction and the second the current display row, with -1 for no
// selection.
TEST(TableDisplay, ArrowMovesSkipHeadings) {
  Rows rows = {row7("A", "S"), row7("B", "S"), row7("C", "T"), row7("D", "T")};
  OrvantaTableDisplay t;
  t.rebuild(rows, "");
  ASSERT_EQ(t._filteredRows, (std::vector<int64_t>{-1, 0, 1, -2, 2, 3}));
  EXPECT_EQ(t.moveTarget(1, 2).value(), 4);   // down over a heading
  EXPECT_FALSE(t.moveTarget(-1, 1).has_value());  // up from the first row under the first heading
  EXPECT_EQ(t.moveTarget(-1, 4).value(), 2);
  EXPECT_EQ(t.moveTarget(1, -1).value(), 1);  // nothing selected: first row, heading skipped
  // Upwards with nothing selected begins at the last row.
  EXPECT_EQ(t.moveTarget(-1, -1).value(), 5);
  EXPECT_EQ(t.moveTarget(1, 5).value(), 5);   // stays on the last row
  OrvantaTableDisplay empty;
  EXPECT_FALSE(empty.moveTarget(1, -1).has_value());
}

TEST(TableDisplay, CellTextsForPeopleAndStaleRows) {
  Rows rows = {{"Ann", "n", "3", "1"}, {"Bo", "", "0"}};
  OrvantaTableDisplay t;
  t.rebuild(rows, "");
  EXPECT_EQ(t.cellText(rows, 0, "col0"), "Ann");
  EXPECT_EQ(t.cellText(rows, 0, "count"), "3");
  // A count of zero is shown as a blank cell.
  EXPECT_EQ(t.cellText(rows, 1, "count"), "");
  EXPECT_EQ(t.cellText(rows, 0, "marker"), "");
  // The callback supplies text for a column the display does not fill itself; it receives the
  // model row and the column ID, here 0 and "online".
  EXPECT_EQ(t.cellText(rows, 0, "online", [](int64_t m, std::string_view id) {
    return std::to_string(m) + std::string(id);
  }), "0online");
  // The mapping still points to model row 1, which this list no longer has, so the lookup must
  // check the range first.
  Rows shorter = {{"Ann"}};
  EXPECT_EQ(t.cellText(shorter, 1, "col0"), "");  // a redraw before the rebuild
}

}  // namespace
