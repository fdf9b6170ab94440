#pragma once
// The voice bar's people line as styled runs: the sections of the shown
// people at four levels of detail, and the most detailed one that fits a
// width. A line's width is the sum of its runs' widths, each measured by the
// caller's function (font metrics in the application), so the choice can be
// checked as a table.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "voice/core/people.h"

namespace orvanta_voice {

enum class RunStyle {
  Title,    // bold 10, help colour
  Name,     // 12, ink (names and the blanks between them)
  Note,     // 11, help colour
  DotGood,  // "● " 11, green: talking
  DotGrey,  // "● " 11, secondary grey: muted (levels 1 to 3)
  DotBlue,  // "● " 11, brand blue
  More,     // bold 11, help colour: "   +N more"
};

struct Run {
  std::string text;
  RunStyle style;
};
using Runs = std::vector<Run>;
using RunsWidth = std::function<double(const Runs&)>;

std::string plain_text(const Runs& runs);
std::string upper_text(const std::string& text);
// The label when there is one, else the display name.
std::string short_name(const Member& m);

// Level 0: titles, full names, notes; 1: short names, " (you)"; 2: no titles,
// narrower gaps; 3: as 2 with at most `keep` members and the count of the rest.
Runs bar_people_at_level(const std::vector<Section>& sections, int level, std::size_t keep);
// The most detailed level that fits `width` (level 0 when the width is 0 or
// less); `shown` is the number of people shown, this station included.
Runs bar_people_fitting(const std::vector<Section>& sections, double width, std::size_t shown,
                        const RunsWidth& measure);

}  // namespace orvanta_voice

namespace orvanta_voice {
// Every group with the offline roster, as the bar's tool tip lists it.
std::string people_text(const std::vector<Section>& sections, bool live);
}  // namespace orvanta_voice
