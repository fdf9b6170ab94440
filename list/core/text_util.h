#pragma once
// Small UTF-8 text helpers of the list core. Cells are byte strings holding
// UTF-8; these helpers never throw and leave invalid bytes alone.
#include <cstddef>
#include <string>
#include <string_view>

// Removes white space and line ends (the Unicode white-space and newline set:
// tab through carriage return, blank, NEL, no-break space, the Zs spaces, the
// line and paragraph separators) from both ends.
std::string orvanta_trim(std::string_view text);

// The text of a cell as the interface sees it: the bytes up to the first zero
// byte, or empty text when they are not valid UTF-8.
std::string orvanta_cell_text(std::string_view bytes);

// Lower-cases every code point (simple Unicode case mapping). Invalid UTF-8
// comes back unchanged.
std::string orvanta_lowercase(std::string_view text);

// Length in UTF-16 units, the unit in which tag labels and suffixes are
// limited. Invalid bytes count one unit each.
std::size_t orvanta_utf16_length(std::string_view text);

// The longest prefix of at most maxUnits UTF-16 units that does not split a
// character.
std::string orvanta_utf16_prefix(std::string_view text, std::size_t maxUnits);
