#pragma once
// The names table's display rows: which list rows the table shows, in which
// order, with section headings; sorting by a header click; the summary texts
// under the table; moving the selection with the arrow keys. No interface
// code: the main window feeds it the list and the search text and shows the
// result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list/display/display_text.h"

struct OrvantaListSummary {
  std::string text;     // empty for an empty list
  std::string tooltip;
};

struct OrvantaSelectionSummary {
  std::string shortText;
  std::string longText;
};

// The heading over rows of no section that follow a section's rows.
inline constexpr std::string_view kNoSectionHeading = "NO SECTION";

class OrvantaTableDisplay {
 public:
  // The localized, case-insensitive order of names: one rank per name given
  // (lower sorts first, equal for names that compare equal). Asked once per
  // rebuild with the names of every row shown, never once per comparison.
  using NameRanks = std::function<std::vector<int64_t>(const std::vector<std::string_view>& names)>;

  // Display rows: v >= 0 is a model row; v < 0 a heading whose title is
  // _sectionTitles[-v - 1] (empty: rows of no section).
  std::vector<int64_t> _filteredRows;
  std::vector<std::string> _sectionTitles;
  int64_t _captureFilter = 0;  // 0 All, 1 Flagged, 2 Notes, 3 Sync
  int _sortMode = 0;           // 0 list order, 1 ascending, 2 descending
  std::optional<std::string> _sortKey;  // "name", "count", "marker"; absent = "name"

  // Rebuilds the display rows from the list and the search field's text.
  // Without ranks, names sort by their case-folded, composed form.
  void rebuild(const std::vector<OrvantaDisplayRow>& rows, std::string_view searchText,
               const NameRanks& ranks = {});

  static bool isSearchActive(std::string_view searchText);

  int64_t modelRowForDisplayRow(int64_t displayRow) const;
  bool isHeadingDisplayRow(int64_t displayRow) const;
  std::string headingTitleForDisplayRow(int64_t displayRow) const;
  int64_t headingsBeforeDisplayRow(int64_t count) const;
  int64_t displayRowForModelRow(int64_t modelRow) const;
  int64_t numberOfRows() const { return static_cast<int64_t>(_filteredRows.size()); }

  // Header click on the column with this identifier. Returns the status line
  // text, or nothing when the column does not sort (then nothing changed).
  std::optional<std::string> clickColumn(std::string_view identifier);
  std::string effectiveSortKey() const { return _sortKey.value_or("name"); }
  // "  ↑", "  ↓" or "" for the column sorted by `key`.
  std::string sortArrowForKey(std::string_view key) const;
  std::string nameColumnTitle() const { return "Name" + sortArrowForKey("name"); }
  std::string countColumnTitle() const { return "Count" + sortArrowForKey("count"); }

  // The table cell's text for a column identifier; `syncText` answers the
  // "backup" and "online" columns (model row, identifier).
  std::string cellText(const std::vector<OrvantaDisplayRow>& rows, int64_t displayRow,
                       std::string_view identifier,
                       const std::function<std::string(int64_t, std::string_view)>& syncText = {}) const;

  static OrvantaListSummary listSummary(const std::vector<OrvantaDisplayRow>& rows);
  // Nothing with fewer than two selected display rows or no person among them.
  std::optional<OrvantaSelectionSummary> selectionSummary(
      const std::vector<OrvantaDisplayRow>& rows, const std::vector<int64_t>& selectedDisplayRows) const;
  // The status line of a multiple selection, or nothing.
  std::optional<std::string> selectionTotalsStatus(const std::vector<OrvantaDisplayRow>& rows,
                                                   const std::vector<int64_t>& selectedDisplayRows) const;

  // The display row an arrow key moves to (step -1 up, +1 down) from the
  // table's selected row (-1 for none); nothing when the selection stays.
  std::optional<int64_t> moveTarget(int64_t step, int64_t selectedDisplayRow) const;

 // A row's lower-cased search text, kept while its name and note stay the
  // same, so a keystroke lower-cases only what changed.
  struct SearchText {
    std::string name, notes;
    bool hasNotes = false;
    bool made = false;
    std::string lowered;
  };
  // The search texts of these rows, made ahead of the first keystroke (off
  // the main thread for a long list; nothing here is shared). Adopted texts
  // of rows changed since are made again when searched.
  static std::vector<SearchText> makeSearchTexts(const std::vector<OrvantaDisplayRow>& rows);
  void adoptSearchTexts(std::vector<SearchText> texts) { _searchTexts = std::move(texts); }
  // The names a sort by name ranks, one per row, in the rows' order.
  static std::vector<std::string_view> sortNames(const std::vector<OrvantaDisplayRow>& rows);

 private:
  static void makeSearchText(SearchText& t, const OrvantaDisplayRow& row);
  const std::string& searchTextOf(const OrvantaDisplayRow& row, std::size_t modelRow);
  std::vector<SearchText> _searchTexts;
};
