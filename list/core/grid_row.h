#pragma once
// One person of the shoot list: 2 to 7 text cells holding UTF-8 bytes.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

enum class OrvantaGridColumn : int {
  FileName = 0,
  Notes = 1,
  Captured = 2,
  Marker = 3,
  Local = 4,
  UID = 5,
  Section = 6,
};

inline constexpr std::size_t kOrvantaGridColumnCount = 7;

using OrvantaGridRow = std::vector<std::string>;

// The destinations a row's photos are not sent to ("om", "b1", "b2").
using OrvantaSkipSet = std::set<std::string>;

inline constexpr std::string_view kOrvantaSkipOnline = "om";

// Decodes a Local cell: "skip:" plus comma-separated keys (empty pieces
// ignored, pieces kept as written), the older "1" (everything) and "2"
// (online only); anything else is the empty set.
OrvantaSkipSet orvantaDecodeSkipSet(std::string_view cell);

// Encodes a set: empty text, or "skip:" and the keys in ascending byte order
// joined by ",".
std::string orvantaEncodeSkipSet(const OrvantaSkipSet& set);

// Leading decimal digits of a Captured cell; 0 when it does not start with a
// digit; saturates instead of overflowing.
int64_t orvantaParseCaptured(std::string_view cell);

// A cell of a row, or empty text when the row is too short.
const std::string& orvantaCell(const OrvantaGridRow& row, OrvantaGridColumn column);

// Writes a cell, first appending empty cells up to it.
void orvantaSetCell(OrvantaGridRow& row, OrvantaGridColumn column, std::string value);

// Row-level forms of the model-row accessors.
int64_t orvantaRowCaptured(const OrvantaGridRow& row);
void orvantaRowSetCaptured(OrvantaGridRow& row, int64_t count);
bool orvantaRowMarker(const OrvantaGridRow& row);
void orvantaRowSetMarker(OrvantaGridRow& row, bool marked);
OrvantaSkipSet orvantaRowSkipSet(const OrvantaGridRow& row);
void orvantaRowSetSkipSet(OrvantaGridRow& row, const OrvantaSkipSet& set);
