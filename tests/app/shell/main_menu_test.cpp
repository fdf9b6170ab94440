// The menu bar: its items, keys, tags and check marks, its validation, where
// its items go (the focused text field or the controller), its keys in any
// window of the application, and the items that work in the application now.
#include <gtest/gtest.h>

#include <fstream>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/eula/eula.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "app/shell/main_menu.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/preferences/preferences.h"
#include "sessions/help/help_windows.h"
#include "sessions/shoot/shoot_sessions.h"
#include "sandbox_home.h"
#include "tether/connection/tether.h"

namespace {

using orvanta::menu::itemTitle;

// These tests build a menu bar from a fixed setup, flatten it into rows and compare those with a
// written table. The fixtures then swap the real actions for recorders, installed by action name,
// so that a trigger or a key press leaves a "name/tag" entry in a shared list. Validation is
// driven by emitting a menu's aboutToShow signal, which recomputes enabled states and check marks
// from hooks the tests control. The last fixture leaves the actions in place and runs the
// application delegate's own menu, replacing only dialogs and termination, so the effects are read
// from the application's state.
OrvantaMainMenu::Setup standardSetup() {
  OrvantaMainMenu::Setup s;
  s.displayVersion = QStringLiteral("7.04");
  s.legs = {{1, QStringLiteral("Backup")}, {2, QStringLiteral("Backup 2")}};
  for (const auto& e : OrvantaTether::connectExperimentMenuItems()) s.experiments.push_back({e.tag, e.title});
  return s;
}

// One line per item: the menu path, the title, the keys, the action, the tag,
// "check" when it carries a check mark and "off" when it is disabled.
struct Row {
  // Titles from the top-level menu downwards, joined with " ▸ ", as in "Help ▸ Reconnect
  // Experiment" for the items of that submenu.
  QString path;
  QString title;
  QString keys;
  QString action;
  // Tells apart items that share one action: "toggleBackupEnabled" appears with tag 1 for Backup
  // and tag 2 for Backup 2.
  long tag;
  QString marks;
  // Compares all the fields, so one EXPECT_EQ per row covers the whole item.
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints a mismatched row in
// readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.path.toStdString() << " | " << r.title.toStdString() << " | " << r.keys.toStdString() << " | "
            << r.action.toStdString() << " | " << r.tag << " | " << r.marks.toStdString();
}

// Walks depth first: an item's own row comes before the rows of its submenu, so "Reconnect
// Experiment" is directly followed by the experiments. The expected table relies on that order.
void collect(QMenu* menu, const QString& path, std::vector<Row>& rows) {
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      // A separator gets a dash as its title and tag 0, so its position is compared like that of
      // any other item.
      rows.push_back({path, QStringLiteral("—"), {}, {}, 0, {}});
      continue;
    }
    QStringList keys;
    // PortableText does not vary with platform or language. Several shortcuts are joined with a
    // space, so the help item reads "Ctrl+? Ctrl+Shift+?".
    for (const QKeySequence& k : a->shortcuts()) keys << k.toString(QKeySequence::PortableText);
    QStringList marks;
    // "checked" means the mark is set, "check" that the item can carry one but does not now. A
    // disabled item adds "off" after it, giving for example "check off".
    if (a->isCheckable()) marks << (a->isChecked() ? QStringLiteral("checked") : QStringLiteral("check"));
    if (!a->isEnabled()) marks << QStringLiteral("off");
    rows.push_back({path, itemTitle(a), keys.join(QLatin1Char(' ')), OrvantaMainMenu::actionOf(a),
                    orvanta::menu::tag(a), marks.join(QLatin1Char(' '))});
    if (a->menu()) collect(a->menu(), path + QStringLiteral(" ▸ ") + itemTitle(a), rows);
  }
}

std::vector<Row> rowsOf(QMenuBar* bar) {
  std::vector<Row> rows;
  // The top-level entries produce no rows themselves; their titles become the paths. Each of them
  // must own a menu, because collect() dereferences it at once.
  for (QAction* top : bar->actions()) collect(top->menu(), itemTitle(top), rows);
  return rows;
}

TEST(MainMenuItems, AreBuiltInOrderWithTheirKeysActionsTagsAndMarks) {
  OrvantaMainMenu menu;
  OrvantaMainMenu::Setup s = standardSetup();
  // The two switches get opposite values so that the table shows both marks: Follow Veriz Arad
  // reads "checked" and Auto-Connect Camera reads "check".
  s.followStageCall = true;
  s.autoConnect = false;
  menu.build(s);
  const QString sep = QStringLiteral("—");
  const QString app = QStringLiteral("Orvanta Tether"), edit = QStringLiteral("Edit"), list = QStringLiteral("List"),
                camera = QStringLiteral("Camera"), backup = QStringLiteral("Backup"), help = QStringLiteral("Help"),
                exp = QStringLiteral("Help ▸ Reconnect Experiment");
  // This is the state straight after build(), before any menu has opened. That is why Undo and
  // Star Favorite are still enabled here and why even experiment 0 has no mark set. The
  // experiments stand in menu order, with tags 0, 2, 3, 4, 1, not in numeric order.
  const std::vector<Row> expected = {
      {app, "Orvanta Tether 7.04", "", "", 0, "off"},
      {app, sep, "", "", 0, ""},
      {app, "Settings…", "Ctrl+,", "openSettingsFromMenu", 0, ""},
      {app, sep, "", "", 0, ""},
      {app, "Check for Updates…", "", "checkForUpdatesInteractive", 0, ""},
      {app, sep, "", "", 0, ""},
      {app, "Quit Orvanta Tether 7.04", "Ctrl+Q", "terminate", 0, ""},
      {edit, "Undo", "Ctrl+Z", "undo", 0, ""},
      {edit, "Redo", "Ctrl+Shift+Z", "redo", 0, ""},
      {edit, sep, "", "", 0, ""},
      {edit, "Cut", "Ctrl+X", "cut", 0, ""},
      {edit, "Copy", "Ctrl+C", "copy", 0, ""},
      {edit, "Paste", "Ctrl+V", "paste", 0, ""},
      {edit, sep, "", "", 0, ""},
      {edit, "Select All", "Ctrl+A", "selectAll", 0, ""},
      {edit, sep, "", "", 0, ""},
      {edit, "Star Favorite", "", "saveFavoriteImage", 0, ""},
      {edit, "Set Favorite Key…", "", "setFavoriteKey", 0, ""},
      {list, "Import CSV…", "Ctrl+I", "loadCSV", 0, ""},
      {list, "Pull List from Orvanta Media…", "", "pullListFromOrvantaMedia", 0, ""},
      {list, "Refresh from Orvanta Media", "Ctrl+Shift+R", "refreshFromOrvantaMedia", 0, ""},
      {list, "Follow Veriz Arad", "", "followStageCallChosen", 0, "checked"},
      {list, "Go to Veriz Arad's Performer", "", "goToStageCallPerformer", 0, "off"},
      {list, "Export List…", "Ctrl+E", "exportGrid", 0, ""},
      {list, sep, "", "", 0, ""},
      {list, "Rename a Photo Folder…", "", "renameFolderInteractive", 0, ""},
      {list, "Rescan Target Folder", "Ctrl+R", "rescanTargetFolder", 0, ""},
      {camera, "Connect Now", "", "connectCameraManual", 0, ""},
      {camera, "Force Reconnect (Restart Session)", "", "forceCameraReconnectFromOperator", 0, ""},
      {camera, "Disconnect", "", "disconnectCamera", 0, ""},
      {camera, sep, "", "", 0, ""},
      {camera, "Import Folders…", "", "importFolders", 0, ""},
      {camera, sep, "", "", 0, ""},
      {camera, "Auto-Connect Camera", "", "toggleAutoConnect", 0, "check"},
      {backup, "Choose Backup Folder…", "", "chooseBackupFolder", 1, ""},
      {backup, "Backup Copy: Off", "", "toggleBackupOn", 1, ""},
      {backup, "Pause Backup Copying", "", "toggleBackupEnabled", 1, ""},
      {backup, sep, "", "", 0, ""},
      {backup, "Choose Backup 2 Folder…", "", "chooseBackupFolder", 2, ""},
      {backup, "Backup 2 Copy: Off", "", "toggleBackupOn", 2, ""},
      {backup, "Pause Backup 2 Copying", "", "toggleBackupEnabled", 2, ""},
      {backup, sep, "", "", 0, ""},
      {backup, "Retry Backup Now", "", "retryBackupNow", 0, ""},
      {backup, "Wake & Reconnect Drive", "", "wakeAndReconnectBackup", 0, ""},
      {backup, "Back Up Missing Files Now…", "", "backupMissingNow", 0, ""},
      {backup, "Clear Backup Queue…", "", "clearBackupQueue", 0, ""},
      {help, "Orvanta Tether Help", "Ctrl+? Ctrl+Shift+?", "showHowToGuide", 0, ""},
      {help, "Orvanta Tether Manual", "", "showFullManual", 0, ""},
      {help, "Show Setup Tour", "", "startCoachTour", 0, ""},
      {help, sep, "", "", 0, ""},
      {help, "Legal & Licenses", "", "showLegalAndLicenses", 0, ""},
      {help, sep, "", "", 0, ""},
      {help, "Export Diagnostic Log…", "", "exportDiagnosticLog", 0, ""},
      {help, "Reconnect Experiment", "", "", 0, ""},
      {exp, "0 — Off, normal behaviour", "", "setConnectExperimentFromMenu", 0, "check"},
      {exp, sep, "", "", 0, ""},
      {exp, "2 — Leave the system's camera helpers alone", "", "setConnectExperimentFromMenu", 2, "check"},
      {exp, "3 — Try the system's tethering session, keep it open", "", "setConnectExperimentFromMenu", 3, "check"},
      {exp, "4 — Try the system's tethering session, then close it", "", "setConnectExperimentFromMenu", 4, "check"},
      {exp, "1 — Stop the system's camera helpers mid-open (not recommended)", "", "setConnectExperimentFromMenu", 1,
       "check"},
  };
  const std::vector<Row> rows = rowsOf(menu.bar());
  // Fatal on purpose: the loop below indexes both vectors with the same counter and would run past
  // the end of the shorter one.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "item " << i;

  // The handles other facets update.
  EXPECT_EQ(itemTitle(menu._starFavoriteItem), "Star Favorite");
  EXPECT_EQ(itemTitle(menu._followStageCallItem), "Follow Veriz Arad");
  EXPECT_EQ(itemTitle(menu._goToStageCallItem), "Go to Veriz Arad's Performer");
  EXPECT_EQ(itemTitle(menu._autoConnectMenuItem), "Auto-Connect Camera");
  EXPECT_EQ(itemTitle(menu._backupSyncMenuItem), "Retry Backup Now");
  // The lookup goes by leg number, not by position: 2 finds the Backup 2 item, and 3, which the
  // setup does not contain, gives null below.
  EXPECT_EQ(itemTitle(menu.enableMenuItem(2)), "Backup 2 Copy: Off");
  EXPECT_EQ(itemTitle(menu.pauseMenuItem(1)), "Pause Backup Copying");
  EXPECT_EQ(menu.enableMenuItem(3), nullptr);
  EXPECT_TRUE(menu._followStageCall);
  for (const char* t : {"Orvanta Tether", "Edit", "List", "Camera", "Backup", "Help"})
    EXPECT_EQ(orvanta::menu::menuTitle(menu.menuTitled(QString::fromUtf8(t))), QString::fromUtf8(t));
  // Every shortcut works from any window of the application.
  for (const Row& r : rows) {
    if (r.keys.isEmpty()) continue;
    // The row's path serves directly as the menu title, which works only while no item inside a
    // submenu has keys; its path would hold " ▸ " and name no top-level menu.
    EXPECT_EQ(orvanta::menu::itemWithTitle(menu.menuTitled(r.path), r.title)->shortcutContext(),
              Qt::ApplicationShortcut)
        << r;
  }
  EXPECT_EQ(orvanta::menu::mainMenu(), menu.bar());
  // An unknown action name is reported through the return value, so a misspelt name can be noticed
  // by the caller.
  EXPECT_FALSE(menu.setAction(QStringLiteral("noSuchAction"), [](QAction*) {}));
}

// A menu whose actions only record what was called, with the validation's
// inputs in the fixture's hands.
class MenuFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // The hooks capture the fixture and read its members when they are called, so a test can
    // change `preview`, `mediaRefresh` or `experiment` after the menu is built and the next
    // validation sees the new value.
    menu.validation.previewShown = [this] { return preview; };
    menu.validation.mediaRefreshAvailableNow = [this] { return mediaRefresh; };
    menu.validation.connectExperiment = [this] { return experiment; };
    menu.build(standardSetup());
    // Action names are taken from the built rows, so a new item is recorded without a change here.
    // A name used by several items is simply set again with an equivalent handler; the sender's
    // tag keeps their calls apart.
    for (const Row& r : rowsOf(menu.bar()))
      if (!r.action.isEmpty())
        menu.setAction(r.action, [this](QAction* sender) {
          // Choosing Pause Backup 2 Copying, for instance, records "toggleBackupEnabled/2".
          calls << OrvantaMainMenu::actionOf(sender) + QLatin1Char('/') + QString::number(orvanta::menu::tag(sender));
        });
  }
  // Looks in the named menu first and then one level down, which is how the experiments are found
  // under Help. The result is null when neither level has the title. Titles are decoded as UTF-8
  // because they contain characters such as "…" and "—".
  QAction* item(const char* menuTitle, const char* title) const {
    QMenu* m = menu.menuTitled(QString::fromUtf8(menuTitle));
    if (!m) return nullptr;
    if (QAction* a = orvanta::menu::itemWithTitle(m, QString::fromUtf8(title))) return a;
    for (QAction* a : m->actions())
      if (a->menu())
        if (QAction* inner = orvanta::menu::itemWithTitle(a->menu(), QString::fromUtf8(title))) return inner;
    return nullptr;
  }
  // Emits the signal Qt sends just before a menu appears, so validation runs without putting a
  // popup on the screen.
  void open(const char* menuTitle) { emit menu.menuTitled(QString::fromUtf8(menuTitle))->aboutToShow(); }
  // The experiments submenu has its own signal; its marks are refreshed by this one, not by
  // opening Help through open().
  void openExperiments() { emit item("Help", "Reconnect Experiment")->menu()->aboutToShow(); }

  OrvantaMainMenu menu;
  bool preview = false;
  bool mediaRefresh = false;
  long experiment = 0;
  QStringList calls;
};

TEST_F(MenuFixture, ValidationWhenAMenuOpens) {
  // The cases run in order on one menu that is not rebuilt, so a state set by one case lasts into
  // the next unless that case or the validation changes it.
  struct Case {
    const char* what;
    // Receives the fixture as an argument, so the lambdas in the table need no captures.
    std::function<void(MenuFixture&)> arrange;
    const char* menuTitle;
    const char* title;
    bool enabled;
  } cases[] = {
      {"no photo in the preview", [](MenuFixture& f) { f.preview = false; }, "Edit", "Star Favorite", false},
      {"a photo in the preview", [](MenuFixture& f) { f.preview = true; }, "Edit", "Star Favorite", true},
      {"no refresh available", [](MenuFixture& f) { f.mediaRefresh = false; }, "List", "Refresh from Orvanta Media",
       false},
      {"a refresh available", [](MenuFixture& f) { f.mediaRefresh = true; }, "List", "Refresh from Orvanta Media", true},
      {"Veriz Arad inactive", [](MenuFixture& f) { f.menu._followStageCallItem->setEnabled(false); }, "List",
       "Follow Veriz Arad", false},
      {"Veriz Arad active", [](MenuFixture& f) { f.menu._followStageCallItem->setEnabled(true); }, "List",
       "Follow Veriz Arad", true},
      {"no performer on now", [](MenuFixture&) {}, "List", "Go to Veriz Arad's Performer", false},
      {"a performer on now", [](MenuFixture& f) { f.menu._goToStageCallItem->setEnabled(true); }, "List",
       "Go to Veriz Arad's Performer", true},
      {"backup sync off", [](MenuFixture& f) { f.menu._backupSyncMenuItem->setEnabled(false); }, "Backup",
       "Retry Backup Now", false},
      {"the caption", [](MenuFixture&) {}, "Orvanta Tether", "Orvanta Tether 7.04", false},
      {"an item whose operation checks for itself", [](MenuFixture&) {}, "Camera", "Connect Now", true},
      {"a disabled plain item is enabled again", [](MenuFixture& f) { f.item("Camera", "Disconnect")->setEnabled(false); },
       "Camera", "Disconnect", true},
      {"undo without a text field", [](MenuFixture&) {}, "Edit", "Undo", false},
      {"copy without a text field reaches the list", [](MenuFixture&) {}, "Edit", "Copy", true},
      {"paste without a text field reaches the list", [](MenuFixture&) {}, "Edit", "Paste", true},
  };
  // Three kinds of item are covered. Star Favorite and Refresh follow their hooks; the items
  // reached through handles, such as Retry Backup Now, keep the state given to them; a plain item
  // such as Disconnect is enabled again at each opening, even if something had disabled it.
  for (const Case& c : cases) {
    c.arrange(*this);
    // Must come after the arrangement, since the enabled state is worked out at the moment of
    // opening.
    open(c.menuTitle);
    EXPECT_EQ(item(c.menuTitle, c.title)->isEnabled(), c.enabled) << c.what;
  }
}

TEST_F(MenuFixture, OnlyTheCurrentExperimentCarriesTheCheckMark) {
  // Starting at 3 and then going to 0 and 1 shows that the previous mark is cleared each time, and
  // that 0 is marked like any other choice.
  for (long current : {3L, 0L, 1L}) {
    experiment = current;
    openExperiments();
    for (QAction* a : item("Help", "Reconnect Experiment")->menu()->actions()) {
      if (a->isSeparator()) continue;
      EXPECT_TRUE(a->isEnabled());
      EXPECT_EQ(a->isChecked(), orvanta::menu::tag(a) == current) << itemTitle(a).toStdString();
    }
  }
}

// Qt flips a checkable action by itself when it is triggered, so the menu has to put the mark back
// for the handler to decide. The recorders never touch it, which makes any leftover flip visible.
TEST_F(MenuFixture, ChoosingAnItemCallsItsActionWithItselfAsSenderAndLeavesTheCheckMarkToIt) {
  item("Backup", "Pause Backup 2 Copying")->trigger();
  item("Help", "3 — Try the system's tethering session, keep it open")->trigger();
  item("Camera", "Auto-Connect Camera")->trigger();
  EXPECT_EQ(calls, QStringList({"toggleBackupEnabled/2", "setConnectExperimentFromMenu/3", "toggleAutoConnect/0"}));
  // The action did not set the mark, so the click left it as it was.
  EXPECT_TRUE(menu._autoConnectMenuItem->isChecked());
  // The opposite starting state to the item above: this one began unmarked and must remain so,
  // while Auto-Connect began marked.
  EXPECT_FALSE(item("Help", "3 — Try the system's tethering session, keep it open")->isChecked());
}

TEST_F(MenuFixture, WithAutomaticEnablingOffTheItemsKeepTheirState) {
  QMenu* list = menu.menuTitled(QStringLiteral("List"));
  // With this off, opening the menu must not enable Import CSV… again, although it is a plain item
  // that validation would otherwise enable.
  orvanta::menu::setAutoenablesItems(list, false);
  item("List", "Import CSV…")->setEnabled(false);
  preview = true;
  open("List");
  EXPECT_FALSE(item("List", "Import CSV…")->isEnabled());
  orvanta::menu::setAutoenablesItems(list, true);
  // The menu is opened again because the enabled state is recomputed on opening; the same item
  // then comes back enabled.
  open("List");
  EXPECT_TRUE(item("List", "Import CSV…")->isEnabled());
}

TEST_F(MenuFixture, EditItemsActOnTheFocusedTextFieldElseCopyAndPasteReachTheController) {
  QWidget window;
  // Both widgets belong to the window, which deletes them when it leaves the scope.
  auto* field = new QLineEdit(&window);
  // A focusable widget that is not a text field, used in the second half to send Copy and Paste on
  // to the controller.
  auto* other = new QWidget(&window);
  other->setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(field);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  // Keyboard focus only takes effect in the active window, so without this wait the items might
  // find no focused field.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  field->setFocus();
  field->setText(QStringLiteral("Anna Jones"));
  field->selectAll();
  open("Edit");
  // setText() clears the field's undo history, so it is the focused text field, not something to
  // undo, that enables the item here.
  EXPECT_TRUE(item("Edit", "Undo")->isEnabled());
  item("Edit", "Copy")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Anna Jones"));
  item("Edit", "Cut")->trigger();
  EXPECT_EQ(field->text(), QString());
  // Takes back the cut in a single step, which brings the full "Anna Jones" back.
  item("Edit", "Undo")->trigger();
  EXPECT_EQ(field->text(), QStringLiteral("Anna Jones"));
  // Clears any selection left by the undo, so that the selected text checked next can only come
  // from Select All.
  field->deselect();
  item("Edit", "Select All")->trigger();
  EXPECT_EQ(field->selectedText(), QStringLiteral("Anna Jones"));
  // The field handled each item itself; no recorder was reached.
  EXPECT_TRUE(calls.isEmpty());

  other->setFocus();
  // All four items are triggered without a text field in focus, but only Copy and Paste have a
  // controller action to fall back on, so two entries are expected.
  item("Edit", "Select All")->trigger();
  item("Edit", "Undo")->trigger();
  item("Edit", "Copy")->trigger();
  item("Edit", "Paste")->trigger();
  EXPECT_EQ(calls, QStringList({"copy/0", "paste/0"}));
}

// The keys, pressed in a window that holds the bar and in another window of
// the application (the Settings window while it is key).
class MenuKeys : public MenuFixture {
 public:
  void SetUp() override {
    // Has to run first: it builds the bar that is handed to the window on the next line.
    MenuFixture::SetUp();
    // QMainWindow takes ownership of the bar. `main` is a member of the derived fixture and is
    // destroyed before the base's `menu`, so the bar is gone by the time the menu object is
    // destroyed.
    main.setMenuBar(menu.bar());
    main.setCentralWidget(new QWidget());
    main.show();
    // Only sized here; a test that needs this second window shows it itself.
    other.resize(200, 100);
  }
  void press(QWidget& w, Qt::Key key, Qt::KeyboardModifiers mods) {
    w.activateWindow();
    // A failed ASSERT leaves only this helper: the key is not sent and the failure is recorded,
    // but the calling test continues with its next statement.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, key, mods);
  }
  QMainWindow main;
  QWidget other;
};

TEST_F(MenuKeys, CtrlKeysReachTheirItemsFromEveryWindow) {
  // Ctrl+? is listed with and without Shift because the help item has a shortcut for each, and
  // both must lead to the same call.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* call;
  } cases[] = {
      {Qt::Key_R, Qt::ControlModifier, "rescanTargetFolder/0"},
      {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, "refreshFromOrvantaMedia/0"},
      {Qt::Key_I, Qt::ControlModifier, "loadCSV/0"},
      {Qt::Key_E, Qt::ControlModifier, "exportGrid/0"},
      {Qt::Key_Comma, Qt::ControlModifier, "openSettingsFromMenu/0"},
      {Qt::Key_Question, Qt::ControlModifier, "showHowToGuide/0"},
      {Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "showHowToGuide/0"},
      {Qt::Key_Q, Qt::ControlModifier, "terminate/0"},
      {Qt::Key_C, Qt::ControlModifier, "copy/0"},
  };
  // Ctrl+Shift+R is validated when pressed, so its case would record nothing if the refresh were
  // unavailable.
  mediaRefresh = true;
  other.show();
  // The cast gives both list elements the type QWidget*, which the braced list needs to deduce a
  // single element type.
  for (QWidget* w : {static_cast<QWidget*>(&main), &other}) {
    for (const Case& c : cases) {
      // Emptied before each key, so the comparison also catches a key that fires its action twice.
      calls.clear();
      press(*w, c.key, c.mods);
      EXPECT_EQ(calls, QStringList({QString::fromUtf8(c.call)})) << c.call << (w == &main ? " main" : " other");
    }
  }
}

TEST_F(MenuKeys, AKeyIsValidatedAtTheMomentItIsPressed) {
  mediaRefresh = false;
  open("List");  // the item is now disabled
  mediaRefresh = true;
  // Works although the item was left disabled by the last opening: the state is computed afresh
  // for the key press.
  press(main, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(calls, QStringList({"refreshFromOrvantaMedia/0"}));
  calls.clear();
  mediaRefresh = false;
  // The reverse case: the earlier press found the refresh available, but the hook now says no, so
  // nothing may be called.
  press(main, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(calls.isEmpty());
}

// The bar sits in `main` while the field is in `other`, so the keys have to find the focused field
// across windows.
TEST_F(MenuKeys, CtrlZInATextFieldUndoesItsTyping) {
  auto* field = new QLineEdit(&other);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  field->setFocus();
  // Typed key by key rather than set, because only typing gives the field something to undo. The
  // letters count as one edit, so a single Ctrl+Z empties the field.
  QTest::keyClicks(field, "Jones");
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(field->text(), QString());
  QTest::keyClicks(field, "Anna");
  field->selectAll();
  QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Anna"));
  EXPECT_TRUE(calls.isEmpty());
}

// The application's own menu: built at launch, taken by the main window, its
// working items reaching the facets.
class AppMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records each alert as "title: message" instead of showing it, so no test waits for an
    // operator.
    app.shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets << r.title + QStringLiteral(": ") + r.message;
      return 1000L;
    };
    // Counts the quit requests in place of ending the test process.
    app._terminate = [this] { ++terminations; };
    app.shell().installMainMenu();
  }
  // The fallback searches only the Reconnect Experiment submenu, so a title that is not on the
  // first level must be one of the experiments under Help.
  QAction* item(const char* menuTitle, const char* title) {
    QMenu* m = app.shell().mainMenu().menuTitled(QString::fromUtf8(menuTitle));
    if (QAction* a = orvanta::menu::itemWithTitle(m, QString::fromUtf8(title))) return a;
    return orvanta::menu::itemWithTitle(
        orvanta::menu::itemWithTitle(m, QStringLiteral("Reconnect Experiment"))->menu(), QString::fromUtf8(title));
  }
  void settle() {
    // An alert is queued rather than shown at once, and handling one event can post another, so
    // several rounds are run.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  OrvantaAppDelegate app;
  QStringList sheets;
  int terminations = 0;
};

TEST_F(AppMenu, TheMainWindowTakesTheBarAndTheBarIsTheSharedMainMenu) {
  QMenuBar* bar = app.shell().mainMenu().bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(orvanta::menu::mainMenu(), bar);
  EXPECT_EQ(bar->parent(), nullptr);
  // Installing a second time must keep the same bar, so that pointers to it and its items stay
  // valid.
  app.shell().installMainMenu();
  EXPECT_EQ(app.shell().mainMenu().bar(), bar);
  app.shell().buildUI();
  // The window adopts the existing bar, which had no parent until then, instead of creating its
  // own.
  EXPECT_EQ(app.shell()._window->menuBar(), bar);
  EXPECT_EQ(orvanta::menu::itemTitle(bar->actions().front()), "Orvanta Tether");
  EXPECT_EQ(orvanta::menu::itemTitle(app.shell().mainMenu().menuTitled("Orvanta Tether")->actions().front()),
            QStringLiteral("Orvanta Tether %1").arg(app.shell()._displayVersion));
}

TEST_F(AppMenu, TheWorkingItemsReachTheirFacets) {
  item("Camera", "Disconnect")->trigger();
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Camera disconnected.");

  // The starting value is read rather than assumed; the test only requires that the choice inverts
  // it.
  const bool autoConnect = app.tether()._autoConnect;
  item("Camera", "Auto-Connect Camera")->trigger();
  EXPECT_EQ(app.tether()._autoConnect, !autoConnect);
  // Here the mark does change with the click, because the real action sets it.
  EXPECT_EQ(app.shell().mainMenu()._autoConnectMenuItem->isChecked(), !autoConnect);

  item("Help", "3 — Try the system's tethering session, keep it open")->trigger();
  EXPECT_EQ(app.connection().connectExperiment(), 3);
  QMenu* experiments = item("Help", "Reconnect Experiment")->menu();
  // The marks are brought up to date on opening, so the signal must precede the loop.
  emit experiments->aboutToShow();
  for (QAction* a : experiments->actions())
    if (!a->isSeparator()) {
      EXPECT_EQ(a->isChecked(), orvanta::menu::tag(a) == 3) << itemTitle(a).toStdString();
    }
  item("Help", "0 — Off, normal behaviour")->trigger();
  EXPECT_EQ(app.connection().connectExperiment(), 0);

  item("Help", "Orvanta Tether Help")->trigger();
  // Fatal, because the next line dereferences the window.
  ASSERT_TRUE(app.help()._howToWindow);
  EXPECT_TRUE(app.help()._howToWindow->isVisible());
  item("Help", "Orvanta Tether Manual")->trigger();
  ASSERT_TRUE(app.help()._manualWindow);
  EXPECT_TRUE(app.help()._manualWindow->isVisible());
  item("Help", "Legal & Licenses")->trigger();
  ASSERT_NE(app.shell()._legal, nullptr);
  ASSERT_NE(app.shell()._legal->legalWindow(), nullptr);
  EXPECT_TRUE(app.shell()._legal->legalWindow()->isVisible());

  QString proposed;
  // Replaces the save dialog and keeps the proposed file name; only its prefix is checked below.
  app.shell()._saveChooser = [&](const QString& name, const QString&) {
    proposed = name;
    return QString();
  };
  item("Help", "Export Diagnostic Log…")->trigger();
  EXPECT_TRUE(proposed.startsWith("Orvanta-Photo-Tether-log-")) << proposed.toStdString();

  // The Quit title contains the version, so it is put together at run time and looked up directly.
  const QString quit = QStringLiteral("Quit Orvanta Tether %1").arg(app.shell()._displayVersion);
  orvanta::menu::itemWithTitle(app.shell().mainMenu().menuTitled(QStringLiteral("Orvanta Tether")), quit)->trigger();
  EXPECT_EQ(terminations, 1);
}

TEST_F(AppMenu, TheListItemsImportExportCopyAndPaste) {
  // Creates the window host dereferenced on the next line and the main window used further down.
  app.shell().buildUI();
  OrvantaShellWindowHost& host = *app.shell()._windowHost;
  const std::string dir = orvanta::test::makeTempDir("menu-list");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // import reads it. The header line is not a name: three lines give two rows.
  std::ofstream(dir + "/names.csv") << "Name,Notes\nAnna,red hat\nBen,\n";
  host._listFileChooser = [&] { return QString::fromStdString(dir + "/names.csv"); };
  item("List", "Import CSV…")->trigger();
  ASSERT_EQ(app.list()._listData._rows.size(), 2u);
  EXPECT_TRUE(sheets.last().startsWith("Imported 2 names: ")) << sheets.join(" | ").toStdString();
  EXPECT_EQ(app.list()._listData._csvPath, dir + "/names.csv");

  const QString exported = QString::fromStdString(dir + "/out.csv");
  // Supplies the export path without a dialog; the status line then shows just the file name,
  // "out.csv".
  app.sessions().hooks().chooseSavePath = [&](const QString&) { return exported; };
  item("List", "Export List…")->trigger();
  EXPECT_TRUE(QFileInfo(exported).size() > 0);
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Exported 2 rows to out.csv.");

  OrvantaMainWindow& w = *app.shell().mainWindow();
  // Row 0 is Anna, so Copy yields her name and notes separated by a tab.
  w.selectModelRowIfVisible(0, false);
  item("Edit", "Copy")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Anna\tred hat");
  // The final line break adds no empty row: two rows plus Cleo and Dan make four, with Dan at
  // index 3.
  QGuiApplication::clipboard()->setText("Cleo\nDan\n");
  item("Edit", "Paste")->trigger();
  ASSERT_EQ(app.list()._listData._rows.size(), 4u);
  EXPECT_EQ(app.list()._listData._rows[3][0], "Dan");
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Pasted 2 names.");
}

TEST_F(AppMenu, RescanWithoutATargetAsksForOne) {
  // Makes the outcome independent of a target folder the application may already have.
  app.shell()._targetDir.clear();
  item("List", "Rescan Target Folder")->trigger();
  EXPECT_TRUE(sheets.isEmpty());  // an alert shows after the caller returned
  settle();
  EXPECT_EQ(sheets, QStringList({"No Target Folder: Choose a Target Folder first."}));
}

TEST_F(AppMenu, StarFavoriteIsEnabledOnlyWhileAPhotoIsShown) {
  QAction* star = app.shell().mainMenu()._starFavoriteItem;
  QMenu* edit = app.shell().mainMenu().menuTitled(QStringLiteral("Edit"));
  emit edit->aboutToShow();
  EXPECT_FALSE(star->isEnabled());  // no window yet
  app.shell().buildUI();
  emit edit->aboutToShow();
  EXPECT_FALSE(star->isEnabled());
  // Setting the path alone counts as a shown photo; the window by itself, as the check above
  // shows, is not enough.
  app.shell().mainWindow()->_currentPreviewPath = QStringLiteral("/shoot/Anna/Anna_0001.jpg");
  emit edit->aboutToShow();
  EXPECT_TRUE(star->isEnabled());
  // The online service is not there: nothing to refresh.
  QAction* refresh = item("List", "Refresh from Orvanta Media");
  emit app.shell().mainMenu().menuTitled(QStringLiteral("List"))->aboutToShow();
  EXPECT_FALSE(refresh->isEnabled());
}

}  // namespace
