#pragma once
// The CSV record splitting shared by the grid store loader and the list-file
// reader. Both quote alike: a double quote opens a quoted stretch wherever it
// stands in a cell, a doubled quote inside is one quote, a single one closes
// it, and everything else inside (commas, line ends) is cell text; an
// unclosed quote runs to the end. They differ in what ends a record.
#include <string>
#include <string_view>
#include <vector>

using OrvantaCSVRecord = std::vector<std::string>;

enum class OrvantaCSVDialect {
  // Only a line feed ends a record; a carriage return right before it is
  // dropped; an empty line is a record of one empty cell.
  GridStore,
  // A byte-order mark at the start is skipped; a line feed, a carriage
  // return or the pair ends a record; blank lines give no record.
  ListFile,
};

// `separator` ends a cell outside quotes (a comma unless a list file says
// otherwise, see orvantaListFileSeparator).
std::vector<OrvantaCSVRecord> orvantaSplitCSV(std::string_view text, OrvantaCSVDialect dialect, char separator = ',');

// The cell separator of a list file, read from its first record as the
// ListFile dialect splits it: a comma when that record holds one outside
// quotes (or holds none of the three), else a tab when it holds one, else a
// semicolon. Spreadsheets write "Unicode Text" exports with tabs and CSV with
// semicolons in many European locales.
char orvantaListFileSeparator(std::string_view text);
