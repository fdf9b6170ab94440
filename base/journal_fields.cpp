#include "base/journal_fields.h"

#include <cstdlib>

std::string orvanta_escape_journal_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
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
      if (i + 2 >= s.size()) return std::nullopt;
      const std::string_view code = s.substr(i + 1, 2);
      if (code == "25") out += '%';
      else if (code == "09") out += '\t';
      else if (code == "0A") out += '\n';
      else if (code == "0D") out += '\r';
      else return std::nullopt;
      i += 2;
      continue;
    }
    if (i + 2 < s.size()) {
      const std::string hex(s.substr(i + 1, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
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
    out.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return out;
}
