#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fields of a journal line: tab-separated, each with '%', tab, line feed
// and carriage return written as "%25", "%09", "%0A", "%0D", so a path may
// hold anything but NUL and a line stays one line.

std::string orvanta_escape_journal_field(std::string_view field);

// How a "%" that is not one of the four codes reads.
enum class OrvantaJournalPercent {
  // The field cannot be read (an operation journal is refused whole).
  Strict,
  // Any two hex digits are the byte they name; anything else stays as it is.
  Lenient,
};

// The field as it was before escaping; none only when Strict meets a "%"
// that is not one of the four codes.
std::optional<std::string> orvanta_unescape_journal_field(std::string_view field, OrvantaJournalPercent percent);

// The line cut at each tab (a line without tabs is one field).
std::vector<std::string_view> orvanta_split_journal_line(std::string_view line);
