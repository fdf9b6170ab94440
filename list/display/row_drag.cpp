/*
 * Works out which row a drag carries, where it lands, and how the list changes. The drag's text is
 * parsed to a row number and matched with the reference taken at its start. The drop point is
 * turned from a display row into a list position, the same kind of gap position that
 * orvantaMoveRow inserts at.
 */
#include "list/display/row_drag.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "list/core/text_util.h"

namespace {

bool valid(const std::vector<OrvantaDisplayRow>& rows, int64_t r) {
  return r >= 0 && r < static_cast<int64_t>(rows.size()) && !rows[static_cast<size_t>(r)].empty();
}

std::string personKey(const OrvantaDisplayRow& row, const OrvantaTagStripper& strip) {
  const std::string cleaned = sanitize_filename(row[0]);
  std::string base = strip ? strip(cleaned, nullptr) : cleaned;
  // Without this, two different names made only of tag suffixes would share an empty key and count
  // as one person.
  if (base.empty()) base = cleaned;
  return orvanta_lowercase(base);
}

}  // namespace

bool orvantaCanReorderRows(bool searchActive, int64_t captureFilter, int sortMode) {
  return !searchActive && captureFilter == 0 && sortMode == 0;
}

bool orvantaRowsAreSamePerson(const std::vector<OrvantaDisplayRow>& rows, int64_t a, int64_t b,
                              const OrvantaTagStripper& strip) {
  if (!valid(rows, a) || !valid(rows, b)) return false;
  return personKey(rows[static_cast<size_t>(a)], strip) == personKey(rows[static_cast<size_t>(b)], strip);
}

int64_t orvantaDraggedRow(const std::vector<OrvantaDisplayRow>& rows, const std::string& text,
                          const std::optional<OrvantaRowRef>& started) {
  int64_t s = -1;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, s);
  // The number must fill the text: "12x" stops the parse before end and is refused.
  if (ec != std::errc() || p != end || !valid(rows, s)) return -1;
  // A row inserted or moved during the drag shifts the numbers: the person
  // the drag started with decides.
  if (!started || started->index != s) return -1;
  return orvantaResolveRowRef(rows, *started);
}

int64_t orvantaReorderTarget(int64_t displayRow, int64_t headingsBefore, int64_t rowCount) {
  // Display row 5 with 2 headings above it gives list position 3.
  return std::clamp<int64_t>(displayRow - headingsBefore, 0, rowCount);
}

int64_t orvantaMoveRow(std::vector<OrvantaDisplayRow>& rows, int64_t s, int64_t d) {
  const int64_t n = static_cast<int64_t>(rows.size());
  if (s < 0 || s >= n) return s;
  d = std::clamp<int64_t>(d, 0, n);
  if (d == s || d == s + 1) return s;
  OrvantaDisplayRow moved = std::move(rows[static_cast<size_t>(s)]);
  rows.erase(rows.begin() + s);
  // When s lies before d, the erase has shifted the target down by one: s = 1, d = 4 reinserts at
  // 3.
  const int64_t at = d > s ? d - 1 : d;
  rows.insert(rows.begin() + at, std::move(moved));
  return at;
}
