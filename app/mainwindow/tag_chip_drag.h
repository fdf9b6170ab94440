#pragma once
// Telling a click on a tag chip from a drag, and where the chips stand while
// one is dragged. Horizontal positions only, in the chips' parent.
#include <cstddef>
#include <vector>

struct OrvantaChipSlot {
  double x = 0, w = 0;
  double centre() const { return x + w / 2; }
  bool operator==(const OrvantaChipSlot&) const = default;
};

// The slot whose centre is nearest to x; the first of equally near ones; 0
// for no places.
std::size_t orvantaChipSlotIndexForCenter(double x, const std::vector<OrvantaChipSlot>& places);

class OrvantaChipDrag {
 public:
  // The chip at `index` of the group pressed at pressX; the places are the
  // frames of the group's visible chips in group order.
  OrvantaChipDrag(std::size_t index, double pressX, std::vector<OrvantaChipSlot> places);

  // The pointer moved to x: more than 4 points either way starts the drag.
  void moveTo(double x);
  bool dragging() const { return _dragging; }
  // The dragged chip's left edge, clamped to the places' extent.
  double chipX() const { return _chipX; }
  std::size_t targetSlot() const;
  // Where every chip of the group stands: the dragged one at chipX, the
  // others in order in the places left free by the target.
  std::vector<double> positions() const;
  std::size_t index() const { return _index; }

  static constexpr double kDragThreshold = 4;

 private:
  std::size_t _index;
  double _pressX;
  std::vector<OrvantaChipSlot> _places;
  bool _dragging = false;
  double _chipX = 0;
};
