/*
 * Makes upper-case text and case-insensitive sort keys with utf8proc, handing the input back
 * unchanged when it cannot be converted.
 */
#include "list/display/display_text.h"

#include <utf8proc.h>

#include <cstdlib>

#include "base/text.h"

namespace orvanta::display {
namespace {

std::string mapped(std::string_view s, utf8proc_option_t options) {
  utf8proc_uint8_t* out = nullptr;
  // The length is passed explicitly, so the view needs no closing zero byte. On success the
  // library allocates the buffer, which must be released with free once copied.
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                        static_cast<utf8proc_ssize_t>(s.size()), &out, options);
  if (n < 0) return std::string(s);
  std::string r(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return r;
}

}  // namespace

std::string uppercase(std::string_view text) {
  if (!orvanta_is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) break;
    utf8proc_uint8_t buf[4];
    auto k = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(k));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string foldedKey(std::string_view text) {
  // Folding can lengthen text, unlike the one-to-one mapping in uppercase: "Straße" and "STRASSE"
  // both get the key "strasse".
  return mapped(text, utf8proc_option_t(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
}

}  // namespace orvanta::display
