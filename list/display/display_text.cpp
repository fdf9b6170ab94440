#include "list/display/display_text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <limits>

#include "app/core/text.h"

namespace orvanta::display {
namespace {

bool isWhiteOrNewline(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0) return true;
  if (c < 0x1680) return false;
  const auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::size_t decodeAt(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string folded(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                        static_cast<utf8proc_ssize_t>(s.size()), &out,
                        utf8proc_option_t(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  if (n < 0) return std::string(s);
  std::string r(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return r;
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, begin, cp);
    if (n == 0 || !isWhiteOrNewline(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, start, cp);
    if (n != end - start || !isWhiteOrNewline(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

namespace {
std::string mapCase(std::string_view text, bool upper) {
  if (!orvanta_is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decodeAt(text, i, cp);
    if (n == 0) break;
    utf8proc_uint8_t buf[4];
    auto k = utf8proc_encode_char(upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(k));
    i += n;
  }
  return out;
}
}  // namespace

std::string lowercase(std::string_view text) { return mapCase(text, false); }
std::string uppercase(std::string_view text) { return mapCase(text, true); }

std::string cellText(std::string_view bytes) {
  auto zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  if (!orvanta_is_valid_utf8(bytes)) return {};
  return std::string(bytes);
}

const std::string& cell(const OrvantaDisplayRow& row, std::size_t column) {
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

int64_t captured(const OrvantaDisplayRow& row) {
  if (row.size() < 3) return 0;
  int64_t v = 0;
  for (char c : row[2]) {
    if (c < '0' || c > '9') break;
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return std::numeric_limits<int64_t>::max();
    v = v * 10 + (c - '0');
  }
  return v;
}

bool marker(const OrvantaDisplayRow& row) { return row.size() >= 4 && row[3] == "1"; }

int foldedCompare(std::string_view a, std::string_view b) {
  int c = folded(a).compare(folded(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace orvanta::display
