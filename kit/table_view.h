#pragma once
// The names table: a soft selection bar, row-click and right-click callbacks,
// note and sync tips while the pointer moves, and a name column that takes the
// width the others leave. All row knowledge comes from the owner's callbacks.
//
// Rows are display rows. Points and rectangles "in the table's coordinates"
// are the viewport's coordinates (what visualRect answers).

#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <optional>

#include "kit/theme.h"

class QMouseEvent;

class OrvantaNoteTipWindow : public QWidget {
  Q_OBJECT
 public:
  OrvantaNoteTipWindow();
  QLabel* label() const { return label_; }
  void setColors(const QColor& bg, const QColor& border, const QColor& text);
  QColor background() const { return bg_; }
  QColor border() const { return border_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* label_;
  QColor bg_, border_;
  bool rounded_ = true;  // square without a compositor: transparent corners would show black
};

// Draws cells without the platform's selected look and focus frame: the
// table's own selection bar is all that marks the selected row.
class OrvantaTableCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The option a cell is drawn with.
  static QStyleOptionViewItem plainOption(const QStyleOptionViewItem& option);
};

class OrvantaTableView : public QTableView {
  Q_OBJECT
 public:
  explicit OrvantaTableView(QWidget* parent = nullptr);
  ~OrvantaTableView() override;

  void setOrvantaSelectionColor(const OrvantaColor& c);
  const OrvantaColor& orvantaSelectionColor() const { return selectionColor_; }
  // The grid's colour (the style draws the grid in the palette's Mid).
  void setGridColor(const QColor& c);
  QColor gridColor() const { return palette().color(QPalette::Mid); }
  void setOrvantaRightClick(std::function<void(long row, QMouseEvent* e)> cb) { rightClick_ = std::move(cb); }
  void setOrvantaRowClicked(std::function<void(long row)> cb) { rowClicked_ = std::move(cb); }
  void setOrvantaNoteForRow(std::function<QString(long row)> cb) { noteForRow_ = std::move(cb); }
  void setOrvantaNoteIconRectForRow(std::function<QRectF(long row)> cb) { noteIconRect_ = std::move(cb); }
  void setOrvantaSyncTipForRowPoint(std::function<QString(long row, QPointF p)> cb) { syncTip_ = std::move(cb); }

  // Shows or moves the tip next to an anchor in screen coordinates.
  void orvantaShowNoteTip(const QString& text, const QRectF& anchor, bool wrap);
  void orvantaHideNoteTip();

  long noteTipRow() const { return noteTipRow_; }
  long noteTipKind() const { return noteTipKind_; }
  OrvantaNoteTipWindow* noteTipWindow() const { return tip_; }
  bool noteTipVisible() const;

  // The tip window's frame (top-left coordinates) for its size next to an
  // anchor, kept inside a screen's visible frame when there is one.
  static QRectF noteTipFrame(const QSizeF& windowSize, const QRectF& anchor, std::optional<QRectF> visibleFrame);
  // The label size for a text: fitting within 340 x 400, width + 4 at most 344.
  static QSizeF noteTipLabelSize(const QString& text, const QFont& font, bool wrap);

  // Column identifiers ("col0", "marker", "count", ...), one per column.
  void setColumnIdentifiers(const QStringList& ids);
  QStringList columnIdentifiers() const { return ids_; }
  int columnForIdentifier(const QString& id) const { return int(ids_.indexOf(id)); }
  void setColumnMinimumWidth(const QString& id, int w) { minWidths_[id] = w; }
  void setIntercellSpacing(double w) { intercell_ = w; }
  // The row whose cell is being edited, -1 for none.
  long editedRow() const { return state() == EditingState ? currentIndex().row() : -1; }
  // Gives "col0" all width the other columns leave.
  void layoutNameColumn();

  // The tip logic for a pointer at a viewport point (screen point given).
  void pointerMovedTo(const QPointF& viewportPoint, const QPointF& screenPoint);

  // The selection bar drawn under a row's cells.
  static QRectF selectionBarRect(const QRectF& rowRect) { return rowRect.adjusted(4, 1.5, -4, -1.5); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void leaveEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool viewportEvent(QEvent*) override;
  bool event(QEvent*) override;

 private:
  void ensureTip();
  OrvantaColor selectionColor_;
  std::function<void(long, QMouseEvent*)> rightClick_;
  std::function<void(long)> rowClicked_;
  std::function<QString(long)> noteForRow_;
  std::function<QRectF(long)> noteIconRect_;
  std::function<QString(long, QPointF)> syncTip_;
  OrvantaNoteTipWindow* tip_ = nullptr;
  long noteTipRow_ = -1;
  long noteTipKind_ = 0;
  QStringList ids_;
  QHash<QString, int> minWidths_;
  double intercell_ = 0;
  bool inLayout_ = false;
};
