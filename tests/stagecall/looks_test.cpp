// The Veriz Arad chip and card tables and the caller indicator.
#include <gtest/gtest.h>

#include "stagecall/core/looks.h"

using namespace orvanta::online::stage;

namespace {

// Checks the wording and colours derived from one set of stage facts: the chip, the card and the
// caller indicator. Each case starts from the same good situation and changes one or two facts, so
// a failing row points at the rule that reads them. The tables compare whole texts, except for
// chip explanations, where the beginning is enough. The chip is also asked for its Settings form,
// which must keep the colour but not invite a click.
NotReviewed zoe(const char* message = "") {
  NotReviewed n;
  n.present = true;
  n.uid = "z9";
  n.number = "12";
  n.name = "Zoe Hand";
  n.message = message;
  return n;
}

// Following an album with a lineup and Event Data rows, the caller online.
StageFacts live(std::optional<std::string> name = "Mia") {
  // These facts trip none of the warning rows, so unchanged they give "Mia calling" on the chip
  // and "Stand by" on the card. A case has to spoil only the fact it is about.
  StageFacts f;
  f.http = 200;
  f.hasLineup = true;
  f.rowsHaveIds = true;
  f.following = true;
  f.callerPresent = true;
  f.callerOnline = true;
  f.callerName = std::move(name);
  return f;
}
// The facts come in by value and the default is built anew for each call, so a change made for one
// row can't leak into another.
template <class F>
StageFacts with(F change, StageFacts f = live()) {
  change(f);
  return f;
}

TEST(StageChip, TheFirstMatchingRowGivesTextColourAndExplanation) {
  // The explanation is given only as a prefix, which leaves the rest of the sentence free to
  // change.
  struct Case {
    StageFacts facts;
    const char* text;
    const char* colour;
    const char* explanationStart;
  };
  // The entry's own message replaces the standard explanation when it has one. Being on the hub
  // changes only the explanation of "not set up", not its text or colour. When following is off,
  // an online caller is still named, but an offline one is not mentioned.
  const Case cases[] = {
      {with([](StageFacts& f) { f.rowsHaveIds = false; }), "Pull the event's lineup", "orange",
       "The names here are not the event's lineup"},
      {with([](StageFacts& f) { f.holding = zoe(); }), "Not reviewed · 12 Zoe Hand", "orange",
       "Not reviewed: 12 Zoe Hand — new photos go to"},
      {with([](StageFacts& f) { f.notReviewed = zoe("Added at the door."); }), "Not reviewed · 12 Zoe Hand", "orange",
       "Added at the door."},
      {with([](StageFacts& f) { f.notReviewed = zoe(); }), "Not reviewed · 12 Zoe Hand", "orange",
       "On stage, not in the reviewed list yet."},
      {live(), "Mia calling", "green", "Mia is calling and online."},
      {with([](StageFacts& f) { f.callerOnline = false; }), "Mia offline", "orange", "Mia was calling;"},
      {with([](StageFacts& f) { f.callerPresent = f.callerOnline = false; }), "Following · nobody calling", "tertiary",
       "Following. Nobody is calling yet"},
      {with([](StageFacts& f) { f.following = false; }), "Off · Mia calling — click to follow", "tertiary",
       "Click to follow Veriz Arad"},
      {with([](StageFacts& f) { f.following = false, f.callerOnline = false; }), "Off — click to follow", "tertiary",
       "Click to follow Veriz Arad"},
      {with([](StageFacts& f) { f.hasLineup = false; }), "not set up for this album", "tertiary",
       "This album has no Veriz Arad lineup."},
      {with([](StageFacts& f) { f.http = 404; }), "not set up for this album", "tertiary",
       "This album has no Veriz Arad lineup."},
      {with([](StageFacts& f) { f.hasLineup = false, f.viaHub = true; }), "not set up for this album", "tertiary",
       "The venue hub (Orvanta Live) runs no Veriz Arad show for this album"},
      {with([](StageFacts& f) { f.http = 410; }), "event ended", "tertiary", "This album's event has ended"},
      {with([](StageFacts& f) { f.callerName.reset(); }), "Someone calling", "green", "Someone is calling"},
      {with([](StageFacts& f) { f.callerName.reset(), f.callerOnline = false; }), "Someone offline", "orange",
       "Someone was calling"},
  };
  for (const auto& c : cases) {
    const Look l = chipLook(c.facts);
    EXPECT_EQ(l.text, c.text);
    EXPECT_EQ(l.colour, c.colour) << c.text;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with the prefix.
    EXPECT_EQ(l.explanation.rfind(c.explanationStart, 0), 0u) << c.text << ": " << l.explanation;
    // Settings' status line takes no click, so it asks for none on itself
    // ("Click a name" is the list's).
    const Look inSettings = chipLook(c.facts, LookPlace::Settings);
    // Both places have to agree on the colour, so only the wording may depend on where the look is
    // shown.
    EXPECT_EQ(inSettings.colour, l.colour) << c.text;
    for (const std::string& t : {inSettings.text, inSettings.explanation})
      for (const char* ask : {"lick to", "lick for"}) EXPECT_EQ(t.find(ask), std::string::npos) << c.text << ": " << t;
  }
}

// The card takes the same facts as the chip but sorts them more coarsely: an offline caller and no
// caller at all both read "No caller", and a missing lineup reads like a 404.
TEST(StageCard, TheFirstMatchingRowGivesValueAndColour) {
  struct Case {
    StageFacts facts;
    const char* value;
    const char* colour;
  };
  // A started show is "LIVE" only if the row on stage is also in the list; otherwise it stays at
  // "Ready", in the same red. Before the start an online caller gives "Stand by".
  const Case cases[] = {
      {with([](StageFacts& f) { f.http = 410; }), "Event ended", "help"},
      {with([](StageFacts& f) { f.http = 404; }), "Not set up", "help"},
      {with([](StageFacts& f) { f.hasLineup = false; }), "Not set up", "help"},
      {with([](StageFacts& f) { f.rowsHaveIds = false; }), "Pull lineup", "orange"},
      {with([](StageFacts& f) { f.following = false; }), "Off", "help"},
      {with([](StageFacts& f) { f.holding = zoe(); }), "Not reviewed", "orange"},
      {with([](StageFacts& f) { f.callerOnline = false; }), "No caller", "orange"},
      {with([](StageFacts& f) { f.callerPresent = f.callerOnline = false; }), "No caller", "orange"},
      {with([](StageFacts& f) { f.started = true, f.onStageRowInList = true; }), "LIVE", "red"},
      {with([](StageFacts& f) { f.started = true; }), "Ready", "red"},
      {live(), "Stand by", "green"},
  };
  for (const auto& c : cases) {
    const Look l = cardLook(c.facts);
    EXPECT_EQ(l.text, c.value);
    EXPECT_EQ(l.colour, c.colour) << c.value;
  }
}

// The indicator has three levels: 0 without a caller online, 1 with one, and 2 once the show has
// started.
TEST(StageCaller, TheIndicatorAndItsText) {
  // The online flag is still set here, so it doesn't count unless a caller is present as well.
  EXPECT_EQ(callerIndicator(with([](StageFacts& f) { f.callerPresent = false; })), 0);
  EXPECT_EQ(callerIndicator(with([](StageFacts& f) { f.callerOnline = false; })), 0);
  EXPECT_EQ(callerIndicator(live()), 1);
  // Unlike the card's "LIVE", level 2 doesn't need the on-stage row to be in the list; the helper
  // leaves that fact unset.
  EXPECT_EQ(callerIndicator(with([](StageFacts& f) { f.started = true; })), 2);
  EXPECT_EQ(callerIndicatorText(with([](StageFacts& f) { f.callerOnline = false; })), "No caller online");
  EXPECT_EQ(callerIndicatorText(live()), "Mia · Stand by");
  EXPECT_EQ(callerIndicatorText(with([](StageFacts& f) { f.started = true; })), "Mia · LIVE");
  // A missing name and an empty one both fall back to "Caller", whereas the chip says "Someone"
  // when the name is missing.
  EXPECT_EQ(callerIndicatorText(live(std::nullopt)), "Caller · Stand by");
  EXPECT_EQ(callerIndicatorText(live("")), "Caller · Stand by");
  EXPECT_EQ(stageSourceLabel(true), "Venue Wi-Fi (Orvanta Live)");
  EXPECT_EQ(stageSourceLabel(false), "Orvanta Media");
}

}  // namespace
