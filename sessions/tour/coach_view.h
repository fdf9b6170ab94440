#pragma once
// The guided tour's overlay: it dims the window's content, cuts a rounded
// hole around the control the step is about and rings it, draws the pointer
// and the bubble with its shadow, and takes every mouse press on the content;
// only its own children (the bubble's buttons) act. It draws what it is given:
// rectangles and points from its bottom-left corner, y up.
#include <QPointF>
#include <QRectF>
#include <QWidget>

class OrvantaCoachView : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaCoachView(QWidget* parent = nullptr);

  // Setting a value does not redraw; the owner asks with update().
  QRectF targetRect() const { return _targetRect; }
  void setTargetRect(const QRectF& r) { _targetRect = r; }
  QRectF bubbleRect() const { return _bubbleRect; }
  void setBubbleRect(const QRectF& r) { _bubbleRect = r; }
  QPointF pApex() const { return _apex; }
  void setPApex(const QPointF& p) { _apex = p; }
  QPointF pB1() const { return _b1; }
  void setPB1(const QPointF& p) { _b1 = p; }
  QPointF pB2() const { return _b2; }
  void setPB2(const QPointF& p) { _b2 = p; }
  bool hasPointer() const { return _hasPointer; }
  void setHasPointer(bool on) { _hasPointer = on; }

  // A bottom-left rectangle in this view's top-left coordinates.
  QRectF flipped(const QRectF& r) const;

 protected:
  // Covers its parent and follows its size; what it draws stays put.
  bool event(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  QRectF _targetRect, _bubbleRect;
  QPointF _apex, _b1, _b2;
  bool _hasPointer = false;
};
