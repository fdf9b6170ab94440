/*
 * Turns journal fields into text free of tabs and line breaks, and back again. A line is split at
 * its raw tabs first and each field unescaped afterwards; the other way round, a tab inside a
 * field would look like a separator.
 */
#include "base/journal_fields.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string orvanta_escape_journal_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      // The percent sign must be escaped too: a name holding the literal text "%09" is written as
      // "%2509", and would otherwise come back as a tab.
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> orvanta_unescape_journal_field(std::string_view s, OrvantaJournalPercent percent) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (percent == OrvantaJournalPercent::Strict) {
      // Two characters must follow the percent sign, so "%2" at the end is refused. The codes are
      // matched in upper case only, so "%0a" is refused as well.
      if (i + 2 >= s.size()) return std::nullopt;
      const std::string_view code = s.substr(i + 1, 2);
      if (code == "25") out += '%';
      else if (code == "09") out += '\t';
      else if (code == "0A") out += '\n';
      else if (code == "0D") out += '\r';
      else return std::nullopt;
      // Steps over the code, so a decoded percent sign is not read again: "%2509" gives "%09", not
      // a tab.
      i += 2;
      continue;
    }
    // Two hex digits exactly: strtol alone would also take a blank or a sign
    // ("% A", "%-1") and read a name's own "%" as a byte it never held.
    if (i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string_view> orvanta_split_journal_line(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    // Empty fields are kept: two tabs in a row give an empty field between them, and an empty line
    // gives one empty field. The views point into the caller's line, which must outlive them.
    out.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return out;
}
