#pragma once
// The next image number field keeps at most five decimal digits.
#include <QString>

struct OrvantaCounterEdit {
  QString text;       // what the field should hold
  bool capped = false;  // more than five digits were typed
  bool last = false;    // the number is 99999
};

OrvantaCounterEdit orvantaFilterCounterText(const QString& typed);
