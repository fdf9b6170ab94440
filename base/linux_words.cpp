#include "base/linux_words.h"

#include <array>

namespace {

// What this build needs, where a text names the macOS version it needs.
#define ORVANTA_THIS_BUILD_NEEDS "Linux with Qt 6.4 or later, such as Debian 12 (what this build needs; see its README)"

// Whole texts first: they name a control or a system this window does not have.
constexpr std::array kTable = {
    // Settings has a sidebar of sections, not tabs.
    OrvantaLinuxWord{"the Orvanta Media tab", "the Orvanta Media section"},
    // No Start control: watching starts by itself once there is a target folder and a name.
    OrvantaLinuxWord{"Click Start before shooting.",
                     "Choose a target folder (the Computer Storage card) and a name on the list before shooting."},
    // Versions: this build's requirements.
    OrvantaLinuxWord{"A Mac running macOS 10.15 or later (Apple Silicon and Intel are both supported).",
                     "A computer running " ORVANTA_THIS_BUILD_NEEDS "."},
    // No Applications folder to drag an update to: the update unpacks it and says where it goes.
    OrvantaLinuxWord{"Drag the new version to Applications (macOS may ask for an administrator).",
                     "Put the new version in its place by hand (as an administrator)."},
    OrvantaLinuxWord{"Drag the new version to Applications.", "Put the new version in its place by hand."},
    // A share's log-in is asked in the application's own sheet; Linux shows none for a program's mount.
    OrvantaLinuxWord{"macOS asks", "Orvanta Tether asks"},
    OrvantaLinuxWord{"macOS shows", "Orvanta Tether shows"},
    // The diagnostic export's system line.
    OrvantaLinuxWord{"macOS %3", "System %3"},
    // The file manager.
    OrvantaLinuxWord{"Open Folder in Finder", "Open Folder in File Manager"},
    OrvantaLinuxWord{"Open in Finder", "Open in File Manager"},
    OrvantaLinuxWord{"in the Finder", "in the file manager"},
    OrvantaLinuxWord{"from the Finder", "from the file manager"},
    OrvantaLinuxWord{"the Finder", "the file manager"},
    OrvantaLinuxWord{"Finder", "the file manager"},
    // A spreadsheet program of the Mac only.
    OrvantaLinuxWord{"Excel or Numbers", "Excel or LibreOffice Calc"},
    // The system keeps an idle computer awake while photos upload; it has no App Nap.
    OrvantaLinuxWord{"App Nap and idle sleep", "idle sleep"},
    // The computer.
    OrvantaLinuxWord{"This Mac user", "This user"},  // the account, not the machine
    OrvantaLinuxWord{"this Mac", "this computer"},
    OrvantaLinuxWord{"This Mac", "This computer"},
    OrvantaLinuxWord{"the Mac", "the computer"},
    OrvantaLinuxWord{"The Mac", "The computer"},
    OrvantaLinuxWord{"a Mac", "a computer"},
    OrvantaLinuxWord{"Macs", "computers"},
    OrvantaLinuxWord{"Mac", "computer"},
    // The system.
    OrvantaLinuxWord{"macOS camera", "the system's camera"},
    OrvantaLinuxWord{"macOS tethering", "the system's tethering"},
    OrvantaLinuxWord{"macOS", "the system"},
    // A key named in words: the Option key is Alt here.
    OrvantaLinuxWord{"Option", "Alt"},
};

constexpr std::array kKeys = {
    OrvantaLinuxWord{"⌃", "Ctrl"},
    OrvantaLinuxWord{"⌥", "Alt"},
    OrvantaLinuxWord{"⇧", "Shift"},
    OrvantaLinuxWord{"⌘", "Ctrl"},
};
// Qt writes a shortcut's modifiers in this order (Ctrl+Alt+Shift+Meta).
constexpr int kKeyOrder[] = {0, 1, 2};  // Ctrl, Alt, Shift

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiLetterOrDigit(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// Index of the key glyph at pos, or -1.
int keyAt(std::string_view t, size_t pos) {
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (t.substr(pos, kKeys[i].mac.size()) == kKeys[i].mac) return static_cast<int>(i);
  return -1;
}

size_t codePointLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

bool startsSentence(std::string_view done) {
  size_t i = done.size();
  while (i > 0 && done[i - 1] == ' ') --i;
  if (i == 0) return true;
  const char c = done[i - 1];
  return c == '\n' || ((c == '.' || c == '!' || c == '?') && i < done.size());
}

bool mayHoldMacWords(std::string_view t) {
  for (std::string_view w :
       {"Mac", "Finder", "macOS", "Click Start", "Numbers", "Option", "Media tab", "to Applications", "App Nap"})
    if (t.find(w) != std::string_view::npos) return true;
  for (const auto& k : kKeys)
    if (t.find(k.mac) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::span<const OrvantaLinuxWord> orvantaLinuxWordTable() { return kTable; }
std::span<const OrvantaLinuxWord> orvantaLinuxKeyNames() { return kKeys; }

std::string orvanta_linux_words(std::string_view t) {
  if (!mayHoldMacWords(t)) return std::string(t);
  std::string out;
  out.reserve(t.size() + 16);
  size_t pos = 0;
  while (pos < t.size()) {
    // A run of key glyphs: with a key after it, a shortcut as the menus write
    // it; alone, the key's name.
    if (keyAt(t, pos) >= 0) {
      bool held[3] = {false, false, false};
      size_t end = pos;
      for (int k; end < t.size() && (k = keyAt(t, end)) >= 0; end += kKeys[k].mac.size()) held[k == 3 ? 0 : k] = true;
      std::string names;
      for (int k : kKeyOrder)
        if (held[k]) names += std::string(names.empty() ? "" : "+") + std::string(kKeys[k].linux);
      const bool keyFollows = end < t.size() && t[end] != ' ' && t[end] != '\n' && t[end] != '\t';
      out += names;
      if (keyFollows) {
        const size_t len = codePointLength(static_cast<unsigned char>(t[end]));
        out += '+';
        out += t.substr(end, len);
        end += len;
      }
      pos = end;
      continue;
    }
    bool replaced = false;
    for (const auto& w : kTable) {
      if (t.substr(pos, w.mac.size()) != w.mac) continue;
      // Whole words only: "Mac" is not "Machine", "macOS" not "macOSX".
      if (pos > 0 && isAsciiLetterOrDigit(t[pos - 1]) && isAsciiLetterOrDigit(w.mac.front())) continue;
      const size_t after = pos + w.mac.size();
      if (after < t.size() && isAsciiLetter(t[after]) && isAsciiLetterOrDigit(w.mac.back())) continue;
      std::string with(w.linux);
      if (!with.empty() && with[0] >= 'a' && with[0] <= 'z' && startsSentence(out)) with[0] = char(with[0] - 'a' + 'A');
      out += with;
      pos = after;
      replaced = true;
      break;
    }
    if (!replaced) out += t[pos++];
  }
  return out;
}
