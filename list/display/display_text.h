#pragma once
// Cell reading used by the table display. Cells are UTF-8 byte strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using OrvantaDisplayRow = std::vector<std::string>;

namespace orvanta::display {

std::string trim(std::string_view text);
std::string lowercase(std::string_view text);
std::string uppercase(std::string_view text);
// The cell's bytes as text: empty when they are not valid UTF-8.
std::string cellText(std::string_view bytes);
const std::string& cell(const OrvantaDisplayRow& row, std::size_t column);
int64_t captured(const OrvantaDisplayRow& row);
bool marker(const OrvantaDisplayRow& row);
// Case-insensitive comparison by case folding; -1, 0 or 1.
int foldedCompare(std::string_view a, std::string_view b);

}  // namespace orvanta::display
