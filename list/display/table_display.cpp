/*
 * Keeps the mapping from what the table shows to the rows of the list, and produces the cell,
 * summary and status texts. rebuild filters the rows, sorts them and, for the plain whole list,
 * adds section headings, leaving the result in _filteredRows. An entry of 0 or more there is a
 * model row; a negative one is a heading whose title is in _sectionTitles. The look-ups and row
 * moves read that vector, so rebuild must run after the rows, search, filter or sort change. A
 * column click only changes the sort state.
 */
#include "list/display/table_display.h"

#include <fmt/format.h>

#include <algorithm>

namespace d = orvanta::display;

namespace {

constexpr std::size_t kFileName = 0, kNotes = 1, kSection = 6;

bool validRow(const std::vector<OrvantaDisplayRow>& rows, int64_t m) {
  return m >= 0 && m < static_cast<int64_t>(rows.size());
}

// The text a sort by name compares.
std::string_view sortName(const OrvantaDisplayRow& r) {
  return r.empty() ? std::string_view() : d::cellTextView(r[kFileName]);
}

const char* plural(int64_t n) { return n == 1 ? "" : "s"; }

// Stable by rank either way round (equal ranks keep list order). Ranks are
// mostly dense (one per distinct name), so they are counted into place; a
// spread wider than the rows is sorted as (rank, position) pairs instead.
void sortByRank(std::vector<int64_t>& shown, const std::vector<int64_t>& rank, bool ascending) {
  // The minimum and maximum below are dereferenced, so there must be an element. The rank list
  // must be as long as shown, since both are indexed together.
  if (shown.empty()) return;
  const auto [lo, hi] = std::minmax_element(rank.begin(), rank.end());
  // Subtracting as unsigned keeps the difference correct even when the ranks lie at opposite ends
  // of the int64_t range, where a signed subtraction would overflow.
  const uint64_t spread = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo);
  // Bounds the counting table by the number of rows: 100 rows allow a spread of up to 1224, hence
  // 1226 counters.
  if (spread <= 2 * shown.size() + 1024) {
    std::vector<std::size_t> start(spread + 2, 0);
    auto slot = [&](std::size_t i) {
      const uint64_t up = static_cast<uint64_t>(rank[i]) - static_cast<uint64_t>(*lo);
      // Descending order mirrors the slots instead of reversing the output, which would also
      // reverse rows of equal rank.
      return static_cast<std::size_t>(ascending ? up : spread - up);
    };
    // Each count goes one slot up, so that after the running sum start[k] is the first output
    // position for slot k. Ascending ranks 5, 3, 5 use slots 2, 0, 2 and give starts 0, 1, 1, 3;
    // the second row comes out first, followed by the first and third in their old order.
    for (std::size_t i = 0; i < shown.size(); ++i) ++start[slot(i) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<int64_t> out(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) out[start[slot(i)]++] = shown[i];
    shown = std::move(out);
    return;
  }
  std::vector<std::size_t> order(shown.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rank[a] != rank[b]) return ascending ? rank[a] < rank[b] : rank[a] > rank[b];
    // std::sort is not stable, so the position decides between equal ranks.
    return a < b;
  });
  std::vector<int64_t> out(shown.size());
  for (std::size_t i = 0; i < order.size(); ++i) out[i] = shown[order[i]];
  shown = std::move(out);
}

}  // namespace

bool OrvantaTableDisplay::isSearchActive(std::string_view searchText) {
  return !d::trim(searchText).empty();
}

// Stores the lowered text to search together with the raw name and note it came from, so that a
// later change can be noticed. The row must have at least a name cell.
void OrvantaTableDisplay::makeSearchText(SearchText& t, const OrvantaDisplayRow& row) {
  const bool hasNotes = row.size() >= 2;
  t.name = row[kFileName];
  t.hasNotes = hasNotes;
  t.notes = hasNotes ? row[kNotes] : std::string();
  std::string hay = row[kFileName];
  if (hasNotes) {
    // Name and note are joined by a space, so one query can run across both: "ann red" finds the
    // name "Ann" with the note "Red".
    hay += ' ';
    hay += row[kNotes];
  }
  t.lowered = d::lowercase(hay);
  t.made = true;
}

// The cached text is reused only while the stored name and note equal the row's. An edit or a
// reorder therefore needs no separate invalidation: the entry at that index is simply made again.
// _searchTexts must already reach index m.
const std::string& OrvantaTableDisplay::searchTextOf(const OrvantaDisplayRow& row, std::size_t m) {
  SearchText& t = _searchTexts[m];
  const bool hasNotes = row.size() >= 2;
  if (t.made && t.hasNotes == hasNotes && t.name == row[kFileName] && (!hasNotes || t.notes == row[kNotes]))
    return t.lowered;
  makeSearchText(t, row);
  return t.lowered;
}

std::vector<OrvantaTableDisplay::SearchText> OrvantaTableDisplay::makeSearchTexts(
    const std::vector<OrvantaDisplayRow>& rows) {
  std::vector<SearchText> texts(rows.size());
  // Rows without cells are skipped because makeSearchText reads the name cell; their entries stay
  // as constructed, which keeps the result aligned with the row indices.
  for (std::size_t m = 0; m < rows.size(); ++m)
    if (!rows[m].empty()) makeSearchText(texts[m], rows[m]);
  return texts;
}

// One entry per row, in list order, using the same text that rebuild passes to ranks. These are
// views rather than copies, so use them before the rows change.
std::vector<std::string_view> OrvantaTableDisplay::sortNames(const std::vector<OrvantaDisplayRow>& rows) {
  std::vector<std::string_view> names;
  names.reserve(rows.size());
  for (const auto& r : rows) names.push_back(sortName(r));
  return names;
}

void OrvantaTableDisplay::rebuild(const std::vector<OrvantaDisplayRow>& rows, std::string_view searchText,
                                  const NameRanks& ranks) {
  const std::string trimmed = d::trim(searchText);
  const bool hasQuery = !trimmed.empty();
  const std::string query = hasQuery ? d::lowercase(trimmed) : std::string();

  _filteredRows.clear();
  // searchTextOf indexes this vector by model row, so it must match the row count before the loop
  // starts.
  if (hasQuery) _searchTexts.resize(rows.size());
  for (int64_t m = 0; m < static_cast<int64_t>(rows.size()); ++m) {
    const auto& row = rows[static_cast<std::size_t>(m)];
    // Filter 1 keeps rows whose marker is set and filter 2 those with a note. Rows are visited in
    // list order, which the stable sorts below rely on to settle ties.
    if (_captureFilter == 1 && !d::marker(row)) continue;
    if (_captureFilter == 2 && (row.size() < 2 || row[kNotes].empty())) continue;
    if (hasQuery) {
      if (row.empty()) continue;
      if (searchTextOf(row, static_cast<std::size_t>(m)).find(query) == std::string::npos) continue;
    }
    _filteredRows.push_back(m);
  }

  if (_sortMode != 0) {
    const std::string key = effectiveSortKey();
    const bool ascending = _sortMode == 1;
    // Flips the direction of the comparison. An equal pair (0) gives false both ways, as a sort
    // predicate must, and so keeps its list order in descending sorts too.
    auto ordered = [ascending](int c) { return ascending ? c < 0 : c > 0; };
    auto row = [&](int64_t m) -> const OrvantaDisplayRow& { return rows[static_cast<std::size_t>(m)]; };
    if (key == "count") {
      std::stable_sort(_filteredRows.begin(), _filteredRows.end(), [&](int64_t a, int64_t b) {
        const auto ca = d::captured(row(a)), cb = d::captured(row(b));
        return ordered(ca < cb ? -1 : (ca > cb ? 1 : 0));
      });
    } else if (key == "marker") {
      std::stable_sort(_filteredRows.begin(), _filteredRows.end(), [&](int64_t a, int64_t b) {
        return ordered(static_cast<int>(d::marker(row(a))) - static_cast<int>(d::marker(row(b))));
      });
    } else if (ranks) {
      std::vector<std::string_view> names;
      names.reserve(_filteredRows.size());
      for (int64_t m : _filteredRows) names.push_back(sortName(row(m)));
      std::vector<int64_t> given = ranks(names);
      // The callback may return too few or too many ranks; missing ones become 0, so sortByRank
      // has one for each shown row.
      given.resize(_filteredRows.size(), 0);
      sortByRank(_filteredRows, given, ascending);
    } else {
      // Each name is folded once, not per comparison.
      std::vector<std::string> names(rows.size());
      // The keys are indexed by model row; those of rows filtered out stay empty and are not
      // compared.
      for (int64_t m : _filteredRows) {
        const auto& r = row(m);
        names[static_cast<std::size_t>(m)] = d::foldedKey(r.empty() ? std::string() : d::cellText(r[kFileName]));
      }
      auto name = [&](int64_t m) -> const std::string& { return names[static_cast<std::size_t>(m)]; };
      std::stable_sort(_filteredRows.begin(), _filteredRows.end(), [&](int64_t a, int64_t b) {
        const int c = name(a).compare(name(b));
        return ordered(c < 0 ? -1 : (c > 0 ? 1 : 0));
      });
    }
  }

  _sectionTitles.clear();
  // Headings appear only for the whole list in list order, the same three conditions under which
  // orvantaCanReorderRows allows a drag.
  if (_sortMode == 0 && !hasQuery && _captureFilter == 0) {
    std::vector<int64_t> withHeadings;
    withHeadings.reserve(_filteredRows.size());
    // Starting empty means that rows without a section at the top of the list get no heading.
    std::string last;
    for (int64_t m : _filteredRows) {
      const auto& row = rows[static_cast<std::size_t>(m)];
      const std::string section = row.size() >= 7 ? row[kSection] : std::string();
      // A row of no section after a section's rows is not of that section:
      // it stands under a heading of its own (titled empty).
      if (section != last) {
        _sectionTitles.push_back(section);
        // Heading i is stored as -(i + 1), leaving 0 free for the first model row. Rows with
        // sections "", "A", "A", "" become 0, -1, 1, 2, -2, 3. Only neighbours are compared, so a
        // section that returns later gets another heading.
        withHeadings.push_back(-static_cast<int64_t>(_sectionTitles.size()));
        last = section;
      }
      withHeadings.push_back(m);
    }
    if (!_sectionTitles.empty()) _filteredRows = std::move(withHeadings);
  }
}

// The result is negative for a heading as well as for a row out of range, and -1 can mean either;
// isHeadingDisplayRow tells them apart.
int64_t OrvantaTableDisplay::modelRowForDisplayRow(int64_t displayRow) const {
  if (displayRow < 0 || displayRow >= numberOfRows()) return -1;
  return _filteredRows[static_cast<std::size_t>(displayRow)];
}

bool OrvantaTableDisplay::isHeadingDisplayRow(int64_t displayRow) const {
  if (displayRow < 0 || displayRow >= numberOfRows()) return false;
  return _filteredRows[static_cast<std::size_t>(displayRow)] < 0;
}

std::string OrvantaTableDisplay::headingTitleForDisplayRow(int64_t displayRow) const {
  if (!isHeadingDisplayRow(displayRow)) return {};
  // Undoes the encoding from rebuild: an entry of -2 is title 1.
  const int64_t index = -_filteredRows[static_cast<std::size_t>(displayRow)] - 1;
  if (index < 0 || index >= static_cast<int64_t>(_sectionTitles.size())) return {};
  return _sectionTitles[static_cast<std::size_t>(index)];
}

// Counts the headings among the first count display rows, the figure orvantaReorderTarget
// subtracts to get from a display position to a list position.
int64_t OrvantaTableDisplay::headingsBeforeDisplayRow(int64_t count) const {
  if (count <= 0) return 0;
  const int64_t end = std::min(count, numberOfRows());
  int64_t n = 0;
  for (int64_t i = 0; i < end; ++i) n += _filteredRows[static_cast<std::size_t>(i)] < 0 ? 1 : 0;
  return n;
}

int64_t OrvantaTableDisplay::displayRowForModelRow(int64_t modelRow) const {
  // Without this check, -1 for no row would match the entry of the first heading.
  if (modelRow < 0) return -1;
  for (int64_t i = 0; i < numberOfRows(); ++i)
    if (_filteredRows[static_cast<std::size_t>(i)] == modelRow) return i;
  return -1;
}

std::optional<std::string> OrvantaTableDisplay::clickColumn(std::string_view identifier) {
  std::string key;
  if (identifier == "col0") key = "name";
  else if (identifier == "count") key = "count";
  else if (identifier == "marker") key = "marker";
  else return std::nullopt;

  // Repeated clicks on one column step through ascending (1), descending (2) and list order (0); a
  // click on a different column starts at ascending. The new order shows only after the next
  // rebuild.
  if (key == effectiveSortKey()) {
    _sortMode = (_sortMode + 1) % 3;
    if (_sortMode == 0) _sortKey = "name";
  } else {
    _sortKey = key;
    _sortMode = 1;
  }
  if (_sortMode == 0) return std::string("Original list order.");
  const std::string k = effectiveSortKey();
  const char* label = k == "count" ? "photo count" : (k == "marker" ? "bookmarks" : "name");
  return fmt::format("Sorted by {} ({}).", label, _sortMode == 1 ? "ascending" : "descending");
}

std::string OrvantaTableDisplay::sortArrowForKey(std::string_view key) const {
  if (_sortMode == 0 || key != effectiveSortKey()) return {};
  return _sortMode == 1 ? "  \u2191" : "  \u2193";
}

std::string OrvantaTableDisplay::cellText(
    const std::vector<OrvantaDisplayRow>& rows, int64_t displayRow, std::string_view identifier,
    const std::function<std::string(int64_t, std::string_view)>& syncText) const {
  if (isHeadingDisplayRow(displayRow)) {
    // A heading leaves these columns blank and gives its title for any other column.
    if (identifier == "marker" || identifier == "count" || identifier == "backup" || identifier == "online")
      return {};
    const std::string title = headingTitleForDisplayRow(displayRow);
    return title.empty() ? std::string(kNoSectionHeading) : d::uppercase(title);
  }
  const int64_t m = modelRowForDisplayRow(displayRow);
  if (!validRow(rows, m)) return {};
  const auto& row = rows[static_cast<std::size_t>(m)];
  if (identifier == "marker") return {};
  if (identifier == "count") {
    auto c = d::captured(row);
    // A count of zero is shown as a blank cell.
    return c >= 1 ? std::to_string(c) : std::string();
  }
  if (identifier == "backup" || identifier == "online") return syncText ? syncText(m, identifier) : std::string();
  return row.empty() ? std::string() : row[kFileName];
}

// Covers the whole list whatever the filter or search. An empty list leaves text unset but still
// gets a tooltip.
OrvantaListSummary OrvantaTableDisplay::listSummary(const std::vector<OrvantaDisplayRow>& rows) {
  const int64_t n = static_cast<int64_t>(rows.size());
  int64_t withPhotos = 0, photos = 0;
  for (const auto& row : rows) {
    auto c = d::captured(row);
    if (c >= 1) {
      ++withPhotos;
      photos += c;
    }
  }
  OrvantaListSummary s;
  if (n >= 1) {
    s.text = fmt::format("{} item{}", n, plural(n));
    if (withPhotos > 0) s.text += fmt::format("  |  {} captured  |  {} photo{}", withPhotos, photos, plural(photos));
  }
  s.tooltip = fmt::format("{} name{} in the list \u2014 {} with photos, {} photos total on disk.", n, plural(n),
                          withPhotos, photos);
  return s;
}

namespace {
struct Totals {
  int64_t n = 0, withPhotos = 0, photos = 0;
};
// Shared by both selection texts so that their figures agree. Headings have a negative model row
// and fail validRow, so selecting one adds nothing.
Totals countSelected(const OrvantaTableDisplay& t, const std::vector<OrvantaDisplayRow>& rows,
                     const std::vector<int64_t>& selected) {
  Totals r;
  for (int64_t dr : selected) {
    const int64_t m = t.modelRowForDisplayRow(dr);
    if (!validRow(rows, m) || rows[static_cast<std::size_t>(m)].empty()) continue;
    ++r.n;
    auto c = d::captured(rows[static_cast<std::size_t>(m)]);
    if (c >= 1) {
      ++r.withPhotos;
      r.photos += c;
    }
  }
  return r;
}
}  // namespace

std::optional<OrvantaSelectionSummary> OrvantaTableDisplay::selectionSummary(
    const std::vector<OrvantaDisplayRow>& rows, const std::vector<int64_t>& selectedDisplayRows) const {
  // This counts display rows, headings included, so a name and a heading pass and the total can
  // still be 1; hence the singular forms below.
  if (selectedDisplayRows.size() < 2) return std::nullopt;
  const Totals t = countSelected(*this, rows, selectedDisplayRows);
  if (t.n == 0) return std::nullopt;
  OrvantaSelectionSummary s;
  s.longText = fmt::format("{} name{} selected \u2014 {} with photos, {} empty, {} photo{} between them.", t.n,
                           plural(t.n), t.withPhotos, t.n - t.withPhotos, t.photos, plural(t.photos));
  s.shortText = fmt::format("{} selected  |  {} with photos", t.n, t.withPhotos);
  return s;
}

std::optional<std::string> OrvantaTableDisplay::selectionTotalsStatus(
    const std::vector<OrvantaDisplayRow>& rows, const std::vector<int64_t>& selectedDisplayRows) const {
  if (selectedDisplayRows.size() < 2) return std::nullopt;
  const Totals t = countSelected(*this, rows, selectedDisplayRows);
  if (t.n == 0) return std::nullopt;
  return fmt::format("Selected: {} row{} \u2014 {} with photos, {} photo{} total.", t.n, plural(t.n), t.withPhotos,
                     t.photos, plural(t.photos));
}

std::optional<int64_t> OrvantaTableDisplay::moveTarget(int64_t step, int64_t selectedDisplayRow) const {
  const int64_t n = numberOfRows();
  if (n == 0) return std::nullopt;
  int64_t row;
  // With nothing selected, a downward step enters at the first row and an upward one at the last.
  if (selectedDisplayRow < 0) row = step < 1 ? n - 1 : 0;
  else row = std::clamp(selectedDisplayRow + step, int64_t{0}, n - 1);
  const int64_t dir = step >= 0 ? 1 : -1;
  // Passes over headings in the direction of travel. Going up from row 1 to a heading in row 0
  // finds nothing beyond it, so there is no target and the caller gets nullopt.
  while (isHeadingDisplayRow(row)) {
    const int64_t next = row + dir;
    if (next < 0 || next >= n) break;
    row = next;
  }
  if (isHeadingDisplayRow(row)) return std::nullopt;
  return row;
}
