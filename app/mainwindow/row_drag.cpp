// Dragging names in the names table: a name between two rows reorders the
// list, a name onto another person offers to move the photos, list files
// dropped from outside are imported.
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "base/qt/qt_text.h"
#include "kit/table_view.h"
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "platform/mainloop/main_queue.h"

namespace {

// A drag carries one name as its row number in the mime data, with a reference to the row kept in
// _dragRowRef, because the list can change before the drop. The table model hands Qt's calls on:
// mimeData to writeRowsForDrag, canDropMimeData to validateRowDrop and dropMimeData to
// acceptRowDrop, which looks the rows up anew. This type also tells the table's own drags from
// files that come from outside. Places arrive as display rows, headings included, and are
// translated before the list is changed.
const QString kRowType = QString::fromLatin1(kOrvantaRowDragType);

}  // namespace

void OrvantaMainWindow::wireRowDrag() {
  if (!_table) return;
  _table->setDragEnabled(true);
  _table->setAcceptDrops(true);
  _table->viewport()->setAcceptDrops(true);
  _table->setDropIndicatorShown(true);
  _table->setDragDropMode(QAbstractItemView::DragDrop);
  // Keeps the gaps between rows as drop places; reordering depends on them.
  _table->setDragDropOverwriteMode(false);
  _table->setDefaultDropAction(Qt::MoveAction);
  std::weak_ptr<int> alive = _alive;
  // While this function is empty, both drop methods refuse files from outside.
  _importDroppedListFiles = [this, alive](const QStringList& paths) {
    if (!alive.expired()) importDroppedCSVPaths(paths);
  };
}

// Carries just the first row it is given. mimeData sorts them, so a drag of rows 7, 3 and 5 takes
// 3. False means that no drag may start.
bool OrvantaMainWindow::writeRowsForDrag(const std::vector<long>& displayRows, QMimeData* data) {
  // Cleared before the checks, so a refused drag leaves no reference from the one before.
  _dragRowRef.reset();
  if (displayRows.empty() || !data) return false;
  const long m = _display.modelRowForDisplayRow(displayRows.front());
  const auto& rows = _host.rows();
  if (m < 0 || m >= long(rows.size())) return false;  // a heading
  data->setData(kRowType, QByteArray::number(qlonglong(m)));
  _dragRowRef = orvantaRowRef(rows, m);
  return true;
}

// Finds where the dragged name stands now, from the number in the data and the kept reference.
// Callers take a result below zero as not found.
long OrvantaMainWindow::draggedModelRow(const QMimeData* data) const {
  const std::string text = data->data(kRowType).toStdString();
  return long(orvantaDraggedRow(const_cast<OrvantaMainWindowHost&>(_host).rows(), text, _dragRowRef));
}

OrvantaDragOperation OrvantaMainWindow::validateRowDrop(const QMimeData* data, long displayRow,
                                                        OrvantaDropPosition position) const {
  if (!data) return OrvantaDragOperation::None;
  // Data without the row type can only be files, offered as a copy if at least one is a list file.
  if (!data->hasFormat(kRowType))
    return _importDroppedListFiles && !orvantaDroppedListFilePaths(data).isEmpty() ? OrvantaDragOperation::Copy
                                                                      : OrvantaDragOperation::None;
  // For a gap just the state of the table decides; whether the dragged row can still be found is
  // tested at the drop.
  if (position == OrvantaDropPosition::Above)
    return canReorderRows() ? OrvantaDragOperation::Move : OrvantaDragOperation::None;
  const long s = draggedModelRow(data);
  const long t = _display.modelRowForDisplayRow(displayRow);
  auto& host = const_cast<OrvantaMainWindowHost&>(_host);
  const auto strip = [&host](std::string_view n, std::set<std::string>* c) { return host.orvantaBaseName(n, c); };
  // Refuses a heading, the row itself and another row of the same person, compared by base name,
  // since there would be nobody else to move the photos to.
  if (s < 0 || t < 0 || t >= long(host.rows().size()) || s == t || orvantaRowsAreSamePerson(host.rows(), s, t, strip))
    return OrvantaDragOperation::None;
  return OrvantaDragOperation::Copy;
}

// With a search, a filter or another sort order, a gap between two shown rows does not stand for
// one place in the list.
bool OrvantaMainWindow::canReorderRows() const {
  return orvantaCanReorderRows(isSearchActive(), _display._captureFilter, _display._sortMode);
}

// True means the drop was dealt with, even if no row moved.
bool OrvantaMainWindow::acceptRowDrop(const QMimeData* data, long displayRow, OrvantaDropPosition position) {
  if (!data) return false;
  if (!data->hasFormat(kRowType)) {
    const QStringList paths = orvantaDroppedListFilePaths(data);
    if (paths.isEmpty() || !_importDroppedListFiles) return false;
    _importDroppedListFiles(paths);
    return true;
  }
  auto& rows = _host.rows();
  const long s = draggedModelRow(data);
  if (position == OrvantaDropPosition::Above) {
    if (!canReorderRows()) {
      _host.setStatus(QStringLiteral("To reorder rows, set the filter to Show: All, clear the search, and use "
                                     "original sort order."),
                      QStringLiteral("neutral"));
      return false;
    }
    if (s < 0) return false;
    // The gap is counted with headings, the list has none, so the headings before it are passed
    // along. d is a gap in the list, not a row.
    const long d = long(orvantaReorderTarget(displayRow, _display.headingsBeforeDisplayRow(displayRow),
                                             long(rows.size())));
    // The gaps on both sides of the dragged row leave it in place: row 3 dropped at gap 3 or 4
    // stays 3, and nothing is saved.
    if (d == s || d == s + 1) return true;
    // The new place can differ from the gap: row 1 put into gap 4 ends as row 3, because its old
    // place closes. So at, not d, is used from here on.
    const long at = long(orvantaMoveRow(rows, s, d));
    _dragRowRef = orvantaRowRef(rows, at);
    // Set before the saves, so that the new order and the selected row's new number are stored
    // together.
    _host.selectedRow() = at;
    _host.saveGridToDisk();
    _host.savePersistentPaths();
    applySearchFilter();
    selectModelRowIfVisible(at, true);
    return true;
  }
  const long t = _display.modelRowForDisplayRow(displayRow);
  if (s < 0 || t < 0 || t >= long(rows.size()) || s == t) return false;
  // The question comes after the drop has finished; the person is found again then.
  const OrvantaRowRef from = orvantaRowRef(rows, s);
  // Kept as text, not as a row number, which could stand for someone else when the question is
  // asked.
  const QString target = std_to_ns(rows[size_t(t)][0]);
  std::weak_ptr<int> alive = _alive;
  orvanta::mainAfter(0, [this, alive, from, target] {
    if (alive.expired()) return;
    const long row = long(orvantaResolveRowRef(_host.rows(), from));
    // Below zero the person has left the list in the meantime, and no question comes.
    if (row >= 0) _host.promptMoveFromRowToName(row, target);
  });
  return true;
}

// ---------------------------------------------------------------- the model's side

Qt::DropActions OrvantaNamesTableModel::supportedDragActions() const { return Qt::MoveAction | Qt::CopyAction; }
Qt::DropActions OrvantaNamesTableModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }

// List files from outside reach the table's own drop filter first (the
// list's import), so the view itself takes only row drags.
QStringList OrvantaNamesTableModel::mimeTypes() const { return {kRowType}; }

// The caller owns the returned data. Null tells Qt's view to start no drag, so the unused object
// is deleted here.
QMimeData* OrvantaNamesTableModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<long> displayRows;
  // Qt passes one index per cell, so a row turns up once for each column; that does no harm, as
  // just the first entry is used.
  for (const QModelIndex& i : indexes)
    if (i.isValid()) displayRows.push_back(i.row());
  std::sort(displayRows.begin(), displayRows.end());
  auto* data = new QMimeData;
  if (!_window.writeRowsForDrag(displayRows, data)) {
    delete data;
    return nullptr;
  }
  return data;
}

namespace {

// Qt's drop place: a row number between rows, an index for a drop onto a
// row, neither on the empty part of the table.
std::pair<long, OrvantaDropPosition> dropPlace(int row, const QModelIndex& parent, long rowCount) {
  if (row >= 0) return {row, OrvantaDropPosition::Above};
  if (parent.isValid()) return {parent.row(), OrvantaDropPosition::On};
  // The empty part counts as the gap after the last row: with 12 rows it gives 12, Above.
  return {rowCount, OrvantaDropPosition::Above};
}

}  // namespace

bool OrvantaNamesTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                             const QModelIndex& parent) const {
  const auto [r, position] = dropPlace(row, parent, rowCount());
  return _window.validateRowDrop(data, r, position) != OrvantaDragOperation::None;
}

// Works out the place the same way as canDropMimeData, so the drop lands where the pointer was
// told it could. The action and column are ignored in both.
bool OrvantaNamesTableModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                          const QModelIndex& parent) {
  const auto [r, position] = dropPlace(row, parent, rowCount());
  return _window.acceptRowDrop(data, r, position);
}
