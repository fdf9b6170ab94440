#include "app/shell/capture_filing_wiring.h"

#include <QLineEdit>
#include <memory>

#include "app/common/qt_text.h"
#include "app/core/text.h"
#include "app/kit/control_factory.h"
#include "app/kit/theme.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tether/filing/filing_list_wiring.h"

namespace {

// The list model behind the main window, once the window is built; before
// that the list facet's least form holds the rows.
OrvantaListModel* listModel(OrvantaAppDelegate* a) {
  auto& host = a->shell()._windowHost;
  return host ? &host->listData() : nullptr;
}

OrvantaMainWindow* window(OrvantaAppDelegate* a) { return a->shell().mainWindow(); }

long placeholderCaptured(const QStringList& row) { return row.size() < 3 ? 0 : row[2].toLong(); }

}  // namespace

OrvantaFilingHooks orvanta_capture_filing_hooks(OrvantaAppDelegate& app) {
  OrvantaFilingHooks h;
  OrvantaAppDelegate* a = &app;

  // Shell.
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.showAlert = [a](const QString& title, const QString& message) {
    const QString t = title.isEmpty() ? QStringLiteral("Orvanta Tether") : title;
    orvanta::mainAsync([a, t, message] { a->shell().showSheetWithTitle(t, message); });
  };
  h.runSheetWithTitle = [a](const QString& title, const QString& message, const QStringList& buttons, int destructive) {
    return static_cast<int>(a->shell().runSheetWithTitle(title, message, buttons, destructive, nullptr));
  };
  h.updateControls = [a] { a->shell().updateControls(); };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.savePersistentPaths = [a] { a->shell().savePersistentPaths(); };
  h.targetDir = [a] { return a->shell()._targetDir; };
  h.setTargetDir = [a](const QString& dir) { a->shell()._targetDir = dir; };

  // Counter card.
  auto counter = std::make_shared<QString>(QStringLiteral("1"));  // until the window exists
  h.counterText = [a, counter] {
    auto* w = window(a);
    return w && w->_counterField ? w->_counterField->text() : *counter;
  };
  h.setCounterText = [a, counter](const QString& text) {
    *counter = text;
    if (auto* w = window(a); w && w->_counterField) w->_counterField->setText(text);
  };
  h.hasCounterCardTitle = [a] { return window(a) && window(a)->_counterCardTitle; };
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
  h.tableSelectedModelRow = [a]() -> long {
    auto* w = window(a);
    return w ? static_cast<long>(w->display().modelRowForDisplayRow(w->tableSelectedRow())) : -1;
  };
  h.selectedQueueItemName = [a]() -> QString {
    if (auto* w = window(a)) return w->selectedQueueItemName().value_or(QString());
    const auto& rows = a->list()._rows;
    const long r = a->list()._selectedRow;
    if (r < 0 || r >= static_cast<long>(rows.size()) || rows[r].isEmpty() || rows[r][0].isEmpty()) return {};
    return std_to_ns(sanitize_filename(ns_to_std(rows[r][0])));
  };
  h.suffixedFolderNameFor = [a](const QString& n) {
    auto* l = listModel(a);
    return l ? std_to_ns(l->suffixedFolderNameFor(ns_to_std(n))) : n;
  };
  h.baseNameByStrippingTags = [a](const QString& n) {
    auto* l = listModel(a);
    return l ? std_to_ns(l->orvantaBaseNameByStrippingTags(ns_to_std(n))) : n;
  };
  h.rowCount = [a] {
    auto* l = listModel(a);
    return static_cast<long>(l ? l->_rows.size() : a->list()._rows.size());
  };
  h.rowFileName = [a](long r) -> std::optional<QString> {
    if (auto* l = listModel(a)) {
      if (!l->validRow(r) || l->_rows[r].empty()) return std::nullopt;
      return std_to_ns(l->_rows[r][0]);
    }
    const auto& rows = a->list()._rows;
    if (r < 0 || r >= static_cast<long>(rows.size()) || rows[r].isEmpty()) return std::nullopt;
    return rows[r][0];
  };
  h.insertRow = [a](long at, const QStringList& cells) {
    if (auto* l = listModel(a)) {
      OrvantaGridRow row;
      for (const QString& c : cells) row.push_back(ns_to_std(c));
      if (at < 0 || at > static_cast<long>(l->_rows.size())) at = static_cast<long>(l->_rows.size());
      l->_rows.insert(l->_rows.begin() + at, std::move(row));
      return;
    }
    auto& rows = a->list()._rows;
    if (at < 0 || at > static_cast<long>(rows.size())) at = static_cast<long>(rows.size());
    rows.insert(rows.begin() + at, cells);
  };
  h.capturedForModelRow = [a](long r) -> long {
    if (auto* l = listModel(a)) return static_cast<long>(l->capturedForModelRow(r));
    const auto& rows = a->list()._rows;
    return r < 0 || r >= static_cast<long>(rows.size()) ? 0 : placeholderCaptured(rows[r]);
  };
  h.setCapturedForModelRow = [a](long count, long r) {
    if (auto* l = listModel(a)) return l->setCaptured(count < 0 ? 0 : count, r);
    auto& rows = a->list()._rows;
    if (r < 0 || r >= static_cast<long>(rows.size())) return;
    while (rows[r].size() < 3) rows[r] << QString();
    rows[r][2] = QString::number(count < 0 ? 0 : count);
  };
  h.foldersForRowName = [a](const QString& name) {
    return orvantaFilingFoldersForRowName(a->shell()._targetDir, name, listModel(a));
  };
  h.saveGridToDisk = [a] {
    if (auto& host = a->shell()._windowHost) host->saveGridToDisk();
  };
  h.applySearchFilter = [a] {
    if (auto* w = window(a)) w->applySearchFilter();
  };
  h.reloadTable = [a] {
    if (auto* w = window(a)) w->applySearchFilter();
  };
  h.selectModelRowIfVisible = [a](long row, bool scroll) {
    if (auto* w = window(a)) w->selectModelRowIfVisible(row, scroll);
  };
  return h;
}

std::unique_ptr<OrvantaCaptureFiling> orvanta_make_capture_filing(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaCaptureFiling>(orvanta_capture_filing_hooks(app), OrvantaPreferences::standard());
}
