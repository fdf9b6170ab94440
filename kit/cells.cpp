/*
 * Draws short texts in three ways: centred vertically in taller bounds, shrunk in steps until they
 * fit, or elided. The shrinking cell measures, scales and cuts its text once, then keeps the
 * result until the text, width or font changes, so painting and displayedText() share it. Colours
 * are resolved at each paint and fall back to the widget's palette when none was set.
 */
#include "kit/cells.h"

#include <QFontMetricsF>
#include <QPainter>

QRectF OrvantaCenteredTextCell::drawingRectForBounds(const QRectF& rect, double natural) {
  QRectF r = rect;
  const double d = r.height() - natural;
  if (d > 0) {
    r.setY(r.y() + d / 2);
    // setY moves only the top edge, so r has already lost d/2 of its height; the new height is
    // therefore taken from the untouched rect. With y 0, height 30 and natural 20, d is 10 and the
    // result is y 5, height 20.
    r.setHeight(rect.height() - d);
  }
  return r;
}

OrvantaCenteredLabel::OrvantaCenteredLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignCenter);
}

void OrvantaCenteredLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFontMetricsF fm(font());
  const QRectF r = OrvantaCenteredTextCell::drawingRectForBounds(QRectF(contentsRect()), fm.height());
  QColor c = color_ ? color_.color() : palette().color(QPalette::WindowText);
  p.setPen(c);
  p.setFont(font());
  p.setClipRect(contentsRect());
  p.drawText(r, int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

OrvantaFitCell::OrvantaFitCell(QWidget* parent) : QWidget(parent) {}

void OrvantaFitCell::setText(const QString& t) {
  // The same plain text again (a status refreshed after every photo) is not
  // fitted and drawn anew.
  const auto& runs = text_.runs();
  if (runs.size() == 1 && runs[0].text == t && !runs[0].font && !runs[0].color && !runs[0].background &&
      !runs[0].strikeOut && runs[0].image.isNull() && runs[0].baselineOffset == 0)
    return;
  text_ = OrvantaStyledText(t);
  shown_.reset();
  update();
}

void OrvantaFitCell::setStyledText(const OrvantaStyledText& t) {
  text_ = t;
  shown_.reset();
  update();
}

OrvantaFitCell::Fit OrvantaFitCell::fit(const OrvantaStyledText& t, double available, const QFont& cellFont) {
  if (t.isEmpty() || t.width(cellFont) <= available) return {t, 1};
  Fit last{t, 1};
  // 0.96, 0.92, ... 0.52: counted in hundredths so no step is lost to rounding.
  for (int pct = 96; pct > 50; pct -= 4) {
    const double f = pct / 100.0;
    // Each step scales the original t, not the copy before it, so the factors do not multiply up.
    // When even 0.52 is too wide that copy is returned all the same, and shownText() cuts it.
    OrvantaStyledText c = t.scaled(f, 8.5, cellFont);
    last = {c, f};
    if (c.width(cellFont) <= available) return last;
  }
  return last;
}

OrvantaFitCell::Fit OrvantaFitCell::currentFit() const { return fit(text_, width() - 2, font()); }

QSize OrvantaFitCell::sizeHint() const {
  return QSize(int(text_.width(font())) + 2, int(text_.height(font())) + 2);
}

OrvantaStyledText OrvantaFitCell::shownText() const {
  // The key holds width and font but not the text, so whatever changes text_ must also reset
  // shown_, as both setters do. Colour and alignment are applied at the paint and need no reset.
  const QString key = QStringLiteral("%1|%2").arg(width()).arg(font().key());
  if (shown_ && shown_->first == key) return shown_->second;
  shown_.emplace(key, currentFit().text.readablyCut(width(), font()));
  return shown_->second;
}

void OrvantaFitCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const OrvantaStyledText t = shownText();
  const double h = t.height(font());
  const QRectF r(0, (height() - h) / 2, width(), h);
  const QColor c = color_ ? color_.color() : palette().color(QPalette::WindowText);
  t.draw(p, r, align_, font(), c);
}

OrvantaElidingLabel::OrvantaElidingLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {}

void OrvantaElidingLabel::setText(const QString& t) {
  text_ = t;
  updateGeometry();
  update();
}

QString OrvantaElidingLabel::displayedText() const {
  return QFontMetricsF(font()).elidedText(text_, mode_, width());
}

QSize OrvantaElidingLabel::sizeHint() const {
  QFontMetricsF fm(font());
  // Rounded up so that a label given exactly this size is not elided for a fraction: 40.3 wide
  // asks for 41.
  return QSize(int(std::ceil(fm.horizontalAdvance(text_))), int(std::ceil(fm.height())));
}

void OrvantaElidingLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(color_ ? color_.color() : palette().color(QPalette::WindowText));
  p.drawText(rect(), int(align_) | Qt::TextSingleLine, displayedText());
}
