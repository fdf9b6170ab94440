/*
 * Splits CSV text in one pass over its bytes, with a quote flag deciding whether separators and
 * line ends count as structure or as text. Cells collect in a record, which moves to the result
 * when a line end or the end of the text closes it. The separator finder walks a list file by
 * similar quote rules but stops within the first record, so its answer can be passed to the
 * splitter.
 */
#include "list/core/csv_records.h"

std::vector<OrvantaCSVRecord> orvantaSplitCSV(std::string_view text, OrvantaCSVDialect dialect, char separator) {
  const bool grid = dialect == OrvantaCSVDialect::GridStore;
  // The grid dialect keeps these three bytes as part of its first cell.
  if (!grid && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  std::vector<OrvantaCSVRecord> records;
  OrvantaCSVRecord record;
  std::string cell;
  bool inQuotes = false;
  bool begun = false;  // the record has consumed a character

  auto endRecord = [&](bool keepEmpty) {
    if (begun || keepEmpty) {
      record.push_back(std::move(cell));
      records.push_back(std::move(record));
    }
    record = OrvantaCSVRecord();
    cell.clear();
    begun = false;
  };

  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (inQuotes) {
      // "a""b" in quotes yields a"b; the length check makes a quote at the very end a closing one.
      if (c == '"' && i + 1 < n && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        cell += c;
      }
      continue;
    }
    if (c == '\n') {
      endRecord(grid);
      continue;
    }
    if (c == '\r') {
      const bool pair = i + 1 < n && text[i + 1] == '\n';
      if (grid) {
        if (pair) continue;  // dropped; the line feed ends the record
      } else {
        if (pair) ++i;
        endRecord(false);
        continue;
      }
    }
    // Quotes and separators count too, so a line holding just "" is a record with one empty cell,
    // not a blank line. A lone carriage return in the grid dialect also lands here and becomes
    // cell text.
    begun = true;
    if (c == '"') {
      inQuotes = true;
    } else if (c == separator) {
      record.push_back(std::move(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  // Passing false means a final line feed adds no extra empty record, even in the grid dialect.
  endRecord(false);
  return records;
}

char orvantaListFileSeparator(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool inQuotes = false, begun = false, tab = false, semicolon = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '"') inQuotes = false;  // a doubled quote closes and opens again
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (begun) break;  // blank lines before the first record are no record
      continue;
    }
    begun = true;
    if (c == '"') inQuotes = true;
    else if (c == ',') return ',';
    else if (c == '\t') tab = true;
    else if (c == ';') semicolon = true;
  }
  // A comma has already returned, so a;b then a tab gives the tab, whatever the order.
  return tab ? '\t' : semicolon ? ';' : ',';
}
