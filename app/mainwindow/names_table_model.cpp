/*
 * Presents the window's display rows to Qt as a flat table. Only the column identifiers and titles
 * are held here; row counts, texts and edits go to the window on each call, so a change there
 * shows only after a refresh is signalled. reload() is for rows that come, go or move, and the two
 * refresh methods are for new contents in the same rows. Titles are emptied by
 * setColumnIdentifiers(), so setHeaderTitles() has to follow it. Columns are told apart by
 * identifier, except that a heading's text sits in column 0.
 */
#include "app/mainwindow/names_table_model.h"

#include "base/qt/qt_text.h"
#include "kit/control_factory.h"
#include "kit/theme.h"
#include "app/mainwindow/main_window.h"

namespace {
// Pairs of column identifier and tooltip. A column without a pair here gets no tooltip.
const char* kHeaderTips[][2] = {
    {"marker", "Segment markers. Click a row's cell to flag where a segment started."},
    {"col0",
     "Folder/file name for each person. Green = has photos. Click header to sort; double-click a row for its "
     "settings."},
    {"count", "Number of photos on disk for this name (all its folders, including suffix-tagged ones)."},
    {"backup", "Photos safely copied to the backup folder (done/total). Hover a cell for details."},
    {"online",
     "This device's photos on Orvanta Media (uploaded/total). Hover a cell for waiting, error, and deleted-online "
     "details."},
};
}  // namespace

OrvantaNamesTableModel::OrvantaNamesTableModel(OrvantaMainWindow& window) : _window(window) {}

void OrvantaNamesTableModel::setColumnIdentifiers(const QStringList& ids) {
  beginResetModel();
  _ids = ids;
  // The old titles belonged to the old columns. One empty title for each column also means that
  // setting the former titles again counts as a change and is announced.
  _titles = QStringList();
  for (int i = 0; i < ids.size(); ++i) _titles << QString();
  endResetModel();
}

void OrvantaNamesTableModel::setHeaderTitles(const QStringList& titles) {
  // The same titles again (each filed photo asks) draw nothing anew.
  if (titles == _titles) return;
  _titles = titles;
  // Without columns the last section would be -1, which is no valid range.
  if (!_ids.isEmpty()) emit headerDataChanged(Qt::Horizontal, 0, int(_ids.size()) - 1);
}

// Nothing happens between the two calls because the rows live in the window's display. The reset
// makes views drop their selection and read everything again.
void OrvantaNamesTableModel::reload() {
  beginResetModel();
  endResetModel();
}

// Each matching column is signalled by itself, since the named columns need not be neighbours and
// one range would take in those between. With no rows the last index would be row -1, hence the
// early return.
void OrvantaNamesTableModel::refreshColumns(const QStringList& ids) {
  const int rows = rowCount();
  if (rows == 0) return;
  for (int c = 0; c < _ids.size(); ++c)
    if (ids.contains(_ids[c])) emit dataChanged(index(0, c), index(rows - 1, c), {Qt::DisplayRole});
}

void OrvantaNamesTableModel::refreshRow(int displayRow) {
  if (displayRow < 0 || displayRow >= rowCount() || _ids.isEmpty()) return;
  emit dataChanged(index(displayRow, 0), index(displayRow, int(_ids.size()) - 1), {Qt::DisplayRole});
}

// A valid parent has no children, as Qt expects of a table.
int OrvantaNamesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_window.display().numberOfRows());
}

int OrvantaNamesTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_ids.size());
}

QVariant OrvantaNamesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= _ids.size()) return {};
  // Editing reads the same text as display, so the editor opens with what the cell shows. Fonts
  // and colours are not answered here; the delegate sets them.
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::TextAlignmentRole) return {};
  const auto& display = _window.display();
  const long row = index.row();
  QString id = _ids[index.column()];
  if (role == Qt::TextAlignmentRole) {
    if (display.isHeadingDisplayRow(row) || id == QLatin1String("col0"))
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    return int(Qt::AlignCenter);
  }
  // A heading spans the whole row from the first column.
  if (display.isHeadingDisplayRow(row) && index.column() == 0) id = QString();
  // The callback supplies sync texts, which come from the window. It is given a model row, not the
  // display row this method was asked about.
  const std::string text = display.cellText(_window.host().rows(), row, ns_to_std(id),
                                            [this](int64_t m, std::string_view column) {
                                              return _window.syncCellTextForModelRow(long(m), column);
                                            });
  return std_to_ns(text);
}

QVariant OrvantaNamesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= _ids.size()) return {};
  const QString& id = _ids[section];
  // The title list may be shorter than the columns, as setHeaderTitles() takes a list of any
  // length.
  if (role == Qt::DisplayRole) return section < _titles.size() ? _titles[section] : QString();
  if (role == Qt::DecorationRole && id == QLatin1String("marker")) {
    // Empty when the symbol is not shipped.
    if (auto img = symbolImage(QStringLiteral("bookmark.fill"), 9, OrvantaTheme::orangeColor())) return img->pixmap();
    return {};
  }
  if (role == Qt::ToolTipRole) {
    for (const auto& tip : kHeaderTips)
      if (id == QLatin1String(tip[0])) return QString::fromUtf8(tip[1]);
    return {};
  }
  if (role == Qt::TextAlignmentRole)
    return id == QLatin1String("col0") ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
  return {};
}

// The invalid index stands for the empty space, so a drop there can be accepted. A heading is
// enabled only: it cannot be selected, dragged, edited or dropped on.
Qt::ItemFlags OrvantaNamesTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;  // below the rows
  if (_window.display().isHeadingDisplayRow(index.row())) return Qt::ItemIsEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  if (index.column() < _ids.size() && _ids[index.column()] == QLatin1String("col0")) f |= Qt::ItemIsEditable;
  return f;
}

// The row passed on is the display row. The window decides whether the edit is taken, and its
// answer goes back to the view.
bool OrvantaNamesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || index.column() >= _ids.size()) return false;
  return _window.setEditedName(index.row(), _ids[index.column()], value.toString());
}
