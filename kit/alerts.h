#pragma once
// The application-modal alerts of the feature controllers (the album
// question, upload-now, left-out photos, ...): a centred modal dialog with an
// optional accessory view, answering 1000 plus the clicked button's index.
// Replaceable in tests; with ORVANTA_AUTO_ANSWER_SHEETS=1 every alert answers
// with its first button at once, as the shell's sheets do.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

struct OrvantaAlertRequest {
  QString message;      // the bold first line
  QString informative;  // the text under it
  QStringList buttons;  // none shows one "OK"
  int escapeIndex = -1; // the button Escape presses; -1 for none
  QWidget* accessory = nullptr;
};

class OrvantaAlerts {
 public:
  using Runner = std::function<long(const OrvantaAlertRequest&)>;
  static long run(const OrvantaAlertRequest& request);
  // Tests put their own runner in place; an empty one restores the dialog.
  static void setRunnerForTesting(Runner runner);
  // The index of a button titled "Cancel", as alerts give Escape to it; -1.
  static int cancelIndex(const QStringList& buttons);
};
