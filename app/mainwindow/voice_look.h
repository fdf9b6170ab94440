#pragma once
// What the voice button, its two badges and its tooltip show for the voice
// channel's last status. Free of Qt, so the looks can be checked as tables.
#include <optional>
#include <string>

struct OrvantaVoiceState {
  bool available = false;
  bool enabled = false;  // switched on: going online or online
  bool online = false;
  bool live = false;  // online with the microphone on and allowed
  bool barShown = false;
  std::string talkIcon;  // "me", "others", "idle" or "off"; empty: none
  long others = 0;       // other stations on the channel
  long hands = 0;        // raised hands
  std::optional<std::string> hearsMe;
};

enum class OrvantaVoiceFill { None, Green, Red };
enum class OrvantaVoiceTint { Primary, White, Brand };

struct OrvantaVoiceLook {
  std::string icon;
  OrvantaVoiceFill fill = OrvantaVoiceFill::None;
  OrvantaVoiceTint tint = OrvantaVoiceTint::Primary;
  bool blueBorder = false;  // not filled, but online or with the bar shown
  std::string tooltip;
  bool countShown = false;
  bool countGreen = false;  // else red
  std::string countText, countTooltip;
  bool handShown = false;
  std::string handText, handTooltip;
};

// The icon a status that names none stands for.
std::string orvantaVoiceDerivedIcon(bool online, bool talking, bool someoneTalking);
OrvantaVoiceLook orvantaVoiceLook(const OrvantaVoiceState& s);
