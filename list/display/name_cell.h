#pragma once
// What a name cell of the names table shows, as a pure function of the
// row's facts: the font and colour of the cell and, when the row carries
// anything beyond its name, the run list drawn after it (tag chips, stage
// marks, cues, the exclusion and duplicate chips, the note pencil). The
// window turns the runs into drawn text.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "list/core/grid_row.h"
#include "list/core/suffix_tags.h"

enum class OrvantaCellColor { Ink, Help, BrandText, Good, Problem, Warning };
enum class OrvantaCellWeight { Regular, Medium, Bold };

enum class OrvantaCellPiece {
  Name,       // the shown name, in the cell's font and colour, struck through when scratched
  Spaces,     // spacing without attributes
  TagChip,    // " %@ " bold 9.5, brand text on brand at 0.12
  StageMark,  // drawn by the stage mark rule: text and colour
  Cue,        // " %@ " bold 9.5, good on good at 0.14, never struck through
  Exclusion,  // the exclusion chip's own text, bold 9.5, help on the look's soft fill
  Duplicate,  // " DUPLICATE ", as the exclusion chip
  NoteIcon,   // the pencil in the cell's colour
};

struct OrvantaCellRun {
  OrvantaCellPiece piece = OrvantaCellPiece::Name;
  std::string text;
  OrvantaCellColor color = OrvantaCellColor::Ink;  // StageMark: its fill
  bool operator==(const OrvantaCellRun&) const = default;
};

// Stage mark bits of a row.
inline constexpr int kOrvantaStageOnStage = 1, kOrvantaStageStandBy = 2, kOrvantaStageNext = 4;

struct OrvantaNameCellFacts {
  bool hasCells = true;
  std::string fileName;
  int64_t photoCount = 0;
  bool duplicate = false;
  bool scratched = false;
  bool hasNote = false;
  bool selected = false;
  bool editing = false;
  std::vector<std::string> rowTagChips;  // the filing's chips for the row's folders; empty: none
  std::vector<OrvantaSuffixTag> tags;     // for chips read from the name itself
  std::vector<std::string> cues;
  int stageMarks = 0;
  OrvantaSkipSet skipSet;
  std::string exclusionChip;  // the exclusion chip's text; empty: none given
};

struct OrvantaNameCell {
  OrvantaCellWeight weight = OrvantaCellWeight::Regular;  // system 13 pt
  OrvantaCellColor color = OrvantaCellColor::Ink;
  bool struck = false;
  // False: the cell shows the plain name (also while editing).
  bool attributed = false;
  std::vector<OrvantaCellRun> runs;
};

OrvantaNameCell orvantaNameCell(const OrvantaNameCellFacts& facts);

// Chips read from a name that ends in tag suffixes (on or off): the labels in
// the order the suffixes stand in the name (a tag without a label shows its
// suffix) and the name without them. A name that is nothing but a suffix
// keeps it.
std::pair<std::vector<std::string>, std::string> orvantaTagChipsFromName(const std::string& name,
                                                                        const std::vector<OrvantaSuffixTag>& tags);

// The labels (or suffixes) of the tags whose suffixes end the names of a
// person's tagged folders that hold photos, in tag order. `folderNames` are
// the person's folders' own names with their photo counts; the plain folder
// (the person's own name, compared composed) is left out.
std::vector<std::string> orvantaTagChipLabels(const std::string& folderName,
                                              const std::vector<std::pair<std::string, int64_t>>& folderNames,
                                              const std::vector<OrvantaSuffixTag>& tags);

// The exclusion chip: none for an empty set, " DESKTOP ONLY " for all three
// places, else " NO %@ " with "UPLOAD", "BACKUP", "BACKUP 2" joined by " / ".
std::string orvantaSendToChip(const OrvantaSkipSet& set);

// The stage marks as words: "On stage", "Stand by", "Next", joined by ", ".
std::string orvantaStageMarksSpoken(int marks);

// The note tooltips' signature over the display rows' notes (empty: none);
// it changes only when the rows or their notes do.
uint64_t orvantaNoteTooltipSignature(const std::vector<std::string>& notesByDisplayRow);

// The colour of a Backup or Online cell: help unless the text reads
// "done/total" with total above 0, then good when done equals total and
// warning otherwise; an Online cell with stuck uploads is a problem, with
// files missing online a warning.
OrvantaCellColor orvantaSyncCellColor(const std::string& text, bool onlineColumn, int64_t stuck, int64_t missing);
