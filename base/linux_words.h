#pragma once
#include <span>
#include <string>
#include <string_view>

// The station's texts were written for a Mac. Words in them that name a
// macOS-only place, key or system, and texts that name a control this window
// does not have, read on Linux as the table in linux_words.cpp says (shown in
// docs/linux-words.md). Every user-visible text that may hold such words goes
// through orvanta_linux_words (or orvantaLinuxWords for a QString) before it is
// shown: the text in the code stays as written, the table holds each change.
//
// Apply it to a template before names and paths are filled in, so a person
// called "Mac" keeps their name.

struct OrvantaLinuxWord {
  std::string_view mac;    // as the text says it
  std::string_view linux;  // what this system says
};

// The phrase table, tried in this order at each position (longer phrases
// before the phrases they hold). Key glyphs are a rule of their own
// (orvantaLinuxKeyNames): ⌘ Ctrl, ⌥ Alt, ⇧ Shift, ⌃ Ctrl, joined in Qt's
// order as the menus show them ("⇧⌘R" → "Ctrl+Shift+R").
std::span<const OrvantaLinuxWord> orvantaLinuxWordTable();
std::span<const OrvantaLinuxWord> orvantaLinuxKeyNames();

// The text with every macOS word replaced. A replacement that starts a
// sentence starts with a capital. Idempotent; text without those words comes
// back unchanged.
std::string orvanta_linux_words(std::string_view text);
