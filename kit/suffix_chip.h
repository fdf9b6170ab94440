#pragma once
// The capture-tag button: a toggle kind of OrvantaButton whose presses go to
// a drag owner, which tells a click from a drag. The owner follows the
// chip's own move and release events, so no nested event loop runs.

#include <QPointer>

#include "kit/button.h"

class OrvantaSuffixChip;

class OrvantaSuffixChipDragOwner {
 public:
  virtual ~OrvantaSuffixChipDragOwner() = default;
  virtual void suffixChipMouseDown(OrvantaSuffixChip* chip, QMouseEvent* event) = 0;
  virtual void suffixChipMouseDragged(OrvantaSuffixChip* chip, QMouseEvent* event) = 0;
  virtual void suffixChipMouseUp(OrvantaSuffixChip* chip, QMouseEvent* event) = 0;
};

class OrvantaSuffixChip : public OrvantaButton {
  Q_OBJECT
 public:
  explicit OrvantaSuffixChip(QWidget* parent = nullptr);
  // Held weakly: the owner's lifetime token, and the owner.
  void setDragOwner(OrvantaSuffixChipDragOwner* owner, std::weak_ptr<int> alive) {
    owner_ = owner;
    ownerAlive_ = std::move(alive);
  }
  OrvantaSuffixChipDragOwner* dragOwner() const { return ownerAlive_.expired() ? nullptr : owner_; }

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  OrvantaSuffixChipDragOwner* owner_ = nullptr;
  std::weak_ptr<int> ownerAlive_;
  bool tracking_ = false;
};
