/*
 * Keeps two child widgets side by side with a gap between them. A resize of the view, or a child
 * added or removed, goes through resizeSubviews, which does nothing until there are exactly two
 * panes. A drag places the panes itself and skips the limits in layoutFor, which apply again at
 * the next resizeSubviews.
 */
#include "kit/split_view.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <algorithm>

OrvantaSplitView::OrvantaSplitView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

// The steps run from weakest to strongest, so the 160 floor wins over the right pane's 360. A
// width of 1000 with current 100 gives 500 and 490; a width of 400 gives 200, then 30, then 160,
// leaving 230.
OrvantaSplitFrames OrvantaSplitView::layoutFor(double W, double H, double current) {
  const double D = kDividerThickness;
  double L = current;
  if (L < 160) L = std::min(W / 2, 500.0);
  L = std::min(L, 560.0);
  L = std::min(L, W - D - 360);
  L = std::max(L, 160.0);
  return {QRectF(0, 0, L, H), QRectF(L + D, 0, std::max(0.0, W - L - D), H)};
}

QList<QWidget*> OrvantaSplitView::panes() const {
  QList<QWidget*> out;
  for (QObject* o : children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) out << w;
  return out;
}

void OrvantaSplitView::resizeSubviews() {
  const QList<QWidget*> p = panes();
  if (p.size() != 2) return;
  // Frames are y-up; both panes span the full height, so flipping is identity.
  OrvantaSplitFrames f = layoutFor(width(), height(), p[0]->width());
  p[0]->setGeometry(f.left.toRect());
  p[1]->setGeometry(f.right.toRect());
}

void OrvantaSplitView::resizeEvent(QResizeEvent*) { resizeSubviews(); }

void OrvantaSplitView::childEvent(QChildEvent* e) {
  QWidget::childEvent(e);
  if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildRemoved) resizeSubviews();
}

void OrvantaSplitView::mousePressEvent(QMouseEvent* e) {
  const QList<QWidget*> p = panes();
  if (p.size() == 2 && e->position().x() >= p[0]->geometry().right() && e->position().x() <= p[1]->x()) {
    dragging_ = true;
    return;
  }
  QWidget::mousePressEvent(e);
}

void OrvantaSplitView::mouseMoveEvent(QMouseEvent* e) {
  const QList<QWidget*> p = panes();
  if (p.size() != 2) return;
  const bool overDivider = e->position().x() >= p[0]->geometry().right() && e->position().x() <= p[1]->x();
  setCursor(overDivider || dragging_ ? Qt::SplitHCursor : Qt::ArrowCursor);
  if (!dragging_) return;
  double pos = e->position().x();
  // The owner's answer is still clamped below, so it cannot push the divider out of the view.
  if (constrain_) pos = constrain_(pos);
  const double D = kDividerThickness;
  pos = std::clamp(pos, 0.0, std::max(0.0, width() - D));
  p[0]->setGeometry(0, 0, int(pos), height());
  p[1]->setGeometry(int(pos + D), 0, std::max(0, int(width() - pos - D)), height());
}

void OrvantaSplitView::mouseReleaseEvent(QMouseEvent* e) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(e);
}
