#include <gtest/gtest.h>

#include "app/mainwindow/tag_chip_drag.h"

namespace {

// Three chips 46 wide, 52 apart, as the top bar places them.
const std::vector<OrvantaChipSlot> kThree = {{0, 46}, {52, 46}, {104, 46}};

TEST(TagChipDrag, NearestSlotCentre) {
  struct Case {
    double x;
    std::size_t slot;
  } cases[] = {{-100, 0}, {23, 0}, {49, 0} /* equally near 0 and 1: the first */, {50, 1}, {127, 2}, {999, 2}};
  for (const auto& c : cases) EXPECT_EQ(orvantaChipSlotIndexForCenter(c.x, kThree), c.slot) << c.x;
  EXPECT_EQ(orvantaChipSlotIndexForCenter(10, {}), 0u);
}

TEST(TagChipDrag, FourPointsIsAClickFivePointsADragThatMovesTheOthersAside) {
  OrvantaChipDrag d(0, 20, kThree);
  d.moveTo(24);
  d.moveTo(16);
  EXPECT_FALSE(d.dragging());
  d.moveTo(25);
  EXPECT_TRUE(d.dragging());
  EXPECT_EQ(d.chipX(), 5);
  EXPECT_EQ(d.targetSlot(), 0u);
  // Past the middle chip: it moves into the free first slot.
  d.moveTo(20 + 60);
  EXPECT_EQ(d.targetSlot(), 1u);
  EXPECT_EQ(d.positions(), (std::vector<double>{60, 0, 104}));
  // Clamped to the extent of the slots, the last slot taken.
  d.moveTo(500);
  EXPECT_EQ(d.chipX(), 104);
  EXPECT_EQ(d.targetSlot(), 2u);
  EXPECT_EQ(d.positions(), (std::vector<double>{104, 0, 52}));
  d.moveTo(-500);
  EXPECT_EQ(d.chipX(), 0);
  // Back within four points of the press, it still drags.
  d.moveTo(21);
  EXPECT_TRUE(d.dragging());
}

}  // namespace
