/*
 * Works out the look of a table cell from plain facts and draws nothing itself. For a name cell,
 * colour, weight and strike are settled first; then, unless the cell is being edited, the name and
 * its extras are laid out as runs in drawing order. Tag chips supplied with the facts take
 * precedence over chips read from the name. The other functions supply chip and spoken texts, a
 * signature for noticing changed notes, and the colour of progress cells.
 */
#include "list/display/name_cell.h"

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::pair<std::vector<std::string>, std::string> orvantaTagChipsFromName(const std::string& name,
                                                                        const std::vector<OrvantaSuffixTag>& tags) {
  // Names and suffixes are compared byte for byte as given, with no composing or cleaning here.
  std::string rest = name;
  std::vector<std::string> found;
  for (;;) {
    const OrvantaSuffixTag* best = nullptr;
    for (const auto& t : tags)
      if (!t.suffix.empty() && t.suffix.size() < rest.size() && endsWith(rest, t.suffix) &&
          (!best || t.suffix.size() > best->suffix.size()))
        best = &t;
    if (!best) break;
    found.push_back(best->label.empty() ? best->suffix : best->label);
    rest.resize(rest.size() - best->suffix.size());
  }
  // Suffixes are found from the end inwards: "Ann_BW_HD" yields "_HD" first, then "_BW", so the
  // list is turned round to match the name.
  std::reverse(found.begin(), found.end());
  return {found, rest};
}

std::vector<std::string> orvantaTagChipLabels(const std::string& folderName,
                                              const std::vector<std::pair<std::string, int64_t>>& folderNames,
                                              const std::vector<OrvantaSuffixTag>& tags) {
  std::vector<std::string> out;
  if (folderName.empty()) return out;
  std::set<std::string> collected;
  const std::string own = orvanta_nfc(folderName);
  for (const auto& [name, photos] : folderNames) {
    // Both sides are composed so that the same name in two Unicode forms counts as the plain
    // folder.
    if (orvanta_nfc(name) == own || photos < 1) continue;
    // Only the collected suffixes matter here. They come back in cleaned form, so the lookup below
    // matches tags whose suffix is stored cleaned.
    orvantaBaseName(name, tags, &collected);
  }
  for (const auto& t : tags)
    if (!t.suffix.empty() && collected.count(t.suffix)) out.push_back(t.label.empty() ? t.suffix : t.label);
  return out;
}

std::string orvantaSendToChip(const OrvantaSkipSet& set) {
  if (set.empty()) return {};
  if (set.count("om") && set.count("b1") && set.count("b2")) return " DESKTOP ONLY ";
  std::string words;
  // The list fixes the word order whatever the set's own order: "b2" and "om" give " NO UPLOAD /
  // BACKUP 2 ".
  for (const auto& [key, word] : {std::pair<const char*, const char*>{"om", "UPLOAD"}, {"b1", "BACKUP"}, {"b2", "BACKUP 2"}})
    if (set.count(key)) words += (words.empty() ? "" : " / ") + std::string(word);
  if (words.empty()) return {};
  return " NO " + words + " ";
}

std::string orvantaStageMarksSpoken(int marks) {
  std::string out;
  for (const auto& [bit, word] : {std::pair<int, const char*>{kOrvantaStageOnStage, "On stage"},
                                  {kOrvantaStageStandBy, "Stand by"},
                                  {kOrvantaStageNext, "Next"}})
    if (marks & bit) out += (out.empty() ? "" : ", ") + std::string(word);
  return out;
}

OrvantaNameCell orvantaNameCell(const OrvantaNameCellFacts& f) {
  OrvantaNameCell c;
  // Selection outranks scratching, which outranks having photos. A scratched row with photos is
  // therefore in the help colour at regular weight until it is selected; the strike below applies
  // either way.
  if (f.scratched && !f.selected) {
    c.color = OrvantaCellColor::Help;
  } else if (f.selected) {
    c.color = OrvantaCellColor::BrandText;
    c.weight = OrvantaCellWeight::Medium;
  } else if (f.photoCount >= 1) {
    c.color = OrvantaCellColor::Good;
    c.weight = OrvantaCellWeight::Bold;
  }
  c.struck = f.scratched;
  if (!f.hasCells || f.editing) return c;

  std::vector<std::string> chips = f.rowTagChips;
  std::string shown = f.fileName;
  // Chips read from the name take their suffixes out of the shown text, so "Ann_BW" shows as "Ann"
  // plus its chip. With supplied chips the name is shown in full.
  if (chips.empty()) {
    auto [fromName, rest] = orvantaTagChipsFromName(f.fileName, f.tags);
    chips = std::move(fromName);
    if (!chips.empty()) shown = rest;
  }
  const bool any = f.hasNote || f.duplicate || !chips.empty() || f.scratched || !f.skipSet.empty() || !f.cues.empty() ||
                   f.stageMarks != 0;
  if (!any) return c;
  c.attributed = true;
  // The gap is a run of its own, so the chip's fill does not spread over it.
  auto chip = [&](OrvantaCellPiece piece, std::string text, OrvantaCellColor color) {
    c.runs.push_back({OrvantaCellPiece::Spaces, "  ", OrvantaCellColor::Ink});
    c.runs.push_back({piece, std::move(text), color});
  };
  c.runs.push_back({OrvantaCellPiece::Name, shown, c.color});
  for (const auto& label : chips) chip(OrvantaCellPiece::TagChip, " " + label + " ", OrvantaCellColor::BrandText);
  // The marks are separate bits, so a row can show several, in this order.
  if (f.stageMarks & kOrvantaStageOnStage) c.runs.push_back({OrvantaCellPiece::StageMark, "ON STAGE", OrvantaCellColor::Problem});
  if (f.stageMarks & kOrvantaStageStandBy) c.runs.push_back({OrvantaCellPiece::StageMark, "STAND BY", OrvantaCellColor::Good});
  if (f.stageMarks & kOrvantaStageNext) c.runs.push_back({OrvantaCellPiece::StageMark, "NEXT", OrvantaCellColor::Warning});
  for (const auto& cue : f.cues) chip(OrvantaCellPiece::Cue, " " + cue + " ", OrvantaCellColor::Good);
  if (!f.skipSet.empty())
    chip(OrvantaCellPiece::Exclusion, f.exclusionChip.empty() ? " DESKTOP ONLY " : f.exclusionChip,
         OrvantaCellColor::Help);
  if (f.duplicate) chip(OrvantaCellPiece::Duplicate, " DUPLICATE ", OrvantaCellColor::Help);
  if (f.hasNote) {
    c.runs.push_back({OrvantaCellPiece::Spaces, "   ", OrvantaCellColor::Ink});
    c.runs.push_back({OrvantaCellPiece::NoteIcon, "", c.color});
  }
  return c;
}

uint64_t orvantaNoteTooltipSignature(const std::vector<std::string>& notes) {
  // Starting from the row count makes an added row without a note change the value too.
  uint64_t sig = uint64_t(notes.size()) * 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].empty()) continue;
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the note's bytes
    for (unsigned char ch : notes[i]) h = (h ^ ch) * 0x100000001b3ull;
    // The row index is mixed in, so moving a note to another row changes the sum even though empty
    // notes are skipped. Unsigned overflow simply wraps.
    sig = sig * 31 + uint64_t(i) * 7 + h;
  }
  return sig;
}

OrvantaCellColor orvantaSyncCellColor(const std::string& text, bool onlineColumn, int64_t stuck, int64_t missing) {
  const auto first = text.find('/'), last = text.rfind('/');
  if (first == std::string::npos) return OrvantaCellColor::Help;
  // Stuck uploads are tested before missing files and before the numbers, so even "5/5" is a
  // problem while something is stuck.
  if (onlineColumn && stuck > 0) return OrvantaCellColor::Problem;
  if (onlineColumn && missing > 0) return OrvantaCellColor::Warning;
  const long long done = std::atoll(text.substr(0, first).c_str());
  // The total follows the last slash, so "3/5/10" reads as 3 of 10. Text that is not a number
  // reads as 0, and a total of 0 gives the help colour.
  const long long total = std::atoll(text.substr(last + 1).c_str());
  if (total <= 0) return OrvantaCellColor::Help;
  return done == total ? OrvantaCellColor::Good : OrvantaCellColor::Warning;
}
