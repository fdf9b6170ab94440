/*
 * Saves the grid rows as CSV and reads them back. Saving fills a temporary file, which replaces
 * the target only after the writes, the flush and the close have succeeded. Reading loads the
 * whole file and lets orvantaGridRowsFromBytes split and normalize it. Both sides must agree on
 * the column order and the quoting.
 */
#include "list/core/grid_store.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "list/core/csv_records.h"
#include "platform/folders/folders.h"

namespace {
// Declared ahead for csv_escape_cell, so that it and writeRows share one quoting routine.
void appendEscaped(std::string& out, std::string_view cell);
}  // namespace

std::string csv_escape_cell(std::string_view cell) {
  std::string out;
  appendEscaped(out, cell);
  return out;
}

std::string gridStorePath() {
  std::string folder = orvanta::folders::applicationSupport() + "/Orvanta Tether";
  orvanta::folders::makePath(folder);
  return folder + "/orvanta_grid.csv";
}

namespace {

bool put(std::FILE* f, std::string_view bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

bool needsQuotes(std::string_view cell) {
  for (char c : cell)
    if (c == '\n' || c == '\r' || c == '"' || c == ',') return true;
  return false;
}

void appendEscaped(std::string& out, std::string_view cell) {
  if (!needsQuotes(cell)) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    // A cell reading 5" lens is written as "5"" lens".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Streams the rows: one buffered write per row, the file is never built whole.
bool writeRows(std::FILE* f, const std::vector<OrvantaGridRow>& rows) {
  bool ok = put(f, kOrvantaGridHeader);
  std::string line;
  for (const auto& row : rows) {
    if (!ok) break;
    line.clear();
    // The line feed goes before each row, so the file ends without one.
    line += '\n';
    for (std::size_t i = 0; i < kOrvantaGridColumnCount; ++i) {
      if (i > 0) line += ',';
      // Missing cells are written empty, except Captured: a row of two cells becomes
      // "Anna,note,0,,,,".
      if (i < row.size()) appendEscaped(line, row[i]);
      else if (i == static_cast<std::size_t>(OrvantaGridColumn::Captured)) line += '0';
    }
    ok = put(f, line);
  }
  return ok;
}

}  // namespace

bool writeGridToPath(const std::string& path, const std::vector<OrvantaGridRow>& rows) {
  const std::string temp = path + std::string(kOrvantaGridWritingSuffix);
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  bool ok = writeRows(f, rows);
  // Flush and close run even after a failed write, and their results count because buffered bytes
  // may fail only here.
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (ok) {
    // The data is synced before the rename, since a rename that reached the disk first could leave
    // a cut file after a crash.
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
  }
  std::remove(temp.c_str());
  return false;
}

namespace {
// ASCII text is already composed.
bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

std::vector<OrvantaGridRow> orvantaGridRowsFromBytes(std::string_view bytes) {
  auto records = orvantaSplitCSV(bytes, OrvantaCSVDialect::GridStore);
  std::vector<OrvantaGridRow> rows;
  rows.reserve(records.size());
  for (std::size_t k = 1; k < records.size(); ++k) {  // the header is skipped unread
    auto& record = records[k];
    if (record.front().empty()) continue;
    // Drops extra cells and adds missing ones empty, so the column indexes below are valid.
    record.resize(kOrvantaGridColumnCount);
    auto& captured = record[static_cast<std::size_t>(OrvantaGridColumn::Captured)];
    if (captured.empty()) captured = "0";
    auto& name = record[static_cast<std::size_t>(OrvantaGridColumn::FileName)];
    if (!isAscii(name) && orvanta_is_valid_utf8(name)) {
      std::string composed = orvanta_nfc(name);
      if (!composed.empty()) name = std::move(composed);
    }
    rows.push_back(std::move(record));
  }
  return rows;
}

std::optional<std::vector<OrvantaGridRow>> orvantaReadGridFile(const std::string& path) {
  struct stat st;
  // A failed stat is the one case that gives no value; later failures give an empty list, so the
  // caller can tell them apart.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::vector<OrvantaGridRow> none;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return none;
  std::string bytes;
  char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return none;
  return orvantaGridRowsFromBytes(bytes);
}
