/*
 * Draws a styled placeholder over an empty line edit, while the plain text stays in the base
 * class. The base class's own placeholder is made transparent, and again after a palette change
 * brings its colour back.
 */
#include "kit/text_field.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

OrvantaTextField::OrvantaTextField(QWidget* parent) : QLineEdit(parent) {}

void OrvantaTextField::setStyledPlaceholder(const OrvantaStyledText& placeholder, const QString& plain) {
  placeholder_ = placeholder;
  setPlaceholderText(plain);
  hidePlainPlaceholder();
  update();
}

void OrvantaTextField::hidePlainPlaceholder() {
  // The platform's own placeholder stays unseen under the styled one.
  if (placeholder_.runs().isEmpty() || palette().color(QPalette::PlaceholderText).alpha() == 0) return;
  // Setting the palette raises PaletteChange, which comes back here through changeEvent; the zero
  // alpha set now makes that second call return at once, so the recursion ends.
  QPalette p = palette();
  p.setColor(QPalette::PlaceholderText, Qt::transparent);
  setPalette(p);
}

void OrvantaTextField::changeEvent(QEvent* e) {
  QLineEdit::changeEvent(e);
  if (e->type() == QEvent::PaletteChange) hidePlainPlaceholder();
}

void OrvantaTextField::paintEvent(QPaintEvent* e) {
  QLineEdit::paintEvent(e);
  if (!text().isEmpty() || placeholder_.runs().isEmpty()) return;
  QStyleOptionFrame opt;
  initStyleOption(&opt);
  QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(textMargins());
  r.adjust(2, 0, -2, 0);  // the platform's horizontal text margin
  QPainter p(this);
  placeholder_.draw(p, QRectF(r), alignment(), font(), palette().color(QPalette::Text));
}
