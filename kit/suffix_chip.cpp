/*
 * Sends a left press and the moves and release that follow it to the drag owner, and leaves other
 * events to the plain button. The owner is fetched anew for each event, because it may be gone
 * before the release.
 */
#include "kit/suffix_chip.h"

#include <QMouseEvent>

OrvantaSuffixChip::OrvantaSuffixChip(QWidget* parent) : OrvantaButton(parent) { setCheckable(true); }

void OrvantaSuffixChip::mousePressEvent(QMouseEvent* e) {
  OrvantaSuffixChipDragOwner* owner = dragOwner();
  if (!owner || e->button() != Qt::LeftButton) return OrvantaButton::mousePressEvent(e);
  tracking_ = true;
  e->accept();
  owner->suffixChipMouseDown(this, e);
}

void OrvantaSuffixChip::mouseMoveEvent(QMouseEvent* e) {
  OrvantaSuffixChipDragOwner* owner = dragOwner();
  if (!tracking_ || !owner) return OrvantaButton::mouseMoveEvent(e);
  e->accept();
  owner->suffixChipMouseDragged(this, e);
}

void OrvantaSuffixChip::mouseReleaseEvent(QMouseEvent* e) {
  OrvantaSuffixChipDragOwner* owner = dragOwner();
  if (!tracking_ || !owner || e->button() != Qt::LeftButton) return OrvantaButton::mouseReleaseEvent(e);
  // Cleared first, so the chip is already idle when the owner acts.
  tracking_ = false;
  e->accept();
  owner->suffixChipMouseUp(this, e);
}
