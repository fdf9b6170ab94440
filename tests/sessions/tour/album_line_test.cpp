// The album line's texts and the album menu's rows.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include "platform/notifications/notification_center.h"
#include "sessions/tour/album_line.h"
#include "kit/themed_menu.h"

using MenuEntry = OrvantaThemedMenuEntry;
using Kind = OrvantaThemedMenuEntry::Kind;

namespace {

// Each case feeds one state through the header functions, so the visible subtitle, spoken value,
// tooltip and symbol are held to the same facts. The subtitle and the online flag can differ: a
// remembered album names the line before any status, yet the spoken value still says "On this
// computer".
TEST(AlbumLine, TextsBeforeAndAfterTheFirstStatus) {
  struct Case {
    const char* name;
    // Judging by the cases, the initialiser runs: status seen, sync on, signed in, album name,
    // album id, target folder. The order matters because these are positional and the first three
    // are all bools.
    OrvantaAlbumLineState s;
    bool online;
    QString subtitle, spoken, symbol;
    bool available;
  };
  // The line shows the last part of this path, "Spring Gala". The last case adds a trailing slash
  // and expects the same name, so an empty part after the slash must not be taken as the folder.
  const QString home = QStringLiteral("/home/op/Shoots/Spring Gala");
  const Case cases[] = {
      {"before any status, no album: the folder",
       {false, true, false, {}, {}, home},
       false,
       "Spring Gala",
       "On this computer: Spring Gala (not signed in to Orvanta Media)",
       "laptopcomputer",
       false},
      {"before any status, a remembered album",
       {false, true, true, "Gala 2026", "7", home},
       false,
       "Gala 2026",
       "On this computer: Gala 2026 (no Orvanta Media album picked)",
       "laptopcomputer",
       false},
      {"no target folder",
       {true, true, false, {}, {}, {}},
       false,
       "No folder chosen",
       "On this computer: No folder chosen (not signed in to Orvanta Media)",
       "laptopcomputer",
       true},
      {"online",
       {true, true, true, "Gala 2026", "7", home},
       true,
       "Gala 2026",
       "Orvanta Media: Gala 2026",
       "cloud",
       true},
      {"sync off names the folder",
       {true, false, true, "Gala 2026", "7", home},
       false,
       "Spring Gala",
       "On this computer: Spring Gala (Orvanta Media is off)",
       "laptopcomputer",
       true},
      {"signed in, no album",
       {true, true, true, {}, {}, home + "/"},
       false,
       "Spring Gala",
       "On this computer: Spring Gala (no Orvanta Media album picked)",
       "laptopcomputer",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One row of the table is online: status seen, sync on, signed in and an album picked. The
    // other rows each lack at least one of these.
    EXPECT_EQ(orvantaHeaderShootIsOnline(c.s), c.online);
    EXPECT_EQ(orvantaHeaderAlbumSubtitle(c.s), c.subtitle);
    EXPECT_EQ(orvantaHeaderAlbumSpokenValue(c.s), c.spoken);
    EXPECT_EQ(orvantaHeaderAlbumToolTip(c.s),
              c.spoken + "\nClick for Orvanta Media albums and the lists on this computer.");
    EXPECT_EQ(orvantaHeaderAlbumSymbol(c.s), c.symbol);
    // With true as the second argument the answer follows the first flag of the state, so the menu
    // waits for a status. With false it stays unavailable in every case.
    EXPECT_EQ(orvantaHeaderAlbumMenuAvailable(c.s, true), c.available);
    EXPECT_FALSE(orvantaHeaderAlbumMenuAvailable(c.s, false));
  }
}

// The request and its answer both travel as notifications, and the answer must arrive while the
// request is still being posted, because the function returns its result directly.
TEST(AlbumLine, AccountAlbumsComeWithinTheRequest) {
  OrvantaNotificationCenter center;
  // Nobody observes the request here, so the call has to return defaults rather than wait: no
  // albums, nothing selected, signed out, syncing.
  OrvantaAccountAlbums none = orvantaAccountAlbums(center);
  EXPECT_TRUE(none.albums.isEmpty());
  EXPECT_EQ(none.selected, "");
  EXPECT_FALSE(none.signedIn);
  EXPECT_TRUE(none.syncOn);

  // Its address merely serves as the observer's key; the value is not read.
  int owner = 0;
  center.addObserver("OrvantaOnlineAlbumsRequest", &owner, [&](const OrvantaNotification&) {
    // The answer leaves out the sync flag on purpose, and gives the album id as a number while the
    // selected id is text.
    center.post("OrvantaOnlineAlbums", {{"albums", QVariantList{QVariantMap{{"id", 12}, {"name", "Gala"}}}},
                                        {"selected", "12"},
                                        {"signedIn", true}});
  });
  OrvantaAccountAlbums a = orvantaAccountAlbums(center);
  ASSERT_EQ(a.albums.size(), 1);
  EXPECT_EQ(a.selected, "12");
  EXPECT_TRUE(a.signedIn);
  EXPECT_TRUE(a.syncOn) << "absent means syncing";
  // The answer's observer is gone afterwards.
  center.post("OrvantaOnlineAlbums", {{"signedIn", false}});
}

// One row as the table below writes it: "# title" a header (the menu title
// "## title"), "-" a separator, "[x] title" / "[ ] title" checkable, a
// trailing " (off)" a disabled row.
QStringList describe(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) {
    // Separators and headers are dealt with first and skip the rest, so the tick and "(off)" marks
    // appear on ordinary rows alone.
    if (e.kind == Kind::Separator) {
      out << "-";
      continue;
    }
    if (e.kind == Kind::Header) {
      // A header with an icon gets it appended, so "History" with its clock symbol reads "#
      // History @clock.arrow.circlepath".
      out << (e.menuTitle ? "## " : "# ") + e.title + (e.icon.isEmpty() ? QString() : " @" + e.icon);
      continue;
    }
    QString s = e.checkable ? (e.checked ? "[x] " : "[ ] ") : QString();
    s += e.title;
    // This mark reflects the enabled flag, not whether the row has an action.
    if (!e.enabled) s += " (off)";
    out << s;
  }
  return out;
}

// Pairs the menu's input with a log of what its rows did. The log keeps call order, so a test can
// compare a whole run with one list.
struct MenuFixture {
  OrvantaAlbumMenuFacts facts;
  QStringList calls;
  // The callbacks capture this fixture by pointer, so entries built from them must not be run
  // after the fixture is gone.
  OrvantaAlbumMenuActions actions() {
    OrvantaAlbumMenuActions a;
    a.switchAlbum = [this](const QString& id, const QString& name) { calls << "switch " + id + " " + name; };
    a.resumeArchive = [this](const QString& id) { calls << "resume " + id; };
    a.exportList = [this] { calls << "export"; };
    a.openList = [this] { calls << "open"; };
    a.openMediaSettings = [this] { calls << "settings"; };
    a.signIn = [this] { calls << "sign in"; };
    return a;
  }
};

TEST(AlbumMenu, EntriesOverAccountHistoryAndList) {
  // Three shapes of album: a numeric id with a name, a text id without one, and a null name. The
  // last two fall back to the id and show as "b7" and "30".
  const QVariantList albums{QVariantMap{{"id", 12}, {"name", "Gala"}}, QVariantMap{{"id", "b7"}},
                            QVariantMap{{"id", 30}, {"name", QVariant()}}};
  const std::vector<std::pair<QString, QString>> kept{{"a2", "Spring Gala — 12 names"}, {"a1", "Recital — 3 names"}};
  struct Case {
    const char* name;
    bool signedIn, syncOn;
    QVariantList albums;
    QString selected;
    long rows;
    QString target;
    bool anyIds;
    QStringList rows_;
  };
  // The two endings differ in the export row: it is enabled when the list has rows (4, 4 and 2
  // below) and off when the count is 0.
  const QStringList tail{"-", "Export This List…", "Open a List…"};
  const QStringList tailEmpty{"-", "Export This List… (off)", "Open a List…"};
  // The "(on screen)" row stands for a list that belongs to no synced album. With album 12 chosen
  // and syncing it is absent; with sync off the same choice is ignored and the row returns, named
  // after the folder or "This shoot" when there is none.
  const Case cases[] = {
      {"signed in and syncing, album chosen: no on-screen row, the album ticked",
       true, true, albums, "12", 4, "/shoots/Spring Gala", true,
       QStringList{"## Events / Albums", "# Orvanta Media @cloud", "[x] Gala", "[ ] b7", "[ ] 30", "-",
                   "# History @clock.arrow.circlepath", "[ ] Spring Gala — 12 names", "[ ] Recital — 3 names"} + tail},
      {"signed in and syncing, no album chosen, a list: the on-screen row",
       true, true, albums, "", 4, "/shoots/Spring Gala", true,
       QStringList{"## Events / Albums", "# Orvanta Media @cloud", "[ ] Gala", "[ ] b7", "[ ] 30", "-",
                   "# History @clock.arrow.circlepath", "[x] Spring Gala (on screen) (off)",
                   "[ ] Spring Gala — 12 names", "[ ] Recital — 3 names"} + tail},
      {"no albums on the account, rows but no target: This shoot",
       true, true, {}, "", 2, "", true,
       QStringList{"## Events / Albums", "# Orvanta Media @cloud", "No albums on this account yet (off)", "-",
                   "# History @clock.arrow.circlepath", "[x] This shoot (on screen) (off)",
                   "[ ] Spring Gala — 12 names", "[ ] Recital — 3 names"} + tail},
      {"signed out, nothing kept, empty list",
       false, true, albums, "12", 0, "", false,
       QStringList{"## Events / Albums", "# History @clock.arrow.circlepath", "No saved lists yet (off)"} + tailEmpty +
           QStringList{"-", "Sign in to Orvanta Media…"}},
      {"signed in with sync off: the settings row",
       true, false, albums, "12", 0, "/shoots/Recital", true,
       QStringList{"## Events / Albums", "# History @clock.arrow.circlepath", "[x] Recital (on screen) (off)",
                   "[ ] Spring Gala — 12 names", "[ ] Recital — 3 names"} + tailEmpty +
           QStringList{"-", "Open Orvanta Media Settings…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuFixture f;
    f.facts.account = {c.albums, c.selected, c.signedIn, c.syncOn};
    f.facts.rowCount = c.rows;
    f.facts.targetDir = c.target;
    f.facts.anyArchiveIds = c.anyIds;
    // The kept lists go in together with the flag; the next test sets the flag alone.
    if (c.anyIds) f.facts.archives = kept;
    EXPECT_EQ(describe(orvantaAlbumMenuEntries(f.facts, f.actions())), c.rows_);
  }
}

// The placeholder depends on whether any ids are stored, not on whether a readable list came out
// of them.
TEST(AlbumMenu, KeptIdsWithoutARecordShowNothingButNoPlaceholder) {
  MenuFixture f;
  f.facts.anyArchiveIds = true;  // ids stored, none a dictionary
  const QStringList rows = describe(orvantaAlbumMenuEntries(f.facts, f.actions()));
  EXPECT_FALSE(rows.contains("No saved lists yet (off)"));
}

TEST(AlbumMenu, RowsRunTheirActions) {
  MenuFixture f;
  // The second album has no name, so its id 9 is passed as both id and name: "switch 9 9".
  f.facts.account = {QVariantList{QVariantMap{{"id", 12}, {"name", "Gala"}}, QVariantMap{{"id", 9}}}, "", true, true};
  f.facts.archives = {{"a1", "Recital"}};
  f.facts.anyArchiveIds = true;
  f.facts.rowCount = 1;
  // Runs the rows from top to bottom, so the expected log also fixes their order: albums, history,
  // export, open.
  for (const auto& e : orvantaAlbumMenuEntries(f.facts, f.actions()))
    if (e.action && e.enabled) e.action();
  EXPECT_EQ(f.calls, (QStringList{"switch 12 Gala", "switch 9 9", "resume a1", "export", "open"}));

  // Untouched facts mean signed out, which is what brings up the sign-in row.
  MenuFixture out;
  for (const auto& e : orvantaAlbumMenuEntries(out.facts, out.actions()))
    if (e.title == "Sign in to Orvanta Media…") e.action();
  EXPECT_EQ(out.calls, QStringList{"sign in"});
}

// The last argument chooses the menu: true for a mouse click, false for the keyboard. Each half
// also checks that the other kind did not open.
TEST(AlbumMenu, AClickOpensTheThemedMenuAKeyboardActivationTheNativeOne) {
  QWidget window;
  window.resize(400, 300);
  auto* hit = new QPushButton(&window);
  hit->setGeometry(54, 20, 120, 19);
  window.show();
  MenuFixture f;
  const auto entries = orvantaAlbumMenuEntries(f.facts, f.actions());

  orvantaShowAlbumMenu(entries, hit, true);
  ASSERT_NE(OrvantaThemedMenu::panel(), nullptr);
  EXPECT_EQ(orvantaOpenNativeAlbumMenu(), nullptr);
  // The panel's top-left corner sits 4 below the button's bottom-left: the button is 19 high, so
  // the point is (0, 23) in its own coordinates.
  const QPoint below = hit->mapToGlobal(QPoint(0, hit->height() + 4));
  EXPECT_EQ(OrvantaThemedMenu::panel()->pos(), below);
  // Closed before the second half, otherwise the later check for no themed panel would find this
  // one.
  OrvantaThemedMenu::dismiss();

  // The call returns with the native menu still open, which is why it can be inspected and closed
  // below.
  orvantaShowAlbumMenu(entries, hit, false);
  QMenu* native = orvantaOpenNativeAlbumMenu();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->title(), "Events / Albums");
  EXPECT_EQ(OrvantaThemedMenu::panel(), nullptr);
  native->close();
}

TEST(AlbumMenu, TheNativeMenuFollowsTheEntries) {
  int ran = 0;
  MenuEntry ticked = MenuEntry::item("Gala", [&] { ++ran; });
  ticked.checkable = true;
  ticked.checked = true;
  MenuEntry offWithAction = MenuEntry::item("Export This List…", [&] { ++ran; });
  offWithAction.enabled = false;
  // The caller owns the returned menu, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(orvantaNativeMenuForEntries(
      {MenuEntry::header("History", "clock.arrow.circlepath"), ticked, MenuEntry::separator(), offWithAction,
       MenuEntry::item("No saved lists yet")}));
  EXPECT_EQ(menu->title(), "Events / Albums");
  const auto actions = menu->actions();
  // One action per entry in the same order, separator and heading included; the indexes below rely
  // on it, so the count is asserted first.
  ASSERT_EQ(actions.size(), 5);
  EXPECT_FALSE(actions[0]->isEnabled()) << "a heading";
  EXPECT_FALSE(actions[0]->icon().isNull()) << "its symbol";
  EXPECT_TRUE(actions[1]->isEnabled());
  EXPECT_TRUE(actions[1]->isCheckable() && actions[1]->isChecked());
  EXPECT_TRUE(actions[2]->isSeparator());
  // This entry has an action but is disabled, and the flag wins; the last entry has no action and
  // must be disabled for that reason.
  EXPECT_FALSE(actions[3]->isEnabled());
  EXPECT_FALSE(actions[4]->isEnabled()) << "no action";
  EXPECT_TRUE(actions[1]->shortcut().isEmpty());
  actions[1]->trigger();
  actions[3]->trigger();
  // Both entries with a counter are triggered, yet the disabled one does not run, so the count is
  // 1 and not 2.
  EXPECT_EQ(ran, 1);
}

}  // namespace
