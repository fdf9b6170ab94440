// Event Data in the list of names, on the real list and main window: pulled
// lists filling the list or meeting the Replace / Add question, the names
// typed by hand, a refreshed list waiting for a photo, the line-up merge, the
// refresh button with its spinner and the List menu's items.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <deque>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_data_list.h"
#include "app/shell/event_monitors.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window_host.h"
#include "kit/button.h"
#include "kit/sheets.h"
#include "kit/views.h"
#include "list/core/list_model.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/shoot/shoot_sessions.h"
#include "tests/support/sandbox_home.h"
#include "tether/filing/capture_filing.h"

// Lets GoogleTest print a QString as quoted text in failure messages. It is found by
// argument-dependent lookup, so it must stay in the global namespace with QString and not move
// into the anonymous one below.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Rows = std::vector<OrvantaGridRow>;

// Builds one row of a pulled line-up. The section is a QVariant so that a test can pass a value of
// the wrong type, and an invalid one leaves the key out instead of storing an empty section.
QVariantMap lineupRow(const char* folder, const char* uid, const QVariant& section = QVariant()) {
  QVariantMap r{{"folder", folder}, {"uid", uid}};
  if (section.isValid()) r.insert("section", section);
  return r;
}

// Names and notes only: what the operator typed.
std::vector<std::pair<std::string, std::string>> namesAndNotes(const Rows& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rows) out.emplace_back(orvantaCell(r, OrvantaGridColumn::FileName), orvantaCell(r, OrvantaGridColumn::Notes));
  return out;
}

// Loads the list through a fresh model, so the result is what the file holds and not what the
// running application has in memory.
Rows savedRows() {
  OrvantaListModel m;
  m.loadGridFromDisk();
  return m._rows;
}

// Runs the real application over a list file seeded by the test. Tests post the notifications the
// online side would send, then look at the rows, the status line and the recorded sheets.
// Questions are answered from a queue, and delayed work moves only when the manual clock is
// advanced, so waits of a minute take no real time.
class EventDataApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual executor has to be in place before the application is built, so that work it
    // schedules from the start lands on this clock.
    orvanta::setMainExecutorForTesting(&clock);
    target = QString::fromStdString(orvanta::test::makeTempDir("Gala"));
    OrvantaPreferences::standard().setBool("OrvantaOnboardingShown", true);
    OrvantaPreferences::standard().setString("OrvantaLastTargetDir", target);
  }
  void TearDown() override {
    // The application is destroyed while the manual executor is still installed, and only then is
    // the executor taken away.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  // The application with its window over a saved list.
  void start(const Rows& saved, bool enter = true) {
    // The saved list is written through a separate model before the application exists, because
    // entering the application reads it from disk.
    OrvantaListModel seed;
    seed._rows = saved;
    ASSERT_TRUE(seed.saveGridToDisk());
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    // Stands in for every sheet. It records the request, optionally draws the real sheet to an
    // image, and returns the next queued answer. The two entry questions are answered before the
    // recording, so they neither use up an answer nor appear in the sheets a test counts.
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      // The station's own questions at entry are not this test's.
      if (r.title == "Resume your last shoot?" || r.title == "Worker Missing") return 1000L;
      sheets.push_back(r);
      if (!sheetShot.isEmpty()) {
        std::unique_ptr<OrvantaSheetWindow> s(
            OrvantaSheets::buildSheetWithTitle(r.title, r.message, r.buttons, r.destructiveIndex, nullptr));
        s->grab().save(sheetShot);
        // Cleared after one use, so only the first sheet is drawn.
        sheetShot.clear();
      }
      if (answers.empty()) return 1000L + long(r.buttons.size()) - 1;  // the last button: Cancel
      const long a = answers.front();
      answers.pop_front();
      return a;
    };
    app->shell().installMainMenu();
    // The observers are registered before the window is entered, which lets a list posted in
    // between be received and kept waiting.
    app->shell().eventMonitors().registerNotificationObservers();
    if (enter) enterApp();
  }
  // Brings up the window and settles it: a fixed size makes the layout repeatable, then the ready
  // tasks and pending Qt events run so that a test starts from a finished entry.
  void enterApp() {
    app->shell().enterApplication();
    w = app->shell().mainWindow();
    ASSERT_NE(w, nullptr);
    app->shell()._window->resize(1280, 800);
    w->layoutUI();
    clock.runReady();
    QCoreApplication::processEvents();
  }
  OrvantaEventDataList& list() { return app->eventDataList(); }
  Rows& rows() { return app->list()._listData._rows; }
  QString status() const { return app->shell()._lastFriendlyStatus; }
  QString kind() const { return app->shell()._lastStatusKind; }
  QStringList titles() const {
    QStringList t;
    for (const auto& s : sheets) t << s.title;
    return t;
  }
  void post(const char* name, const QVariantMap& payload = {}) {
    OrvantaNotificationCenter::defaultCenter().post(QString::fromLatin1(name), payload);
  }
  // Posts a pulled list. The entries in "more" go in last and replace defaults with the same key,
  // so a test can name another source or add the refresh flag. Without rows the key is left out,
  // as for a list that carries names only.
  void pull(const QStringList& names, const QVariantList& rows = {}, const QVariantMap& more = {}) {
    QVariantMap p{{"names", names}, {"album", "Gala"}, {"source", "Orvanta Media"}};
    if (!rows.isEmpty()) p.insert("rows", rows);
    for (auto it = more.begin(); it != more.end(); ++it) p.insert(it.key(), it.value());
    post("OrvantaOnlineListPulled", p);
  }
  // Makes the filing side look busy by placing a path in its queue of renames; no such file has to
  // exist. The controller lock is held because the queue is shared with the filing code. Turning
  // it off empties the whole queue.
  void photoBeingFiled(bool on) {
    OrvantaCaptureFiling& f = app->filing();
    std::lock_guard<std::recursive_mutex> g(f.controllerLock());
    if (on) f._renameQueuedPaths.insert(target + "/IMG_0001.JPG");
    else f._renameQueuedPaths.clear();
  }
  // Reports a signed-in service with an album, then lays the window out again so that the refresh
  // button's visibility follows.
  void online(const QString& album) {
    post("OrvantaOnlineStatus", {{"text", "Up to date"}, {"state", "ok"}, {"syncOn", true}, {"signedIn", true},
                                 {"album", album}, {"albumId", "7"}});
    w->layoutUI();
  }
  long archives() { return long(app->sessions().shootArchiveIdsNewestFirst().size()); }
  QVariantMap serverNames() const {
    return OrvantaPreferences::standard().dictionaryForKey(kOrvantaLineupServerNamesKey);
  }

  orvanta::ManualExecutor clock;
  QString target;
  std::unique_ptr<OrvantaAppDelegate> app;
  OrvantaMainWindow* w = nullptr;
  std::vector<OrvantaSheetRequest> sheets;
  // An answer is 1000 plus the button's index. For "Add New Names|Replace|Cancel", 1001 is Replace
  // and 1002 is Cancel. With the queue empty the presenter picks the last button, so an unexpected
  // question is cancelled and the list stays as it was.
  std::deque<long> answers;
  QString sheetShot;
};

TEST_F(EventDataApp, AnEmptyListIsFilledWithoutAQuestionWithIdsAndSections) {
  start({});
  app->sessions()._followAfterPull = true;
  // Rows are matched to names without regard to case, so "ben cole" gives u2 to "Ben Cole". Its
  // section 5 is not a string and comes out empty, and the entry 7 is not a map and is skipped.
  pull({"Anna Berg", "Ben Cole"}, {lineupRow("Anna Berg", "u1", "Act 1"), lineupRow("ben cole", "u2", 5), 7});
  EXPECT_FALSE(app->sessions()._followAfterPull) << "consumed by the list";
  EXPECT_TRUE(sheets.empty());
  const Rows expected = {{"Anna Berg", "", "0", "", "", "u1", "Act 1"}, {"Ben Cole", "", "0", "", "", "u2", ""}};
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(savedRows(), expected) << "the list file holds them";
  // Asked to follow once the list is in; Veriz Arad is not active here, which the status says.
  EXPECT_EQ(status(), "Veriz Arad is disabled. Turn it on in Settings ▸ Veriz Arad first.");
  EXPECT_EQ(kind(), "neutral");
  // The remembered server names keep the row's own spelling, "ben cole", while the list shows the
  // spelling from the names.
  EXPECT_EQ(serverNames(), (QVariantMap{{"u1", "Anna Berg"}, {"u2", "ben cole"}}));
  EXPECT_TRUE(list().rowsHaveEventDataIDs());

  // From another source, into an empty list again: the source is named; one name is singular.
  rows().clear();
  pull({"Cleo"}, {}, {{"source", "the copy kept on this computer"}});
  EXPECT_EQ(status(), "List pulled from the copy kept on this computer — 1 name.");
  // Consumed also by a list that is not put in.
  app->sessions()._followAfterPull = true;
  // Cleo is in the list by now, so this pull meets the question, and with no answer queued it is
  // cancelled.
  pull({"Dan"});
  EXPECT_EQ(titles(), QStringList({"Replace your list, or add to it?"}));
  EXPECT_FALSE(app->sessions()._followAfterPull);
}

// Each case starts from the same two rows, Anna and Zoe. Replace leads to a second question
// because Zoe is in neither the pulled list nor the server's names: 1001 then 1001 is Replace
// followed by Cancel, which keeps the list, and 1001 then 1000 replaces it. In the "nothing new"
// case there are only two buttons, so 1001 is already Cancel.
TEST_F(EventDataApp, TheReplaceOrAddQuestionAndEveryAnswer) {
  const Rows saved = {{"Anna", "front row", "0", ""}, {"Zoe", "typed here", "0", ""}};
  const QString addAll = "Add New Names|Replace|Cancel";
  struct Case {
    const char* name;
    QStringList pulled;
    std::deque<long> answers;
    QString buttons;
    long destructive;
    // Left empty where the wording is not compared. In "cancel" the pulled "anna" matches Anna
    // without regard to case, so of 2 pulled names just 1 is counted as new.
    QString message;
    // Add compares pulled names with the list as it was, not with each other, so "Ann" and "ANN"
    // both come in and the list ends with 4 names.
    std::vector<std::pair<std::string, std::string>> after;
    QString status;
    long archives;
  } cases[] = {
      {"cancel", {"anna", "Ben"}, {1002}, addAll, 1,
       "Orvanta Media has 2 names from “Gala”. Your list has 2.\n\nReplace puts the pulled list in place of yours — "
       "names AND notes you have typed here are lost. Add keeps everything and brings in the 1 name you don't already "
       "have.",
       {{"Anna", "front row"}, {"Zoe", "typed here"}}, "Ready", 0},
      {"add", {"anna", "Ben"}, {1000}, addAll, 1, "", {{"Anna", "front row"}, {"Zoe", "typed here"}, {"Ben", ""}},
       "List pulled from Orvanta Media — 3 names.", 0},
      {"add twice-pulled", {"Ann", "ANN"}, {1000}, addAll, 1, "",
       {{"Anna", "front row"}, {"Zoe", "typed here"}, {"Ann", ""}, {"ANN", ""}}, "List pulled from Orvanta Media — 4 names.",
       0},
      {"replace, hand-added kept", {"anna", "Ben"}, {1001, 1001}, addAll, 1, "",
       {{"Anna", "front row"}, {"Zoe", "typed here"}}, "List unchanged — the names you added by hand are kept.", 0},
      {"replace, hand-added replaced", {"anna", "Ben"}, {1001, 1000}, addAll, 1, "", {{"anna", ""}, {"Ben", ""}},
       "List pulled from Orvanta Media — 2 names.", 1},
      {"nothing new", {"ANNA", "zoe"}, {1001}, "Replace|Cancel", 0,
       "Orvanta Media has 2 names from “Gala”. Your list has 2.\n\nReplace puts the pulled list in place of yours — "
       "names AND notes you have typed here are lost. Add keeps everything and brings in the 0 names you don't already "
       "have.",
       {{"Anna", "front row"}, {"Zoe", "typed here"}}, "Ready", 0},
  };
  start(saved);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows() = saved;
    sheets.clear();
    answers = c.answers;
    // The archives of earlier cases stay in History, so each case is judged by the difference.
    const long before = archives();
    pull(c.pulled, {lineupRow("Anna", "u1", "Act 1")});
    ASSERT_FALSE(sheets.empty());
    EXPECT_EQ(sheets[0].title, "Replace your list, or add to it?");
    EXPECT_EQ(sheets[0].buttons.join('|'), c.buttons);
    EXPECT_EQ(sheets[0].destructiveIndex, c.destructive);
    if (!c.message.isEmpty()) EXPECT_EQ(sheets[0].message, c.message);
    EXPECT_EQ(namesAndNotes(rows()), c.after);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(archives() - before, c.archives) << "History is touched only when hand-added names are replaced";
    // The matching row keeps the id written before the question, whatever the answer.
    if (rows()[0][0] == "Anna") EXPECT_EQ(orvantaCell(rows()[0], OrvantaGridColumn::UID), "u1");
    // The second sheet names only Zoe. Anna is covered by the pulled "anna" and has also received
    // u1.
    if (sheets.size() > 1) {
      EXPECT_EQ(sheets[1].title, "Replace the names you added by hand?");
      EXPECT_EQ(sheets[1].message,
                "1 name you added by hand (Zoe) will be replaced by the list from Orvanta Media. The current list is "
                "kept in History, in the menu under the title.");
      EXPECT_EQ(sheets[1].buttons, QStringList({"Replace List", "Cancel"}));
      EXPECT_EQ(sheets[1].destructiveIndex, 0);
    }
  }
  // A cancelled question leaves the list file as it was.
  rows() = saved;
  // Earlier cases have changed the file, so the restored rows are saved first to give the
  // comparison a known starting point.
  app->shell()._windowHost->saveGridToDisk();
  answers = {1002};
  pull({"Ben"});
  EXPECT_EQ(namesAndNotes(savedRows()), namesAndNotes(saved));
}

TEST_F(EventDataApp, HandAddedNamesAreThoseNoListOrServerKnows) {
  start({});
  // Plays the side that knows the names of media kept on this computer. It writes into the answer
  // carried by the notification, and the padded, lower-case name has to match "Kept on Mac" all
  // the same.
  const auto token = OrvantaNotificationCenter::defaultCenter().addObserver(
      "OrvantaOnlineMediaNamesRequest", this, [](const OrvantaNotification& n) {
        if (auto a = orvanta_answer_from(n.userInfo)) a->insert("names", QStringList{" kept on mac "});
      });
  OrvantaPreferences::standard().setDictionary(kOrvantaLineupServerNamesKey, {{"u7", "Server Name"}});
  // The rows left out each have a reason: "zoe " repeats Zoe once trimmed, "Kept on Mac" is in the
  // observer's answer, "server name" is remembered from the server, "With Id" carries an id, and
  // one row has no name. Max has the id cell, but it is empty, so he still counts as added by
  // hand.
  rows() = {{"Zoe", "", "0", ""},       {"zoe ", "", "0", ""},     {"Pulled", "", "0", ""},
            {"Kept on Mac", "", "0", ""}, {"server name", "", "0", ""}, {"With Id", "", "0", "", "", "u9", ""},
            {"", "", "0", ""},          {"Max", "", "0", "", "", "", ""}};
  EXPECT_EQ(list().handAddedNamesAgainst(QStringList{"PULLED"}), QStringList({"Zoe", "Max"}));
  // With no pulled list to compare with, "Pulled" counts as typed by hand too.
  EXPECT_EQ(list().handAddedNamesAgainst(std::nullopt), QStringList({"Zoe", "Pulled", "Max"}));
  // Shown: at most three, then an ellipsis.
  EXPECT_FALSE(list().confirmReplacingHandAddedNames({"A", "B", "C", "D"}));
  EXPECT_EQ(sheets.back().message.left(40), "4 names you added by hand (A, B, C, …) w");
  // Nothing to lose means consent without a sheet, which is why the count below stays at the one
  // sheet from before.
  EXPECT_TRUE(list().confirmReplacingHandAddedNames({}));
  EXPECT_EQ(sheets.size(), 1u);
  OrvantaNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(EventDataApp, TheServerNamesAreEmptiedPast6000) {
  start({});
  QVariantMap many;
  for (int i = 0; i < 5999; ++i) many.insert(QString("u%1").arg(i), "x");
  OrvantaPreferences::standard().setDictionary(kOrvantaLineupServerNamesKey, many);
  // Only n1 is taken: n2 has an empty name and the third row's uid is a number. That makes 5999 +
  // 1 = 6000, which is still kept.
  list().rememberServerNames({lineupRow("New", "n1"), lineupRow("", "n2"), QVariantMap{{"uid", 3}, {"folder", "X"}}});
  EXPECT_EQ(serverNames().size(), 6000);
  // The 6001st entry empties the whole dictionary, the newcomer included.
  list().rememberServerNames({lineupRow("Newer", "n3")});
  EXPECT_TRUE(serverNames().isEmpty());
}

TEST_F(EventDataApp, ARefreshedListWaitsWhileAPhotoIsFiledThenKeepsThePersonSelected) {
  start({{"Anna", "note", "0", "", "", "u1", "A"}, {"Ben", "", "0", "", "", "u2", "B"}});
  // The selection is set in the model and in the window's list, so both agree on the person before
  // the refresh.
  app->list()._selectedRow = 0;
  w->selectModelRowIfVisible(0, false);
  photoBeingFiled(true);
  // The service renamed Anna: she is found again by her id.
  pull({"Anna B", "Cleo"}, {lineupRow("Anna B", "u1", "A"), lineupRow("Cleo", "u3", "C")}, {{"refresh", true}});
  EXPECT_EQ(status(), "Waiting for the photo to land before the list is refreshed…");
  EXPECT_EQ(kind(), "busy");
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0][0], "Anna");
  // Each step of 1.5 seconds lets the waiting list try again. The counter has reached 2, and the
  // old rows are still in place because the photo is still queued.
  clock.advance(1.5);
  EXPECT_EQ(list()._refreshApplyTries, 2);
  EXPECT_EQ(rows()[0][0], "Anna");
  photoBeingFiled(false);
  clock.advance(1.5);
  // The refresh goes in without the Replace or Add question; no answer is queued, so a question
  // would have been cancelled. Anna's note is gone from the new rows, as a refresh replaces the
  // list, and the previous one goes to History.
  EXPECT_EQ(namesAndNotes(rows()), (std::vector<std::pair<std::string, std::string>>{{"Anna B", ""}, {"Cleo", ""}}));
  EXPECT_EQ(app->list()._selectedRow, 0);
  EXPECT_EQ(status(),
            "“Gala” refreshed from Orvanta Media — 2 names. The previous list is kept in History, in the menu under the "
            "title.");
  EXPECT_EQ(archives(), 1);
  EXPECT_EQ(app->sessions().archive(app->sessions().shootArchiveIdsNewestFirst()[0]).isEmpty(), false);

  // Blocked for good: dropped after 20 retries, the list untouched.
  photoBeingFiled(true);
  pull({"Dan"}, {}, {{"refresh", true}});
  for (int i = 0; i < 20; ++i) clock.advance(1.5);
  EXPECT_EQ(status(), "The list was not refreshed. A photo is still being saved into the current event. Try again in "
                      "a moment, once it has landed.");
  EXPECT_EQ(kind(), "warn");
  EXPECT_EQ(rows()[0][0], "Anna B");
  clock.advance(3);
  // The counter is back at zero, and the extra 3 seconds cover two more retry intervals in which a
  // leftover retry would have shown itself.
  EXPECT_EQ(list()._refreshApplyTries, 0) << "no retry is left running";
}

// The selection follows the person, not the row number. Ann has no id in the first case, so she is
// found by name and moves from row 0 to row 1. When neither id nor name is in the new list the
// selection becomes -1, and having nobody selected stays that way even if the names match.
TEST_F(EventDataApp, ARefreshedListSelectsByIdElseByName) {
  struct Case {
    const char* name;
    Rows before;
    long selected;
    QStringList pulled;
    QVariantList pulledRows;
    long expected;
    QString status;
  } cases[] = {
      {"by name, ignoring case", {{"Ann", "", "0", ""}}, 0, {"Cleo", "ann"}, {}, 1,
       "“Gala” refreshed from Orvanta Media — 2 names. The previous list is kept in History, in the menu under the "
       "title."},
      {"not in the new list", {{"Ann", "", "0", "", "", "u1", ""}}, 0, {"Cleo"}, {lineupRow("Cleo", "u3")}, -1,
       "“Gala” refreshed from Orvanta Media — 1 name. The previous list is kept in History, in the menu under the "
       "title."},
      {"nothing selected", {{"Ann", "", "0", "", "", "u1", ""}}, -1, {"Ann"}, {lineupRow("Ann", "u1")}, -1, ""},
  };
  start({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows() = c.before;
    app->list()._selectedRow = c.selected;
    answers = {1000};  // the hand-added question, when asked
    pull(c.pulled, c.pulledRows, {{"refresh", true}});
    EXPECT_EQ(app->list()._selectedRow, c.expected);
    if (!c.status.isEmpty()) EXPECT_EQ(status(), c.status);
  }
  // Hand-added names kept at the question: nothing changes.
  rows() = {{"Zoe", "typed", "0", ""}};
  // A refresh asks only about names added by hand, a sheet with two buttons, so 1001 is its
  // Cancel.
  answers = {1001};
  const long before = archives();
  pull({"Ann"}, {}, {{"refresh", true}});
  EXPECT_EQ(namesAndNotes(rows()), (std::vector<std::pair<std::string, std::string>>{{"Zoe", "typed"}}));
  EXPECT_EQ(status(), "List not refreshed — the names you added by hand are kept.");
  EXPECT_EQ(archives(), before);
}

TEST_F(EventDataApp, BadPayloadsAreIgnored) {
  const Rows saved = {{"Anna", "note", "0", "", "", "u1", "A"}};
  start(saved);
  OrvantaPreferences::standard().setDictionary(kOrvantaLineupServerNamesKey, {{"u1", "Ann"}});
  const QString before = status();
  // Rows without names are dropped as a whole: u9 must not reach Anna's row, nor the remembered
  // server names.
  post("OrvantaOnlineListPulled", {{"album", "Gala"}, {"rows", QVariantList{lineupRow("Anna", "u9")}}});
  post("OrvantaOnlineListPulled", {{"names", "Anna"}});
  post("OrvantaOnlineListPulled", {{"names", QVariantMap{{"0", "Ben"}}}});
  post("OrvantaOnlineLineupRefreshed", {{"rows", "Anna"}});
  post("OrvantaOnlineLineupRefreshed");
  post("OrvantaOnlineListPulled", {{"names", QVariantList{}}});  // an empty list puts nothing in
  EXPECT_TRUE(sheets.empty());
  EXPECT_EQ(rows(), saved);
  EXPECT_EQ(status(), before);
  EXPECT_EQ(serverNames(), (QVariantMap{{"u1", "Ann"}}));
}

// The online side starts at launch; the saved list comes in with the window.
TEST_F(EventDataApp, AListPulledBeforeTheSavedListIsInWaitsForItAndMeetsTheQuestion) {
  const Rows saved = {{"Anna Berg", "", "0", ""}, {"Zoe Hand", "her note", "0", ""}};
  start(saved, false);
  // Taken before the pull, so the comparison further down shows whether the waiting list touched
  // the file.
  const Rows onDisk = savedRows();
  EXPECT_TRUE(rows().empty());
  pull({"Anna Berg", "Ben Cole"}, {lineupRow("Anna Berg", "u1", "Act 1"), lineupRow("Ben Cole", "u2", "Act 2")});
  clock.runReady();
  EXPECT_TRUE(sheets.empty());
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheets.empty());
  EXPECT_EQ(savedRows(), onDisk) << "the operator's list file is not saved over";
  answers = {1000};  // Add New Names
  enterApp();
  EXPECT_EQ(titles(), QStringList({"Replace your list, or add to it?"}));
  // Anna Berg gains the id and section from the pulled rows, Zoe Hand keeps her note and is filled
  // up with empty cells, and Ben Cole goes to the end.
  const Rows expected = {{"Anna Berg", "", "0", "", "", "u1", "Act 1"},
                         {"Zoe Hand", "her note", "0", "", "", "", ""},
                         {"Ben Cole", "", "0", "", "", "u2", "Act 2"}};
  EXPECT_EQ(rows(), expected);
  ASSERT_EQ(savedRows().size(), 3u);
  EXPECT_EQ(namesAndNotes(savedRows()), namesAndNotes(expected));
  EXPECT_EQ(orvantaCell(savedRows()[2], OrvantaGridColumn::UID), "u2");
}

// A line-up update is merged row by row through the id. A name is changed only if the list still
// shows the name the server last sent, so a rename made here wins. An unknown id is appended,
// while a known id that is no longer in the list was removed by hand and stays away. A list with
// no ids at all is left alone, remembered names included.
TEST_F(EventDataApp, TheLineupMerge) {
  start({});
  const QVariantMap known{{"u1", "Ann"}, {"u2", "Ben"}, {"u3", "Cat"}};
  struct Case {
    const char* name;
    Rows before;
    // The names last sent by the server, by id. With u1 remembered as "Ann", a row still called
    // Ann becomes "Anna", while one called "Annie" is kept. If this is empty nothing is appended,
    // as a new person could not be told from a removed one, but the ids received are remembered
    // for the next update.
    QVariantMap known;
    QVariantList pulled;
    std::vector<std::string> after;
    QString status;  // empty: untouched
    // The received name is remembered even when it was not applied, and exactly as sent: in the
    // conflict case " Anna " keeps its spaces here, though it is trimmed for the comparison and
    // the message.
    QVariantMap knownAfter;
  } cases[] = {
      {"no ids: nothing at all", {{"Ann", "", "0", ""}}, known, {lineupRow("Anna", "u1")}, {"Ann"}, "", known},
      {"renamed on this Mac: kept", {{"Annie", "", "0", "", "", "u1", ""}}, known, {lineupRow("Anna", "u1")},
       {"Annie"}, "", {{"u1", "Anna"}, {"u2", "Ben"}, {"u3", "Cat"}}},
      {"conflict", {{"Ann", "", "0", "", "", "u1", ""}, {"ANNA", "", "0", ""}}, known, {lineupRow(" Anna ", "u1")},
       {"Ann", "ANNA"},
       "Orvanta Media updated the lineup: not renamed — “Anna” is already in the list (use List ▸ Rename to merge)",
       {{"u1", " Anna "}, {"u2", "Ben"}, {"u3", "Cat"}}},
      {"new uid appended once", {{"Ann", "", "0", "", "", "u1", ""}}, known,
       {lineupRow("Ann", "u1"), lineupRow("Dan", "u4", "Act 2"), lineupRow("Dan", "u4", "Act 2"), 5,
        QVariantMap{{"uid", 4}, {"folder", "X"}}},
       {"Ann", "Dan"}, "Orvanta Media updated the lineup: 1 added",
       {{"u1", "Ann"}, {"u2", "Ben"}, {"u3", "Cat"}, {"u4", "Dan"}}},
      {"nothing known: nothing appended", {{"Ann", "", "0", "", "", "u1", ""}}, {}, {lineupRow("Dan", "u4")}, {"Ann"},
       "", {{"u4", "Dan"}}},
      {"removed by hand: not brought back", {{"Ann", "", "0", "", "", "u1", ""}}, known, {lineupRow("Ben", "u2")},
       {"Ann"}, "", known},
      {"two renamed and one added",
       {{"Ann", "", "0", "", "", "u1", ""}, {"Ben", "", "0", "", "", "u2", ""}, {"Cat", "", "0", "", "", "u3", ""}},
       known, {lineupRow("Anna", "u1"), lineupRow("Benny", "u2"), lineupRow("Cat", "u3"), lineupRow("Eve", "u5")},
       {"Anna", "Benny", "Cat", "Eve"}, "Orvanta Media updated the lineup: 2 renamed · 1 added",
       {{"u1", "Anna"}, {"u2", "Benny"}, {"u3", "Cat"}, {"u5", "Eve"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows() = c.before;
    OrvantaPreferences::standard().setDictionary(kOrvantaLineupServerNamesKey, c.known);
    // A marker status, so that a merge with nothing to report can be seen to leave the line
    // untouched.
    app->shell().setStatus("before", "neutral");
    post("OrvantaOnlineLineupRefreshed", {{"rows", c.pulled}});
    std::vector<std::string> names;
    for (const auto& r : rows()) names.push_back(r[0]);
    EXPECT_EQ(names, c.after);
    EXPECT_EQ(status(), c.status.isEmpty() ? QString("before") : c.status);
    if (c.status.startsWith("Orvanta Media updated the lineup: not")) EXPECT_EQ(kind(), "warn");
    EXPECT_EQ(serverNames(), c.knownAfter);
  }
  // The same new uid in a second merge is in the list now.
  rows() = {{"Ann", "", "0", "", "", "u1", ""}, {"Dan", "", "0", "", "", "u4", "Act 2"}};
  // The last case left no u4 among the remembered names, so it is the row already holding that id
  // that prevents a second Dan.
  post("OrvantaOnlineLineupRefreshed", {{"rows", QVariantList{lineupRow("Dan", "u4", "Act 2")}}});
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[1], (OrvantaGridRow{"Dan", "", "0", "", "", "u4", "Act 2"}));
}

TEST_F(EventDataApp, TheMergeRenamesThePersonsFoldersAndOnlySectionsAreNotSaved) {
  ASSERT_TRUE(QDir().mkpath(target + "/Ann"));
  // Opening a temporary QFile for writing creates an empty photo, and its destructor closes it at
  // once. The folder now has something to move.
  QFile(target + "/Ann/D_0001.JPG").open(QIODevice::WriteOnly);
  start({{"Ann", "", "1", "", "", "u1", "A"}, {"Ben", "", "0", "", "", "u2", "B"}});
  // Without the remembered "Ann" the merge could not tell that the name is still the server's own,
  // and would not rename her.
  OrvantaPreferences::standard().setDictionary(kOrvantaLineupServerNamesKey, {{"u1", "Ann"}, {"u2", "Ben"}});
  post("OrvantaOnlineLineupRefreshed", {{"rows", QVariantList{lineupRow("Anna", "u1", "A"), lineupRow("Ben", "u2", "B")}}});
  EXPECT_EQ(rows()[0][0], "Anna");
  EXPECT_EQ(app->list()._selectedRow, 0);
  EXPECT_EQ(status(), "Orvanta Media updated the lineup: 1 renamed");
  // The folders are renamed in the background, so the test keeps the event loop running. Both
  // waits share this one limit of 20 seconds.
  QDeadlineTimer deadline(20000);
  while (!QFileInfo::exists(target + "/Anna/D_0001.JPG") && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(QFileInfo::exists(target + "/Anna/D_0001.JPG"));
  // The new file can appear before the rename has finished; the old folder is checked only after
  // the queue is empty.
  while (app->filing().renameQueuedCount() > 0 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(QFileInfo::exists(target + "/Ann"));
  EXPECT_EQ(savedRows()[0][0], "Anna");

  // Only sections changed: shown, not saved at once, the status untouched.
  app->shell().setStatus("before", "neutral");
  // The names equal the remembered ones, so only the sections differ. An empty section clears the
  // old one in memory, while the file still holds "A".
  post("OrvantaOnlineLineupRefreshed", {{"rows", QVariantList{lineupRow("Anna", "u1", "Finale"), lineupRow("Ben", "u2", "")}}});
  EXPECT_EQ(orvantaCell(rows()[0], OrvantaGridColumn::Section), "Finale");
  EXPECT_EQ(orvantaCell(rows()[1], OrvantaGridColumn::Section), "");
  EXPECT_EQ(orvantaCell(savedRows()[0], OrvantaGridColumn::Section), "A");
  EXPECT_EQ(status(), "before");
}

TEST_F(EventDataApp, TheRefreshButtonItsSpinnerAndTheListMenu) {
  start({{"Anna", "", "0", ""}});
  QStringList asked;
  // The observers write to a local list by reference, so they have to be removed before the test
  // returns.
  const auto t1 = OrvantaNotificationCenter::defaultCenter().addObserver(
      "OrvantaOnlineRefreshFromMedia", this, [&](const OrvantaNotification&) { asked << "refresh"; });
  const auto t2 = OrvantaNotificationCenter::defaultCenter().addObserver(
      "OrvantaPullPreorderListRequested", this, [&](const OrvantaNotification&) { asked << "pull"; });
  QAction* listTop = orvanta::menu::topLevelItem(app->shell().mainMenu().bar(), "List");
  ASSERT_TRUE(listTop && listTop->menu());
  QMenu* listMenu = listTop->menu();
  QAction* refreshItem = orvanta::menu::itemWithTitle(listMenu, "Refresh from Orvanta Media");
  QAction* pullItem = orvanta::menu::itemWithTitle(listMenu, "Pull List from Orvanta Media…");
  ASSERT_TRUE(refreshItem && pullItem);

  // Not online: no button, the item disabled; the request says why.
  EXPECT_TRUE(w->_brandRefreshButton->isHidden());
  // The menu item follows the same conditions as the button: disabled without an album, enabled
  // once online, disabled again while a refresh runs.
  EXPECT_FALSE(app->shell().mainMenu().validateMenuItem(refreshItem));
  list().refreshFromOrvantaMedia();
  EXPECT_EQ(status(), "Sign in to Orvanta Media and choose an album first — the list comes from the album you upload to.");

  online("Spring Gala");
  EXPECT_FALSE(w->_brandRefreshButton->isHidden());
  EXPECT_TRUE(w->_brandRefreshSpinner->isHidden());
  EXPECT_TRUE(app->shell().mainMenu().validateMenuItem(refreshItem));
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
    w->_topPanel->grab(QRect(0, 0, 560, 64)).save(QString::fromLocal8Bit(out) + "/header-refresh-button.png");

  // Held while a photo is being filed.
  photoBeingFiled(true);
  // The click is refused before any request goes out, so nothing has to be undone when the photo
  // lands.
  w->_brandRefreshButton->click();
  EXPECT_EQ(status(), "Not refreshed yet. A photo is still being saved into the current event. Try again in a moment, "
                      "once it has landed.");
  EXPECT_EQ(kind(), "warn");
  EXPECT_TRUE(asked.isEmpty());
  photoBeingFiled(false);

  // From here the refresh is busy: the spinner takes the button's place until an answer arrives or
  // the minute is over.
  w->_brandRefreshButton->click();
  EXPECT_EQ(asked, QStringList({"refresh"}));
  EXPECT_EQ(status(), "Refreshing “Spring Gala” from Orvanta Media…");
  EXPECT_TRUE(w->_brandRefreshButton->isHidden());
  EXPECT_FALSE(w->_brandRefreshSpinner->isHidden());
  EXPECT_TRUE(w->_brandRefreshSpinner->isAnimating());
  EXPECT_FALSE(app->shell().mainMenu().validateMenuItem(refreshItem));
  w->layoutUI();  // the header layout keeps the spinner in the button's place
  EXPECT_FALSE(w->_brandRefreshSpinner->isHidden());
  // Dividing by 4 allows for a few pixels of rounding: centres at 41 and 43 both give 10.
  EXPECT_EQ(w->_brandRefreshSpinner->geometry().center().x() / 4, w->_brandRefreshButton->geometry().center().x() / 4);
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
    w->_brandRefreshSpinner->advance();
    w->_topPanel->grab(QRect(0, 0, 560, 64)).save(QString::fromLocal8Bit(out) + "/header-refresh-spinner.png");
  }
  refreshItem->trigger();  // busy: nothing
  EXPECT_EQ(asked.size(), 1);

  // No answer: a minute later the spinner stops, the status line is left alone.
  clock.advance(59.9);
  EXPECT_TRUE(list()._mediaRefreshBusy);
  const QString meanwhile = status();
  clock.advance(0.2);
  EXPECT_FALSE(list()._mediaRefreshBusy);
  EXPECT_FALSE(w->_brandRefreshButton->isHidden());
  EXPECT_TRUE(w->_brandRefreshSpinner->isHidden());
  EXPECT_EQ(status(), meanwhile);

  // An answer stops it and shows its message; a pending give-up does nothing.
  refreshItem->trigger();
  EXPECT_EQ(asked.size(), 2);
  post("OrvantaOnlineRefreshDone", {{"message", "The list is already up to date."}, {"kind", "good"}});
  EXPECT_FALSE(list()._mediaRefreshBusy);
  EXPECT_EQ(status(), "The list is already up to date.");
  EXPECT_EQ(kind(), "good");
  // Starts another refresh so that the answer below has a busy state to end. Its message is the
  // number 4, not a string, so the status keeps the text set here.
  list().refreshFromOrvantaMedia();
  post("OrvantaOnlineRefreshDone", {{"message", 4}});
  EXPECT_EQ(status(), "Refreshing “Spring Gala” from Orvanta Media…") << "no message: the status stays";

  pullItem->trigger();
  EXPECT_EQ(asked.last(), "pull");
  EXPECT_EQ(status(), "Asking Orvanta Media for the list…");
  EXPECT_EQ(kind(), "busy");
  OrvantaNotificationCenter::defaultCenter().removeObserver(t1);
  OrvantaNotificationCenter::defaultCenter().removeObserver(t2);
}

TEST_F(EventDataApp, TheReplaceOrAddSheetInTheKitsLook) {
  start({{"Anna Berg", "", "0", ""}, {"Zoe Hand", "her note", "0", ""}});
  // The picture is made only when the variable names a folder. Otherwise the path stays empty and
  // the presenter skips the drawing.
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) sheetShot = QString::fromLocal8Bit(out) + "/event-data-replace-or-add.png";
  pull({"Anna Berg", "Ben Cole", "Cleo Dunn"});
  ASSERT_EQ(sheets.size(), 1u);
  // The sheet is built again from the recorded request, so the button widths are checked on the
  // real window whether or not a picture was made.
  std::unique_ptr<OrvantaSheetWindow> s(OrvantaSheets::buildSheetWithTitle(sheets[0].title, sheets[0].message,
                                                                           sheets[0].buttons, sheets[0].destructiveIndex, nullptr));
  // A button narrower than its size hint would cut its label; 2 pixels are allowed for rounding.
  for (OrvantaButton* b : s->buttons()) EXPECT_GE(b->width(), b->sizeHint().width() - 2) << b->text().toStdString();
}

}  // namespace
