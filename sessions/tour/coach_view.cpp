/*
 * Draws the tour's dimming layer and keeps it as large as its parent widget. The owner sets
 * rectangles and points measured from the bottom left, and paintEvent turns them into Qt's
 * top-left coordinates, painting shade, ring, pointer and bubble in that order. An event filter on
 * the parent brings its resizes here.
 */
#include "sessions/tour/coach_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <QtMath>

OrvantaCoachView::OrvantaCoachView(QWidget* parent) : QWidget(parent) {
  // The base constructor cannot reach this class's event(), so the first parent's filter is
  // installed here; event() looks after later parents.
  if (parent) parent->installEventFilter(this);
  setAttribute(Qt::WA_NoMousePropagation);
  setObjectName(QStringLiteral("OrvantaCoachView"));
}

bool OrvantaCoachView::event(QEvent* e) {
  // At this point parentWidget() is still the old parent; after the change its filter could no
  // longer be removed from here.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
  if (e->type() == QEvent::ParentChange && parentWidget()) parentWidget()->installEventFilter(this);
  return QWidget::event(e);
}

bool OrvantaCoachView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

// In a view 600 high, a rectangle at y 100 with height 50 gets its top at 600 - 100 - 50 = 450.
QRectF OrvantaCoachView::flipped(const QRectF& r) const { return {r.x(), height() - r.y() - r.height(), r.width(), r.height()}; }

void OrvantaCoachView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto flipPoint = [this](const QPointF& q) { return QPointF(q.x(), height() - q.y()); };

  QPainterPath shade;
  shade.addRect(rect());
  QPainterPath hole;
  const bool lit = !_targetRect.isEmpty();
  if (lit) {
    hole.addRoundedRect(flipped(_targetRect).adjusted(-8, -8, 8, 8), 10, 10);
    shade.addPath(hole);
    // The hole lies inside the full rectangle, so its area is covered twice and odd-even filling
    // leaves it undimmed.
    shade.setFillRule(Qt::OddEvenFill);
  }
  p.fillPath(shade, QColor::fromRgbF(0, 0, 0, 0.55));
  if (lit) {
    p.setPen(QPen(QColor::fromRgbF(0.36, 0.62, 0.86, 1), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(hole);
  }
  if (_hasPointer) {
    QPainterPath tri;
    tri.moveTo(flipPoint(_b1));
    tri.lineTo(flipPoint(_apex));
    tri.lineTo(flipPoint(_b2));
    tri.closeSubpath();
    p.fillPath(tri, Qt::white);
  }
  if (!_bubbleRect.isEmpty()) {
    // A drawn soft shadow: blur 18, offset 3 down, black at 0.35 in all.
    const QRectF b = flipped(_bubbleRect);
    p.setPen(Qt::NoPen);
    constexpr int kSteps = 9;
    // Nine faint layers, reaching from 9 down to 1 pixel beyond the shifted bubble, overlap more
    // towards it and so darken there.
    for (int i = kSteps; i >= 1; --i) {
      const double grow = 18.0 * i / kSteps;
      QPainterPath ring;
      ring.addRoundedRect(b.translated(0, 3).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), 12 + grow / 2,
                          12 + grow / 2);
      p.fillPath(ring, QColor::fromRgbF(0, 0, 0, 0.35 / kSteps));
    }
    QPainterPath bubble;
    bubble.addRoundedRect(b, 12, 12);
    p.fillPath(bubble, Qt::white);
  }
}

// Presses on the dimmed content, the lit control included, do nothing.
void OrvantaCoachView::mousePressEvent(QMouseEvent* e) { e->accept(); }
void OrvantaCoachView::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void OrvantaCoachView::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void OrvantaCoachView::wheelEvent(QWheelEvent* e) { e->accept(); }
