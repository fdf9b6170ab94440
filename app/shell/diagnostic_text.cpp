/*
 * Formats a snapshot of the station as a header and a state line, then appends the two log texts,
 * older one first.
 */
#include "app/shell/diagnostic_text.h"
#include "base/qt/qt_text.h"

QString orvanta_diagnostic_text(const OrvantaDiagnosticSnapshot& s, const QString& olderLog,
                                const QString& currentLog) {
  // The wording is adapted before the values go in, so the inserted values themselves are left as
  // they are.
  QString text = orvantaLinuxWords(QStringLiteral("Orvanta Tether %1 (%2)\nmacOS %3\nExported %4\n"))
                     .arg(s.shortVersion.isEmpty() ? QStringLiteral("?") : s.shortVersion, s.bundleIdentifier,
                          s.osVersion, s.exportedDate);
  // Flags print as 1 or 0. All six values go in with one arg() call, so a "%1" inside a status
  // text is not taken for a placeholder.
  text += QStringLiteral(
              "Right now — camera card: \"%1\" | status: \"%2\" | worker running: %3 | connect in flight: %4 | rows: "
              "%5 | target: %6\n\n")
              .arg(s.cameraCard, s.statusLine, QString::number(s.workerRunning ? 1 : 0),
                   QString::number(s.connectInFlight ? 1 : 0), QString::number(s.rows),
                   s.target.isEmpty() ? QStringLiteral("(none)") : s.target);
  if (!olderLog.isEmpty()) text += olderLog;
  if (!currentLog.isEmpty()) text += currentLog;
  return text;
}
