/*
 * Follows one pressed chip along a row of fixed places and works out where the whole group stands.
 * moveTo turns pointer positions into a clamped left edge, targetSlot finds the place nearest the
 * chip's centre, and positions lays the other chips around that place. The places never change
 * during the drag.
 */
#include "app/mainwindow/tag_chip_drag.h"

#include <algorithm>
#include <cmath>

std::size_t orvantaChipSlotIndexForCenter(double x, const std::vector<OrvantaChipSlot>& places) {
  std::size_t best = 0;
  double bestDistance = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const double d = std::abs(places[i].centre() - x);
    if (i == 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

OrvantaChipDrag::OrvantaChipDrag(std::size_t index, double pressX, std::vector<OrvantaChipSlot> places)
    : _index(index), _pressX(pressX), _places(std::move(places)) {
  // An index beyond the places leaves the chip at 0, and moveTo then ignores the pointer.
  if (_index < _places.size()) _chipX = _places[_index].x;
}

void OrvantaChipDrag::moveTo(double x) {
  if (_index >= _places.size()) return;
  const double dx = x - _pressX;
  // Once set it stays set, so moving back to the start is still a drag.
  if (!_dragging && std::abs(dx) > kDragThreshold) _dragging = true;
  if (!_dragging) return;
  const double w = _places[_index].w;
  const double minX = _places.front().x;
  const double maxX = _places.back().x + _places.back().w - w;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp doesn't
  // allow.
  _chipX = std::clamp(_places[_index].x + dx, minX, std::max(minX, maxX));
}

std::size_t OrvantaChipDrag::targetSlot() const {
  if (_index >= _places.size()) return _index;
  return orvantaChipSlotIndexForCenter(_chipX + _places[_index].w / 2, _places);
}

std::vector<double> OrvantaChipDrag::positions() const {
  std::vector<double> out(_places.size());
  const std::size_t target = targetSlot();
  std::size_t slot = 0;
  for (std::size_t i = 0; i < _places.size(); ++i) {
    if (i == _index) {
      out[i] = _chipX;
      continue;
    }
    // Leaves the target free. With three chips, dragging chip 0 to slot 1 puts chip 1 in place 0
    // and chip 2 in place 2.
    if (slot == target) ++slot;
    out[i] = slot < _places.size() ? _places[slot].x : _places[i].x;
    ++slot;
  }
  return out;
}
