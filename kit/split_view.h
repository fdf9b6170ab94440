#pragma once
// The main window's two panes with a clear 10-point divider and pane limits.

#include <QWidget>
#include <functional>

struct OrvantaSplitFrames {
  QRectF left, right;
};

class OrvantaSplitView : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaSplitView(QWidget* parent = nullptr);
  static constexpr double kDividerThickness = 10;
  double dividerThickness() const { return kDividerThickness; }
  QColor dividerColor() const { return Qt::transparent; }

  // The pane layout for a size, given the first pane's current width.
  static OrvantaSplitFrames layoutFor(double width, double height, double currentLeftWidth);

  // Lays out the two panes (the child widgets in creation order).
  void resizeSubviews();
  // A drag of the divider asks this for the position to use (the owner's
  // constraint); without it the proposed position stands.
  void setConstrainDivider(std::function<double(double proposed)> fn) { constrain_ = std::move(fn); }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void childEvent(QChildEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QList<QWidget*> panes() const;
  std::function<double(double)> constrain_;
  bool dragging_ = false;
};
