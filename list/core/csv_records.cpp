#include "list/core/csv_records.h"

std::vector<OrvantaCSVRecord> orvantaSplitCSV(std::string_view text, OrvantaCSVDialect dialect) {
  const bool grid = dialect == OrvantaCSVDialect::GridStore;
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
    begun = true;
    if (c == '"') {
      inQuotes = true;
    } else if (c == ',') {
      record.push_back(std::move(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  endRecord(false);
  return records;
}
