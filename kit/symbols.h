#pragma once
// System symbol images: the symbol names the interface asks for, drawn from
// SVG icons shipped with the application's resources.

#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <optional>

#include "kit/theme.h"

// The resources folder (<prefix>/share/orvanta-tether). Until it is set, the
// folder beside the running program's bin/ folder.
void orvanta_kit_set_resources_dir(const QString& dir);
QString orvanta_kit_resources_dir();

// A symbol at a point size that draws itself when asked, so a dynamic tint
// takes the value of the look it is drawn in.
class OrvantaSymbolImage {
 public:
  OrvantaSymbolImage(QString path, double pointSize, OrvantaColor tint, QSizeF size)
      : path_(std::move(path)), pointSize_(pointSize), tint_(std::move(tint)), size_(size) {}
  QSizeF size() const { return size_; }
  double pointSize() const { return pointSize_; }
  const OrvantaColor& tint() const { return tint_; }
  // The symbol filled with the tint (OrvantaInk when none), for a look.
  QPixmap render(bool dark, double devicePixelRatio = 1) const;
  QPixmap pixmap() const { return render(orvanta_theme_application_is_dark()); }
  // The plain symbol in black, for callers that tint it themselves.
  QPixmap mask(double devicePixelRatio = 1) const;

 private:
  QString path_;
  double pointSize_;
  OrvantaColor tint_;
  QSizeF size_;
};

class OrvantaSymbolProvider {
 public:
  // The SVG file of a symbol, or empty when none is shipped.
  static QString pathForSymbol(const QString& name);
  static bool hasSymbol(const QString& name) { return !pathForSymbol(name).isEmpty(); }
  static std::optional<OrvantaSymbolImage> image(const QString& name, double pointSize, const OrvantaColor& tint);
};
