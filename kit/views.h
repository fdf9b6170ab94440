#pragma once
// Small views of the kit: the empty-list drop zone, the length cap for text
// fields, a spinner, an aspect-fit image view and the Settings window's
// holder classes.

#include <QImage>
#include <QStringList>
#include <QUrl>
#include <QValidator>
#include <QWidget>
#include <functional>

#include "kit/theme.h"

class QTimer;

// Caps a field's length while typing: an edit or paste that would make the
// text longer is refused whole (never truncated). Install with
// QLineEdit::setValidator, not setMaxLength.
class OrvantaMaxLengthFormatter : public QValidator {
  Q_OBJECT
 public:
  explicit OrvantaMaxLengthFormatter(uint maxLength, QObject* parent = nullptr)
      : QValidator(parent), maxLength_(maxLength) {}
  uint maxLength() const { return maxLength_; }
  void setMaxLength(uint n) { maxLength_ = n; }
  static QString stringForObjectValue(const QVariant& v);
  bool isPartialStringValid(const QString& proposed) const { return uint(proposed.size()) <= maxLength_; }
  State validate(QString& input, int& pos) const override;

 private:
  uint maxLength_;
};

class OrvantaDropZone : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaDropZone(QWidget* parent = nullptr);
  void setOnClick(std::function<void()> cb) { onClick_ = std::move(cb); }
  void setOnDropPaths(std::function<bool(const QStringList&)> cb) { onDropPaths_ = std::move(cb); }
  void setBorderColor(const OrvantaColor& c) { border_ = c; update(); }
  void setTextColor(const OrvantaColor& c) { text_ = c; update(); }
  const OrvantaColor& borderColor() const { return border_; }
  const OrvantaColor& textColor() const { return text_; }

  // The dropped paths the zone keeps: local files ending in .csv or .txt.
  static QStringList acceptedPaths(const QList<QUrl>& urls);
  // What a drop of these URLs answers (false when refused).
  bool performDrop(const QList<QUrl>& urls);
  static QString titleText() { return QStringLiteral("Your list is empty"); }
  static QString bodyText();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  std::function<void()> onClick_;
  std::function<bool(const QStringList&)> onDropPaths_;
  OrvantaColor border_, text_;
};

// An indeterminate progress spinner.
class OrvantaSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaSpinner(QWidget* parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const;
  void setHidesWhenStopped(bool on);
  void setColor(const OrvantaColor& c) { color_ = c; update(); }
  int step() const { return step_; }
  // Moves one step on; the timer calls it.
  void advance();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QTimer* timer_;
  int step_ = 0;
  bool hidesWhenStopped_ = true;
  OrvantaColor color_;
};

// Shows an image scaled to fit its bounds, keeping the proportions, centred.
class OrvantaImageView : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaImageView(QWidget* parent = nullptr);
  void setImage(const QImage& img);
  const QImage& image() const { return image_; }
  // Where an image of this size is drawn in bounds (never scaled up).
  static QRectF fitRect(const QSizeF& imageSize, const QRectF& bounds, bool allowUpscale = false);
  void setAllowUpscale(bool on) { upscale_ = on; update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
  bool upscale_ = false;
};

// The Settings window: Escape (or Ctrl+period) orders it out, nothing more.
class OrvantaSettingsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaSettingsWindow(QWidget* parent = nullptr);
  void cancelOperation();

 protected:
  void keyPressEvent(QKeyEvent*) override;
};

// Holder that reports every change of its geometry or window.
class OrvantaSettingsRootView : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaSettingsRootView(QWidget* parent = nullptr);
  ~OrvantaSettingsRootView() override;
  void setOnGeometryChanged(std::function<void()> cb);
  bool observesWindow() const { return observed_ != nullptr; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;
  bool event(QEvent*) override;
  bool eventFilter(QObject*, QEvent*) override;

 private:
  void fire();
  void windowChanged();
  std::function<void()> onGeometryChanged_;
  QWidget* observed_ = nullptr;
};

// The Settings window's scrolled document; laid out from the top.
class OrvantaSettingsDocView : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaSettingsDocView(QWidget* parent = nullptr) : QWidget(parent) {}
  static constexpr bool isFlipped() { return true; }
};
