/*
 * Draws and styles the pill buttons of the voice bar and settings. `voice_style_icon` first styles
 * the pill through `voice_style_button`, then renders the symbol in the text colour that returns
 * and hands it to the button. The button's `paintEvent` then draws either the symbol or a title
 * cut in its middle, and leaves plain titles to its base class.
 */
#include "voice/voice_views.h"

#include <QPainter>

#include "kit/control_factory.h"
#include "kit/layer.h"

OrvantaVoiceButton::OrvantaVoiceButton(QWidget* parent) : OrvantaPaneButton(parent) {}

void OrvantaVoiceButton::setSymbol(const QPixmap& image) {
  symbol_ = image;
  update();
}

void OrvantaVoiceButton::paintEvent(QPaintEvent* e) {
  if (symbol_.isNull() && !middle_) return OrvantaPaneButton::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintPressedShade(p);
  if (!symbol_.isNull()) {
    // The logical size, not the pixel count: a pixmap 26 pixels wide at ratio 2 counts as 13.
    const QSizeF s = symbol_.deviceIndependentSize();
    p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), symbol_);
    return;
  }
  p.setFont(font());
  p.setPen(titleColor().isValid() ? titleColor() : palette().color(QPalette::ButtonText));
  const int room = std::max(0, width() - 16);
  p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter, QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, room));
}

QColor voice_style_button(OrvantaPaneButton* button, const QString& title, const OrvantaColor& tint, bool enabled) {
  if (button) button->setEnabled(enabled);
  return orvanta_theme_style_pill(button, title, tint, enabled);
}

void voice_style_icon(OrvantaVoiceButton* button, const QString& symbol, const QString& fallback, const QString& label,
                      const OrvantaColor& tint) {
  QString name = symbol;
  std::optional<OrvantaSymbolImage> probe = symbolImage(name, 13, OrvantaColor());
  if (!probe && symbol.endsWith(QStringLiteral(".slash"))) {
    // Drops the six characters of ".slash" to try the plain symbol; names such as "mic.slash.fill"
    // do not qualify and go straight to the fallback text.
    name = symbol.chopped(6);
    probe = symbolImage(name, 13, OrvantaColor());
  }
  const QColor text = voice_style_button(button, probe ? QString() : fallback, tint, true);
  // The symbol takes the colour the pill gave its text.
  const auto image = probe ? symbolImage(name, 13, OrvantaColor::fixed(text)) : std::nullopt;
  // A null pixmap makes the button draw its title, here the fallback. The image is fixed to the
  // present look, so a change of look needs a new call.
  button->setSymbol(image ? image->render(orvanta_theme_application_is_dark(), button->devicePixelRatioF()) : QPixmap());
  button->setAccessibleName(label);
}

OrvantaLabel* voice_label(QWidget* view, const QString& text) { return orvanta_pane_label(view, text); }

OrvantaColor voice_green() {
  static const OrvantaColor green = OrvantaTheme::greenColor();
  return green;
}

OrvantaColor voice_secondary() { return orvanta_theme_secondary(); }
OrvantaColor voice_brand() { return orvanta_theme_brand(); }
