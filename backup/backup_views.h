#pragma once
// What the backup legs show, worked out from their state; the shell applies
// these to the views it built (cards, card buttons, the Backup menu, the
// Settings rows). Colour names: "blue", "red", "orange", "green", "gray",
// "OrvantaHelp" and "tertiary" (the system's tertiary label colour).
#include <QString>
#include <functional>
#include <vector>

struct OrvantaBackupCardView {
  bool shown = false;  // the leg's showsCard
  QString title;       // the place of the folder, or the leg's label
  QString cardTip;     // the card's own tooltip
  QString value;       // without the leading "● "
  QString colour;
  int tone = 0;  // 0 neutral, 1 good, 2 warn, 3 problem
  QString tip;   // empty: the value is the tooltip
  bool barShown = false;
  double barFraction = 0;
  QString barColour;
};

// The glyph buttons on a leg's card.
struct OrvantaBackupButtonsView {
  bool pauseShown = false;
  bool running = false;  // "pause.fill" in OrvantaHelp; otherwise "play.fill" in orange
  QString pauseTip;
  bool reconnectShown = false;
  bool reconnectEnabled = false;
  QString reconnectTip;
};

struct OrvantaBackupMenuView {
  struct Leg {
    long index = 1;
    bool checked = false;
    QString enableTitle;
    QString pauseTitle;
    bool pauseEnabled = false;
  };
  std::vector<Leg> legs;
  QString retryTitle;
  bool retryEnabled = false;
};

// A leg's button, path label, Open button and queue row in the Settings window.
struct OrvantaBackupSettingsView {
  QString buttonTitle;
  QString buttonColour;
  QString buttonTip;
  QString pathText;
  QString pathTip;
  bool openEnabled = false;
  QString queueText;
  QString queueShortText;  // the same without the folder, where the whole does not fit
  QString clearTitle;
  bool clearEnabled = false;
  bool operator==(const OrvantaBackupSettingsView&) const = default;
};

// One entry of the themed pop-up menu.
struct OrvantaMenuEntry {
  QString title;
  std::function<void()> action;
};
