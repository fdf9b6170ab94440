// What a row of the names table shows and takes: its marker, photo count,
// sync colours and name cell with the tag chips of the person's tagged
// folders, the person's folders in the target, and a name edited in place.
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "kit/table_view.h"
#include "platform/mainloop/main_queue.h"
#include "stagecall/core/performer.h"
#include "tether/core/paths.h"
#include "tether/core/person_folders.h"
#include "tether/core/photo_formats.h"

using namespace orvanta::window_widgets;

// A missing table or selection model counts as "not selected". The default parent index is right
// because the rows form a flat list.
bool OrvantaMainWindow::isDisplayRowSelected(long displayRow) const {
  return _table && _table->selectionModel() && _table->selectionModel()->isRowSelected(int(displayRow), {});
}

// The display row is first turned into a model row, since headings, search and sort make the two
// numberings differ. A result outside the rows gives false before anything is indexed.
bool OrvantaMainWindow::markerForDisplayRow(long displayRow) const {
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  return m >= 0 && m < long(rows.size()) && orvantaRowMarker(rows[size_t(m)]);
}

// Out of range gives 0, so a row without a person reads the same as a person without photos.
long OrvantaMainWindow::photoCountForDisplayRow(long displayRow) const {
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  return m >= 0 && m < long(rows.size()) ? long(orvantaRowCaptured(rows[size_t(m)])) : 0;
}

// The colour is chosen from the cell's text and, for the "online" column alone, the person's stuck
// and missing counts. Other columns pass 0 and 0.
OrvantaCellColor OrvantaMainWindow::syncCellColor(long displayRow, const QString& id) const {
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  const std::string text = _display.cellText(rows, displayRow, ns_to_std(id));
  const bool online = id == QLatin1String("online");
  std::pair<long, long> stuckMissing{0, 0};
  if (online && m >= 0 && m < long(rows.size()))
    stuckMissing = _host.onlineSyncStuckAndMissing(rows[size_t(m)].empty() ? std::string()
                                                                           : sanitize_filename(rows[size_t(m)][0]));
  return orvantaSyncCellColor(text, online, stuckMissing.first, stuckMissing.second);
}

// Collects plain facts about the row and leaves all choices of look to orvantaNameCell. A display
// row with no model row returns early with hasCells false and every other fact at its default.
OrvantaNameCell OrvantaMainWindow::nameCellForDisplayRow(long displayRow) const {
  auto& host = const_cast<OrvantaMainWindowHost&>(_host);
  const auto& rows = rowsOf(host);
  const long m = _display.modelRowForDisplayRow(displayRow);
  OrvantaNameCellFacts f;
  if (m < 0 || m >= long(rows.size())) {
    f.hasCells = false;
    return orvantaNameCell(f);
  }
  const auto& row = rows[size_t(m)];
  f.hasCells = !row.empty();
  f.fileName = row.empty() ? std::string() : row[0];
  f.photoCount = orvantaRowCaptured(row);
  // The name is looked up in lower case, so "ANNA" and "anna" meet under one key. The set has to
  // hold keys made in this same form.
  f.duplicate = !row.empty() && host.duplicateNameSet().count(orvanta_lowercase(orvanta_cell_text(row[0]))) > 0;
  f.scratched = _host.stageScratchedForModelRow(m);
  // Cell 1 is the note. A row holding just a name is shorter than two cells, so the size is tested
  // first.
  f.hasNote = row.size() >= 2 && !row[1].empty();
  f.selected = isDisplayRowSelected(displayRow);
  // The table reports its edited row as a display row, so it is compared with displayRow and not
  // with m.
  f.editing = _table && _table->editedRow() == displayRow;
  // Chips come from the map that refreshTagChipsForRowSan fills, keyed by the cleaned name, so
  // building a cell does not scan folders. A person not in the map simply has no chips.
  if (auto it = _rowTagChips.find(sanitize_filename(f.fileName)); it != _rowTagChips.end()) f.rowTagChips = it->second;
  f.tags = _host.tags();
  f.cues = _host.stageCueTagsForModelRow(m);
  f.stageMarks = _host.stageMarksForModelRow(m);
  f.skipSet = orvantaRowSkipSet(row);
  // Veriz Arad's holding folder never uploads, whatever its row says.
  if (!row.empty() && orvanta::online::stage::isHoldingFolderName(row[0])) f.skipSet.insert("om");
  // The chip is made from the finished set, so a holding folder's added "om" counts here too.
  f.exclusionChip = orvantaSendToChip(f.skipSet);
  return orvantaNameCell(f);
}

// Expects a name already cleaned for use as a folder. Without a name or a target folder there is
// nothing to scan, and the result is empty.
std::vector<std::string> OrvantaMainWindow::tagChipLabelsForRowSan(const std::string& folderName) const {
  if (folderName.empty() || _host.targetDir().isEmpty()) return {};
  std::vector<std::pair<std::string, int64_t>> folders;
  // Both sides are compared in NFC because a folder name may hold "é" as one character or as "e"
  // plus an accent. Compared raw, the person's own folder could pass for a tagged one and have its
  // photos counted.
  const std::string own = orvanta_nfc(folderName);
  for (const std::string& path : foldersForRowName(folderName)) {
    std::string name = orvanta::tether::lastPathComponent(path);
    // The person's own folder makes no chip: its photos need no count here.
    const int64_t photos = orvanta_nfc(name) == own ? 0 : orvanta::tether::frameCountInFolder(path);
    folders.emplace_back(std::move(name), photos);
  }
  return orvantaTagChipLabels(folderName, folders, _host.tags());
}

// Scans the folders again and returns true only when the labels differ from the stored ones, which
// tells the caller whether the row looks different now.
bool OrvantaMainWindow::refreshTagChipsForRowSan(const std::string& folderName) {
  auto labels = tagChipLabelsForRowSan(folderName);
  auto it = _rowTagChips.find(folderName);
  // The old labels are copied before the map changes, because erasing or overwriting the entry
  // would destroy them before the final comparison.
  const std::vector<std::string> old = it == _rowTagChips.end() ? std::vector<std::string>{} : it->second;
  // An empty result removes the entry, so "no chips" has one form: a key that is not in the map.
  if (labels.empty()) {
    if (it != _rowTagChips.end()) _rowTagChips.erase(it);
  } else {
    _rowTagChips[folderName] = labels;
  }
  return labels != old;
}

std::vector<std::string> OrvantaMainWindow::foldersForRowName(const std::string& cleanedName) const {
  return orvanta::tether::personFoldersInTarget(ns_to_std(_host.targetDir()), cleanedName,
                                               [this](std::string_view n) { return _host.orvantaBaseName(n, nullptr); });
}

// The reverse of foldersForRowName: from a folder name back to the model row. Both use the host's
// orvantaBaseName, so they agree on how a folder name is reduced to a person.
long OrvantaMainWindow::modelRowOwningFolderName(const QString& folderName) const {
  return long(orvantaModelRowOwningFolderName(
      rowsOf(const_cast<OrvantaMainWindowHost&>(_host)), ns_to_std(folderName),
      [this](std::string_view n, std::set<std::string>* c) { return _host.orvantaBaseName(n, c); }));
}

// Returns true only when the name changed at once. When folders need a confirmation it returns
// false, and the rename goes on later through the host.
bool OrvantaMainWindow::setEditedName(long displayRow, const QString& columnIdentifier, const QString& value) {
  auto& rows = rowsOf(_host);
  const long m = _display.modelRowForDisplayRow(displayRow);
  const std::string plain = _host.plainNameFromEditedValue(ns_to_std(value));
  const auto plan = orvantaPlanInlineRename(rows, m, ns_to_std(columnIdentifier), plain,
                                            [this](const std::string& n) { return foldersForRowName(n); });
  std::weak_ptr<int> alive = _alive;
  switch (plan.action) {
    case OrvantaRenameAction::None:
      return false;
    // The grid is saved with no further write to the row here, so the plan has to have put the
    // name into rows already. The table rebuild waits for a later main-loop turn and does not
    // reset the rows under the running edit.
    case OrvantaRenameAction::RenamedNow:
      _host.saveGridToDisk();
      orvanta::mainAsync([this, alive] {
        if (alive.expired()) return;
        applySearchFilter();
        _host.updatePathLabels();
      });
      return true;
    case OrvantaRenameAction::ConfirmFolders: {
      // The row reference and the name are copied into the delayed call, since plan is gone when
      // it runs.
      const OrvantaRowRef ref = plan.row;
      const QString newName = std_to_ns(plan.newName);
      orvanta_main_after(0.05, [this, alive, ref, newName] {
        if (alive.expired()) return;
        // The list may have been reordered or grown meanwhile: find the person again.
        const long now = long(orvantaResolveRowRef(rowsOf(_host), ref));
        if (now < 0) return;
        // The captured reference is const, so a copy takes the new position: with index 4 and one
        // row since added above, the host gets index 5.
        OrvantaRowRef current = ref;
        current.index = now;
        _host.confirmInlineRenameOfRow(current, newName);
      });
      return false;
    }
  }
  return false;
}
