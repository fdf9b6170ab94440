// The list pane as built, and its display rows: the search field and its
// buttons, the All / Flagged / Notes / Sync tabs, the names table with its
// columns and their titles, the count line, the drop zone of an empty list,
// the search's filter and the column's sort.
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/name_cells.h"
#include "app/mainwindow/names_table_model.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/table_view.h"
#include "kit/text_field.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "list/name_order.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"

using namespace orvanta::window_widgets;

namespace {

// The localized, case-insensitive order of names; each name's collation key
// is made once and kept across rebuilds (main thread only).
OrvantaLocalizedNameOrder& localizedNameOrder() {
  // Built on first use and then shared by every rebuild; makeListKeys may replace its contents
  // with an order prepared by the worker.
  static OrvantaLocalizedNameOrder order;
  return order;
}

// A plain function, so that applySearchFilter can hand it to the display's rebuild as the ranking
// to use.
std::vector<int64_t> localizedNameRanks(const std::vector<std::string_view>& names) {
  return localizedNameOrder().ranks(names);
}

// From this many names a loaded list's search and sort keys are made off the
// main thread; fewer take a millisecond or so here.
constexpr std::size_t kKeysAheadFrom = 1000;

}  // namespace

// Builds the pane's widgets as children of _leftPane, which must exist already. Order matters near
// the end: the columns need the table and its model, and updateFilterButton needs the tab buttons.
void OrvantaMainWindow::buildListPane() {
  std::weak_ptr<int> alive = _alive;
  _searchField = new OrvantaTextField(_leftPane);
  _searchField->setPlaceholderText(QStringLiteral("Search by name..."));
  styleTextFieldBox(_searchField);
  _searchField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // textEdited fires for typing but not for setText, so code that changes the search text has to
  // apply the filter itself, as clearSearch does.
  QObject::connect(_searchField, &QLineEdit::textEdited, this, [this] { searchTextChanged(); });
  _addSearchButton = makeButton(QStringLiteral("+"), [](OrvantaButton*) {}, _leftPane);
  _addSearchButton->setToolTip(QStringLiteral("Add the search text as a new name"));
  _clearSearchButton = makeButton(qs("×"), [this](OrvantaButton*) { clearSearch(); }, _leftPane);
  _clearSearchButton->setToolTip(QStringLiteral("Clear the search and go back to the highlighted name"));
  _clearSearchButton->hide();
  const char* tabs[] = {"All", "Flagged", "Notes"};
  const char* tips[] = {nullptr, "Only names with a segment flag", "Only names with a note"};
  // The index doubles as the filter number: tabClicked stores the button's "orvantaTag" in
  // _captureFilter, so All is 0, Flagged 1 and Notes 2. Sync, built below, takes 3.
  for (int i = 0; i < 3; ++i) {
    auto* b = makeButton(QLatin1String(tabs[i]), [this](OrvantaButton* s) { tabClicked(s->property("orvantaTag").toInt()); },
                         _leftPane);
    b->setProperty("orvantaTag", i);
    if (tips[i]) b->setToolTip(QLatin1String(tips[i]));
    _tabButtons.push_back(b);
  }
  _syncTabButton = makeButton(QStringLiteral("Sync"), [this](OrvantaButton*) { tabClicked(3); }, _leftPane);
  _syncTabButton->setProperty("orvantaTag", 3);
  _syncTabButton->setToolTip(
      qs("Backup and Orvanta Media status per name — hover a cell for the reason behind any mismatch"));
  // Each status notification replaces the whole folder map. A "folders" value that is missing or
  // of another type becomes an empty map, and the tags kept beside the old map are dropped with
  // it.
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QStringLiteral("OrvantaOnlineSyncStatus"), this, [this, alive](const OrvantaNotification& n) {
        if (alive.expired()) return;
        const QVariant folders = n.userInfo.value(QStringLiteral("folders"));
        _onlineSyncFolders = folders.typeId() == QMetaType::QVariantMap ? folders.toMap() : QVariantMap();
        _onlineSyncFoldersTags.reset();
        _onlineSyncConfigured = n.userInfo.value(QStringLiteral("configured")).toBool();
        refreshSyncCells();
      });
  _itemsCountLabel = label(QString(), _leftPane, orvanta_system_font(12), orvanta_theme_help(),
                           Qt::AlignRight | Qt::AlignVCenter);
  _itemsCountLabel->setElideMode(Qt::ElideMiddle);
  // White on the light look's deep orange; the dark look's orange is light,
  // and takes the dark ink the contrast rule picks.
  const OrvantaColor orange = OrvantaTheme::orangeColor();
  const OrvantaColor onOrange = OrvantaColor::dynamic(QStringLiteral("OrvantaOnWarning"),
                                                      orvanta_contrast_title_color(orange.resolve(false)),
                                                      orvanta_contrast_title_color(orange.resolve(true)));
  _notReviewedBanner = label(QString(), _leftPane, orvanta_semibold_system_font(11), onOrange);
  _notReviewedBanner->setWordWrap(true);
  _notReviewedBanner->setContentsMargins(6, 2, 6, 2);  // the text keeps off the rounded edge
  OrvantaLayer::of(_notReviewedBanner)->background = OrvantaTheme::orangeColor();
  OrvantaLayer::of(_notReviewedBanner)->cornerRadius = 6;
  _notReviewedBanner->hide();
  _noteField = new OrvantaTextField(_leftPane);
  styleTextFieldBox(_noteField);
  _noteField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Uses textEdited again, so filling the field from code when the selection moves does not count
  // as the user writing a note.
  QObject::connect(_noteField, &QLineEdit::textEdited, this, [this] { noteTextChanged(); });
  setNotePlaceholder(qs("Note for the selected name — saves automatically"));
  _exportButton = makeButton(QStringLiteral("Export"), [](OrvantaButton*) {}, _leftPane);
  _exportButton->setToolTip(QStringLiteral("Export the whole list (names and notes) to a CSV file"));

  _table = new OrvantaTableView(_leftPane);
  _tableModel = new OrvantaNamesTableModel(*this);
  // QTableView does not take ownership of its model. The parent set here makes the model go away
  // with the table.
  _tableModel->setParent(_table);
  _table->setModel(_tableModel);
  _table->horizontalHeader()->setSectionsMovable(false);
  _table->setAlternatingRowColors(false);
  _table->setShowGrid(false);
  OrvantaLayer::of(_table)->background = OrvantaTheme::cardBackgroundColor();
  _table->setOrvantaSelectionColor(OrvantaTheme::tableSelectionColor());
  // The table asks by display row while notes are stored by model row. Rows with no person, or
  // with fewer than two cells, answer with an empty string.
  _table->setOrvantaNoteForRow([this, alive](long row) -> QString {
    if (alive.expired()) return {};
    const long m = _display.modelRowForDisplayRow(row);
    const auto& rows = rowsOf(_host);
    if (m < 0 || m >= long(rows.size()) || rows[size_t(m)].size() < 2) return {};
    return std_to_ns(rows[size_t(m)][1]);
  });
  _table->setItemDelegate(new OrvantaNamesCellDelegate(*this, _table));
  _table->setOrvantaNoteIconRectForRow([this, alive](long row) -> QRectF {
    if (alive.expired()) return {};
    return noteIconRectForDisplayRow(row);
  });
  // Only the x position is needed, as the row is already given. The column index is checked
  // against the identifiers because columnAt returns -1 beyond the last column.
  _table->setOrvantaSyncTipForRowPoint([this, alive](long row, QPointF p) -> QString {
    if (alive.expired() || !_syncViewActive || !_table || !_tableModel) return {};
    const int column = _table->columnAt(int(p.x()));
    const QStringList& ids = _tableModel->columnIdentifiers();
    if (column < 0 || column >= ids.size()) return {};
    return syncCellTooltip(ids[column], row).value_or(QString());
  });
  _table->verticalHeader()->setDefaultSectionSize(34);
  _table->verticalHeader()->hide();
  _table->setIntercellSpacing(6);
  _table->setSelectionBehavior(QAbstractItemView::SelectRows);
  _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // One click only selects; a name is edited by a double click or the platform's edit key.
  _table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  _table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The selection model belongs to the model set above, so this connection has to come after
  // setModel, and another setModel call would need it made again.
  QObject::connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { tableViewSelectionDidChange(); });
  // Every click in the table, on a row or below the rows, ends in tableClicked.
  _table->viewport()->installEventFilter(this);
  wireTableRowClick();
  wireRowDrag();
  _tableScroll = _table;

  _emptyDropButton = new OrvantaDropZone(_leftPane);
  _emptyDropButton->setOnClick([this, alive] {
    if (!alive.expired()) _host.loadCSV();
  });
  // The same import as a drop on the table: the list is empty, so nothing is asked.
  _emptyDropButton->setOnDropPaths([this, alive](const QStringList& paths) {
    return !alive.expired() && importDroppedCSVPaths(paths);
  });

  // Columns are built only now, when the model, delegate and header settings are in place. This
  // also does the first reload of the table.
  rebuildTableColumns();
  updateEmptyState();

  _latestButton = makeButton(qs("↺"), [this](OrvantaButton*) { jumpToLastCapture(); }, _leftPane);
  _latestButton->setToolTip(QStringLiteral("Show the last photo taken"));
  updateFilterButton();
}

// Resets the model, merges the heading rows again and puts the highlight back. The earlier value
// of _reloading is restored rather than cleared, because applySearchFilter calls this with the
// flag already set and still needs it set on return.
void OrvantaMainWindow::reloadTable() {
  if (!_tableModel || !_table) return;
  const bool wasReloading = _reloading;
  _reloading = true;
  _tableModel->reload();
  // Spans belong to row numbers, not to people. Without clearing them, a name that moves to an old
  // heading's row would be drawn across all columns.
  _table->clearSpans();
  for (long r = 0; r < _display.numberOfRows(); ++r)
    if (_display.isHeadingDisplayRow(r) && _tableModel->columnCount() > 1)
      _table->setSpan(int(r), 0, 1, _tableModel->columnCount());
  // A reset drops the table's selection; the highlighted person stays highlighted.
  selectModelRowIfVisible(_host.selectedRow(), false);
  _reloading = wasReloading;
  followSelectionInNoteField();
}

// Gives the selection as model rows, which do not change when a search or sort moves people to
// other display rows. That makes it fit for comparing before and after a rebuild.
std::vector<long> OrvantaMainWindow::selectedModelRows() const {
  std::vector<long> out;
  for (long r : tableSelectedRows()) out.push_back(long(_display.modelRowForDisplayRow(r)));
  return out;
}

// Prepares the search texts and collation keys for a loaded list, so the first search or sort need
// not make them. A list of 999 rows is done right here; one of 1000 goes to the worker.
void OrvantaMainWindow::makeListKeys() {
  const auto& rows = rowsOf(_host);
  // Raised on the short path too, so that a worker still busy with an earlier list finds its
  // number out of date and its result is thrown away.
  const uint64_t generation = ++_listKeysGeneration;
  if (rows.size() < kKeysAheadFrom) {
    _display.adoptSearchTexts(OrvantaTableDisplay::makeSearchTexts(rows));
    // The ranks themselves are not used. The call is made for the keys the shared order keeps for
    // later sorts.
    localizedNameOrder().ranks(OrvantaTableDisplay::sortNames(rows));
    return;
  }
  // The worker keys a copy of the names and notes; a row edited before the
  // keys arrive is keyed again when searched or sorted.
  std::vector<OrvantaDisplayRow> copy;
  // Only the first two cells are copied, name and note, and std::min keeps the range inside short
  // rows: a row of five cells gives two, a row of one gives one.
  copy.reserve(rows.size());
  for (const auto& r : rows)
    copy.emplace_back(r.begin(), r.begin() + std::ptrdiff_t(std::min<std::size_t>(r.size(), 2)));
  std::weak_ptr<int> alive = _alive;
  // The worker reads nothing but its own copy. It carries this along, but uses it only in the
  // block sent back to the main thread, after the alive check.
  auto work = [this, alive, generation, copy = std::move(copy)] {
    auto texts = std::make_shared<std::vector<OrvantaTableDisplay::SearchText>>(
        OrvantaTableDisplay::makeSearchTexts(copy));
    // A separate order object, because the shared one may be used on the main thread only. It is
    // moved into place there once its keys are done.
    auto order = std::make_shared<OrvantaLocalizedNameOrder>();
    order->ranks(OrvantaTableDisplay::sortNames(copy));
    orvanta::mainAsync([this, alive, generation, texts, order] {
      // Two reasons to drop the result: the window is gone, or makeListKeys ran again. alive is
      // tested first, since reading _listKeysGeneration needs a living window.
      if (alive.expired() || generation != _listKeysGeneration) return;
      _display.adoptSearchTexts(std::move(*texts));
      localizedNameOrder() = std::move(*order);
    });
  };
  // A runner, when one is set, receives the work instead of the utility queue and decides when and
  // where it runs.
  if (_listKeysRunner)
    _listKeysRunner(std::move(work));
  else
    orvanta::globalAsync(orvanta::QoS::Utility, std::move(work));
}

// The common path after a change of search text, tab, sort or names: rebuild the display rows,
// reload the table, then report a selection change only if the selected people differ.
void OrvantaMainWindow::applySearchFilter() {
  const QString text = _searchField ? _searchField->text() : QString();
  // A reload that ends with the same people selected is no selection change
  // (the table keeps its selection across a reload).
  const std::vector<long> before = selectedModelRows();
  // Sort mode 0 passes no ranking, so an unsorted list does not pay for collation.
  _display.rebuild(rowsOf(_host), ns_to_std(text), _display._sortMode != 0 ? localizedNameRanks : nullptr);
  // The flag marks selection signals raised by the reload as not the user's. It is lowered before
  // the comparison below, so a real change is reported as an ordinary one.
  _reloading = true;
  reloadTable();  // the highlighted person selected again too
  _reloading = false;
  // Compares people, not positions: if model row 7 moves from display row 12 to 3, both lists hold
  // 7 and nothing is reported. If the filter hides that person, the lists differ and the handler
  // runs.
  if (selectedModelRows() != before) tableViewSelectionDidChange();
  followSelectionInNoteField();
  if (_clearSearchButton) _clearSearchButton->setVisible(isSearchActive());
}

// The display decides what counts as a search, so the clear button and the return to the
// highlighted name follow one rule. A missing field means no search.
bool OrvantaMainWindow::isSearchActive() const {
  return _searchField && OrvantaTableDisplay::isSearchActive(ns_to_std(_searchField->text()));
}

// Both tests are needed: a window remembers its focusWidget() while another window is active,
// whereas hasFocus() is true only when the field really receives the keys.
bool OrvantaMainWindow::searchBoxHasFocus() const {
  return _searchField && _window && _window->focusWidget() == _searchField && _searchField->hasFocus();
}

// A box with text keeps the focus, so a search in progress is not interrupted.
void OrvantaMainWindow::releaseSearchBoxIfEmpty() {
  if (searchBoxHasFocus() && _searchField->text().isEmpty()) releaseSearchBox();
}

// After clearFocus the window itself takes the focus, so key presses go there and not to the
// search field.
void OrvantaMainWindow::releaseSearchBox() {
  if (!_searchField) return;
  _searchField->clearFocus();
  if (_window) _window->setFocus();
}

// setText does not raise textEdited, so the filter is applied by hand. It must run before the
// return, because the highlighted person may have no display row until the full list is back.
void OrvantaMainWindow::clearSearch() {
  if (_searchField) _searchField->setText(QString());
  applySearchFilter();
  returnToHighlightedName();
}

// The highlighted row may be negative or beyond the list, for example after the list was emptied,
// so it is checked before use.
void OrvantaMainWindow::returnToHighlightedName() {
  const long m = _host.selectedRow();
  if (m >= 0 && m < long(rowsOf(_host).size())) selectModelRowIfVisible(m, true);
}

// The filter number is stored first because both the button styling and the rebuild read it. Tag 3
// also turns the Sync columns on, and any other tag turns them off.
void OrvantaMainWindow::tabClicked(int tag) {
  _display._captureFilter = tag;
  setSyncViewActive(tag == 3);
  updateFilterButton();
  applySearchFilter();
  selectModelRowIfVisible(_host.selectedRow(), true);
}

// Draws the tab whose tag equals _captureFilter as armed and the rest as plain. The fills are
// fixed colours chosen for the current look, so this has to run again when light and dark change.
void OrvantaMainWindow::updateFilterButton() {
  std::vector<OrvantaButton*> tabs = _tabButtons;
  if (_syncTabButton) tabs.push_back(_syncTabButton);
  const bool dark = OrvantaTheme::isDarkMode();
  for (OrvantaButton* b : tabs) {
    const bool armed = b->property("orvantaTag").toInt() == _display._captureFilter;
    b->setBordered(false);
    auto* layer = OrvantaLayer::of(b);
    layer->cornerRadius = 9;
    layer->borderWidth = 0;
    const OrvantaColor fill = armed ? OrvantaColor::fixed(dark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 18))
                                    : OrvantaColor::fixed(Qt::transparent);
    layer->background = fill;
    b->setOrvantaBaseColor(fill);
    b->setTitleColor(armed ? OrvantaTheme::primaryTextColor() : orvanta_theme_help());
    b->setTitleFont(armed ? orvanta_semibold_system_font(12) : orvanta_system_font(12));
    b->setProperty("orvantaArmed", armed);
    layer->update();
  }
}

// The display changes its sort state and returns a status text. No text means the click changed
// nothing to show, and the list is left alone. Otherwise the titles are renewed and the list is
// rebuilt in the new order.
void OrvantaMainWindow::clickColumn(const QString& identifier) {
  auto status = _display.clickColumn(ns_to_std(identifier));
  if (!status) return;
  updateNameColumnCount();
  _host.setStatus(std_to_ns(*status), QStringLiteral("neutral"));
  applySearchFilter();
  selectModelRowIfVisible(_host.selectedRow(), true);
}

// Sets the columns for the current view: three normally, five with Backup and Online when the Sync
// view is active. The model and the table get the same identifiers in the same order, as sections
// are matched to them by index.
void OrvantaMainWindow::rebuildTableColumns() {
  if (!_table || !_tableModel) return;
  QStringList ids = {QStringLiteral("marker"), QStringLiteral("col0"), QStringLiteral("count")};
  if (_syncViewActive) ids << QStringLiteral("backup") << QStringLiteral("online");
  _tableModel->setColumnIdentifiers(ids);
  _table->setColumnIdentifiers(ids);
  _table->setColumnMinimumWidth(QStringLiteral("col0"), 160);
  auto* header = _table->horizontalHeader();
  header->setStretchLastSection(false);
  for (int i = 0; i < ids.size(); ++i) {
    const QString& id = ids[i];
    // Starting widths: 44 + 420 + 64 = 528 for the normal view, and 2 × 84 more, 696 in all, for
    // the Sync view.
    const int w = id == QLatin1String("marker") ? 44 : id == QLatin1String("count") ? 64 : id == QLatin1String("col0") ? 420 : 84;
    header->setSectionResizeMode(i, QHeaderView::Fixed);
    header->resizeSection(i, w);
  }
  header->setSectionsClickable(true);
  // This method runs more than once. Without the disconnect each run would add a connection, and
  // one header click would then change the sort several times.
  QObject::disconnect(header, &QHeaderView::sectionClicked, this, nullptr);
  QObject::connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    const QStringList& cols = _tableModel->columnIdentifiers();
    if (section >= 0 && section < cols.size()) clickColumn(cols[section]);
  });
  reloadTable();
  updateNameColumnCount();
  // "col0" starts at 420 again: fit it to the width the others leave.
  adjustTableColumnWidths();
}

// Renews the column titles and the count line together. Does nothing until the "col0" column
// exists.
void OrvantaMainWindow::updateNameColumnCount() {
  if (!_tableModel || !_tableModel->columnIdentifiers().contains(QStringLiteral("col0"))) return;
  QStringList titles;
  // One title is added per identifier, an empty one for the marker, so that titles and columns
  // stay in step by index.
  for (const QString& id : _tableModel->columnIdentifiers()) {
    if (id == QLatin1String("col0")) titles << std_to_ns(_display.nameColumnTitle());
    else if (id == QLatin1String("count")) titles << std_to_ns(_display.countColumnTitle());
    else if (id == QLatin1String("backup")) titles << QStringLiteral("Backup");
    else if (id == QLatin1String("online")) titles << QStringLiteral("Online");
    else titles << QString();
  }
  _tableModel->setHeaderTitles(titles);
  if (!_itemsCountLabel) return;
  QString longText;
  // A selection summary takes the count line's place, in the primary text colour. When the display
  // has none for the current selection, the line goes back to the whole list's figures in the
  // quieter help colour.
  const auto summary = selectionSummaryTooltip(&longText);
  if (summary) {
    _itemsCountLabel->setText(*summary);
    _itemsCountLabel->setTextColor(OrvantaTheme::primaryTextColor());
    _itemsCountLabel->setToolTip(longText);
  } else {
    const auto s = OrvantaTableDisplay::listSummary(rowsOf(_host));
    _itemsCountLabel->setText(std_to_ns(s.text));
    _itemsCountLabel->setTextColor(orvanta_theme_help());
    _itemsCountLabel->setToolTip(std_to_ns(s.tooltip));
  }
}

// Returns the short text and, if longText is not null, writes the long one there. With no summary,
// longText is left untouched.
std::optional<QString> OrvantaMainWindow::selectionSummaryTooltip(QString* longText) const {
  std::vector<int64_t> selected;
  for (long r : tableSelectedRows()) selected.push_back(r);
  auto s = _display.selectionSummary(rowsOf(const_cast<OrvantaMainWindowHost&>(_host)), selected);
  if (!s) return std::nullopt;
  if (longText) *longText = std_to_ns(s->longText);
  return std_to_ns(s->shortText);
}

// The earlier state is read first so that the edit which ends a search can be recognised. Going
// from "an" to an empty field returns to the highlighted name; typing a further letter does not.
// The layout comes last because the filter may have shown or hidden the clear button.
void OrvantaMainWindow::searchTextChanged() {
  const bool wasActive = _searchWasActive;
  applySearchFilter();
  _searchWasActive = isSearchActive();
  if (wasActive && !_searchWasActive) returnToHighlightedName();
  layoutPaneSubviews();
}
