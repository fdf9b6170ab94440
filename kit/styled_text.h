#pragma once
// Text made of runs, each with its own font, colour and fill, measured and
// drawn on one line. The name cells and the fit cell draw with it.

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>
#include <optional>

#include "kit/theme.h"

class QPainter;

// A font's size in points (the kit draws a point as one pixel).
double orvanta_font_points(const QFont& f);
void orvanta_font_set_points(QFont& f, double points);

struct OrvantaStyledRun {
  QString text;
  std::optional<QFont> font;  // none: the owner's font
  OrvantaColor color;         // none: the owner's text colour
  OrvantaColor background;    // none: no fill
  bool strikeOut = false;
  QPixmap image;              // an attachment drawn instead of text when set
  QPointF imageOffset;        // attachment bounds origin (y up)
  double baselineOffset = 0;  // raised above the line's baseline (y up)
};

class OrvantaStyledText {
 public:
  OrvantaStyledText() = default;
  explicit OrvantaStyledText(const QString& plain) { append(plain); }
  OrvantaStyledText& append(const QString& text, std::optional<QFont> font = std::nullopt,
                            const OrvantaColor& color = {}, const OrvantaColor& background = {});
  OrvantaStyledText& append(const OrvantaStyledRun& run);
  OrvantaStyledText& append(const OrvantaStyledText& more);

  const QList<OrvantaStyledRun>& runs() const { return runs_; }
  QList<OrvantaStyledRun>& runs() { return runs_; }
  QString plainText() const;
  bool isEmpty() const { return plainText().isEmpty() && !hasImages(); }
  bool hasImages() const;

  double width(const QFont& fallback) const;
  double height(const QFont& fallback) const;
  // What drawing needs to know of the runs in `fallback`: a text drawn again
  // unchanged (a table cell at each repaint) is measured once.
  struct Measures {
    QList<double> widths, ascents, heights;  // per run
    double total = 0, ascent = 0, height = 0;
  };
  Measures measure(const QFont& fallback) const;
  // Draws on one line in rect; truncates the tail with an ellipsis when it is
  // too wide. Runs without colour use fallbackColor.
  void draw(QPainter& p, const QRectF& rect, Qt::Alignment align, const QFont& fallback,
            const QColor& fallbackColor) const;
  // The same with measures taken before in the same fallback font.
  void draw(QPainter& p, const QRectF& rect, Qt::Alignment align, const QFont& fallback,
            const QColor& fallbackColor, const Measures& m) const;
  // A copy that fits `width` on one line: the run that does not fit cut
  // where a reader still knows what it says (orvantaReadableCut), the runs
  // after it left out. Drawn, it needs no truncation of its own.
  OrvantaStyledText readablyCut(double width, const QFont& fallback) const;
  // Copy with every run's font scaled by factor, never below minPoints.
  OrvantaStyledText scaled(double factor, double minPoints, const QFont& fallback) const;

 private:
  QList<OrvantaStyledRun> runs_;
};
