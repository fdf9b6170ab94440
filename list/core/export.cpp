/*
 * Turns grid rows into export CSV, either in memory or straight to a file, and converts between
 * rows and tabbed clipboard text. Both export routes build each line with the same helper and work
 * out the album cells once, so their bytes agree and must be changed together. The paste reader
 * goes the other way, cutting text into lines and then into names and notes.
 */
#include "list/core/export.h"

#include <cstdio>

#include "list/core/grid_store.h"
#include "list/core/text_util.h"

std::pair<std::string, std::string> orvantaExportAlbumColumns(const OrvantaExportAlbum& album) {
  if (!album.signedIn || album.albumId.empty() || album.albumName.empty()) return {};
  return {album.albumName, album.albumId};
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One row's line, led by its CRLF.
std::string exportLine(std::size_t number, const OrvantaGridRow& row,
                       const std::pair<std::string, std::string>& albumCells) {
  using C = OrvantaGridColumn;
  // The break comes first, so row 1's CRLF ends the header and the caller's closing CRLF ends the
  // last row. The cells below must keep the order of kOrvantaExportHeader.
  std::string line = "\r\n";
  line += std::to_string(number);
  auto text = [&](std::string_view cell) {
    line += ',';
    line += csv_escape_cell(cell);
  };
  text(orvantaCell(row, C::FileName));
  text(orvantaCell(row, C::Section));
  // Each cell writes its own leading comma, so three commas make three empty cells and the next
  // one adds its own.
  line += ",,,";  // Piece, School, Age
  text(orvantaCell(row, C::UID));
  text(orvantaCell(row, C::Notes));
  text(albumCells.first);
  text(albumCells.second);
  line += ',';
  if (orvantaRowMarker(row)) line += "Yes";
  line += ',';
  line += std::to_string(orvantaRowCaptured(row));
  return line;
}

}  // namespace

std::string orvantaExportCSVBytes(const std::vector<OrvantaGridRow>& rows,
                                  const OrvantaExportAlbum& album) {
  const auto albumCells = orvantaExportAlbumColumns(album);
  std::string out(kBom);
  out += kOrvantaExportHeader;
  for (std::size_t i = 0; i < rows.size(); ++i) out += exportLine(i + 1, rows[i], albumCells);
  out += "\r\n";
  return out;
}

bool writeExportCSVToPath(const std::string& path, const std::vector<OrvantaGridRow>& rows,
                          const OrvantaExportAlbum& album) {
  const auto albumCells = orvantaExportAlbumColumns(album);
  // Binary mode keeps the CRLF bytes as written on every platform; opening empties an existing
  // file.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto put = [&](std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  };
  bool ok = put(kBom) && put(kOrvantaExportHeader);
  for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = put(exportLine(i + 1, rows[i], albumCells));
  ok = ok && put("\r\n");
  // The call stands left of && so that it runs even after a failed write; the same order below
  // makes sure the file is closed.
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

// Cells go out without CSV quoting, and the tab is there even when the note is empty.
std::string orvantaClipboardRowText(const OrvantaGridRow& row) {
  return orvantaCell(row, OrvantaGridColumn::FileName) + "\t" +
         orvantaCell(row, OrvantaGridColumn::Notes);
}

namespace {

// Byte length of a newline character at text[i], or 0.
std::size_t newlineAt(std::string_view text, std::size_t i) {
  // The unsigned cast lets bytes above 0x7F compare correctly where char is signed. The length
  // checks make a sequence cut off at the end count as no newline.
  const auto b = static_cast<unsigned char>(text[i]);
  if (b == '\n' || b == '\v' || b == '\f' || b == '\r') return 1;
  if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto c = static_cast<unsigned char>(text[i + 2]);
    if (c == 0xA8 || c == 0xA9) return 3;
  }
  return 0;
}

}  // namespace

std::vector<OrvantaPastedName> orvantaNamesFromPastedText(std::string_view text) {
  std::vector<OrvantaPastedName> names;
  auto takeLine = [&](std::string_view line) {
    auto tab = line.find('\t');
    // Without a tab, find returns npos and substr takes the whole line as the name.
    std::string name = orvanta_trim(line.substr(0, tab));
    if (name.empty()) return;
    std::string note;
    if (tab != std::string_view::npos) {
      auto rest = line.substr(tab + 1);
      // "Ann", tab, "flute", tab, "x" gives the note "flute"; later columns are dropped.
      note = orvanta_trim(rest.substr(0, rest.find('\t')));
    }
    names.push_back({std::move(name), std::move(note)});
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = newlineAt(text, i)) {
      takeLine(text.substr(start, i - start));
      // Steps over the whole sequence, up to three bytes. A CRLF counts as two newlines, and the
      // empty line between them is skipped for having no name.
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  // Takes a last line that has no newline; after a trailing newline this is empty and adds
  // nothing.
  takeLine(text.substr(start));
  return names;
}
