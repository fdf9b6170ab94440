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

// A byte count in steps of 1024 from B to PB: "%.0f %@" from 100 units up
// (and below 1024 bytes), else "%.1f %@".
std::string compactStorageString(unsigned long long bytes);
// Bytes per second: "%.0f B/s", "%.0f KB/s" from 1024, "%.1f MB/s" from 1 MiB.
std::string orvantaFmtSpeed(double bytesPerSecond);
