#pragma once
// Clicks where a person's pointer lands: the press and release go to the
// top-level window at a point, so Qt's own hit-testing picks the widget
// (never a widget's click() or an action's trigger()).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <optional>

#include "kit/button.h"
#include "kit/themed_menu.h"

namespace orvanta::test {

// `local` in the view's coordinates; the view's middle when not given.
inline void clickOn(QWidget* view, Qt::MouseButton button = Qt::LeftButton, std::optional<QPoint> local = {}) {
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isVisible()) << view->metaObject()->className() << " is not on screen";
  QWidget* top = view->window();
  ASSERT_NE(top->windowHandle(), nullptr);
  const QPoint at = view->mapTo(top, local.value_or(view->rect().center()));
  ASSERT_EQ(top->childAt(at) ? top->childAt(at)->window() : top, top);
  QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, at);
  QApplication::processEvents();
}

// The same click as a platform without a window manager may report it (Qt's
// vnc platform): the press and release land at that point of the window,
// but their global position is `globalShift` away from where the window's
// own mapping puts that point.
inline void clickOnWithGlobalShift(QWidget* view, QPoint globalShift, std::optional<QPoint> local = {}) {
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isVisible()) << view->metaObject()->className() << " is not on screen";
  QWidget* top = view->window();
  QWindow* window = top->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint at = view->mapTo(top, local.value_or(view->rect().center()));
  const QPointF global = QPointF(window->mapToGlobal(at) + globalShift);
  // Far apart in time from each other and from QTest's own clicks: never a double click.
  static int stamp = 1 << 24;
  stamp += 10000;
  qt_handleMouseEvent(window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
                      stamp);
  qt_handleMouseEvent(window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                      stamp + 100);
  QApplication::processEvents();
}

// The open themed menu's items as the person reads them (the room for a
// check mark trimmed off), in order.
inline QStringList themedMenuTitles() {
  QStringList out;
  for (OrvantaButton* b : OrvantaThemedMenu::itemButtons()) out << b->text().trimmed().remove(QStringLiteral("✓  "));
  return out;
}

// The open themed menu's item of that title, or null.
inline QWidget* themedMenuItem(const QString& title) {
  for (OrvantaButton* b : OrvantaThemedMenu::itemButtons())
    if (b->text().trimmed().remove(QStringLiteral("✓  ")) == title) return b;
  ADD_FAILURE() << "no menu item " << title.toStdString() << " in " << themedMenuTitles().join(" | ").toStdString();
  return nullptr;
}

// What a person can read in a window's views on screen: labels, buttons,
// fields' texts and placeholders, tooltips.
inline QStringList visibleTexts(QWidget* window) {
  QStringList out;
  for (QWidget* v : window->findChildren<QWidget*>()) {
    if (!v->isVisibleTo(window)) continue;
    if (!v->toolTip().isEmpty()) out << v->toolTip();
    if (auto* l = qobject_cast<QLabel*>(v)) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(v)) out << b->text();
    if (auto* e = qobject_cast<QLineEdit*>(v)) out << e->text() << e->placeholderText();
  }
  out.removeAll(QString());
  return out;
}

}  // namespace orvanta::test
