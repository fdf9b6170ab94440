/*
 * Keeps the application's light or dark choice and supplies the colours that go with it. A colour
 * is a handle to shared, unchanging data: a dynamic one holds both values and picks one when
 * resolved, while the background, border and selection colours are fixed when asked for, so
 * callers must fetch them again after a switch. Setting the look stores the choice first, then
 * rebuilds the application palette and repaints the widgets. Apart from that, an event filter
 * passes the desktop's theme changes to a handler.
 */
#include "kit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <optional>

#include "kit/layer.h"

// ---- OrvantaColor ----

OrvantaColor OrvantaColor::fixed(const QColor& c) {
  OrvantaColor r;
  auto d = std::make_shared<Data>();
  // Both slots get the same value, so resolve() can pick by look without asking whether the colour
  // is dynamic.
  d->light = c;
  d->dark = c;
  r.d_ = std::move(d);
  return r;
}

OrvantaColor OrvantaColor::dynamic(const QString& name, const QColor& light, const QColor& dark) {
  OrvantaColor r;
  auto d = std::make_shared<Data>();
  d->name = name;
  d->light = light;
  d->dark = dark;
  d->dynamic = true;
  r.d_ = std::move(d);
  return r;
}

bool OrvantaColor::isDynamic() const { return d_ && d_->dynamic; }
QString OrvantaColor::name() const { return d_ ? d_->name : QString(); }
QColor OrvantaColor::resolve(bool dark) const {
  if (!d_) return {};
  return dark ? d_->dark : d_->light;
}
QColor OrvantaColor::color() const { return resolve(orvanta_theme_application_is_dark()); }

OrvantaColor OrvantaColor::withAlpha(double alpha) const {
  if (!d_) return {};
  QColor l = d_->light, k = d_->dark;
  l.setAlphaF(static_cast<float>(alpha));
  k.setAlphaF(static_cast<float>(alpha));
  // A fixed colour has equal slots, so l alone is enough. The result is a new object:
  // isSameObject() is false against the source, even when the alpha is unchanged.
  return d_->dynamic ? dynamic(d_->name, l, k) : fixed(l);
}

// ---- file-level functions ----

static QColor rgb24(quint32 v) {
  // 0x336699 splits into 51, 102 and 153, which become 0.2, 0.4 and 0.6; bits above the low 24 are
  // ignored.
  return QColor::fromRgbF(((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f, 1.0f);
}

static QColor grey(double level, double alpha = 1.0) {
  return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

OrvantaColor orvanta_theme_dynamic(const QString& name, quint32 light, quint32 dark) {
  return OrvantaColor::dynamic(name, rgb24(light), rgb24(dark));
}

bool orvanta_theme_appearance_is_dark(const QString& appearanceName) {
  // Best match between Aqua and dark Aqua: only the dark names count as dark.
  return appearanceName.contains(QLatin1String("Dark"), Qt::CaseSensitive);
}

OrvantaColor orvanta_theme_ink() {
  // Built once, on the first call. Later calls copy the same handle, so isSameObject() holds
  // between them; building it anew each time would break that.
  static const OrvantaColor c = orvanta_theme_dynamic("OrvantaInk", 0x1C2733, 0xE6EAEF);
  return c;
}
OrvantaColor orvanta_theme_help() {
  static const OrvantaColor c = orvanta_theme_dynamic("OrvantaHelp", 0x4A5868, 0xAEB8C4);
  return c;
}

double orvanta_theme_luminance(const QColor& in) {
  if (!in.isValid()) return 0;
  QColor c = in.toRgb();
  if (!c.isValid() || c.spec() != QColor::Rgb) return 0;
  // Undoes the sRGB curve before weighting, as WCAG relative luminance does. For 0x336699 the
  // channels become about 0.033, 0.133 and 0.319, giving about 0.125. Alpha plays no part, and an
  // invalid colour gives 0, the same as black.
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double orvanta_theme_luminance(const OrvantaColor& c) { return orvanta_theme_luminance(c.color()); }

QColor orvanta_theme_blend(const QColor& a0, double f, const QColor& b0) {
  if (!a0.isValid() || !b0.isValid()) return {};
  QColor a = a0.toRgb(), b = b0.toRgb();
  // Alpha is mixed like the other channels. From black to white, f = 0.25 gives a grey of 0.25.
  auto mix = [f](double x, double y) { return float(x * (1 - f) + y * f); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                          mix(a.alphaF(), b.alphaF()));
}

// ---- the application's look ----

static std::optional<bool>& appDark() {
  static std::optional<bool> v;
  return v;
}

void orvanta_theme_set_application_dark(bool dark) {
  // Stored before the palette changes, so code that reacts to the palette change already reads the
  // new look. It also holds when no application object exists yet.
  appDark() = dark;
  if (!qApp) return;
  // The application's palette follows its own look, so standard widgets
  // (check boxes, scroll bars, text views) match the kit's drawing.
  QPalette p;
  const QColor ink = orvanta_theme_ink().resolve(dark);
  const QColor help = orvanta_theme_help().resolve(dark);
  const QColor window = dark ? grey(0.075) : rgb24(0xF4F6F9);
  const QColor base = dark ? grey(0.15) : QColor(Qt::white);
  const QColor button = dark ? grey(0.115) : QColor(Qt::white);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, ink);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, dark ? grey(0.115) : rgb24(0xF4F6F9));
  p.setColor(QPalette::Text, ink);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, ink);
  p.setColor(QPalette::PlaceholderText, help);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, ink);
  p.setColor(QPalette::Highlight, rgb24(0x336699));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Mid, dark ? grey(0.24) : rgb24(0xD6DDE6));
  // Must follow the general calls above: setColor() without a group writes all groups and would
  // overwrite these disabled colours.
  p.setColor(QPalette::Disabled, QPalette::WindowText, help);
  p.setColor(QPalette::Disabled, QPalette::Text, help);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, help);
  // The style etches disabled text with a copy in the light colour one point
  // down and right: white on a dark menu reads as an emboss. Disabled text is
  // drawn flat, in the help colour alone.
  p.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
  QApplication::setPalette(p);
  // Widgets that paint with theme colours instead of the palette need this request to pick up the
  // new look.
  for (QWidget* w : QApplication::allWidgets()) w->update();
}

bool orvanta_theme_application_is_dark() {
  if (appDark()) return *appDark();
  // Not set yet: the platform's default look.
  if (!qApp) return false;
  // Reached only until a look is set, so the palette this kit installs is not read back as the
  // platform's choice.
  return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

// ---- palette ----

OrvantaColor OrvantaTheme::brandColor() {
  static const OrvantaColor c = OrvantaColor::fixed(rgb24(0x336699));
  return c;
}
// Returns the brand colour's own object, so an identity test against either one matches both.
OrvantaColor OrvantaTheme::blueColor() { return brandColor(); }
OrvantaColor OrvantaTheme::brandTextColor() {
  static const OrvantaColor c = orvanta_theme_dynamic("OrvantaBrandText", 0x336699, 0x9CC0E6);
  return c;
}
OrvantaColor OrvantaTheme::greenColor() {
  static const OrvantaColor c = orvanta_theme_dynamic("OrvantaGood", 0x1E7A4C, 0x4CC38A);
  return c;
}
OrvantaColor OrvantaTheme::redColor() {
  static const OrvantaColor c = orvanta_theme_dynamic("OrvantaProblem", 0xB3261E, 0xF2766B);
  return c;
}
OrvantaColor OrvantaTheme::orangeColor() {
  static const OrvantaColor c = orvanta_theme_dynamic("OrvantaWarning", 0x8A5A00, 0xE0A030);
  return c;
}
OrvantaColor OrvantaTheme::yellowColor() { return orangeColor(); }
OrvantaColor OrvantaTheme::grayColor() {
  static const OrvantaColor c = OrvantaColor::fixed(rgb24(0x4A5868));
  return c;
}
OrvantaColor OrvantaTheme::primaryTextColor() { return orvanta_theme_ink(); }

OrvantaColor OrvantaTheme::appBackgroundColor() {
  // Resolved here and wrapped in a new object, so a kept copy does not follow a later switch, and
  // two calls do not give the same object.
  return OrvantaColor::fixed(isDarkMode() ? grey(0.075) : rgb24(0xF4F6F9));
}
OrvantaColor OrvantaTheme::softPanelColor() { return appBackgroundColor(); }
OrvantaColor OrvantaTheme::cardBackgroundColor() {
  return OrvantaColor::fixed(isDarkMode() ? grey(0.115) : QColor(Qt::white));
}
OrvantaColor OrvantaTheme::fieldBackgroundColor() {
  return OrvantaColor::fixed(isDarkMode() ? grey(0.15) : QColor(Qt::white));
}
OrvantaColor OrvantaTheme::softBorderColor() {
  return OrvantaColor::fixed(isDarkMode() ? grey(0.24) : rgb24(0xD6DDE6));
}
OrvantaColor OrvantaTheme::tableSelectionColor() {
  return OrvantaColor::fixed(isDarkMode() ? QColor::fromRgbF(1, 1, 1, 0.07f) : QColor::fromRgbF(0, 0, 0, 0.05f));
}

bool OrvantaTheme::isDarkMode() { return orvanta_theme_application_is_dark(); }

void OrvantaTheme::styleCardView(QWidget* view, const OrvantaColor& fill) {
  if (!view) return;
  OrvantaLayer* l = OrvantaLayer::of(view);
  // With no fill given, the card background is used. That default and the border hold the values
  // of the current look, so a card has to be styled again after a switch.
  l->background = fill ? fill : cardBackgroundColor();
  l->presentationBackground.reset();
  l->cornerRadius = 12;
  l->borderWidth = 1;
  l->borderColor = softBorderColor();
  l->shadowOpacity = 0;
  l->update();
}

void OrvantaTheme::tintStatusCard(QWidget* card, int /*tone*/) { styleCardView(card, cardBackgroundColor()); }


// ---- system look changes ----

class OrvantaSystemAppearanceObserver::Filter : public QObject {
 public:
  explicit Filter(std::function<void()> fn) : fn_(std::move(fn)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    // The desktop sends one ThemeChange to every window; call the handler once.
    if (e->type() == QEvent::ThemeChange && o->isWindowType() && !pending_) {
      // Stays set until the queued call runs, so with three windows the first event queues the
      // handler and the other two are dropped.
      pending_ = true;
      QPointer<Filter> self(this);
      QTimer::singleShot(0, this, [this] {
        // Cleared before the handler runs, so a theme change that arrives while it works queues
        // another call instead of being lost.
        pending_ = false;
        if (fn_) fn_();
      });
    }
    return false;
  }

 private:
  std::function<void()> fn_;
  bool pending_ = false;
};

OrvantaSystemAppearanceObserver::OrvantaSystemAppearanceObserver(std::function<void()> fn)
    : filter_(new Filter(std::move(fn))) {
  // The application object must exist by now; otherwise the filter is not installed and the
  // handler is not called.
  if (qApp) qApp->installEventFilter(filter_);
}

// Deleting the filter also removes it from the application and cancels a queued call, because the
// timer uses the filter as its context.
OrvantaSystemAppearanceObserver::~OrvantaSystemAppearanceObserver() { delete filter_; }
