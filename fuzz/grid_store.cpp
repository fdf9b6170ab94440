// The grid store file as the application finds it at launch: any bytes are
// read into rows; the rows written back must read back the same, so a save
// never loses or changes a person.
#include <string>

#include "fuzz_support.h"
#include "list/core/grid_store.h"

using orvanta::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = orvanta::fuzz::scratchDir() + "/orvanta_grid.csv";
  const auto rows = orvantaGridRowsFromBytes(orvanta::fuzz::asText(data, size));
  for (const auto& row : rows) require(row.size() == kOrvantaGridColumnCount, "a row without its seven cells");
  require(writeGridToPath(path, rows), "the grid store could not be written");
  const auto back = orvantaReadGridFile(path);
  require(back.has_value() && *back == rows, "the grid store does not read back what was written");
  return 0;
}
