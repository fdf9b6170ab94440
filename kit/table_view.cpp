/*
 * Extends a table view with its own selection bar, row click callbacks, a floating tip and a
 * column that fills the spare width. Pointer moves go to pointerMovedTo, which picks a tip text
 * and anchor; orvantaShowNoteTip then measures, places and shows a single tip window that is
 * created on first use and reused. noteTipRow_ and noteTipKind_ remember what the tip shows, so
 * small moves do not rebuild it. Column resizes, viewport resizes and new identifiers all lead to
 * layoutNameColumn.
 */
#include "kit/table_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include "kit/geometry.h"
#include "platform/screen/screen.h"

OrvantaNoteTipWindow::OrvantaNoteTipWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      rounded_(orvanta::screen::composesTranslucentWindows()) {
  // Without translucent windows the areas outside rounded corners could not show what is behind,
  // so the tip is then drawn square.
  if (rounded_) setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(100, 30);
  label_ = new QLabel(this);
  label_->setFont(orvanta_system_font(12));
  label_->setTextFormat(Qt::PlainText);
  label_->setTextInteractionFlags(Qt::NoTextInteraction);
  label_->setAutoFillBackground(false);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void OrvantaNoteTipWindow::setColors(const QColor& bg, const QColor& border, const QColor& text) {
  bg_ = bg;
  border_ = border;
  QPalette p = label_->palette();
  p.setColor(QPalette::WindowText, text);
  label_->setPalette(p);
  update();
}

void OrvantaNoteTipWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(border_, 1));
  p.setBrush(bg_);
  const double radius = rounded_ ? 8 : 0;
  // The half-pixel inset centres the one-pixel border on whole pixels, inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QStyleOptionViewItem OrvantaTableCellDelegate::plainOption(const QStyleOptionViewItem& option) {
  QStyleOptionViewItem o = option;
  // With these states removed the style draws no highlight or focus frame of its own over the bar.
  o.state &= ~(QStyle::State_HasFocus | QStyle::State_Selected);
  return o;
}

void OrvantaTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, plainOption(option), index);
}

OrvantaTableView::OrvantaTableView(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new OrvantaTableCellDelegate(this));
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  // The platform's highlight never shows; the bar is drawn under the cells.
  QPalette p = palette();
  // Since this palette's highlight is now transparent, paintEvent takes its fallback colour from
  // the application palette.
  p.setColor(QPalette::Highlight, Qt::transparent);
  p.setColor(QPalette::HighlightedText, p.color(QPalette::Text));
  setPalette(p);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int col, int, int) {
    // A resize of col0 itself is ignored, as it would otherwise answer its own change.
    if (col != columnForIdentifier(QStringLiteral("col0"))) layoutNameColumn();
  });
}

// The tip is a window without a parent, so Qt does not delete it with the table.
OrvantaTableView::~OrvantaTableView() { delete tip_; }

void OrvantaTableView::setOrvantaSelectionColor(const OrvantaColor& c) {
  selectionColor_ = c;
  viewport()->update();
}

void OrvantaTableView::setGridColor(const QColor& c) {
  QPalette p = palette();
  p.setColor(QPalette::Mid, c);
  setPalette(p);
}

void OrvantaTableView::paintEvent(QPaintEvent* e) {
  {
    // The inner block ends this painter before the base class opens its own on the same viewport.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = selectionColor_ ? selectionColor_.color() : QApplication::palette().color(QPalette::Highlight);
    if (selectionModel() && model()) {
      const QModelIndexList rows = selectionModel()->selectedRows();
      // A set, so that a row with several selected cells gets one bar; a translucent colour filled
      // twice would come out darker.
      QSet<int> seen;
      for (const QModelIndex& ix : selectionModel()->selectedIndexes()) seen.insert(ix.row());
      for (const QModelIndex& ix : rows) seen.insert(ix.row());
      for (int r : seen) {
        const int y = rowViewportPosition(r);
        const int h = rowHeight(r);
        if (y + h < 0 || y > viewport()->height()) continue;
        QPainterPath path;
        path.addRoundedRect(selectionBarRect(QRectF(0, y, viewport()->width(), h)), 7, 7);
        p.fillPath(path, c);
      }
    }
  }
  QTableView::paintEvent(e);
}

void OrvantaTableView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    if (!rightClick_) return QTableView::mousePressEvent(e);
    const long row = rowAt(int(e->position().y()));
    // A right click on a selected row keeps the whole selection, so the handler can act on several
    // rows. Any other row is selected alone first.
    if (row >= 0 && selectionModel() && !selectionModel()->isRowSelected(int(row), QModelIndex())) {
      selectionModel()->select(model()->index(int(row), 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      // NoUpdate moves the current index without touching the selection just made.
      selectionModel()->setCurrentIndex(model()->index(int(row), 0), QItemSelectionModel::NoUpdate);
    }
    // The row is -1 when the click lands below the last row.
    rightClick_(row, e);
    e->accept();
    return;
  }
  const long row = rowAt(int(e->position().y()));
  // The base class emits selection signals whose handlers may change the rows or delete this view.
  // The row is therefore read beforehand, and the guarded pointer is checked before any member is
  // used again.
  QPointer<OrvantaTableView> self(this);
  QTableView::mousePressEvent(e);
  // A double click arrives as mouseDoubleClickEvent, so this is click count 1.
  if (self && e->button() == Qt::LeftButton && row >= 0 && rowClicked_) rowClicked_(row);
}

void OrvantaTableView::contextMenuEvent(QContextMenuEvent* e) {
  // The press has already run the right-click handler, so the context menu event that goes with it
  // is swallowed here and in the two event methods below.
  if (rightClick_) {
    e->accept();
    return;
  }
  QTableView::contextMenuEvent(e);
}

void OrvantaTableView::mouseMoveEvent(QMouseEvent* e) {
  QTableView::mouseMoveEvent(e);
  pointerMovedTo(e->position(), e->globalPosition());
}

// The text from syncTip_ takes precedence over the row's note, which shows only near its icon.
// Whatever matches neither hides the tip.
void OrvantaTableView::pointerMovedTo(const QPointF& pt, const QPointF& screenPt) {
  const long row = rowAt(int(pt.y()));
  if (row < 0) return orvantaHideNoteTip();
  if (syncTip_) {
    const QString s = syncTip_(row, pt);
    if (!s.isEmpty()) {
      if (noteTipRow_ == row && noteTipKind_ == 3 && noteTipVisible()) return;
      noteTipRow_ = row;
      noteTipKind_ = 3;
      // The anchor is a narrow box around the pointer: at (300, 200) it spans x 300 to 302 and is
      // centred on y 200.
      orvantaShowNoteTip(s, QRectF(screenPt.x(), screenPt.y() - 9, 2, 18), true);
      return;
    }
  }
  const QString note = noteForRow_ ? noteForRow_(row) : QString();
  const QRectF icon = noteIconRect_ ? noteIconRect_(row) : QRectF();
  // The icon answers 6 pixels beyond either side, so one from x 100 to 112 reacts from 94 to 118.
  if (!note.isEmpty() && !icon.isEmpty() && icon.adjusted(-6, 0, 6, 0).contains(pt)) {
    if (noteTipRow_ == row && noteTipKind_ == 1 && noteTipVisible()) return;
    noteTipRow_ = row;
    noteTipKind_ = 1;
    // The icon's rect is in viewport coordinates, while the tip is placed on the screen.
    const QPoint tl = viewport()->mapToGlobal(icon.topLeft().toPoint());
    orvantaShowNoteTip(note, QRectF(QPointF(tl), icon.size()), true);
    return;
  }
  orvantaHideNoteTip();
}

void OrvantaTableView::wheelEvent(QWheelEvent* e) {
  orvantaHideNoteTip();
  QTableView::wheelEvent(e);
}

void OrvantaTableView::leaveEvent(QEvent* e) {
  orvantaHideNoteTip();
  QTableView::leaveEvent(e);
}

bool OrvantaTableView::viewportEvent(QEvent* e) {
  // The pointer can leave the viewport for a header or scroll bar while still inside the table.
  if (e->type() == QEvent::Leave) orvantaHideNoteTip();
  // A scroll bar that comes or goes changes the width the name column fills.
  if (e->type() == QEvent::Resize) {
    // The base class handles the new size first, then the column is fitted to it.
    const bool r = QTableView::viewportEvent(e);
    layoutNameColumn();
    return r;
  }
  if (e->type() == QEvent::ContextMenu && rightClick_) {
    e->accept();
    return true;
  }
  return QTableView::viewportEvent(e);
}

bool OrvantaTableView::event(QEvent* e) {
  // Leaving its window (reparented or hidden) hides the tip.
  if (e->type() == QEvent::ParentAboutToChange || e->type() == QEvent::Hide) orvantaHideNoteTip();
  if (e->type() == QEvent::ContextMenu && rightClick_) {
    e->accept();
    return true;
  }
  return QTableView::event(e);
}

void OrvantaTableView::ensureTip() {
  if (!tip_) tip_ = new OrvantaNoteTipWindow();
}

bool OrvantaTableView::noteTipVisible() const { return tip_ && tip_->isVisible(); }

// Four pixels of slack are added to the rounded width, up to 344: a text 100.3 wide gives 105, and
// an unwrapped one of 500 gives 344.
QSizeF OrvantaTableView::noteTipLabelSize(const QString& text, const QFont& font, bool wrap) {
  QFontMetricsF fm(font);
  const QRectF r = fm.boundingRect(QRectF(0, 0, 340, 400), (wrap ? Qt::TextWordWrap : 0) | Qt::AlignLeft, text);
  return QSizeF(std::min(std::ceil(r.width()) + 4, 344.0), std::ceil(r.height()));
}

// The tip goes right of the anchor, centred on its height, and flips left when it would pass the
// screen's edge. For an anchor from x 300 to 302 and a tip 200 wide, x is 312, or 90 if the screen
// ends at 500. Without a screen rect neither correction is made.
QRectF OrvantaTableView::noteTipFrame(const QSizeF& s, const QRectF& a, std::optional<QRectF> vis) {
  double x = a.right() + 10;
  double y = a.center().y() - s.height() / 2;
  if (vis) {
    if (x + s.width() > vis->right()) x = a.left() - 10 - s.width();
    if (y < vis->top() + 4) y = vis->top() + 4;
    if (y + s.height() > vis->bottom() - 4) y = vis->bottom() - 4 - s.height();  // the bottom rule wins
  }
  return QRectF(x, y, s.width(), s.height());
}

void OrvantaTableView::orvantaShowNoteTip(const QString& text, const QRectF& anchor, bool wrap) {
  ensureTip();
  QLabel* l = tip_->label();
  l->setWordWrap(wrap);
  const bool dark = orvanta_theme_application_is_dark();
  if (dark)
    tip_->setColors(QColor::fromRgbF(0.13f, 0.14f, 0.16f), QColor::fromRgbF(0.32f, 0.34f, 0.38f),
                    QColor::fromRgbF(0.96f, 0.96f, 0.96f));
  else
    tip_->setColors(Qt::white, QColor(0xD6, 0xDD, 0xE6), QColor(0x1C, 0x27, 0x33));
  l->setText(text);
  // Measured in the label's own font, so that the text fits the geometry it gets. The window adds
  // 8 pixels on each side: a label of 105 by 15 makes a tip of 121 by 31.
  const QSizeF ls = noteTipLabelSize(text, l->font(), wrap);
  l->setGeometry(8, 8, int(ls.width()), int(ls.height()));
  const QSizeF ws(ls.width() + 16, ls.height() + 16);
  // A window has no handle until its native window exists; the primary screen serves then.
  QScreen* screen = window() && window()->windowHandle() ? window()->windowHandle()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  std::optional<QRectF> vis;
  if (screen) vis = QRectF(screen->availableGeometry());
  const QRectF f = noteTipFrame(ws, anchor, vis);
  tip_->setGeometry(f.toRect());
  tip_->show();
  tip_->raise();
  tip_->update();
}

void OrvantaTableView::orvantaHideNoteTip() {
  // No real row equals -1, so the next move over a tip area shows the tip afresh.
  noteTipRow_ = -1;
  if (tip_) tip_->hide();
}

void OrvantaTableView::setColumnIdentifiers(const QStringList& ids) {
  ids_ = ids;
  layoutNameColumn();
}

void OrvantaTableView::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  layoutNameColumn();
}

// Gives col0 the width the other columns leave, and only when the marker and count columns exist
// too. With a viewport of 600, four columns, 200 taken by the others and intercell_ at 3, the
// target is 600 - 18 - 200 - 9 = 373. The minimum width wins when less is left, so the columns may
// then exceed the viewport.
void OrvantaTableView::layoutNameColumn() {
  if (inLayout_ || !model()) return;
  const int c0 = columnForIdentifier(QStringLiteral("col0"));
  if (c0 < 0 || columnForIdentifier(QStringLiteral("marker")) < 0 || columnForIdentifier(QStringLiteral("count")) < 0)
    return;
  const double W = viewport()->width();
  if (W <= 0) return;
  const int n = model()->columnCount();
  double S = 0;
  for (int c = 0; c < n; ++c)
    if (c != c0) S += columnWidth(c);
  const int minW = minWidths_.value(QStringLiteral("col0"), horizontalHeader()->minimumSectionSize());
  const double target = std::max<double>((W - 18) - S - std::max(1, n - 1) * intercell_, minW);
  // Differences of up to half a pixel are left alone, since widths are whole pixels and setting
  // them again would gain nothing.
  if (std::abs(columnWidth(c0) - target) > 0.5) {
    // The flag turns away calls that the width change itself may set off, such as through a
    // viewport resize.
    inLayout_ = true;
    setColumnWidth(c0, int(std::lround(target)));
    inLayout_ = false;
  }
}
