/*
 * Checks what the model reads from and writes to the cells of its grid rows, and the name lists it
 * derives from them. A row is a plain list of texts that may be short, so getters give a default
 * for a missing cell and setters lengthen the row. The tests put rows straight into _rows and then
 * call the model. Order matters in two places: the duplicate set is kept until a posted task
 * clears it, and the names to publish are compared with those given out last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/text.h"
#include "list/core/grid_row.h"
#include "list/core/list_model.h"

namespace {

struct SkipCase {
  const char* cell;
  OrvantaSkipSet expected;
};

TEST(SkipSet, DecodesEveryStoredForm) {
  // Besides the skip form there are two short codes: "1" for om, b1 and b2, "2" for om alone. "11"
  // is not a code and skips nothing. The prefix must be lower case; the parts after it keep their
  // case and spaces, and empty parts are dropped.
  const std::vector<SkipCase> cases = {
      {"", {}},
      {"1", {"om", "b1", "b2"}},
      {"2", {"om"}},
      {"skip:om", {"om"}},
      {"skip:,om,,b1", {"om", "b1"}},
      {"skip:", {}},
      {"Skip:om", {}},
      {"SKIP:om", {}},
      {"skip: om", {" om"}},
      {"skip:OM", {"OM"}},
      {"3", {}},
      {"11", {}},
      {"om", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(orvantaDecodeSkipSet(c.cell), c.expected) << '"' << c.cell << '"';
}

TEST(SkipSet, EncodesSortedSkipFormOrEmpty) {
  EXPECT_EQ(orvantaEncodeSkipSet({}), "");
  EXPECT_EQ(orvantaEncodeSkipSet({"om", "b2"}), "skip:b2,om");
  EXPECT_EQ(orvantaEncodeSkipSet({"om", "b2", "b1"}), "skip:b1,b2,om");
}

TEST(ListRows, LegacyLocalCellIsRewrittenInSkipForm) {
  OrvantaListModel m;
  m._rows = {{"Ana", "", "0", "", "2"}};
  EXPECT_EQ(m.skipSetForModelRow(0), OrvantaSkipSet{"om"});
  EXPECT_TRUE(m.localOnlyForModelRow(0));
  m.setSkipSet({"om", "b2"}, 0);
  EXPECT_EQ(m._rows[0][4], "skip:b2,om");
  EXPECT_TRUE(m.modelRow(0, "b2"));
  EXPECT_FALSE(m.modelRow(0, "b1"));
  m.setSkipSet({}, 0);
  EXPECT_EQ(m._rows[0][4], "");
  EXPECT_GE(m._rows[0].size(), 5u);
}

TEST(ListRows, SettersGrowShortRowsAndGettersDefault) {
  OrvantaListModel m;
  m._rows = {{"Ana", "note"}, {"Ben", ""}};
  EXPECT_EQ(m.capturedForModelRow(0), 0);
  EXPECT_FALSE(m.markerForModelRow(0));
  EXPECT_TRUE(m.skipSetForModelRow(0).empty());

  m.setMarker(true, 0);
  // The marker is cell 3, so a row of two cells first gains an empty captured cell, which reads as
  // 0 below.
  EXPECT_EQ(m._rows[0], (OrvantaGridRow{"Ana", "note", "", "1"}));
  EXPECT_EQ(m.capturedForModelRow(0), 0);
  EXPECT_TRUE(m.markerForModelRow(0));
  m.setMarker(false, 0);
  EXPECT_EQ(m._rows[0][3], "");

  m.setCaptured(-3, 1);
  EXPECT_EQ(m._rows[1], (OrvantaGridRow{"Ben", "", "0"}));
  m.setCaptured(42, 1);
  EXPECT_EQ(m.capturedForModelRow(1), 42);

  m.setSkipSet({"b1"}, 1);
  EXPECT_EQ(m._rows[1].size(), 5u);
}

TEST(ListRows, OutOfRangeIndexesAreHarmless) {
  OrvantaListModel m;
  m._rows = {{"Ana", ""}};
  // One before the first row, one past the last and one far beyond; the setters must neither write
  // nor add a row.
  for (long row : {-1L, 1L, 100L}) {
    EXPECT_EQ(m.capturedForModelRow(row), 0);
    EXPECT_FALSE(m.markerForModelRow(row));
    EXPECT_TRUE(m.skipSetForModelRow(row).empty());
    EXPECT_FALSE(m.localOnlyForModelRow(row));
    m.setCaptured(5, row);
    m.setMarker(true, row);
    m.setSkipSet({"om"}, row);
  }
  EXPECT_EQ(m._rows, (std::vector<OrvantaGridRow>{{"Ana", ""}}));
}

TEST(ListRows, CapturedReadsLeadingDigitsOnly) {
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"0", 0},   {"12", 12},  {"12abc", 12}, {"abc", 0},  {"", 0},
      {" 5", 0},  {"-3", 0},   {"+4", 0},     {"007", 7},  {"3.9", 3},
      {"99999999999999999999999", INT64_MAX},
  };
  // Reading starts at the first character and stops at the first that is no digit, so " 5" and
  // "-3" give 0 and "3.9" gives 3. A number too large is held at INT64_MAX instead of wrapping.
  for (const auto& [cell, value] : cases) EXPECT_EQ(orvantaParseCaptured(cell), value) << cell;
}

TEST(ListRows, MarkerIsExactlyOne) {
  for (const char* cell : {"Yes", "11", "true", " 1", "0", ""}) {
    EXPECT_FALSE(orvantaRowMarker({"Ana", "", "0", cell})) << cell;
  }
  EXPECT_TRUE(orvantaRowMarker({"Ana", "", "0", "1"}));
}

TEST(ListRows, DuplicateSetFoldsCaseButNotSpaces) {
  OrvantaListModel m;
  m._rows = {{"Ana", ""}, {"ANA", ""}, {"Ben", ""}, {"Ben ", ""}, {"Éva", ""}, {"éva", ""}, {"", ""}, {"", ""}};
  // The set holds the case-folded name once, not its spellings. Empty names do not count as
  // duplicates, though two rows have one.
  EXPECT_EQ(m.duplicateNameSet(), (std::set<std::string>{"ana", "éva"}));
}

TEST(ListRows, DuplicateSetIsCachedUntilTheTurnEnds) {
  OrvantaListModel m;
  std::vector<std::function<void()>> posted;
  // The poster collects tasks instead of running them, so the test decides when the turn ends.
  m.setTurnPoster([&](std::function<void()> f) { posted.push_back(std::move(f)); });
  m._rows = {{"Ana", ""}, {"ana", ""}};
  EXPECT_EQ(m.duplicateNameSet().size(), 1u);
  m._rows.pop_back();
  EXPECT_EQ(m.duplicateNameSet().size(), 1u);  // same turn: the cached set
  ASSERT_EQ(posted.size(), 1u);
  posted.front()();
  EXPECT_TRUE(m.duplicateNameSet().empty());
}

TEST(ListRows, CachedSetClearTaskOutlivingTheModelDoesNothing) {
  std::function<void()> task;
  {
    OrvantaListModel m;
    m.setTurnPoster([&](std::function<void()> f) { task = std::move(f); });
    m._rows = {{"Ana", ""}};
    m.duplicateNameSet();
  }
  // The model is gone by now; the task must notice that rather than clear a cache in an object
  // that no longer exists.
  ASSERT_TRUE(task);
  task();
}

TEST(ListRows, BaseNamesAreCleanedStrippedAndUnique) {
  OrvantaListModel m;
  m._suffixes = {{"FR", "_FR", false}};
  m._rows = {
      {"Ana / B", "", "0", "", "skip:om"},
      {"  Ana / B  ", "", "0", "", "2"},
      {"Ben_FR", "", "0", "", "skip:b1,om"},
      {"Cleo", "", "0", "", "skip:b1"},
      {"_FR", "", "0", "", "1"},
      {"Dan", ""},
  };
  // The slash becomes a dash and outer spaces go, so the first two rows give one name. Ben_FR
  // loses its suffix, but _FR keeps it because nothing would be left.
  EXPECT_EQ(m.localOnlyBaseNames(), (std::vector<std::string>{"Ana - B", "Ben", "_FR"}));
  EXPECT_EQ(m.baseNamesSkippingDestination("b1"), (std::vector<std::string>{"Ben", "Cleo", "_FR"}));
  EXPECT_TRUE(m.baseNamesSkippingDestination("b2").size() == 1);
}

// A name too long for a folder has its photos in the folder of its cut
// form: the backups that skip the person and the online local-only rule see
// that folder as the person's too.
TEST(ListRows, ANameTooLongForAFolderAlsoSkipsAsItsCutForm) {
  OrvantaListModel m;
  const std::string longName = std::string(150, 'L') + std::string(30, 'x');
  m._rows = {{longName, "", "0", "", "skip:b1,om"}, {"Ben", "", "0", "", "skip:b1"}};
  const std::string cut = orvanta_fitted_folder_name(longName);
  ASSERT_NE(cut, longName);
  EXPECT_EQ(m.baseNamesSkippingDestination("b1"), (std::vector<std::string>{longName, cut, "Ben"}));
  EXPECT_EQ(m.localOnlyBaseNames(), (std::vector<std::string>{longName, cut}));
}

TEST(ListRows, LocalOnlyNamesArePublishedOnlyWhenChanged) {
  OrvantaListModel m;
  auto first = m.localOnlyNamesToPublish();
  ASSERT_TRUE(first);  // the first call always publishes, even nothing
  EXPECT_TRUE(first->empty());
  EXPECT_FALSE(m.localOnlyNamesToPublish());

  m._rows = {{"Ana", "", "0", "", "skip:om"}};
  auto second = m.localOnlyNamesToPublish();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::vector<std::string>{"Ana"});
  EXPECT_FALSE(m.localOnlyNamesToPublish());
}

TEST(ListRows, PlainNameLosesOnlyChipTextsAfterThreeSpaces) {
  const std::vector<OrvantaSuffixTag> tags = {{"FR", "_FR", true}, {"", "_X", true}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ana   DUPLICATE   NO UPLOAD", "Ana"},
      {"Ana DUPLICATE", "Ana DUPLICATE"},
      {"   LOCAL", "LOCAL"},
      {"Ana   FR", "Ana"},
      {"Ana   NO UPLOAD / BACKUP / BACKUP 2", "Ana"},
      {"Ana   NO BACKUP 2", "Ana"},
      {"Ana\xEF\xBF\xBC   LOCAL \n", "Ana"},
      {"  Ana  ", "Ana"},
      {"Ana    LOCAL", "Ana"},
      {"Ana  LOCAL", "Ana  LOCAL"},
      {"", ""},
  };
  // Several chips can go from one name, each behind at least three spaces; the two spaces in "Ana
  // LOCAL" keep the text. A chip alone stays as the name, trimmed.
  for (const auto& [in, out] : cases) EXPECT_EQ(orvantaPlainName(in, tags), out) << '"' << in << '"';
}

TEST(ListRows, RepairCountsOnlyChangedRows) {
  OrvantaListModel m;
  m._rows = {{"Ana   LOCAL", ""}, {"Ben", ""}, {"   DUPLICATE", ""}, {"Cleo \xEF\xBF\xBC", ""}};
  EXPECT_EQ(m.repairChipLeakedNames(), 3);
  EXPECT_EQ(m._rows[0][0], "Ana");
  EXPECT_EQ(m._rows[1][0], "Ben");
  EXPECT_EQ(m._rows[2][0], "DUPLICATE");  // a chip text alone is kept, only trimmed
  EXPECT_EQ(m._rows[3][0], "Cleo");
  // A second run finds nothing to change, so the repair can be repeated without eating further
  // into a name.
  EXPECT_EQ(m.repairChipLeakedNames(), 0);
}

TEST(ListRows, AddNameRowInsertsAfterSelection) {
  OrvantaListModel m;
  for (int i = 0; i < 10; ++i) m._rows.push_back({std::to_string(i), ""});
  EXPECT_EQ(m.addNameRow("New", 5), 6);
  EXPECT_EQ(m._rows[6], (OrvantaGridRow{"New", "", "0", ""}));
  // The list has 11 rows by now, so both -1 and, one row later, 99 put the name at the end.
  EXPECT_EQ(m.addNameRow("Last", -1), 11);
  EXPECT_EQ(m.addNameRow("Last2", 99), 12);
}

}  // namespace
