#pragma once
// The small interface pieces the voice bar and the voice settings section
// share (the iPad section uses the same): the pill button with the pointing
// hand, its style, the plain label, the green of talking.
#include <QColor>
#include <QPixmap>
#include <QString>

#include "kit/theme.h"
#include "online/account/pane_kit.h"

class OrvantaLabel;
class QWidget;

// A pill button that shows the pointing hand while enabled, with a title or
// a symbol image drawn over its pill.
class OrvantaVoiceButton : public OrvantaPaneButton {
  Q_OBJECT
 public:
  explicit OrvantaVoiceButton(QWidget* parent = nullptr);
  void setSymbol(const QPixmap& image);  // a null pixmap: the title
  const QPixmap& symbol() const { return symbol_; }
  void setMiddleTruncation(bool on) { middle_ = on; update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap symbol_;
  bool middle_ = false;
};

// Styles the button as a rounded pill (filled with the tint; outlined for the
// secondary grey; greyed while not enabled) and returns its text colour.
QColor voice_style_button(OrvantaPaneButton* button, const QString& title, const OrvantaColor& tint, bool enabled);
// A bar button showing a symbol, or the fallback text where there is no symbol.
void voice_style_icon(OrvantaVoiceButton* button, const QString& symbol, const QString& fallback, const QString& label,
                      const OrvantaColor& tint);
OrvantaLabel* voice_label(QWidget* view, const QString& text);
OrvantaColor voice_green();
// The kit's secondary grey and brand blue.
OrvantaColor voice_secondary();
OrvantaColor voice_brand();
