#include "list/core/list_file.h"

#include <array>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "list/core/text_util.h"

std::vector<OrvantaCSVRecord> orvantaRecordsFromCSV(std::string_view text) {
  return orvantaSplitCSV(text, OrvantaCSVDialect::ListFile);
}

namespace {

// 0x80 to 0x9F of code page 1252; 0 marks the undefined bytes.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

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

std::optional<std::string> orvantaDecodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      cp = kCp1252High[b - 0x80];
      if (cp == 0) return std::nullopt;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::optional<std::string> orvantaDecodeListFileBytes(std::string_view bytes) {
  if (orvanta_is_valid_utf8(bytes)) return std::string(bytes);
  return orvantaDecodeWindows1252(bytes);
}

OrvantaListReading orvantaListFromText(std::string_view text) {
  OrvantaListReading result;
  result.kind = std::string(kOrvantaListKindFirstColumn);
  const auto records = orvantaRecordsFromCSV(text);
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
  if (auto i = indexOf("name")) {
    result.kind = std::string(kOrvantaListKindList);
    nameColumn = *i;
  } else if (auto j = indexOf("file name")) {
    result.kind = std::string(kOrvantaListKindEarlierExport);
    nameColumn = *j;
  }
  const auto notesColumn = indexOf("notes");
  const auto sectionColumn = indexOf("section");
  const auto uidColumn = indexOf("event data id");
  const auto markerColumn = indexOf("marker");
  const auto albumColumn = indexOf("album");
  const auto albumIdColumn = indexOf("album id");

  auto value = [](const OrvantaCSVRecord& r, std::optional<std::size_t> i) {
    if (!i || *i >= r.size()) return std::string();
    return orvanta_trim(r[*i]);
  };

  const bool earlierExport = result.kind == kOrvantaListKindEarlierExport;
  for (std::size_t k = 1; k < records.size(); ++k) {
    const auto& r = records[k];
    std::string name = value(r, nameColumn);
    if (name.empty()) continue;
    std::string notes = value(r, notesColumn);
    if (earlierExport && k + 1 == records.size() && name == "Total" && notes.empty()) continue;

    OrvantaListEntry entry;
    entry.name = std::move(name);
    entry.notes = std::move(notes);
    entry.section = value(r, sectionColumn);
    entry.uid = value(r, uidColumn);
    const std::string marker = value(r, markerColumn);
    entry.marker = marker == "1" || orvanta_lowercase(marker) == "yes";
    result.rows.push_back(std::move(entry));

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
  if (failed) return std::nullopt;
  auto text = orvantaDecodeListFileBytes(bytes);
  if (!text) return std::nullopt;
  return orvantaListFromText(*text);
}

std::vector<OrvantaGridRow> gridRowsFromList(const OrvantaListReading& reading) {
  std::vector<OrvantaGridRow> rows;
  rows.reserve(reading.rows.size());
  for (const auto& e : reading.rows)
    rows.push_back({e.name, e.notes, "0", e.marker ? "1" : "", "", e.uid, e.section});
  return rows;
}

std::string orvantaUnreadableListStatus(std::string_view fileName) {
  return fmt::format("Could not read \u201c{}\u201d \u2014 the list was left unchanged.", fileName);
}
