/*
 * Drives the real main window against a fake host that owns the list, answers its questions from
 * canned values and records what it is asked to do. A test fills the host, calls build(), acts
 * through clicks, key presses or direct calls, then compares the host's records with the window's
 * own members. The window works on the host's row vector by reference, so both sides see a change
 * at once, but the table needs a rebuild to show one made behind its back. Display rows and model
 * rows are different numbers as soon as headings, a search, a tab or a sort order is in play, so
 * check which of the two a call takes.
 */
#include "app/mainwindow/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QHelpEvent>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "base/field_log.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/split_view.h"
#include "kit/theme.h"
#include "kit/themed_menu.h"
#include "list/core/export.h"
#include "list/core/grid_row.h"
#include "platform/preferences/preferences.h"
#include <QTimer>
#include "kit/table_view.h"
#include "kit/views.h"
#include "kit/styled_text.h"
#include "app/mainwindow/counter_text.h"
#include "app/mainwindow/names_table_model.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "tests/support/sandbox_home.h"

namespace fs = std::filesystem;

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the same namespace as
// QString. The macros open that namespace when Qt is built with one and are empty otherwise. With
// it a failed comparison prints the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Implements the host with plain public fields, so that a test can set an answer or read a record
// directly. Methods that would touch files, dialogs or devices just note the call, and a few
// decide their result from the path or from a queue of answers.
class FakeHost : public OrvantaMainWindowHost {
 public:
  std::vector<OrvantaDisplayRow> _rows;
  // A model row, not a display row; -1 means that nobody is highlighted.
  long _selected = -1;
  // Runs parallel to states: entry i of states says whether suffix i is switched on. A test that
  // changes the length of one has to change the other, because suffixedFolderNameFor indexes both
  // with the same i.
  std::vector<std::string> suffixes = {"_FR", "_BW"};
  std::vector<bool> states = {false, false};
  int saves = 0;
  // Text and kind of each status in the order posted. Tests that look for a message which a later
  // one may have covered search the whole vector instead of lastStatus().
  std::vector<std::pair<QString, QString>> statuses;
  QString target;
  std::vector<std::pair<OrvantaRowRef, QString>> confirms;
  std::vector<int> settingsOpened;
  std::vector<QString> appended;

  // Returns the vector itself, so the window's edits land in _rows and a test can change the list
  // between two steps as filing would. References to single rows do not survive an insert or
  // erase.
  std::vector<OrvantaDisplayRow>& rows() override { return _rows; }
  long& selectedRow() override { return _selected; }
  std::vector<std::string> tagSuffixes() const override { return suffixes; }
  std::vector<std::string> tagLabels() const override { return {"FR", "BW"}; }
  std::vector<bool> tagStates() const override { return states; }
  void setTagStates(const std::vector<bool>& on) override { states = on; }
  // Strips known suffixes from the end until a whole pass finds none, so their order in the name
  // does not matter. "Ann_FR_BW" loses _BW in the first pass and _FR in the second, which leaves
  // "Ann". The stripped suffixes are added to collected when the caller passes a set.
  std::string orvantaBaseName(std::string_view name, std::set<std::string>* collected) const override {
    std::string s(name);
    for (bool again = true; again;) {
      again = false;
      // The strict size comparison keeps a name that is nothing but a suffix: "_FR" stays "_FR"
      // instead of becoming empty. It also guards the subtraction in the compare call from
      // wrapping around.
      for (const auto& t : suffixes)
        if (!t.empty() && s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0) {
          s.resize(s.size() - t.size());
          if (collected) collected->insert(t);
          again = true;
        }
    }
    return s;
  }
  // Removes old suffixes before it adds the active ones, so a name cannot collect them. With
  // states {false, true}, both "Ann" and "Ann_FR" give "Ann_BW".
  std::string suffixedFolderNameFor(const std::string& cleaned) const override {
    std::string s = orvantaBaseName(cleaned, nullptr);
    for (size_t i = 0; i < suffixes.size(); ++i)
      if (states[i]) s += suffixes[i];
    return s;
  }
  // Takes off the chip text, spaces included, that an edited cell may carry after the name. A
  // value made of the chip alone is returned unchanged, so the result is not emptied by the
  // stripping.
  std::string plainNameFromEditedValue(const std::string& e) const override {
    const std::string chip = "   DUPLICATE";
    if (e.size() > chip.size() && e.compare(e.size() - chip.size(), chip.size(), chip) == 0)
      return e.substr(0, e.size() - chip.size());
    return e;
  }
  void saveGridToDisk() override { ++saves; }
  // Goes by the end of the path and never opens the file: bad.csv is unreadable, two.csv adds two
  // rows, one.csv adds one, and other names count as readable with nothing added. The comparison
  // is case-sensitive, so "one.CSV" adds no row.
  ListRead appendFirstColumnFromCSV(const QString& path) override {
    appended.push_back(path);
    // The value-initialised result stands for a file that could not be read. A readable file
    // without names returns true with a count of 0 instead, and the window words its notices
    // differently for the two.
    if (path.endsWith(QLatin1String("bad.csv"))) return {};
    long added = 0;
    if (path.endsWith(QLatin1String("two.csv"))) {
      _rows.push_back({"X1", ""});
      _rows.push_back({"X2", ""});
      added = 2;
    }
    if (path.endsWith(QLatin1String("one.csv"))) {
      _rows.push_back({"Y1", ""});
      added = 1;
    }
    return {true, added, 0};
  }
  QString targetDir() const override { return target; }
  void setStatus(const QString& text, const QString& kind) override { statuses.emplace_back(text, kind); }
  void openSettingsWindowAt(int section) override { settingsOpened.push_back(section); }
  std::vector<long> mutationSelects;
  // Records the row and leaves _selected alone. Tests therefore check mutationSelects for what the
  // window asked to select, and _selected for what it set itself.
  void afterRowMutationSelect(long first) override { mutationSelects.push_back(first); }
  void confirmInlineRenameOfRow(const OrvantaRowRef& row, const QString& name) override {
    confirms.emplace_back(row, name);
  }
  bool testShot = false;
  std::vector<QString> testShotReasons;
  bool testShotMode() const override { return testShot; }
  void setTestShotMode(bool on, const QString& reason) override {
    testShot = on;
    testShotReasons.push_back(reason);
  }
  // One shared list for the start-up calls below, so that their order can be checked and not just
  // that they happened.
  std::vector<std::string> tail;
  bool onboarded = true;
  bool onboardingShown() const override { return onboarded; }
  void restoreSavedPaths() override { tail.push_back("restoreSavedPaths"); }
  void updateStorageLabel() override { tail.push_back("updateStorageLabel"); }
  void refreshSuffixChip() override { tail.push_back("refreshSuffixChip"); }
  void startUpdateChecks() override { tail.push_back("startUpdateChecks"); }
  void startAutoDetectTimer() override { tail.push_back("startAutoDetectTimer"); }
  void startUsbCameraWatch() override { tail.push_back("startUsbCameraWatch"); }
  void showOnboardingOnFirstLaunch() override { tail.push_back("showOnboardingOnFirstLaunch"); }
  void askResumeOrNewShootIfNeeded() override { tail.push_back("askResumeOrNewShootIfNeeded"); }
  QString lastStatus() const { return statuses.empty() ? QString() : statuses.back().first; }

  // The list's actions.
  QString listFile, exportPath;
  std::vector<QString> sheetTitles;
  // Answers are given as the number of the chosen button, whose meaning depends on the sheet: for
  // dropped files the cases below use 1000 to add, 1001 to replace and 1002 to cancel, while 1001
  // in the import question keeps the list.
  std::vector<long> sheetAnswers;  // taken in order; 1000 once used up
  std::vector<std::pair<QString, QString>> alerts, notices;
  int beeps = 0, persists = 0, publishes = 0, backupDrops = 0, autoWatches = 0;
  std::vector<std::pair<QString, bool>> opened;
  std::vector<std::pair<std::string, long>> photoOps;
  // The first destination has a folder and the second has none, so the row menu has to show one
  // usable entry and one greyed entry marked "(no folder set)".
  std::vector<SendToLeg> legs = {{"b1", "Backup", "Shoot", true}, {"b2", "Backup 2", "", false}};
  // Takes the front answer and removes it, so one queued answer serves one sheet. With the queue
  // empty it returns 1000 at once, which lets a test that does not care about the question go on
  // with the first choice.
  long runSheetWithTitle(const QString& title, const QString&, const QStringList&, long, QWidget*) override {
    sheetTitles.push_back(title);
    if (sheetAnswers.empty()) return 1000;
    const long a = sheetAnswers.front();
    sheetAnswers.erase(sheetAnswers.begin());
    return a;
  }
  // An empty string, the default, stands for a cancelled file panel; the same holds for
  // chooseExportPath.
  QString chooseListFile() override { return listFile; }
  QString chooseExportPath() override { return exportPath; }
  void showAlert(const QString& t, const QString& m) override { alerts.emplace_back(t, m); }
  void showNotice(const QString& t, const QString& m) override { notices.emplace_back(t, m); }
  void beep() override { ++beeps; }
  void openInFileBrowser(const QString& path, bool selectFile) override { opened.emplace_back(path, selectFile); }
  // Replaces the list with two fixed rows whatever the file is called, except for bad.csv, where
  // _rows is left as it was. The names L1 and L2 differ from those that appendFirstColumnFromCSV
  // adds, so the rows reveal which of the two methods ran.
  ListRead replaceListFromFile(const QString& path) override {
    if (path.endsWith(QLatin1String("bad.csv"))) return {};
    _rows = {{"L1", ""}, {"L2", ""}};
    return {true, 2, 0};
  }
  std::vector<SendToLeg> sendToLegs() const override { return legs; }
  void savePersistentPaths() override { ++persists; }
  void publishLocalOnlyNames() override { ++publishes; }
  void dropQueuedBackupsForLocalOnlyNames() override { ++backupDrops; }
  void updateAutoWatch() override { ++autoWatches; }
  // The four photo operations share one record of operation and model row. This shows that the
  // menu turned the clicked display row back into the person's row in the list.
  void promptMoveFromRow(long r) override { photoOps.emplace_back("rename", r); }
  void beginSplitForModelRow(long r) override { photoOps.emplace_back("split", r); }
  void beginMovePhotosForModelRow(long r) override { photoOps.emplace_back("move", r); }
  void beginResendForModelRow(long r) override { photoOps.emplace_back("resend", r); }

  // The top bar's cards.
  int targetChoices = 0, reconnects = 0, resets = 0;
  // No value means that the volume's size could not be read, which the storage card shows as
  // "Unknown".
  std::optional<orvanta::tether::VolumeSpace> space;
  std::vector<std::string> spaceAsked;
  void chooseTargetFolder() override { ++targetChoices; }
  void forceCameraReconnectFromOperator() override { ++reconnects; }
  void resetImageNumber() override { ++resets; }
  QString placeForFolder(const QString& path) const override { return "Computer | " + QFileInfo(path).fileName(); }
  QString desktopFolder() const override { return "/home/anna/Desktop"; }
  // The returned function reads space when it is called, not when it is made, so a test can change
  // the sizes between two refreshes. It keeps a plain pointer to this host and must not be called
  // after the host is gone. The cast is needed because the method is const while the call still
  // has to be recorded.
  SpaceReader storageSpaceReader() const override {
    return [this](const std::string& path) {
      const_cast<FakeHost*>(this)->spaceAsked.push_back(path);
      return space;
    };
  }
};

// Builds a row long enough to hold a section, which sits at index 6 behind three empty fields.
// Consecutive rows with the same section are shown under one heading, and this is how the tests
// below get display rows that belong to no person.
OrvantaDisplayRow row7(std::string name, std::string section, std::string notes = "", std::string captured = "0") {
  return {std::move(name), std::move(notes), std::move(captured), "", "", "", std::move(section)};
}

// Owns one host and one window per test. Nothing is built up front, because many tests depend on
// what the host held when the window first read it.
class MainWindowTest : public ::testing::Test {
 protected:
  // Call this after the host is filled. Processing events lets work that the build posted to the
  // event loop, such as layout, finish before the first check.
  void build() {
    win = std::make_unique<OrvantaMainWindow>(host);
    win->buildUI();
    QApplication::processEvents();
  }
  // The window goes first, while the host it refers to still exists. The executor is process-wide,
  // so it is cleared even after tests that never set one; otherwise a manual clock would carry
  // over into the next test.
  void TearDown() override {
    win.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  // Looks the column up by its identifier because the set of columns changes with the tab: the
  // sync tab shows five and the first tab three. The row is a display row, so headings count.
  QModelIndex cell(long displayRow, const char* id) {
    auto* model = win->_tableModel;
    return model->index(int(displayRow), int(model->columnIdentifiers().indexOf(QLatin1String(id))));
  }
  // Adds the rows one after another, and the last one listed becomes the current one. That order
  // matters: {0, 2, 1} selects three rows and makes row 1 the person that new photos go to.
  void selectDisplayRows(std::initializer_list<int> rows) {
    win->_table->clearSelection();
    for (int r : rows)
      win->_table->selectionModel()->setCurrentIndex(win->_tableModel->index(r, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Declared before win on purpose. Members are destroyed in reverse order, so the host outlives
  // the window even if TearDown did not reset it.
  FakeHost host;
  std::unique_ptr<OrvantaMainWindow> win;
};

TEST_F(MainWindowTest, WindowSizeTitleAndMinimum) {
  build();
  ASSERT_TRUE(win->_window);
  EXPECT_EQ(win->_window->size(), QSize(1320, 840));
  EXPECT_EQ(win->_window->minimumSize(), QSize(1010, 650));
  // The title is a fixed prefix followed by the version, and the space at its end is the separator
  // with no version after it. The static function on the next line shows the same text with "2.4"
  // filled in.
  EXPECT_EQ(win->_window->windowTitle(), QStringLiteral("Orvanta Tether "));
  EXPECT_EQ(OrvantaMainWindow::windowTitleForVersion(QStringLiteral("2.4")), QStringLiteral("Orvanta Tether 2.4"));
  // Both frames are derived from the content size, so the check holds whatever height the platform
  // leaves for it. For a content of 1320 by 840 the panel is 1288 wide at y 754, and the split
  // view is max(280, 746) = 746 high.
  const QSize c = win->_content->size();
  EXPECT_EQ(orvanta_frame(win->_topPanel), QRectF(16, c.height() - 86, c.width() - 32, 78));
  EXPECT_EQ(orvanta_frame(win->_splitView), QRectF(16, 16, c.width() - 32, std::max(280, c.height() - 94)));
  EXPECT_TRUE(win->_counterCard->isHidden());
  EXPECT_TRUE(win->_statusPanel->isHidden());
  EXPECT_TRUE(win->_stageCard->isHidden());
  // A second build does nothing.
  QMainWindow* first = win->_window;
  win->buildUI();
  EXPECT_EQ(win->_window.data(), first);
}

// Covers both directions of the switch, since going compact moves information into tooltips that
// have to be taken away again once there is room for the titles.
TEST_F(MainWindowTest, NarrowWindowTurnsTheCardsCompact) {
  build();
  // Every resize lays the window out again.
  win->_window->resize(1500, 900);
  QApplication::processEvents();
  EXPECT_EQ(orvanta_frame(win->_topPanel).width(), win->_content->width() - 32);
  // The gear button starts 46 left of the panel's right edge, so its x has to be worked out anew
  // from the width: 1422 for a content 1500 wide.
  EXPECT_EQ(orvanta_frame(win->_gearButton).x(), win->_content->width() - 32 - 46);
  win->_cloudSyncOn = true;
  // Resizing the content directly gets past the window's minimum width of 1010. Since the window
  // itself has not been resized here, layoutUI() is called by hand.
  win->_content->resize(700, 650);  // narrower than the window allows, to force the compact look
  win->layoutUI();
  EXPECT_TRUE(win->_cardsCompact);
  EXPECT_EQ(win->_storageCard->toolTip(), QStringLiteral("Computer Storage"));
  EXPECT_EQ(win->_cameraCard->toolTip(), QStringLiteral("Live camera connection status"));
  EXPECT_TRUE(win->_cameraCardTitle->isHidden());
  win->_content->resize(1600, 840);
  win->layoutUI();
  EXPECT_FALSE(win->_cardsCompact);
  // A wide card shows its title, so the tooltip that replaced it has to be emptied, not just left
  // behind.
  EXPECT_TRUE(win->_storageCard->toolTip().isEmpty());
  EXPECT_FALSE(win->_cameraCardTitle->isHidden());
}

// The divider has three limits: at least 330, at most 560, and 360 left over for the other pane.
// At a width of 1288 the last would allow 928, so 560 decides; at 800 it allows 440, which is the
// tighter one.
TEST_F(MainWindowTest, SplitDividerLimits) {
  build();
  win->_splitView->resize(1288, 700);
  EXPECT_EQ(win->constrainDivider(200), 330);
  EXPECT_EQ(win->constrainDivider(700), 560);
  win->_splitView->resize(800, 700);
  EXPECT_EQ(win->constrainDivider(500), 440);  // the preview pane keeps 360
}

// The drop zone depends on the host's list being empty, not on the table showing no rows. With Ann
// in the list and "zz" in the search field the table is shown although it has 0 rows.
TEST_F(MainWindowTest, EmptyListShowsTheDropZoneEvenWhileSearching) {
  build();
  EXPECT_FALSE(win->_emptyDropButton->isHidden());
  EXPECT_TRUE(win->_tableScroll->isHidden());
  QTest::keyClicks(win->_searchField, "zz");
  win->updateEmptyState();
  EXPECT_FALSE(win->_emptyDropButton->isHidden());
  host._rows = {{"Ann", ""}};
  // The row was put into the host directly, so the filter has to run again before the empty state
  // is worked out.
  win->applySearchFilter();
  win->updateEmptyState();
  EXPECT_TRUE(win->_emptyDropButton->isHidden());
  EXPECT_FALSE(win->_tableScroll->isHidden());
  EXPECT_EQ(win->_tableModel->rowCount(), 0);  // the search hides the only row
}

// The counts come from the fake's path rules: two.csv and one.csv give 2 + 1 = 3 names, added up
// into one status, and empty.csv gives none. The single-name case at the end checks the singular
// wording.
TEST_F(MainWindowTest, DroppedFilesAddNamesAndSayHowMany) {
  build();
  const auto drop = [&](QStringList paths) {
    // The drop zone's callback as a drop would call it.
    auto* zone = win->_emptyDropButton;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(p);
    return zone->performDrop(urls);
  };
  const std::string dir = orvanta::test::makeTempDir("drop");
  for (const char* n : {"two.csv", "one.csv", "empty.csv"}) std::ofstream(dir + "/" + n) << "x\n";
  const QString d = QString::fromStdString(dir);
  EXPECT_TRUE(drop({d + "/two.csv", d + "/one.csv"}));
  EXPECT_EQ(host.lastStatus(), QStringLiteral("Added 3 names from dropped file."));
  EXPECT_EQ(host.mutationSelects, (std::vector<long>{0}));  // the first added row
  // A successful import posts a notice too, so the record is emptied before the drop that adds
  // nothing.
  host.notices.clear();
  EXPECT_FALSE(drop({d + "/empty.csv"}));
  // The drop returned false and posted no status, so the text from the earlier drop still stands.
  // A message saying that 0 names were added would fail here.
  EXPECT_EQ(host.lastStatus(), QStringLiteral("Added 3 names from dropped file."));
  ASSERT_EQ(host.notices.size(), 1u) << "a drop that added nothing says why";
  EXPECT_EQ(host.notices[0].first, "No names in “empty.csv”");
  EXPECT_TRUE(drop({d + "/one.csv"}));
  EXPECT_EQ(host.lastStatus(), QStringLiteral("Added 1 name from dropped file."));
}

// The display rows are S, Ann, Bo, T, Cy, so Cy is model row 2 but display row 4. The search
// matches notes without regard to case: "RED" finds Bo through "red hat", and the headings
// disappear along with the other rows.
TEST_F(MainWindowTest, SearchFieldFiltersAndReturnsToTheHighlightedName) {
  host._rows = {row7("Ann", "S"), row7("Bo", "S", "red hat"), row7("Cy", "T")};
  build();
  EXPECT_EQ(win->_tableModel->rowCount(), 5);  // two headings
  win->selectModelRowIfVisible(2, false);
  EXPECT_EQ(host._selected, 2);
  QTest::keyClicks(win->_searchField, "RED");
  EXPECT_EQ(win->_tableModel->rowCount(), 1);
  EXPECT_FALSE(win->_clearSearchButton->isHidden());
  // The host's highlight survives while the table has nothing to select. That is what lets the
  // cleared search go back to Cy and not to the search result.
  EXPECT_EQ(host._selected, 2);  // hidden but kept
  EXPECT_TRUE(win->_table->selectionModel()->selectedRows().isEmpty());
  for (int i = 0; i < 3; ++i) QTest::keyClick(win->_searchField, Qt::Key_Backspace);
  EXPECT_EQ(win->_tableModel->rowCount(), 5);
  EXPECT_TRUE(win->_clearSearchButton->isHidden());
  EXPECT_EQ(win->tableSelectedRow(), 4);  // Cy, under heading T
}

// Tab 2 keeps rows that have a note, tab 1 those whose marker field is "1", and tab 3 shows the
// whole list with the backup and online columns added. Tab 0 has to take those columns away again.
TEST_F(MainWindowTest, TabsFilterAndSyncAddsColumns) {
  host._rows = {{"Ann", "x"}, {"Bo", ""}, {"Cy", "", "0", "1"}};
  build();
  win->tabClicked(2);
  EXPECT_EQ(win->_tableModel->rowCount(), 1);
  EXPECT_TRUE(win->_tabButtons[2]->property("orvantaArmed").toBool());
  EXPECT_FALSE(win->_tabButtons[0]->property("orvantaArmed").toBool());
  win->tabClicked(1);
  EXPECT_EQ(win->_tableModel->data(cell(0, "col0")).toString(), QStringLiteral("Cy"));
  win->tabClicked(3);
  EXPECT_EQ(win->_tableModel->columnIdentifiers(),
            (QStringList{"marker", "col0", "count", "backup", "online"}));
  EXPECT_EQ(win->_tableModel->rowCount(), 3);
  win->tabClicked(0);
  EXPECT_EQ(win->_tableModel->columnCount(), 3);
}

// Clicks on one heading go round in three steps: ascending, descending, and back to the order of
// the list. The arrow belongs to the sorted state and has to leave the title at the third step.
TEST_F(MainWindowTest, HeaderClicksSortAndTitleTheColumns) {
  host._rows = {{"bo", "", "1"}, {"Ann", "", "5"}};
  build();
  auto* header = win->_table->horizontalHeader();
  const int name = int(win->_tableModel->columnIdentifiers().indexOf(QStringLiteral("col0")));
  emit header->sectionClicked(name);
  EXPECT_EQ(host.lastStatus(), QStringLiteral("Sorted by name (ascending)."));
  EXPECT_EQ(win->_tableModel->headerData(name, Qt::Horizontal).toString(), QString::fromUtf8("Name  ↑"));
  EXPECT_EQ(win->_tableModel->data(cell(0, "col0")).toString(), QStringLiteral("Ann"));
  emit header->sectionClicked(name);
  emit header->sectionClicked(name);
  EXPECT_EQ(host.lastStatus(), QStringLiteral("Original list order."));
  EXPECT_EQ(win->_tableModel->headerData(name, Qt::Horizontal).toString(), QStringLiteral("Name"));
  // Both rows have photos, 1 and 5, so the line says 2 captured and 6 photos.
  EXPECT_EQ(win->_itemsCountLabel->text(), QStringLiteral("2 items  |  2 captured  |  6 photos"));
}

// Separates the rows selected in the table from the person kept by the host. An empty table
// selection does not clear the person, so new photos still have an owner and the note stays on
// show.
TEST_F(MainWindowTest, SelectionKeepsTheLastPersonAndFilesToTheLastSelected) {
  host._rows = {{"Ann", "a note", "2"}, {"Bo", "", "0"}, {"Cy", "", "3"}};
  build();
  selectDisplayRows({0});
  EXPECT_EQ(host._selected, 0);
  EXPECT_EQ(win->_noteField->text(), QStringLiteral("a note"));
  EXPECT_TRUE(win->_noteField->isEnabled());
  win->_table->clearSelection();
  EXPECT_EQ(host._selected, 0);
  EXPECT_EQ(win->selectedQueueItemName().value_or(QString()), QStringLiteral("Ann"));
  EXPECT_EQ(win->_noteField->text(), QStringLiteral("a note"));

  selectDisplayRows({0, 2, 1});
  // Row 1 was selected last, so Bo is the one photos go to, although row 2 is lower in the list.
  EXPECT_EQ(win->selectedQueueItemName().value_or(QString()), QStringLiteral("Bo"));
  // A note belongs to one row. With three selected the field is locked, because typing could not
  // say whose note is meant.
  EXPECT_FALSE(win->_noteField->isEnabled());
  EXPECT_EQ(win->_noteField->placeholderText(), QStringLiteral("Multiple rows selected"));
  // Ann has 2 photos, Bo 0 and Cy 3: two rows with photos and five in total. The label beside the
  // list uses the same figures in a shorter form.
  EXPECT_EQ(host.lastStatus(), QString::fromUtf8("Selected: 3 rows — 2 with photos, 5 photos total."));
  EXPECT_EQ(win->_itemsCountLabel->text(), QStringLiteral("3 selected  |  2 with photos"));
}

TEST_F(MainWindowTest, SelectingATaggedNameAdoptsItsTags) {
  host._rows = {{"Ann_BW", ""}, {"Bo", "", "4"}};
  host.states = {true, false};
  build();
  selectDisplayRows({0});
  // The name's tags replace the active ones and are not added to them: _FR is switched off and _BW
  // on, so Ann_BW does not end up as Ann_BW_FR.
  EXPECT_EQ(host.states, (std::vector<bool>{false, true}));
  selectDisplayRows({1});  // no tag in the name: tags stay, and Bo's new photos go elsewhere
  EXPECT_EQ(host.states, (std::vector<bool>{false, true}));
  // Bo already has 4 photos under the plain name, and with _BW still on the next one would go to
  // Bo_BW. The window warns about this with a "busy" status, which the loop looks for among all
  // statuses because the selection posts others as well.
  bool headsUp = false;
  for (const auto& s : host.statuses) headsUp |= s.second == QLatin1String("busy") && s.first.contains("Bo_BW");
  EXPECT_TRUE(headsUp);
}

TEST_F(MainWindowTest, EveryNoteKeystrokeSaves) {
  host._rows = {{"Ann"}};
  build();
  selectDisplayRows({0});
  const int before = host.saves;
  QTest::keyClicks(win->_noteField, "ab ");
  // One save per keystroke, the space included. The space at the end also has to stay in the row;
  // trimming while someone types would swallow the gap before the next word.
  EXPECT_EQ(host.saves - before, 3);
  EXPECT_EQ(host._rows[0], (OrvantaDisplayRow{"Ann", "ab "}));
}

// The marker is the field at index 3, stored as "1" when set. The click goes by row and column and
// needs no selection.
TEST_F(MainWindowTest, MarkerClickFlipsAndSaves) {
  host._rows = {{"Ann"}, {"Bo"}};
  build();
  win->tableClicked(int(win->_tableModel->columnIdentifiers().indexOf(QStringLiteral("marker"))), 1);
  EXPECT_EQ(host._rows[1], (OrvantaDisplayRow{"Bo", "", "", "1"}));
  EXPECT_EQ(host.saves, 1);
}

// Ann has no folder in the target, so nothing on disk would have to move and the new name is
// written at once. The typed value still carries the duplicate chip, which
// plainNameFromEditedValue strips to "Anna" before it is stored.
TEST_F(MainWindowTest, InlineRenameWithoutFoldersIsImmediate) {
  host._rows = {{"Ann"}};
  host.target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  build();
  EXPECT_TRUE(win->_tableModel->setData(cell(0, "col0"), QStringLiteral("Anna   DUPLICATE")));
  EXPECT_EQ(host._rows[0][0], "Anna");
  EXPECT_EQ(host.saves, 1);
  QApplication::processEvents();
  EXPECT_EQ(win->_tableModel->data(cell(0, "col0")).toString(), QStringLiteral("Anna"));
}

// A rename that touches folders is put off for a moment and then has to find its person again. The
// manual clock makes that gap last as long as the test needs, so the list can change inside it.
TEST_F(MainWindowTest, InlineRenameWithFoldersConfirmsForTheSamePersonLater) {
  orvanta::ManualExecutor clock;
  orvanta::setMainExecutorForTesting(&clock);
  host._rows = {{"Ann", "", "2", "", "", "u1"}, {"Bo"}};
  host.target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  // The folder carries a tag and there is no plain "Ann" beside it. It still counts as Ann's,
  // because folder names are compared without their tags.
  fs::create_directories(fs::path(host.target.toStdString()) / "Ann_FR");
  build();
  // Returning false refuses the edit, so the cell keeps the old name until the rename is
  // confirmed. The confirm itself is queued on the clock.
  EXPECT_FALSE(win->_tableModel->setData(cell(0, "col0"), QStringLiteral("Anna")));
  EXPECT_EQ(host._rows[0][0], "Ann");
  // Filing inserts a row in front before the confirm runs.
  host._rows.insert(host._rows.begin(), OrvantaDisplayRow{"New", "", "1", ""});
  // The confirm is due after 0.05 s: nothing has happened at 0.04, and the next step of 0.01 runs
  // it.
  clock.advance(0.04);
  EXPECT_TRUE(host.confirms.empty());
  clock.advance(0.01);
  ASSERT_EQ(host.confirms.size(), 1u);
  // Ann was at index 0 when the edit was made and is at 1 after the insert. Had the index been
  // kept as a plain number, the confirm would have named "New".
  EXPECT_EQ(host.confirms[0].first.index, 1);
  EXPECT_EQ(host.confirms[0].second, QStringLiteral("Anna"));

  // The person is gone before the confirm: nothing happens.
  EXPECT_FALSE(win->_tableModel->setData(cell(1, "col0"), QStringLiteral("Anna")));
  // Erases Ann, who is at index 1 by now. Bo moves up into that index and must not be renamed in
  // her place, so the number of confirms stays at 1.
  host._rows.erase(host._rows.begin() + 1);
  clock.advance(0.05);
  EXPECT_EQ(host.confirms.size(), 1u);
}

// The display rows are S, A, B, T, C at 0 to 4. Moving down goes 1, 2, 4, passing over heading T,
// and C is model row 2. Moving up goes back to 2 and 1 and stops there, since only heading S lies
// above.
TEST_F(MainWindowTest, ArrowKeysSkipHeadings) {
  host._rows = {row7("A", "S"), row7("B", "S"), row7("C", "T")};
  build();
  // The application's key routing calls this for the arrows (tested with it).
  win->moveGridSelectionBy(1);  // nothing selected: the first person
  EXPECT_EQ(win->tableSelectedRow(), 1);
  win->moveGridSelectionBy(1);
  win->moveGridSelectionBy(1);  // over the heading T
  EXPECT_EQ(win->tableSelectedRow(), 4);
  EXPECT_EQ(host._selected, 2);
  win->moveGridSelectionBy(-1);
  win->moveGridSelectionBy(-1);
  win->moveGridSelectionBy(-1);  // the first row under the first heading stays
  EXPECT_EQ(win->tableSelectedRow(), 1);
}

// A heading is a display row without a person, so its name cell must not be selectable. It spans
// all three columns and takes its text from column 0, where it is shown in capitals.
TEST_F(MainWindowTest, HeadingsAreNotSelectableAndSpanTheRow) {
  host._rows = {row7("A", "Juniors")};
  build();
  EXPECT_FALSE(win->_tableModel->flags(cell(0, "col0")) & Qt::ItemIsSelectable);
  EXPECT_EQ(win->_tableModel->data(win->_tableModel->index(0, 0)).toString(), QStringLiteral("JUNIORS"));
  EXPECT_EQ(win->_table->columnSpan(0, 0), 3);
  EXPECT_TRUE(win->_tableModel->flags(cell(1, "col0")) & Qt::ItemIsEditable);
  EXPECT_FALSE(win->_tableModel->flags(cell(1, "count")) & Qt::ItemIsEditable);
}

// The notification center is a process-wide singleton, so a post reaches the window without any
// call on it. The first two posts show that a payload is ignored and that section 3 is opened both
// times.
TEST_F(MainWindowTest, NotificationsOpenSettingsAndStoreSyncStatus) {
  build();
  auto& center = OrvantaNotificationCenter::defaultCenter();
  center.post(QStringLiteral("OrvantaOnlineShowSettingsTab"));
  center.post(QStringLiteral("OrvantaOnlineShowSettingsTab"), {{"anything", 1}});
  EXPECT_EQ(host.settingsOpened, (std::vector<int>{3, 3}));
  center.post(QStringLiteral("OrvantaOnlineSyncStatus"),
              {{"folders", QVariantMap{{"Ann", QVariantMap{{"uploaded", 2}}}}}, {"configured", true}});
  EXPECT_TRUE(win->_onlineSyncConfigured);
  EXPECT_EQ(win->_onlineSyncFolders.size(), 1);
  // Each status replaces the whole state. A folders value of the wrong type counts as no folders,
  // and a missing configured flag counts as false, so nothing from the previous post remains.
  center.post(QStringLiteral("OrvantaOnlineSyncStatus"), {{"folders", QStringLiteral("nope")}});
  EXPECT_FALSE(win->_onlineSyncConfigured);
  EXPECT_TRUE(win->_onlineSyncFolders.isEmpty());
  // The center outlives the window. An observer left behind would call into a destroyed window or
  // at least reach the host once more, so the count has to stay at 2.
  win.reset();  // observers leave with the window
  center.post(QStringLiteral("OrvantaOnlineShowSettingsTab"));
  EXPECT_EQ(host.settingsOpened.size(), 2u);
}

// The field is filtered after each change: letters drop out at once, and the digits 6 and 7 come
// after five are already there, so they are cut and the warning appears.
TEST_F(MainWindowTest, CounterFieldKeepsFiveDigitsAndWarns) {
  build();
  std::vector<QString> flashes;
  // Replacing the callback lets the test read the warnings without the window having to display
  // them.
  win->_flashCounterWarning = [&](const QString&, const QString& s) { flashes.push_back(s); };
  win->_counterField->clear();
  QTest::keyClicks(win->_counterField, "1a2b34c5d67e");
  EXPECT_EQ(win->_counterField->text(), QStringLiteral("12345"));
  ASSERT_FALSE(flashes.empty());
  EXPECT_EQ(flashes.back(), QString::fromUtf8("⚠ Max 99999"));
  // capped means that digits were cut off, and last means that the number is exactly the largest
  // one. "99999" is last but not capped, while "123456" is cut to "12345" and is capped but not
  // last. Leading zeros are kept because the result is text.
  struct Case {
    const char* typed;
    const char* text;
    bool capped, last;
  } cases[] = {{"99999", "99999", false, true}, {"", "", false, false}, {"0042x", "0042", false, false},
               {"123456", "12345", true, false}};
  for (const auto& c : cases) {
    auto e = orvantaFilterCounterText(QString::fromUtf8(c.typed));
    EXPECT_EQ(e.text, QString::fromUtf8(c.text)) << c.typed;
    EXPECT_EQ(e.capped, c.capped) << c.typed;
    EXPECT_EQ(e.last, c.last) << c.typed;
  }
}

// The photos lie on disk before the window is built, and selecting the person is what makes the
// window look for them.
TEST_F(MainWindowTest, PreviewShowsTheNewestPhotoOfTheSelectedPerson) {
  const std::string target = orvanta::test::makeTempDir("target");
  host.target = QString::fromStdString(target);
  fs::create_directories(fs::path(target) / "Ann");
  QImage img(8, 6, QImage::Format_RGB32);
  img.fill(Qt::red);
  const std::string older = target + "/Ann/Ann_0001.jpg", newer = target + "/Ann/Ann_0002.jpg";
  img.save(QString::fromStdString(older));
  img.save(QString::fromStdString(newer));
  // Two files written right after each other can get the same time stamp. Setting one back by 60
  // seconds makes it certain which is newer.
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::seconds(60));
  host._rows = {{"Ann", "", "2"}, {"Bo"}};
  build();
  selectDisplayRows({0});
  EXPECT_EQ(win->_currentPreviewPath, QString::fromStdString(newer));
  EXPECT_EQ(win->_previewImagePaths.size(), 2);
  // The paths are kept with the newest last, so the photo shown is at index 1 of 2.
  EXPECT_EQ(win->_previewIndex, 1);
  EXPECT_TRUE(win->_emptyTitleLabel->isHidden());
  // A tagged folder leads back to the person's row: "Ann_FR" without its suffix is "Ann", model
  // row 0.
  EXPECT_EQ(win->modelRowOwningFolderName(QStringLiteral("Ann_FR")), 0);
  selectDisplayRows({1});
  EXPECT_TRUE(win->_currentPreviewPath.isEmpty());
  EXPECT_FALSE(win->_emptyTitleLabel->isHidden());
  win->jumpToLastCapture();
  // Photos found on disk do not count as captures. The jump needs one that came in while this
  // window was running, and without it there is just the message.
  EXPECT_EQ(host.lastStatus(), QStringLiteral("No capture yet this session"));
}

}  // namespace

namespace {

TEST_F(MainWindowTest, AppearanceToggleFlipsTheStoredLookAndTheStorageTimerRuns) {
  build();
  auto& prefs = OrvantaPreferences::standard();
  // The preferences are the shared standard ones and may hold either look, so the test compares
  // with the value found at the start instead of expecting light or dark.
  const bool wasDark = OrvantaTheme::storedModeIsDark(prefs);
  win->_appearanceToggleButton->click();
  EXPECT_NE(OrvantaTheme::storedModeIsDark(prefs), wasDark);
  EXPECT_EQ(OrvantaTheme::isDarkMode(), !wasDark);
  ASSERT_NE(win->_storageTimer, nullptr);
  EXPECT_TRUE(win->_storageTimer->isActive());
  // In milliseconds, so the timer fires every 15 seconds.
  EXPECT_EQ(win->_storageTimer->interval(), 15000);
}

}  // namespace

namespace {

// Start-up ends with a fixed series of host calls, and the order counts: saved paths come back
// before the storage label is updated, and the resume question comes last, after the onboarding.
TEST_F(MainWindowTest, StartUpTailRunsInOrderAfterTheFirstRunFlag) {
  host.onboarded = false;
  build();
  EXPECT_TRUE(win->_firstRunThisLaunch);
  // The look, applied between the two, refreshes the storage card once more.
  EXPECT_EQ(host.tail, (std::vector<std::string>{"restoreSavedPaths", "updateStorageLabel", "updateStorageLabel",
                                                 "refreshSuffixChip",
                                                 "startUpdateChecks", "startAutoDetectTimer", "startUsbCameraWatch",
                                                 "showOnboardingOnFirstLaunch", "askResumeOrNewShootIfNeeded"}));
  // Writes out what the log may still hold in memory, so that the launch line is in the file when
  // it is read back. An empty target appears there as "(none)".
  orvanta_field_log_flush();
  std::ifstream log(orvanta_field_log_path());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Orvanta][LAUNCH] firstRun=1 adoptedShoot=0 rows=0 target=(none)"), std::string::npos);
}

}  // namespace

namespace {

// Uses real mouse events, since the behaviour depends on where in the table the click lands. The
// window is resized and events are processed first so that visualRect gives the rows' final
// places.
TEST_F(MainWindowTest, ClickingASearchResultReturnsToTheWholeListAndBelowTheRowsKeepsThePerson) {
  host._rows = {{"Ann", ""}, {"Bo", ""}, {"Cy", ""}};
  host.testShot = true;
  build();
  win->_window->resize(1320, 840);
  QApplication::processEvents();
  QTest::keyClicks(win->_searchField, "cy");
  ASSERT_EQ(win->_tableModel->rowCount(), 1);
  const QRect r = win->_table->visualRect(cell(0, "col0"));
  QTest::mouseClick(win->_table->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_TRUE(win->_searchField->text().isEmpty());
  // The click clears the search and the list grows back under the pointer. Cy was display row 0
  // when clicked and is row 2 afterwards, so the person has to be carried over, not the row
  // number.
  EXPECT_EQ(win->_tableModel->rowCount(), 3);
  EXPECT_EQ(host._selected, 2);
  EXPECT_EQ(win->tableSelectedRow(), 2);
  EXPECT_FALSE(host.testShot);
  // One entry shows that test-shot mode was ended once by the click, although the table was
  // rebuilt in the same step.
  EXPECT_EQ(host.testShotReasons, (std::vector<QString>{QStringLiteral("a name was selected")}));

  const QRect last = win->_table->visualRect(cell(2, "col0"));
  // 40 points below the last row is empty space in the table. A click there clears the table's
  // selection, yet Cy stays the person for new photos.
  QTest::mouseClick(win->_table->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 40));
  EXPECT_TRUE(win->_table->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(win->selectedQueueItemName().value_or(QString()), QStringLiteral("Cy"));

  // A click on an unselected row's marker cell flips it and saves.
  const int saves = host.saves;
  // The marker cell of Ann's row is clicked while the table has no selection. The flag has to be
  // flipped exactly once, which is why the saves are counted from just before.
  QTest::mouseClick(win->_table->viewport(), Qt::LeftButton, {}, win->_table->visualRect(cell(0, "marker")).center());
  EXPECT_EQ(host._rows[0], (OrvantaDisplayRow{"Ann", "", "", "1"}));
  EXPECT_EQ(host.saves, saves + 1);
  EXPECT_TRUE(win->_noteField->isEnabled());
}

}  // namespace

namespace {

TEST_F(MainWindowTest, ARebuildThatKeepsTheSelectionIsNoSelectionChange) {
  host._rows = {{"Ann", ""}, {"Anna", ""}, {"Bo", ""}};
  build();
  selectDisplayRows({1});
  // Counted after the selection, so that just the messages caused by the typing show up as a
  // difference.
  const size_t statuses = host.statuses.size();
  host.testShot = true;  // a selection change would end it
  QTest::keyClicks(win->_searchField, "an");
  EXPECT_EQ(win->_tableModel->rowCount(), 2);
  // "an" leaves Ann and Anna, with Anna still at display row 1. The rows were built again, but the
  // person is the same, so neither the test-shot mode nor the status line may react.
  EXPECT_EQ(win->tableSelectedRow(), 1);
  EXPECT_TRUE(host.testShot);
  EXPECT_EQ(host.statuses.size(), statuses);
  QTest::keyClicks(win->_searchField, "x");  // hides Anna: the table selects nothing, Anna stays highlighted
  EXPECT_EQ(win->tableSelectedRow(), -1);
  EXPECT_EQ(host._selected, 1);
}

}  // namespace

namespace {

// What a photographer met in the built window: each row a fault seen.
TEST_F(MainWindowTest, AModelResetOrAHeadingClickKeepsTheHighlightedPerson) {
  // The display rows are S, Ann, Bo, T, Cy. Selecting display row 2 therefore highlights Bo, who
  // is model row 1; headings sit at 0 and 3.
  host._rows = {row7("Ann", "S"), row7("Bo", "S"), row7("Cy", "T")};
  build();
  win->_window->resize(1320, 840);
  QApplication::processEvents();
  selectDisplayRows({2});
  ASSERT_EQ(host._selected, 1);
  // Flipping the look reloads the rows.
  win->toggleAppearanceQuick();
  EXPECT_EQ(win->tableSelectedRow(), 2);
  // The second flip repeats the reload in the other direction and also puts the stored look back
  // to what it was.
  win->toggleAppearanceQuick();
  EXPECT_EQ(win->tableSelectedRow(), 2);
  // A heading cannot be selected and a click on one leaves the selection alone.
  for (int heading : {0, 3}) {
    const QRect r = win->_table->visualRect(win->_tableModel->index(heading, 0));
    QTest::mouseClick(win->_table->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(win->tableSelectedRow(), 2) << heading;
    // A double click is tried as well, because it reaches the table as an event of its own and
    // could move the current row even where a single click does not.
    QTest::mouseDClick(win->_table->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(win->tableSelectedRow(), 2) << heading;
  }
  EXPECT_EQ(host._selected, 1);
}

// The sync tab adds two columns that take their width from the name column. Back on the first tab
// the name column has to be fitted anew, or the count column ends in a different place.
TEST_F(MainWindowTest, LeavingTheSyncTabFitsTheNameColumnAgain) {
  for (int i = 0; i < 40; ++i) host._rows.push_back({"Person " + std::to_string(i), ""});  // with a scroll bar
  build();
  win->_window->resize(1010, 650);
  QApplication::processEvents();
  auto* table = win->_table;
  // The count column is the last one on the first tab, so its right edge tells how wide all
  // columns are together. An edge beyond the viewport's width would mean that the table can be
  // scrolled sideways.
  const auto countRightEdge = [&] {
    const int c = int(win->_tableModel->columnIdentifiers().indexOf(QStringLiteral("count")));
    return table->columnViewportPosition(c) + table->columnWidth(c);
  };
  const int before = countRightEdge();
  EXPECT_LE(before, table->viewport()->width());
  win->tabClicked(3);
  win->tabClicked(0);
  EXPECT_EQ(countRightEdge(), before);
  EXPECT_LE(countRightEdge(), table->viewport()->width());
}

TEST_F(MainWindowTest, BothFieldsAreLeftAlignedAndTheNotePlaceholderIsTheHelpText) {
  host._rows = {{"Ann", ""}};
  build();
  EXPECT_TRUE(win->_searchField->alignment() & Qt::AlignLeft);
  EXPECT_TRUE(win->_noteField->alignment() & Qt::AlignLeft);
  // Updating the controls styles both fields again, even with default inputs, so the alignment is
  // checked once more afterwards.
  win->updateControls(OrvantaControlInputs{});
  EXPECT_TRUE(win->_searchField->alignment() & Qt::AlignLeft);
  EXPECT_TRUE(win->_noteField->alignment() & Qt::AlignLeft);
  selectDisplayRows({0});
  // The placeholder is made of runs: the pencil image in front and the help text at the back. The
  // ASSERT comes first because front() and back() need at least one run.
  const auto& runs = win->_noteField->styledPlaceholder().runs();
  ASSERT_FALSE(runs.isEmpty());
  const auto& text = runs.back();
  EXPECT_EQ(text.text, QString::fromUtf8("Note for Ann — type here, saves automatically"));
  ASSERT_TRUE(text.font);
  EXPECT_DOUBLE_EQ(orvanta_font_points(*text.font), 13);
  EXPECT_NE(text.font->weight(), QFont::DemiBold);
  // Compares the colour object and not its shade. A field that had copied the current shade into a
  // colour of its own would fail here even when both look alike.
  EXPECT_TRUE(text.color.isSameObject(orvanta_theme_help()));
  // The pencil first, when it is shipped.
  EXPECT_FALSE(runs.front().image.isNull());
  EXPECT_EQ(win->_noteField->placeholderText(), text.text);
}

// Compares two pictures of the selected row, without and with keyboard focus. Any frame drawn
// around the focused cell makes the images differ.
TEST_F(MainWindowTest, TheTableDrawsNoFocusFrameOverTheSelectionBar) {
  host._rows = {{"Ann", ""}, {"Bo", ""}};
  build();
  win->_window->resize(1320, 840);
  QApplication::processEvents();
  selectDisplayRows({1});
  auto* table = win->_table;
  const QRect row = table->visualRect(cell(1, "marker")).united(table->visualRect(cell(1, "count")));
  const auto render = [&] {
    QApplication::processEvents();
    return table->viewport()->grab(row).toImage();
  };
  table->clearFocus();
  const QImage unfocused = render();
  table->setFocus();
  // NoUpdate moves the current cell without touching the selection. The marker cell becomes the
  // place where a focus frame would be drawn, while the selection bar stays as it was.
  table->selectionModel()->setCurrentIndex(cell(1, "marker"), QItemSelectionModel::NoUpdate);
  EXPECT_EQ(render(), unfocused);
}

TEST_F(MainWindowTest, TheBrandRefreshButtonExplainsItself) {
  build();
  EXPECT_EQ(win->_brandRefreshButton->accessibleName(), QStringLiteral("Refresh from Orvanta Media"));
  EXPECT_EQ(win->_brandRefreshButton->accessibleDescription(),
            QStringLiteral("Reads this album's Event Data and Veriz Arad again, and pulls the list when Orvanta "
                           "Media's has changed."));
}

}  // namespace

namespace {

// The chips follow what lies on disk: a tagged folder counts when it holds a photo.
// refreshTagChipsForRowSan returns whether the chips changed, so a caller can skip a repaint when
// nothing did.
TEST_F(MainWindowTest, TaggedFoldersWithPhotosGiveTheRowItsChips) {
  const std::string target = orvanta::test::makeTempDir("target");
  host.target = QString::fromStdString(target);
  host.suffixes = {"_FR", "_BW"};
  fs::create_directories(fs::path(target) / "Ann_FR");
  fs::create_directories(fs::path(target) / "Ann_BW");  // empty: no chip
  std::ofstream(target + "/Ann_FR/Ann_FR_0001.jpg") << "x";
  host._rows = {{"Ann", ""}, {"Bo", ""}};
  build();
  EXPECT_TRUE(win->refreshTagChipsForRowSan("Ann"));
  EXPECT_FALSE(win->refreshTagChipsForRowSan("Ann"));  // unchanged
  const OrvantaNameCell cell = win->nameCellForDisplayRow(0);
  ASSERT_TRUE(cell.attributed);
  ASSERT_EQ(cell.runs.size(), 3u);
  // The third run is the chip. It shows the label "FR" with a space on each side, not the suffix
  // "_FR" from the folder's name.
  EXPECT_EQ(cell.runs[2].text, " FR ");
  EXPECT_FALSE(win->refreshTagChipsForRowSan("Bo"));
  fs::remove(target + "/Ann_FR/Ann_FR_0001.jpg");
  EXPECT_TRUE(win->refreshTagChipsForRowSan("Ann"));  // no photos left: the entry goes
  // Checks that the entry is removed and not kept as an empty list, and the name then goes back to
  // being drawn as plain text.
  EXPECT_TRUE(win->_rowTagChips.empty());
  EXPECT_FALSE(win->nameCellForDisplayRow(0).attributed);
}

// A pencil is given just to rows that have a note, so Ann has one and Bo does not. The note can be
// read by hovering the pencil, not the whole name cell.
TEST_F(MainWindowTest, ThePencilCarriesTheNoteAndItsAreasFollowRowsAndNotes) {
  host._rows = {{"Ann", "red hat", "2"}, {"Bo", ""}, {"Cy", "", "0"}};
  build();
  win->_window->resize(1320, 840);
  QApplication::processEvents();
  win->rebuildNoteTooltips();
  const QRectF icon = win->noteIconRectForDisplayRow(0);
  ASSERT_FALSE(icon.isEmpty());
  EXPECT_EQ(icon.width(), 22);
  EXPECT_TRUE(win->noteIconRectForDisplayRow(1).isEmpty());
  EXPECT_EQ(win->noteTooltipAt(icon.center()), QStringLiteral("red hat"));
  EXPECT_TRUE(win->noteTooltipAt(QPointF(icon.left() - 7, icon.center().y())).isEmpty());
  EXPECT_TRUE(win->noteTooltipAt(win->_table->visualRect(cell(1, "col0")).center()).isEmpty());
  // Hovering the pencil shows the note tip; 5 points left still does, 7 does not.
  win->_table->pointerMovedTo(icon.center(), QPointF(500, 500));
  EXPECT_EQ(win->_table->noteTipRow(), 0);
  EXPECT_EQ(win->_table->noteTipKind(), 1);
  win->_table->pointerMovedTo(QPointF(icon.left() - 7, icon.center().y()), QPointF(500, 500));
  EXPECT_EQ(win->_table->noteTipRow(), -1);
  // The signature stands until the rows or the notes change.
  const uint64_t signature = win->_noteTooltipSignature;
  win->rebuildNoteTooltips();
  EXPECT_EQ(win->_noteTooltipSignature, signature);
  host._rows[1][1] = "blue scarf";
  win->rebuildNoteTooltips();
  EXPECT_NE(win->_noteTooltipSignature, signature);
  EXPECT_EQ(win->_noteTooltipAreas.size(), 2u);
  // A tooltip event over any other cell shows nothing of its own.
  QHelpEvent help(QEvent::ToolTip, win->_table->visualRect(cell(2, "count")).center(), QPoint(10, 10));
  EXPECT_TRUE(QApplication::sendEvent(win->_table->viewport(), &help));
}


// ---------------------------------------------------------------- the list's actions

long displayRowOf(OrvantaMainWindow& w, long modelRow) {
  // Looks for the model row among the rows on display. It returns -1 when a search or tab hides
  // the person, so callers should make sure that the row is shown.
  for (long d = 0; d < w.display().numberOfRows(); ++d)
    if (long(w.display().modelRowForDisplayRow(d)) == modelRow) return d;
  return -1;
}

// Reads the open menu's buttons in order. Headers and separators are not buttons: of the 15
// entries in a row menu, 3 separators and 1 header fall away and 11 titles remain.
std::vector<QString> itemTitles() {
  std::vector<QString> out;
  for (auto* b : OrvantaThemedMenu::itemButtons()) out.push_back(b->text());
  return out;
}

// Clicks the open menu's item whose title ends with `title`.
void clickMenuItem(const QString& title) {
  // Comparing the end of the text leaves room for something in front of the title. "Orvanta Media"
  // does not hit the re-send entry, since that one ends in an ellipsis. The function returns right
  // after the click, because the click closes the menu whose buttons the list points to.
  const auto buttons = OrvantaThemedMenu::itemButtons();
  for (auto* b : buttons)
    if (b->text().endsWith(title)) return b->click();
  ADD_FAILURE() << "no item " << title.toStdString();
}

// Adds help with the row menu to the fixture, for the tests of what a person in the list can be
// told to do.
class ListActions : public MainWindowTest {
 protected:
  void TearDown() override {
    // The menu is shared static state, not a child owned by the test. It is closed before the
    // window goes, so no open menu with this window's actions is left for the next test.
    OrvantaThemedMenu::dismiss();
    MainWindowTest::TearDown();
  }
  void openRowMenu(long modelRow) {
    win->showRowContextMenuForDisplayRow(displayRowOf(*win, modelRow), QPointF(40, 40));
  }
};

// Ann's neighbour here has an empty name, which is what the general "SEND THIS NAME TO" heading is
// for. Anna starts with the first backup in her skip set, so that entry has to come out unticked.
TEST_F(ListActions, TheRowMenuListsItsEntriesForThePerson) {
  host._rows = {{"Anna", ""}, {"", ""}};
  orvantaRowSetSkipSet(host._rows[0], {"b1"});
  build();
  const auto entries = win->rowMenuEntries(orvantaRowRef(host._rows, 0));
  std::vector<std::string> shape;
  // Writes each entry as one line of text, so the whole menu can be compared at once. "on" or
  // "off" appears for checkable entries, followed by "disabled" and "red" where they apply.
  for (const auto& e : entries)
    shape.push_back(e.kind == OrvantaThemedMenuEntry::Kind::Separator ? "-"
                    : e.kind == OrvantaThemedMenuEntry::Kind::Header  ? "[" + e.title.toStdString() + "]"
                                                                      : e.title.toStdString() +
                                                                            (e.checkable ? (e.checked ? " on" : " off") : "") +
                                                                            (e.enabled ? "" : " disabled") +
                                                                            (e.destructive ? " red" : ""));
  // The second backup is ticked and disabled together: Anna does not skip it, but it has no folder
  // to send to.
  EXPECT_EQ(shape, (std::vector<std::string>{"Insert Row Above", "Insert Row Below", "-", "Rename Folder & Images…",
                                             "Open Folder in File Manager", "Split Folder…", "Move Photos…",
                                             "Re-send to backups and Orvanta Media…", "-", "[SEND ANNA TO]",
                                             "Orvanta Media on", "Backup — Shoot off",
                                             "Backup 2 (no folder set) on disabled", "-", "Delete Row red"}));
  EXPECT_EQ(win->rowMenuEntries(orvantaRowRef(host._rows, 1))[9].title, "SEND THIS NAME TO");

  // A right-click on a row opens it; the photo operations get the person's row.
  openRowMenu(1);
  ASSERT_TRUE(OrvantaThemedMenu::panel());
  EXPECT_EQ(itemTitles().size(), 11u);
  clickMenuItem(QString::fromUtf8("Split Folder…"));
  EXPECT_FALSE(OrvantaThemedMenu::panel());
  EXPECT_FALSE(win->_ctxMenuRow);
  EXPECT_EQ(host.photoOps, (std::vector<std::pair<std::string, long>>{{"split", 1}}));
}

// A new row goes in above or below the given one and is then selected. After a deletion the
// selection stays at the same index, or moves to the new last row when that index is gone.
TEST_F(ListActions, InsertAndDeleteSelectTheRightRowAndLeaveTheDiskAlone) {
  host.target = QString::fromStdString(orvanta::test::makeTempDir("rows"));
  fs::create_directories(host.target.toStdString() + "/Ann");
  std::ofstream(host.target.toStdString() + "/Ann/Ann_0001.JPG") << "jpeg";
  host._rows = {{"Ann", ""}, {"Bo", ""}, {"Cy", ""}};
  build();
  win->ctxInsertRow(orvantaRowRef(host._rows, 0), false);
  EXPECT_EQ(host._rows[0], (OrvantaDisplayRow{"New name", "", "0"}));
  // The first insert has shifted the list, so index 3 is now Cy, and a row below it gets index 4.
  win->ctxInsertRow(orvantaRowRef(host._rows, 3), true);
  EXPECT_EQ(host._rows.back()[0], "New name");
  EXPECT_EQ(host.mutationSelects, (std::vector<long>{0, 4}));

  host._rows = {{"Ann", ""}, {"Bo", ""}, {"Cy", ""}};
  host._selected = 2;
  host.mutationSelects.clear();
  win->ctxDeleteRow(orvantaRowRef(host._rows, 2));  // the highlighted last row
  EXPECT_EQ(host._selected, 1);
  win->ctxDeleteRow(orvantaRowRef(host._rows, 0));
  EXPECT_EQ(host._rows, (std::vector<OrvantaDisplayRow>{{"Bo", ""}}));
  win->ctxDeleteRow(orvantaRowRef(host._rows, 0));
  EXPECT_TRUE(host._rows.empty());
  // With three rows, deleting index 2 selects 1. Deleting 0 of two rows selects 0, and deleting
  // the last row left gives -1. The list is all that changes: the photo file checked below is
  // still there.
  EXPECT_EQ(host.mutationSelects, (std::vector<long>{1, 0, -1}));
  EXPECT_TRUE(fs::exists(host.target.toStdString() + "/Ann/Ann_0001.JPG"));
}

// The menu stays open while the list can change underneath it, so an entry has to look its person
// up again at the moment of the click.
TEST_F(ListActions, TheMenuActsOnItsPersonAfterTheListChangedAndOnNobodyOnceThePersonIsGone) {
  host._rows = {{"Ann", ""}, {"Bo", ""}, {"Cy", ""}};
  build();
  openRowMenu(1);
  host._rows.insert(host._rows.begin(), {"Newcomer", ""});  // a photo for a new name, meanwhile
  clickMenuItem("Delete Row");
  // Bo was at index 1 when the menu opened and at 2 when the entry was clicked. Deleting by the
  // old index would have removed Ann.
  EXPECT_EQ(host._rows, (std::vector<OrvantaDisplayRow>{{"Newcomer", ""}, {"Ann", ""}, {"Cy", ""}}));

  openRowMenu(2);
  host._rows.pop_back();  // Cy is gone
  clickMenuItem("Orvanta Media");
  // When the person cannot be found the window beeps and leaves the list alone. No names are
  // published either, since no setting was changed.
  EXPECT_EQ(host.beeps, 1);
  EXPECT_EQ(host.publishes, 0);
  openRowMenu(1);
  host._rows.erase(host._rows.begin() + 1);
  clickMenuItem("Delete Row");
  EXPECT_EQ(host.beeps, 2);
  EXPECT_EQ(host._rows, (std::vector<OrvantaDisplayRow>{{"Newcomer", ""}}));
}

TEST_F(ListActions, SendToSwitchesADestinationAndSaysSo) {
  host._rows = {{"Ann", ""}};
  build();
  const auto ref = orvantaRowRef(host._rows, 0);
  win->toggleDestination("om", ref);
  EXPECT_EQ(orvantaRowSkipSet(host._rows[0]), (OrvantaSkipSet{"om"}));
  // The skip set is stored in the row itself, in the field at index 4, so it is saved along with
  // the list.
  EXPECT_EQ(host._rows[0][4], "skip:om");
  EXPECT_EQ(host.lastStatus(), "Ann no longer goes to Orvanta Media.");
  EXPECT_EQ(host.publishes, 1);
  // Switching a destination off also drops what was already queued for it. Switching it on again
  // queues nothing by itself, which is why the status text says where to send the skipped photos.
  EXPECT_EQ(host.backupDrops, 1);
  win->toggleDestination("om", ref);
  EXPECT_TRUE(orvantaRowSkipSet(host._rows[0]).empty());
  EXPECT_EQ(host.lastStatus(), QString::fromUtf8("Ann goes to Orvanta Media again from now on. Orvanta Media ▸ "
                                                 "Upload Photos Left Out sends what was skipped."));
  EXPECT_EQ(host.backupDrops, 1);  // nothing is queued again either
  win->toggleDestination("b2", ref);
  EXPECT_EQ(host.lastStatus(), "Ann no longer goes to Backup 2.");
  win->toggleDestination("b2", ref);
  EXPECT_EQ(host.lastStatus(), QString::fromUtf8("Ann goes to Backup 2 again from now on. Backup ▸ Back Up Missing "
                                                 "Files Now sends what was skipped."));
  // Four switches, four saves. The destination without a folder counts as well, because this call
  // goes past the menu in which its entry is greyed.
  EXPECT_EQ(host.saves, 4);
}

// There are three outcomes. Without a target folder a message is shown and nothing opens, a person
// without a folder opens the target, and a person with one opens that folder.
TEST_F(ListActions, OpenFolderOpensThePersonsFolderOrTheTarget) {
  host._rows = {{"Ann", ""}, {"Bo", ""}};
  build();
  win->ctxOpenFolder(orvantaRowRef(host._rows, 1));
  EXPECT_TRUE(host.opened.empty());
  EXPECT_EQ(host.lastStatus(), QString::fromUtf8("No photo folder exists yet for “Bo”."));
  host.target = QString::fromStdString(orvanta::test::makeTempDir("open"));
  fs::create_directories(host.target.toStdString() + "/Ann");
  win->ctxOpenFolder(orvantaRowRef(host._rows, 1));
  win->ctxOpenFolder(orvantaRowRef(host._rows, 0));
  EXPECT_EQ(host.opened, (std::vector<std::pair<QString, bool>>{{host.target, false}, {host.target + "/Ann", false}}));
  // The preview's reveal shows the photo, or beeps without one.
  win->revealPreviewInFinder();
  EXPECT_EQ(host.beeps, 1);
}

// The question is asked only when there is something to lose, so an empty list is filled directly.
// The order matters for the counts: notices and sheet titles pile up across the steps.
TEST_F(ListActions, ImportAsksBeforeReplacingAndAnUnreadableFileChangesNothing) {
  build();
  win->loadCSV();  // cancelled panel
  EXPECT_TRUE(host.notices.empty());
  host.listFile = "/x/names.csv";
  win->loadCSV();  // an empty list asks nothing
  EXPECT_TRUE(host.sheetTitles.empty());
  EXPECT_EQ(host._rows.size(), 2u);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].first, "Imported 2 names");
  EXPECT_EQ(host.persists, 1);

  host._rows = {{"Keep", ""}};
  // In this sheet 1001 is the answer that keeps the list. It is used up by the first call, so the
  // later import of bad.csv gets the standing answer 1000, goes ahead and fails at reading.
  host.sheetAnswers = {1001};
  win->loadCSV();
  EXPECT_EQ(host.sheetTitles, (std::vector<QString>{"Replace current list?"}));
  EXPECT_EQ(host._rows, (std::vector<OrvantaDisplayRow>{{"Keep", ""}}));
  host.listFile = "/x/bad.csv";
  win->loadCSV();
  EXPECT_EQ(host._rows, (std::vector<OrvantaDisplayRow>{{"Keep", ""}}));
  ASSERT_EQ(host.notices.size(), 2u);
  EXPECT_EQ(host.notices[1].first, "Could not read “bad.csv”");
}

// Goes through each answer with files that give names, give none or cannot be read. The rule
// behind the table: a replacement that would bring no names leaves the old list in place.
TEST_F(ListActions, DroppedListFilesAddReplaceOrCancel) {
  build();
  win->importDroppedCSVPaths({"/d/two.csv", "/d/one.csv"});  // empty list: added without a question
  EXPECT_TRUE(host.sheetTitles.empty());
  EXPECT_EQ(host._rows.size(), 3u);
  EXPECT_EQ(host.lastStatus(), "Added 3 names from dropped file.");
  EXPECT_EQ(host.mutationSelects, (std::vector<long>{0}));

  // selected is the host's highlight afterwards: the first added row at 2, the top row after a
  // replacement, or -1 when nothing changed. The status "-" is the one put in before the call, so
  // it means that no new status was posted.
  struct Case {
    const char* what;
    long answer;
    QStringList paths;
    std::vector<std::string> names;
    long selected;
    QString status;
    QString notice;  // Import CSV…'s notice for the same files, or none
  } cases[] = {
      {"cancel", 1002, {"/d/one.csv"}, {"A", "B"}, -1, "-", ""},
      {"add", 1000, {"/d/one.csv"}, {"A", "B", "Y1"}, 2, "Added 1 name from dropped file.", "Imported 1 name"},
      {"replace", 1001, {"/d/two.csv"}, {"X1", "X2"}, 0, "Replaced list with 2 names from dropped file.",
       "Imported 2 names"},
      {"replace with nothing readable", 1001, {"/d/bad.csv"}, {"A", "B"}, -1,
       QString::fromUtf8("None of the dropped files could be read — the list was left unchanged."),
       "Could not read “bad.csv”"},
      // A file without names would only empty the list.
      {"replace with an empty but readable file", 1001, {"/d/empty.csv"}, {"A", "B"}, -1, "-",
       "No names in “empty.csv”"},
      {"add an empty but readable file", 1000, {"/d/empty.csv"}, {"A", "B"}, -1, "-", "No names in “empty.csv”"},
      {"add two, one unreadable", 1000, {"/d/bad.csv", "/d/one.csv"}, {"A", "B", "Y1"}, 2,
       "Added 1 name from dropped file.", "Imported 1 name"},
  };
  // The host is reused from case to case, so the list and the records are set up afresh each time.
  // The replace case expects X1 and X2, the names from appendFirstColumnFromCSV, and not the L1
  // and L2 of replaceListFromFile.
  for (const auto& c : cases) {
    host._rows = {{"A", ""}, {"B", ""}};
    host._selected = -1;
    host.statuses = {{"-", ""}};
    host.sheetTitles.clear();
    host.notices.clear();
    host.sheetAnswers = {c.answer};
    win->importDroppedCSVPaths(c.paths);
    EXPECT_EQ(host.sheetTitles, (std::vector<QString>{"Add to the list, or replace it?"})) << c.what;
    std::vector<std::string> names;
    for (const auto& r : host._rows) names.push_back(r[0]);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(host._selected, c.selected) << c.what;
    EXPECT_EQ(host.lastStatus(), c.status) << c.what;
    if (c.notice.isEmpty()) {
      EXPECT_TRUE(host.notices.empty()) << c.what;
    } else {
      ASSERT_EQ(host.notices.size(), 1u) << c.what;
      EXPECT_EQ(host.notices[0].first, c.notice) << c.what;
    }
  }
  // Of two files, the one that gave nothing is named in the notice.
  EXPECT_TRUE(host.notices[0].second.startsWith("“bad.csv” could not be read.")) << host.notices[0].second.toStdString();
}

TEST_F(ListActions, TheTableTakesDroppedListFilesOnly) {
  host._rows = {{"A", ""}};
  build();
  QWidget* viewport = win->_table->viewport();
  // Plays a drag in the order Qt delivers it: the enter event first, then the drop if the enter
  // was accepted. The result tells whether the table would take these files.
  auto dropOn = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    const bool accepted = enter.isAccepted();
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    if (accepted) QApplication::sendEvent(viewport, &drop);
    return accepted;
  };
  // Neither item is a list file on this computer: one has a photo's extension, and the other is a
  // web address although it ends in .csv.
  EXPECT_FALSE(dropOn({QUrl::fromLocalFile("/d/photo.jpg"), QUrl("https://example.com/x.csv")}));
  EXPECT_TRUE(host.appended.empty());
  EXPECT_TRUE(dropOn({QUrl::fromLocalFile("/d/photo.jpg"), QUrl::fromLocalFile("/d/one.CSV"),
                      QUrl::fromLocalFile("/d/two.txt")}));
  // One usable file is enough for the whole drag to be accepted, and the photo is then left out.
  // The extension is compared without regard to case, and .txt is taken as well as .csv.
  EXPECT_EQ(host.appended, (std::vector<QString>{"/d/one.CSV", "/d/two.txt"}));
  EXPECT_EQ(host.sheetTitles, (std::vector<QString>{"Add to the list, or replace it?"}));
}

// Goes through the ways an export can end: nothing to write, a cancelled panel, a written file,
// and a path that cannot be written. An alert is raised for the first and the last.
TEST_F(ListActions, ExportWritesTheWholeListOrSaysWhyNot) {
  build();
  win->exportGrid();
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].first, "Nothing to Export");

  // The notes hold a comma, quotes and a line break, the characters that need quoting in a CSV
  // field.
  host._rows = {{"Ann", "a, \"b\"", "12", "1"}, {"Bo", ""}, {"Cy", "line\nbreak"}};
  win->exportGrid();  // cancelled panel
  EXPECT_EQ(host.alerts.size(), 1u);
  const std::string dir = orvanta::test::makeTempDir("export");
  host.exportPath = QString::fromStdString(dir + "/list.csv");
  win->_cloudSignedIn = true;
  win->_cloudAlbumId = "al1";
  win->_cloudAlbumName = "Spring";
  win->exportGrid();
  // Read in binary mode so that line endings are not translated, because the bytes are compared
  // one by one. The file starts with the UTF-8 byte order mark and ends with a carriage return and
  // line feed.
  std::ifstream in(dir + "/list.csv", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, orvantaExportCSVBytes(host._rows, {true, "al1", "Spring"}));
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  // Records start with their number in the list, so Cy's is 3. The search includes the line ending
  // in front, so it finds the start of a record and not text inside a field.
  EXPECT_NE(bytes.find("\r\n3,Cy,"), std::string::npos);
  EXPECT_EQ(host.lastStatus(), "Exported 3 rows to list.csv.");

  // The folder in this path does not exist, so the file cannot be created.
  host.exportPath = QString::fromStdString(dir + "/missing/list.csv");
  win->exportGrid();
  ASSERT_EQ(host.alerts.size(), 2u);
  EXPECT_EQ(host.alerts[1].first, "Export Failed");
}

TEST_F(ListActions, CopyOneRowAndPasteNames) {
  host._rows = {{"Ann", ""}, {"Bo", "red hat"}};
  build();
  win->_table->clearSelection();
  win->copySelectedRow();
  EXPECT_EQ(host.beeps, 1);
  selectDisplayRows({int(displayRowOf(*win, 1))});
  win->copySelectedRow();
  // Name and note are joined by a tab, the same form in which pasting splits them.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Bo\tred hat");
  EXPECT_EQ(host.lastStatus(), "Row copied.");

  QGuiApplication::clipboard()->clear();
  win->pasteNames();
  EXPECT_EQ(host.beeps, 2);
  // Neither line has a name: the first is blank, and the second has text just in its note column.
  // An empty clipboard earns a beep, whereas text without names gets an alert that explains it.
  QGuiApplication::clipboard()->setText("  \n\tonly a note\n");
  win->pasteNames();
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].first, "Nothing to Paste");
  EXPECT_EQ(host._rows.size(), 2u);

  // The first two columns become name and note, and a third is ignored. Windows line endings are
  // accepted, and Ann is added a second time because pasting does not merge names. The highlight
  // goes to the first pasted row, index 2.
  QGuiApplication::clipboard()->setText("Cy\tblue\tdropped\r\nAnn\r\n");
  win->pasteNames();
  EXPECT_EQ(host._rows, (std::vector<OrvantaDisplayRow>{{"Ann", ""}, {"Bo", "red hat"}, {"Cy", "blue"}, {"Ann", ""}}));
  EXPECT_EQ(host._selected, 2);
  EXPECT_EQ(host.lastStatus(), "Pasted 2 names.");
  EXPECT_EQ(host.autoWatches, 1);
}

TEST_F(ListActions, PlusAddsTheSearchTextAfterTheSelectedRow) {
  for (int i = 0; i < 10; ++i) host._rows.push_back({"P" + std::to_string(i), ""});
  build();
  win->_searchField->setText("   ");
  win->_addSearchButton->click();
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].first, "Nothing to Add");
  host._selected = 5;
  // The search hides P5, yet the highlight on model row 5 still decides the place, so Zed goes in
  // at index 6. The spaces around the name are trimmed, and the field is emptied so that the new
  // row shows among the others.
  win->_searchField->setText(" Zed ");
  win->_addSearchButton->click();
  EXPECT_EQ(host._rows[6], (OrvantaDisplayRow{"Zed", "", "0", ""}));
  EXPECT_EQ(host._selected, 6);
  EXPECT_TRUE(win->_searchField->text().isEmpty());
  EXPECT_EQ(host.lastStatus(), "Added and selected: Zed");
}


// ---------------------------------------------------------------- the top bar's cards

TEST_F(MainWindowTest, TheStorageCardShowsTheTargetsVolumeAndAlertsOncePerFall) {
  // The test walks the free space down, up, to unknown and down again, because the alert depends
  // on earlier readings as well as on the latest.
  build();
  // The sizes come back to the main thread through its queue.
  const auto refresh = [&] {
    win->refreshStorageCard();
    QCoreApplication::processEvents();
  };
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  host.space = orvanta::tether::VolumeSpace{9 * GiB, 500 * GiB};
  refresh();
  EXPECT_EQ(host.spaceAsked, (std::vector<std::string>{"/home/anna/Desktop"}));  // no target: the Desktop's volume
  // A compact card has room for the free space alone, and its tooltip gives both figures in either
  // form.
  EXPECT_EQ(win->_storageValueLabel->text(), win->_cardsCompact ? "9.0 GB" : "9.0 GB / 500 GB");
  EXPECT_EQ(win->_storageValueLabel->toolTip(), QString::fromUtf8("Computer storage — 9.0 GB free of 500 GB"));
  EXPECT_TRUE(win->_storageBarColor.isSameObject(OrvantaTheme::redColor()));
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].first, "Laptop Storage Critical");
  refresh();
  // The second reading is as low as the first, but the alert has been given for this fall already.
  // Without that memory the timer would bring it back every 15 seconds.
  EXPECT_EQ(host.alerts.size(), 1u);

  host.target = "/home/anna/Jones";
  host.space = orvanta::tether::VolumeSpace{100 * GiB, 400 * GiB};
  refresh();
  EXPECT_EQ(host.spaceAsked.back(), "/home/anna/Jones");
  EXPECT_TRUE(win->_storageBarColor.isSameObject(OrvantaTheme::greenColor()));
  // The track is given a round width so that the bar can be worked out: 100 of 400 GiB free is a
  // quarter, and a quarter of 200 is 50.
  win->_storageBarTrack->resize(200, 3);
  win->updateStorageBar();
  EXPECT_EQ(win->_storageBarFill->width(), 50);
  host.space = std::nullopt;
  refresh();
  EXPECT_EQ(win->_storageValueLabel->text(), "Unknown");
  // An unreadable volume empties the bar, so the width from the previous reading does not stay
  // beside the word "Unknown".
  EXPECT_EQ(win->_storageBarFill->width(), 0);
  host.space = orvanta::tether::VolumeSpace{8 * GiB, 400 * GiB};
  refresh();
  EXPECT_EQ(host.alerts.size(), 2u) << "back above 10 GiB in between, so the next fall alerts again";
}

// The title comes from the host's placeForFolder and the tooltip gives the full path. The texts
// are refreshed by hand here because the target is set directly on the host.
TEST_F(MainWindowTest, TheStorageTitleNamesTheTargetAndTheCardButtonsAct) {
  build();
  win->refreshStorageTitle();
  EXPECT_EQ(win->_storageTitleLabel->text(), "No folder");
  EXPECT_EQ(win->_storageCardHit->toolTip(), QString::fromUtf8("No target folder chosen — click to choose one."));
  host.target = "/home/anna/Jones";
  win->refreshStorageTitle();
  EXPECT_EQ(win->_storageTitleLabel->text(), "Computer | Jones");
  EXPECT_EQ(win->_storageCardHit->toolTip(), "Target: /home/anna/Jones\n\nClick to choose a different target folder.");
  win->_storageCardHit->click();
  win->_cameraRefreshButton->click();
  win->_counterResetButton->click();
  // Each button is clicked once and has to reach its own host action once, so a button connected
  // twice would show up as a count of 2.
  EXPECT_EQ(host.targetChoices, 1);
  EXPECT_EQ(host.reconnects, 1);
  EXPECT_EQ(host.resets, 1);
}

}  // namespace
