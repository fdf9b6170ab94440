#pragma once
// A drawn on/off switch. A click flips it at once (no dragging).

#include <QWidget>
#include <functional>

#include "kit/theme.h"

class OrvantaGreenSwitch : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaGreenSwitch(QWidget* parent = nullptr);
  bool on() const { return on_; }
  void setOn(bool on);
  const OrvantaColor& onColor() const { return onColor_; }
  void setOnColor(const OrvantaColor& c) { onColor_ = c; update(); }
  // Target and action: sent with the switch as sender after a click flips it.
  void setAction(std::function<void(OrvantaGreenSwitch*)> action) { action_ = std::move(action); }

  // Geometry of the drawing, in widget coordinates (top-left origin).
  QRectF trackRect() const;
  QRectF knobRect() const;
  QColor trackFill() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  bool on_ = false;
  OrvantaColor onColor_;
  std::function<void(OrvantaGreenSwitch*)> action_;
};
