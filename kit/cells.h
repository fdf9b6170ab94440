#pragma once
// Text cells: one that centres a single line vertically, one that shrinks its
// text until it fits, and a label that truncates its tail.

#include <QLabel>
#include <QWidget>
#include <optional>
#include <utility>

#include "kit/styled_text.h"
#include "kit/theme.h"

// Vertical centring of a single line inside taller bounds (list data cells,
// preview and Veriz Arad chips).
class OrvantaCenteredTextCell {
 public:
  // rect in the cell's top-down coordinates: when it is taller than the
  // natural height by d > 0, it moves down by d/2 and shrinks by d.
  static QRectF drawingRectForBounds(const QRectF& rect, double naturalHeight);
};

// A label whose text is drawn vertically centred in the cell look.
class OrvantaCenteredLabel : public QLabel {
  Q_OBJECT
 public:
  explicit OrvantaCenteredLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setTextColor(const OrvantaColor& c) { color_ = c; update(); }
  const OrvantaColor& textColor() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  OrvantaColor color_;
};

// Shrinks its text, in steps, until it fits its width, then truncates.
class OrvantaFitCell : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaFitCell(QWidget* parent = nullptr);
  void setText(const QString& t);
  QString text() const { return text_.plainText(); }
  void setStyledText(const OrvantaStyledText& t);
  const OrvantaStyledText& styledText() const { return text_; }
  void setTextColor(const OrvantaColor& c) { color_ = c; update(); }
  const OrvantaColor& textColor() const { return color_; }
  void setAlignment(Qt::Alignment a) { align_ = a; update(); }
  Qt::Alignment alignment() const { return align_; }

  struct Fit {
    OrvantaStyledText text;
    double factor = 1;  // 1 when the text fits as it is
  };
  // The copy the cell draws for an available width.
  static Fit fit(const OrvantaStyledText& t, double availableWidth, const QFont& cellFont);
  Fit currentFit() const;
  // What the cell shows at its width: the fitted text, cut where a reader
  // still knows what it says when even the smallest size is too wide.
  OrvantaStyledText shownText() const;
  QString displayedText() const { return shownText().plainText(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  OrvantaStyledText text_;
  OrvantaColor color_;
  Qt::Alignment align_ = Qt::AlignLeft;
  // The last text shown, for the width and font it was cut for.
  mutable std::optional<std::pair<QString, OrvantaStyledText>> shown_;
};

// A single-line label that ends in "…" when its text is too wide.
class OrvantaElidingLabel : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaElidingLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setText(const QString& t);
  QString text() const { return text_; }
  QString displayedText() const;
  void setTextColor(const OrvantaColor& c) { color_ = c; update(); }
  void setAlignment(Qt::Alignment a) { align_ = a; update(); }
  void setElideMode(Qt::TextElideMode m) { mode_ = m; update(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  OrvantaColor color_;
  Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
  Qt::TextElideMode mode_ = Qt::ElideRight;
};
