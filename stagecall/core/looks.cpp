/*
 * Turns one StageFacts snapshot into the words and colour keys of the chip, the Settings status
 * line and the card. Each look function is a ladder of early returns, so the order of the tests is
 * the priority and a later test relies on the earlier ones having failed. The functions only read
 * the facts, and the caller indicator is worked out apart from the looks.
 */
#include "stagecall/core/looks.h"

namespace orvanta::online::stage {

// A holding is tested before the HTTP status, so it shows even after a 410 or with no lineup. The
// place changes only the wording, never the colour or which case is chosen.
Look chipLook(const StageFacts& f, LookPlace place) {
  const bool chip = place == LookPlace::Chip;
  const std::string name = f.callerName.value_or("Someone");
  const std::string stopFollowing = chip ? " Click to stop following." : " Manual stops following.";
  // A holding in force is what the chip tells first: photos go to its folder.
  if (f.holding) return {"Not reviewed · " + notReviewedLabel(*f.holding), "orange", holdingBanner(*f.holding)};
  if (f.http == 200 && f.hasLineup) {
    if (!f.rowsHaveIds)
      return {"Pull the event's lineup", "orange",
              std::string("The names here are not the event's lineup, so Veriz Arad cannot select them. ") +
                  (chip ? "Click to pull the lineup from Orvanta Media; following starts when it is in."
                        : "Pull the Event's Lineup brings it from Orvanta Media; following starts when it is in.")};
    // This comes before the caller tests, so a performer who is not reviewed hides whether the
    // caller is online. It needs following; otherwise the text falls through to "Off".
    if (f.following && f.notReviewed) {
      std::string why = f.notReviewed->message.empty() ? std::string("On stage, not in the reviewed list yet.")
                                                       : f.notReviewed->message;
      return {"Not reviewed · " + notReviewedLabel(*f.notReviewed), "orange", why};
    }
    if (f.following && f.callerPresent && f.callerOnline)
      return {name + " calling", "green",
              name + " is calling and online. The list follows their taps and keeps Veriz Arad's order." + stopFollowing};
    // Reached only when the caller is not online, since the test above took the online case.
    if (f.following && f.callerPresent)
      return {name + " offline", "orange",
              name + " was calling; their screen has not been heard from for 40 s." + stopFollowing};
    if (f.following)
      return {"Following · nobody calling", "tertiary",
              "Following. Nobody is calling yet — the announcer turns on \"I'm calling\" in Veriz Arad." +
                  stopFollowing};
    // Not following from here on. With a caller online the chip reads "Off · <name> calling —
    // click to follow"; in Settings the click hint is left out.
    const std::string off = f.callerPresent && f.callerOnline ? "Off · " + name + " calling" : std::string("Off");
    return {chip ? off + " — click to follow" : off, "tertiary",
            std::string(chip ? "Click to follow Veriz Arad" : "Follow Veriz Arad") +
                ": the list keeps Veriz Arad's order and selects whoever the caller puts on."};
  }
  const std::string forSettings = chip ? " Click for settings." : "";
  if (f.http == 410)
    return {"event ended", "tertiary",
            "This album's event has ended, so its Veriz Arad lineup is no longer available. Pick the event's album "
            "in Orvanta Media settings, or move the event date on Orvanta Media." +
                forSettings};
  // A venue hub that answers without a running order has no show of its
  // own; the album's lineup on Orvanta Media may well be there.
  if (f.viaHub && f.http == 200)
    return {"not set up for this album", "tertiary",
            "The venue hub (Orvanta Live) runs no Veriz Arad show for this album, so there is no running order to "
            "follow. Start the show in Orvanta Live at the venue." +
                forSettings};
  // What is left ends here: a 200 from Orvanta Media without a lineup, other statuses, and 0
  // before a first answer.
  return {"not set up for this album", "tertiary",
          "This album has no Veriz Arad lineup. Upload the running order on Orvanta Media (Album › Event Data), or "
          "pick the event's album." +
              forSettings};
}

// Only a holding in force makes the card say "Not reviewed"; f.notReviewed alone changes the chip
// but not the card.
Look cardLook(const StageFacts& f) {
  // The card says what the banner says and where photos go.
  if (f.holding) return {"Not reviewed", "orange", {}};
  if (f.http == 410) return {"Event ended", "help", {}};
  // Unlike the chip, the card does not tell a venue hub without a show from an album without a
  // lineup.
  if (f.http != 200 || !f.hasLineup) return {"Not set up", "help", {}};
  if (!f.rowsHaveIds) return {"Pull lineup", "orange", {}};
  if (!f.following) return {"Off", "help", {}};
  // Tested before started, so a show that has started still reads "No caller" once the caller goes
  // offline.
  if (!f.callerPresent || !f.callerOnline) return {"No caller", "orange", {}};
  // Red covers both: "LIVE" needs the performer on stage to have a row in the list, otherwise it
  // is "Ready".
  if (f.started) return {f.onStageRowInList ? "LIVE" : "Ready", "red", {}};
  return {"Stand by", "green", {}};
}

// Being online counts only while a caller record is held, and started alone gives 0. Following
// plays no part, so the indicator can show a live caller while the card says "Off".
int callerIndicator(const StageFacts& f) {
  if (!f.callerPresent || !f.callerOnline) return 0;
  return f.started ? 2 : 1;
}

std::string callerIndicatorText(const StageFacts& f) {
  const int indicator = callerIndicator(f);
  if (indicator == 0) return "No caller online";
  // An empty name counts as none here, so the text never begins with the separator.
  const std::string name = f.callerName && !f.callerName->empty() ? *f.callerName : std::string("Caller");
  return name + " · " + (indicator == 2 ? "LIVE" : "Stand by");
}

std::string stageSourceLabel(bool viaHub) { return viaHub ? "Venue Wi-Fi (Orvanta Live)" : "Orvanta Media"; }

}  // namespace orvanta::online::stage
