/*
 * Keeps the list of people in memory as grid rows and gives checked access to them by index: a row
 * that validRow refuses reads as an empty value, and writing to it does nothing. List files and
 * pasted text replace or extend the rows, and the grid store keeps them between launches.
 * loadGridFromDisk belongs before the first save, because a save without it sets an existing store
 * file aside.
 */
#include "list/core/list_model.h"

#include <sys/stat.h>

#include <ctime>

#include "base/damaged_file.h"
#include "base/field_log.h"

#include <array>
#include <unordered_map>
#include <string_view>

#include "base/text.h"
#include "list/core/export.h"
#include "list/core/grid_store.h"
#include "list/core/text_util.h"

namespace {

constexpr std::array<std::string_view, 10> kChipTexts = {
    "DUPLICATE",
    "DESKTOP ONLY",
    "LOCAL",
    "NO UPLOAD / BACKUP / BACKUP 2",
    "NO UPLOAD / BACKUP",
    "NO UPLOAD / BACKUP 2",
    "NO BACKUP / BACKUP 2",
    "NO UPLOAD",
    "NO BACKUP",
    "NO BACKUP 2",
};

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

}  // namespace

std::string orvantaPlainName(std::string_view text, const std::vector<OrvantaSuffixTag>& tags) {
  std::string s(text);
  for (auto at = s.find(kObjectReplacement); at != std::string::npos; at = s.find(kObjectReplacement, at))
    s.erase(at, kObjectReplacement.size());

  std::vector<std::string> endings;
  // The three spaces tell a chip from a name that merely ends in the same word: with a single
  // space before it, the LOCAL in "Studio LOCAL" is kept.
  for (auto chip : kChipTexts) endings.push_back("   " + std::string(chip));
  for (const auto& t : tags)
    if (!t.label.empty()) endings.push_back("   " + t.label);

  // Endings can be stacked, so the search starts again after each cut. Anna followed by LOCAL and
  // DUPLICATE, each after three spaces, ends as Anna.
  while (true) {
    s = orvanta_trim(s);
    bool cut = false;
    for (const auto& e : endings) {
      if (e.size() < s.size() && std::string_view(s).ends_with(e)) {
        s.resize(s.size() - e.size());
        cut = true;
        break;
      }
    }
    if (!cut) return s;
  }
}

// Tasks posted by duplicateNameSet hold a weak pointer to this token, so once the model is gone
// they find it expired and leave its members alone.
OrvantaListModel::OrvantaListModel() : _alive(std::make_shared<int>(0)) {}

int64_t OrvantaListModel::capturedForModelRow(long row) const {
  return validRow(row) ? orvantaRowCaptured(_rows[row]) : 0;
}

void OrvantaListModel::setCaptured(int64_t count, long row) {
  if (validRow(row)) orvantaRowSetCaptured(_rows[row], count);
}

bool OrvantaListModel::markerForModelRow(long row) const {
  return validRow(row) && orvantaRowMarker(_rows[row]);
}

void OrvantaListModel::setMarker(bool marked, long row) {
  if (validRow(row)) orvantaRowSetMarker(_rows[row], marked);
}

OrvantaSkipSet OrvantaListModel::skipSetForModelRow(long row) const {
  return validRow(row) ? orvantaRowSkipSet(_rows[row]) : OrvantaSkipSet();
}

void OrvantaListModel::setSkipSet(const OrvantaSkipSet& set, long row) {
  if (validRow(row)) orvantaRowSetSkipSet(_rows[row], set);
}

bool OrvantaListModel::modelRow(long row, std::string_view skipsDestination) const {
  return skipSetForModelRow(row).count(std::string(skipsDestination)) > 0;
}

bool OrvantaListModel::localOnlyForModelRow(long row) const {
  return modelRow(row, kOrvantaSkipOnline);
}

std::vector<std::string> OrvantaListModel::baseNamesSkippingDestination(std::string_view key) const {
  std::vector<std::string> names;
  const std::string wanted(key);
  for (const auto& row : _rows) {
    if (row.empty() || !orvantaRowSkipSet(row).count(wanted)) continue;
    std::string cleaned = orvanta_cell_text(sanitize_filename(row.front()));
    std::string base = ::orvantaBaseNameByStrippingTags(cleaned, _suffixes);
    // If stripping the tags leaves nothing, the unstripped name is used instead.
    if (base.empty()) base = cleaned;
    if (base.empty()) continue;
    // A name too long for a folder: its photos lie in the folder of its cut form.
    for (std::string n : {base, orvanta_fitted_folder_name(base)}) {
      // Equal forms, and names shared by several rows, are kept once, in row order.
      bool seen = false;
      for (const auto& known : names) seen = seen || known == n;
      if (!seen) names.push_back(std::move(n));
    }
  }
  return names;
}

std::vector<std::string> OrvantaListModel::localOnlyBaseNames() const {
  return baseNamesSkippingDestination(kOrvantaSkipOnline);
}

// Gives the names only when they differ from the last ones given; the first call counts as a
// change, even with no names. Order is compared too, so moving rows can publish again. A result
// the caller drops is not offered again until the names change.
std::optional<std::vector<std::string>> OrvantaListModel::localOnlyNamesToPublish() {
  auto names = localOnlyBaseNames();
  if (_lastPublishedLocalOnly && *_lastPublishedLocalOnly == names) return std::nullopt;
  _lastPublishedLocalOnly = names;
  return names;
}

namespace {

// A hash of every row's name: far cheaper than folding each name's case, so
// a repaint on a long list whose names did not change reuses the last set.
std::uint64_t namesSignature(const std::vector<OrvantaGridRow>& rows) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
  for (const auto& row : rows) {
    if (!row.empty())
      for (char c : row.front()) mix(static_cast<unsigned char>(c));
    // The end mark keeps the borders between names in the hash: "ab", "c" and "a", "bc" would
    // otherwise mix the same bytes. Neither mark occurs in valid UTF-8.
    mix(row.empty() ? 0xFE : 0xFF);
  }
  return h ^ rows.size();
}

}  // namespace

// Gives names folded by orvanta_cell_text and orvanta_lowercase, so they must be looked up in that
// form. With a turn poster the set stays cached until the posted task clears it; without one each
// call recomputes it into _dupScratch. Either way the reference must not be kept for later.
const std::set<std::string>& OrvantaListModel::duplicateNameSet() {
  if (_dupNameSetCache) return *_dupNameSetCache;
  const std::uint64_t signature = namesSignature(_rows);
  if (_turnPoster && _dupLast && _dupLast->first == signature) {
    _dupNameSetCache = _dupLast->second;
    std::weak_ptr<int> alive = _alive;
    _turnPoster([this, alive] {
      if (alive.lock()) _dupNameSetCache.reset();
    });
    return *_dupNameSetCache;
  }
  std::unordered_map<std::string, int> counts;
  counts.reserve(_rows.size());
  for (const auto& row : _rows) {
    // Rows without a name are left out, or two of them would count as duplicates.
    if (row.empty() || row.front().empty()) continue;
    ++counts[orvanta_lowercase(orvanta_cell_text(row.front()))];
  }
  std::set<std::string> dups;
  for (const auto& [name, n] : counts)
    if (n > 1) dups.insert(name);
  if (!_turnPoster) {
    _dupScratch = std::move(dups);
    return _dupScratch;
  }
  _dupLast = {signature, dups};
  _dupNameSetCache = std::move(dups);
  std::weak_ptr<int> alive = _alive;
  _turnPoster([this, alive] {
    if (alive.lock()) _dupNameSetCache.reset();
  });
  return *_dupNameSetCache;
}

long OrvantaListModel::repairChipLeakedNames() {
  long changed = 0;
  for (auto& row : _rows) {
    if (row.empty()) continue;
    std::string clean = orvantaPlainName(orvanta_cell_text(row.front()), _suffixes);
    // An empty result leaves the row as it was, so the repair does not wipe a name.
    if (!clean.empty() && clean != row.front()) {
      row.front() = std::move(clean);
      ++changed;
    }
  }
  return changed;
}

bool OrvantaListModel::writeGridToPath(const std::string& path) const {
  return ::writeGridToPath(path, _rows);
}

// If the store was not loaded in this run, the first save moves an existing file aside, so a list
// nobody read is not overwritten. When that fails, _gridStoreRead stays false and the next save
// tries again. After one success later saves write straight to the path.
bool OrvantaListModel::saveGridToDisk() const {
  const std::string path = gridStorePath();
  if (!_gridStoreRead) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      std::string error;
      const auto aside = orvanta_set_file_aside(path, "earlier", std::time(nullptr), &error);
      // Kept, or it stays and this list is not saved over it.
      orvanta_field_logf("[Orvanta][LIST] the list an earlier run left {}",
                         aside ? "is kept as " + *aside : "is left as it is (" + error + "); this list is not saved");
      if (!aside) return false;
    }
    _gridStoreRead = true;
  }
  return writeGridToPath(path);
}

// A missing file leaves the rows untouched, while an existing one replaces them, even with none.
// True means that at least one row was loaded.
bool OrvantaListModel::loadGridFromDisk() {
  _gridStoreRead = true;
  auto rows = orvantaReadGridFile(gridStorePath());
  if (!rows) return false;
  _rows = std::move(*rows);
  return !_rows.empty();
}

namespace {

OrvantaListImportResult resultOf(const OrvantaListReading& reading, std::size_t count) {
  OrvantaListImportResult r;
  r.read = true;
  r.count = count;
  r.kind = reading.kind;
  r.album = reading.album;
  r.albumId = reading.albumId;
  r.unreadable = reading.unreadable;
  return r;
}

}  // namespace

// Replaces the rows even when the file holds no people, and does not save. loadCSVFromPath keeps
// the old list in that case and saves the new one otherwise.
OrvantaListImportResult OrvantaListModel::importFirstColumnFromCSV(const std::string& path) {
  auto reading = readListFile(path);
  if (!reading) return {};
  _rows = gridRowsFromList(*reading);
  return resultOf(*reading, _rows.size());
}

OrvantaListImportResult OrvantaListModel::loadCSVFromPath(const std::string& path) {
  auto reading = readListFile(path);
  if (!reading) return {};
  // A file without names (a header alone) would only empty the list.
  if (reading->rows.empty()) return resultOf(*reading, 0);
  _rows = gridRowsFromList(*reading);
  auto result = resultOf(*reading, _rows.size());
  _csvPath = path;
  // The rows are already replaced here, so a failed save still leaves the new list in memory.
  result.saved = saveGridToDisk();
  return result;
}

OrvantaListImportResult OrvantaListModel::appendFirstColumnFromCSV(const std::string& path) {
  auto reading = readListFile(path);
  if (!reading) return {};
  auto rows = gridRowsFromList(*reading);
  for (auto& r : rows) _rows.push_back(std::move(r));
  return resultOf(*reading, rows.size());
}

std::size_t OrvantaListModel::appendPastedText(std::string_view text) {
  auto names = orvantaNamesFromPastedText(text);
  // These rows have two cells; the accessors read the missing ones as empty, and the store fills
  // them in when it writes.
  for (auto& n : names) _rows.push_back({std::move(n.name), std::move(n.note)});
  return names.size();
}

// Inserts below a valid selection, otherwise at the end, and gives the new row's index: selection
// 2 gives 3.
long OrvantaListModel::addNameRow(std::string name, long selectedRow) {
  OrvantaGridRow row{std::move(name), "", "0", ""};
  if (validRow(selectedRow)) {
    _rows.insert(_rows.begin() + selectedRow + 1, std::move(row));
    return selectedRow + 1;
  }
  _rows.push_back(std::move(row));
  return static_cast<long>(_rows.size()) - 1;
}
