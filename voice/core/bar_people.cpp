#include "voice/core/bar_people.h"

#include <utf8proc.h>

namespace orvanta_voice {

// Every letter in upper case (a text that is not UTF-8 stays as it is).
std::string upper_text(const std::string& s) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return s;
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
    p += n;
    left -= n;
  }
  return out;
}

namespace {
std::string upper_ascii(const std::string& s) { return upper_text(s); }
}  // namespace

std::string plain_text(const Runs& runs) {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return s;
}

std::string short_name(const Member& m) { return m.label.empty() ? display_name(m) : m.label; }

namespace {

Run more_run(std::size_t left) { return {"   +" + std::to_string(left) + " more", RunStyle::More}; }

// The line at a level; `ends`, when given, gets the number of runs written
// after each member.
Runs people_runs(const std::vector<Section>& sections, int level, std::size_t keep, std::vector<std::size_t>* ends) {
  Runs out;
  std::size_t total = 0, written = 0;
  for (const auto& s : sections) total += s.members.size();
  for (const auto& s : sections) {
    if (!(level < 3 || written < keep)) break;
    if (!out.empty()) out.push_back({level <= 1 ? "      " : "   ", RunStyle::Name});
    if (level <= 1) out.push_back({upper_ascii(s.title) + "  ", RunStyle::Title});
    bool first = true;
    for (const auto& m : s.members) {
      if (!first) out.push_back({"   ", RunStyle::Name});
      first = false;
      const RunStyle dot = m.talking                  ? RunStyle::DotGood
                           : level >= 1 && m.muted    ? RunStyle::DotGrey
                                                      : RunStyle::DotBlue;
      out.push_back({"\xE2\x97\x8F ", dot});
      if (m.hand) out.push_back({"\xE2\x9C\x8B ", RunStyle::Name});
      out.push_back({level == 0 ? display_name(m) : short_name(m), RunStyle::Name});
      if (level == 0) {
        std::vector<std::string> notes;
        if (m.me) notes.push_back("you");
        if (m.talking) notes.push_back("talking");
        if (m.muted) notes.push_back("muted");
        else if (m.to_all) notes.push_back("to all teams");
        if (!notes.empty()) {
          std::string joined;
          for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? ", " : "") + notes[i];
          out.push_back({" (" + joined + ")", RunStyle::Note});
        }
      } else if (m.me) {
        out.push_back({" (you)", RunStyle::Note});
      }
      ++written;
      if (ends) ends->push_back(out.size());
      if (level == 3 && written >= keep) break;
    }
  }
  if (level == 3 && written < total) out.push_back(more_run(total - written));
  return out;
}

// A line's width is the sum of its runs' widths, added from its start: it is
// measured run by run and given up once it is wider than `width`, so a long
// list costs no more than what fits.
bool fits(const Runs& line, double width, const RunsWidth& measure) {
  double w = 0;
  for (const auto& r : line) {
    w += measure(Runs{r});
    if (w > width) return false;
  }
  return true;
}

}  // namespace

Runs bar_people_at_level(const std::vector<Section>& sections, int level, std::size_t keep) {
  return people_runs(sections, level, keep, nullptr);
}

Runs bar_people_fitting(const std::vector<Section>& sections, double width, std::size_t shown,
                        const RunsWidth& measure) {
  Runs line = bar_people_at_level(sections, 0, 0);
  if (width <= 0 || fits(line, width, measure)) return line;
  for (int level : {1, 2}) {
    line = bar_people_at_level(sections, level, 0);
    if (fits(line, width, measure)) return line;
  }
  if (shown == 0) return line;
  // Level 3 keeping k members is the first k members of the whole level-3
  // line and the count of the rest. The widest k that fits is found from
  // the widths of the members that fit at all, largest k first.
  std::size_t total = 0;
  for (const auto& s : sections) total += s.members.size();
  std::vector<std::size_t> ends;
  const Runs all = people_runs(sections, 3, total, &ends);
  std::vector<double> upTo;  // the width after each member, while it fits
  double w = 0;
  std::size_t run = 0;
  for (std::size_t end : ends) {
    for (; run < end; ++run) w += measure(Runs{all[run]});
    if (w > width) break;
    upTo.push_back(w);
  }
  for (std::size_t k = std::min(shown, upTo.size()); k >= 1; --k) {
    const double kWidth = k < total ? upTo[k - 1] + measure(Runs{more_run(total - k)}) : upTo[k - 1];
    if (kWidth <= width) return bar_people_at_level(sections, 3, k);
  }
  return bar_people_at_level(sections, 3, 1);
}

}  // namespace orvanta_voice

namespace orvanta_voice {

std::string people_text(const std::vector<Section>& sections, bool live) {
  if (sections.empty()) return live ? "Nobody is on yet." : "Nobody to show yet.";
  std::string out;
  bool firstGroup = true;
  for (const auto& s : sections) {
    if (!firstGroup) out += "\n";
    firstGroup = false;
    const std::string title = upper_text(s.title);
    out += s.offline ? std::string("OFFLINE") : std::string(s.own_team ? "YOUR TEAM" : "TEAM") + " \xE2\x80\x94 " + title;
    out += "\n";
    for (const auto& m : s.members) {
      if (!m.online) {
        out += "\xE2\x97\x8B  " + display_name(m) + "\n";
        continue;
      }
      out += "\xE2\x97\x8F  ";
      if (m.hand) out += "\xE2\x9C\x8B ";
      out += display_name(m);
      std::vector<std::string> notes;
      if (m.me) notes.push_back("you");
      if (m.talking) notes.push_back("talking");
      if (m.muted) notes.push_back("muted");
      else if (m.to_all) notes.push_back("to all teams");
      if (m.via_internet) notes.push_back("off site");
      if (m.not_verified) notes.push_back("not verified yet");
      if (!notes.empty()) {
        out += "  \xC2\xB7  ";
        for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? " \xC2\xB7 " : "") + notes[i];
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace orvanta_voice
