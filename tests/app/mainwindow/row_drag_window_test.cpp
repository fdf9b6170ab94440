// Dragging names in the names table: what the table's drop steps answer and
// do, called with the drag's data (the offscreen platform has no drag loop).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "kit/table_view.h"
#include "kit/text_field.h"
#include "list/name_order.h"
#include "platform/notifications/notification_center.h"
#include <filesystem>
#include <fstream>
#include "platform/mainloop/main_queue.h"
#include "tests/support/sandbox_home.h"

namespace {

// Counts saves and keeps statuses and move requests in lists, so a test can tell a drop that
// changed the list from one that was refused or only asked a question.
class DragHost : public OrvantaMainWindowHost {
 public:
  std::vector<OrvantaDisplayRow> _rows;
  long _selected = -1;
  int saves = 0, pathSaves = 0;
  std::vector<QString> statuses;
  std::vector<std::pair<long, QString>> moves;

  std::vector<OrvantaDisplayRow>& rows() override { return _rows; }
  long& selectedRow() override { return _selected; }
  // Open to the tests, which add a tag while the window is running; labels and states take their
  // length from it, so the three lists stay equally long.
  std::vector<std::string> suffixes{"_FR"};
  std::vector<std::string> tagSuffixes() const override { return suffixes; }
  std::vector<std::string> tagLabels() const override { return std::vector<std::string>(suffixes.size(), "T"); }
  std::vector<bool> tagStates() const override { return std::vector<bool>(suffixes.size(), false); }
  void setTagStates(const std::vector<bool>&) override {}
  // Goes through the suffixes once, in list order, so the order matters when a name carries two.
  // With _FR and then _BW, "Ann_BW_FR" becomes "Ann", but "Ann_FR_BW" loses only _BW. A name that
  // is nothing but a suffix is kept, since the result must not be empty.
  std::string orvantaBaseName(std::string_view name, std::set<std::string>*) const override {
    std::string s(name);
    for (const std::string& t : suffixes)
      if (s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0) s.resize(s.size() - t.size());
    return s;
  }
  std::string suffixedFolderNameFor(const std::string& cleaned) const override { return cleaned; }
  std::string plainNameFromEditedValue(const std::string& e) const override { return e; }
  void saveGridToDisk() override { ++saves; }
  void savePersistentPaths() override { ++pathSaves; }
  QString target;
  OrvantaSyncBackupDirs backups;
  QString targetDir() const override { return target; }
  OrvantaSyncBackupDirs syncBackupDirs() const override { return backups; }
  void setStatus(const QString& text, const QString&) override { statuses.push_back(text); }
  // Records the question instead of showing it, so the row and the target name can be compared
  // later.
  void promptMoveFromRowToName(long row, const QString& target) override { moves.emplace_back(row, target); }
};

// The tests read the name at index 0 and the section at index 6, so the fields between them must
// keep their places.
OrvantaDisplayRow person(std::string name, std::string section = "") {
  return {std::move(name), "", "0", "", "", "", std::move(section)};
}

// Runs the window on a hand-driven clock: work put off to the main executor waits until a test
// calls runReady or advance, which makes "later" something a test can check.
class RowDragWindow : public ::testing::Test {
 protected:
  // The clock goes in before build creates a window, so timers and deferred calls land on it from
  // the start.
  void SetUp() override { orvanta::setMainExecutorForTesting(&clock); }
  void TearDown() override {
    // The window goes first, while its executor is still the clock; only then is the real one put
    // back.
    win.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  void build(std::vector<OrvantaDisplayRow> rows) {
    host._rows = std::move(rows);
    win = std::make_unique<OrvantaMainWindow>(host);
    win->buildUI();
    QApplication::processEvents();
  }
  // A drag of a display row, as the table starts it.
  std::unique_ptr<QMimeData> drag(long displayRow) {
    auto data = std::make_unique<QMimeData>();
    // A false answer means the row cannot be dragged, as with a heading, and the test sees that as
    // a null pointer.
    if (!win->writeRowsForDrag({displayRow}, data.get())) return nullptr;
    return data;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : host._rows) out.push_back(r[0]);
    return out;
  }
  orvanta::ManualExecutor clock;
  DragHost host;
  std::unique_ptr<OrvantaMainWindow> win;
};

using P = OrvantaDropPosition;
using Op = OrvantaDragOperation;

TEST_F(RowDragWindow, ANameDroppedBetweenRowsMovesThereAndIsSelectedAndSaved) {
  // Display rows: 0 heading S, 1 Ann, 2 Bo, 3 heading T, 4 Cy, 5 Di.
  build({person("Ann", "S"), person("Bo", "S"), person("Cy", "T"), person("Di", "T")});
  // Four names and two section headings make six display rows, so display and model numbers
  // differ: Ann is display row 1 but model row 0.
  ASSERT_EQ(win->_tableModel->rowCount(), 6);
  EXPECT_EQ(drag(0), nullptr);  // a heading is not dragged
  EXPECT_EQ(drag(3), nullptr);

  auto d = drag(1);
  ASSERT_NE(d, nullptr);
  // The drag carries the model row, not the display row it was started from.
  EXPECT_EQ(d->data(kOrvantaRowDragType), "0");
  EXPECT_EQ(win->validateRowDrop(d.get(), 4, P::Above), Op::Move);
  // Above the heading T, or above its first row: in front of Cy.
  EXPECT_TRUE(win->acceptRowDrop(d.get(), 3, P::Above));
  // Ann leaves index 0 and Cy moves up from 2 to 1, so "in front of Cy" puts Ann at index 1, which
  // is where the selection follows her.
  EXPECT_EQ(names(), (std::vector<std::string>{"Bo", "Ann", "Cy", "Di"}));
  EXPECT_EQ(host._rows[1][6], "S");  // keeps its section
  EXPECT_EQ(host._selected, 1);
  EXPECT_EQ(host.saves, 1);
  EXPECT_GE(host.pathSaves, 1);
  // Checked through the table as well, since host._selected is a model row and the table's own
  // selection is a display row.
  EXPECT_EQ(win->display().modelRowForDisplayRow(win->tableSelectedRow()), 1);

  // Just above or below itself: taken, nothing changes.
  d = drag(2);  // Ann, row 1 now
  // Ann sits at display row 2, so above 2 and above 3 both name the place she already has. The
  // drop counts as accepted, but the save count stays at 1.
  EXPECT_TRUE(win->acceptRowDrop(d.get(), 2, P::Above));
  EXPECT_TRUE(win->acceptRowDrop(d.get(), 3, P::Above));
  EXPECT_EQ(names(), (std::vector<std::string>{"Bo", "Ann", "Cy", "Di"}));
  EXPECT_EQ(host.saves, 1);

  // After the last row: the end of the list.
  d = drag(1);  // Bo
  // rowCount is one past the last display row and stands for the end of the list.
  EXPECT_TRUE(win->acceptRowDrop(d.get(), win->_tableModel->rowCount(), P::Above));
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Cy", "Di", "Bo"}));
}

TEST_F(RowDragWindow, NoReorderUnderASearchAFilterOrASort) {
  build({person("Ann"), person("Bob"), person("Cleo")});
  // Taken before the search starts, so the refusals below come from the state of the list and not
  // from a drag that failed to start.
  auto d = drag(0);
  win->_searchField->setText("o");
  win->searchTextChanged();
  ASSERT_TRUE(win->isSearchActive());
  EXPECT_EQ(win->validateRowDrop(d.get(), 1, P::Above), Op::None);
  EXPECT_FALSE(win->acceptRowDrop(d.get(), 1, P::Above));
  // The refused drop tells the user why; the text names all three conditions, whichever of them
  // applies.
  EXPECT_EQ(host.statuses.back(),
            "To reorder rows, set the filter to Show: All, clear the search, and use original sort order.");
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob", "Cleo"}));
  win->clearSearch();
  // Sort and filter are each set alone, with the other at its default, so each is shown to block
  // the reorder without help.
  win->display()._sortMode = 1;
  EXPECT_EQ(win->validateRowDrop(d.get(), 1, P::Above), Op::None);
  win->display()._sortMode = 0;
  win->display()._captureFilter = 2;
  EXPECT_EQ(win->validateRowDrop(d.get(), 1, P::Above), Op::None);
}

TEST_F(RowDragWindow, ANameOntoAnotherPersonAsksToMoveThePhotosLater) {
  // Ann and Ann_FR share the base name Ann because _FR is a tag here; Bob is another person.
  build({person("Ann"), person("Ann_FR"), person("Bob")});
  auto d = drag(0);
  EXPECT_EQ(win->validateRowDrop(d.get(), 0, P::On), Op::None);  // onto itself
  EXPECT_EQ(win->validateRowDrop(d.get(), 1, P::On), Op::None);  // the same person, a tag apart
  // Copy rather than Move: the names in the list stay where they are, and only the photos are in
  // question.
  EXPECT_EQ(win->validateRowDrop(d.get(), 2, P::On), Op::Copy);
  EXPECT_FALSE(win->acceptRowDrop(d.get(), 0, P::On));
  EXPECT_TRUE(win->acceptRowDrop(d.get(), 2, P::On));
  EXPECT_TRUE(host.moves.empty());  // asked after the drop has finished
  // Runs the call the drop left on the executor. Asking inside the drop would hold up the drag
  // that is still finishing.
  clock.runReady();
  ASSERT_EQ(host.moves.size(), 1u);
  EXPECT_EQ(host.moves[0], std::make_pair(0L, QString("Bob")));
  // Asking changes no row, so nothing is saved.
  EXPECT_EQ(host.saves, 0);
}

TEST_F(RowDragWindow, ADragWhosePersonIsGoneOrWhoseTextNamesNoRowChangesNothing) {
  // Without sections there are no headings, so display rows and model rows have the same numbers.
  build({person("Ann"), person("Bob"), person("Cleo")});
  auto d = drag(1);  // Bob
  // A photo for a new name put a row in front during the drag: Bob moves.
  host._rows.insert(host._rows.begin(), person("Dora"));
  // The rows were changed behind the window's back, so the display has to be rebuilt before its
  // row numbers mean anything again.
  win->applySearchFilter();
  EXPECT_TRUE(win->acceptRowDrop(d.get(), 4, P::Above));
  EXPECT_EQ(names(), (std::vector<std::string>{"Dora", "Ann", "Cleo", "Bob"}));
  // Bob is gone now: refused, though "1" is still a row.
  d = drag(3);
  host._rows.pop_back();
  win->applySearchFilter();
  EXPECT_EQ(win->validateRowDrop(d.get(), 0, P::On), Op::None);
  EXPECT_FALSE(win->acceptRowDrop(d.get(), 0, P::Above));
  EXPECT_FALSE(win->acceptRowDrop(d.get(), 0, P::On));
  // Text from elsewhere.
  QMimeData foreign;
  // The number is a valid row, but nothing ties it to a drag from this table, so a number alone is
  // not enough to move a person.
  foreign.setData(kOrvantaRowDragType, "1");
  EXPECT_FALSE(win->acceptRowDrop(&foreign, 0, P::Above));
  foreign.setData(kOrvantaRowDragType, "nobody");
  EXPECT_EQ(win->validateRowDrop(&foreign, 2, P::On), Op::None);
  EXPECT_EQ(names(), (std::vector<std::string>{"Dora", "Ann", "Cleo"}));
  // Lets deferred work run before the check, since a wrongly accepted drop onto a name would ask
  // only now.
  clock.runReady();
  EXPECT_TRUE(host.moves.empty());
}

TEST_F(RowDragWindow, ListFilesDroppedAnywhereGoToTheImportEvenUnderASearch) {
  build({person("Ann")});
  QMimeData files;
  // Two list files around a photo: the photo is left out, and the upper-case ending of c.CSV
  // counts like a lower-case one.
  files.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b.jpg"), QUrl::fromLocalFile("/tmp/c.CSV")});
  EXPECT_TRUE(win->_importDroppedListFiles);  // the list's import
  // Without an import function the files have nowhere to go, so the drop must be turned down
  // already while hovering.
  win->_importDroppedListFiles = nullptr;
  EXPECT_EQ(win->validateRowDrop(&files, 0, P::On), Op::None);  // nobody to import
  QStringList imported;
  win->_importDroppedListFiles = [&](const QStringList& p) { imported = p; };
  // A search blocks reordering but not importing, as an import does not depend on where the files
  // land.
  win->_searchField->setText("zz");
  win->searchTextChanged();
  EXPECT_EQ(win->validateRowDrop(&files, 0, P::Above), Op::Copy);
  EXPECT_TRUE(win->acceptRowDrop(&files, 0, P::On));
  EXPECT_EQ(imported, (QStringList{"/tmp/a.txt", "/tmp/c.CSV"}));
  QMimeData photos;
  photos.setUrls({QUrl::fromLocalFile("/tmp/b.jpg")});
  // A drop made up of photos alone has no list file left after the sorting out, so it is refused.
  EXPECT_EQ(win->validateRowDrop(&photos, 0, P::Above), Op::None);
  EXPECT_FALSE(win->acceptRowDrop(&photos, 0, P::Above));
}

TEST_F(RowDragWindow, TheModelMapsQtsDropPlaces) {
  build({person("Ann"), person("Bob"), person("Cleo")});
  auto* model = win->_tableModel;
  EXPECT_TRUE(model->mimeTypes().contains(kOrvantaRowDragType));
  // Qt hands the data over to the caller, so the pointer has to own it. The index is in column 1,
  // which shows that a drag can start outside the first column.
  std::unique_ptr<QMimeData> d(model->mimeData({model->index(0, 1)}));
  ASSERT_NE(d, nullptr);
  // Between rows (row 2), onto a row (parent 2), on the empty part (neither).
  EXPECT_TRUE(model->canDropMimeData(d.get(), Qt::MoveAction, 2, 0, {}));
  EXPECT_TRUE(model->canDropMimeData(d.get(), Qt::CopyAction, -1, -1, model->index(2, 0)));
  // No row and no parent is how Qt reports the empty part below the rows; it is taken as the end
  // of the list, so Ann moves from first to last.
  EXPECT_TRUE(model->dropMimeData(d.get(), Qt::MoveAction, -1, -1, {}));
  EXPECT_EQ(names(), (std::vector<std::string>{"Bob", "Cleo", "Ann"}));
  // Qt asks the invalid root index for its flags when a drop is not on an item; without this one
  // it would refuse drops between rows and on the empty part.
  EXPECT_TRUE(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
}

TEST_F(RowDragWindow, TheSyncTabAsksEveryFourSecondsAndRecountsEveryThirdTick) {
  namespace fs = std::filesystem;
  const fs::path root = orvanta::test::makeTempDir("syncview");
  fs::create_directories(root / "t" / "Ann");
  fs::create_directories(root / "b" / "Ann");
  // The same name and content in both folders makes this photo count as backed up, which gives the
  // 1/1 further down.
  std::ofstream(root / "t" / "Ann" / "Ann_0001.jpg") << "12345";
  std::ofstream(root / "b" / "Ann" / "Ann_0001.jpg") << "12345";
  host.target = QString::fromStdString((root / "t").string());
  host.backups.first = QString::fromStdString((root / "b").string());
  build({{"Ann", "", "1"}, {"Bob", "", "0"}});
  int requests = 0, observer = 0;
  // The address of a local variable serves as the key, and the lambda refers to locals, so the
  // observer has to be removed before the test returns.
  OrvantaNotificationCenter::defaultCenter().addObserver("OrvantaOnlineSyncStatusRequest", &observer,
                                                         [&](const OrvantaNotification&) { ++requests; });
  std::vector<std::function<void()>> recounts;  // held, as the pool would
  // Holding the jobs lets the test look at the cells while a count is under way and decide which
  // count ever finishes.
  win->_syncRecountRunner = [&](std::function<void()> fn) { recounts.push_back(std::move(fn)); };
  auto text = [&](long m, const char* column) { return win->syncCellTextForModelRow(m, column); };

  win->tabClicked(3);
  EXPECT_EQ(win->_tableModel->columnIdentifiers().mid(3), (QStringList{"backup", "online"}));
  EXPECT_EQ(requests, 1);
  ASSERT_EQ(recounts.size(), 1u);
  EXPECT_EQ(text(0, "backup"), "…");  // counting
  EXPECT_EQ(text(1, "backup"), "");
  EXPECT_EQ(text(0, "online"), "—");  // no answer from the online side yet
  // Runs the first count by hand and then lets events through before the cells are read.
  recounts[0]();
  QApplication::processEvents();
  EXPECT_EQ(text(0, "backup"), "1/1");
  EXPECT_EQ(win->_tableModel->data(win->_tableModel->index(0, 3)).toString(), "1/1");

  for (int tick = 1; tick <= 6; ++tick) clock.advance(4);
  // A request on every tick and with every refresh (ticks 3 and 6). Tick 3's
  // recount has not reported, so tick 6 (12 s later) starts none.
  EXPECT_EQ(requests, 1 + 6 + 2);
  // The count from opening the tab and the one from tick 3.
  EXPECT_EQ(recounts.size(), 2u);
  for (int tick = 7; tick <= 12; ++tick) clock.advance(4);
  // At tick 12 it has been silent for 36 s: it no longer blocks.
  EXPECT_EQ(requests, 1 + 12 + 4);
  EXPECT_EQ(recounts.size(), 3u);

  win->tabClicked(0);
  const int before = requests;
  // Forty seconds would be ten ticks; leaving the tab must stop them all.
  clock.advance(40);
  EXPECT_EQ(requests, before);
  OrvantaNotificationCenter::defaultCenter().removeObservers(&observer);
}

TEST_F(RowDragWindow, TheOnlineCellsFollowEveryStatusAndTheTags) {
  build({{"Ann", "", "4"}, {"Bob", "", "1"}});
  auto status = [](const QVariantMap& folders) {
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineSyncStatus",
                                                    {{"folders", folders}, {"configured", true}});
  };
  auto text = [&](long m) { return win->syncCellTextForModelRow(m, "online"); };
  // Folder names match without regard to case and tagged folders count towards their person: 2
  // from "ann" and 1 from "Ann_FR" make 3 of Ann's 4. The pending photo is not counted as
  // uploaded.
  status({{"ann", QVariantMap{{"uploaded", 2}}},
          {"Ann_FR", QVariantMap{{"uploaded", 1}, {"pending", 1}}},
          {"Bob_BW", QVariantMap{{"uploaded", 1}}}});
  EXPECT_EQ(text(0), "3/4");
  EXPECT_EQ(text(1), "…") << "Bob_BW is no folder of Bob's while _BW is no tag";
  // No new status is posted, so the cell has to apply the current tags to the folders it already
  // knows.
  host.suffixes.push_back("_BW");
  EXPECT_EQ(text(1), "1/1");
  // A status replaces the one before rather than adding to it: Ann reads 4/4, not 7/4, and Bob,
  // now without a folder, goes back to the waiting sign.
  status({{"Ann", QVariantMap{{"uploaded", 4}}}});
  EXPECT_EQ(text(0), "4/4");
  EXPECT_EQ(text(1), "…");
}

TEST_F(RowDragWindow, TheSyncCountsLeaveANameBeingTypedAlone) {
  namespace fs = std::filesystem;
  const fs::path root = orvanta::test::makeTempDir("syncedit");
  fs::create_directories(root / "t" / "Ann");
  std::ofstream(root / "t" / "Ann" / "Ann_0001.jpg") << "12345";
  host.target = QString::fromStdString((root / "t").string());
  // The backup is the target folder itself, so its one photo is found there too and the count
  // comes out as 1/1.
  host.backups.first = host.target;
  build({{"Ann", "", "1"}, {"Bob", "", "0"}});
  std::vector<std::function<void()>> recounts;
  win->_syncRecountRunner = [&](std::function<void()> fn) { recounts.push_back(std::move(fn)); };
  // The window is shown because the editor's visibility is checked at the end, and a child of a
  // hidden window is never visible.
  win->_window->show();
  win->tabClicked(3);
  const QStringList ids = win->_tableModel->columnIdentifiers();
  auto cell = [&](long row, const char* id) { return win->_tableModel->index(int(row), int(ids.indexOf(id))); };
  win->_table->edit(cell(1, "col0"));
  // QPointer turns null when the editor is destroyed, so a model reset, which makes a view drop
  // its editors, would be caught below instead of leaving a dangling pointer.
  QPointer<QLineEdit> editor = win->_table->viewport()->findChild<QLineEdit*>();
  ASSERT_TRUE(editor) << "the name's editor is open";
  editor->setText("Bobby");

  // The online side's answer and the backup recount that follow.
  OrvantaNotificationCenter::defaultCenter().post(
      "OrvantaOnlineSyncStatus", {{"folders", QVariantMap{{"Ann", QVariantMap{{"uploaded", 1}}}}}, {"configured", true}});
  ASSERT_EQ(recounts.size(), 1u);
  recounts[0]();
  QApplication::processEvents();
  // The cells of Ann's row have changed, which shows that the update took place while Bob's name
  // was still open.
  EXPECT_EQ(win->_tableModel->data(cell(0, "online")).toString(), "1/1");
  EXPECT_EQ(win->_tableModel->data(cell(0, "backup")).toString(), "1/1");
  ASSERT_TRUE(editor) << "the editor is still there";
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->text(), "Bobby");
}

}  // namespace

// A long list's keys are made on the pool; a search or sort before they come
// back, and one after the list was edited while they were made, still shows
// what keys made on the spot show.
TEST_F(RowDragWindow, KeysMadeAtLoadShowWhatKeysMadeOnTheSpotShow) {
  std::vector<OrvantaDisplayRow> rows;
  // 37 and 1500 share no factor, so each number from 0 to 1499 appears once, out of order: row 1
  // is "Émile 37", row 2 "emile 74". Every fifth row also has a second field. Its string is split
  // because the letter e would otherwise be read as part of the hex escape.
  for (int i = 0; i < 1500; ++i)
    rows.push_back({(i % 2 ? "\xC3\x89mile " : "emile ") + std::to_string((i * 37) % 1500),
                    i % 5 ? "" : "Stra\xC3\x9F" "e", "0"});
  build(rows);
  std::vector<std::function<void()>> keying;  // held, as the pool would
  // Set after build, so the job held here is the one from the makeListKeys call below.
  win->_listKeysRunner = [&](std::function<void()> fn) { keying.push_back(std::move(fn)); };
  win->makeListKeys();
  ASSERT_EQ(keying.size(), 1u);

  // Goes through the window and so uses whatever keys it has at that moment; the result is the
  // list of rows shown, in order.
  auto shown = [&](const char* search, int sortMode) {
    win->display()._sortMode = sortMode;
    win->_searchField->setText(QString::fromUtf8(search));
    win->applySearchFilter();
    return win->display()._filteredRows;
  };
  // The yardstick: a new display and a new name order, which hold nothing from earlier and work
  // from the rows as they are now.
  auto fresh = [&](const char* search, int sortMode) {
    OrvantaLocalizedNameOrder order;
    OrvantaTableDisplay d;
    d._sortMode = sortMode;
    d.rebuild(host._rows, search, [&](const std::vector<std::string_view>& n) { return order.ranks(n); });
    return d._filteredRows;
  };
  EXPECT_EQ(shown("\xC3\xA9mile 12", 0), fresh("\xC3\xA9mile 12", 0));  // before the keys arrive
  host._rows[3][0] = "\xC3\x84mile 9";                                // edited while they are made
  host._rows[4][1] = "Ost";
  // A row in front shifts all others by one, so keys matched by position alone would belong to the
  // wrong names.
  host._rows.insert(host._rows.begin(), OrvantaDisplayRow{"Zo\xC3\xAB", "", "0"});
  // The job ends first, then the executor and the event loop get their turn, so the finished keys
  // have reached the window before the comparisons.
  keying[0]();
  clock.runReady();
  QApplication::processEvents();
  // The searches cover the whole list, untouched rows, the renamed row, the changed second field
  // ("ost") and the inserted row ("zo"); with three sort modes that makes 21 comparisons.
  for (const char* search : {"", "\xC3\xA9mile 12", "\xC3\xA4mile", "strasse", "stra\xC3\x9F", "ost", "zo"})
    for (int sortMode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(search) + " " + std::to_string(sortMode));
      EXPECT_EQ(shown(search, sortMode), fresh(search, sortMode));
    }
}
