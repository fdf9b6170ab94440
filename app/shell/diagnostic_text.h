#pragma once
#include <QString>

// What the diagnostic export says about the station right now.
struct OrvantaDiagnosticSnapshot {
  QString shortVersion;      // empty: "?"
  QString bundleIdentifier;  // may be empty
  QString osVersion;
  QString exportedDate;  // in the field log's date form
  QString cameraCard;
  QString statusLine;
  bool workerRunning = false;
  bool connectInFlight = false;
  unsigned long rows = 0;
  QString target;  // empty: "(none)"
};

// The exported text: the header, the state line, then the older log
// generation and the current log (each left out when empty).
QString orvanta_diagnostic_text(const OrvantaDiagnosticSnapshot& s, const QString& olderLog, const QString& currentLog);
