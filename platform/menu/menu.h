#pragma once
// The application's main menu as the feature controllers see it: one shared
// menu bar (null until the shell builds it), items with plain titles and
// tags, top-level menus found by title, and a menu's automatic enabling.
// Main thread only.
#include <QString>

class QAction;
class QMenu;
class QMenuBar;

namespace orvanta::menu {

// The main menu; null before it is built or after its window is gone.
QMenuBar* mainMenu();
void setMainMenu(QMenuBar* bar);

// Titles as the operator reads them. Qt takes "&" as a mnemonic mark, so
// "Wake & Reconnect Drive" is stored escaped; these two hide that.
QString itemTitle(const QAction* item);
void setItemTitle(QAction* item, const QString& title);
QString menuTitle(const QMenu* menu);

// The item's tag (0 when none was set).
long tag(const QAction* item);
void setTag(QAction* item, long tag);

// The top-level item of the bar titled `title`, or null.
QAction* topLevelItem(const QMenuBar* bar, const QString& title);
// The first item of the menu titled `title` (separators never match), or null.
QAction* itemWithTitle(const QMenu* menu, const QString& title);
// Adds `menu` to the bar right before the top-level item titled `before`, or
// at the end when there is none; returns the new top-level item.
QAction* insertMenuBefore(QMenuBar* bar, QMenu* menu, const QString& before);

// While a menu's automatic enabling is on (the default), opening it or
// pressing one of its key equivalents lets the controller set each item's
// enabled state; switched off, the items keep the state set on them.
bool autoenablesItems(const QMenu* menu);
void setAutoenablesItems(QMenu* menu, bool on);

}  // namespace orvanta::menu
