/*
 * Places widgets by frames measured up from the parent's bottom edge and makes fonts with pixel
 * sizes. A child's frame is stored on it as a property, and one filter object per parent places
 * all such children again from that property at each resize. A child moved with setGeometry alone
 * therefore jumps back at the next resize.
 */
#include "kit/geometry.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cmath>

namespace {

// Re-places the children of one parent that were given bottom-left frames.
class FrameKeeper : public QObject {
 public:
  explicit FrameKeeper(QWidget* parent) : QObject(parent) {
    setObjectName(QStringLiteral("orvantaFrameKeeper"));
    parent->installEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize && o == parent()) {
      auto* p = static_cast<QWidget*>(o);
      for (QObject* c : p->children()) {
        auto* w = qobject_cast<QWidget*>(c);
        if (w && w->property("orvantaFrame").isValid()) place(w);
      }
    }
    return false;
  }
  static void place(QWidget* w) {
    QRectF f = w->property("orvantaFrame").toRectF();
    double ph = w->parentWidget() ? w->parentWidget()->height() : 0;
    // In a parent 200 high, a frame with y 10 and height 30 gets its top at 160; when the parent
    // grows to 300, at 260.
    w->setGeometry(QRectF(f.x(), orvanta_flip_y(ph, f.y(), f.height()), f.width(), f.height()).toRect());
  }
};

}  // namespace

void orvanta_set_frame(QWidget* child, const QRectF& frame) {
  if (!child) return;
  child->setProperty("orvantaFrame", frame);
  if (QWidget* p = child->parentWidget()) {
    // Direct children only, or the keeper of a nested widget would be taken for this parent's own.
    if (!p->findChild<FrameKeeper*>(QStringLiteral("orvantaFrameKeeper"), Qt::FindDirectChildrenOnly))
      new FrameKeeper(p);
  }
  FrameKeeper::place(child);
}

QRectF orvanta_frame(const QWidget* child) {
  if (!child) return {};
  QVariant v = child->property("orvantaFrame");
  if (v.isValid()) return v.toRectF();
  QRect g = child->geometry();
  double ph = child->parentWidget() ? child->parentWidget()->height() : 0;
  return QRectF(g.x(), ph - g.y() - g.height(), g.width(), g.height());
}

QFont orvanta_system_font(double points, QFont::Weight weight) {
  QFont f = QApplication::font();
  // Qt refuses a pixel size of zero or less, hence the minimum of 1. Halves round up: 12.5 becomes
  // 13.
  f.setPixelSize(std::max(1, int(std::lround(points))));
  f.setWeight(weight);
  return f;
}
QFont orvanta_bold_system_font(double points) { return orvanta_system_font(points, QFont::Bold); }
QFont orvanta_semibold_system_font(double points) { return orvanta_system_font(points, QFont::DemiBold); }
