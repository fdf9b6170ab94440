#pragma once
// The export CSV and the clipboard forms of the list.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "list/core/grid_row.h"

inline constexpr std::string_view kOrvantaExportHeader =
    "Number,Name,Section,Piece,School,Age,Event Data ID,Notes,Album,Album ID,Marker,Photos";

// What the main window last learned of the online side.
struct OrvantaExportAlbum {
  bool signedIn = false;
  std::string albumId;
  std::string albumName;
};

// The two album cells every row carries: name and id when signed in with an
// album chosen, else both empty; the id is empty whenever the name is.
std::pair<std::string, std::string> orvantaExportAlbumColumns(const OrvantaExportAlbum& album);

// Writes the export file in place: byte-order mark, header, one CRLF-led line
// per row, a final CRLF. True only when every write, the flush and the close
// succeeded (a failure can leave a partial file).
bool writeExportCSVToPath(const std::string& path, const std::vector<OrvantaGridRow>& rows,
                          const OrvantaExportAlbum& album);

// The whole export as bytes (what writeExportCSVToPath writes).
std::string orvantaExportCSVBytes(const std::vector<OrvantaGridRow>& rows,
                                  const OrvantaExportAlbum& album);

// One row on the clipboard: the name, a TAB, the note.
std::string orvantaClipboardRowText(const OrvantaGridRow& row);

// A name and a note taken from pasted text.
struct OrvantaPastedName {
  std::string name;
  std::string note;
  bool operator==(const OrvantaPastedName&) const = default;
};

// Splits pasted text into lines at every newline character (LF, VT, FF, CR,
// NEL, U+2028, U+2029); per line the name is the text before the first TAB
// and the note the text between the first and second TAB, both trimmed.
// Lines without a name are skipped.
std::vector<OrvantaPastedName> orvantaNamesFromPastedText(std::string_view text);
