// The shared main menu as the feature controllers use it: plain titles,
// top-level menus by title, a menu inserted before Help, automatic enabling.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "platform/menu/menu.h"

namespace {

using namespace orvanta::menu;

// Reads through itemTitle, so the lists compared below hold plain titles without mnemonic escapes.
QStringList topTitles(const QMenuBar& bar) {
  QStringList t;
  for (QAction* a : bar.actions()) t << itemTitle(a);
  return t;
}

TEST(MainMenuHandle, IsNullUntilSetAndWhenItsBarIsGone) {
  EXPECT_EQ(mainMenu(), nullptr);
  auto* bar = new QMenuBar();
  // The handle does not keep the bar alive. It has to notice the deletion by itself, since nobody
  // calls setMainMenu(nullptr) here and a kept raw pointer would dangle.
  setMainMenu(bar);
  EXPECT_EQ(mainMenu(), bar);
  delete bar;
  EXPECT_EQ(mainMenu(), nullptr);
}

TEST(MenuTitles, AmpersandsAreShownAsWrittenNotAsMnemonics) {
  QMenu menu;
  QAction* item = menu.addAction(QString());
  // Qt takes a lone & in an action's text as a mnemonic marker and && as a literal &, so a title
  // has to be escaped when set and unescaped when read. "&&" and a trailing "&" are the cases a
  // simple removal of ampersands would lose.
  for (const QString& title : {QStringLiteral("Wake & Reconnect Drive"), QStringLiteral("Legal & Licenses"),
                               QStringLiteral("&&"), QStringLiteral("Plain"), QStringLiteral("End &")}) {
    setItemTitle(item, title);
    EXPECT_EQ(itemTitle(item), title);
    EXPECT_EQ(itemWithTitle(&menu, title), item);
  }
  EXPECT_EQ(itemWithTitle(&menu, QStringLiteral("Other")), nullptr);
  // Set through Qt directly, without escaping, so this & really is a mnemonic and the plain title
  // drops it.
  menu.setTitle(QStringLiteral("&Fixed"));
  EXPECT_EQ(menuTitle(&menu), QStringLiteral("Fixed"));
}

TEST(MenuTags, AreZeroUntilSet) {
  QAction item;
  EXPECT_EQ(tag(&item), 0);
  setTag(&item, 2);
  EXPECT_EQ(tag(&item), 2);
  // A null item reads as zero, so the result of a failed lookup can be passed straight in.
  EXPECT_EQ(tag(nullptr), 0);
}

TEST(InsertMenuBefore, GoesRightBeforeTheNamedMenuOrAtTheEnd) {
  QMenuBar bar;
  for (const char* t : {"Orvanta Tether", "Edit", "Backup", "Help"}) bar.addMenu(QString::fromUtf8(t));
  // The bar is made the parent because a QMenuBar does not take ownership of a menu inserted into
  // it.
  auto* media = new QMenu(QStringLiteral("Orvanta Media"), &bar);
  QAction* item = insertMenuBefore(&bar, media, QStringLiteral("Help"));
  EXPECT_EQ(item, topLevelItem(&bar, QStringLiteral("Orvanta Media")));
  EXPECT_EQ(item->menu(), media);
  EXPECT_EQ(topTitles(bar), QStringList({"Orvanta Tether", "Edit", "Backup", "Orvanta Media", "Help"}));

  QMenuBar noHelp;
  noHelp.addMenu(QStringLiteral("Edit"));
  // With no menu of the given title the new one is appended, not dropped. Only a missing bar makes
  // the insertion return null.
  insertMenuBefore(&noHelp, new QMenu(QStringLiteral("Orvanta Media"), &noHelp), QStringLiteral("Help"));
  EXPECT_EQ(topTitles(noHelp), QStringList({"Edit", "Orvanta Media"}));
  EXPECT_EQ(insertMenuBefore(nullptr, media, QStringLiteral("Help")), nullptr);
  EXPECT_EQ(topLevelItem(&bar, QStringLiteral("Window")), nullptr);
}

TEST(AutomaticEnabling, IsOnUntilSwitchedOff) {
  QMenu menu;
  // Read before any setter has touched the menu, so the default itself is checked.
  EXPECT_TRUE(autoenablesItems(&menu));
  setAutoenablesItems(&menu, false);
  EXPECT_FALSE(autoenablesItems(&menu));
  setAutoenablesItems(&menu, true);
  EXPECT_TRUE(autoenablesItems(&menu));
}

}  // namespace
