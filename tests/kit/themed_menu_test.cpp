/*
 * Checks a themed popup menu, first through plain functions that compute its size, position and
 * item texts, then through live menus driven by keys and clicks. OrvantaThemedMenu is used through
 * static calls and has one current menu: showing another replaces it, and panel() and
 * itemButtons() describe whichever is open. A chosen item closes its menu before its action runs.
 * The open menu and the look are shared by the whole process, so tests dismiss the one and restore
 * the other where they could affect later tests.
 */
#include <gtest/gtest.h>

#include "qt_print.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "kit/button.h"
#include "kit/theme.h"
#include "kit/themed_menu.h"
#include "platform/screen/screen.h"

namespace {

using Entry = OrvantaThemedMenuEntry;

// A fixed width per character stands in for font metrics, so the expected sizes are the same on
// every machine.
double tenPerChar(const QString& t) { return 10.0 * t.size(); }

// Heights add up from a base of 12, plus 20 for a header, 9 for a separator and 26 for an item.
// Width starts at 200 and grows with the text or the anchor: 20 characters measure 200 and give
// 260, while 100 characters would pass 440 and are capped there.
TEST(ThemedMenu, SizeTable) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    double anchor;
    QSizeF size;
  } cases[] = {
      {"empty", {}, 0, {200, 12}},
      {"one of each", {Entry::header("Hi"), Entry::separator(), Entry::item("Open")}, 0, {200, 12 + 20 + 9 + 26}},
      {"natural width", {Entry::item(QString(20, 'x'))}, 0, {260, 38}},
      {"anchor wider", {Entry::item("a")}, 300, {300, 38}},
      {"cap", {Entry::item(QString(100, 'x'))}, 0, {440, 38}},
      {"separator titles ignored", {[] { auto e = Entry::separator(); e.title = QString(100, 'x'); return e; }()}, 0,
       {200, 21}},
  };
  for (const auto& c : cases) EXPECT_EQ(orvantaThemedMenuSize(c.entries, c.anchor, tenPerChar), c.size) << c.what;
}

TEST(ThemedMenu, PlacementTable) {
  // A menu at y 700 with height 150 would end at 850, below 800, so it flips up to 700 - 150 =
  // 550. Below a view it rises 32 more, to 518. In the last case 780 - 770 - 32 is -22, which is
  // held at the frame's top, 25.
  const QRectF frame(0, 25, 1000, 775);  // menu bar above, bottom at 800
  struct Case {
    const char* what;
    QPointF point;
    QSizeF size;
    double anchor;
    QPointF origin;
  } cases[] = {
      {"hangs down", {100, 100}, {200, 150}, 0, {100, 100}},
      {"near the bottom opens upward to the point", {100, 700}, {200, 150}, 0, {100, 550}},
      {"below a view near the bottom clears the view by 32", {100, 700}, {200, 150}, 120, {100, 518}},
      {"right-edge clamp", {950, 100}, {200, 150}, 0, {800, 100}},
      {"left of the frame", {-20, 100}, {200, 150}, 0, {0, 100}},
      {"never above the frame's top", {100, 780}, {200, 770}, 120, {100, 25}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orvantaThemedMenuOrigin(c.point, c.size, c.anchor, frame), c.origin) << c.what;
}

TEST(ThemedMenu, ItemTextsAndColours) {
  Entry plain = Entry::item("Open");
  Entry on = Entry::item("Orvanta Media");
  // A checkable item reserves room for the mark even when unchecked, so its title does not follow
  // the plain two-space indent. Both flags are set here; only checked is cleared for the second
  // entry.
  on.checkable = on.checked = true;
  Entry off = on;
  off.checked = false;
  EXPECT_EQ(orvantaThemedMenuItemText(plain), "  Open");
  EXPECT_EQ(orvantaThemedMenuItemText(on), QString::fromUtf8("  ✓  Orvanta Media"));
  EXPECT_EQ(orvantaThemedMenuItemText(off), "      Orvanta Media");

  Entry gone = Entry::item("Delete Row");
  gone.destructive = true;
  // Disabled wins over destructive: this entry must show the help colour, not red.
  Entry goneDisabled = gone;
  goneDisabled.enabled = false;
  // The 200-letter title forces the panel to its 440 limit and makes the text be shortened in the
  // middle, keeping its end visible.
  OrvantaThemedMenu::showAtScreenPoint({plain, gone, goneDisabled, Entry::item(QString(200, 'w'))}, {50, 50});
  auto buttons = OrvantaThemedMenu::itemButtons();
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0]->titleColor().color(), OrvantaTheme::primaryTextColor().color());
  EXPECT_EQ(buttons[1]->titleColor().color(), OrvantaTheme::redColor().color());
  EXPECT_EQ(buttons[2]->titleColor().color(), orvanta_theme_help().color());
  EXPECT_FALSE(buttons[2]->isEnabled());
  EXPECT_EQ(OrvantaThemedMenu::panel()->width(), 440);
  EXPECT_TRUE(buttons[3]->text().contains(QString::fromUtf8("…")));
  EXPECT_TRUE(buttons[3]->text().endsWith("www"));  // truncated in the middle
  OrvantaThemedMenu::dismiss();
}

// Gives each test a window with a focused field and a button, plus counters for what the menu did.
// The field and the button belong to the window and are freed with it.
class OpenMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(400, 300);
    field = new QLineEdit(&window);
    field->setGeometry(10, 10, 200, 30);
    button = new QPushButton("Other", &window);
    button->setGeometry(10, 100, 100, 30);
    QObject::connect(button, &QPushButton::clicked, [this] { ++otherClicks; });
    window.show();
    window.activateWindow();
    field->setFocus();
    QApplication::processEvents();
  }
  // The menu's callbacks capture this fixture, so the menu must be gone before the fixture is
  // destroyed.
  void TearDown() override { OrvantaThemedMenu::dismiss(); }
  // The menu opens 60 below the window's top. With one item it is 38 high and ends at 98, just
  // above the button at 100, so the button stays uncovered.
  void open(std::vector<Entry> entries) {
    OrvantaThemedMenu::showAtScreenPoint(std::move(entries), window.mapToGlobal(QPointF(20, 60)), 0,
                                         [this] { ++closes; });
    QApplication::processEvents();
  }
  QWidget window;
  QLineEdit* field = nullptr;
  QPushButton* button = nullptr;
  int otherClicks = 0, closes = 0, runs = 0;
};

TEST_F(OpenMenu, EscapeClosesAndIsNotSeenOtherKeysReachTheKeyWindow) {
  open({Entry::item("One", [this] { ++runs; })});
  ASSERT_TRUE(OrvantaThemedMenu::panel());
  // The key goes to the field, not to the menu: ordinary typing must pass through and leave the
  // menu open.
  QTest::keyClick(field, Qt::Key_A);
  EXPECT_EQ(field->text(), "a");
  EXPECT_TRUE(OrvantaThemedMenu::panel());
  field->setText("keep");
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(OrvantaThemedMenu::panel());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(runs, 0);
}

TEST_F(OpenMenu, APressInAnotherWindowClosesItAndStillActs) {
  open({Entry::item("One", [this] { ++runs; })});
  // One press does two things: it dismisses the menu and still reaches the button, so the user
  // need not click twice.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(OrvantaThemedMenu::panel());
  EXPECT_EQ(otherClicks, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(runs, 0);
}

TEST_F(OpenMenu, AnItemRunsAfterItsMenuClosedAndMayOpenAnother) {
  bool panelGoneWhenRun = false;
  open({Entry::item("Nothing"), Entry::item("Next", [&] {
          // Closing has to come first. If the menu were closed after the action, that step could
          // take down the new menu which the action opens on the next line.
          panelGoneWhenRun = !OrvantaThemedMenu::panel();
          OrvantaThemedMenu::showAtScreenPoint({Entry::item("Second")}, {10, 10});
        })});
  auto buttons = OrvantaThemedMenu::itemButtons();
  ASSERT_EQ(buttons.size(), 2u);
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_TRUE(panelGoneWhenRun);
  // Choosing an item counts as a close, so the callback runs once; the second menu was opened
  // without one.
  EXPECT_EQ(closes, 1);
  ASSERT_EQ(OrvantaThemedMenu::itemButtons().size(), 1u);
  EXPECT_EQ(OrvantaThemedMenu::itemButtons()[0]->text(), "  Second");
  // An item without an action closes its menu and does nothing else.
  OrvantaThemedMenu::clickItem(0);
  EXPECT_FALSE(OrvantaThemedMenu::panel());
}

TEST_F(OpenMenu, ASecondMenuReplacesTheFirstWithoutItsCloseCallback) {
  open({Entry::item("First")});
  // QPointer turns null if the widget is deleted, so the check below accepts a replaced panel that
  // is either destroyed or just hidden.
  QPointer<QWidget> first = OrvantaThemedMenu::panel();
  OrvantaThemedMenu::showAtScreenPoint({Entry::item("Second"), Entry::item("Third")}, {10, 10});
  QApplication::processEvents();
  EXPECT_NE(OrvantaThemedMenu::panel(), first.data());
  EXPECT_TRUE(!first || !first->isVisible());
  EXPECT_EQ(OrvantaThemedMenu::itemButtons().size(), 2u);
  // Being replaced is not reported as a close, so a caller must not rely on the callback to learn
  // that its menu is gone.
  EXPECT_EQ(closes, 0);
  // The menu takes no focus: the window and its field keep the keyboard.
  EXPECT_NE(QApplication::activeWindow(), OrvantaThemedMenu::panel());
  EXPECT_EQ(window.focusWidget(), field);
}

// Without a compositor a transparent corner shows black: the menu is then
// drawn square and opaque; with one its corners stay clear.
TEST(ThemedMenu, CornersFollowWhetherTheScreenHasAlpha) {
  for (bool alpha : {true, false}) {
    for (bool dark : {false, true}) {
      orvanta_theme_set_application_dark(dark);
      // This override stays in force for the process until it is cleared with nullopt after the
      // loops.
      orvanta::screen::setComposesTranslucentWindowsForTesting(alpha);
      OrvantaThemedMenu::showAtScreenPoint({Entry::item("Open Folder"), Entry::item("Delete Row")}, QPointF(100, 100));
      QWidget* panel = OrvantaThemedMenu::panel();
      ASSERT_NE(panel, nullptr);
      EXPECT_EQ(panel->testAttribute(Qt::WA_TranslucentBackground), alpha);
      const QImage shot = panel->grab().toImage();
      const QColor corner = shot.pixelColor(0, 0);
      const QColor middle = shot.pixelColor(shot.width() / 2, 3);  // inside, above the first item
      const QColor fill = OrvantaTheme::appBackgroundColor().color();
      if (alpha) {
        EXPECT_EQ(corner.alpha(), 0) << "dark " << dark;
      } else {
        EXPECT_EQ(corner.alpha(), 255) << "dark " << dark;
        EXPECT_NE(corner, QColor(Qt::black)) << "dark " << dark;
      }
      // Comparing rgba includes alpha, so the body must be fully the fill colour even when the
      // window itself is translucent.
      EXPECT_EQ(middle.rgba(), fill.rgba()) << "alpha " << alpha << " dark " << dark;
      // Each pass needs a new panel, built under that pass's look and alpha setting.
      OrvantaThemedMenu::dismiss();
    }
  }
  orvanta::screen::setComposesTranslucentWindowsForTesting(std::nullopt);
  orvanta_theme_set_application_dark(false);
}

}  // namespace
