/*
 * Builds the callbacks through which capture filing reaches the shell, the list, the main window,
 * the stage call and the backups. Each callback keeps a pointer to the application delegate and
 * asks it for the part it needs at the moment of the call, so the delegate has to outlive the
 * hooks, while the window may appear later. Callbacks that need the window test for it first and
 * otherwise do nothing or return a fallback. Names change here between Qt strings and the list's
 * std::string.
 */
#include "app/shell/capture_filing_wiring.h"
#include "stagecall/stage_call.h"

#include <QLineEdit>
#include <memory>

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "kit/control_factory.h"
#include "kit/theme.h"
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "app/shell/app_delegate.h"
#include "app/shell/target_choice.h"
#include "app/shell/main_window_host.h"
#include "app/shell/settings_window.h"
#include "backup/backup.h"
#include "platform/preferences/preferences.h"
#include "list/display/row_selection.h"
#include "tether/filing/filing_list_wiring.h"

namespace {

// The list facet's one list, behind the main window too.
OrvantaListModel* listModel(OrvantaAppDelegate* a) { return &a->list()._listData; }

// Null while there is no window, so callers look it up afresh on each call and test the result.
OrvantaMainWindow* window(OrvantaAppDelegate* a) { return a->shell().mainWindow(); }

}  // namespace

OrvantaFilingHooks orvanta_capture_filing_hooks(OrvantaAppDelegate& app) {
  OrvantaFilingHooks h;
  OrvantaAppDelegate* a = &app;

  // Shell.
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.showAlert = [a](const QString& title, const QString& message) { a->shell().showSheetWithTitleSoon(title, message); };
  h.runSheetWithTitle = [a](const QString& title, const QString& message, const QStringList& buttons, int destructive) {
    return static_cast<int>(a->shell().runSheetWithTitle(title, message, buttons, destructive, nullptr));
  };
  h.updateControls = [a] { a->shell().updateControls(); };
  h.scheduleReadyStatusRefresh = [a] { a->shell().scheduleReadyStatusRefresh(); };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.updateStorageLabel = [a] { a->shell().updateStorageLabel(); };
  h.savePersistentPaths = [a] { a->shell().savePersistentPaths(); };
  h.targetDir = [a] { return a->shell()._targetDir; };
  h.setTargetDir = [a](const QString& dir) { a->shell()._targetDir = dir; };
  h.selectFolder = [a] { a->targetChoice().selectFolder(); };
  h.targetFolderDidChange = [a] { a->tether().targetFolderDidChange(); };
  h.layoutSettingsContentSplit = [a] { a->shell().settings().layoutSettingsContentSplit(); };
  h.startNumberText = [a] { return a->shell().settings().startNumberText(); };
  h.setStartNumberText = [a](const QString& text) { a->shell().settings().setStartNumberText(text); };

  // Counter card.
  auto counter = std::make_shared<QString>(QStringLiteral("1"));  // until the window exists
  // The field's own text wins once the field exists. Before that the shared string answers; both
  // counter lambdas own it, so a text set early is read back here.
  h.counterText = [a, counter] {
    auto* w = window(a);
    return w && w->_counterField ? w->_counterField->text() : *counter;
  };
  // The string is written even when the field exists, which keeps the fallback at the last text
  // set through this hook.
  h.setCounterText = [a, counter](const QString& text) {
    *counter = text;
    if (auto* w = window(a); w && w->_counterField) w->_counterField->setText(text);
  };
  h.hasCounterCardTitle = [a] { return window(a) && window(a)->_counterCardTitle; };
  // Only the word "orange" selects the orange colour; other words, the empty one included, give
  // the help colour.
  h.setCounterCardTitle = [a](const QString& title, const QString& colour, const QString& tooltip) {
    auto* w = window(a);
    if (!w || !w->_counterCardTitle) return;
    w->_counterCardTitle->setText(title);
    w->_counterCardTitle->setTextColor(colour == QLatin1String("orange") ? OrvantaTheme::orangeColor()
                                                                         : orvanta_theme_help());
    w->_counterCardTitle->setToolTip(tooltip);
  };

  // List: rows, tags and the grid store.
  h.selectedRow = [a] { return a->list()._selectedRow; };
  h.setSelectedRow = [a](long r) { a->list()._selectedRow = r; };
  // The table's selection is a display row, which sorting and filtering can set apart from the
  // model row, so it is mapped before it is returned. Without a window the answer is -1.
  h.tableSelectedModelRow = [a]() -> long {
    auto* w = window(a);
    return w ? static_cast<long>(w->display().modelRowForDisplayRow(w->tableSelectedRow())) : -1;
  };
  // Without a window the name is worked out from the list's rows and its stored selection. An
  // empty string stands for no selected item.
  h.selectedQueueItemName = [a]() -> QString {
    if (auto* w = window(a)) return w->selectedQueueItemName().value_or(QString());
    int64_t selected = a->list()._selectedRow;
    const auto name = orvantaSelectedQueueItemName(listModel(a)->_rows, -1, selected);
    return name ? std_to_ns(*name) : QString();
  };
  h.suffixedFolderNameFor = [a](const QString& n) {
    return std_to_ns(listModel(a)->suffixedFolderNameFor(ns_to_std(n)));
  };
  h.baseNameByStrippingTags = [a](const QString& n) {
    return std_to_ns(listModel(a)->orvantaBaseNameByStrippingTags(ns_to_std(n)));
  };
  h.rowCount = [a] { return static_cast<long>(listModel(a)->_rows.size()); };
  // No value means the row is out of range or has no cells, which keeps it apart from a row whose
  // name is empty.
  h.rowFileName = [a](long r) -> std::optional<QString> {
    auto* l = listModel(a);
    if (!l->validRow(r) || l->_rows[r].empty()) return std::nullopt;
    return std_to_ns(l->_rows[r][0]);
  };
  h.insertRow = [a](long at, const QStringList& cells) {
    auto* l = listModel(a);
    OrvantaGridRow row;
    for (const QString& c : cells) row.push_back(ns_to_std(c));
    // A position outside the list means the end: with 5 rows, both -1 and 7 become 5, and the row
    // is appended.
    if (at < 0 || at > static_cast<long>(l->_rows.size())) at = static_cast<long>(l->_rows.size());
    l->_rows.insert(l->_rows.begin() + at, std::move(row));
  };
  h.capturedForModelRow = [a](long r) { return static_cast<long>(listModel(a)->capturedForModelRow(r)); };
  // Negative counts are stored as 0.
  h.setCapturedForModelRow = [a](long count, long r) { listModel(a)->setCaptured(count < 0 ? 0 : count, r); };
  h.foldersForRowName = [a](const QString& name) {
    return orvantaFilingFoldersForRowName(a->shell()._targetDir, name, listModel(a));
  };
  h.saveGridToDisk = [a] { a->list().saveList(); };
  h.applySearchFilter = [a] {
    if (auto* w = window(a)) w->applySearchFilter();
  };
  // A reload runs the search filter again, the same call as the hook above.
  h.reloadTable = [a] {
    if (auto* w = window(a)) w->applySearchFilter();
  };
  // Tries to redraw one row without rebuilding the table. False tells the caller that this was not
  // possible, because there is no table or because the row may have to move; true means nothing
  // more is needed.
  h.showRowInPlace = [a](long row) {
    auto* w = window(a);
    if (!w || !w->_tableModel) return false;
    const OrvantaTableDisplay& d = w->display();
    // Only an order by count moves a row whose count changed: the filters
    // and the search ask for its marker, note and name.
    if (d._sortMode != 0 && d.effectiveSortKey() == "count") return false;
    const int64_t shown = d.displayRowForModelRow(row);
    // A negative display row is one the table does not show at present, so there is nothing to
    // redraw and the answer is still true.
    if (shown >= 0) w->_tableModel->refreshRow(int(shown));
    return true;
  };
  // The per-person chips of tagged folders, kept by the names table.
  h.hasRowTagChips = [a] { return window(a) && !window(a)->_rowTagChips.empty(); };
  h.clearRowTagChips = [a] {
    if (auto* w = window(a)) w->clearRowTagChips();
  };
  // False when there is no window, otherwise the window's own answer.
  h.refreshTagChipsForRowSan = [a](const QString& name) {
    auto* w = window(a);
    return w && w->refreshTagChipsForRowSan(ns_to_std(name));
  };
  h.selectModelRowIfVisible = [a](long row, bool scroll) {
    if (auto* w = window(a)) w->selectModelRowIfVisible(row, scroll);
  };

  // Backups.
  h.stageHolding = [a] { return a->stageCall().stageHolding(); };
  // An empty name stands for no folder held by the stage.
  h.stageHoldingFolderName = [a] { return a->stageCall().stageHoldingFolderName().value_or(QString()); };
  h.backupSavedFile = [a](const QString& path) { a->backup().backupSavedFile(path); };
  h.backupLegs = [a] { return a->backup().continueLegs(); };
  return h;
}

std::unique_ptr<OrvantaCaptureFiling> orvanta_make_capture_filing(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaCaptureFiling>(orvanta_capture_filing_hooks(app), OrvantaPreferences::standard());
}
