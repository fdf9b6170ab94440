// Build step: renders a drawn SVG image of the resources to a PNG.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s in.svg out.png size\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  // Text that is no number converts to 0, so it is refused below along with negative sizes.
  const int size = QByteArray(argv[3]).toInt();
  if (!svg.isValid() || size <= 0) {
    std::fprintf(stderr, "cannot render %s\n", argv[1]);
    return 1;
  }
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new image's pixels start undefined; clearing them keeps areas the drawing leaves uncovered
  // transparent.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The drawing is fitted to the whole square, so one that isn't square is stretched.
  svg.render(&p, QRectF(0, 0, size, size));
  p.end();
  if (!img.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
