/*
 * Reads UTF-8 one code point at a time to trim, lower-case, measure and cut text. The shared
 * decoding step returns 0 for bytes that do not decode, and its callers choose what follows:
 * trimming stops there, while measuring and cutting count one unit and move on one byte. Functions
 * that return text return their own copy, so the argument need not outlive the call.
 */
#include "list/core/text_util.h"

#include <utf8proc.h>

#include "base/text.h"

namespace {

bool isWhiteOrNewline(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0) return true;
  // Below U+1680 the white space is just what the line above lists, so common text skips the
  // category lookup.
  if (c < 0x1680) return false;
  const auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Decodes one code point at s[i]; returns its byte length, or 0 when the
// bytes there are not valid UTF-8.
std::size_t decodeAt(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

std::string orvanta_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, begin, cp);
    if (n == 0 || !isWhiteOrNewline(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, start, cp);
    // The decoded length must reach exactly to the end. For a blank followed by a stray 0x80 byte,
    // the blank decodes to 1 byte but 2 remain, so both are kept.
    if (n != end - start || !isWhiteOrNewline(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string orvanta_cell_text(std::string_view bytes) {
  // The cut comes before the validity check, so bytes after the zero cannot empty the cell.
  auto zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  if (!orvanta_is_valid_utf8(bytes)) return {};
  return std::string(bytes);
}

std::string orvanta_lowercase(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  if (!orvanta_is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, i, cp);
    if (n == 0) break;
    // A mapped character may differ in length from its source, so the result is built anew: the
    // three-byte Kelvin sign U+212A becomes a one-byte "k".
    utf8proc_uint8_t buf[4];
    auto k = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(k));
    i += n;
  }
  return out;
}

std::size_t orvanta_utf16_length(std::string_view text) {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, i, cp);
    if (n == 0) {
      ++units;
      ++i;
      continue;
    }
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  return units;
}

std::string orvanta_utf16_prefix(std::string_view text, std::size_t maxUnits) {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, i, cp);
    std::size_t w = 1;
    if (n == 0) n = 1;
    else if (cp >= 0x10000) w = 2;
    // Tested before adding: with a limit of 6, five letters and an emoji would make 7 units, so
    // the emoji is left out whole.
    if (units + w > maxUnits) break;
    units += w;
    i += n;
  }
  return std::string(text.substr(0, i));
}
