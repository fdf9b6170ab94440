/*
 * Turns loosely typed JSON into text or 32-bit integers, and converts string maps to and from form
 * bodies. A parsed object usually flows from parse_object into dict_string or dict_int, whose
 * optional overloads let a failed parse pass through as a missing value. Failure shows only in the
 * result: an empty optional, an empty string or the caller's fallback. The functions share no
 * state, so they can be called in any order.
 */
#include "online/account/core/json_form.h"

#include <cctype>
#include <climits>
#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

namespace orvanta::online {

std::optional<JsonObject> parse_object(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // With exceptions off, malformed text comes back as a discarded value, so the next test must run
  // before the result is used.
  JsonObject j = JsonObject::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> json_text(const JsonObject& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "1" : "0");
  // The library counts unsigned values as integers too, so this test has to come first:
  // 18446744073709551615 read as int64_t would turn into -1.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole floats are printed as integers, so 3.0 gives "3" while 2.5 stays "2.5". The bound also
    // keeps the cast within int64_t, and the finite test keeps infinities out of it.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<int64_t>(d));
    return fmt::format("{}", d);
  }
  return std::nullopt;
}

std::optional<std::string> dict_string(const JsonObject& object, const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_text(*it);
}

std::optional<std::string> dict_string(const std::optional<JsonObject>& object, const std::string& key) {
  return object ? dict_string(*object, key) : std::nullopt;
}

namespace {
// Saturates instead of wrapping, because casting an out-of-range floating value to int32_t is
// undefined: 3000000000 gives 2147483647.
int32_t clamp32(long double v) {
  if (v >= static_cast<long double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<long double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The integer a text's leading digits spell, after optional blanks and a sign.
int32_t leading_int(const std::string& s) {
  // " -12abc" gives -12. Text without leading digits, the empty string included, gives 0 and not
  // the caller's fallback.
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long double v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Already far past the 32-bit range, so further digits cannot change the clamped result, and a
    // very long digit string ends early.
    if (v > 1e12) break;
  }
  return clamp32(negative ? -v : v);
}
}  // namespace

int32_t dict_int(const JsonObject& object, const std::string& key, int32_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  const JsonObject& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) return clamp32(static_cast<long double>(v.get<uint64_t>()));
  if (v.is_number_integer()) return clamp32(static_cast<long double>(v.get<int64_t>()));
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Truncates toward zero, so -2.9 gives -2.
    return std::isfinite(d) ? clamp32(std::trunc(d)) : fallback;
  }
  if (v.is_string()) return leading_int(v.get<std::string>());
  return fallback;
}

int32_t dict_int(const std::optional<JsonObject>& object, const std::string& key, int32_t fallback) {
  return object ? dict_int(*object, key, fallback) : fallback;
}

std::string to_std(const std::optional<std::string>& text) { return text ? *text : std::string(); }

bool is_valid_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  // The length passed on stays positive, so an embedded NUL counts as an ordinary character and
  // does not end the check. Empty text is valid.
  while (left > 0) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0 || cp < 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

std::string url_component_encode(const std::string& text) {
  if (!is_valid_utf8(text)) return {};
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // isalnum depends on the locale and may accept high bytes; the 0x80 test keeps those escaped,
    // so the bytes C3 A9 become "%C3%A9".
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Even an empty key with an empty value has written "=", so out is non-empty from the second
    // pair on.
    if (!out.empty()) out += '&';
    out += url_component_encode(k);
    out += '=';
    out += url_component_encode(v);
  }
  return out;
}

namespace {
// Lenient: a "%" without two hex digits after it is kept as it stands, so "100%+a" gives "100% a".
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

FormFields form_decode(const std::string& body) {
  FormFields f;
  std::size_t pos = 0;
  while (pos <= body.size() && !body.empty()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string::npos) amp = body.size();
    // Split before decoding, so an escaped "%26" or "%3D" stays data and does not act as a
    // separator.
    const std::string pair = body.substr(pos, amp - pos);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Only the first "=" divides, so "t=a=b" gives t the value "a=b". A pair without "=" gets an
      // empty value, and a repeated key keeps its last value.
      f[percent_decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
    }
    pos = amp + 1;
    if (amp == body.size()) break;
  }
  return f;
}

}  // namespace orvanta::online
