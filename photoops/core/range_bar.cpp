/*
 * Keeps the two range marks in order, words the banner and caption texts, and computes where the
 * range bar's controls sit for an import or a split. Marks are zero-based and inclusive, and the
 * texts add one for display. Nothing is stored here: callers pass marks in and keep the pair that
 * comes back.
 */
#include "photoops/core/range_bar.h"

#include <algorithm>

#include <fmt/format.h>

#include "photoops/core/import_summary.h"
#include "tether/core/paths.h"

namespace orvanta::photoops {

RangeMarks markFirstAt(RangeMarks m, long shown, long floor) {
  m.first = std::max(shown, std::max(floor, 0L));
  // Marks 2–5 with photo 8 shown become 8–8.
  if (m.last < m.first) m.last = m.first;
  return m;
}

RangeMarks markLastAt(RangeMarks m, long shown, long count) {
  // The first mark wins over the list's end: with count 0 the inner value is -1, yet last comes
  // back equal to first.
  m.last = std::max(m.first, std::min(shown, count - 1));
  return m;
}

std::string importBannerText(const std::string& sourceName, long folderIndex, long folderCount, RangeMarks m,
                             long fileCount, const std::optional<std::string>& destName) {
  const long n = markedCount(m);
  return fmt::format("  {}  ·  folder {} of {}  ·  importing {}–{} of {} ({} photo{})  →  {}  ", sourceName,
                     folderIndex + 1, folderCount, m.first + 1, m.last + 1, fileCount, n,
                     m.first == m.last ? "" : "s", destName ? *destName : std::string("click a name"));
}

std::string splitBannerText(const std::string& folderName, RangeMarks m, long count) {
  const long n = markedCount(m);
  return fmt::format("  Splitting {}  ·  moving {}–{} of {} ({} photo{})  ·  mark the range, then choose where they go  ",
                     folderName, m.first + 1, m.last + 1, count, n, m.first == m.last ? "" : "s");
}

std::string rangeMarkCaption(bool first, long mark, long count, const std::string& path) {
  if (path.empty()) return {};
  return fmt::format("{} · {} of {}\n{}", first ? "FIRST" : "LAST", mark + 1, count,
                     orvanta::tether::lastPathComponent(path));
}

RangeActionRow rangeActionRow(double W, double y, bool split) {
  RangeActionRow r;
  if (split) {
    r.move = {12, y, std::clamp(W - 114, 150.0, 230.0), 28};
    r.cancel = {W - 86, y, 74, 28};
    return r;
  }
  r.numbering = {12, y, 150, 28};
  r.finish = {W - 86, y, 74, 28};
  // Four buttons share this space with three gaps of 8. At W 700 it is 420, b is capped at 96, and
  // the row starts at 184.
  const double space = std::max(160.0, W - 280);
  const double b = std::min(96.0, (space - 24) / 4);
  double x = (space - (4 * b + 24)) / 2 + 178;
  for (RangeRect* rect : {&r.add, &r.merge, &r.replace, &r.skip}) {
    *rect = {x, y, b, 28};
    x += b + 8;
  }
  return r;
}

RangeTiles rangeTiles(double y, double W) {
  RangeTiles t;
  // At W 500 each caption is 126 wide, leaving 16 points between them.
  const double K = std::clamp((W - 248) / 2, 60.0, 220.0);
  t.firstTile = {12, y, 96, 64};
  t.lastTile = {W - 108, y, 96, 64};
  t.image = {0, 0, 96, 64};
  t.firstCaption = {116, y + 17, K, 30};
  t.lastCaption = {W - 116 - K, y + 17, K, 30};
  return t;
}

}  // namespace orvanta::photoops
