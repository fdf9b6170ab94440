/*
 * Turns text, camera paths and folder entries into the numbers and names of filed photos, and back
 * again. Every number read from text goes through integerValue, whose saturation lets the callers
 * clamp an overlong digit run to LONG_MAX instead of wrapping. The functions keep nothing between
 * calls: freeFrameNumber and the folder scan look at the disk each time, so a number they return
 * is only free until someone else takes it.
 */
#include "tether/core/capture_numbering.h"

#include <dirent.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "base/text.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"

namespace orvanta::tether {

long long integerValue(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  long long v = 0;
  bool saturated = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    int d = t[i] - '0';
    // Tested before multiplying, so v * 10 + d cannot overflow: with v at 922337203685477580 a
    // final 7 still fits a 64-bit value, an 8 saturates.
    if (v > (LLONG_MAX - d) / 10) {
      saturated = true;
      break;
    }
    v = v * 10 + d;
  }
  if (saturated) return neg ? LLONG_MIN : LLONG_MAX;
  return neg ? -v : v;
}

long counterNumberFromText(std::string_view text) {
  long long v = integerValue(text);
  if (v < 1) return 1;
  return v > LONG_MAX ? LONG_MAX : static_cast<long>(v);
}

long startNumberFromText(std::string_view text) {
  std::string digits;
  // Signs and separators drop out here, so "-12" gives 12 and "1,050" gives 1050, where
  // counterNumberFromText gives 1 for both.
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  long long v = integerValue(digits);
  if (v < 1) return 1;
  return v > LONG_MAX ? LONG_MAX : static_cast<long>(v);
}

std::string numberedBase(std::string_view folderName, long number) { return fmt::format("{}_{:04d}", folderName, number); }

std::string withExtensionOf(const std::string& base, const std::string& file) {
  const std::string ext = pathExtension(file);
  return ext.empty() ? base : base + "." + ext;
}

std::optional<long> freeFrameNumber(const std::string& folder, std::string_view name, long from,
                                    const std::vector<std::string>& files, long ceiling) {
  for (long n = from;; ++n) {
    const std::string candidate = numberedBase(name, n);
    // One taken name rules the number out for the whole frame: an existing "X_0005.JPG" also
    // refuses 5 to the RAW moving with it.
    const bool clash = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return fileExists(appendingPathComponent(folder, withExtensionOf(candidate, f)));
    });
    if (!clash) return n;
    // Checked after the clash, so the ceiling itself is still tried, and a start above it gets one
    // try.
    if (n >= ceiling) return std::nullopt;
  }
}

std::string captureExtension(std::string_view sourcePath) {
  std::string ext = pathExtension(sourcePath);
  return ext.empty() ? "JPG" : ext;
}

std::string captureStem(std::string_view sourcePath) {
  std::string name = lastPathComponent(sourcePath);
  std::string ext = pathExtension(name);
  std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
  std::size_t dots = 0;
  while (dots < stem.size() && stem[dots] == '.') ++dots;
  return stem.substr(dots);
}

long numberInEntryName(std::string_view entry, std::string_view start) {
  // The name without its extension: up to the last ".", unless that is the
  // first character (a hidden name without extension).
  const std::size_t dot = entry.rfind('.');
  std::string_view base = dot == std::string_view::npos || dot == 0 ? entry : entry.substr(0, dot);
  std::string composed;
  bool ascii = true;
  for (unsigned char c : base) ascii = ascii && c < 0x80;
  if (!ascii) {  // ASCII is already composed
    // `composed` is declared outside this block because `base` goes on viewing its bytes below.
    composed = orvanta_nfc(base);
    base = composed;
  }
  // Needs at least one character after the start. For the start "A_", "A_" alone gives -1, and so
  // does "A_2_0005", whose rest holds an underscore.
  if (base.size() <= start.size() || base.compare(0, start.size(), start) != 0) return -1;
  const std::string_view rest = base.substr(start.size());
  for (char c : rest)
    if (c < '0' || c > '9') return -1;
  const long long v = integerValue(rest);
  return v > LONG_MAX ? LONG_MAX : static_cast<long>(v);
}

long scanMaxNumberedIndexInFolder(const std::string& folder, const std::optional<std::string>& prefix) {
  if (!prefix) return 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  const std::string start = orvanta_nfc(*prefix) + "_";
  long best = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Entries without a number give -1 and never pass `best`; the extension plays no part, so a
    // RAW counts like a JPEG.
    const long v = numberInEntryName(name, start);
    if (v > best) best = v;
  }
  ::closedir(d);
  return best;
}

}  // namespace orvanta::tether
