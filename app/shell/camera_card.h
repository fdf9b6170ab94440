#pragma once
#include <QString>

class OrvantaTether;

// What the Camera card shows for the connection's state: a word or two with a
// status kind ("good", "warn", "error", "neutral") and a longer tooltip.
struct OrvantaCameraCardState {
  QString text;
  QString kind;
  QString tooltip;
};

OrvantaCameraCardState orvanta_camera_card_state(const OrvantaTether& t, bool autoConnect, bool photosNotArriving = false);
