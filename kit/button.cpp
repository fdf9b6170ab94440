/*
 * Draws a push button whose look follows from a base colour and two flags, hovered and pressed.
 * Pointer and enabled-state events update the flags and then call orvantaApplyStateAnimated, which
 * writes the resulting fill and shadow into the button's layer. paintEvent draws that layer, then
 * the image, then the title. A change to the flags or the base colour must be followed by that
 * call, or the layer keeps the old look.
 */
#include "kit/button.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QPointer>
#include <QVariantAnimation>

#include "kit/layer.h"

OrvantaButton::OrvantaButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void OrvantaButton::setOrvantaBaseColor(const OrvantaColor& c) {
  base_ = c;
  orvantaApplyStateAnimated(false);
}

// Pressed wins over hovered, and a disabled button shows its plain base colour. Light bases shift
// towards blue on hover, since blending them with white would hardly show.
QColor OrvantaButton::stateFill() const {
  const QColor b = base_.color();
  if (!isEnabled()) return b;
  QColor f;
  if (pressed_) {
    f = orvanta_theme_blend(b, 0.22, Qt::black);
  } else if (hover_) {
    if (orvanta_theme_luminance(b) > 0.6)
      f = orvanta_theme_blend(b, 0.10, QColor(0x33, 0x66, 0x99));
    else
      f = orvanta_theme_blend(b, 0.14, Qt::white);
  } else {
    return b;
  }
  return f.isValid() ? f : b;
}

// A hovered button gets radius 5 with opacity 0.32; pressing it drops both to the resting 1.5 and
// 0.14.
double OrvantaButton::stateShadowRadius() const { return (isEnabled() && !pressed_ && hover_) ? 5 : 1.5; }

double OrvantaButton::stateShadowOpacity() const {
  if (!isEnabled()) return 0;
  if (pressed_) return 0.14;
  if (hover_) return 0.32;
  return 0.14;
}

void OrvantaButton::orvantaApplyStateAnimated(bool animated) {
  OrvantaLayer* l = OrvantaLayer::of(this, false);
  if (!l || !base_) return;
  l->paintsItself = true;
  const QColor fill = stateFill();
  l->shadowRadius = stateShadowRadius();
  l->shadowOpacity = stateShadowOpacity();
  l->shadowOffset = QPointF(0, -1);
  if (anim_) {
    anim_->stop();
    anim_->deleteLater();
    anim_ = nullptr;
  }
  // Read before the layer's colours change, so a fade cut short by a new state continues from the
  // colour on show instead of jumping.
  const QColor from = l->displayedBackground();
  // The model background takes its final value at once; only the presentation colour moves during
  // the fade.
  l->background = OrvantaColor::fixed(fill);
  l->presentationBackground.reset();
  if (animated && from.isValid() && from != fill) {
    anim_ = new QVariantAnimation(this);
    anim_->setStartValue(from);
    anim_->setEndValue(fill);
    anim_->setDuration(150);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    l->presentationBackground = from;
    connect(anim_, &QVariantAnimation::valueChanged, this, [this, l](const QVariant& v) {
      l->presentationBackground = v.value<QColor>();
      update();
    });
    connect(anim_, &QVariantAnimation::finished, this, [this, l] {
      l->presentationBackground.reset();
      update();
    });
    anim_->start();
  }
  update();
}

void OrvantaButton::setHover(bool on) {
  hover_ = on;
  orvantaApplyStateAnimated(true);
  if (hoverChanged_) hoverChanged_(on);
}

void OrvantaButton::simulateHover(bool inside) { setHover(inside); }

void OrvantaButton::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  setHover(true);
}

void OrvantaButton::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  setHover(false);
}

void OrvantaButton::mousePressEvent(QMouseEvent* e) {
  // With a callback set, a right click goes there alone: the base class doesn't see it and the
  // pressed look doesn't change.
  if (e->button() == Qt::RightButton) {
    if (rightClick_) {
      rightClick_(e);
      e->accept();
      return;
    }
    QAbstractButton::mousePressEvent(e);
    return;
  }
  if (isEnabled() && e->button() == Qt::LeftButton) {
    pressed_ = true;
    orvantaApplyStateAnimated(false);
  }
  QAbstractButton::mousePressEvent(e);
}

void OrvantaButton::mouseReleaseEvent(QMouseEvent* e) {
  const bool wasPressed = pressed_ && e->button() == Qt::LeftButton;
  // The click action may delete this button, so its members are touched afterwards only if the
  // guard still holds.
  QPointer<OrvantaButton> self(this);
  QAbstractButton::mouseReleaseEvent(e);  // sends the action when inside
  if (!self || !wasPressed) return;
  pressed_ = false;
  // The pointer may have moved off while the button was held, so hover is worked out afresh from
  // the release position. hoverChanged_ isn't called for this.
  hover_ = rect().contains(e->position().toPoint());
  orvantaApplyStateAnimated(true);
}

void OrvantaButton::contextMenuEvent(QContextMenuEvent* e) {
  if (rightClick_) {
    e->accept();
    return;
  }
  QAbstractButton::contextMenuEvent(e);
}

bool OrvantaButton::event(QEvent* e) {
  // With a right-click callback no context menu shows, whatever the policy.
  if (e->type() == QEvent::ContextMenu && rightClick_) {
    e->accept();
    return true;
  }
  return QAbstractButton::event(e);
}

void OrvantaButton::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    if (isEnabled())
      setCursor(Qt::PointingHandCursor);
    else
      unsetCursor();
    // Otherwise a button disabled in mid-press would look pressed when enabled again. hover_ is
    // kept.
    if (!isEnabled()) pressed_ = false;
    orvantaApplyStateAnimated(false);
  }
}

// The wider of title and image decides, with a minimum of 44. A title 20 wide asks for 52; an
// image of 64 pixels at ratio 2 asks for 48, so the width is 52.
QSize OrvantaButton::sizeHint() const {
  QFontMetrics fm(titleFont());
  int w = fm.horizontalAdvance(text()) + 32;
  if (!image_.isNull()) w = std::max(w, int(image_.width() / image_.devicePixelRatio()) + 16);
  return QSize(std::max(w, 44), 30);
}

// A layer takes precedence over the native bevel, so bordered_ matters only while the button has
// none.
void OrvantaButton::paintEvent(QPaintEvent*) {
  if (OrvantaLayer* l = OrvantaLayer::of(this, false)) {
    l->paint(this);
  } else if (bordered_) {
    QPainter p(this);
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.text.clear();
    style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!image_.isNull()) {
    QSizeF s = QSizeF(image_.size()) / image_.devicePixelRatio();
    // QRect's integer centre falls short of the middle: for a width of 30 it is 14, and adding 1
    // gives the true 15.
    QPointF at(rect().center().x() + 1 - s.width() / 2, rect().center().y() + 1 - s.height() / 2);
    QPixmap pm = image_;
    if (QColor t = tint_ ? tint_.color() : orvanta_theme_ink().color(); t.isValid()) {
      QPainter ip(&pm);
      // SourceIn recolours the glyph but keeps its transparency. It works on the copy, so image_
      // stays untinted for the next paint.
      ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
      ip.fillRect(pm.rect(), t);
    }
    // A tint chosen for the disabled state already dims the glyph.
    if (!isEnabled() && !tint_) p.setOpacity(0.5);
    p.drawPixmap(at, pm);
    p.setOpacity(1);
    if (imageOnly_) return;
  }
  if (text().isEmpty()) return;
  QColor tc = titleColor_.color();
  if (!tc.isValid()) tc = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
  p.setPen(tc);
  p.setFont(titleFont());
  p.drawText(rect().adjusted(4 + int(indent_), 0, -4, 0), int(align_) | Qt::TextSingleLine, text());
}
