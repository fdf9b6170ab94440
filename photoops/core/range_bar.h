#pragma once
// The range bar shared by the import and the split: the marks over a list of
// photos, the banner and caption texts, and where its controls sit in the
// preview pane (points from the pane's bottom-left corner).
#include <optional>
#include <string>

namespace orvanta::photoops {

struct RangeRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RangeRect&) const = default;
};

struct RangeMarks {
  long first = 0, last = 0;
  bool operator==(const RangeMarks&) const = default;
};

// "⇤ First" on the shown photo: never before `floor` (the import's first
// photo not yet imported; 0 for a split); the last mark follows when it
// would lie before.
RangeMarks markFirstAt(RangeMarks m, long shown, long floor);
// "Last ⇥": the shown photo, kept inside the list and not before the first mark.
RangeMarks markLastAt(RangeMarks m, long shown, long count);
// Photos between the marks; 0 when the last lies before the first.
inline long markedCount(RangeMarks m) { return m.last < m.first ? 0 : m.last - m.first + 1; }

// "  %@  ·  folder %ld of %lu  ·  importing %ld–%ld of %ld (%ld photo%s)  →  %@  "
std::string importBannerText(const std::string& sourceName, long folderIndex, long folderCount, RangeMarks m,
                             long fileCount, const std::optional<std::string>& destName);
// "  Splitting %@  ·  moving %ld–%ld of %ld (%ld photo%s)  ·  mark the range, then choose where they go  "
std::string splitBannerText(const std::string& folderName, RangeMarks m, long count);
// "FIRST · 3 of 40\nIMG_0003.JPG"; "" without a path.
std::string rangeMarkCaption(bool first, long mark, long count, const std::string& path);

struct RangeActionRow {
  // Import: numbering, Add, Merge, Replace, Skip, Finish. Split: Move, Cancel.
  RangeRect numbering, add, merge, replace, skip, finish;
  RangeRect move, cancel;
};
RangeActionRow rangeActionRow(double width, double y, bool split);

struct RangeTiles {
  RangeRect firstTile, lastTile, image, firstCaption, lastCaption;
};
RangeTiles rangeTiles(double y, double width);

}  // namespace orvanta::photoops
