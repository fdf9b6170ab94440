#pragma once
// The shoot list's state and operations without any interface: the rows, the
// tags, the last imported list file, and the caches the table relies on. The
// application controller's list facet owns one and calls it from the main
// thread; glue (table, menus, sheets, status line) only calls these.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "list/core/grid_row.h"
#include "list/core/list_file.h"
#include "list/core/suffix_tags.h"

// The outcome of reading a list file into the list.
struct OrvantaListImportResult {
  // False when the file gave no reading result (missing, unreadable, neither
  // UTF-8 nor Windows-1252): the rows, the grid store and `_csvPath` are then
  // exactly as before and the caller reports an error.
  bool read = false;
  std::size_t count = 0;  // rows in the list after a replace; rows added by an append
  std::string kind;       // the reading result's kind
  std::string album;
  std::string albumId;
  bool saved = false;     // loadCSVFromPath only: the grid store was written
  long unreadable = 0;    // bytes of the file read as U+FFFD
};

// Cleans a name cell's edited value of the chip texts shown after the name
// ("   DUPLICATE", "   LOCAL", tag labels, ...), repeatedly, and of U+FFFC.
std::string orvantaPlainName(std::string_view text, const std::vector<OrvantaSuffixTag>& tags);

class OrvantaListModel {
 public:
  using TurnPoster = std::function<void(std::function<void()>)>;

  OrvantaListModel();
  OrvantaListModel(const OrvantaListModel&) = delete;
  OrvantaListModel& operator=(const OrvantaListModel&) = delete;

  std::vector<OrvantaGridRow> _rows;
  std::vector<OrvantaSuffixTag> _suffixes;
  std::string _csvPath;  // the last list file imported with Import CSV
  mutable bool _gridStoreRead = false;  // read (or found missing) by this list, or written by it
  std::optional<std::vector<std::string>> _lastPublishedLocalOnly;
  std::optional<std::set<std::string>> _dupNameSetCache;

  // Schedules work for the next turn of the main queue; the duplicate-name
  // cache lives until then. Without a poster the set is computed every time.
  void setTurnPoster(TurnPoster poster) { _turnPoster = std::move(poster); }

  bool validRow(long row) const { return row >= 0 && static_cast<std::size_t>(row) < _rows.size(); }

  // Accessors: an index out of range reads the default and writes nothing.
  int64_t capturedForModelRow(long row) const;
  void setCaptured(int64_t count, long row);
  bool markerForModelRow(long row) const;
  void setMarker(bool marked, long row);
  OrvantaSkipSet skipSetForModelRow(long row) const;
  void setSkipSet(const OrvantaSkipSet& set, long row);
  bool modelRow(long row, std::string_view skipsDestination) const;
  bool localOnlyForModelRow(long row) const;

  // Folder base names (cleaned, tags stripped) of the rows skipping a
  // destination, each once, in list order.
  std::vector<std::string> baseNamesSkippingDestination(std::string_view key) const;
  std::vector<std::string> localOnlyBaseNames() const;

  // The publishing decision: the local-only names when they differ from the
  // ones last published (always on the first call), remembered as published;
  // no value when nothing changed.
  std::optional<std::vector<std::string>> localOnlyNamesToPublish();

  // Lower-cased names carried by more than one row.
  const std::set<std::string>& duplicateNameSet();

  std::string orvantaPlainNameFromEditedValue(std::string_view text) const {
    return orvantaPlainName(text, _suffixes);
  }
  long repairChipLeakedNames();

  // Tags.
  std::string enabledSuffixString() const { return ::enabledSuffixString(_suffixes); }
  std::string suffixedFolderNameFor(std::string_view cleanedName) const {
    return ::suffixedFolderNameFor(cleanedName, _suffixes);
  }
  std::string orvantaBaseName(std::string_view name, std::set<std::string>* collected) const {
    return ::orvantaBaseName(name, _suffixes, collected);
  }
  std::string orvantaBaseNameByStrippingTags(std::string_view name) const {
    return ::orvantaBaseNameByStrippingTags(name, _suffixes);
  }

  // The grid store.
  bool writeGridToPath(const std::string& path) const;
  // False when the write failed; the caller shows "Could not save the name
  // list — check disk space." and carries on. A grid store this list never
  // read (a first run ignores what an earlier run left) is not written over:
  // it is kept beside as "orvanta_grid.csv.earlier-<time>" first.
  bool saveGridToDisk() const;
  // Replaces the rows with the file's; true when at least one row was read.
  // No file: false and the rows stay.
  bool loadGridFromDisk();

  // Replaces the rows with the list file's (launch fallback, no save).
  OrvantaListImportResult importFirstColumnFromCSV(const std::string& path);
  // Import CSV after the operator confirmed: replaces the rows, remembers the
  // path in `_csvPath` and saves the grid store, all only when the file read
  // and held at least one name (a count of 0: nothing changed).
  OrvantaListImportResult loadCSVFromPath(const std::string& path);
  // Appends the file's rows without checking for names already listed.
  OrvantaListImportResult appendFirstColumnFromCSV(const std::string& path);

  // Appends a 2-cell row per pasted name; returns how many were added.
  std::size_t appendPastedText(std::string_view text);
  // Inserts [name, "", "0", ""] after the selected row (or at the end when
  // the selection is out of range); returns the new row's index.
  long addNameRow(std::string name, long selectedRow);

 private:
  TurnPoster _turnPoster;
  std::shared_ptr<int> _alive;
  std::set<std::string> _dupScratch;
  std::optional<std::pair<std::uint64_t, std::set<std::string>>> _dupLast;  // names' signature, their set
};
