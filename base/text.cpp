/*
 * Checks, composes, cleans and shortens UTF-8 names, and formats sizes and speeds.
 * sanitize_filename is meant to run before orvanta_fitted_folder_name, which only shortens and
 * replaces no characters.
 */
#include "base/text.h"

#include <cstdlib>
#include <fmt/format.h>
#include <utf8proc.h>

bool orvanta_is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A broken or cut-off sequence gives a negative count, which must end the loop before p moves.
    // Empty input never enters it and counts as valid.
    if (n <= 0 || cp < 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

std::string orvanta_nfc(std::string_view bytes) {
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ascii) return std::string(bytes);  // already composed: the folder names of a list mostly are
  if (!orvanta_is_valid_utf8(bytes)) return std::string(bytes);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                                    static_cast<utf8proc_ssize_t>(bytes.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0 || !out) return std::string(bytes);
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  // utf8proc_map allocates the buffer with malloc and leaves it to the caller, so it is freed once
  // copied.
  std::free(out);
  return r;
}

std::string sanitize_filename(std::string name) {
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '/': case ':': case '\\': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '-';
        break;
      default:
        // The unsigned copy matters: as a signed char, the bytes of a multi-byte character would
        // be negative and turn into '-'.
        if (u < 0x20) c = '-';
    }
  }
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = name.size();
  while (b < e && isSpace(name[b])) ++b;
  while (e > b && isSpace(name[e - 1])) --e;
  name = name.substr(b, e - b);
  // Tested after trimming, so " .. " is caught too.
  if (name.empty() || name == "." || name == "..") return "untitled";
  if (orvanta_is_valid_utf8(name)) {
    std::string composed = orvanta_nfc(name);
    if (!composed.empty()) return composed;
  }
  return name;
}

std::string orvanta_utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back: "aé" (61 C3 A9) with max 2 steps from A9 to C3 and keeps "a".
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string orvanta_fitted_folder_name(std::string_view name) {
  if (name.size() <= kOrvantaFolderNameMaxBytes) return std::string(name);
  std::string cut = orvanta_utf8_prefix(name, kOrvantaFolderNameMaxBytes);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.pop_back();
  return cut.empty() ? "untitled" : cut;
}

std::string compactStorageString(unsigned long long bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes);
  int unit = 0;
  // 1023 stays "1023 B", 1536 becomes "1.5 KB" and 102400 "100 KB". The limit of 5 keeps unit
  // inside kUnits, so larger values stay in PB.
  if (bytes >= 1024) {
    do {
      v /= 1024.0;
      ++unit;
    } while (v >= 1024.0 && unit < 5);
  }
  if (unit == 0 || v >= 100.0) return fmt::format("{:.0f} {}", v, kUnits[unit]);
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string orvantaFmtSpeed(double bps) {
  // The larger limit comes first: 1572864 gives "1.5 MB/s", 2048 "2 KB/s".
  if (bps >= 1048576.0) return fmt::format("{:.1f} MB/s", bps / 1048576.0);
  if (bps >= 1024.0) return fmt::format("{:.0f} KB/s", bps / 1024.0);
  return fmt::format("{:.0f} B/s", bps);
}
