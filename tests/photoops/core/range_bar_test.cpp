/*
 * Checks the range bar's helper functions with literal inputs and outputs: how a new first or last
 * mark changes a range, what the banners and captions say, and where buttons and tiles sit at a
 * given width. Indices are zero-based going in and one-based in the texts, so range {0, 24} reads
 * 1–25. The tests share no state and touch no window or file.
 */
#include "photoops/core/range_bar.h"

#include <gtest/gtest.h>

namespace orvanta::photoops {
namespace {

TEST(RangeBar, MarkRules) {
  const struct {
    const char* what;
    bool first;
    RangeMarks before;
    // The last argument depends on the mark. For a first mark it is the floor, the lowest index
    // still open; for a last mark it is the number of photos, so 99 in a list of 40 becomes index
    // 39.
    long shown, floorOrCount;
    RangeMarks after;
  } cases[] = {
      {"First on an imported photo goes to the first not imported", true, {10, 30}, 3, 10, {10, 30}},
      {"First after the last moves the last along", true, {10, 30}, 35, 10, {35, 35}},
      {"First inside the range", true, {0, 30}, 12, 0, {12, 30}},
      {"Last before the first makes a one-photo range", false, {10, 30}, 4, 40, {10, 10}},
      {"Last past the list end is clamped", false, {0, 3}, 99, 40, {0, 39}},
      {"Last inside", false, {2, 30}, 20, 40, {2, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RangeMarks m = c.first ? markFirstAt(c.before, c.shown, c.floorOrCount)
                                 : markLastAt(c.before, c.shown, c.floorOrCount);
    EXPECT_EQ(m, c.after);
    EXPECT_LE(m.first, m.last);
  }
  // Both ends belong to the range, so {4, 4} is one photo. A first mark above the last stands for
  // an empty range and counts 0, not a negative number.
  EXPECT_EQ(markedCount({5, 4}), 0);
  EXPECT_EQ(markedCount({4, 4}), 1);
}

TEST(RangeBar, Texts) {
  EXPECT_EQ(importBannerText("100CANON", 0, 3, {0, 24}, 25, std::string("Ada")),
            "  100CANON  ·  folder 1 of 3  ·  importing 1–25 of 25 (25 photos)  →  Ada  ");
  EXPECT_EQ(importBannerText("100CANON", 2, 3, {4, 4}, 25, std::nullopt),
            "  100CANON  ·  folder 3 of 3  ·  importing 5–5 of 25 (1 photo)  →  click a name  ");
  EXPECT_EQ(splitBannerText("Ada_Formal", {2, 5}, 12),
            "  Splitting Ada_Formal  ·  moving 3–6 of 12 (4 photos)  ·  mark the range, then choose where they go  ");
  EXPECT_EQ(rangeMarkCaption(true, 2, 40, "/x/IMG_0003.JPG"), "FIRST · 3 of 40\nIMG_0003.JPG");
  EXPECT_EQ(rangeMarkCaption(false, 39, 40, "/x/IMG_0040.JPG"), "LAST · 40 of 40\nIMG_0040.JPG");
  // Without a path there is no caption at all, even though index 39 of 40 is a valid position.
  EXPECT_EQ(rangeMarkCaption(false, 39, 40, ""), "");
}

TEST(RangeBar, GeometryNarrowAndWide) {
  {
    const auto r = rangeActionRow(300, 12, false);
    EXPECT_EQ(r.numbering, (RangeRect{12, 12, 150, 28}));
    // Finish is placed from the right edge, 300 - 12 - 74 = 214, while the action buttons step
    // from the left, each 34 wide plus a gap of 8: 178, 220, 262, 304.
    EXPECT_EQ(r.finish, (RangeRect{214, 12, 74, 28}));
    EXPECT_EQ(r.add, (RangeRect{178, 12, 34, 28}));
    EXPECT_EQ(r.merge, (RangeRect{220, 12, 34, 28}));
    EXPECT_EQ(r.replace, (RangeRect{262, 12, 34, 28}));
    EXPECT_EQ(r.skip, (RangeRect{304, 12, 34, 28}));
    const auto t = rangeTiles(120, 300);
    EXPECT_EQ(t.firstCaption, (RangeRect{116, 137, 60, 30}));
    // The last caption is placed back from the last tile: 192 - 8 - 60 = 124. At width 1000 the
    // tile would start at 892, which gives 892 - 8 - 220 = 664.
    EXPECT_EQ(t.lastCaption, (RangeRect{124, 137, 60, 30}));
    EXPECT_EQ(t.lastTile, (RangeRect{192, 120, 96, 64}));
  }
  {
    const auto r = rangeActionRow(1000, 56, false);
    EXPECT_EQ(r.add, (RangeRect{334, 56, 96, 28}));
    EXPECT_EQ(r.merge, (RangeRect{438, 56, 96, 28}));
    EXPECT_EQ(r.skip, (RangeRect{646, 56, 96, 28}));
    EXPECT_EQ(r.finish, (RangeRect{914, 56, 74, 28}));
    const auto t = rangeTiles(120, 1000);
    EXPECT_EQ(t.firstTile, (RangeRect{12, 120, 96, 64}));
    EXPECT_EQ(t.image, (RangeRect{0, 0, 96, 64}));
    EXPECT_EQ(t.firstCaption, (RangeRect{116, 137, 220, 30}));
    EXPECT_EQ(t.lastCaption, (RangeRect{664, 137, 220, 30}));
  }
  // These widths fit the space left before Cancel, held between 150 and 230. At 300 that is 214 -
  // 12 - 16 = 186; at 200 only 86 would be left, so 150 applies.
  EXPECT_EQ(rangeActionRow(300, 12, true).move, (RangeRect{12, 12, 186, 28}));
  EXPECT_EQ(rangeActionRow(200, 12, true).move, (RangeRect{12, 12, 150, 28}));
  EXPECT_EQ(rangeActionRow(1000, 12, true).move, (RangeRect{12, 12, 230, 28}));
  EXPECT_EQ(rangeActionRow(1000, 12, true).cancel, (RangeRect{914, 12, 74, 28}));
}

}  // namespace
}  // namespace orvanta::photoops
