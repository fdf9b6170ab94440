// Name cells from a row's facts: the runs drawn after the name.
#include <gtest/gtest.h>

#include "list/display/name_cell.h"

namespace {

using P = OrvantaCellPiece;
using K = OrvantaCellColor;
using W = OrvantaCellWeight;
using Runs = std::vector<OrvantaCellRun>;

// The entries cover the awkward cases: "_BW" has no label, so its chip shows the suffix, and "R"
// is also the end of "_FR", so the order of matching matters.
const std::vector<OrvantaSuffixTag> kTags = {{"FR", "_FR", false}, {"", "_BW", true}, {"L", "R", false}};

OrvantaCellRun sp(const char* s = "  ") { return {P::Spaces, s, K::Ink}; }

// Runs stay empty when the name can be drawn plainly. Once a cell is attributed, its runs begin
// with the name itself, so the drawing does not need to add it.
TEST(NameCell, FactsToRuns) {
  struct Case {
    const char* what;
    OrvantaNameCellFacts facts;
    W weight;
    K color;
    bool struck, attributed;
    Runs runs;
  };
  auto facts = [](const char* name) {
    OrvantaNameCellFacts f;
    f.fileName = name;
    f.tags = kTags;
    return f;
  };
  std::vector<Case> cases;
  cases.push_back({"plain, no photos", facts("Ann"), W::Regular, K::Ink, false, false, {}});
  {
    auto f = facts("Ann");
    // Photos alone change the weight and colour of the whole cell; no run is needed for that.
    f.photoCount = 2;
    cases.push_back({"has photos", f, W::Bold, K::Good, false, false, {}});
  }
  {
    auto f = facts("Ann_FR_BW");  // chips from the name, in the name's order, whether on or off
    cases.push_back({"tags in the name", f, W::Regular, K::Ink, false, true,
                     {{P::Name, "Ann", K::Ink}, sp(), {P::TagChip, " FR ", K::BrandText}, sp(),
                      {P::TagChip, " _BW ", K::BrandText}}});
  }
  {
    auto f = facts("Ann_FR");  // the longer suffix wins over "R"
    f.rowTagChips = {"BW"};   // the filing's chips win, and the whole name shows
    cases.push_back({"chips from the folders", f, W::Regular, K::Ink, false, true,
                     {{P::Name, "Ann_FR", K::Ink}, sp(), {P::TagChip, " BW ", K::BrandText}}});
  }
  {
    // Removing the suffix would leave an empty name, so it is treated as the name and gives no
    // chip.
    auto f = facts("_FR");  // nothing but a suffix keeps it
    f.tags = {{"FR", "_FR", true}};
    cases.push_back({"only a suffix", f, W::Regular, K::Ink, false, false, {}});
  }
  {
    auto f = facts("Ann");
    // The pencil comes last, after a wider gap of three spaces, and takes the name's colour, while
    // the duplicate chip keeps its own.
    f.duplicate = f.hasNote = true;
    f.photoCount = 1;
    cases.push_back({"duplicate, then the pencil", f, W::Bold, K::Good, false, true,
                     {{P::Name, "Ann", K::Good}, sp(), {P::Duplicate, " DUPLICATE ", K::Help}, sp("   "),
                      {P::NoteIcon, "", K::Good}}});
  }
  {
    auto f = facts("Ann");
    f.skipSet = {"om"};
    // The chip text is worked out beforehand and handed over as a fact. It is placed ahead of the
    // duplicate chip.
    f.exclusionChip = orvantaSendToChip(f.skipSet);
    f.duplicate = true;
    cases.push_back({"no upload", f, W::Regular, K::Ink, false, true,
                     {{P::Name, "Ann", K::Ink}, sp(), {P::Exclusion, " NO UPLOAD ", K::Help}, sp(),
                      {P::Duplicate, " DUPLICATE ", K::Help}}});
  }
  {
    auto f = facts("Ann");
    // With all three destinations skipped the text becomes a single phrase instead of a list of
    // what is left out.
    f.skipSet = {"om", "b1", "b2"};
    f.exclusionChip = orvantaSendToChip(f.skipSet);
    cases.push_back({"desktop only", f, W::Regular, K::Ink, false, true,
                     {{P::Name, "Ann", K::Ink}, sp(), {P::Exclusion, " DESKTOP ONLY ", K::Help}}});
  }
  {
    auto f = facts("Ann");
    // Striking out needs attributed text, so the name becomes a run even though no chip follows
    // it.
    f.scratched = true;
    cases.push_back({"scratched", f, W::Regular, K::Help, true, true, {{P::Name, "Ann", K::Help}}});
    // The facts are still scratched here: selection overrides the colour and weight, but the
    // strike remains.
    f.selected = true;
    cases.push_back({"scratched and selected", f, W::Medium, K::BrandText, true, true,
                     {{P::Name, "Ann", K::BrandText}}});
  }
  {
    auto f = facts("Ann");
    // Stage marks follow the name directly, without a spacer or padded text, whereas the cue gets
    // both.
    f.stageMarks = kOrvantaStageOnStage | kOrvantaStageNext;
    f.cues = {"Solo"};
    cases.push_back({"marks and cues", f, W::Regular, K::Ink, false, true,
                     {{P::Name, "Ann", K::Ink}, {P::StageMark, "ON STAGE", K::Problem}, {P::StageMark, "NEXT", K::Warning},
                      sp(), {P::Cue, " Solo ", K::Good}}});
  }
  {
    auto f = facts("Ann_FR");
    f.duplicate = f.hasNote = true;
    // Editing drops the runs even though a tag, a duplicate and a note are all present.
    f.editing = true;  // editing starts from the bare name
    cases.push_back({"editing", f, W::Regular, K::Ink, false, false, {}});
  }
  for (const auto& c : cases) {
    const auto cell = orvantaNameCell(c.facts);
    EXPECT_EQ(cell.weight, c.weight) << c.what;
    EXPECT_EQ(cell.color, c.color) << c.what;
    EXPECT_EQ(cell.struck, c.struck) << c.what;
    EXPECT_EQ(cell.attributed, c.attributed) << c.what;
    EXPECT_EQ(cell.runs, c.runs) << c.what;
  }
}

TEST(NameCell, ChipTextsSpokenMarksAndSyncColours) {
  EXPECT_EQ(orvantaSendToChip({}), "");
  EXPECT_EQ(orvantaSendToChip({"b1", "b2"}), " NO BACKUP / BACKUP 2 ");
  EXPECT_EQ(orvantaSendToChip({"om", "b2"}), " NO UPLOAD / BACKUP 2 ");
  EXPECT_EQ(orvantaStageMarksSpoken(0), "");
  // 7 sets all three mark bits, and the spoken order is fixed.
  EXPECT_EQ(orvantaStageMarksSpoken(7), "On stage, Stand by, Next");
  struct Sync {
    const char* text;
    bool online;
    long stuck, missing;
    K color;
  } sync[] = {{"", false, 0, 0, K::Help},        {"3/3", false, 0, 0, K::Good},   {"2/3", false, 0, 0, K::Warning},
              {"0/0", false, 0, 0, K::Help},     {"3/3", true, 1, 0, K::Problem}, {"3/3", true, 0, 2, K::Warning},
              {"3/3", false, 1, 2, K::Good},     {"—", true, 1, 1, K::Help}};
  // While offline the stuck and missing counts are ignored, so "3/3" stays good. Online, one stuck
  // item turns it into a problem and two missing ones into a warning. Text without a usable count,
  // such as "0/0" or a dash, keeps the neutral colour.
  for (const auto& c : sync) EXPECT_EQ(orvantaSyncCellColor(c.text, c.online, c.stuck, c.missing), c.color) << c.text;
}

TEST(NameCell, TagChipLabelsOfAPersonsFoldersWithPhotos) {
  // "Ann_BW" has photos but its tag has no label, so it gives "_BW"; "AnnR" gives the label "L".
  // "Ann_FR" holds none and is left out.
  const std::vector<std::pair<std::string, int64_t>> folders = {
      {"Ann", 4}, {"Ann_BW", 2}, {"Ann_FR", 0}, {"AnnR", 1}};
  // The plain folder and an empty tagged one give no chip; tag order, label or suffix.
  EXPECT_EQ(orvantaTagChipLabels("Ann", folders, kTags), (std::vector<std::string>{"_BW", "L"}));
  EXPECT_TRUE(orvantaTagChipLabels("", folders, kTags).empty());
}

TEST(NameCell, TheNoteSignatureChangesWithRowsOrNotesOnly) {
  const std::vector<std::string> notes = {"", "red hat", "", "left"};
  // Position counts as well as text: moving a note to another row, or adding a row with an empty
  // note, must change the signature, or tooltips could stay attached to the wrong rows.
  const uint64_t s = orvantaNoteTooltipSignature(notes);
  EXPECT_EQ(orvantaNoteTooltipSignature(notes), s);
  EXPECT_NE(orvantaNoteTooltipSignature({"", "red hat", "", "right"}), s);
  EXPECT_NE(orvantaNoteTooltipSignature({"red hat", "", "", "left"}), s);
  EXPECT_NE(orvantaNoteTooltipSignature({"", "red hat", "", "left", ""}), s);
}

}  // namespace
