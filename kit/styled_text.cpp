/*
 * Builds a line of text from styled runs, measures it and paints it. measure takes each run's
 * width, ascent and height once, and draw and readablyCut walk the runs with those numbers, moving
 * x along until a run no longer fits. A run without a font takes the caller's fallback, so the
 * same fallback must be passed to measuring and drawing. Sizes are in logical pixels, so image
 * sizes are divided by their device pixel ratio.
 */
#include "kit/styled_text.h"

#include "kit/readable_cut.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

// A font sized in points reports a pixel size of -1, so its point size is converted at 96 dpi: 9
// becomes 12.
double orvanta_font_points(const QFont& f) {
  if (f.pixelSize() > 0) return f.pixelSize();
  return f.pointSizeF() * 96.0 / 72.0;
}

void orvanta_font_set_points(QFont& f, double points) {
  if (std::abs(points - std::round(points)) < 1e-6)
    f.setPixelSize(std::max(1, int(std::lround(points))));
  else
    f.setPointSizeF(points * 72.0 / 96.0);  // a fractional pixel size
}

OrvantaStyledText& OrvantaStyledText::append(const QString& text, std::optional<QFont> font,
                                             const OrvantaColor& color, const OrvantaColor& background) {
  OrvantaStyledRun r;
  r.text = text;
  r.font = std::move(font);
  r.color = color;
  r.background = background;
  runs_.append(r);
  return *this;
}

OrvantaStyledText& OrvantaStyledText::append(const OrvantaStyledRun& run) {
  runs_.append(run);
  return *this;
}

OrvantaStyledText& OrvantaStyledText::append(const OrvantaStyledText& more) {
  runs_.append(more.runs_);
  return *this;
}

QString OrvantaStyledText::plainText() const {
  QString s;
  // An image counts as one object replacement character, whatever text its run also holds.
  for (const auto& r : runs_) s += r.image.isNull() ? r.text : QStringLiteral("\uFFFC");
  return s;
}

bool OrvantaStyledText::hasImages() const {
  for (const auto& r : runs_)
    if (!r.image.isNull()) return true;
  return false;
}

static double runWidth(const OrvantaStyledRun& r, const QFont& fallback) {
  if (!r.image.isNull()) return r.image.width() / r.image.devicePixelRatio();
  return QFontMetricsF(r.font.value_or(fallback)).horizontalAdvance(r.text);
}

double OrvantaStyledText::width(const QFont& fallback) const {
  double w = 0;
  for (const auto& r : runs_) w += runWidth(r, fallback);
  return w;
}

double OrvantaStyledText::height(const QFont& fallback) const {
  // Without runs the line keeps the height of the fallback font instead of collapsing to zero.
  double h = runs_.isEmpty() ? QFontMetricsF(fallback).height() : 0;
  for (const auto& r : runs_) {
    double rh = r.image.isNull() ? QFontMetricsF(r.font.value_or(fallback)).height()
                                 : r.image.height() / r.image.devicePixelRatio();
    h = std::max(h, rh);
  }
  return h;
}

OrvantaStyledText::Measures OrvantaStyledText::measure(const QFont& fallback) const {
  Measures m;
  m.widths.reserve(runs_.size());
  m.ascents.reserve(runs_.size());
  m.heights.reserve(runs_.size());
  for (const auto& r : runs_) {
    const QFontMetricsF fm(r.font.value_or(fallback));
    const double w = runWidth(r, fallback);
    m.widths.append(w);
    // These are the font's values even for an image run, because the background fill in draw is
    // sized by them.
    m.ascents.append(fm.ascent());
    m.heights.append(fm.height());
    m.total += w;
    // An attachment stands on the baseline, lowered by its offset.
    const double ih = r.image.isNull() ? 0 : r.image.height() / r.image.devicePixelRatio();
    // An image 16 high with an offset of -3 reaches 13 above the baseline and 3 below it.
    m.ascent = std::max(m.ascent, r.image.isNull() ? fm.ascent() : ih + r.imageOffset.y());
    m.height = std::max(m.height, r.image.isNull() ? fm.height() : ih);
  }
  if (runs_.isEmpty()) {
    const QFontMetricsF fm(fallback);
    m.ascent = fm.ascent();
    m.height = fm.height();
  }
  return m;
}

void OrvantaStyledText::draw(QPainter& p, const QRectF& rect, Qt::Alignment align, const QFont& fallback,
                             const QColor& fallbackColor) const {
  draw(p, rect, align, fallback, fallbackColor, measure(fallback));
}

// The measures are read by run index, so they must come from the same runs; after a change to
// runs() they have to be taken again.
void OrvantaStyledText::draw(QPainter& p, const QRectF& rect, Qt::Alignment align, const QFont& fallback,
                             const QColor& fallbackColor, const Measures& m) const {
  const double total = m.total;
  double x = rect.left();
  // Text wider than the rect starts at its left edge whatever the alignment, so only the tail is
  // lost.
  if (total < rect.width()) {
    if (align & Qt::AlignHCenter) x += (rect.width() - total) / 2;
    else if (align & Qt::AlignRight) x += rect.width() - total;
  }
  // The line is centred by its height: in a rect 20 high, a height of 16 and an ascent of 12 put
  // the baseline 14 below the top.
  const double baseline = rect.top() + (rect.height() - m.height) / 2 + m.ascent;
  const double limit = rect.right();
  p.save();
  // The tail is cut at the rect's right edge; above and below, the line's
  // own glyphs (an underscore, a descender a hinted font moves down a pixel)
  // are left to the widget's bounds, so "Anna_0001" never reads "Anna 0001".
  p.setClipRect(QRectF(rect.left(), rect.top() - m.height, rect.width(), rect.height() + 2 * m.height));
  for (int i = 0; i < runs_.size(); ++i) {
    const auto& r = runs_[i];
    double w = m.widths[i];
    QString text = r.text;
    bool last = false;
    // The 0.01 keeps rounding in the summed widths from cutting text that fits exactly.
    if (x + w > limit + 0.01) {
      // Tail truncation: what is left of this run, then nothing more.
      if (r.image.isNull()) {
        const QFontMetricsF fm(r.font.value_or(fallback));
        text = fm.elidedText(r.text, Qt::ElideRight, std::max(0.0, limit - x));
        // Even with no room left, an ellipsis stands for the missing text.
        if (text.isEmpty()) text = QStringLiteral("…");
        w = fm.horizontalAdvance(text);
      }
      // An image that does not fit is still drawn here and clipped at the edge, whereas
      // readablyCut leaves it out.
      last = true;
    }
    if (r.background) {
      p.fillRect(QRectF(x, baseline - m.ascents[i], w, m.heights[i]), r.background.color());
    }
    if (!r.image.isNull()) {
      const double ih = r.image.height() / r.image.devicePixelRatio();
      // The offsets count upwards and the painter's y runs downwards, hence the subtraction.
      p.drawPixmap(QPointF(x + r.imageOffset.x(), baseline - ih - r.imageOffset.y()), r.image);
    } else {
      QFont df = r.font.value_or(fallback);
      df.setStrikeOut(r.strikeOut);
      p.setFont(df);
      QColor c = r.color ? r.color.color() : fallbackColor;
      p.setPen(c);
      p.drawText(QPointF(x, baseline - r.baselineOffset), text);
    }
    x += w;
    if (last) break;
  }
  p.restore();
}

OrvantaStyledText OrvantaStyledText::readablyCut(double width, const QFont& fallback) const {
  const Measures m = measure(fallback);
  if (m.total <= width + 0.01) return *this;
  OrvantaStyledText out;
  double x = 0;
  for (int i = 0; i < runs_.size(); ++i) {
    // A copy, so that the cut run keeps its font, colours and offsets and this text stays
    // unchanged.
    OrvantaStyledRun r = runs_[i];
    if (x + m.widths[i] > width + 0.01) {
      if (r.image.isNull()) {
        r.text = orvantaReadableCut(r.text, QFontMetricsF(r.font.value_or(fallback)), std::max(0.0, width - x));
        if (r.text.isEmpty()) r.text = QStringLiteral("…");
        out.runs_.append(r);
      }
      break;
    }
    out.runs_.append(r);
    x += m.widths[i];
  }
  return out;
}

OrvantaStyledText OrvantaStyledText::scaled(double factor, double minPoints, const QFont& fallback) const {
  OrvantaStyledText out = *this;
  for (auto& r : out.runs_) {
    QFont f = r.font.value_or(fallback);
    // The minimum also lifts runs that were already smaller: with factor 0.5 and minimum 9, both
    // 12 and 8 become 9. Images keep their size.
    orvanta_font_set_points(f, std::max(minPoints, orvanta_font_points(f) * factor));
    // The run now carries its own font, so a different fallback passed later no longer affects it.
    r.font = f;
  }
  return out;
}
