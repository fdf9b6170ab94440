#pragma once
// The EULA gate before the application is entered, and the Legal & Licenses
// window of the Help menu.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/eula/resources.h"

class OrvantaPreferences;
class OrvantaButton;
class QCheckBox;
class QTextCursor;
class QTextEdit;

inline constexpr const char* kOrvantaEulaAcceptedKey = "OrvantaEulaAccepted";
inline constexpr const char* kOrvantaEulaAcceptedVersionKey = "OrvantaEulaAcceptedVersion";
inline constexpr const char* kOrvantaEulaAcceptedAtKey = "OrvantaEulaAcceptedAt";
inline constexpr const char* kOrvantaEulaAcceptedAppVersionKey = "OrvantaEulaAcceptedAppVersion";

// True when the stored acceptance is for exactly this EULA version.
bool eulaAcceptedForCurrentVersion(const OrvantaPreferences& prefs, const QString& currentEulaVersion);
// Writes the four acceptance keys (each write reaches the disk at once).
void recordEulaAcceptance(OrvantaPreferences& prefs, const QString& eulaVersion, const QString& appVersion,
                          double secondsSince1970);

// The agreement window; a window that cannot be closed, only answered.
class OrvantaEulaWindow : public QWidget {
  Q_OBJECT
 public:
  explicit OrvantaEulaWindow(const OrvantaResources& resources);
  QCheckBox* acceptCheckbox() const { return checkbox_; }
  OrvantaButton* continueButton() const { return accept_; }
  OrvantaButton* declineButton() const { return decline_; }
  QTextEdit* textView() const { return text_; }
  QString versionText() const { return version_; }

  std::function<void()> onCheckboxToggled, onAccept, onDecline;

 protected:
  void closeEvent(QCloseEvent*) override;

 private:
  QCheckBox* checkbox_;
  OrvantaButton* accept_;
  OrvantaButton* decline_;
  QTextEdit* text_;
  QString version_;
};

// Asks for the shipped EULA unless its version was accepted, then enters.
// Wiring it in is one call: gate.runEulaGateThen(enter).
class OrvantaEulaGate {
 public:
  OrvantaEulaGate(OrvantaResources resources, OrvantaPreferences& prefs, QString appVersion,
                  std::function<double()> wallClock = {});
  ~OrvantaEulaGate();

  // Quit path for "Decline and Quit"; by default the application quits.
  void setDeclineHandler(std::function<void()> quit) { quit_ = std::move(quit); }

  bool eulaAcceptedForCurrentVersion() const;
  QString currentEulaVersion() const { return resources_.currentEulaVersion(); }
  // Enters at once when accepted; otherwise shows the EULA window and enters
  // once it is accepted.
  void runEulaGateThen(std::function<void()> enter);

  void showEulaAcceptanceScreen();
  void eulaCheckboxToggled();
  void acceptEula();
  void declineEula();
  void recordEulaAcceptance();

  OrvantaEulaWindow* eulaWindow() const { return window_; }

 private:
  OrvantaResources resources_;
  OrvantaPreferences& prefs_;
  QString appVersion_;
  std::function<double()> clock_;
  std::function<void()> enter_, quit_;
  QPointer<OrvantaEulaWindow> window_;
};

// Settings and build values shown by the Legal window.
struct OrvantaLegalInfo {
  QString appVersion;                 // the display version, empty when none
  QString sdkVersionFromBuild;        // the recorded SDK version, when the build has one
  QString supportEmail = QStringLiteral("support@orvanta.media");
  QString websiteAddress = QStringLiteral("https://orvanta.media");  // without a trailing "/"
};

class OrvantaLegalWindow : public QWidget {
  Q_OBJECT
 public:
  OrvantaLegalWindow(const OrvantaResources& resources, const OrvantaLegalInfo& info);
  QTextEdit* textView() const { return text_; }
  static void appendLegalHeading(const QString& text, QTextCursor& to);
  static void appendLegalBody(const QString& text, QTextCursor& to);

 private:
  QTextEdit* text_;
};

// Help > "Legal & Licenses": built once, then brought to the front.
class OrvantaLegal {
 public:
  OrvantaLegal(OrvantaResources resources, OrvantaLegalInfo info)
      : resources_(std::move(resources)), info_(std::move(info)) {}
  ~OrvantaLegal();
  void showLegalAndLicenses();
  OrvantaLegalWindow* legalWindow() const { return window_; }

 private:
  OrvantaResources resources_;
  OrvantaLegalInfo info_;
  QPointer<OrvantaLegalWindow> window_;
};
