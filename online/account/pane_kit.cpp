/*
 * Draws and styles the shared controls of the online windows, and watches for the clicks that
 * close their popovers. orvanta_theme_style_pill picks the colours for the current look, puts fill
 * and border on the button's layer and hands title, font and title colour to the button, whose
 * paintEvent then draws only the pressed shade and the text. Colours are settled at the moment of
 * the call, so a change of look shows only after styling again. The click monitor filters the
 * whole application's events for as long as it lives.
 */
#include "online/account/pane_kit.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QStringList>
#include <cmath>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"

OrvantaPaneButton::OrvantaPaneButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setFont(orvanta_online_font(13, QFont::DemiBold));
  // A new button gets no EnabledChange event, so the first cursor has to be set here.
  syncCursor();
}

void OrvantaPaneButton::setTitleColor(const QColor& c) {
  titleColor_ = c;
  update();
}

void OrvantaPaneButton::setTitleFont(const QFont& f) {
  setFont(f);
  update();
}

QSize OrvantaPaneButton::sizeHint() const {
  const QFontMetrics fm(font());
  // 24 pixels beyond the text leave more than the 8 that paintEvent keeps free, so at this width
  // the title is neither shrunk nor cut.
  return {fm.horizontalAdvance(text()) + 24, 30};
}

void OrvantaPaneButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Goes first so that the shade lies under the title and does not darken it.
  paintPressedShade(p);
  // The fonts here are wider than the ones the sizes were made for: a title
  // that does not fit shrinks (down to 10 points) before it is cut.
  QFont f = font();
  // Four pixels stay free on each side: a width of 100 leaves 92, and a width under 8 leaves 0.
  // The loop below needs a font sized in pixels; one sized in points reports -1 and is only cut,
  // not shrunk.
  const int room = std::max(0, width() - 8);
  while (f.pixelSize() > 10 && QFontMetrics(f).horizontalAdvance(text()) > room) f.setPixelSize(f.pixelSize() - 1);
  p.setFont(f);
  p.setPen(titleColor_.isValid() ? titleColor_ : palette().color(QPalette::ButtonText));
  p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignCenter, QFontMetrics(f).elidedText(text(), Qt::ElideRight, room));
}

void OrvantaPaneButton::paintPressedShade(QPainter& p) const {
  if (!isDown()) return;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 28));
  // The corners follow the pill's layer, so the shade does not stick out past them; a button
  // without a layer gets square ones.
  const double r = OrvantaLayer::isLayerBacked(this) ? OrvantaLayer::of(const_cast<OrvantaPaneButton*>(this))->cornerRadius : 0;
  p.drawRoundedRect(QRectF(rect()), r, r);
}

void OrvantaPaneButton::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) syncCursor();
}

void OrvantaPaneButton::syncCursor() {
  if (isEnabled())
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

OrvantaColor orvanta_theme_brand() { return OrvantaTheme::brandColor(); }
OrvantaColor orvanta_theme_secondary() { return OrvantaTheme::grayColor(); }

bool orvanta_online_look_is_dark() {
  return orvanta_theme_appearance_is_dark(QString::fromLatin1(
      orvanta_theme_application_is_dark() ? kOrvantaDarkAquaAppearance : kOrvantaAquaAppearance));
}

namespace {
QColor white(double v) { return QColor::fromRgbF(float(v), float(v), float(v)); }
}  // namespace

QColor orvanta_pane_border() { return orvanta_online_look_is_dark() ? white(0.24) : QColor(214, 221, 230); }
QColor orvanta_pane_surface() { return orvanta_online_look_is_dark() ? white(0.115) : QColor(Qt::white); }

QColor orvanta_pill_title_for_fill(const QColor& fill) {
  // Luminance plus 0.05, as in the WCAG contrast ratio. An invalid fill keeps this start value,
  // counts as black and so gets a white title.
  double lPrime = 0.05;
  const QColor c = fill.toRgb();
  if (fill.isValid() && c.isValid()) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    lPrime = 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF()) + 0.05;
  }
  // Takes the title with the higher contrast, white on a tie. The brand tint (0.2, 0.4, 0.6) gives
  // lPrime of about 0.175, so 6.0 against 2.5 means white; a white fill gives 1.0 against 14.9 and
  // the dark title.
  return 1.05 / lPrime >= lPrime / 0.0703 ? QColor(Qt::white) : QColor(28, 39, 51);
}

QColor orvanta_theme_style_pill(OrvantaPaneButton* button, const QString& title, const OrvantaColor& tint,
                                bool enabled) {
  const bool dark = orvanta_online_look_is_dark();
  QColor background, titleColor, border;
  // Disabled is tested first and so wins over any tint, the secondary one included.
  if (!enabled) {
    background = dark ? white(0.2) : QColor(223, 229, 236);
    titleColor = dark ? white(0.62) : QColor(60, 73, 87);
  } else if (tint.isSameObject(orvanta_theme_secondary())) {
    background = dark ? white(0.115) : QColor(Qt::white);
    titleColor = dark ? QColor(156, 192, 230) : QColor(51, 102, 153);
    border = dark ? QColor(94, 143, 194) : QColor(51, 102, 153);
  } else {
    const OrvantaColor fill = tint.isValid() ? tint : orvanta_theme_brand();
    background = fill.resolve(dark);
    titleColor = orvanta_pill_title_for_fill(background);
  }
  // Without a button the call only answers which title colour would be used.
  if (!button) return titleColor;
  OrvantaLayer* layer = OrvantaLayer::of(button);
  layer->cornerRadius = 10;
  layer->background = OrvantaColor::fixed(background);
  if (border.isValid()) {
    layer->borderWidth = 1;
    layer->borderColor = OrvantaColor::fixed(border);
    // Marks the border as set by this function. A later call without a border removes only a
    // marked one, so a border that other code put on the layer stays.
    layer->values[QStringLiteral("orvantaThemeEdge")] = true;
  } else if (layer->values.value(QStringLiteral("orvantaThemeEdge")).toBool()) {
    layer->borderWidth = 0;
    layer->values[QStringLiteral("orvantaThemeEdge")] = false;
  }
  layer->update();
  button->setTitleFont(orvanta_online_font(13, QFont::DemiBold));
  button->setText(title);
  button->setTitleColor(titleColor);
  return titleColor;
}

OrvantaLabel* orvanta_pane_label(QWidget* view, const QString& text) {
  auto* l = new OrvantaLabel(text, view);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  l->setAutoFillBackground(false);
  return l;
}

QString orvanta_activity_list(int uploads, int renames, int favorites, const QString* joiner) {
  QStringList parts;
  auto part = [&parts](int n, const char* word) {
    if (n > 0) parts << QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(word), n == 1 ? QString() : QStringLiteral("s"));
  };
  part(uploads, "upload");
  part(renames, "rename");
  part(favorites, "favorite");
  // The pointer decides, not the text: an empty joiner still joins, and only null gives the "a, b
  // and c" form.
  if (joiner) return parts.join(*joiner);
  // Leaves at least two parts for takeLast below. Counts of 0, 0, 0 give an empty text, 2, 1, 0 "2
  // uploads and 1 rename", and 3, 1, 2 "3 uploads, 1 rename and 2 favorites".
  if (parts.size() <= 1) return parts.join(QString());
  const QString last = parts.takeLast();
  return QStringLiteral("%1 and %2").arg(parts.join(QStringLiteral(", ")), last);
}

void orvanta_set_view_alpha(QWidget* view, double alpha) {
  if (!view) return;
  // Kept as a property because at full opacity there is no effect left to ask; orvanta_view_alpha
  // reads it back.
  view->setProperty("orvantaAlpha", alpha);
  if (alpha >= 1.0) {
    view->setGraphicsEffect(nullptr);
    return;
  }
  // An opacity effect already there is reused; with none, or one of another kind, a new one takes
  // its place, and Qt deletes the old.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(view);
    view->setGraphicsEffect(effect);
  }
  effect->setOpacity(alpha);
}

double orvanta_view_alpha(const QWidget* view) {
  const QVariant v = view ? view->property("orvantaAlpha") : QVariant();
  // No view, or one whose opacity was never set, counts as fully opaque.
  return v.isValid() ? v.toDouble() : 1.0;
}

QFont orvanta_online_font(double points, QFont::Weight weight, bool monospace) {
  if (!monospace) return orvanta_system_font(points, weight);
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Points are taken one to one as pixels and rounded, 12.5 to 13. The floor of 1 is there because
  // Qt refuses a pixel size of 0 or less.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  f.setWeight(weight);
  return f;
}

QWidget* orvanta_pane_popover_surface(QWidget* window, int width, int height) {
  auto* content = new QWidget(window);
  // The size is set once; the surface does not follow the window if that is resized later.
  content->setGeometry(0, 0, width, height);
  OrvantaLayer* layer = OrvantaLayer::of(content);
  layer->cornerRadius = 10;
  layer->borderWidth = 1;
  layer->borderColor = OrvantaColor::fixed(orvanta_pane_border());
  layer->background = OrvantaColor::fixed(orvanta_pane_surface());
  layer->masksToBounds = true;
  return content;
}

OrvantaPaneClickMonitor::OrvantaPaneClickMonitor(std::function<void(QMouseEvent*, QObject*)> onPress)
    : onPress_(std::move(onPress)) {
  qApp->installEventFilter(this);
}

OrvantaPaneClickMonitor::~OrvantaPaneClickMonitor() {
  // qApp is null once the application object is gone, and a monitor may live longer than that.
  if (qApp) qApp->removeEventFilter(this);
}

std::unique_ptr<OrvantaPaneClickMonitor> OrvantaPaneClickMonitor::closingPopover(std::function<QWidget*()> popover,
                                                                                std::function<QWidget*()> button,
                                                                                std::function<void()> close) {
  return std::make_unique<OrvantaPaneClickMonitor>(
      [popover = std::move(popover), button = std::move(button), close = std::move(close)](QMouseEvent* e,
                                                                                           QObject* target) {
        // Both getters are asked anew at each press, so a popover or button replaced in the
        // meantime is still judged rightly.
        QWidget* shown = popover();
        if (!shown) return;
        // The cast holds because eventFilter passes on widgets only.
        auto* w = static_cast<QWidget*>(target);
        if (w->window() == shown) return;
        if (QWidget* b = button(); b && w->window() == b->window()) {
          // Closing here as well would let the click that follows find the popover gone and open
          // it again.
          if (b->rect().contains(b->mapFromGlobal(e->globalPosition().toPoint()))) return;
        }
        close();
      });
}

bool OrvantaPaneClickMonitor::eventFilter(QObject* watched, QEvent* e) {
  // Qt also sends a press to the window object before the widget; the widget test leaves that one
  // out.
  if (e->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton || me->button() == Qt::RightButton) onPress_(me, watched);
  }
  return false;  // the click continues unchanged
}
