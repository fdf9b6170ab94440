#pragma once
// Dragging names in the names table: reordering the list, a name dropped onto
// another person, and who the drag carries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "list/display/display_text.h"
#include "list/display/row_selection.h"

// The private drag type; its text is the dragged model row in decimal.
inline constexpr const char* kOrvantaRowDragType = "com.orvanta.tether.row-reorder";

enum class OrvantaDropPosition { Above, On };
enum class OrvantaDragOperation { None, Copy, Move };

// Rows may be reordered only while the table shows the whole list in list
// order: no search, the All filter, list-order sort.
bool orvantaCanReorderRows(bool searchActive, int64_t captureFilter, int sortMode);

// Both rows belong to one person: their cleaned names, tag suffixes stripped
// (the cleaned name when stripping leaves nothing), equal in lower case.
bool orvantaRowsAreSamePerson(const std::vector<OrvantaDisplayRow>& rows, int64_t a, int64_t b,
                              const OrvantaTagStripper& strip);

// The dragged row named by the drag's text, checked against the person the
// drag started with: their row now, or -1 when the text is no row number, no
// drag of ours started, or the person is gone.
int64_t orvantaDraggedRow(const std::vector<OrvantaDisplayRow>& rows, const std::string& text,
                          const std::optional<OrvantaRowRef>& started);

// A reorder drop before display row `displayRow`: the list position it lands
// in front of (the display row less the headings before it, kept in range).
int64_t orvantaReorderTarget(int64_t displayRow, int64_t headingsBefore, int64_t rowCount);

// Moves row s in front of list position d; the row's new index. Dropping just
// above or below itself changes nothing.
int64_t orvantaMoveRow(std::vector<OrvantaDisplayRow>& rows, int64_t s, int64_t d);
