/*
 * Draws a widget's fill, border and soft shadow from an event filter: the layer is a child object
 * of its widget, found again by object name, so of() returns the same one each time and it is
 * destroyed with the widget. On a Paint event it draws first and lets the event go on, so the
 * widget's own drawing lands on top. Changed fields show at the next repaint, which update()
 * requests.
 */
#include "kit/layer.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

OrvantaLayer::OrvantaLayer(QWidget* w) : QObject(w) {
  setObjectName(QStringLiteral("orvantaLayer"));
  w->installEventFilter(this);
}

OrvantaLayer* OrvantaLayer::of(QWidget* w, bool create) {
  if (!w) return nullptr;
  // Direct children only: a deeper search could return the layer of a nested widget.
  auto* l = w->findChild<OrvantaLayer*>(QStringLiteral("orvantaLayer"), Qt::FindDirectChildrenOnly);
  if (!l && create) l = new OrvantaLayer(w);
  return l;
}

bool OrvantaLayer::isLayerBacked(const QWidget* w) {
  return w && w->findChild<OrvantaLayer*>(QStringLiteral("orvantaLayer"), Qt::FindDirectChildrenOnly);
}

QColor OrvantaLayer::displayedBackground() const {
  if (presentationBackground) return *presentationBackground;
  return background.color();
}

void OrvantaLayer::update() {
  if (auto* w = qobject_cast<QWidget*>(parent())) w->update();
}

void OrvantaLayer::paint(QWidget* w) const {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  const double bw = borderWidth;
  QRectF r = QRectF(w->rect());
  const QColor bg = displayedBackground();
  // A clear layer has nothing to cast a shadow with.
  const bool filled = bg.isValid() && bg.alpha() > 0;
  // "orvantaFlat": rows of a menu shade on hover but cast no shadow.
  if (shadowOpacity > 0 && filled && !values.value(QStringLiteral("orvantaFlat")).toBool()) {
    // A soft shadow drawn as a few widening rings under the shape.
    const QPointF off(shadowOffset.x(), -shadowOffset.y());
    // At least one ring, even for a radius below 1. A radius of 3 gives three nested fills at a
    // quarter of shadowOpacity each, so where all overlap the shadow stays below the full opacity.
    const int steps = std::max(1, int(shadowRadius));
    for (int i = steps; i >= 1; --i) {
      QColor c(0, 0, 0);
      c.setAlphaF(float(shadowOpacity / (steps + 1)));
      QRectF sr = r.adjusted(1, 1, -1, -1).translated(off);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(sr.adjusted(-i * 0.3, -i * 0.3, i * 0.3, i * 0.3), cornerRadius, cornerRadius);
    }
    // Painting is clipped to the widget, so the shape shrinks to leave the shadow visible at its
    // edges, one pixel more at the bottom.
    r = r.adjusted(1, 1, -1, -2);
  }
  QPainterPath path;
  // The pen is centred on the path; insetting by half the border keeps all of it inside r.
  QRectF inner = r.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  path.addRoundedRect(inner, cornerRadius, cornerRadius);
  if (filled) p.fillPath(path, bg);
  if (bw > 0) {
    QColor bc = borderColor.color();
    if (bc.isValid()) {
      p.setPen(QPen(bc, bw));
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
    }
  }
}

bool OrvantaLayer::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Paint && !paintsItself && watched == parent()) paint(static_cast<QWidget*>(watched));
  return false;
}
