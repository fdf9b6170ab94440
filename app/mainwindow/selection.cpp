// The names table's selection: which rows are selected, what a new
// selection and a click on a row change (the highlighted person, the saved
// row, test mode, Veriz Arad's holding, the totals of several), and the
// moves of the selection by key.
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "kit/table_view.h"

using namespace orvanta::window_widgets;

// Keeps the table's selection, counted in display rows, in step with the host's selectedRow,
// counted in rows of the list; _display translates between them. The moves here set the table's
// current index, and tableViewSelectionDidChange brings the new row to the host, saves it and
// refreshes what depends on it. It does nothing while _reloading is set. A row that is not
// displayed clears the table's selection but leaves selectedRow alone, so the two can differ on
// purpose.
void OrvantaMainWindow::selectModelRowIfVisible(long modelRow, bool scroll) {
  if (!_table || !_table->selectionModel()) return;
  const long d = _display.displayRowForModelRow(modelRow);
  if (d < 0) {
    _table->clearSelection();
    return;
  }
  const QModelIndex index = _tableModel->index(int(d), 0);
  // Current index and selection are set in one call, because tableSelectedRow believes the current
  // row only if it is selected too.
  _table->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (scroll) _table->scrollTo(index);
}

// The clicked row's number is not used: all the click does here is end a running search.
void OrvantaMainWindow::wireTableRowClick() {
  if (!_table) return;
  std::weak_ptr<int> alive = _alive;
  _table->setOrvantaRowClicked([this, alive](long) {
    if (alive.expired()) return;
    if (isSearchActive()) clearSearch();
  });
}

long OrvantaMainWindow::tableSelectedRow() const {
  if (!_table || !_table->selectionModel()) return -1;
  const QModelIndex current = _table->selectionModel()->currentIndex();
  // The current row can be one that was just deselected. With 2, 5 and 9 selected and 7 current,
  // the answer is 9, the last of the sorted rows.
  if (current.isValid() && _table->selectionModel()->isRowSelected(current.row(), {})) return current.row();
  const auto rows = tableSelectedRows();
  return rows.empty() ? -1 : rows.back();
}

std::vector<long> OrvantaMainWindow::tableSelectedRows() const {
  std::vector<long> out;
  if (!_table || !_table->selectionModel()) return out;
  for (const QModelIndex& i : _table->selectionModel()->selectedRows()) out.push_back(i.row());
  // Qt promises no order for the selected rows, and tableSelectedRow relies on the last being the
  // lowest on screen.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<QString> OrvantaMainWindow::selectedQueueItemName() {
  int64_t selected = _host.selectedRow();
  const auto name = orvantaSelectedQueueItemName(rowsOf(_host), _display.modelRowForDisplayRow(tableSelectedRow()),
                                                 selected);
  // Written back even when no name was found, so the host keeps whatever row the lookup left in
  // the variable.
  _host.selectedRow() = long(selected);
  if (!name) return std::nullopt;
  return std_to_ns(*name);
}

void OrvantaMainWindow::tableViewSelectionDidChange() {
  if (_reloading) return;
  auto& rows = rowsOf(_host);
  const long m = _display.modelRowForDisplayRow(tableSelectedRow());
  // A heading or an empty selection fails this test: the host keeps its last person, and just the
  // refreshing below runs.
  if (m >= 0 && m < long(rows.size())) {
    _host.selectedRow() = m;
    // A reconnect selects the saved row again, so the saved row must follow
    // every selection, keyboard moves included, or photos go to someone else.
    _host.savePersistentPaths();
    if (_host.testShotMode()) _host.setTestShotMode(false, QStringLiteral("a name was selected"));
    if (_host.stageHolding()) {
      // Ended before the chip is refreshed, so the chip is drawn from the new state.
      _host.endStageHolding();
      _host.refreshStageChip();
      if (!rows[size_t(m)].empty())
        _host.setStatus(qs("Filing to %1 by hand — Veriz Arad takes over again at the next performer.")
                            .arg(std_to_ns(rows[size_t(m)][0])),
                        QStringLiteral("neutral"));
    }
  }
  adoptTagsFromSelectedRow();
  const long count = selectedRowCount();
  auto headsUp = orvantaTagsHeadsUp(rows, _host.selectedRow(), count,
                                    [this](const std::string& n) { return _host.suffixedFolderNameFor(n); });
  if (headsUp) _host.setStatus(std_to_ns(*headsUp), QStringLiteral("busy"));
  syncNoteFieldToSelection();
  _host.updatePathLabels();
  // Comes after the notices above, so with several rows selected the totals are the status that
  // stays.
  showSelectionTotalsIfMultiple();
  // With several rows, or with the range bar active, the photo on show is left alone.
  if (!_host.rangeBarActive() && count == 1) previewSelectedRowFolder();
  _host.refreshCounterDisplayForSelection();
  updateNameColumnCount();
  if (_host.importActive()) _host.updateImportControls();
}

void OrvantaMainWindow::tableClicked(int column, int displayRow) {
  const QStringList& cols = _tableModel->columnIdentifiers();
  // A column outside the list gives an empty identifier: still a click, but never one on the
  // marker.
  tableClickedOn(column >= 0 && column < cols.size() ? cols[column] : QString(),
                 long(_display.modelRowForDisplayRow(displayRow)));
}

// m is the clicked row, which need not be the selected one: the marker is switched on m, while the
// host follows the selection.
void OrvantaMainWindow::tableClickedOn(const QString& columnIdentifier, long m) {
  auto& rows = rowsOf(_host);
  if (m >= 0 && m < long(rows.size()) && columnIdentifier == QLatin1String("marker")) {
    auto& row = rows[size_t(m)];
    orvantaRowSetMarker(row, !orvantaRowMarker(row));
    _host.saveGridToDisk();
    // The row was changed directly, without the model announcing it, so the table has to be told
    // to repaint.
    if (_table) _table->viewport()->update();
  }
  const long sel = _display.modelRowForDisplayRow(tableSelectedRow());
  if (sel >= 0 && sel < long(rows.size())) _host.selectedRow() = sel;
  _host.savePersistentPaths();
  syncNoteFieldToSelection();
  if (!showSelectionTotalsIfMultiple()) _host.refreshReadyStatusIfIdle();
  _host.updatePathLabels();
  _host.updateControls();
}

// Steps in display rows, and several selected rows shrink to the target. Without a target the
// selection stays.
void OrvantaMainWindow::moveGridSelectionBy(long step) {
  const auto target = _display.moveTarget(step, tableSelectedRow());
  if (!target || !_table) return;
  const QModelIndex index = _tableModel->index(int(*target), 0);
  _table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  _table->scrollTo(index);
}

// True means that the totals were written to the status, so tableClickedOn leaves it alone. The
// rows passed on are display rows, not rows of the list.
bool OrvantaMainWindow::showSelectionTotalsIfMultiple() {
  std::vector<int64_t> selected;
  for (long r : tableSelectedRows()) selected.push_back(r);
  const auto status = _display.selectionTotalsStatus(rowsOf(_host), selected);
  if (!status) return false;
  _host.setStatus(std_to_ns(*status), QStringLiteral("neutral"));
  return true;
}
