/*
 * Shows one menu at a time in a window that takes no keyboard focus. Entries are measured, laid
 * out from top to bottom as child widgets, and their actions kept in a shared record under the
 * index that each button carries. As the window grabs no input, a filter on the application looks
 * for outside presses, Escape and loss of activation. Clicks and outside events both close through
 * dismiss(), which empties the record, so they take the callbacks out first and run them
 * afterwards. A direct dismiss() does not run the closed callback.
 */
#include "kit/themed_menu.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <algorithm>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "platform/screen/screen.h"

OrvantaThemedMenuEntry OrvantaThemedMenuEntry::item(QString title, std::function<void()> action) {
  OrvantaThemedMenuEntry e;
  e.title = std::move(title);
  e.action = std::move(action);
  return e;
}

OrvantaThemedMenuEntry OrvantaThemedMenuEntry::separator() {
  OrvantaThemedMenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

OrvantaThemedMenuEntry OrvantaThemedMenuEntry::header(QString title, QString icon, bool menuTitle) {
  OrvantaThemedMenuEntry e;
  e.kind = Kind::Header;
  e.title = std::move(title);
  e.icon = std::move(icon);
  e.menuTitle = menuTitle;
  return e;
}

std::vector<OrvantaThemedMenuEntry> orvantaThemedMenuEntriesFromMaps(const QVariantList& list) {
  std::vector<OrvantaThemedMenuEntry> out;
  for (const QVariant& v : list) {
    // List elements that are not maps are skipped without a gap in the menu. In a map, a true
    // "separator" wins over "header", and anything else becomes an item.
    if (v.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = v.toMap();
    const QString title = m.value(QStringLiteral("title")).toString();
    if (m.value(QStringLiteral("separator")).toBool()) {
      out.push_back(OrvantaThemedMenuEntry::separator());
    } else if (m.value(QStringLiteral("header")).toBool()) {
      out.push_back(OrvantaThemedMenuEntry::header(title, m.value(QStringLiteral("icon")).toString(),
                                                   m.value(QStringLiteral("menuTitle")).toBool()));
    } else {
      const auto action = m.value(QStringLiteral("action")).value<OrvantaThemedMenuAction>();
      OrvantaThemedMenuEntry e = OrvantaThemedMenuEntry::item(title, action);
      // An item without this key is enabled, whereas the missing flags below read as false.
      e.enabled = m.value(QStringLiteral("enabled"), true).toBool();
      e.checkable = m.value(QStringLiteral("checkable")).toBool();
      e.checked = m.value(QStringLiteral("checked")).toBool();
      e.destructive = m.value(QStringLiteral("destructive")).toBool();
      out.push_back(std::move(e));
    }
  }
  return out;
}

namespace {

constexpr double kSeparatorHeight = 9, kHeaderHeight = 20, kItemHeight = 26;

double rowHeight(const OrvantaThemedMenuEntry& e) {
  switch (e.kind) {
    case OrvantaThemedMenuEntry::Kind::Separator: return kSeparatorHeight;
    case OrvantaThemedMenuEntry::Kind::Header: return kHeaderHeight;
    case OrvantaThemedMenuEntry::Kind::Item: return kItemHeight;
  }
  return 0;
}

QFont itemFont() { return orvanta_system_font(13, QFont::Medium); }

}  // namespace

QSizeF orvantaThemedMenuSize(const std::vector<OrvantaThemedMenuEntry>& entries, double anchorWidth,
                             const std::function<double(const QString&)>& titleWidth) {
  // The 12 is the 6 above the first row and the 6 below the last; showAtScreenPoint starts its
  // rows at 6 to match. A header, two items and a separator give 12 + 20 + 52 + 9 = 93.
  double h = 12, natural = 0;
  for (const auto& e : entries) {
    h += rowHeight(e);
    // Titles are measured bare, so the 60 covers margins and the text prefix. A title of 300 gives
    // a width of 360; its button is 348 wide and may show 340 of text, which leaves 40 for the
    // prefix.
    if (e.kind != OrvantaThemedMenuEntry::Kind::Separator) natural = std::max(natural, titleWidth(e.title) + 60);
  }
  // The anchor's width is a lower bound only up to the limit: an anchor 500 wide still gets a menu
  // 440 wide.
  return {std::clamp(std::max(natural, anchorWidth), 200.0, 440.0), h};
}

QPointF orvantaThemedMenuOrigin(QPointF point, QSizeF size, double anchorWidth, const QRectF& frame) {
  // The right edge is fitted first and the left edge last, so a panel wider than the frame keeps
  // its left side visible.
  double x = std::min(point.x(), frame.right() - size.width());
  x = std::max(x, frame.left());
  double y = point.y();
  // With the point at 700, a height of 100 and the frame ending at 768, the panel flips up to 600,
  // or to 568 with an anchor. showBelowView passes a point 4 under its view, so the 32 clears a
  // view up to 28 high.
  if (point.y() + size.height() > frame.bottom()) {
    // Upward: the panel ends at the point, or 32 above it to clear the anchor.
    y = point.y() - size.height() - (anchorWidth > 0 ? 32 : 0);
    y = std::max(y, frame.top());
  }
  return {x, y};
}

QString orvantaThemedMenuItemText(const OrvantaThemedMenuEntry& e) {
  QString prefix;
  // The blanks of an unchecked item stand in for the tick, keeping its title roughly in line with
  // checked ones. Items that are not checkable get only the common indent.
  if (e.checkable) prefix = e.checked ? QString::fromUtf8("✓  ") : QStringLiteral("    ");
  return QStringLiteral("  ") + prefix + e.title;
}

namespace {

// A tool-tip kind of window: never activated, so the key window keeps the
// keyboard (a popup would grab it and swallow the closing click).
class ThemedMenuPanel : public QWidget {
 public:
  ThemedMenuPanel()
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
        // Without a compositor the transparent corners would show black: the
        // panel is then a plain rectangle.
        rounded_(orvanta::screen::composesTranslucentWindows()) {
    if (rounded_) setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double radius = rounded_ ? 12 : 0;
    // The half-point inset centres the 1-wide border on whole pixels and keeps it from being cut
    // at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // The inset path leaves a thin rim uncovered; without transparency that rim has to be filled
    // too.
    if (!rounded_) p.fillRect(rect(), OrvantaTheme::appBackgroundColor().color());
    p.fillPath(path, OrvantaTheme::appBackgroundColor().color());
    p.setPen(QPen(OrvantaTheme::softBorderColor().color(), 1));
    p.drawPath(path);
  }

 private:
  bool rounded_;
};

class SeparatorLine : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), OrvantaTheme::softBorderColor().color());
  }
};

struct OpenMenu;

// Closes the open menu on a press outside it and on Escape.
class MenuWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override;
};

// State of the one open menu. Actions and buttons are filled together, so an item has the same
// index in both. The panel owns the buttons, and these plain pointers hold only while it lives.
struct OpenMenu {
  QPointer<QWidget> panel;
  std::vector<std::function<void()>> actions;
  std::vector<OrvantaButton*> buttons;
  std::function<void()> closed;
  MenuWatcher* watcher = nullptr;
};

OpenMenu& openMenu() {
  static OpenMenu m;
  return m;
}

void closeAfterOutsideEvent() {
  // Copied first because dismiss() clears the record. It is called last, so the callback finds no
  // menu open and may show a new one.
  std::function<void()> closed = openMenu().closed;
  OrvantaThemedMenu::dismiss();
  if (closed) closed();
}

bool MenuWatcher::eventFilter(QObject* watched, QEvent* e) {
  QWidget* panel = openMenu().panel;
  if (!panel) return false;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // The filter also sees presses sent to objects that are not widgets, such as the native
      // window object. Those are passed over, and the widget's own press decides.
      auto* w = qobject_cast<QWidget*>(watched);
      // Qt delivers a press to the widget under the pointer (then to its
      // parents): the window decides whether it is outside the menu.
      if (!w || w->window() == panel) return false;
      closeAfterOutsideEvent();
      return false;  // delivered as usual
    }
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        closeAfterOutsideEvent();
        // Consumed, so the window that kept the keyboard does not act on the same Escape as well.
        return true;
      }
      return false;
    case QEvent::ApplicationStateChange:
      // A click in another application has no counterpart: leaving the
      // application closes the menu.
      if (watched == qApp && QGuiApplication::applicationState() != Qt::ApplicationActive) closeAfterOutsideEvent();
      return false;
    default:
      return false;
  }
}

QRectF visibleFrameFor(QPointF point) {
  // If screens overlap, the last one that contains the point wins. A point on no screen uses the
  // primary one, and with no screen at all the huge frame keeps ordinary positions unchanged.
  QScreen* screen = nullptr;
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().contains(point.toPoint())) screen = s;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 1e6, 1e6);
}

}  // namespace

void OrvantaThemedMenu::showAtScreenPoint(std::vector<OrvantaThemedMenuEntry> entries, QPointF point,
                                          double anchorWidth, std::function<void()> closed) {
  // Clears the record before it is filled again, so tags start at 0. The closed callback of a menu
  // replaced this way is not run.
  dismiss();
  const QFont font = itemFont();
  const QFontMetricsF fm(font);
  const QSizeF size = orvantaThemedMenuSize(entries, anchorWidth, [&](const QString& t) { return fm.horizontalAdvance(t); });
  const double w = size.width();

  auto* panel = new ThemedMenuPanel;
  panel->resize(size.toSize());
  OpenMenu& m = openMenu();
  m.panel = panel;
  m.closed = std::move(closed);

  double y = 6;
  for (auto& e : entries) {
    const double h = rowHeight(e);
    if (e.kind == OrvantaThemedMenuEntry::Kind::Separator) {
      auto* line = new SeparatorLine(panel);
      // In a row 9 high the line starts 3.5 below the row's top, close to its middle, before
      // rounding to whole pixels.
      line->setGeometry(QRectF(12, y + h - 4.5 - 1, w - 24, 1).toRect());
    } else if (e.kind == OrvantaThemedMenuEntry::Kind::Header) {
      double x = 16;
      if (!e.icon.isEmpty()) {
        // When no image comes back, x stays at 16 and the caption takes the icon's place instead
        // of leaving a hole.
        if (auto img = symbolImage(e.icon, 14, orvanta_theme_help())) {
          auto* icon = new QLabel(panel);
          icon->setPixmap(img->pixmap());
          icon->setGeometry(QRectF(16, y + h - 3 - 14, 14, 14).toRect());
          x = 34;
        }
      }
      OrvantaLabel* caption = makeLabel(e.title, panel);
      caption->setFont(e.menuTitle ? orvanta_bold_system_font(11.5) : orvanta_bold_system_font(10));
      caption->setTextColor(e.menuTitle ? OrvantaTheme::primaryTextColor() : orvanta_theme_help());
      caption->setElideMode(Qt::ElideMiddle);
      caption->setGeometry(QRectF(x, y + h - 3 - 14, w - 16 - x, 14).toRect());
    } else {
      const int tag = int(m.actions.size());
      // An empty std::function would throw when called, so an item without an action gets one that
      // does nothing and still closes the menu.
      m.actions.push_back(e.action ? e.action : [] {});
      auto* b = new OrvantaButton(panel);
      OrvantaLayer* layer = OrvantaLayer::of(b);
      layer->paintsItself = true;
      layer->cornerRadius = 8;
      layer->values.insert(QStringLiteral("orvantaFlat"), true);
      b->setBordered(false);
      b->setOrvantaBaseColor(OrvantaTheme::appBackgroundColor());
      b->setGeometry(QRectF(6, y, w - 12, h).toRect());
      b->setTitleFont(font);
      b->setTitleAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      // Needs the geometry set above, since the room for text comes from the button's width. The
      // prefix is elided together with the title because it uses the same room.
      b->setText(fm.elidedText(orvantaThemedMenuItemText(e), Qt::ElideMiddle, b->width() - 8));
      b->setToolTip(e.title != b->text().trimmed() ? e.title : QString());
      b->setEnabled(e.enabled);
      // Disabled is tested first, so a disabled destructive item shows the help colour and not
      // red.
      b->setTitleColor(!e.enabled       ? orvanta_theme_help()
                       : e.destructive ? OrvantaTheme::redColor()
                                       : OrvantaTheme::primaryTextColor());
      b->setProperty("orvantaMenuTag", tag);
      // Captures only the index; clickItem looks the action up in the shared record.
      QObject::connect(b, &QAbstractButton::clicked, b, [tag] { clickItem(tag); });
      m.buttons.push_back(b);
    }
    y += h;
  }

  // Has no parent, so dismiss() must remove and delete it. Installed on the application, it sees
  // events before their receivers do.
  m.watcher = new MenuWatcher;
  qApp->installEventFilter(m.watcher);
  panel->move(orvantaThemedMenuOrigin(point, size, anchorWidth, visibleFrameFor(point)).toPoint());
  panel->show();
}

void OrvantaThemedMenu::showBelowView(std::vector<OrvantaThemedMenuEntry> entries, QWidget* view,
                                      std::function<void()> closed) {
  if (!view) return;
  // The view's width goes along as the anchor width, which widens the menu to match and also turns
  // on the extra gap when it opens upward. With a null view nothing happens, and closed is not
  // called.
  const QPointF bottomLeft = view->mapToGlobal(QPointF(0, view->height()));
  showAtScreenPoint(std::move(entries), bottomLeft + QPointF(0, 4), view->width(), std::move(closed));
}

void OrvantaThemedMenu::dismiss() {
  OpenMenu& m = openMenu();
  if (m.watcher) {
    qApp->removeEventFilter(m.watcher);
    // Deleted later because this call may come from the watcher's own eventFilter, which is still
    // running.
    m.watcher->deleteLater();
    m.watcher = nullptr;
  }
  if (m.panel) {
    m.panel->hide();
    // Later: the dismissal may come from one of the panel's own buttons.
    m.panel->deleteLater();
  }
  // The panel lives on until the event loop deletes it, so the pointer is cleared by hand;
  // otherwise panel() would still return the hidden window.
  m.panel = nullptr;
  m.actions.clear();
  m.buttons.clear();
  m.closed = nullptr;
}

QWidget* OrvantaThemedMenu::panel() { return openMenu().panel; }

std::vector<OrvantaButton*> OrvantaThemedMenu::itemButtons() { return openMenu().buttons; }

void OrvantaThemedMenu::clickItem(int index) {
  OpenMenu& m = openMenu();
  // Held aside: the action runs after its menu closed, so it may open another.
  std::vector<std::function<void()>> actions = std::move(m.actions);
  // Must leave the record before dismiss() clears it.
  std::function<void()> closed = std::move(m.closed);
  dismiss();
  // An index out of range runs no action, but the menu has closed and the closed callback still
  // follows. For a valid one the action comes first, then closed.
  if (index >= 0 && index < int(actions.size())) actions[std::size_t(index)]();
  if (closed) closed();
}
