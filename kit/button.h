#pragma once
// The push button of the whole application: draws its own fill from one base
// colour and shades it on hover and press. Takes no keyboard focus (the key
// monitor owns Space).

#include <QAbstractButton>
#include <QFont>
#include <QPixmap>
#include <functional>

#include "kit/theme.h"

class QVariantAnimation;
class QMouseEvent;

class OrvantaButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit OrvantaButton(QWidget* parent = nullptr);

  bool orvantaHover() const { return hover_; }
  bool orvantaPressed() const { return pressed_; }
  const OrvantaColor& orvantaBaseColor() const { return base_; }
  void setOrvantaBaseColor(const OrvantaColor& c);
  void setOrvantaRightClick(std::function<void(QMouseEvent*)> cb) { rightClick_ = std::move(cb); }
  void setOrvantaHoverChanged(std::function<void(bool)> cb) { hoverChanged_ = std::move(cb); }

  // Recomputes fill and shadow for the current state.
  void orvantaApplyStateAnimated(bool animated);

  // The look the state asks for (the layer's model values).
  QColor stateFill() const;
  double stateShadowRadius() const;
  double stateShadowOpacity() const;

  // Drawing of title and image.
  void setTitleColor(const OrvantaColor& c) { titleColor_ = c; update(); }
  const OrvantaColor& titleColor() const { return titleColor_; }
  void setTitleFont(const QFont& f) { titleFont_ = f; titleFontSet_ = true; update(); }
  QFont titleFont() const { return titleFontSet_ ? titleFont_ : font(); }
  void setImage(const QPixmap& pm) { image_ = pm; update(); }
  const QPixmap& image() const { return image_; }
  bool imageOnly() const { return imageOnly_; }
  void setImageOnly(bool on) { imageOnly_ = on; update(); }
  void setContentTintColor(const OrvantaColor& c) { tint_ = c; update(); }
  const OrvantaColor& contentTintColor() const { return tint_; }
  void setBordered(bool b) { bordered_ = b; update(); }
  bool isBordered() const { return bordered_; }
  // Title alignment inside the button.
  void setTitleAlignment(Qt::Alignment a) { align_ = a; update(); }
  // Room left of the title (for an icon drawn by a child view).
  void setTitleIndent(double points) { indent_ = points; update(); }

  QSize sizeHint() const override;

  // Hooks for tests: the pointer entered or left.
  void simulateHover(bool inside);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void changeEvent(QEvent*) override;
  bool event(QEvent*) override;

 private:
  void setHover(bool on);

  bool hover_ = false;
  bool pressed_ = false;
  OrvantaColor base_;
  std::function<void(QMouseEvent*)> rightClick_;
  std::function<void(bool)> hoverChanged_;
  OrvantaColor titleColor_;
  QFont titleFont_;
  bool titleFontSet_ = false;
  QPixmap image_;
  bool imageOnly_ = false;
  OrvantaColor tint_;
  bool bordered_ = true;
  Qt::Alignment align_ = Qt::AlignCenter;
  double indent_ = 0;
  QVariantAnimation* anim_ = nullptr;
};
