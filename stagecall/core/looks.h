#pragma once
// What the Veriz Arad chip and card show: the first matching row of each
// table as {text, colour key, explanation}, and the caller indicator.
// Colour keys: "orange", "green", "red", "tertiary" (the tertiary label
// colour), "help".
#include <optional>
#include <string>

#include "stagecall/core/performer.h"

namespace orvanta::online::stage {

struct Look {
  std::string text;
  std::string colour;
  std::string explanation;  // the chip's; empty for the card
};

struct StageFacts {
  long http = 0;                  // status of the last answer
  bool viaHub = false;            // it came from a venue hub
  bool hasLineup = false;         // the last changed state carried a running order
  bool rowsHaveIds = false;       // a list row carries an Event Data id
  bool following = false;
  std::optional<NotReviewed> holding;      // the holding in force
  std::optional<NotReviewed> notReviewed;  // a not-reviewed performer on stage
  bool callerPresent = false;     // a caller record is held
  bool callerOnline = false;
  std::optional<std::string> callerName;   // none when "name" is no text
  bool started = false;
  bool onStageRowInList = false;  // the performer on stage has a row
};

// Where the look is shown: the chip (and the card) act on a click; the
// Settings section's status line does not, so its words point at the
// section's own buttons instead.
enum class LookPlace { Chip, Settings };

Look chipLook(const StageFacts& facts, LookPlace place = LookPlace::Chip);
Look cardLook(const StageFacts& facts);

// 0 no caller online, 1 online and standing by, 2 online and live.
int callerIndicator(const StageFacts& facts);
// "No caller online", or "<name> · LIVE" / "<name> · Stand by" ("Caller" without a name).
std::string callerIndicatorText(const StageFacts& facts);
// "Venue Wi-Fi (Orvanta Live)" from a venue hub, else "Orvanta Media".
std::string stageSourceLabel(bool viaHub);

}  // namespace orvanta::online::stage
