/*
 * Draws a switch and flips it on a left press. The state in on_ decides both the knob's end and
 * the track's colour, and each change of it asks for a repaint.
 */
#include "kit/switch.h"

#include <QMouseEvent>
#include <QPainter>

OrvantaGreenSwitch::OrvantaGreenSwitch(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

// Does not call the action, so code can set the state without setting off its own handler.
void OrvantaGreenSwitch::setOn(bool on) {
  on_ = on;
  update();
}

QRectF OrvantaGreenSwitch::trackRect() const { return QRectF(rect()).adjusted(1, 1, -1, -1); }

QRectF OrvantaGreenSwitch::knobRect() const {
  const QRectF t = trackRect();
  const double d = std::max(0.0, t.height() - 4);
  // Its bottom 2 points above the track's bottom, 2 points in from one end.
  const double x = on_ ? t.right() - 2 - d : t.left() + 2;
  // In a 40 by 22 widget the knob is 16 wide, at x 3 when off and 21 when on.
  return QRectF(x, t.bottom() - 2 - d, d, d);
}

QColor OrvantaGreenSwitch::trackFill() const {
  if (on_) return onColor_ ? onColor_.color() : OrvantaTheme::greenColor().color();
  return QColor::fromRgbF(0.55f, 0.55f, 0.55f, 0.45f);
}

void OrvantaGreenSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF t = trackRect();
  p.setPen(Qt::NoPen);
  p.setBrush(trackFill());
  p.drawRoundedRect(t, t.height() / 2, t.height() / 2);
  p.setBrush(Qt::white);
  p.drawEllipse(knobRect());
}

void OrvantaGreenSwitch::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  on_ = !on_;
  update();
  // Called last, so the action already reads the new state from on().
  if (action_) action_(this);
}
