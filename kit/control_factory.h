#pragma once
// Makes the application's labels and buttons and gives buttons, chips and
// fields its look. Look-dependent values are taken at the call; owners call
// again after a change of look.

#include <QLabel>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/symbols.h"
#include "kit/theme.h"

class QAbstractButton;
class QLineEdit;

// A label whose text colour may be a named dynamic colour.
class OrvantaLabel : public QLabel {
  Q_OBJECT
 public:
  explicit OrvantaLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setTextColor(const OrvantaColor& c);
  const OrvantaColor& textColor() const { return color_; }
  // Single-line truncation with "…" (Qt::ElideNone: clipped as a QLabel is).
  void setElideMode(Qt::TextElideMode m) { elide_ = m; update(); }
  Qt::TextElideMode elideMode() const { return elide_; }
  // With an elide mode set, the text is cut where a reader still knows what
  // it says instead (orvantaReadableCut: whole words, a path's last folder,
  // the end's words first: the label names a folder).
  void setReadableCut(bool on) { readable_ = on; update(); }
  // Shorter forms of the text, tried in order when it does not fit a
  // single-line label; the last is truncated when none fits.
  void setShorterTexts(const QStringList& texts) {
    shorter_ = texts;
    update();
  }
  // The text as drawn at the label's width.
  QString displayedText() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void syncPalette();
  OrvantaColor color_;
  Qt::TextElideMode elide_ = Qt::ElideNone;
  bool readable_ = false;
  QStringList shorter_;
  // The last readable cut, for the text, room and font it was made for: a
  // cut tries many forms, and a card's title is drawn again with its card.
  struct Cut {
    QString text;
    double room = -1;
    QFont font;
    QString shown;
  };
  mutable Cut cut_;
};

// Gives any label-like kit view a text colour (resolved when drawn).
void orvanta_set_text_color(QWidget* w, const OrvantaColor& c);

using OrvantaAction = std::function<void(OrvantaButton* sender)>;

OrvantaLabel* makeLabel(const QString& text, QWidget* parent);
OrvantaCenteredLabel* makePreviewChip(const QString& text, QWidget* parent);
OrvantaButton* makeButton(const QString& title, OrvantaAction action, QWidget* parent);

void styleButton(QAbstractButton* button, const QString& title, const OrvantaColor& color, bool enabled,
                 double fontSize = 13);
// styleButton with the title set smaller (in half points, down to
// `minPoints`) before it would be cut in a button `width` wide; `margin` is
// the room the title leaves free.
void styleButtonToFit(QAbstractButton* button, const QString& title, const OrvantaColor& color, bool enabled,
                      double width, double minPoints = 10, double margin = 14);
void styleIconButton(QAbstractButton* button, const QString& symbol, const QString& fallback,
                     const OrvantaColor& tint, bool enabled);
void styleCardGlyphButton(QAbstractButton* button, const QString& symbol, const QString& fallback,
                          const OrvantaColor& tint, bool accent);
void styleTextFieldBox(QLineEdit* field);
void applySymbol(const QString& symbol, const QString& fallback, QAbstractButton* button, double pointSize,
                 const OrvantaColor& tint);
std::optional<OrvantaSymbolImage> symbolImage(const QString& symbol, double pointSize, const OrvantaColor& tint);
std::optional<OrvantaSymbolImage> notePencilImageTinted(const OrvantaColor& tint);

// A status card's value: no background, left aligned, one line truncated at
// the tail. A text that begins with "● " becomes the dot (9 pt, raised 1.5,
// in the base colour or OrvantaInk) and the rest in primaryTextColor; any
// other text takes the base colour (or primaryTextColor) whole.
void styleStatusValue(OrvantaFitCell* field, const OrvantaColor& baseColor);

// The title colour the contrast rule picks for a fill: white or ink.
QColor orvanta_contrast_title_color(const QColor& fill);
// The platform's tertiary label colour for the current look.
OrvantaColor orvanta_tertiary_label_color();
