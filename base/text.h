#pragma once
#include <string>
#include <string_view>

// The folder-name form of a person's name: path and control characters become
// "-", blanks are trimmed, "" / "." / ".." become "untitled", and valid UTF-8
// comes back in NFC.
std::string sanitize_filename(std::string name);

bool orvanta_is_valid_utf8(std::string_view bytes);

// NFC of valid UTF-8; anything else comes back unchanged.
std::string orvanta_nfc(std::string_view bytes);
