// A list file the operator imports: decoded (UTF-8, else Windows-1252), split
// into records and read as a list; the same bytes pasted as names. What was
// read must come back unchanged from an export of it (names, notes, sections,
// markers and ids).
#include <string>

#include "fuzz_support.h"
#include "list/core/export.h"
#include "list/core/list_file.h"

using orvanta::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = orvanta::fuzz::asText(data, size);
  (void)orvantaRecordsFromCSV(bytes);
  (void)orvantaNamesFromPastedText(bytes);
  const auto text = orvantaDecodeListFileBytes(bytes);
  if (!text) return 0;
  const OrvantaListReading reading = orvantaListFromText(*text);
  const auto rows = gridRowsFromList(reading);
  require(rows.size() == reading.rows.size(), "gridRowsFromList dropped a person");

  const std::string exported = orvantaExportCSVBytes(rows, {true, reading.albumId, reading.album});
  const auto again = orvantaDecodeListFileBytes(exported);
  require(again.has_value(), "an export cannot be decoded");
  const OrvantaListReading back = orvantaListFromText(*again);
  require(back.rows == reading.rows, "an export does not read back as the list it was made from");
  return 0;
}
