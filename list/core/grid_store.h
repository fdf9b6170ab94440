#pragma once
// The grid store: the whole list kept across launches in one CSV file,
// "orvanta_grid.csv" in "Orvanta Tether" under Application Support.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list/core/grid_row.h"

inline constexpr std::string_view kOrvantaGridHeader =
    "File Name,Notes,Captured,Marker,Local,UID,Section";
inline constexpr std::string_view kOrvantaGridWritingSuffix = ".orvanta_writing";

// The one CSV cell quoting of the application: a cell holding a line feed, a
// carriage return, a double quote or a comma is quoted with its quotes
// doubled; any other cell is written unchanged.
std::string csv_escape_cell(std::string_view cell);

// The grid store's full path; creates its folder (failures are ignored, the
// write then fails).
std::string gridStorePath();

// Replaces the file at `path` with the rows, through a temporary file beside
// it that is renamed over the target. True when the target now holds the new
// list; on false the old file is untouched and no temporary file is left.
bool writeGridToPath(const std::string& path, const std::vector<OrvantaGridRow>& rows);

// Splits grid store bytes into rows by the loader's rules: header skipped,
// records with an empty first cell skipped, every row exactly 7 cells, empty
// Captured read as "0", FileName composed (NFC) when valid UTF-8.
std::vector<OrvantaGridRow> orvantaGridRowsFromBytes(std::string_view bytes);

// Reads the grid store file. No value when no file exists at the path; an
// existing file that cannot be read gives no rows.
std::optional<std::vector<OrvantaGridRow>> orvantaReadGridFile(const std::string& path);
