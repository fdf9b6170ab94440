/*
 * Keeps the shared menu bar pointer and translates between plain titles and Qt's text with "&"
 * marks. Lookups compare plain titles, so callers pass them unescaped, and the first match wins.
 * Null menus, bars and items are tolerated throughout. The automatic enabling switch is merely
 * stored on the menu as a property; no item's enabled state changes here.
 */
#include "platform/menu/menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace orvanta::menu {
namespace {

// QPointer clears itself when the bar is destroyed, which is how mainMenu() turns null without
// another setMainMenu() call.
QPointer<QMenuBar>& shared() {
  static QPointer<QMenuBar> bar;
  return bar;
}

constexpr const char* kAutoenables = "orvantaAutoenablesItems";

QString escaped(const QString& title) {
  QString t = title;
  return t.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Qt's own reading of a title: "&&" is one "&", a lone "&" marks a mnemonic.
QString plain(const QString& text) {
  QString out;
  out.reserve(text.size());
  // An "&" is skipped and the character after it kept: "A && B" gives "A & B" and "&File" gives
  // "File". An "&" at the very end is dropped.
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    else if (text[i] == QLatin1Char('&')) continue;
    out.append(text[i]);
  }
  return out;
}

}  // namespace

QMenuBar* mainMenu() { return shared().data(); }
void setMainMenu(QMenuBar* bar) { shared() = bar; }

QString itemTitle(const QAction* item) { return item ? plain(item->text()) : QString(); }
void setItemTitle(QAction* item, const QString& title) {
  if (item) item->setText(escaped(title));
}
QString menuTitle(const QMenu* menu) { return menu ? plain(menu->title()) : QString(); }

long tag(const QAction* item) { return item ? static_cast<long>(item->data().toLongLong()) : 0; }
void setTag(QAction* item, long tag) {
  if (item) item->setData(static_cast<qlonglong>(tag));
}

QAction* topLevelItem(const QMenuBar* bar, const QString& title) {
  if (!bar) return nullptr;
  for (QAction* a : bar->actions())
    if (!a->isSeparator() && itemTitle(a) == title) return a;
  return nullptr;
}

QAction* itemWithTitle(const QMenu* menu, const QString& title) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && itemTitle(a) == title) return a;
  return nullptr;
}

QAction* insertMenuBefore(QMenuBar* bar, QMenu* menu, const QString& before) {
  if (!bar || !menu) return nullptr;
  QAction* at = topLevelItem(bar, before);
  return at ? bar->insertMenu(at, menu) : bar->addMenu(menu);
}

bool autoenablesItems(const QMenu* menu) {
  if (!menu) return false;
  const QVariant v = menu->property(kAutoenables);
  // An invalid value means the property was never set, which counts as on.
  return !v.isValid() || v.toBool();
}

void setAutoenablesItems(QMenu* menu, bool on) {
  if (menu) menu->setProperty(kAutoenables, on);
}

}  // namespace orvanta::menu
