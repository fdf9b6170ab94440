#pragma once
#include <QString>
#include <QWidget>

// Records the one key that stars the photo on screen: a letter, digit or
// punctuation key, or a modifier key pressed on its own ("mod:NN"), none
// after Delete. Shows what it captured in large type.
class OrvantaKeyCaptureField : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaKeyCaptureField(QWidget* parent = nullptr);

  QString capturedKey() const { return _capturedKey; }
  void setCapturedKey(const QString& key);
  QString hint() const { return _hint; }
  void setHint(const QString& hint);

  // The key handling, also for tests: a modifier key going down or up (its
  // native key symbol), and any other key with its characters.
  void modifierKey(quint32 nativeKeysym, bool down);
  void otherKey(int qtKey, const QString& characters);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString _capturedKey;
  QString _hint;
};
