/*
 * Builds the kit's labels, chips and buttons and writes the current look into them. The button
 * functions turn a state and a colour into a fill, a title colour and an edge, put these on the
 * button's OrvantaLayer, and tell a kit button through its own setters as well. Symbols go through
 * applySymbol, which falls back to a text title when there is no image. Plain Qt buttons are
 * accepted too and get the nearest equivalent through icon, font and palette.
 */
#include "kit/control_factory.h"

#include "kit/readable_cut.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>

#include "kit/geometry.h"
#include "kit/layer.h"

// ---- labels ----

OrvantaLabel::OrvantaLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// Identity of the colour object decides, not the colour it resolves to: the same object given
// again costs no repaint unless the look has changed what it resolves to.
void OrvantaLabel::setTextColor(const OrvantaColor& c) {
  if (color_.isSameObject(c)) {
    syncPalette();  // a new palette, when the look changed, draws it anew
    return;
  }
  color_ = c;
  syncPalette();
  update();
}

void OrvantaLabel::syncPalette() {
  if (!color_) return;
  const QColor c = color_.color();
  // Both roles must match before the palette is left alone. Every paint comes through here, and a
  // paint with an unchanged colour should not set a palette.
  if (palette().color(QPalette::WindowText) == c && palette().color(QPalette::Text) == c) return;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  setPalette(p);
}

// Returns the first form that fits, beginning with the full text. In a room of 80, a text 120 wide
// with a shorter form 60 wide shows the shorter one; if that were 90 wide, it would be the one
// cut, not the full text.
QString OrvantaLabel::displayedText() const {
  // The same test stands in paintEvent, where it leaves the drawing to QLabel; the two must agree,
  // or this would report a text other than the one drawn.
  if (elide_ == Qt::ElideNone || wordWrap()) return text();
  const QFontMetricsF fm(font());
  const double room = contentsRect().width();
  QString last = text();
  for (const QString& t : QStringList{text()} + shorter_) {
    if (fm.horizontalAdvance(t) <= room) return t;
    last = t;
  }
  if (!readable_) return fm.elidedText(last, elide_, room);
  // The cut is made again when any of its three inputs differs. A new input to orvantaReadableCut
  // would have to join this test, or an old cut would stay on show.
  if (cut_.text != last || cut_.room != room || cut_.font != font())
    cut_ = {last, room, font(), orvantaReadableCut(last, fm, room, true)};
  return cut_.shown;
}

void OrvantaLabel::paintEvent(QPaintEvent* e) {
  // A dynamic colour follows the look it is drawn in.
  syncPalette();
  if (elide_ == Qt::ElideNone || wordWrap()) return QLabel::paintEvent(e);
  QPainter p(this);
  p.setFont(font());
  // Naming the Active group keeps an enabled label's colour the same when its window loses
  // activation.
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, displayedText());
}

void orvanta_set_text_color(QWidget* w, const OrvantaColor& c) {
  if (!w) return;
  if (auto* l = qobject_cast<OrvantaLabel*>(w)) return l->setTextColor(c);
  if (auto* l = qobject_cast<OrvantaCenteredLabel*>(w)) return l->setTextColor(c);
  if (auto* l = qobject_cast<OrvantaFitCell*>(w)) return l->setTextColor(c);
  if (auto* l = qobject_cast<OrvantaElidingLabel*>(w)) return l->setTextColor(c);
  if (auto* b = qobject_cast<OrvantaButton*>(w)) return b->setTitleColor(c);
  // The kit's label types above keep the OrvantaColor and resolve it at each paint. Here the
  // colour is resolved now and fixed in the palette, so such a widget needs another call after a
  // change of look.
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c.color());
  p.setColor(QPalette::Text, c.color());
  p.setColor(QPalette::ButtonText, c.color());
  w->setPalette(p);
}

OrvantaLabel* makeLabel(const QString& text, QWidget* parent) {
  auto* l = new OrvantaLabel(text, parent);
  l->setGeometry(0, 0, 0, 0);
  l->setAutoFillBackground(false);
  l->setFrameShape(QFrame::NoFrame);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Without this QLabel guesses the format, and a text that looks like markup would be rendered
  // instead of shown as written.
  l->setTextFormat(Qt::PlainText);
  l->setTextColor(orvanta_theme_ink());
  return l;
}

OrvantaCenteredLabel* makePreviewChip(const QString& text, QWidget* parent) {
  auto* c = new OrvantaCenteredLabel(text, parent);
  c->setGeometry(0, 0, 0, 0);
  c->setTextInteractionFlags(Qt::NoTextInteraction);
  c->setFont(orvanta_bold_system_font(10));
  c->setAlignment(Qt::AlignCenter);
  c->setTextColor(OrvantaColor::fixed(Qt::white));
  c->setTextFormat(Qt::PlainText);
  c->setWordWrap(false);
  OrvantaLayer* l = OrvantaLayer::of(c);
  l->masksToBounds = true;
  // An explicit hide keeps the chip hidden when its parent is shown; the caller gives it a
  // geometry and shows it.
  c->hide();
  return c;
}

OrvantaButton* makeButton(const QString& title, OrvantaAction action, QWidget* parent) {
  auto* b = new OrvantaButton(parent);
  b->setGeometry(0, 0, 0, 0);
  b->setText(title);
  // The button is the connection's context as well as the sender handed to the action, so the
  // connection ends with the button. An empty action connects nothing, since calling it would
  // throw.
  if (action) QObject::connect(b, &QAbstractButton::clicked, b, [b, action] { action(b); });
  OrvantaLayer* l = OrvantaLayer::of(b);
  l->paintsItself = true;
  l->cornerRadius = 10;
  return b;
}

// ---- styling ----

QColor orvanta_contrast_title_color(const QColor& fill) {
  const double L = orvanta_theme_luminance(fill);
  // Compares the contrast of white on the fill with that of the dark title, and white wins a tie.
  // The two meet at L of about 0.22: for L 0.1 it is 7.0 against 2.1, so white; for L 0.5 it is
  // 1.9 against 7.8, so dark.
  if (1.05 / (L + 0.05) >= (L + 0.05) / 0.0703) return Qt::white;
  return QColor(0x1C, 0x27, 0x33);
}

OrvantaColor orvanta_tertiary_label_color() {
  return OrvantaColor::fixed(OrvantaTheme::isDarkMode() ? QColor::fromRgbF(1, 1, 1, 0.25f)
                                                        : QColor::fromRgbF(0, 0, 0, 0.26f));
}

static QColor greyLevel(double g) { return QColor::fromRgbF(float(g), float(g), float(g), 1.0f); }

void styleButton(QAbstractButton* button, const QString& title, const OrvantaColor& color, bool enabled,
                 double fontSize) {
  if (!button) return;
  auto* ob = qobject_cast<OrvantaButton*>(button);
  const bool hasImage = ob ? !ob->image().isNull() : !button->icon().isNull();
  // With an image only the image shows; a kit button keeps the title unseen.
  if (hasImage && ob) ob->setImageOnly(true);
  button->setText(hasImage && !ob ? QString() : title);
  button->setEnabled(enabled);
  const OrvantaColor c = color ? color : OrvantaTheme::grayColor();
  const bool dark = OrvantaTheme::isDarkMode();
  OrvantaColor fill, titleColor, border;
  bool secondary = false;
  // The disabled state comes first, so a disabled button looks the same whatever colour was
  // passed.
  if (!enabled) {
    fill = OrvantaColor::fixed(dark ? greyLevel(0.2) : QColor(0xDF, 0xE5, 0xEC));
    titleColor = OrvantaColor::fixed(dark ? greyLevel(0.62) : QColor(0x3C, 0x49, 0x57));
  } else if (c.isSameObject(OrvantaTheme::grayColor())) {
    secondary = true;
    fill = OrvantaColor::fixed(dark ? greyLevel(0.115) : QColor(Qt::white));
    titleColor = OrvantaColor::fixed(dark ? QColor(0x9C, 0xC0, 0xE6) : QColor(0x33, 0x66, 0x99));
    border = OrvantaColor::fixed(dark ? QColor(0x5E, 0x8F, 0xC2) : QColor(0x33, 0x66, 0x99));
  } else {
    fill = c;
    // The title colour is worked out from what c resolves to now, while the fill keeps c itself.
    titleColor = OrvantaColor::fixed(orvanta_contrast_title_color(c.color()));
  }
  if (ob) ob->setBordered(false);
  OrvantaLayer* l = OrvantaLayer::of(button);
  if (ob) l->paintsItself = true;
  l->cornerRadius = 10;
  l->background = fill;
  l->presentationBackground.reset();
  if (secondary) {
    l->borderWidth = 1;
    l->borderColor = border;
    // Marks the edge as one drawn by this function. A later call with another colour or a disabled
    // state finds the mark and takes the edge away; an edge without the mark was set by someone
    // else and stays.
    l->values.insert(QStringLiteral("orvantaThemeEdge"), true);
  } else if (l->values.value(QStringLiteral("orvantaThemeEdge")).toBool()) {
    l->borderWidth = 0;
    l->values.remove(QStringLiteral("orvantaThemeEdge"));
  }
  const QFont f = orvanta_semibold_system_font(fontSize);
  if (ob) {
    ob->setTitleFont(f);
    ob->setTitleColor(titleColor);
    ob->setOrvantaBaseColor(fill);
  } else {
    button->setFont(f);
    orvanta_set_text_color(button, titleColor);
  }
  l->update();
}

void styleButtonToFit(QAbstractButton* button, const QString& title, const OrvantaColor& color, bool enabled,
                      double width, double minPoints, double margin) {
  double size = 13;
  // With width 100 and margin 14 the title has 86. The font helper rounds to whole pixels, so 11.5
  // measures like 12: a title 88 wide at 12 and 80 at 11 ends at size 11. The loop stops at
  // minPoints without measuring it, so the title may still be too wide there.
  for (; size > minPoints; size -= 0.5)
    if (QFontMetricsF(orvanta_semibold_system_font(size)).horizontalAdvance(title) <= width - margin) break;
  styleButton(button, title, color, enabled, size);
}

void styleIconButton(QAbstractButton* button, const QString& symbol, const QString& fallback,
                     const OrvantaColor& tint, bool enabled) {
  if (!button) return;
  auto* ob = qobject_cast<OrvantaButton*>(button);
  if (ob) ob->setBordered(false);
  OrvantaLayer* l = OrvantaLayer::of(button);
  if (ob) l->paintsItself = true;
  l->cornerRadius = 10;
  l->borderWidth = 1;
  l->borderColor = OrvantaTheme::softBorderColor();
  l->background = OrvantaTheme::cardBackgroundColor();
  l->presentationBackground.reset();
  if (ob) ob->setOrvantaBaseColor(OrvantaTheme::cardBackgroundColor());
  // The tint follows the state the button is given, not the one it had.
  OrvantaColor t = tint;
  if (!t) t = enabled ? OrvantaTheme::primaryTextColor() : orvanta_tertiary_label_color();
  // An empty symbol skips the fallback too, so the button keeps the image or title it has.
  // styleCardGlyphButton differs: there an empty symbol leads to the fallback.
  if (!symbol.isEmpty()) applySymbol(symbol, fallback, button, 15, t);
  button->setEnabled(enabled);
  l->update();
}

void styleCardGlyphButton(QAbstractButton* button, const QString& symbol, const QString& fallback,
                          const OrvantaColor& tint, bool accent) {
  if (!button) return;
  auto* ob = qobject_cast<OrvantaButton*>(button);
  if (ob) ob->setBordered(false);
  OrvantaLayer* l = OrvantaLayer::of(button);
  if (ob) l->paintsItself = true;
  l->cornerRadius = 11;
  l->borderWidth = 1;
  l->borderColor = OrvantaTheme::softBorderColor();
  const bool dark = OrvantaTheme::isDarkMode();
  OrvantaColor fill;
  if (accent) {
    QColor o = OrvantaTheme::orangeColor().color();
    // The alpha goes onto a resolved colour, so the fill is fixed for the look of this call. The
    // wash is stronger in the dark look, 0.28 against 0.16.
    o.setAlphaF(dark ? 0.28f : 0.16f);
    fill = OrvantaColor::fixed(o);
  } else {
    fill = OrvantaColor::fixed(dark ? QColor::fromRgbF(1, 1, 1, 0.10f) : QColor::fromRgbF(0, 0, 0, 0.05f));
  }
  // A kit button gets its fill through its base colour alone; only a plain button has the layer's
  // background written here.
  if (ob) {
    ob->setOrvantaBaseColor(fill);
  } else {
    l->background = fill;
  }
  applySymbol(symbol, fallback, button, 9, tint);
  l->update();
}

void styleTextFieldBox(QLineEdit* field) {
  if (!field) return;
  // A field with the focus keeps its font, alignment, frame and layer, so a refresh during typing
  // changes only its colours.
  if (!field->hasFocus()) {
    field->setFont(orvanta_semibold_system_font(14));
    field->setAlignment(Qt::AlignCenter);
    field->setFrame(true);
    // A layer pointer for this field kept from before the call is dangling after it.
    if (OrvantaLayer* l = OrvantaLayer::of(field, false)) delete l;
  }
  // A field's own palette no longer follows the application's, so the text
  // colours of the look go with the background.
  QPalette p = field->palette();
  p.setColor(QPalette::Base, OrvantaTheme::fieldBackgroundColor().color());
  p.setColor(QPalette::Text, orvanta_theme_ink().color());
  p.setColor(QPalette::PlaceholderText, orvanta_theme_help().color());
  field->setPalette(p);
}

void applySymbol(const QString& symbol, const QString& fallback, QAbstractButton* button, double pointSize,
                 const OrvantaColor& tint) {
  if (!button) return;
  // An empty symbol and a symbol without an image both end as nullopt and take the fallback path
  // below.
  auto img = symbol.isEmpty() ? std::nullopt : OrvantaSymbolProvider::image(symbol, pointSize, tint);
  if (img) {
    const double dpr = button->devicePixelRatioF();
    if (auto* ob = qobject_cast<OrvantaButton*>(button)) {
      // A kit button takes the mask and the tint separately, so the tint can be replaced without a
      // new image; a plain button gets one finished pixmap.
      ob->setImage(img->mask(dpr));
      ob->setImageOnly(true);
      ob->setContentTintColor(tint);
    } else {
      button->setIcon(QIcon(img->pixmap()));
      button->setIconSize(img->size().toSize());
    }
    // The title goes once an image is set, so a caller that wants one must set it after this call.
    button->setText(QString());
    return;
  }
  // With neither image nor fallback the button is left exactly as it was.
  if (fallback.isEmpty()) return;
  button->setText(fallback);
  // The tint colours a fallback title as it would the symbol.
  if (auto* ob = qobject_cast<OrvantaButton*>(button)) {
    // Image-only would hide the fallback title, so it is lifted when there is no image. With an
    // earlier image still set, the flag stays as it is.
    if (ob->image().isNull()) ob->setImageOnly(false);
    if (tint) ob->setTitleColor(tint);
  }
}

std::optional<OrvantaSymbolImage> symbolImage(const QString& symbol, double pointSize, const OrvantaColor& tint) {
  return OrvantaSymbolProvider::image(symbol, pointSize, tint);
}

std::optional<OrvantaSymbolImage> notePencilImageTinted(const OrvantaColor& tint) {
  return symbolImage(QStringLiteral("square.and.pencil"), 11, tint);
}

void styleStatusValue(OrvantaFitCell* field, const OrvantaColor& baseColor) {
  if (!field) return;
  field->setAutoFillBackground(false);
  field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Only the plain text is read back and the runs are built anew, so the function can be called
  // repeatedly with different colours.
  const QString text = field->text();
  const QString dot = QStringLiteral("\u25CF ");
  if (!text.startsWith(dot)) {
    OrvantaStyledText whole;
    whole.append(text, std::nullopt, baseColor ? baseColor : OrvantaTheme::primaryTextColor());
    field->setStyledText(whole);
    return;
  }
  // A value styled before already carries the dot's two spaces.
  const QString rest = text.startsWith(dot + QLatin1Char(' ')) ? text.mid(3) : text.mid(2);
  OrvantaStyledRun mark;
  mark.text = QStringLiteral("\u25CF  ");
  mark.font = orvanta_system_font(9);
  mark.color = baseColor ? baseColor : orvanta_theme_ink();
  mark.baselineOffset = 1.5;
  OrvantaStyledText styled;
  styled.append(mark);
  styled.append(rest, std::nullopt, OrvantaTheme::primaryTextColor());
  field->setStyledText(styled);
}
