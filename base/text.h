#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The folder-name form of a person's name: path and control characters become
// "-", blanks are trimmed, "" / "." / ".." become "untitled", and valid UTF-8
// comes back in NFC.
std::string sanitize_filename(std::string name);

// The most bytes of a person's name in a folder name the station makes: with
// the tags after it, a photo's "_99999.<extension>" and the longest temporary
// name made beside a photo (a backup's partial copy, 33 bytes), a name then
// fits the 255 bytes a file system takes.
inline constexpr std::size_t kOrvantaFolderNameMaxBytes = 160;
// A cleaned name as a folder can take it: cut to kOrvantaFolderNameMaxBytes
// on a UTF-8 character boundary, blanks at the cut end dropped; a name that
// fits comes back as it is.
std::string orvanta_fitted_folder_name(std::string_view name);

// The text cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string orvanta_utf8_prefix(std::string_view text, std::size_t max);

bool orvanta_is_valid_utf8(std::string_view bytes);

// NFC of valid UTF-8; anything else comes back unchanged.
std::string orvanta_nfc(std::string_view bytes);

// A byte count in steps of 1024 from B to PB: "%.0f %@" from 100 units up
// (and below 1024 bytes), else "%.1f %@".
std::string compactStorageString(unsigned long long bytes);
// Bytes per second: "%.0f B/s", "%.0f KB/s" from 1024, "%.1f MB/s" from 1 MiB.
std::string orvantaFmtSpeed(double bytesPerSecond);
