// The application's observers and the key and click routing, driven by
// synthetic events through the application's event filter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QImage>
#include <QTest>

#include "kit/control_factory.h"
#include "kit/table_view.h"
#include "kit/views.h"
#include "app/shell/settings_sections.h"
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

namespace {

// Counts the key presses that reach a widget.
class KeySpy : public QObject {
 public:
  int presses = 0;
  // An application event filter runs before the filters on a widget, so a press that the key
  // routing consumes is not counted here. Returning false lets the event go on to the widget.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) ++presses;
    return false;
  }
};

// Fixture that builds a whole delegate with its main window over four names and swaps the
// monitors' hooks for recorders. A test sends a key, click or notification and then reads what was
// recorded or which row is selected.
class Monitors : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the delegate is built and cleared only after it is destroyed, so the delegate
    // lives entirely under the manual executor.
    orvanta::setMainExecutorForTesting(&clock);
    OrvantaPreferences::standard().setBool(QStringLiteral("OrvantaOnboardingShown"), true);
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    auto& rows = app->list()._listData._rows;
    rows = {{"Ann", ""}, {"Bo", ""}, {"Cy", ""}, {"Di", ""}};
    auto& h = app->shell().eventMonitors().hooks();
    // The hooks are replaced before the observers are registered, so a notification lands in the
    // test's vectors and counters from the start.
    h.showAlert = [this](const QString& t, const QString& m) { alerts.emplace_back(t, m); };
    h.refreshStageChip = [this] { ++chipRefreshes; };
    h.requestAlbumSwitchTo = [this](const QString& id, const QString& name) { albums.emplace_back(id, name); };
    h.applyLineupRefresh = [this](const QVariantList& r) { lineups.push_back(r); };
    h.beginSplitForModelRow = [this](long r) { splits.push_back(r); };
    h.startNewShoot = [this] { calls.push_back("startNewShoot"); };
    h.resumePreviousShoot = [this] { calls.push_back("resumePreviousShoot"); };
    h.listPulled = [this](const QVariantMap&) { calls.push_back("listPulled"); };
    h.mediaRefreshDone = [this](const QVariantMap&) { calls.push_back("mediaRefreshDone"); };
    h.stageOnNowAnnounced = [this](const QVariantMap&) { calls.push_back("stageOnNowAnnounced"); };
    h.stageCallStateChanged = [this](const QVariantMap&) { calls.push_back("stageCallStateChanged"); };
    h.stageStatusReceived = [this](const QVariantMap&) { calls.push_back("stageStatusReceived"); };
    app->shell().eventMonitors().registerNotificationObservers();
    app->shell().buildUI();
    app->shell().eventMonitors().install();
    w = app->shell().mainWindow();
    // Qt gives a widget the keyboard focus only in the active window, and the tests depend on
    // setFocus() taking effect.
    w->_window->activateWindow();
    w->applySearchFilter();
    // Row 1, "Bo", is the starting point for the tests: a step up gives 0 and a step down gives 2,
    // so a move in either direction shows.
    w->selectModelRowIfVisible(1, false);
    QApplication::processEvents();
    // The fixture itself is the observer's key, which is how TearDown() finds it again.
    OrvantaNotificationCenter::defaultCenter().addObserver(QStringLiteral("OrvantaVoiceToggleMute"), this,
                                                           [this](const OrvantaNotification&) { ++mutes; });
  }
  // The observer goes first because its lambda writes into this fixture. The delegate follows
  // while the executor is still in place, and the executor is reset last.
  void TearDown() override {
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  // Tests check results straight after this call without running the event loop, so they rely on
  // the observers being called before post() returns.
  void post(const char* name, const QVariantMap& info = {}) {
    OrvantaNotificationCenter::defaultCenter().post(QString::fromLatin1(name), info);
  }
  // Reads the row highlighted in the table and maps it back to the model's row, whereas
  // app->list()._selectedRow is the list's own record of the selection.
  long selected() { return w->display().modelRowForDisplayRow(w->tableSelectedRow()); }

  // Declared before the delegate, so it is also destroyed after it.
  orvanta::ManualExecutor clock;
  std::unique_ptr<OrvantaAppDelegate> app;
  OrvantaMainWindow* w = nullptr;
  std::vector<std::pair<QString, QString>> alerts, albums;
  std::vector<QVariantList> lineups;
  std::vector<long> splits;
  // Hook names in the order the calls arrived.
  std::vector<std::string> calls;
  int chipRefreshes = 0, mutes = 0;
};

TEST_F(Monitors, KeysAsATable) {
  struct Case {
    const char* what;
    QWidget* focus;  // where the key goes
    int key;
    Qt::KeyboardModifiers mods;
    bool voice;
    // A value of 1 means that the key left the selection alone.
    long selectedAfter;  // the highlighted person, from row 1
    int mutesAfter;
  };
  QWidget* table = w->_table;
  QWidget* note = w->_noteField;
  QWidget* search = w->_searchField;
  // Up and Down move the selection even from the note or search field, but Space does so only from
  // the list. The mute key needs the voice flag and a focus outside the text field; Shift is
  // allowed with it, Ctrl and Alt are not.
  const Case cases[] = {
      {"Down in the list", table, Qt::Key_Down, {}, false, 2, 0},
      {"Up in the list", table, Qt::Key_Up, {}, false, 0, 0},
      {"Down while the note is edited", note, Qt::Key_Down, {}, false, 2, 0},
      {"Up while searching", search, Qt::Key_Up, {}, false, 0, 0},
      {"Space in the list", table, Qt::Key_Space, {}, false, 2, 0},
      {"Space in the note", note, Qt::Key_Space, {}, false, 1, 0},
      {"m with the list focused", table, Qt::Key_M, {}, true, 1, 1},
      {"M with Shift", table, Qt::Key_M, Qt::ShiftModifier, true, 1, 1},
      {"m without Voda Zozur", table, Qt::Key_M, {}, false, 1, 0},
      {"Ctrl-M never", table, Qt::Key_M, Qt::ControlModifier, true, 1, 0},
      {"Alt-M never", table, Qt::Key_M, Qt::AltModifier, true, 1, 0},
      {"m while searching types", search, Qt::Key_M, {}, true, 1, 0},
  };
  for (const auto& c : cases) {
    // Each case starts again with an empty search, row 1 and no mutes, so the order of the cases
    // does not affect their results, except for the text checked after the loop.
    w->_searchField->clear();
    w->selectModelRowIfVisible(1, false);
    w->_voiceAvailable = c.voice;
    mutes = 0;
    c.focus->setFocus();
    QTest::keyClick(c.focus, Qt::Key(c.key), c.mods);
    EXPECT_EQ(app->list()._selectedRow, c.selectedAfter) << c.what;
    EXPECT_EQ(mutes, c.mutesAfter) << c.what;
  }
  // The last case types into the search field and nothing clears it afterwards, so the letter must
  // still be there. A new case added at the end would change this.
  EXPECT_EQ(w->_searchField->text(), QStringLiteral("m"));
}

TEST_F(Monitors, EscapeSpaceAndTheArrowsWalkTheNamesWithoutAClickInTheList) {
  // As a new user meets it: the search field has the keyboard from the start.
  w->_searchField->setFocus();
  QTest::keyClick(w->_searchField, Qt::Key_Escape);
  // The following keys go to whichever widget took over the focus, so the test does not assume
  // that it is the table.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, w->_searchField);
  ASSERT_NE(focus, nullptr);
  // From row 1, Space goes to 2 and Down to 3; the two Ups then return to 1.
  QTest::keyClick(focus, Qt::Key_Space);
  EXPECT_EQ(app->list()._selectedRow, 2);
  QTest::keyClick(focus, Qt::Key_Down);
  EXPECT_EQ(app->list()._selectedRow, 3);
  QTest::keyClick(focus, Qt::Key_Up);
  QTest::keyClick(focus, Qt::Key_Up);
  EXPECT_EQ(app->list()._selectedRow, 1);
}

TEST_F(Monitors, EscapeReleasesTheSearchFieldAndSpaceWaitsForASheet) {
  w->_searchField->setFocus();
  ASSERT_TRUE(w->searchBoxHasFocus());
  // The spy sits on the field itself, behind the application's filter, so zero presses shows that
  // Escape was stopped before the field saw it.
  KeySpy spy;
  w->_searchField->installEventFilter(&spy);
  QTest::keyClick(w->_searchField, Qt::Key_Escape);
  EXPECT_FALSE(w->searchBoxHasFocus());
  EXPECT_EQ(spy.presses, 0) << "consumed";
  // With a sheet up, Space is the sheet's.
  QDialog sheet;
  // Application modality is what makes activeModalWidget() return the sheet, which the next
  // assertion confirms before the key is sent.
  sheet.setWindowModality(Qt::ApplicationModal);
  sheet.show();
  ASSERT_TRUE(QApplication::activeModalWidget());
  // The key is aimed at the table, where Space would otherwise move from row 1 to 2.
  QTest::keyClick(w->_table, Qt::Key_Space);
  EXPECT_EQ(selected(), 1);
}

TEST_F(Monitors, KeysOfOtherWindowsPass) {
  QWidget other;
  auto* field = new QLineEdit(&other);
  other.show();
  KeySpy spy;
  field->installEventFilter(&spy);
  QTest::keyClick(field, Qt::Key_Down);
  QTest::keyClick(field, Qt::Key_Space);
  EXPECT_EQ(selected(), 1);
  // One press for Down and one for Space; the spy does not count the releases that keyClick() also
  // sends.
  EXPECT_EQ(spy.presses, 2);
}

TEST_F(Monitors, SettingsArrowsWalkTheVisibleSections) {
  OrvantaSettingsWindow settings;
  auto* plain = new QWidget(&settings);
  auto* field = new QLineEdit(&settings);
  plain->setFocusPolicy(Qt::StrongFocus);
  settings.show();
  // The section arrows are tested with Settings as the active window, and the assertion below
  // stops the test if activation did not happen.
  QApplication::setActiveWindow(&settings);
  long section = 0;
  std::vector<long> shown;
  auto& h = app->shell().eventMonitors().hooks();
  // These hooks are set after install(), so the test relies on the monitors looking them up when a
  // key arrives and not keeping earlier copies.
  h.settingsWindow = [&]() -> QWidget* { return &settings; };
  h.settingsSection = [&] { return section; };
  // Writing the section back lets the next key start from the new place: Down from 5 shows 7, and
  // Down from 7 then has nowhere to go.
  h.showSettingsSection = [&](long s) {
    shown.push_back(s);
    section = s;
  };
  ASSERT_TRUE(settings.isActiveWindow());
  KeySpy spy;
  plain->installEventFilter(&spy);
  plain->setFocus();
  QTest::keyClick(plain, Qt::Key_Up);  // at the first section: nothing, consumed
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(spy.presses, 0);
  section = 5;
  QTest::keyClick(plain, Qt::Key_Down);  // 6 is hidden
  EXPECT_EQ(shown, (std::vector<long>{7}));
  QTest::keyClick(plain, Qt::Key_Down);  // the end
  QTest::keyClick(plain, Qt::Key_Down, Qt::ShiftModifier);  // with a modifier: the window's
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(spy.presses, 2) << "the Shift key and Shift-Down reach the window; the bare arrows do not";
  // The section is now 7, so an Up taken by the section routing would show 5 and add a second
  // entry.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Up);  // a text field keeps its arrows
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(selected(), 1) << "the list is not moved from the Settings window";
  // The arguments are the current section, the step, the number of sections and the test for
  // hidden ones. Up from 0 has no target; Up from 7 passes over hidden 6 and lands on 5.
  EXPECT_EQ(orvantaSettingsArrowTarget(0, -1, 8, settingsSectionHidden), std::nullopt);
  EXPECT_EQ(orvantaSettingsArrowTarget(7, -1, 8, settingsSectionHidden), 5);
}

TEST_F(Monitors, AClickOutsideTheSearchFieldReleasesIt) {
  // With text in it, so only the click can release it.
  w->_searchField->setFocus();
  QTest::keyClicks(w->_searchField, "i");
  ASSERT_TRUE(w->searchBoxHasFocus());
  QTest::mouseClick(w->_searchField, Qt::LeftButton, {}, QPoint(20, 10));
  // Lets queued focus changes run before the focus is checked.
  QApplication::processEvents();
  EXPECT_TRUE(w->searchBoxHasFocus()) << "a click inside keeps it";
  QTest::mouseClick(w->_previewCountLabel, Qt::LeftButton, {}, QPoint(2, 2));
  QApplication::processEvents();
  EXPECT_FALSE(w->searchBoxHasFocus());
}

TEST_F(Monitors, ListOnScreenAnswers) {
  // The asker creates the answer, sends it inside the payload and reads it back after the post;
  // the observer fills in the same map.
  OrvantaAnswer answer = orvanta_make_answer();
  post("OrvantaOnlineListOnScreenRequest", {{"answer", orvanta_answer_variant(answer)}});
  EXPECT_EQ(answer->value(QStringLiteral("names")).toStringList(), (QStringList{"Ann", "Bo", "Cy", "Di"}));
  // A row with an empty name is left out, and a row with only a name column is accepted. The name
  // that is not valid UTF-8 keeps its place as an empty string, so three rows give two entries.
  app->list()._listData._rows = {{"", "a note"}, {"Eve"}, {std::string("Bad\xFF")}};
  answer = orvanta_make_answer();
  post("OrvantaOnlineListOnScreenRequest", {{"answer", orvanta_answer_variant(answer)}});
  EXPECT_EQ(answer->value(QStringLiteral("names")).toStringList(), (QStringList{"Eve", ""}));
  app->list()._listData._rows.clear();
  answer = orvanta_make_answer();
  post("OrvantaOnlineListOnScreenRequest", {{"answer", orvanta_answer_variant(answer)}});
  // An empty list still gets an answer: the key is present with no names in it, which differs from
  // nobody having answered.
  ASSERT_TRUE(answer->contains(QStringLiteral("names")));
  EXPECT_TRUE(answer->value(QStringLiteral("names")).toStringList().isEmpty());
  post("OrvantaOnlineListOnScreenRequest", {{"answer", QStringLiteral("not a map")}});  // nothing to fill
}

// An album switch without a string id is dropped, so the first two posts record nothing. A missing
// or non-string name falls back to the id, as in "a-1" and "a-2".
TEST_F(Monitors, PayloadsOfTheWrongTypeReadAsAbsent) {
  post("OrvantaAlbumSwitchRequested", {{"name", "Gala"}});
  post("OrvantaAlbumSwitchRequested", {{"id", 42}, {"name", "Gala"}});
  post("OrvantaAlbumSwitchRequested", {{"id", "a-1"}});
  post("OrvantaAlbumSwitchRequested", {{"id", "a-2"}, {"name", 7}});
  post("OrvantaAlbumSwitchRequested", {{"id", "a-3"}, {"name", "Gala"}});
  EXPECT_EQ(albums, (std::vector<std::pair<QString, QString>>{{"a-1", "a-1"}, {"a-2", "a-2"}, {"a-3", "Gala"}}));
  post("OrvantaOnlineLineupRefreshed", {{"rows", QVariantList{1, 2}}});
  post("OrvantaOnlineLineupRefreshed", {{"rows", "nope"}});
  post("OrvantaOnlineLineupRefreshed");
  // Only the payload holding a real list reaches the hook; the string and the empty payload are
  // ignored.
  ASSERT_EQ(lineups.size(), 1u);
  EXPECT_EQ(lineups[0].size(), 2);
  // These notifications are sent without a payload and must still reach their hooks, one call each
  // and in the order posted.
  for (const char* n : {"OrvantaOnlineStartNewShootRequested", "OrvantaShootResumeRequested", "OrvantaOnlineListPulled",
                        "OrvantaOnlineRefreshDone", "OrvantaStageCallOnNow", "OrvantaStageCallState",
                        "OrvantaStageCallStatus"})
    post(n);
  EXPECT_EQ(calls, (std::vector<std::string>{"startNewShoot", "resumePreviousShoot", "listPulled", "mediaRefreshDone",
                                             "stageOnNowAnnounced", "stageCallStateChanged", "stageStatusReceived"}));
}

TEST_F(Monitors, SplitAsksWhichFolderWithNothingSelected) {
  // With -1 as the selection the request ends in an alert and no split starts; with row 2 the hook
  // receives that model row.
  app->list()._selectedRow = -1;
  post("OrvantaSplitFolderRequested");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, QStringLiteral("Which folder?"));
  EXPECT_TRUE(splits.empty());
  app->list()._selectedRow = 2;
  post("OrvantaSplitFolderRequested");
  EXPECT_EQ(splits, (std::vector<long>{2}));
}

// Only Shift affects the result: M gives "m" alone or with Ctrl, and "M" with Shift. A key without
// a character, such as Up, gives an empty string.
TEST(MonitorRules, CharactersIgnoringModifiers) {
  EXPECT_EQ(orvantaCharactersIgnoringModifiers(Qt::Key_M, Qt::NoModifier), QStringLiteral("m"));
  EXPECT_EQ(orvantaCharactersIgnoringModifiers(Qt::Key_M, Qt::ShiftModifier), QStringLiteral("M"));
  EXPECT_EQ(orvantaCharactersIgnoringModifiers(Qt::Key_M, Qt::ControlModifier), QStringLiteral("m"));
  EXPECT_EQ(orvantaCharactersIgnoringModifiers(Qt::Key_5, Qt::NoModifier), QStringLiteral("5"));
  EXPECT_TRUE(orvantaCharactersIgnoringModifiers(Qt::Key_Up, Qt::NoModifier).isEmpty());
}

}  // namespace

namespace {

// The preview's arrows reach the tether facet; while a field is edited they
// stay the field's.
TEST_F(Monitors, LeftAndRightStepThePreviewUnlessTextIsEdited) {
  auto& station = app->tether();
  const std::string dir = orvanta::test::makeTempDir("photos");
  QStringList paths;
  // Real image files are written so that the preview has something to load at each step.
  for (int i = 1; i <= 3; ++i) {
    const QString p = QString::fromStdString(dir) + QStringLiteral("/Ann_%1.jpg").arg(i);
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::gray);
    img.save(p);
    paths << p;
  }
  // The paths, the index and the current preview describe one state and are set together: index 0
  // goes with paths[0].
  station.previewPaths() = paths;
  station.previewIndexRef() = 0;
  station.currentPreview() = paths[0];
  w->_table->setFocus();
  QTest::keyClick(w->_table, Qt::Key_Right);
  EXPECT_EQ(station.previewIndexRef(), 1);
  w->_noteField->setFocus();
  QTest::keyClick(w->_noteField, Qt::Key_Right);
  // Still 1 from the step made in the list; had the note's Right been routed to the preview, the
  // index would be 2.
  EXPECT_EQ(station.previewIndexRef(), 1);
}

}  // namespace
