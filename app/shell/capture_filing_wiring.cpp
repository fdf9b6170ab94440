#include "app/shell/capture_filing_wiring.h"

#include "app/common/qt_text.h"
#include "app/core/text.h"
#include "app/shell/app_delegate.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tether/filing/filing_list_wiring.h"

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

  // List: the rows and selection of the list facet's least form.
  h.selectedRow = [a] { return a->list()._selectedRow; };
  h.setSelectedRow = [a](long r) { a->list()._selectedRow = r; };
  h.rowCount = [a] { return static_cast<long>(a->list()._rows.size()); };
  h.rowFileName = [a](long r) -> std::optional<QString> {
    const auto& rows = a->list()._rows;
    if (r < 0 || r >= static_cast<long>(rows.size()) || rows[r].isEmpty()) return std::nullopt;
    return rows[r][0];
  };
  h.selectedQueueItemName = [a]() -> QString {
    const auto& rows = a->list()._rows;
    const long r = a->list()._selectedRow;
    if (r < 0 || r >= static_cast<long>(rows.size()) || rows[r].isEmpty() || rows[r][0].isEmpty()) return {};
    return std_to_ns(sanitize_filename(ns_to_std(rows[r][0])));
  };
  h.insertRow = [a](long at, const QStringList& cells) {
    auto& rows = a->list()._rows;
    if (at < 0 || at > static_cast<long>(rows.size())) at = static_cast<long>(rows.size());
    rows.insert(rows.begin() + at, cells);
  };
  h.capturedForModelRow = [a](long r) -> long {
    const auto& rows = a->list()._rows;
    if (r < 0 || r >= static_cast<long>(rows.size()) || rows[r].size() < 3) return 0;
    return rows[r][2].toLong();
  };
  h.setCapturedForModelRow = [a](long count, long r) {
    auto& rows = a->list()._rows;
    if (r < 0 || r >= static_cast<long>(rows.size())) return;
    while (rows[r].size() < 3) rows[r] << QString();
    rows[r][2] = QString::number(count < 0 ? 0 : count);
  };
  h.foldersForRowName = [a](const QString& name) {
    return orvantaFoldersForRowName(a->shell()._targetDir, name, [](const std::string& n) { return n; });
  };
  return h;
}

std::unique_ptr<OrvantaCaptureFiling> orvanta_make_capture_filing(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaCaptureFiling>(orvanta_capture_filing_hooks(app), OrvantaPreferences::standard());
}
