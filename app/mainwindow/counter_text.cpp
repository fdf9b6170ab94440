/*
 * Reduces typed text to its first five digits: "12a3456" gives "12345" with capped set, while
 * exactly "99999" sets last.
 */
#include "app/mainwindow/counter_text.h"

OrvantaCounterEdit orvantaFilterCounterText(const QString& typed) {
  OrvantaCounterEdit e;
  int digits = 0;
  long value = 0;
  for (const QChar c : typed) {
    if (!c.isDigit()) continue;
    ++digits;
    if (digits > 5) continue;
    e.text += c;
    value = value * 10 + c.digitValue();
  }
  e.capped = digits > 5;
  e.last = !e.capped && digits == 5 && value == 99999;
  return e;
}
