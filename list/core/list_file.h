#pragma once
// List files the operator imports or opens: CSV or TXT, UTF-8 or Windows-1252.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "list/core/csv_records.h"
#include "list/core/grid_row.h"

// Splits text into records of cells. A byte-order mark at the start is
// skipped; outside quotes a line feed, a carriage return or the pair ends a
// record, the separator ends a cell, a double quote opens a quoted stretch
// wherever it stands; inside, a doubled quote is one quote and a single one
// closes. Blank lines give no record; an unclosed quote runs to the end.
std::vector<OrvantaCSVRecord> orvantaRecordsFromCSV(std::string_view text, char separator = ',');

// Whether the first cell of a first-column file's first record names its
// column (then that record is a header) rather than a person.
bool orvantaIsListHeaderWord(std::string_view cell);

// Decodes Windows-1252 to UTF-8. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as U+FFFD, counted in
// `unreadable` when given.
std::string orvantaDecodeWindows1252(std::string_view bytes, long* unreadable = nullptr);

// UTF-16 (little or big endian, the mark included) to UTF-8; nothing for an
// odd length or a broken surrogate pair.
std::optional<std::string> orvantaDecodeUtf16(std::string_view bytes, bool bigEndian);

// The file's text without its byte-order mark: UTF-16 when it starts with
// that mark (FF FE or FE FF), else its bytes when they are valid UTF-8, else
// their Windows-1252 decoding (the bytes after a UTF-8 mark, when there is
// one; the undefined bytes counted in `unreadable`). Nothing when UTF-16
// fails or the decoded text still holds NUL bytes (in no encoding).
std::optional<std::string> orvantaDecodeListFileBytes(std::string_view bytes, long* unreadable = nullptr);

inline constexpr std::string_view kOrvantaListKindList = "list";
inline constexpr std::string_view kOrvantaListKindEarlierExport = "earlier export";
inline constexpr std::string_view kOrvantaListKindFirstColumn = "first column";

// One person of a list file; every value trimmed.
struct OrvantaListEntry {
  std::string name;
  std::string notes;
  std::string section;
  std::string uid;
  bool marker = false;

  bool operator==(const OrvantaListEntry&) const = default;
};

// The reading result of a list file.
struct OrvantaListReading {
  std::vector<OrvantaListEntry> rows;
  std::string album;
  std::string albumId;
  std::string kind;  // one of the kinds above
  long unreadable = 0;  // bytes read as U+FFFD (readListFile)
};

// Reads already decoded text. Its cells are separated as
// orvantaListFileSeparator says; in a file of kind "first column" the first
// record is a header only when orvantaIsListHeaderWord says so of its first
// cell. A header with first and last name columns (and no "name" column) is
// of kind "list", each person "First Last". The last record is a totals line,
// not a person, when its name is "Total" in any case, nothing stands before
// it and only numbers after it (at least one).
OrvantaListReading orvantaListFromText(std::string_view text);

// Reads and decodes a list file. No value ("no reading result") when the file
// is missing, unreadable or in neither encoding: callers must then leave the
// list as it is and report the failure, never treat it as an empty list.
std::optional<OrvantaListReading> readListFile(const std::string& path);

// One 7-cell row per entry: name, notes, "0", "1" or empty for the marker,
// empty Local, uid, section.
std::vector<OrvantaGridRow> gridRowsFromList(const OrvantaListReading& reading);

// The status text for a list file that gave no reading result.
std::string orvantaUnreadableListStatus(std::string_view fileName);
