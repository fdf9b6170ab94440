// Veriz Arad's list side on the real list and main window: following the
// announcer, the holding folder, the card and chip, the Settings section.
// The online side is played by its notifications.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWindow>
#include <QFileInfo>
#include <map>

#include <sys/inotify.h>
#include <unistd.h>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window_host.h"
#include "app/shell/settings_window.h"
#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/sheets.h"
#include "kit/switch.h"
#include "kit/table_view.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "list/core/list_model.h"
#include "online/engine/core/local_only.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/shoot/shoot_sessions.h"
#include "stagecall/stage_call.h"
#include "tests/app/shell/launched_app.h"
#include "tests/support/sandbox_home.h"
#include "tether/filing/capture_filing.h"
#include "base/text.h"
#include "list/core/grid_store.h"

// Stays outside the unnamed namespace: googletest finds PrintTo through the namespace of its
// argument, and QString lives in the global one.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Rows = std::vector<OrvantaGridRow>;

// Reads the list back with a new model, so a test sees what was written to disk and not what the
// app holds in memory.
Rows savedRows() {
  OrvantaListModel m;
  m.loadGridFromDisk();
  return m._rows;
}

// Files put in place (written whole, then renamed or linked) in the folders of the
// preferences and the grid store, counted per name.
class Replacements {
 public:
  // The folders are watched, not the files, because a rename puts a new file in place and a watch
  // on the old one would miss it. If both files share a folder, the second call returns the same
  // watch and nothing counts twice. A temporary file counts under its own name, so writing and
  // renaming it adds one to the target.
  Replacements() {
    _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const QString& f : {OrvantaPreferences::standard().filePath(), QString::fromStdString(gridStorePath())})
      inotify_add_watch(_fd, QFileInfo(f).absolutePath().toLocal8Bit().constData(), IN_MOVED_TO | IN_CREATE);
  }
  ~Replacements() { ::close(_fd); }
  // Returns a running total, so callers compare two readings. Events for other names met on the
  // way are kept in the map and are not lost to a later call.
  int of(const QString& path) {
    drain();
    return _counts[QFileInfo(path).fileName().toStdString()];
  }

 private:
  // Reads until nothing is pending; the descriptor is non-blocking, so the last read fails instead
  // of waiting. The buffer is aligned because it is read in place as inotify_event.
  void drain() {
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(_fd, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len) ++_counts[e->name];
        // Events vary in size: the header is followed by len bytes of name with its padding, so
        // the next event starts after both.
        p += sizeof(inotify_event) + e->len;
      }
  }
  int _fd = -1;
  std::map<std::string, int> _counts;
};

// A performer on stage who matches nobody in the reviewed list: the empty reviewed_uid is what
// sets this apart from a matched name change.
QVariantMap zoe(const char* number = "12", const char* name = "Zoe Hand", const char* message = "") {
  return {{"uid", "z9"}, {"number", number}, {"name", name}, {"message", message}, {"reason", "new"},
          {"reviewed_uid", ""}};
}

// Runs the real app delegate with its main-thread work on a queue that moves when settle() runs
// it. Tests play the online side by posting notifications, act by clicking or calling the stage
// object, and then read the list, the status and the widgets.
class StageApp : public ::testing::Test {
 protected:
  // The executor and the preferences are in place before start() creates the app, so the work
  // queued and the settings read at launch already use them.
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    target = QString::fromStdString(orvanta::test::makeTempDir("Gala"));
    OrvantaPreferences::standard().setBool("OrvantaOnboardingShown", true);
    OrvantaPreferences::standard().setString("OrvantaLastTargetDir", target);
  }
  void TearDown() override {
    // The app goes first, while the executor its remaining work may need is still installed.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  // Cell 0 is the name and cell 5 the Event Data uid. Walk-in has no cell 5, which makes it a
  // hand-typed row.
  void start(const Rows& saved = {{"Anna Berg", "", "0", "", "", "a1"}, {"Walk-in", "", "0", ""},
                                  {"Ben Cole", "", "0", "", "", "b2"}}) {
    OrvantaListModel seed;
    seed._rows = saved;
    // Written before the delegate exists, so the app loads these rows from disk as at a normal
    // launch.
    ASSERT_TRUE(seed.saveGridToDisk());
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    // Questions that belong to launching are answered with the first button and not recorded, so
    // sheets holds what the test itself caused. sheetAnswer is read at the time of each question,
    // so a test can change it in between: 1000 is the first button, 1001 the second.
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      if (r.title == "Resume your last shoot?" || r.title == "Worker Missing") return 1000L;
      sheets.push_back(r);
      return sheetAnswer;
    };
    app->shell().installMainMenu();
    app->shell().eventMonitors().registerNotificationObservers();
    app->shell().enterApplication();
    w = app->shell().mainWindow();
    ASSERT_NE(w, nullptr);
    // A fixed size, because how much of the card's title fits depends on the width.
    app->shell()._window->resize(1280, 800);
    w->layoutUI();
    settle();
  }
  // Queued main-thread work runs before Qt's events, so widget updates it causes are handled in
  // the same call.
  void settle() {
    clock.runReady();
    QCoreApplication::processEvents();
  }
  void post(const QString& name, const QVariantMap& payload = {}) {
    OrvantaNotificationCenter::defaultCenter().post(name, payload);
    settle();
  }
  // The online side reports: signed in with sync on, Veriz Arad enabled and active.
  void online(bool active = true, bool turnedOn = true) {
    // "stageCallOn" is the setting and "stageCall" whether it is in force; the two differ when it
    // is turned on while signed out.
    post("OrvantaOnlineStatus", {{"text", "Up to date"}, {"state", "ok"}, {"syncOn", true}, {"signedIn", true},
                                 {"album", "Gala"}, {"albumId", "101"}, {"stageCall", active},
                                 {"stageCallOn", turnedOn}});
  }
  void status(int http, bool hub = false, const QString& diag = "Source: Orvanta Media · relay: WebSocket · no pushes measured yet") {
    post("OrvantaStageCallStatus", {{"reachable", http == 200}, {"live", false}, {"status", http}, {"hub", hub},
                                    {"hubPending", 0}, {"diag", diag}});
  }
  // Sends a full state with the given keys laid over empty defaults. A key left out goes out
  // empty, not with its earlier value, and a caller is sent just when named, so tests repeat
  // whatever they want kept.
  void state(const QVariantMap& more) {
    QVariantMap p{{"changed", true},   {"order", QStringList{}}, {"scratched", QStringList{}},
                  {"waiting", QStringList{}}, {"onNow", ""}, {"started", false}, {"paused", false},
                  {"cueFields", QVariantList{}}, {"cues", QVariantMap{}}};
    for (auto it = more.begin(); it != more.end(); ++it) p.insert(it.key(), it.value());
    post("OrvantaStageCallState", p);
  }
  // An empty uid alone means that nobody is on; an empty uid with nr means someone is on who is
  // not in the reviewed list. The version stays 3 throughout, and a different uid is acted on all
  // the same.
  void onNow(const QString& uid, const std::optional<QVariantMap>& nr = std::nullopt) {
    QVariantMap p{{"uid", uid}, {"version", 3}};
    if (nr) p.insert("notReviewed", *nr);
    post("OrvantaStageCallOnNow", p);
  }
  // An invalid QVariant as the name leaves the key out, which gives a caller without a name.
  static QVariantMap caller(bool online = true, const QVariant& name = "Mia") {
    QVariantMap c{{"online", online}, {"station", "X"}};
    if (name.isValid()) c.insert("name", name);
    return c;
  }
  // Active, with a lineup, the caller online.
  void live() {
    // The order is the reverse of the default rows, so turning following on visibly moves them.
    online();
    status(200);
    state({{"order", QStringList{"b2", "a1"}}, {"caller", caller()}, {"waiting", QStringList{"b2"}}});
  }
  // Call it while not following: the command is a toggle and would turn following off. sheetAnswer
  // stays at 1000 afterwards, so later questions are accepted as well.
  void follow() {
    sheetAnswer = 1000;
    stage().followStageCallChosen();
    ASSERT_TRUE(stage().followStageCall());
  }
  OrvantaStageCall& stage() { return app->stageCall(); }
  Rows& rows() { return app->list()._listData._rows; }
  // A model row, or -1 for none. The table works in display rows, which differ while a search is
  // active, so tableSelectedModelRow() translates.
  long selected() { return app->list()._selectedRow; }
  long tableSelectedModelRow() { return long(w->display().modelRowForDisplayRow(w->tableSelectedRow())); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(r[0]);
    return out;
  }
  QString lastStatus() const { return app->shell()._lastFriendlyStatus; }
  QString lastKind() const { return app->shell()._lastStatusKind; }
  QString cardValue() const { return w->_stageCardValue->text(); }
  // A press where the pointer would land on the widget, delivered to its top-level window.
  void click(QWidget* widget, QPoint at = {}) {
    QWidget* top = widget->window();
    top->show();
    // A section button or field may be scrolled out of view, where no press can reach it.
    if (settings && top == settings->window()) settings->_settingsScroll->ensureWidgetVisible(widget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    // A null point means the centre, so the exact top-left corner cannot be asked for.
    const QPoint p = widget->mapTo(top, at.isNull() ? widget->rect().center() : at);
    QWidget* hit = top->childAt(p) ? top->childAt(p) : top;
    // Fails when another widget covers the spot, which sending the event straight to the widget
    // would hide. The assertion leaves this helper alone; the test goes on and its later checks
    // fail.
    ASSERT_EQ(hit, widget) << "something else lies over it: " << hit->metaObject()->className() << " "
                           << hit->objectName().toStdString();
    // The press goes to the native window at the mapped position, so Qt chooses the receiver as it
    // would for a real pointer.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, p);
    settle();
  }
  // The row has to be visible: one hidden by a search has a negative display row and fails here.
  void clickRow(long modelRow) {
    const long d = w->display().displayRowForModelRow(modelRow);
    ASSERT_GE(d, 0);
    const QRect r = w->_table->visualRect(w->_table->model()->index(int(d), 0));
    click(w->_table->viewport(), r.center());
  }
  // Does nothing unless the environment names a folder for the pictures.
  void snap(QWidget* widget, const QString& name) {
    if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
      QApplication::processEvents();
      widget->grab().save(QString::fromLocal8Bit(out) + "/" + name + ".png");
    }
  }
  // The app offers a toggle, so it is used just when the look differs from the one wanted.
  void setDark(bool dark) {
    if (OrvantaTheme::isDarkMode() != dark) w->toggleAppearanceQuick();
    settle();
    ASSERT_EQ(OrvantaTheme::isDarkMode(), dark);
  }

  // Declared before app and so destroyed after it, since the app queues its work here.
  orvanta::ManualExecutor clock;
  QString target;
  std::unique_ptr<OrvantaAppDelegate> app;
  // Belongs to the app's shell and is valid from the end of start() until the app is reset.
  OrvantaMainWindow* w = nullptr;
  std::vector<OrvantaSheetRequest> sheets;
  // The second button by default, so a test has to choose to accept a question.
  long sheetAnswer = 1001;
  OrvantaSettings* settings = nullptr;  // once opened
};

// ---------------------------------------------------------------- following

TEST_F(StageApp, FollowAsksFirstAndSaysWhyItCannot) {
  start();
  // Inactive: nothing to follow.
  stage().followStageCallChosen();
  // No online report has been posted yet, so following is refused with a hint and without a
  // question.
  EXPECT_EQ(lastStatus(), "Veriz Arad is disabled. Turn it on in Settings ▸ Veriz Arad first.");
  EXPECT_EQ(lastKind(), "neutral");
  EXPECT_TRUE(sheets.empty());
  EXPECT_FALSE(stage().followStageCall());

  live();
  // Cancel keeps things as they are.
  stage().followStageCallChosen();
  // sheetAnswer is still 1001 here, so the question is asked and then cancelled.
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Follow Veriz Arad?");
  EXPECT_EQ(sheets[0].buttons, (QStringList{"Follow", "Cancel"}));
  EXPECT_FALSE(stage().followStageCall());
  EXPECT_EQ(names(), (std::vector<std::string>{"Anna Berg", "Walk-in", "Ben Cole"}));

  follow();
  // rfind(text, 0) == 0 is true when the string starts with the text; the same test is used
  // throughout below.
  EXPECT_EQ(lastStatus().toStdString().rfind("Following Veriz Arad — the list keeps", 0), 0u);
  EXPECT_EQ(lastKind(), "good");
  EXPECT_TRUE(OrvantaPreferences::standard().boolForKey("OrvantaFollowStageCall"));
  EXPECT_TRUE(app->shell().mainMenu()._followStageCallItem->isChecked());
  // The announcer's order is b2, a1. These take slots 0 and 2, and Walk-in keeps slot 1.
  EXPECT_EQ(names(), (std::vector<std::string>{"Ben Cole", "Walk-in", "Anna Berg"}));

  // Off again, without a question; the order stays.
  const std::size_t asked = sheets.size();
  stage().followStageCallChosen();
  EXPECT_EQ(sheets.size(), asked);
  EXPECT_FALSE(stage().followStageCall());
  EXPECT_EQ(lastStatus().toStdString().rfind("Manual — Veriz Arad's taps are shown here", 0), 0u);
  EXPECT_EQ(lastKind(), "neutral");
  EXPECT_FALSE(app->shell().mainMenu()._followStageCallItem->isChecked());
  EXPECT_EQ(names(), (std::vector<std::string>{"Ben Cole", "Walk-in", "Anna Berg"}));

  // A list without Event Data ids cannot be followed.
  rows() = {{"Walk-in", "", "0", ""}};
  stage().followStageCallChosen();
  EXPECT_EQ(lastStatus().toStdString().rfind("Follow Veriz Arad needs the album's Event Data lineup", 0), 0u);
  EXPECT_EQ(lastKind(), "error");
  EXPECT_FALSE(stage().followStageCall());
}

TEST_F(StageApp, WhileFollowingTheListTakesTheOrderAndTheSelectionFollowsItsName) {
  start({{"A", "", "0", "", "", "a"}, {"X", "", "0", ""}, {"B", "", "0", "", "", "b"}, {"C", "", "0", "", "", "c"}});
  online();
  status(200);
  // Row 1 keeps its slot through the reorder, so its selection has to stay at 1 while the rows
  // around it move.
  app->list()._selectedRow = 1;  // the hand-typed row
  w->applySearchFilter();
  follow();
  state({{"order", QStringList{"c", "a"}}});
  // c and a fill slots 0 and 2, b is not named and takes slot 3.
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "X", "A", "B"}));
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(savedRows()[0][0], "C") << "saved";
  EXPECT_EQ(lastStatus(), "Veriz Arad: the order was updated");
  // A status that the app never writes: finding it unchanged proves that the repeated state said
  // nothing.
  app->shell().setStatus("marker", "neutral");
  state({{"order", QStringList{"c", "a"}}});
  EXPECT_EQ(lastStatus(), "marker") << "nothing moves the second time";
  // The selected row follows its name.
  app->list()._selectedRow = 2;  // A
  state({{"order", QStringList{"a", "c"}}});
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "X", "C", "B"}));
  // A moved from row 2 to row 0 and took the selection with it.
  EXPECT_EQ(selected(), 0);
  // An empty order keeps the order and has no lineup.
  state({{"order", QStringList{}}});
  EXPECT_FALSE(stage()._stageHasLineup);
  // An empty order means that there is no lineup, but the last known order is not erased by it.
  EXPECT_EQ(stage()._stageOrder, (std::vector<std::string>{"a", "c"}));
}

// A push that reorders the list and puts someone new on stage is one step:
// the list is written once and the preferences once, with the performer
// selected.
TEST_F(StageApp, ANewOrderWithANewPerformerWritesTheListAndThePreferencesOnce) {
  start({{"A", "", "0", "", "", "a"}, {"X", "", "0", ""}, {"B", "", "0", "", "", "b"}, {"C", "", "0", "", "", "c"}});
  online();
  status(200);
  // Following the name alone would move the selection from 2 to 3, and the new performer then
  // moves it to 0. Saving both would write the preferences twice.
  app->list()._selectedRow = 2;  // B, whom the new order moves to 3
  w->applySearchFilter();
  follow();
  // Created after the launch and after following was turned on, so their own writes are not
  // counted.
  Replacements files;
  const QString prefs = OrvantaPreferences::standard().filePath();
  const QString grid = QString::fromStdString(gridStorePath());
  const int prefsBefore = files.of(prefs), gridBefore = files.of(grid);
  // The state already names c as on stage and the second notification repeats it; the two together
  // may cost one write per file.
  state({{"order", QStringList{"c", "a"}}, {"onNow", "c"}});
  onNow("c");
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "X", "A", "B"}));
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(tableSelectedModelRow(), 0);
  EXPECT_EQ(lastStatus(), "Veriz Arad: now shooting C.");
  EXPECT_EQ(files.of(grid) - gridBefore, 1);
  EXPECT_EQ(files.of(prefs) - prefsBefore, 1);
  // Read by a new preferences object from the file, so the row is known to be stored and not just
  // held in memory.
  EXPECT_EQ(OrvantaPreferences(prefs).integerForKey("OrvantaLastSelectedRowIndex"), 0);
}

TEST_F(StageApp, NotFollowingAStateMovesNothingButTheMarksChange) {
  start();
  live();
  onNow("a1");
  EXPECT_EQ(names(), (std::vector<std::string>{"Anna Berg", "Walk-in", "Ben Cole"}));
  // Without following, the performer is named and the ways to get there are offered, but the
  // selection is left to the operator.
  EXPECT_EQ(lastStatus().toStdString(),
            "Veriz Arad: Anna Berg is on now — List ▸ Go to Veriz Arad's Performer, or Follow Veriz Arad.");
  // The marks are numbers: 1 is on stage and 4 is next.
  EXPECT_EQ(stage().stageMarksForModelRow(0), 1);
  EXPECT_EQ(stage().stageMarksForModelRow(2), 4);  // next, while someone is on
  EXPECT_EQ(stage().stageMarksForModelRow(1), 0);
  EXPECT_TRUE(app->shell().mainMenu()._goToStageCallItem->isEnabled());
  // The caller goes offline: the next performer is not marked.
  state({{"order", QStringList{"b2", "a1"}}, {"caller", caller(false)}, {"waiting", QStringList{"b2"}}});
  // The on-stage mark does not depend on the caller, so just the next mark goes.
  EXPECT_EQ(stage().stageMarksForModelRow(2), 0);
  EXPECT_EQ(stage().stageMarksForModelRow(0), 1);
}

TEST_F(StageApp, TurningFollowingOnWhileSomeoneIsOnSelectsThemAtOnce) {
  start();
  live();
  // Posted while following is still off, so it is remembered and acted on when following starts.
  onNow("b2");
  follow();
  EXPECT_EQ(selected(), 0);  // Ben Cole, first after the reorder
  EXPECT_EQ(lastStatus(), "Veriz Arad: now shooting Ben Cole.");
  EXPECT_EQ(lastKind(), "good");
  // The same performer again does not reselect or repeat the status.
  app->shell().setStatus("marker", "neutral");
  onNow("b2");
  EXPECT_EQ(lastStatus(), "marker");
  // A performer not in the list.
  onNow("q7");
  EXPECT_EQ(lastStatus().toStdString().rfind("Veriz Arad's performer isn't in this list", 0), 0u);
  EXPECT_EQ(lastKind(), "neutral");
  EXPECT_EQ(selected(), 0);
}

TEST_F(StageApp, GoToClearsASearchThatHidesTheRow) {
  start();
  live();
  onNow("b2");
  w->_searchField->setText("Anna");
  w->applySearchFilter();
  // Confirms that the search really hides Ben's row, without which clearing it would prove
  // nothing.
  ASSERT_LT(w->display().displayRowForModelRow(2), 0);
  // Works without following: it is the operator's own request.
  stage().goToStageCallPerformer();
  EXPECT_EQ(w->_searchField->text(), "");
  EXPECT_EQ(selected(), 2);
  EXPECT_GE(w->display().displayRowForModelRow(2), 0);
  EXPECT_EQ(w->tableSelectedRow(), w->display().displayRowForModelRow(2));
  EXPECT_EQ(lastStatus(), "Veriz Arad: now shooting Ben Cole.");
  // With nobody on stage the command says so, and its menu item is disabled.
  onNow("");
  stage().goToStageCallPerformer();
  EXPECT_EQ(lastStatus(), "Veriz Arad has nobody on now.");
  EXPECT_FALSE(app->shell().mainMenu()._goToStageCallItem->isEnabled());
}

TEST_F(StageApp, AMatchedNameChangeIsSaid) {
  start();
  live();
  follow();
  // Here the notReviewed entry comes with a uid, and its reviewed_uid is that same a1. The
  // performer is therefore known, and the row is selected instead of held; the status gives the
  // list's name first, then the number and name used on stage.
  onNow("a1", QVariantMap{{"uid", "z9"}, {"number", "4"}, {"name", "Ann Berg"}, {"reason", "name_changed"},
                          {"message", "Renamed at the desk."}, {"reviewed_uid", "a1"}});
  EXPECT_EQ(lastStatus(), "Veriz Arad: Anna Berg — on stage as 4 Ann Berg. Renamed at the desk.");
  EXPECT_FALSE(stage().stageHolding());
}

// ---------------------------------------------------------------- holding

TEST_F(StageApp, ANotReviewedPerformerHoldsFilingUntilTheNextOneOrAPick) {
  start();
  live();
  follow();
  onNow("a1");
  // Anna is at row 2 because following has already put Ben first.
  ASSERT_EQ(selected(), 2);
  onNow("", zoe());
  EXPECT_TRUE(stage().stageHolding());
  // No row stays selected, so the list does not point at Anna while photos go to the holding
  // folder.
  EXPECT_EQ(selected(), -1);
  EXPECT_EQ(w->tableSelectedRow(), -1);
  EXPECT_FALSE(w->_notReviewedBanner->isHidden());
  EXPECT_EQ(w->_notReviewedBanner->text().toStdString().rfind(
                "Not reviewed: 12 Zoe Hand — new photos go to \"Not reviewed - 12 Zoe Hand\"", 0),
            0u);
  EXPECT_EQ(w->_counterCardTitle->text(), "→ Not reviewed - 12 Zoe Hand");
  EXPECT_EQ(lastKind(), "error");
  EXPECT_EQ(lastStatus().toStdString().rfind("Not reviewed: 12 Zoe Hand is on stage — new photos go to", 0), 0u);
  EXPECT_EQ(stage().stageHoldingFolderName().value_or(""), "Not reviewed - 12 Zoe Hand");
  EXPECT_EQ(cardValue(), "Not reviewed");

  // Readable in both looks: WCAG's 4.5:1 for text of this size.
  for (bool dark : {true, false}) {
    // The colours are read after the switch, since each look has its own pair.
    setDark(dark);
    const QColor text = w->_notReviewedBanner->textColor().color();
    const QColor fill = OrvantaLayer::of(w->_notReviewedBanner)->background.color();
    // The WCAG ratio is the lighter luminance over the darker, each with 0.05 added; taking max
    // and min makes it hold for light text on dark and the reverse.
    const double a = orvanta_theme_luminance(text) + 0.05, b = orvanta_theme_luminance(fill) + 0.05;
    EXPECT_GE(std::max(a, b) / std::min(a, b), 4.5) << (dark ? "dark" : "light") << ": "
                                                    << text.name().toStdString() << " on " << fill.name().toStdString();
  }

  // Restoring the saved row and the camera's readiness select nothing.
  app->shell()._windowHost->selectSavedOrFirstCSVRow();
  EXPECT_EQ(selected(), -1);
  // The stage clearing leaves the holding in place.
  onNow("");
  EXPECT_TRUE(stage().stageHolding());
  EXPECT_FALSE(w->_notReviewedBanner->isHidden());

  // The operator's pick ends it.
  clickRow(1);
  EXPECT_FALSE(stage().stageHolding());
  EXPECT_EQ(selected(), 1);
  EXPECT_TRUE(w->_notReviewedBanner->isHidden());
  EXPECT_EQ(lastStatus(), "Filing to Walk-in by hand — Veriz Arad takes over again at the next performer.");
  // The title no longer starts with the holding folder.
  EXPECT_NE(w->_counterCardTitle->text().toStdString().rfind("→ Not reviewed", 0), 0u);

  // Again, then a performer with a uid: the holding ends before the row is selected.
  onNow("", zoe("12", "Zoe Hand", "Added at the door."));
  ASSERT_TRUE(stage().stageHolding());
  // The message has 18 characters, so finding it at size minus 18 means that it closes the status.
  EXPECT_EQ(lastStatus().toStdString().find("Added at the door."), lastStatus().toStdString().size() - 18);
  onNow("b2");
  EXPECT_FALSE(stage().stageHolding());
  // Ben is at row 0, and selecting him works because the holding has been lifted by then.
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(lastStatus(), "Veriz Arad: now shooting Ben Cole.");
}

TEST_F(StageApp, NotFollowingANotReviewedPerformerIsOnlySaid) {
  start();
  live();
  // A row is selected first, so that a wrongly started holding would show as a cleared selection.
  app->list()._selectedRow = 0;
  onNow("", zoe());
  EXPECT_FALSE(stage().stageHolding());
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(lastKind(), "error");
  EXPECT_EQ(lastStatus(), "Veriz Arad: 12 Zoe Hand is on stage, not in the reviewed list. It isn't in the reviewed "
                          "list yet — update it on Event Data in Orvanta Media.");
  // Following then holds at once.
  follow();
  // The performer was remembered while following was off, so turning it on starts the holding
  // without another notification.
  EXPECT_TRUE(stage().stageHolding());
  EXPECT_EQ(selected(), -1);
}

// A source taken over (a venue hub, or the service again) that does not have
// the held performer on stage ends the holding; one that has them keeps it.
// While it is in force card, banner and filing say the same, whatever the
// status of the last answer.
TEST_F(StageApp, AHoldingEndsWithASourceThatDoesNotNameThePerformer) {
  start();
  live();
  follow();
  onNow("", zoe());
  ASSERT_TRUE(stage().stageHolding());
  // A failing answer of the same source: still held, and the card says so.
  for (int http : {500, 0, 410}) {
    // A server error, no answer and an ended event. The holding depends on who is on stage, not on
    // the last answer, so none of them changes the card.
    status(http);
    EXPECT_EQ(cardValue(), "Not reviewed") << http;
    EXPECT_TRUE(w->_stageCardHit->toolTip().contains("Not reviewed · 12 Zoe Hand")) << http;
    EXPECT_FALSE(w->_notReviewedBanner->isHidden()) << http;
  }
  status(200);
  // The new source has them on stage too: the holding stays.
  post("OrvantaStageCallOnNow", {{"uid", ""}, {"version", 1}, {"notReviewed", zoe()}, {"sourceChanged", true},
                                 {"hub", true}});
  // A change of source is not enough to end the holding: the payload still names the same
  // performer.
  EXPECT_TRUE(stage().stageHolding());
  // The stage clearing at the same source keeps it ...
  onNow("");
  EXPECT_TRUE(stage().stageHolding());
  // ... a source taken over with nobody not reviewed on stage ends it.
  post("OrvantaStageCallOnNow", {{"uid", ""}, {"version", 1}, {"sourceChanged", true}, {"hub", true}});
  // The same payload without notReviewed ends it. The empty stage above did not, because it came
  // without sourceChanged.
  EXPECT_FALSE(stage().stageHolding());
  EXPECT_TRUE(w->_notReviewedBanner->isHidden());
  EXPECT_FALSE(stage().stageHoldingFolderName());
  EXPECT_NE(w->_counterCardTitle->text().toStdString().rfind("→ Not reviewed", 0), 0u);
  EXPECT_EQ(lastStatus(), "Veriz Arad now follows Venue Wi-Fi (Orvanta Live), where 12 Zoe Hand is not on stage: new "
                          "photos no longer go to \"Not reviewed - 12 Zoe Hand\". Click a name to file by hand.");
  EXPECT_EQ(lastKind(), "error");
  status(200, true);
  // An invalid caller value stands for no show at that source, which the card reports as not set
  // up.
  state({{"caller", QVariant()}});  // the hub has no show of its own
  EXPECT_EQ(cardValue(), "Not set up");
  EXPECT_FALSE(w->_stageCardHit->toolTip().contains("Mia"));
  // The album has its lineup on Orvanta Media; it is the hub that has no show.
  EXPECT_TRUE(w->_stageCardHit->toolTip().contains("The venue hub (Orvanta Live) runs no Veriz Arad show"))
      << w->_stageCardHit->toolTip().toStdString();
  EXPECT_FALSE(w->_stageCardHit->toolTip().contains("This album has no Veriz Arad lineup"));
}

// The service's first state can come before the window is built (it is
// asked as the online side starts): the banner shows once the window is.
TEST_F(StageApp, AHoldingTakenUpBeforeTheWindowShowsItsBanner) {
  // start() is not used here, since the notification has to arrive between creating the app and
  // building its window. The preference is stored first, so the app follows from the beginning.
  OrvantaPreferences::standard().setBool("OrvantaFollowStageCall", true);
  OrvantaListModel seed;
  seed._rows = {{"Anna Berg", "", "0", "", "", "a1"}, {"Walk-in", "", "0", ""}};
  ASSERT_TRUE(seed.saveGridToDisk());
  OrvantaAppDelegate::initialize();
  app = std::make_unique<OrvantaAppDelegate>();
  app->shell()._sheetPresenter = [](const OrvantaSheetRequest&) { return 1000L; };
  app->shell().installMainMenu();
  // The observers have to be registered before the next notification, or it would reach nobody.
  app->shell().eventMonitors().registerNotificationObservers();
  onNow("", zoe());
  ASSERT_TRUE(stage().stageHolding());
  // Builds the window while the holding is already in force: it has to pick up the banner and must
  // not select the saved row.
  app->shell().enterApplication();
  w = app->shell().mainWindow();
  ASSERT_NE(w, nullptr);
  settle();
  EXPECT_FALSE(w->_notReviewedBanner->isHidden());
  EXPECT_EQ(w->_notReviewedBanner->text().toStdString().rfind("Not reviewed: 12 Zoe Hand", 0), 0u);
  EXPECT_EQ(selected(), -1);
}

TEST_F(StageApp, TheHoldingFolderAlwaysKeepsItsFullPrefix) {
  start();
  live();
  follow();
  struct Case {
    QVariantMap entry;
    const char* folder;  // empty: not held
  };
  // Number and name are trimmed and an empty one is left out, so "  " with "Zoe" gives "Not
  // reviewed - Zoe". A slash becomes a dash, since it would split the folder name in two. An entry
  // with neither text, or with values of the wrong type, starts no holding.
  const Case cases[] = {
      {zoe("  ", "Zoe"), "Not reviewed - Zoe"},
      {zoe("12", " "), "Not reviewed - 12"},
      {zoe(" 12 ", " Zoe Hand\n"), "Not reviewed - 12 Zoe Hand"},
      {zoe("", "Zo/e"), "Not reviewed - Zo-e"},
      {QVariantMap{{"uid", " "}, {"number", " "}, {"name", "\t"}}, ""},
      {QVariantMap{{"uid", 5}, {"number", QVariantList{}}}, ""},
  };
  for (const auto& c : cases) {
    // A performer with a uid ends the holding of the case before, so each entry is judged by
    // itself.
    onNow("a1");
    onNow("", c.entry);
    if (!*c.folder) {
      EXPECT_FALSE(stage().stageHolding()) << c.entry.value("name").toString().toStdString();
      continue;
    }
    ASSERT_TRUE(stage().stageHolding()) << c.folder;
    const QString folder = stage().stageHoldingFolderName().value_or("");
    EXPECT_EQ(folder, c.folder);
    // Filing cleans the name again and adds tags; the prefix stays, so the
    // folder stays on this computer.
    EXPECT_EQ(w->_counterCardTitle->text(), "→ " + folder);
    // Takes the same two steps as filing, the suffix and the cleaning, and then asks whether the
    // result still counts as a folder that stays local.
    const std::string filed =
        sanitize_filename(app->shell()._windowHost->suffixedFolderNameFor(folder.toStdString()));
    EXPECT_TRUE(orvanta::online::is_local_only_folder_name(filed, {}, {})) << filed;
  }
}

// ---------------------------------------------------------------- the card, the chip and the status

TEST_F(StageApp, TheCardShowsTheStateAndItsSwitchFollows) {
  start();
  // The card stays hidden until the online side reports that the feature is active.
  EXPECT_TRUE(w->_stageCard->isHidden());
  live();
  EXPECT_FALSE(w->_stageCard->isHidden());
  // "Off" is about following: the feature is active and a caller is there, but the list does not
  // follow.
  EXPECT_EQ(cardValue(), "Off");
  EXPECT_EQ(w->_stageCardTitle->text(), "Veriz Arad");
  EXPECT_EQ(w->_stageCardHit->toolTip().toStdString().rfind("Veriz Arad — Off · Mia calling — click to follow\nMia · Stand by\nSource: Orvanta Media\n\n", 0), 0u);
  // The border is 1 wide while not following and 1.5 while following, checked again after the
  // switch.
  EXPECT_EQ(OrvantaLayer::of(w->_stageCard)->borderWidth, 1.0);

  // The switch asks and follows.
  sheetAnswer = 1000;
  click(w->_stageCardSwitch);
  EXPECT_TRUE(stage().followStageCall());
  EXPECT_TRUE(w->_stageCardSwitch->on());
  // The caller is online but the show has not started, so the card says "Stand by" and not "LIVE".
  EXPECT_EQ(cardValue(), "Stand by");
  EXPECT_EQ(OrvantaLayer::of(w->_stageCard)->borderWidth, 1.5);
  state({{"order", QStringList{"b2", "a1"}}, {"caller", caller()}, {"started", true}});
  onNow("a1");
  // LIVE needs the show started, the caller online and a performer from this list on stage. q7
  // below is not in the list, so the card falls back to "Ready".
  EXPECT_EQ(cardValue(), "LIVE");
  EXPECT_EQ(w->_stageCardValue->textColor().color(), OrvantaTheme::redColor().color());
  EXPECT_EQ(stage().callerIndicator(), 2);
  EXPECT_EQ(w->_stageCardIcon->toolTip(), "Mia · LIVE");
  onNow("q7");
  EXPECT_EQ(cardValue(), "Ready");
  state({{"order", QStringList{"b2", "a1"}}, {"caller", caller(false)}, {"started", true}});
  EXPECT_EQ(cardValue(), "No caller");
  EXPECT_EQ(w->_stageCardIcon->toolTip(), "No caller online");
  // The status holds several lines and the first names the caller and the source, so just that one
  // is compared.
  EXPECT_EQ(stage()._stageStatusLine.split('\n').value(0), "Mia offline · from Orvanta Media");
  // Online but without a name: the icon says "Caller" and the status line "Someone calling".
  state({{"order", QStringList{"b2", "a1"}}, {"caller", caller(true, QVariant())}});
  EXPECT_EQ(w->_stageCardIcon->toolTip(), "Caller · Stand by");
  EXPECT_EQ(stage()._stageStatusLine.split('\n').value(0), "Someone calling · from Orvanta Media");

  // The switch off: manual; the card says so.
  click(w->_stageCardSwitch);
  EXPECT_FALSE(stage().followStageCall());
  EXPECT_FALSE(w->_stageCardSwitch->on());
  EXPECT_EQ(cardValue(), "Off");
}

TEST_F(StageApp, AnEndedEventOrAnAlbumWithoutALineupOpensTheSettingsOnAClick) {
  start();
  online();
  // HTTP 410 means gone and is shown as an ended event; the 404 further down is shown as an album
  // that is not set up.
  status(410);
  EXPECT_EQ(cardValue(), "Event ended");
  EXPECT_EQ(stage()._stageStatusLine.split('\n').value(0), "event ended · from Orvanta Media");
  int opened = 0;
  // The observer writes to a local variable, so it is removed before the test returns.
  OrvantaNotificationCenter::defaultCenter().addObserver("OrvantaOnlineShowSettingsTab", this,
                                                         [&](const OrvantaNotification&) { ++opened; });
  // A spot near the left edge instead of the centre; click() checks that nothing else on the card
  // lies over it.
  click(w->_stageCardHit, QPoint(20, 10));
  EXPECT_EQ(opened, 1);
  status(404);
  EXPECT_EQ(cardValue(), "Not set up");
  // With nothing to follow, the switch opens the settings as the card does, and has to fall back
  // to off because a click would otherwise leave it on.
  click(w->_stageCardSwitch);
  EXPECT_EQ(opened, 2);
  EXPECT_FALSE(w->_stageCardSwitch->on()) << "the switch shows the unchanged follow state";
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(StageApp, WithALineupButNoIdsTheCardPullsItAndOffersToFollow) {
  // A single hand-typed row: the announcer has a lineup, but no row here can be matched to it.
  start({{"Walk-in", "", "0", ""}});
  live();
  EXPECT_EQ(cardValue(), "Pull lineup");
  int pulls = 0;
  OrvantaNotificationCenter::defaultCenter().addObserver("OrvantaPullPreorderListRequested", this,
                                                         [&](const OrvantaNotification&) { ++pulls; });
  click(w->_stageCardHit, QPoint(20, 10));
  EXPECT_EQ(pulls, 1);
  // The wish to follow is kept while the pull runs, since the ids it needs arrive later.
  EXPECT_TRUE(stage()._followAfterPull);
  sheetAnswer = 1000;
  // The pulled rows bring the uids. Following is then offered, accepted by the answer set above,
  // and the kept wish is cleared so that a later pull does not ask again.
  post("OrvantaOnlineListPulled", {{"names", QStringList{"Anna Berg", "Ben Cole"}},
                                   {"rows", QVariantList{QVariantMap{{"folder", "Anna Berg"}, {"uid", "a1"}},
                                                         QVariantMap{{"folder", "Ben Cole"}, {"uid", "b2"}}}},
                                   {"album", "Gala"},
                                   {"source", "Orvanta Media"}});
  EXPECT_FALSE(stage()._followAfterPull);
  EXPECT_TRUE(stage().followStageCall());
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(StageApp, StatusReportsRefreshTheChipOnlyWhenItChanged) {
  start();
  online();
  int refreshes = 0;
  // Wraps the hook instead of replacing it: the old one is copied into the lambda before the
  // assignment and still does the refreshing.
  stage().hooks().views = [this, &refreshes, views = stage().hooks().views] {
    ++refreshes;
    return views();
  };
  // The cases build on each other, each starting from what the one before left. A missing or
  // mistyped diag keeps the last text, while a missing or mistyped hub or status counts as false
  // or 0. That is why "absent" changes nothing after "wrong types": both already have their empty
  // values.
  struct Case {
    const char* what;
    QVariantMap payload;
    bool refreshed;
    bool hub;
    long http;
    std::optional<QString> diag;
  } cases[] = {
      {"first", {{"hub", true}, {"status", 200}, {"diag", "ok"}}, true, true, 200, "ok"},
      {"repeat", {{"hub", true}, {"status", 200}, {"diag", "ok"}}, false, true, 200, "ok"},
      {"repeat without diag", {{"hub", true}, {"status", 200}}, false, true, 200, "ok"},
      {"diag changes", {{"hub", true}, {"status", 200}, {"diag", "slow"}}, true, true, 200, "slow"},
      {"status changes, no diag", {{"hub", true}, {"status", 503}}, true, true, 503, "slow"},
      {"wrong types", {{"hub", "yes"}, {"status", "200"}, {"diag", 5}}, true, false, 0, "slow"},
      {"absent", {}, false, false, 0, "slow"},
  };
  for (const auto& c : cases) {
    refreshes = 0;
    post("OrvantaStageCallStatus", c.payload);
    EXPECT_EQ(refreshes > 0, c.refreshed) << c.what;
    EXPECT_EQ(stage()._stage.viaHub, c.hub) << c.what;
    EXPECT_EQ(stage()._stage.http, c.http) << c.what;
    EXPECT_EQ(stage()._stage.diag, c.diag) << c.what;
  }
  // The function returns whether anything changed; on a new connection false, 0 and an empty text
  // equal what is already there.
  OrvantaStageConnection fresh;
  EXPECT_FALSE(orvantaApplyStageStatus(fresh, false, 0, QString()));  // an empty diag on none: no change
  // From a venue hub the title says so.
  status(200, true);
  EXPECT_EQ(w->_stageCardTitle->text(), "Veriz Arad · Venue Wi-Fi");
  // A card too narrow for it says less, never a word cut in two; the card's
  // tooltip names the source in full.
  app->shell()._window->resize(1100, 800);
  w->layoutUI();
  settle();
  ASSERT_TRUE(w->_stageCardTitle->isVisible());
  // Makes sure that the full title really does not fit at this width, otherwise the check of the
  // shortened text would prove nothing. text() keeps the full title and displayedText() gives what
  // is drawn.
  ASSERT_GT(QFontMetricsF(w->_stageCardTitle->font()).horizontalAdvance(w->_stageCardTitle->text()),
            w->_stageCardTitle->contentsRect().width());
  const QString shown = w->_stageCardTitle->displayedText();
  EXPECT_TRUE(shown == "Veriz Arad · Wi-Fi" || shown == "Veriz Arad") << shown.toStdString();
  EXPECT_TRUE(w->_stageCardHit->toolTip().contains("Source: Venue Wi-Fi (Orvanta Live)"))
      << w->_stageCardHit->toolTip().toStdString();
}

TEST_F(StageApp, BadStatesNeverChangeARowsCells) {
  start();
  online();
  status(200);
  follow();
  // Taken after following was turned on, so an order accepted by mistake would show as moved rows.
  const Rows before = rows();
  // Each payload has a value of the wrong type or lacks its keys: text for a list, numbers for
  // uids, text for a flag. The third has a valid order that would move the rows, but its "changed"
  // is text and does not count as true.
  for (const QVariantMap& p : std::vector<QVariantMap>{
           {{"changed", true}, {"order", "b2"}},
           {{"changed", true}, {"order", QVariantList{5, QVariant(), QVariantMap{}}}, {"scratched", 7}},
           {{"changed", "yes"}, {"order", QStringList{"b2", "a1"}}},
           {{"changed", true}, {"cues", QVariantList{1}}, {"cueFields", QVariantMap{}}, {"waiting", "b2"}},
           {{"caller", "Mia"}},
           {}}) {
    post("OrvantaStageCallState", p);
    EXPECT_EQ(rows(), before);
  }
  // A numeric uid and a text entry count as absent, so nobody is on stage and nothing is held.
  post("OrvantaStageCallOnNow", {{"uid", 12}, {"notReviewed", "z9"}});
  EXPECT_FALSE(stage()._stageOnNowUID);
  EXPECT_FALSE(stage().stageHolding());
  EXPECT_EQ(rows(), before);
  EXPECT_FALSE(stage()._stageCaller);
}

TEST_F(StageApp, ScratchedRowsAndCueTags) {
  start();
  live();
  // The list is not followed, so Anna, Walk-in and Ben stay at rows 0, 1 and 2. The third cue
  // field is a bare number and is skipped without losing the two before it.
  state({{"order", QStringList{"b2", "a1"}}, {"caller", caller()}, {"scratched", QStringList{"a1"}},
         {"cueFields", QVariantList{QVariantMap{{"name", "Enter"}}, QVariantMap{{"name", "Music"}}, 4}},
         {"cues", QVariantMap{{"b2", QVariantMap{{"Music", "Track 4"}, {"Enter", "Left"}}}}}});
  EXPECT_TRUE(stage().stageScratchedForModelRow(0));
  EXPECT_FALSE(stage().stageScratchedForModelRow(1));
  EXPECT_EQ(stage().stageCueTagsForModelRow(2), (std::vector<std::string>{"Left", "Track 4"}));
  EXPECT_TRUE(stage().stageCueTagsForModelRow(0).empty());
  // The tags are drawn as further runs behind the name in the same cell.
  EXPECT_EQ(w->nameCellForDisplayRow(w->display().displayRowForModelRow(2)).runs.size() > 1, true);
}

// ---------------------------------------------------------------- the Settings section

class StageSettings : public StageApp {
 protected:
  // Settings opened from the gear, then the Veriz Arad section from the sidebar.
  void openSection() {
    click(w->_gearButton);
    // Set before the next click, because click() uses it to scroll the section's button into view.
    settings = &app->shell().settings();
    ASSERT_TRUE(settings->window());
    click(settings->_settingsSectionButtons[4]);
    // Sections are known by index: 4 is Veriz Arad and 3 is Orvanta Media.
    ASSERT_EQ(settings->_settingsSection, 4);
  }
  OrvantaStageCall& s() { return stage(); }
  QString statusText() const { return app->stageCall()._stageSettingsStatus->text(); }
};

TEST_F(StageSettings, EnabledWhileSignedOutShowsTheDisabledStatus) {
  start({});
  // The setting is on but not in force, and no album is named. The section has to show both: the
  // note says on, the status says disabled, and the follow buttons are off.
  post("OrvantaOnlineStatus", {{"text", "Sign in"}, {"syncOn", true}, {"stageCall", false}, {"stageCallOn", true}});
  openSection();
  EXPECT_EQ(s()._stageSettingsOnNote->text(),
            "Veriz Arad is on: its card is on the main window, and the list can follow the announcer.");
  EXPECT_TRUE(statusText().contains("Veriz Arad is disabled"));
  EXPECT_FALSE(s()._stageSettingsFollow->isEnabled());
  EXPECT_FALSE(s()._stageSettingsManual->isEnabled());
  EXPECT_EQ(s()._stageSettingsAlbum->text(), "No album chosen");
  EXPECT_EQ(s()._stageSettingsList->text(), "0 names, none from the event's lineup — pull it to use Veriz Arad");
  // With no row from the lineup the pull button is blue, as pulling is the next thing to do.
  EXPECT_EQ(s()._stageSettingsPull->orvantaBaseColor().color(), OrvantaTheme::blueColor().color());
  EXPECT_FALSE(s()._stageSettingsGo->isEnabled());
  // Enabled and Disabled ask the online side.
  QList<bool> asked;
  // The section does not change the setting itself; it posts a request for the online side to
  // carry out, so the requests are what is recorded here.
  OrvantaNotificationCenter::defaultCenter().addObserver(
      "OrvantaStageCallSetTurnedOn", this, [&](const OrvantaNotification& n) { asked << n.userInfo.value("on").toBool(); });
  click(s()._stageSettingsOff);
  click(s()._stageSettingsOn);
  EXPECT_EQ(asked, (QList<bool>{false, true}));
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(StageSettings, OneNameIsCountedInTheSingular) {
  start({{"Anna Berg", "", "0", "", "", "a1"}});
  openSection();
  EXPECT_EQ(s()._stageSettingsList->text(), "1 name from the event's lineup (of 1 in the list)");
  rows()[0][5] = "";  // no Event Data id any more
  // The cell was changed directly, which notifies nobody, so the pane has to be refreshed by hand.
  s().refreshStageSettingsPane();
  EXPECT_EQ(s()._stageSettingsList->text(), "1 name, none from the event's lineup — pull it to use Veriz Arad");
}

TEST_F(StageSettings, TheStatusLinesTheListAndTheCueSwitch) {
  start();
  live();
  openSection();
  EXPECT_EQ(s()._stageSettingsAlbum->text(), "Gala");
  // The status line takes no click: it names the section's own buttons.
  EXPECT_TRUE(statusText().contains("Off · Mia calling · from Orvanta Media")) << statusText().toStdString();
  EXPECT_TRUE(statusText().contains("Follow Veriz Arad: the list keeps Veriz Arad's order")) << statusText().toStdString();
  // "lick to" catches both "Click to" and "click to".
  EXPECT_FALSE(statusText().contains("lick to")) << statusText().toStdString();
  EXPECT_EQ(s()._stageSettingsStatus->toolTip(), "Source: Orvanta Media · relay: WebSocket · no pushes measured yet");
  EXPECT_EQ(s()._stageSettingsList->text(), "2 names from the event's lineup (of 3 in the list)");
  EXPECT_TRUE(s()._stageSettingsFollow->isEnabled());
  // A one-line status: no second line, no tooltip.
  s()._stageStatusLine = "Just this";
  s().refreshStageSettingsPane();
  EXPECT_FALSE(statusText().contains("<br>"));
  EXPECT_TRUE(s()._stageSettingsStatus->toolTip().isEmpty());

  // Follow from the section asks; Follow again only refreshes.
  sheetAnswer = 1000;
  click(s()._stageSettingsFollow);
  EXPECT_TRUE(s().followStageCall());
  EXPECT_TRUE(statusText().contains("Mia calling · from Orvanta Media")) << statusText().toStdString();
  EXPECT_TRUE(statusText().contains("Manual stops following.")) << statusText().toStdString();
  EXPECT_FALSE(statusText().contains("lick to")) << statusText().toStdString();
  // The chip, which does act on a click, still says so.
  EXPECT_TRUE(w->_stageCardHit->toolTip().contains("Click to stop following.")) << w->_stageCardHit->toolTip().toStdString();
  const std::size_t asked = sheets.size();
  // Unlike the menu's command this button is no toggle: pressed again it keeps following and asks
  // nothing.
  click(s()._stageSettingsFollow);
  EXPECT_TRUE(s().followStageCall());
  EXPECT_EQ(sheets.size(), asked);
  click(s()._stageSettingsManual);
  EXPECT_FALSE(s().followStageCall());

  // Cue tags vanish from every row at once and come back.
  state({{"order", QStringList{"b2", "a1"}}, {"caller", caller()}, {"cueFields", QVariantList{QVariantMap{{"name", "Enter"}}}},
         {"cues", QVariantMap{{"a1", QVariantMap{{"Enter", "Left"}}}}}});
  // Turning following off kept the order it had brought, so Anna is still last.
  const long anna = 2;  // after the order was applied
  ASSERT_EQ(rows()[anna][0], "Anna Berg");
  EXPECT_TRUE(s()._stageSettingsCues->isChecked());
  EXPECT_EQ(s().stageCueTagsForModelRow(anna), (std::vector<std::string>{"Left"}));
  // A point on the box itself: a QCheckBox reacts on its box and label, and the centre of a wide
  // one may lie beyond both.
  click(s()._stageSettingsCues, QPoint(8, 10));
  EXPECT_FALSE(OrvantaPreferences::standard().boolForKey("OrvantaShowCueTags"));
  // The tags are on when nothing is stored, so turning them off has to store a value; a missing
  // one would read as on again.
  EXPECT_TRUE(OrvantaPreferences::standard().hasStoredValue("OrvantaShowCueTags"));
  EXPECT_TRUE(s().stageCueTagsForModelRow(anna).empty());
  click(s()._stageSettingsCues, QPoint(8, 10));
  EXPECT_TRUE(OrvantaPreferences::standard().boolForKey("OrvantaShowCueTags"));
  EXPECT_EQ(s().stageCueTagsForModelRow(anna), (std::vector<std::string>{"Left"}));

  // Go to the performer, from the section.
  onNow("b2");
  EXPECT_TRUE(s()._stageSettingsGo->isEnabled());
  // Following is off by now, so the selection moves because of this click and not because of the
  // notification.
  click(s()._stageSettingsGo);
  EXPECT_EQ(rows()[size_t(selected())][0], "Ben Cole");
  // Change… shows the Orvanta Media section.
  click(s()._stageSettingsChange);
  EXPECT_EQ(settings->_settingsSection, 3);
}

// ---------------------------------------------------------------- both looks, for docs/

TEST_F(StageApp, ScreenshotsOfBothLooks) {
  // Skipped in normal runs; the pictures are made just when a folder is named.
  if (!std::getenv("ORVANTA_SCREENSHOT_DIR")) GTEST_SKIP() << "ORVANTA_SCREENSHOT_DIR names where the pictures go";
  start({{"Anna Berg", "", "0", "", "", "a1"}, {"Walk-in", "", "0", ""}, {"Ben Cole", "", "0", "", "", "b2"},
         {"Cleo Dunn", "", "0", "", "", "c3"}, {"Dan Eve", "", "0", "", "", "d4"}});
  app->shell()._window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->shell()._window));
  // Light comes first, then dark; each pass starts from a reset stage and ends with the window and
  // the source put back.
  for (bool dark : {false, true}) {
    setDark(dark);
    const QString look = dark ? "-dark" : "-light";
    // Following from the pass before has to be off, because follow() uses the toggle and would
    // otherwise turn it off.
    stage().resetStageCallKeepingFollow(false);
    live();
    follow();
    state({{"order", QStringList{"b2", "a1", "c3", "d4"}}, {"caller", caller()}, {"started", false},
           {"waiting", QStringList{"a1"}}, {"scratched", QStringList{"d4"}},
           {"cueFields", QVariantList{QVariantMap{{"name", "Enter"}}, QVariantMap{{"name", "Music"}}}},
           {"cues", QVariantMap{{"b2", QVariantMap{{"Enter", "Left"}, {"Music", "Track 4"}}},
                                {"a1", QVariantMap{{"Enter", "Right"}}}}}});
    onNow("b2");
    snap(w->_stageCard, "stage-card-standby" + look);
    // The same state as before with the show started, so the two card pictures differ by the
    // caller's progress alone.
    state({{"order", QStringList{"b2", "a1", "c3", "d4"}}, {"caller", caller()}, {"started", true},
           {"waiting", QStringList{"a1"}}, {"scratched", QStringList{"d4"}},
           {"cueFields", QVariantList{QVariantMap{{"name", "Enter"}}, QVariantMap{{"name", "Music"}}}},
           {"cues", QVariantMap{{"b2", QVariantMap{{"Enter", "Left"}, {"Music", "Track 4"}}},
                                {"a1", QVariantMap{{"Enter", "Right"}}}}}});
    snap(w->_stageCard, "stage-card-live" + look);
    snap(app->shell()._window, "stage-list-marks" + look);
    state({{"order", QStringList{"b2", "a1", "c3", "d4"}}, {"caller", caller(false)}, {"started", true}});
    snap(w->_stageCard, "stage-card-no-caller" + look);
    // The caller is back online before the performer is posted, so the picture shows the holding
    // and not a missing caller.
    state({{"order", QStringList{"b2", "a1", "c3", "d4"}}, {"caller", caller()}, {"started", true}});
    onNow("", zoe());
    snap(w->_stageCard, "stage-card-not-reviewed" + look);
    snap(w->_leftPane, "stage-banner" + look);
    // From a venue hub, on a card too narrow for the whole title.
    status(200, true);
    const QSize size = app->shell()._window->size();
    app->shell()._window->resize(1100, size.height());
    w->layoutUI();
    settle();
    snap(w->_stageCard, "stage-card-hub" + look);
    // Size, source and settings window are restored so that the next look starts from the same
    // layout.
    app->shell()._window->resize(size);
    w->layoutUI();
    status(200, false);
    app->shell().settings().openSettingsWindowAt(4);
    settle();
    snap(app->shell().settings().window(), "settings-stage" + look);
    app->shell().settings().closeSettingsWindow();
  }
}

}  // namespace
