/*
 * Checks the CSV export of the list and the text that goes to and comes from the clipboard. One
 * function builds the export bytes and another writes the same bytes to a path, so most results
 * are compared byte for byte. The export is then read back through the list reader to show which
 * cells survive the trip. Pasted text is split into names and notes, which the model appends as
 * new rows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "list/core/export.h"
#include "list/core/list_file.h"
#include "list/core/list_model.h"
#include "sandbox_home.h"

namespace {

// The UTF-8 byte order mark, which comes before the header.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader =
    "Number,Name,Section,Piece,School,Age,Event Data ID,Notes,Album,Album ID,Marker,Photos";

std::string readAll(const std::string& path) {
  // Binary mode keeps the CRLF line ends as they are stored.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Export, EmptyListIsMarkHeaderAndLineEnd) {
  EXPECT_EQ(orvantaExportCSVBytes({}, {}), kBom + kHeader + "\r\n");
}

TEST(Export, ExactBytesOfThreeRows) {
  // The note is quoted for its comma, quotes and line feed, with its quotes doubled. Only a marker
  // of "1" becomes "Yes", so Cleo's own "Yes" comes out empty, and her count "x" becomes 0. The
  // fifth cell is not exported.
  const std::vector<OrvantaGridRow> rows = {
      {"Ana Lee", "left, \"ace\"\nline", "12", "1", "skip:om", "ed-1", "Girls"},
      {"Ben", ""},
      {"Cleo", "", "x", "Yes", "", "", ""},
  };
  const std::string path = orvanta::test::makeTempDir() + "/out.csv";
  ASSERT_TRUE(writeExportCSVToPath(path, rows, {true, "alb-9", "Spring, Gala"}));
  EXPECT_EQ(readAll(path),
            kBom + kHeader +
                "\r\n1,Ana Lee,Girls,,,,ed-1,\"left, \"\"ace\"\"\nline\",\"Spring, Gala\",alb-9,Yes,12"
                "\r\n2,Ben,,,,,,,\"Spring, Gala\",alb-9,,0"
                "\r\n3,Cleo,,,,,,,\"Spring, Gala\",alb-9,,0\r\n");
  EXPECT_EQ(readAll(path), orvantaExportCSVBytes(rows, {true, "alb-9", "Spring, Gala"}));
}

// The pair is name first and ID second, the reverse of the order in the argument. If one of the
// three conditions is missing, both columns stay empty.
TEST(Export, AlbumColumnsNeedSignInAnAlbumAndItsName) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(orvantaExportAlbumColumns({true, "alb-1", "Gala"}), (P{"Gala", "alb-1"}));
  EXPECT_EQ(orvantaExportAlbumColumns({false, "alb-1", "Gala"}), P{});
  EXPECT_EQ(orvantaExportAlbumColumns({true, "", "Gala"}), P{});
  EXPECT_EQ(orvantaExportAlbumColumns({true, "alb-1", ""}), P{});
}

TEST(Export, UnwritablePathFails) {
  // Missing parent folders are not created, and a path that is itself a folder fails as well.
  EXPECT_FALSE(writeExportCSVToPath(orvanta::test::makeTempDir() + "/no/such/folder.csv", {}, {}));
  EXPECT_FALSE(writeExportCSVToPath(orvanta::test::makeTempDir(), {}, {}));
}

TEST(Export, ImportGivesBackNamesNotesSectionsMarkersAndIds) {
  OrvantaListModel m;
  // "Total" is there to show that a person of that name is not taken for a sum line.
  m._rows = {
      {"Ana Lee", "a, \"b\"\r\nc", "12", "1", "skip:om", "ed-1", "Girls"},
      {"  Ben", ""},
      {"Total", "", "0", "", "", "", "Last"},
      {"Éva", "n", "3", "", "", "ed-3", ""},
  };
  const std::string path = orvanta::test::makeTempDir() + "/round.csv";
  ASSERT_TRUE(writeExportCSVToPath(path, m._rows, {true, "alb-9", "Gala"}));

  auto r = readListFile(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "list");
  EXPECT_EQ(r->album, "Gala");
  EXPECT_EQ(r->albumId, "alb-9");
  const auto rows = gridRowsFromList(*r);
  ASSERT_EQ(rows.size(), 4u);
  // The photo count comes back as "0" and the fifth cell empty; the line break inside the note
  // survives unchanged.
  EXPECT_EQ(rows[0], (OrvantaGridRow{"Ana Lee", "a, \"b\"\r\nc", "0", "1", "", "ed-1", "Girls"}));
  EXPECT_EQ(rows[1], (OrvantaGridRow{"Ben", "", "0", "", "", "", ""}));  // values come back trimmed
  EXPECT_EQ(rows[2][0], "Total");
  EXPECT_EQ(rows[3], (OrvantaGridRow{"Éva", "n", "0", "", "", "ed-3", ""}));
}

TEST(Clipboard, RowTextIsNameTabNote) {
  EXPECT_EQ(orvantaClipboardRowText({"Ana", "note"}), "Ana\tnote");
  // The tab is written even when there is no note.
  EXPECT_EQ(orvantaClipboardRowText({"Ana", ""}), "Ana\t");
  EXPECT_EQ(orvantaClipboardRowText({"Ana"}), "Ana\t");
}

TEST(Clipboard, PasteOfSpreadsheetRowsWithCrLf) {
  // Columns after the second are ignored, and the final line end adds no empty name.
  auto names = orvantaNamesFromPastedText("Ana\tleft\tU12\r\nBen\t\tU14\r\n");
  EXPECT_EQ(names, (std::vector<OrvantaPastedName>{{"Ana", "left"}, {"Ben", ""}}));
}

TEST(Clipboard, PasteSplitsAtEveryNewlineAndTrims) {
  // Besides LF and CR, the text uses vertical tab, form feed, next line, and the Unicode line and
  // paragraph separators. The literal is broken after \x85 and \xA8 because the E and F that
  // follow would be read as further hex digits.
  auto names = orvantaNamesFromPastedText(
      "  Ana  \n\vBen\fCleo\rDan\xC2\x85" "Eve\xE2\x80\xA8" "Finn\xE2\x80\xA9  \t note \n   \n\tonly note\nGus");
  std::vector<std::string> got;
  for (const auto& n : names) got.push_back(n.name);
  EXPECT_EQ(got, (std::vector<std::string>{"Ana", "Ben", "Cleo", "Dan", "Eve", "Finn", "Gus"}));
  EXPECT_EQ(names[5].note, "");  // the separator ends Finn's line; the next line has no name
}

TEST(Clipboard, PastedRowsAreTwoCellsAndDuplicatesStay) {
  OrvantaListModel m;
  m._rows = {{"Ana", ""}};
  // The result is the number of rows added. The second "Ana" is added although the list already
  // has one.
  EXPECT_EQ(m.appendPastedText("Ana\tagain\nBen"), 2u);
  EXPECT_EQ(m._rows, (std::vector<OrvantaGridRow>{{"Ana", ""}, {"Ana", "again"}, {"Ben", ""}}));
  EXPECT_EQ(m.appendPastedText(" \n\t\n"), 0u);
}

}  // namespace
