/*
 * Turns the voice channel's state into the texts, colours and flags that the button and its badges
 * show. The icon is settled first, and the fill, tint, border and part of the tooltip follow from
 * it. Nothing is stored between calls, so equal states give equal looks.
 */
#include "app/mainwindow/voice_look.h"

#include <fmt/format.h>

namespace {
const char* plural(long n) { return n == 1 ? "" : "s"; }
}  // namespace

// Being offline outranks both flags, and your own talking outranks that of others.
std::string orvantaVoiceDerivedIcon(bool online, bool talking, bool someoneTalking) {
  if (!online) return "off";
  if (talking) return "me";
  return someoneTalking ? "others" : "idle";
}

OrvantaVoiceLook orvantaVoiceLook(const OrvantaVoiceState& s) {
  OrvantaVoiceLook l;
  // Offline overrides whatever icon the status named, so a stale "me" can't leave the button
  // green.
  l.icon = !s.online ? "off" : s.talkIcon.empty() ? "idle" : s.talkIcon;
  l.fill = l.icon == "me" ? OrvantaVoiceFill::Green : l.icon == "others" ? OrvantaVoiceFill::Red : OrvantaVoiceFill::None;
  const bool filled = l.fill != OrvantaVoiceFill::None;
  l.tint = filled ? OrvantaVoiceTint::White : s.online ? OrvantaVoiceTint::Brand : OrvantaVoiceTint::Primary;
  l.blueBorder = !filled && (s.online || s.barShown);

  // A badge never stands beside a hidden button.
  l.countShown = s.available && s.others > 0;
  l.countGreen = s.online;
  // 9 shows as "9" and 10 as "9+", while the tooltip keeps the exact number.
  l.countText = s.others > 9 ? std::string("9+") : std::to_string(s.others);
  l.countTooltip = fmt::format("{} other station{} on Voda Zozur", s.others, plural(s.others));
  l.handShown = s.available && s.hands > 0;
  l.handText = fmt::format("\u270B{}", s.hands);
  l.handTooltip = fmt::format("{} hand{} raised on Voda Zozur", s.hands, plural(s.hands));

  std::string state;
  // Switched on but not yet online is the time of connecting.
  if (!s.online)
    state = s.enabled ? "going online\u2026" : "offline";
  else if (s.live)
    state = fmt::format("live, {} can hear you", s.hearsMe.value_or("the others"));
  else
    state = "online and listening, microphone off";
  if (l.icon == "me") state += "; you are talking";
  if (l.icon == "others") state += "; someone is talking";
  if (s.others > 0) state += fmt::format("; {} other{} on", s.others, plural(s.others));
  if (s.hands > 0) state += fmt::format("; {} hand{} raised", s.hands, plural(s.hands));
  const char* hint = s.barShown ? "Click to go offline and hide the voice bar." : "Click to go online and see who is on.";
  l.tooltip = fmt::format("Voda Zozur: {}. {}", state, hint);
  return l;
}
