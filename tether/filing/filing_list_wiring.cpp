/*
 * Fills the shoot list entries of the filing hooks with closures over the list model, converting
 * between QString and std::string at the border. The selection and the target folder come from the
 * caller's functions, while rows, counts and names are read from the model at the time of the
 * call. The closures keep plain pointers to the model and the hooks struct, so neither may move or
 * go away while a hook can still run.
 */
#include "tether/filing/filing_list_wiring.h"

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/list_model.h"
#include "list/display/row_selection.h"
#include "tether/core/person_folders.h"

QStringList orvantaFilingFoldersForRowName(const QString& target, const QString& cleanedName,
                                           const OrvantaListModel* list) {
  auto strip = [list](std::string_view name) {
    return list ? list->orvantaBaseName(name, nullptr) : std::string(name);
  };
  QStringList out;
  for (const auto& f : orvanta::tether::personFoldersInTarget(ns_to_std(target), ns_to_std(cleanedName), strip))
    out << std_to_ns(f);
  return out;
}

void orvantaConnectFilingToList(OrvantaFilingHooks& hooks, OrvantaListModel& list, OrvantaFilingListSide side) {
  OrvantaListModel* l = &list;
  hooks.targetDir = side.targetDir;
  hooks.selectedRow = side.selectedRow;
  hooks.setSelectedRow = side.setSelectedRow;
  // An empty function becomes one that returns -1, so the closures can call it untested.
  auto table = side.tableSelectedModelRow ? side.tableSelectedModelRow : [] { return -1L; };
  hooks.tableSelectedModelRow = table;
  // Asking for the name can move the selection: a table row of 0 or more is stored as the selected
  // row and then read back, while -1 leaves the stored row standing.
  hooks.selectedQueueItemName = [l, table, side]() -> QString {
    const long t = table();
    if (t >= 0) side.setSelectedRow(t);
    const long r = side.selectedRow();
    if (!l->validRow(r) || l->_rows[r].empty() || l->_rows[r][0].empty()) return {};
    return std_to_ns(sanitize_filename(l->_rows[r][0]));
  };
  hooks.suffixedFolderNameFor = [l](const QString& n) { return std_to_ns(l->suffixedFolderNameFor(ns_to_std(n))); };
  hooks.baseNameByStrippingTags = [l](const QString& n) {
    return std_to_ns(l->orvantaBaseNameByStrippingTags(ns_to_std(n)));
  };
  hooks.rowCount = [l] { return static_cast<long>(l->_rows.size()); };
  hooks.rowFileName = [l](long r) -> std::optional<QString> {
    if (!l->validRow(r) || l->_rows[r].empty()) return std::nullopt;
    return std_to_ns(l->_rows[r][0]);
  };
  hooks.insertRow = [l](long at, const QStringList& cells) {
    OrvantaGridRow row;
    for (const QString& c : cells) row.push_back(ns_to_std(c));
    // A position outside the list appends: with 5 rows, -1 and 9 both become 5.
    if (at < 0 || at > static_cast<long>(l->_rows.size())) at = static_cast<long>(l->_rows.size());
    l->_rows.insert(l->_rows.begin() + at, std::move(row));
  };
  hooks.capturedForModelRow = [l](long r) { return static_cast<long>(l->capturedForModelRow(r)); };
  hooks.setCapturedForModelRow = [l](long count, long r) { l->setCaptured(count, r); };
  hooks.foldersForRowName = [side, l](const QString& n) { return orvantaFilingFoldersForRowName(side.targetDir(), n, l); };
  // Holding the struct's address lets a setStatus filled in later still be found.
  hooks.saveGridToDisk = [l, h = &hooks] {
    if (!l->saveGridToDisk() && h->setStatus)
      h->setStatus(QStringLiteral("Could not save the name list — check disk space."), QStringLiteral("error"));
  };
}
