#pragma once
// A drawn backing for any widget: fill, rounded corners, border and shadow,
// painted beneath the widget's own drawing. Colours resolve at paint time.

#include <QObject>
#include <QPointF>
#include <QVariantMap>
#include <optional>

#include "kit/theme.h"

class QWidget;

class OrvantaLayer : public QObject {
  Q_OBJECT
 public:
  // The widget's layer; created (making the widget layer-backed) when asked.
  static OrvantaLayer* of(QWidget* w, bool create = true);
  static bool isLayerBacked(const QWidget* w);

  OrvantaColor background;
  double cornerRadius = 0;
  double borderWidth = 0;
  OrvantaColor borderColor;
  double shadowOpacity = 0;
  double shadowRadius = 3;
  QPointF shadowOffset{0, -1};  // y up, as given
  bool masksToBounds = false;
  QVariantMap values;  // marks set by stylers, e.g. "orvantaThemeEdge"

  // A colour on screen that differs from background while it animates.
  std::optional<QColor> presentationBackground;
  QColor displayedBackground() const;

  void update();
  // Paints the layer into the widget's own paint device; used by widgets that
  // draw themselves instead of through the event filter.
  void paint(QWidget* w) const;
  // A widget that paints its layer itself turns the filter's painting off.
  bool paintsItself = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  explicit OrvantaLayer(QWidget* w);
};
