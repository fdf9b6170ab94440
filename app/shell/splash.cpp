/*
 * Builds and paints a borderless splash of fixed size: a blue panel with a white mark, title,
 * tagline and version, centred on the primary screen. The constructor places the child labels
 * once, and painting only fills the background behind them. Without a mark the text moves up.
 */
#include "app/shell/splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "platform/screen/screen.h"

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 380;

// Geometry is given from the bottom-left corner, y up.
QRect unflipped(int x, int y, int w, int h) { return QRect(x, kHeight - y - h, w, h); }

QLabel* makeLabel(QWidget* parent, const QString& text, int pixelSize, bool bold, double alpha, int y, int h) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  QPalette pal = label->palette();
  QColor white(255, 255, 255);
  white.setAlphaF(alpha);
  pal.setColor(QPalette::WindowText, white);
  label->setPalette(pal);
  label->setAutoFillBackground(false);
  // 460 wide from x 20 leaves 20 on either side of the 500 wide panel, so centred text sits in its
  // middle.
  label->setGeometry(unflipped(20, y, 460, h));
  return label;
}

}  // namespace

QImage OrvantaSplashWindow::whiteTemplate(const QImage& image) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  // SourceIn keeps the image's alpha and replaces its colour, so the shape turns white while
  // transparent parts stay clear. An image without transparency becomes a solid white block.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), Qt::white);
  return out;
}

OrvantaSplashWindow::OrvantaSplashWindow(const QImage& mark, const QString& tagline, const QString& displayVersion)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      _rounded(orvanta::screen::composesTranslucentWindows()) {
  if (_rounded) setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kWidth, kHeight);
  setWindowTitle(QStringLiteral("Orvanta Tether"));

  const bool hasMark = !mark.isNull();
  if (hasMark) {
    _mark = new QLabel(this);
    // Measured from the bottom: the top edge lands at 380 - 168 - 170 = 42.
    _mark->setGeometry(unflipped(165, 168, 170, 170));
    QImage tinted = whiteTemplate(mark).scaled(170, 170, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _mark->setPixmap(QPixmap::fromImage(tinted));
    _mark->setAlignment(Qt::AlignCenter);
  }
  // Without a mark, title and tagline both rise by 78, which keeps their spacing.
  _title = makeLabel(this, QStringLiteral("Orvanta Tether"), 30, true, 1.0, hasMark ? 112 : 190, 42);
  _tagline = makeLabel(this, tagline, 14, false, 0.78, hasMark ? 82 : 160, 22);
  _version = makeLabel(this, QStringLiteral("Version %1").arg(displayVersion), 11, false, 0.58, 20, 18);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }
}

void OrvantaSplashWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Rounded corners need a translucent window; otherwise radius 0 fills the whole rectangle and
  // leaves no unpainted corners.
  path.addRoundedRect(QRectF(rect()), _rounded ? 20 : 0, _rounded ? 20 : 0);
  p.fillPath(path, QColor(2, 136, 242));
}
