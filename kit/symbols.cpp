#include "kit/symbols.h"

#include "platform/bundle/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <cmath>
#include <mutex>

static QString& resourcesDirSetting() {
  static QString dir;
  return dir;
}

void orvanta_kit_set_resources_dir(const QString& dir) { resourcesDirSetting() = dir; }

QString orvanta_kit_resources_dir() {
  if (!resourcesDirSetting().isEmpty()) return resourcesDirSetting();
  return QString::fromStdString(orvanta::bundle::resourcesDir());
}

QString OrvantaSymbolProvider::pathForSymbol(const QString& name) {
  // The shipped symbols do not change while the application runs: each name
  // is looked up once per resources folder (a table draws one per cell).
  static std::mutex mu;
  static QHash<QString, QString> found;
  const QString dir = orvanta_kit_resources_dir();
  const QString key = dir + QLatin1Char('\n') + name;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = found.constFind(key); it != found.constEnd()) return *it;
  }
  // Names are dotted words; anything else never reaches the file system.
  static const QRegularExpression ok(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)*$"));
  QString path;
  if (ok.match(name).hasMatch()) {
    path = dir + QStringLiteral("/symbols/") + name + QStringLiteral(".svg");
    if (!QFileInfo(path).isFile()) path.clear();
  }
  std::lock_guard<std::mutex> lock(mu);
  found.insert(key, path);
  return path;
}

namespace {

// The shipped symbols do not change while the application runs, and the
// controls ask for the same few again at every refresh: each file is read
// once and each drawn size rendered once (GUI thread only, as pixmaps are).
QSizeF viewBoxOf(const QString& path) {
  static QHash<QString, QSizeF> sizes;
  if (auto it = sizes.constFind(path); it != sizes.constEnd()) return *it;
  QSvgRenderer r(path);
  QSizeF vb;
  if (r.isValid()) {
    vb = r.viewBoxF().size();
    if (vb.isEmpty()) vb = QSizeF(r.defaultSize());
  }
  sizes.insert(path, vb);
  return vb;
}

}  // namespace

std::optional<OrvantaSymbolImage> OrvantaSymbolProvider::image(const QString& name, double pointSize,
                                                               const OrvantaColor& tint) {
  const QString path = pathForSymbol(name);
  if (path.isEmpty()) return std::nullopt;
  const QSizeF vb = viewBoxOf(path);
  if (vb.isEmpty()) return std::nullopt;
  // The symbol's height follows the point size, its width its proportions.
  const double h = std::ceil(pointSize * 1.2);
  const QSizeF size(std::ceil(h * vb.width() / vb.height()), h);
  return OrvantaSymbolImage(path, pointSize, tint, size);
}

QPixmap OrvantaSymbolImage::mask(double dpr) const {
  static QHash<QString, QPixmap> masks;
  const QString key = path_ + QStringLiteral("|%1x%2@%3").arg(size_.width()).arg(size_.height()).arg(dpr);
  if (auto it = masks.constFind(key); it != masks.constEnd()) return *it;
  QPixmap pm((size_ * dpr).toSize());
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QSvgRenderer r(path_);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    r.render(&p, QRectF(QPointF(0, 0), size_));
  }
  masks.insert(key, pm);
  return pm;
}

QPixmap OrvantaSymbolImage::render(bool dark, double dpr) const {
  QPixmap pm = mask(dpr);
  QPainter p(&pm);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  const QColor c = tint_ ? tint_.resolve(dark) : orvanta_theme_ink().resolve(dark);
  p.fillRect(QRectF(QPointF(0, 0), size_), c);
  return pm;
}
