/*
 * Checks the name picker at three levels: its static matching alone, then the field, the table and
 * the rows shown as text changes, and at last the picker inside a running sheet. Names and labels
 * are parallel lists: the labels are shown, while the name at the same index goes into the field.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include "kit/name_picker.h"
#include "kit/sheets.h"

namespace {

QStringList shownLabels(const OrvantaSplitNamePicker& p) {
  QStringList out;
  for (int r = 0; r < p.numberOfRows(); ++r) out << p.labelForRow(r);
  return out;
}

// Calls the picker's handler directly after setting the text, so the filter has run when this
// returns.
void type(OrvantaSplitNamePicker& p, const QString& text) {
  p.field()->setText(text);
  p.fieldTextDidChange();
}

}  // namespace

TEST(NamePicker, MatchesAnyPartOfANameInListOrder) {
  const QStringList names = {"Anna", "Joanne", "Hannah", "Ana"};
  struct Case {
    const char* query;
    std::vector<int> expected;
  };
  // "Ana" has a single n and drops out for "ann". Case and outer blanks do not count, and an empty
  // query keeps the whole list.
  const std::vector<Case> cases = {
      {"ann", {0, 1, 2}}, {"ANN", {0, 1, 2}}, {"  ann \n", {0, 1, 2}}, {"", {0, 1, 2, 3}}, {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(OrvantaSplitNamePicker::indexesIn(names, c.query), c.expected) << c.query;
}

TEST(NamePicker, SelectingPutsTheNameNotTheLabelInTheFieldAndEditingFiltersAgain) {
  OrvantaSplitNamePicker p({"Anna", "Joanne", "Hannah", "Ana"},
                           {"Anna (12)", "Joanne (3)", "Hannah (0)", "Ana (1)"}, 412);
  EXPECT_EQ(p.size(), QSize(412, 200));
  EXPECT_EQ(p.field()->placeholderText(), "Type to search the list — or type a new name");
  EXPECT_EQ(p.numberOfRows(), 4);
  // A row past the end gives an empty label instead of failing.
  EXPECT_EQ(p.labelForRow(9), "");

  type(p, "ann");
  EXPECT_EQ(shownLabels(p), (QStringList{"Anna (12)", "Joanne (3)", "Hannah (0)"}));
  p.table()->selectRow(1);
  EXPECT_EQ(p.field()->text(), "Joanne");
  EXPECT_EQ(p.chosenName(), "Joanne");
  EXPECT_EQ(p.numberOfRows(), 3);  // selecting changes only the field

  type(p, "Jo");
  EXPECT_TRUE(p.table()->selectedItems().isEmpty());
  EXPECT_EQ(shownLabels(p), (QStringList{"Joanne (3)"}));

  type(p, "  Zoë Newname ");
  EXPECT_EQ(p.numberOfRows(), 0);
  // With no row left the typed text itself is the choice, trimmed outside but with its inner blank
  // kept.
  EXPECT_EQ(p.chosenName(), "Zoë Newname");
}

TEST(NamePicker, ADoubleClickOnARowAcceptsTheSheetAndBelowTheRowsDoesNothing) {
  auto* p = new OrvantaSplitNamePicker({"Anna", "Bob"}, {"Anna", "Bob"}, 412);
  long below = 0, onRow = 0;
  // The sheet call below blocks, so the clicks are queued first and run inside its loop.
  QTimer::singleShot(0, [&] {
    p->rowDoubleClicked(-1);  // below the last row
    p->rowDoubleClicked(5);
    below = OrvantaSheets::runningCount();
    p->rowDoubleClicked(1);
  });
  onRow = OrvantaSheets::runSheetWithTitle("Move Photos", "Whose photos?", {"Next…", "Cancel"}, -1, p);
  EXPECT_EQ(below, 1);  // still running after the clicks outside the rows
  EXPECT_EQ(onRow, 1000);
}
