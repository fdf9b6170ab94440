#pragma once
// A text too wide for its place, cut where a reader still knows what it
// says: whole words, the start and the end kept, the middle left out.
#include <QFontMetricsF>
#include <QString>

// The text itself when it fits `width` in that font. Otherwise the first of
// these that fits:
// - a path with its middle folders left out ("Backup ON → /media/…/Gala",
//   then "…/Gala");
// - the first sentences, the rest left out ("Backup 2 paused — drive not
//   reachable. …"), or the first sentence's first words ("TEST MODE — shots
//   are not saved …");
// - whole words left out of the middle, the first and the last kept, as
//   evenly as they can be and then as many as fit ("Camera is … RAW + JPEG.",
//   "Now shooting … “Spring
//   Recital 2026”."); a quoted name counts as one word, a sign standing
//   between two words of one thing ("+", "→", "▶") stays with them, and a
//   dash or a bar ("—", "|") never stands beside the gap;
// - as much of the end as fits ("… “Spring Recital 2026”.", "… Recital 2026
//   3"), or, the last word too long itself (a quoted name), its own first and
//   last words ("… “Spring … 2026”.");
// - the first words ("Saved: Elif …");
// - Qt's middle elision of the text.
//
// Where as many words fit from the start's side as from the end's, a status
// keeps the start's (it says what happened: "Backup paused … it."); a
// folder's name keeps the end's (`endFirst`: "Computer … 2026 3").
QString orvantaReadableCut(const QString& text, const QFontMetricsF& fm, double width, bool endFirst = false);
