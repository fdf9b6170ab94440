#pragma once
// Cell reading used by the table display: the list core's helpers, plus the
// two text forms only the table needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "list/core/grid_row.h"
#include "base/text.h"
#include "list/core/text_util.h"

using OrvantaDisplayRow = OrvantaGridRow;

namespace orvanta::display {

inline std::string trim(std::string_view text) { return orvanta_trim(text); }
inline std::string lowercase(std::string_view text) { return orvanta_lowercase(text); }
// The cell's bytes as text: empty when they are not valid UTF-8.
inline std::string cellText(std::string_view bytes) { return orvanta_cell_text(bytes); }
// The same without a copy: a view of the bytes up to a NUL, empty when they
// are not valid UTF-8.
inline std::string_view cellTextView(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  return orvanta_is_valid_utf8(bytes) ? bytes : std::string_view();
}
inline const std::string& cell(const OrvantaDisplayRow& row, std::size_t column) {
  return orvantaCell(row, static_cast<OrvantaGridColumn>(column));
}
inline int64_t captured(const OrvantaDisplayRow& row) { return orvantaRowCaptured(row); }
inline bool marker(const OrvantaDisplayRow& row) { return orvantaRowMarker(row); }

// Upper-cases every code point (heading titles). Invalid UTF-8 comes back unchanged.
std::string uppercase(std::string_view text);
// The case-folded, composed form: byte order of two keys is their
// case-insensitive order.
std::string foldedKey(std::string_view text);

}  // namespace orvanta::display
