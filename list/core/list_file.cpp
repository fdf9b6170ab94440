/*
 * Turns a list file of unknown encoding and layout into people for the grid. readListFile loads
 * the bytes, orvantaDecodeListFileBytes settles the encoding, and orvantaListFromText learns the
 * columns from the first record before it walks the people. gridRowsFromList then lays the entries
 * out as grid rows. A file that cannot be read or decoded gives no value, while a readable file
 * without people gives a result with no rows.
 */
#include "list/core/list_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "list/core/text_util.h"

std::vector<OrvantaCSVRecord> orvantaRecordsFromCSV(std::string_view text, char separator) {
  return orvantaSplitCSV(text, OrvantaCSVDialect::ListFile, separator);
}

bool orvantaIsListHeaderWord(std::string_view cell) {
  static constexpr std::string_view kWords[] = {"name",    "names",       "full name", "file name",
                                                "student", "participant", "performer", "athlete"};
  // The whole trimmed cell must match: " Athlete " counts, but "Athlete 7" does not and is read as
  // a person.
  const std::string word = orvanta_lowercase(orvanta_trim(cell));
  for (std::string_view w : kWords)
    if (word == w) return true;
  return false;
}

namespace {

// 0x80 to 0x9F of code page 1252; 0 marks the undefined bytes.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one to three bytes, so cp must be below 0x10000; orvantaDecodeUtf16 writes larger code
// points itself. Byte 0x80 of the code page maps to 0x20AC and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string orvantaDecodeWindows1252(std::string_view bytes, long* unreadable) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      cp = kCp1252High[b - 0x80];
      // Zero can mark an undefined byte because no byte in this range maps to NUL.
      if (cp == 0) {
        cp = 0xFFFD;
        if (unreadable) ++*unreadable;
      }
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::optional<std::string> orvantaDecodeUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The low half takes bytes i + 2 and i + 3, so text ending after a high surrogate is
      // refused.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
      // written as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp >= 0x10000) {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      appendUtf8(out, cp);
    }
  }
  return out;
}

// The UTF-16 marks are tested first, because bytes behind FF FE are not valid UTF-8 and would
// otherwise fall through to Windows-1252, which accepts any byte.
std::optional<std::string> orvantaDecodeListFileBytes(std::string_view bytes, long* unreadable) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  auto starts = [&](unsigned char a, unsigned char b) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == a && static_cast<unsigned char>(bytes[1]) == b;
  };
  std::optional<std::string> text;
  // A spreadsheet's "Unicode Text" export: UTF-16 behind its byte-order mark.
  if (starts(0xFF, 0xFE)) {
    text = orvantaDecodeUtf16(bytes, false);
  } else if (starts(0xFE, 0xFF)) {
    text = orvantaDecodeUtf16(bytes, true);
  } else {
    // An editor may put the UTF-8 mark before text in the code page.
    if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
    // One invalid sequence switches the whole text: a lone E9 before a comma makes every byte read
    // as Windows-1252, where E9 is é.
    text = orvanta_is_valid_utf8(bytes) ? std::string(bytes) : orvantaDecodeWindows1252(bytes, unreadable);
  }
  // The UTF-16 mark is decoded along with the text and comes out as EF BB BF, so it is removed
  // here.
  if (text && std::string_view(*text).starts_with(kUtf8Mark)) text->erase(0, kUtf8Mark.size());
  // NUL bytes left after decoding mean the guess was wrong (UTF-16 without a
  // mark, a binary file): names made of them would file photos into "-…".
  if (text && text->find('\0') != std::string::npos) return std::nullopt;
  return text;
}

namespace {

// The first column whose header word is one of these.
std::optional<std::size_t> firstColumnNamed(const std::map<std::string, std::size_t>& column,
                                            std::initializer_list<std::string_view> words) {
  // The leftmost column wins, not the earliest word in the list: with "Surname" in column 1 and
  // "Last Name" in column 3 the result is 1.
  std::optional<std::size_t> found;
  for (std::string_view w : words)
    if (auto it = column.find(std::string(w)); it != column.end() && (!found || it->second < *found))
      found = it->second;
  return found;
}

// A spreadsheet's figure: digits with signs, separators or a percent sign.
bool isFigure(const std::string& cell) {
  // At least one digit is required, so "-" alone is no figure, while "1,234.50" and "-5 %" are. A
  // currency sign makes the cell ordinary text.
  bool digit = false;
  for (char c : cell) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != ',' && c != ' ' && c != '-' && c != '+' && c != '%') return false;
  }
  return digit;
}

}  // namespace

OrvantaListReading orvantaListFromText(std::string_view text) {
  OrvantaListReading result;
  result.kind = std::string(kOrvantaListKindFirstColumn);
  const auto records = orvantaRecordsFromCSV(text, orvantaListFileSeparator(text));
  if (records.empty()) return result;

  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < records.front().size(); ++i) {
    std::string word = orvanta_lowercase(orvanta_trim(records.front()[i]));
    if (!word.empty()) column.emplace(std::move(word), i);  // the first column carrying it
  }
  auto indexOf = [&](const char* word) -> std::optional<std::size_t> {
    auto it = column.find(word);
    if (it == column.end()) return std::nullopt;
    return it->second;
  };

  std::size_t nameColumn = 0;
  // Spreadsheets of people keep the first and the last names apart.
  std::optional<std::size_t> firstNameColumn, lastNameColumn;
  // The order matters: "name" wins over "file name", and both win over separate first and last
  // names. With none of them the kind stays "first column" and the names come from column 0.
  if (auto i = indexOf("name")) {
    result.kind = std::string(kOrvantaListKindList);
    nameColumn = *i;
  } else if (auto j = indexOf("file name")) {
    result.kind = std::string(kOrvantaListKindEarlierExport);
    nameColumn = *j;
  } else {
    firstNameColumn = firstColumnNamed(column, {"first name", "firstname", "first names", "given name",
                                                "given names", "forename", "forenames"});
    lastNameColumn = firstColumnNamed(column, {"last name", "lastname", "surname", "family name"});
    if (firstNameColumn || lastNameColumn) {
      result.kind = std::string(kOrvantaListKindList);
      // Takes the leftmost of the two, because isTotals tests what stands before nameColumn.
      // SIZE_MAX loses to a real index, and at least one of the two is set here.
      nameColumn = std::min(firstNameColumn.value_or(SIZE_MAX), lastNameColumn.value_or(SIZE_MAX));
    }
  }
  const auto notesColumn = indexOf("notes");
  const auto sectionColumn = indexOf("section");
  const auto uidColumn = indexOf("event data id");
  const auto markerColumn = indexOf("marker");
  const auto albumColumn = indexOf("album");
  const auto albumIdColumn = indexOf("album id");

  auto value = [](const OrvantaCSVRecord& r, std::optional<std::size_t> i) {
    // A record may be shorter than the header; a column past its end reads as empty.
    if (!i || *i >= r.size()) return std::string();
    return orvanta_trim(r[*i]);
  };

  const bool earlierExport = result.kind == kOrvantaListKindEarlierExport;
  // Spreadsheets end their exports with ",," lines: the totals line is the
  // last record that holds anything.
  std::size_t lastRecord = records.size() - 1;
  // Cells holding only blanks count as empty. With the records header, Anna, Total and ",,",
  // lastRecord goes from 3 to 2, the Total line.
  auto allEmpty = [](const OrvantaCSVRecord& r) {
    for (const auto& c : r)
      if (!orvanta_trim(c).empty()) return false;
    return true;
  };
  while (lastRecord > 0 && allEmpty(records[lastRecord])) --lastRecord;
  // A names file typed one a line starts with its first person, not a header.
  const bool header = result.kind != kOrvantaListKindFirstColumn ||
                      (!records.front().empty() && orvantaIsListHeaderWord(records.front().front()));
  auto nameOf = [&](const OrvantaCSVRecord& r) {
    if (!firstNameColumn && !lastNameColumn) return value(r, nameColumn);
    const std::string first = value(r, firstNameColumn), last = value(r, lastNameColumn);
    // When one half is missing the other stands alone, without a stray space.
    return first.empty() || last.empty() ? first + last : first + " " + last;
  };
  // A spreadsheet's sum under the people: "Total" first, then only figures.
  auto isTotals = [&](const OrvantaCSVRecord& r, const std::string& name) {
    if (orvanta_lowercase(name) != "total") return false;
    bool figure = false;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i == nameColumn || i == firstNameColumn || i == lastNameColumn) continue;
      const std::string cell = orvanta_trim(r[i]);
      if (cell.empty()) continue;
      // Text before the name, or anything but figures after it, makes the row a person. With the
      // name in column 0, "Total,,240" is a sum by this rule, while "Total,absent" and "Total"
      // alone are not.
      if (i < nameColumn || !isFigure(cell)) return false;
      figure = true;
    }
    return figure;
  };
  for (std::size_t k = header ? 1 : 0; k < records.size(); ++k) {
    const auto& r = records[k];
    std::string name = nameOf(r);
    // A record without a name is dropped whole, its album values included.
    if (name.empty()) continue;
    std::string notes = value(r, notesColumn);
    // In an earlier export the exact word with empty notes is enough; no figures are needed.
    if (earlierExport && k == lastRecord && name == "Total" && notes.empty()) continue;
    if (k == lastRecord && isTotals(r, name)) continue;

    OrvantaListEntry entry;
    // Composed as the grid store's loader composes them, so search and the
    // duplicate set agree before and after a restart.
    std::string composed = orvanta_nfc(name);
    entry.name = composed.empty() ? std::move(name) : std::move(composed);
    entry.notes = std::move(notes);
    entry.section = value(r, sectionColumn);
    entry.uid = value(r, uidColumn);
    const std::string marker = value(r, markerColumn);
    entry.marker = marker == "1" || orvanta_lowercase(marker) == "yes";
    result.rows.push_back(std::move(entry));

    // The first row with an album id sets both values, replacing an album taken from an earlier
    // row that had no id. Album A without an id, then B with id 7, gives B and 7. If the row with
    // the id has no album, a later row may still fill it.
    if (result.albumId.empty()) {
      std::string id = value(r, albumIdColumn);
      if (!id.empty()) {
        result.albumId = std::move(id);
        result.album = value(r, albumColumn);
        continue;
      }
    }
    if (result.album.empty()) result.album = value(r, albumColumn);
  }
  return result;
}

std::optional<OrvantaListReading> readListFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string bytes;
  char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // A partly read file is refused, since importing it would silently lose people.
  if (failed) return std::nullopt;
  long unreadable = 0;
  auto text = orvantaDecodeListFileBytes(bytes, &unreadable);
  if (!text) return std::nullopt;
  OrvantaListReading reading = orvantaListFromText(*text);
  reading.unreadable = unreadable;
  return reading;
}

std::vector<OrvantaGridRow> gridRowsFromList(const OrvantaListReading& reading) {
  std::vector<OrvantaGridRow> rows;
  rows.reserve(reading.rows.size());
  // Cells are placed by position and must follow the order of OrvantaGridColumn. Local starts
  // empty, so a new person skips no destination.
  for (const auto& e : reading.rows)
    rows.push_back({e.name, e.notes, "0", e.marker ? "1" : "", "", e.uid, e.section});
  return rows;
}

std::string orvantaUnreadableListStatus(std::string_view fileName) {
  return fmt::format("Could not read \u201c{}\u201d \u2014 the list was left unchanged.", fileName);
}
