/*
 * Reads and writes typed values held in the text cells of a row. Readers accept short rows and odd
 * text; writers lengthen the row when needed and store one fixed form. A skip set read from "1" is
 * therefore written back as "skip:b1,b2,om".
 */
#include "list/core/grid_row.h"

#include <limits>

namespace {
// orvantaCell returns this by reference, so it must outlive the call.
const std::string kEmpty;
constexpr std::string_view kSkipPrefix = "skip:";
}  // namespace

OrvantaSkipSet orvantaDecodeSkipSet(std::string_view cell) {
  OrvantaSkipSet keys;
  if (cell == "1") return {"om", "b1", "b2"};
  if (cell == "2") return {"om"};
  if (!cell.starts_with(kSkipPrefix)) return keys;
  cell.remove_prefix(kSkipPrefix.size());
  while (true) {
    auto comma = cell.find(',');
    // With no comma left, substr takes the rest. "skip:om,,b1" gives om and b1.
    auto piece = cell.substr(0, comma);
    if (!piece.empty()) keys.emplace(piece);
    if (comma == std::string_view::npos) break;
    cell.remove_prefix(comma + 1);
  }
  return keys;
}

// Keys are joined unescaped, so a key must not contain a comma or it would decode as two.
std::string orvantaEncodeSkipSet(const OrvantaSkipSet& set) {
  if (set.empty()) return {};
  std::string out(kSkipPrefix);
  bool first = true;
  for (const auto& key : set) {  // std::set orders by plain byte comparison
    if (!first) out += ',';
    out += key;
    first = false;
  }
  return out;
}

int64_t orvantaParseCaptured(std::string_view cell) {
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (char c : cell) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined.
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

// The reference must not be kept across a change to the row.
const std::string& orvantaCell(const OrvantaGridRow& row, OrvantaGridColumn column) {
  auto i = static_cast<std::size_t>(column);
  return i < row.size() ? row[i] : kEmpty;
}

void orvantaSetCell(OrvantaGridRow& row, OrvantaGridColumn column, std::string value) {
  auto i = static_cast<std::size_t>(column);
  if (row.size() <= i) row.resize(i + 1);
  row[i] = std::move(value);
}

int64_t orvantaRowCaptured(const OrvantaGridRow& row) {
  return orvantaParseCaptured(orvantaCell(row, OrvantaGridColumn::Captured));
}

void orvantaRowSetCaptured(OrvantaGridRow& row, int64_t count) {
  // The parser stops at a minus sign and reads 0, so negative counts are stored as 0.
  orvantaSetCell(row, OrvantaGridColumn::Captured, std::to_string(count < 0 ? 0 : count));
}

bool orvantaRowMarker(const OrvantaGridRow& row) {
  return orvantaCell(row, OrvantaGridColumn::Marker) == "1";
}

void orvantaRowSetMarker(OrvantaGridRow& row, bool marked) {
  orvantaSetCell(row, OrvantaGridColumn::Marker, marked ? "1" : "");
}

OrvantaSkipSet orvantaRowSkipSet(const OrvantaGridRow& row) {
  return orvantaDecodeSkipSet(orvantaCell(row, OrvantaGridColumn::Local));
}

void orvantaRowSetSkipSet(OrvantaGridRow& row, const OrvantaSkipSet& set) {
  orvantaSetCell(row, OrvantaGridColumn::Local, orvantaEncodeSkipSet(set));
}
