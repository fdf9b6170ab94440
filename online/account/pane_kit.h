#pragma once
// The small view helpers every window of the online side shares: the pill
// buttons, the pane's label, border and surface colours, and the text that
// lists pending online work.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <memory>

#include "kit/theme.h"

class OrvantaLabel;
class QMouseEvent;
class QPainter;
class QWidget;

// A push button that shows the pointing hand while enabled. Its title is
// drawn in the colour the pill style chose, over the pill on its layer.
class OrvantaPaneButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit OrvantaPaneButton(QWidget* parent = nullptr);
  void setTitleColor(const QColor& c);
  QColor titleColor() const { return titleColor_; }
  void setTitleFont(const QFont& f);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;
  // The darker shade over the pill while the button is held down.
  void paintPressedShade(QPainter& p) const;

 private:
  void syncCursor();
  QColor titleColor_;
};

// The fixed brand tint (sRGB 0.2, 0.4, 0.6) and the secondary tint (74, 88,
// 104), one shared instance each; the secondary one asks for the outlined pill.
OrvantaColor orvanta_theme_brand();
OrvantaColor orvanta_theme_secondary();
// The look's colours, chosen at the call.
QColor orvanta_pane_border();
QColor orvanta_pane_surface();
bool orvanta_online_look_is_dark();

// Styles the button as a pill and returns the title colour chosen. An empty
// tint means the brand tint. The enabled state itself is the caller's.
QColor orvanta_theme_style_pill(OrvantaPaneButton* button, const QString& title, const OrvantaColor& tint,
                                bool enabled);
// The filled pill's title colour for a tint: white, or sRGB 28, 39, 51.
QColor orvanta_pill_title_for_fill(const QColor& fill);

// A plain label in the view: no bezel, no background, not selectable.
OrvantaLabel* orvanta_pane_label(QWidget* view, const QString& text);

// "%d upload%s", "%d rename%s", "%d favorite%s" for the counts above 0,
// joined by the joiner, or without one as "a, b and c".
QString orvanta_activity_list(int uploads, int renames, int favorites, const QString* joiner = nullptr);

// A view's opacity (1 removes the effect).
void orvanta_set_view_alpha(QWidget* view, double alpha);
double orvanta_view_alpha(const QWidget* view);

// The system font at a point size and weight, sized as points of geometry.
QFont orvanta_online_font(double points, QFont::Weight weight = QFont::Normal, bool monospace = false);

// The rounded surface that fills a popover window of the pane.
QWidget* orvanta_pane_popover_surface(QWidget* window, int width, int height);

// While it lives, every left or right mouse-down in the application is shown
// to the callback (with the widget it lands on) and then goes on unchanged:
// the popovers close themselves on clicks elsewhere through it.
class OrvantaPaneClickMonitor : public QObject {
 public:
  explicit OrvantaPaneClickMonitor(std::function<void(QMouseEvent*, QObject*)> onPress);
  ~OrvantaPaneClickMonitor() override;

  // Calls `close` on a press outside the popover and outside the button that
  // opened it (the button's own action closes it). A getter answering none
  // means the popover is gone: nothing happens.
  static std::unique_ptr<OrvantaPaneClickMonitor> closingPopover(std::function<QWidget*()> popover,
                                                                 std::function<QWidget*()> button,
                                                                 std::function<void()> close);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  std::function<void(QMouseEvent*, QObject*)> onPress_;
};
