/*
 * Answers an alert request from the first source that applies: the test runner, the environment
 * switch, then the real dialog.
 */
#include "kit/alerts.h"

#include <cstdlib>
#include <cstring>

#include "kit/sheets.h"

namespace {

OrvantaAlerts::Runner& runner() {
  static OrvantaAlerts::Runner r;
  return r;
}

bool autoAnswer() {
  const char* v = std::getenv("ORVANTA_AUTO_ANSWER_SHEETS");
  // Unset, empty and exactly "0" mean off; other values, even "no", mean on.
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

long OrvantaAlerts::run(const OrvantaAlertRequest& request) {
  // Checked before the environment, so a test's runner still sees requests under auto-answer.
  if (runner()) return runner()(request);
  if (autoAnswer()) return kOrvantaSheetFirstButton;
  return OrvantaSheets::runAlert(request.message, request.informative, request.buttons, request.escapeIndex,
                                 request.accessory);
}

void OrvantaAlerts::setRunnerForTesting(Runner r) { runner() = std::move(r); }

int OrvantaAlerts::cancelIndex(const QStringList& buttons) {
  for (int i = 0; i < buttons.size(); ++i)
    if (buttons[i] == QLatin1String("Cancel")) return i;
  return -1;
}
