#include "tether/filing/filing_list_wiring.h"

#include "app/common/qt_text.h"
#include "app/core/text.h"
#include "list/core/list_model.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

#include <sys/stat.h>

QStringList orvantaFoldersForRowName(const QString& target, const QString& cleanedName,
                                     const std::function<std::string(const std::string&)>& stripTags) {
  QStringList exact, tagged;
  if (target.isEmpty() || cleanedName.isEmpty()) return {};
  const std::string dir = ns_to_std(target);
  const std::string name = orvanta_nfc(ns_to_std(cleanedName));
  auto entries = orvanta::tether::listFolder(dir);
  if (!entries) return {};
  for (const auto& e : *entries) {
    if (!e.empty() && e[0] == '.') continue;
    const std::string path = orvanta::tether::appendingPathComponent(dir, e);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string composed = orvanta_nfc(e);
    if (composed == name)
      exact << std_to_ns(path);
    else if (orvanta_nfc(stripTags(composed)) == name)
      tagged << std_to_ns(path);
  }
  return exact + tagged;
}

void orvantaConnectFilingToList(OrvantaFilingHooks& hooks, OrvantaListModel& list, OrvantaFilingListSide side) {
  OrvantaListModel* l = &list;
  auto strip = [l](const std::string& n) { return l->orvantaBaseNameByStrippingTags(n); };
  hooks.targetDir = side.targetDir;
  hooks.selectedRow = side.selectedRow;
  hooks.setSelectedRow = side.setSelectedRow;
  auto table = side.tableSelectedModelRow ? side.tableSelectedModelRow : [] { return -1L; };
  hooks.tableSelectedModelRow = table;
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
    if (at < 0 || at > static_cast<long>(l->_rows.size())) at = static_cast<long>(l->_rows.size());
    l->_rows.insert(l->_rows.begin() + at, std::move(row));
  };
  hooks.capturedForModelRow = [l](long r) { return static_cast<long>(l->capturedForModelRow(r)); };
  hooks.setCapturedForModelRow = [l](long count, long r) { l->setCaptured(count, r); };
  hooks.foldersForRowName = [side, strip](const QString& n) { return orvantaFoldersForRowName(side.targetDir(), n, strip); };
  hooks.saveGridToDisk = [l, h = &hooks] {
    if (!l->saveGridToDisk() && h->setStatus)
      h->setStatus(QStringLiteral("Could not save the name list — check disk space."), QStringLiteral("error"));
  };
}
