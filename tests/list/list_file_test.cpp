/*
 * Checks how the bytes of a list file become rows in the model. Bytes are decoded to UTF-8 text
 * and split into records, the header decides the kind and the columns, and the entries are then
 * turned into grid rows. Some tests feed one stage a string, others write a temporary file and go
 * through readListFile or the model's load, import and append calls. A file that gives no result
 * is kept apart from a readable one without names. The test that compares the grid store on disk
 * saves a known state first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sys/stat.h>

#include "list/core/grid_store.h"
#include "list/core/list_file.h"
#include "list/core/list_model.h"
#include "sandbox_home.h"

namespace {

using Records = std::vector<OrvantaCSVRecord>;

std::string fixture(const std::string& name) { return std::string(ORVANTA_FIXTURES_DIR) + "/list/" + name; }

std::string writeTemp(const std::string& bytes, const std::string& name = "list.csv") {
  const std::string path = orvanta::test::makeTempDir() + "/" + name;
  // Binary mode keeps line ends and NUL bytes exactly as the case gives them. The unnamed stream
  // is closed at the end of this statement, so the file is complete before its path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Text behind its UTF-16 byte-order mark.
std::string utf16Bytes(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  // A character above U+FFFF needs no extra step, as the string already holds it as two
  // surrogates. U+00E9 splits into 00 and E9, written E9 00 in little-endian order.
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

struct RecordCase {
  const char* what;
  std::string text;
  Records records;
};

TEST(ListRecords, ParserTable) {
  // A hex escape takes every hex digit that follows, so literals are cut after \xBF before an a or
  // b. Blank lines give no record, while a quote starts one even if its cell stays empty. In
  // ab"c,d"e,f the quotes protect the first comma and the text around them joins on, which gives
  // abc,de and f.
  const std::vector<RecordCase> cases = {
      {"empty text", "", {}},
      {"byte-order mark skipped", "\xEF\xBB\xBF" "a,b", {{"a", "b"}}},
      {"mark only at the very start", "a\n\xEF\xBB\xBF" "b", {{"a"}, {"\xEF\xBB\xBF" "b"}}},
      {"LF", "a\nb", {{"a"}, {"b"}}},
      {"CR", "a\rb", {{"a"}, {"b"}}},
      {"CRLF", "a\r\nb\r\n", {{"a"}, {"b"}}},
      {"LF CR is a blank line between", "a\n\rb", {{"a"}, {"b"}}},
      {"blank lines dropped", "\n\na\n\n\nb\n\n", {{"a"}, {"b"}}},
      {"line of spaces is a record", "a\n   \nb", {{"a"}, {"   "}, {"b"}}},
      {"empty cells", ",,", {{"", "", ""}}},
      {"quoted comma and line ends", "\"a,b\r\nc\",d", {{"a,b\r\nc", "d"}}},
      {"doubled quote", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
      {"quote mid cell keeps text before", "ab\"c,d\"e,f", {{"abc,de", "f"}}},
      {"empty quotes begin a record", "\"\"\nx", {{""}, {"x"}}},
      {"unclosed quote runs to the end", "a,\"b\nc,d\n", {{"a", "b\nc,d\n"}}},
      {"no final line end", "a,b\nc", {{"a", "b"}, {"c"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(orvantaRecordsFromCSV(c.text), c.records) << c.what;
}

TEST(ListDecoding, Utf8FirstThenWindows1252) {
  // C3 A9 is valid UTF-8 and passes through. In the next line E9 opens a multi-byte sequence that
  // never comes, so the text is read as Windows-1252, where E9 is the same letter.
  EXPECT_EQ(orvantaDecodeListFileBytes("Jos\xC3\xA9"), "Jos\xC3\xA9");
  EXPECT_EQ(orvantaDecodeListFileBytes("Jos\xE9"), "Jos\xC3\xA9");
  EXPECT_EQ(orvantaDecodeWindows1252("\x80\x8A\x93\x94\x96\x9F\xA0\xFF"),
            "\xE2\x82\xAC\xC5\xA0\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x93\xC5\xB8\xC2\xA0\xC3\xBF");
}

TEST(ListDecoding, UndefinedWindows1252BytesReadAsTheReplacementCharacterAndAreCounted) {
  for (char b : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(b)));
    // The bad byte stands twice with a good one between, so 2 counts occurrences, not distinct
    // values. Such a stray byte is also invalid in UTF-8, which sends orvantaDecodeListFileBytes
    // to Windows-1252.
    const std::string bytes = std::string("Ana") + b + "\xE9" + b;
    long unreadable = 0;
    EXPECT_EQ(orvantaDecodeWindows1252(bytes, &unreadable), "Ana\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(unreadable, 2);
    unreadable = 0;
    EXPECT_EQ(orvantaDecodeListFileBytes(bytes, &unreadable), "Ana\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(unreadable, 2);
  }
}

// The UTF-8 mark goes whatever follows it, also text in the code page.
TEST(ListDecoding, TheByteOrderMarkIsDroppedWhateverTheEncoding) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", "\xEF\xBB\xBFName\nJos\xC3\xA9"},
      {"Windows-1252 behind the UTF-8 mark", "\xEF\xBB\xBFName\nJos\xE9"},
      {"UTF-16 LE", utf16Bytes(u"Name\nJos\u00e9", false)},
      {"UTF-16 BE", utf16Bytes(u"Name\nJos\u00e9", true)},
  };
  for (const auto& c : cases) {
    const auto text = orvantaDecodeListFileBytes(c.bytes);
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(*text, "Name\nJos\xC3\xA9") << c.what;
    // The same bytes go through the whole reader as well. A mark left in front of Name would spoil
    // the first header cell, so the kind "list" shows it was gone before the header was matched.
    const auto r = readListFile(writeTemp(c.bytes));
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->kind, "list") << c.what;
    ASSERT_EQ(r->rows.size(), 1u) << c.what;
    EXPECT_EQ(r->rows[0].name, "Jos\xC3\xA9") << c.what;
  }
}

// A spreadsheet's "Unicode Text" export is UTF-16 behind its byte-order
// mark; read as Windows-1252 it gave names of NUL bytes.
std::string utf16(const std::u16string& text, bool bigEndian) { return utf16Bytes(text, bigEndian); }

TEST(ListDecoding, Utf16WithItsMarkAndNoNulBytesInAnyText) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> name;  // the first name read; none: no reading result
  } cases[] = {
      {"UTF-16 LE", utf16(u"Name\r\nJos\u00e9 \U0001F600\r\n", false), "Jos\xC3\xA9 \xF0\x9F\x98\x80"},
      {"UTF-16 BE", utf16(u"Name\nZo\u00eb\n", true), "Zo\xC3\xAB"},
      {"odd length", utf16(u"Name\nAna", false) + "x", std::nullopt},
      {"lone surrogate", utf16(u"Name\nA", false) + std::string("\x00\xD8", 2), std::nullopt},
      {"UTF-16 without its mark", std::string("N\0a\0m\0e\0\n\0A\0n\0a\0", 16), std::nullopt},
      {"NUL in UTF-8", std::string("Name\nAn\0a", 10), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = readListFile(writeTemp(c.bytes));
    ASSERT_EQ(r.has_value(), c.name.has_value()) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->kind, "list") << c.what;
    ASSERT_EQ(r->rows.size(), 1u) << c.what;
    EXPECT_EQ(r->rows[0].name, *c.name) << c.what;
  }
  OrvantaListModel m;
  m._rows = {{"Ana", ""}};
  // The length 6 is given because a string built from the bare literal would end at the first NUL.
  EXPECT_FALSE(m.loadCSVFromPath(writeTemp(std::string("A\0n\0a\0", 6))).read);
  EXPECT_EQ(m._rows, (std::vector<OrvantaGridRow>{{"Ana", ""}}));
}

TEST(ListFile, NamesAreComposedWhenRead) {
  // "Zoe" with a combining diaeresis reads as the composed "Zoë".
  auto r = orvantaListFromText("Name\nZoe\xCC\x88\n");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].name, "Zo\xC3\xAB");
}

TEST(ListFile, KindListWithEveryColumn) {
  // Header cells are matched without regard to case or surrounding spaces, and the cells below are
  // trimmed too. Eve's record has one cell; the missing ones read as empty and the marker as
  // false.
  auto r = orvantaListFromText(
      "Name, Notes ,SECTION,Event Data ID,Marker\n"
      "  Ana Lee ,  a note ,Girls,ed-1,yes\n"
      "Ben,,,,1\n"
      "Cleo,,,,Yes please\n"
      "Dan,,,,YES\n"
      "Eve");
  EXPECT_EQ(r.kind, "list");
  ASSERT_EQ(r.rows.size(), 5u);
  EXPECT_EQ(r.rows[0], (OrvantaListEntry{"Ana Lee", "a note", "Girls", "ed-1", true}));
  // A marker cell counts when it is 1 or yes, in small letters or capitals, as a whole: "Yes
  // please" does not.
  EXPECT_TRUE(r.rows[1].marker);
  EXPECT_FALSE(r.rows[2].marker);
  EXPECT_TRUE(r.rows[3].marker);
  EXPECT_EQ(r.rows[4], (OrvantaListEntry{"Eve", "", "", "", false}));
  // A grid row follows the column order of the grid store's header: name, notes, captured, marker,
  // Local, UID, section. Captured starts at "0", a true marker becomes "1", and the event data ID
  // goes into the UID column.
  EXPECT_EQ(gridRowsFromList(r)[0], (OrvantaGridRow{"Ana Lee", "a note", "0", "1", "", "ed-1", "Girls"}));
}

TEST(ListFile, NameColumnNeedNotBeFirst) {
  auto r = orvantaListFromText("Number,Name\n1,Ana\n2,\n3,Ben");
  EXPECT_EQ(r.kind, "list");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1].name, "Ben");
}

TEST(ListFile, GridStoreCopyIsAnEarlierExport) {
  const std::string grid =
      "File Name,Notes,Captured,Marker,Local,UID,Section\n"
      "Ana,\"x, y\",4,1,skip:om,ed-9,Boys\n"
      "Ben,,0,,,,";
  auto r = orvantaListFromText(grid);
  EXPECT_EQ(r.kind, "earlier export");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0], (OrvantaListEntry{"Ana", "x, y", "Boys", "", true}));  // no UID, no Local
  // Captured comes back as "0" although the file says 4; name, notes, marker and section are what
  // is carried over.
  EXPECT_EQ(gridRowsFromList(r)[0], (OrvantaGridRow{"Ana", "x, y", "0", "1", "", "", "Boys"}));
}

TEST(ListFile, TotalLineOfAnEarlierExport) {
  // A Total goes when it is the last record and has no note. The first has rows after it and the
  // third record carries a note, so both stay as people and four of the five rows are left.
  auto r = orvantaListFromText("File Name,Notes\nTotal,\nAna,\nTotal,has a note\nBen,\nTotal,");
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0].name, "Total");
  EXPECT_EQ(r.rows[2].name, "Total");
  EXPECT_EQ(r.rows[3].name, "Ben");

  auto list = orvantaListFromText("Name,Notes\nAna,\nTotal,");
  EXPECT_EQ(list.rows.size(), 2u);  // a list's Total without figures is a person

  // Spreadsheets end the export with empty records after the totals line.
  auto trailing = orvantaListFromText("File Name,Notes,Section\r\nAna,,\r\nTotal,,\r\n,,\r\n , ,\r\n,,");
  // The parser keeps ",," as a record of three empty cells, so the totals line goes as the last
  // record that holds any text, not as the very last.
  ASSERT_EQ(trailing.rows.size(), 1u);
  EXPECT_EQ(trailing.rows[0].name, "Ana");
}

TEST(ListFile, FirstColumnOfAnyOtherFile) {
  // "Students" is not a header word, though "student" is, so it stays as a row. The line of spaces
  // is a record for the parser but has no name.
  auto r = orvantaListFromText("Students\nAna,ignored\n   \n\nBen\n");
  EXPECT_EQ(r.kind, "first column");
  ASSERT_EQ(r.rows.size(), 3u);  // a first cell that is no header word is a person
  EXPECT_EQ(r.rows[0].name, "Students");
  EXPECT_EQ(r.rows[1], (OrvantaListEntry{"Ana", "", "", "", false}));

  auto empty = orvantaListFromText("");
  EXPECT_EQ(empty.kind, "first column");
  EXPECT_TRUE(empty.rows.empty());
}

// Files as a photographer's tools write them: a names file typed one a line
// has no header, and spreadsheets separate cells with tabs ("Unicode Text")
// or semicolons (CSV in many European locales).
TEST(ListFile, FilesAsSpreadsheetsAndTextEditorsWriteThem) {
  // The header line chooses the separator: a comma outside quotes wins, then a tab, then a
  // semicolon. With the header "Name,Notes\tx" the comma wins, so the second header cell is not
  // exactly Notes and Anna's notes stay empty. With "Notes, kept" in quotes the tab wins, and the
  // name "Anna, B" keeps its comma.
  struct Case {
    const char* what;
    std::string bytes;
    std::string kind;
    std::vector<std::pair<std::string, std::string>> rows;  // name, notes
  } cases[] = {
      {"names one a line", "Anna\nBen\nCleo\n", "first column", {{"Anna", ""}, {"Ben", ""}, {"Cleo", ""}}},
      {"names with CRLF, no last line end", "Anna\r\nBen\r\nCleo", "first column",
       {{"Anna", ""}, {"Ben", ""}, {"Cleo", ""}}},
      {"a single name", "Anna", "first column", {{"Anna", ""}}},
      {"blank lines before the first name", "\n\r\n  Anna \nBen", "first column", {{"Anna", ""}, {"Ben", ""}}},
      {"header word in any case", "FULL NAME\nAnna\nBen\n", "first column", {{"Anna", ""}, {"Ben", ""}}},
      {"each header word", "Names\nAnna\n", "first column", {{"Anna", ""}}},
      {"student", " student ,grade\nAnna,3\n", "first column", {{"Anna", ""}}},
      {"participant", "Participant\nAnna\n", "first column", {{"Anna", ""}}},
      {"performer", "PERFORMER\nAnna\n", "first column", {{"Anna", ""}}},
      {"athlete", "Athlete\nAnna\n", "first column", {{"Anna", ""}}},
      {"a person whose name holds a header word", "Anna Name\nBen\n", "first column",
       {{"Anna Name", ""}, {"Ben", ""}}},
      {"Unicode Text: UTF-16 with tabs", utf16(u"Name\tNotes\tSection\r\nAnna\tnote a\tS1\r\nBen\t\tS2\r\n", false),
       "list", {{"Anna", "note a"}, {"Ben", ""}}},
      {"tab file without a header", "Anna\tnote\nBen\tother\n", "first column", {{"Anna", ""}, {"Ben", ""}}},
      {"semicolon CSV", "Name;Notes;Section\r\nAnna;note a;S1\r\n\"Ben; Jr\";\"a, b\";S2\r\n", "list",
       {{"Anna", "note a"}, {"Ben; Jr", "a, b"}}},
      {"semicolon CSV in Windows-1252", "Name;Notes\r\nJos\xE9;caf\xE9\r\n", "list", {{"Jos\xC3\xA9", "caf\xC3\xA9"}}},
      {"semicolon earlier export", "File Name;Notes\nAnna;x\nTotal;\n", "earlier export", {{"Anna", "x"}}},
      {"tabs win over semicolons", "Name\tNotes\tx;y\nAnna\ta;b\n", "list", {{"Anna", "a;b"}}},
      {"a comma in the header keeps commas", "Name,Notes\tx\nAnna,a;b\tc\n", "list", {{"Anna", ""}}},
      {"commas keep their meaning in CSV", "Name,Notes\nAnna,a;b\tc\n", "list", {{"Anna", "a;b\tc"}}},
      {"a comma inside quotes does not count", "Name\t\"Notes, kept\"\nAnna, B\tn\n", "list", {{"Anna, B", ""}}},
  };
  for (const auto& c : cases) {
    // Each case is written under the same .txt name, CSV text included, so neither the kind nor
    // the separator can come from the file extension.
    auto r = readListFile(writeTemp(c.bytes, "list.txt"));
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->kind, c.kind) << c.what;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& e : r->rows) rows.emplace_back(e.name, e.notes);
    EXPECT_EQ(rows, c.rows) << c.what;
  }
}

TEST(ListFile, AlbumFields) {
  auto r = orvantaListFromText(
      "Name,Album,Album ID\n"
      "Ana,,\n"
      "Ben,Gala,\n"
      "Cleo,Spring,alb-2\n"
      "Dan,Other,alb-3\n");
  // Ben's album has no ID. The first ID found, Cleo's alb-2, decides, and the name is taken from
  // the same row; Dan's later pair is not used.
  EXPECT_EQ(r.album, "Spring");
  EXPECT_EQ(r.albumId, "alb-2");

  auto noId = orvantaListFromText("Name,Album\nAna,\nBen,Gala\nCleo,Other");
  EXPECT_EQ(noId.album, "Gala");
  EXPECT_EQ(noId.albumId, "");

  auto idWithoutName = orvantaListFromText("Name,Album,Album ID\nAna,,alb-1\nBen,Gala,alb-2");
  // The first ID is kept although its row names no album; the name then comes from the first row
  // that has one.
  EXPECT_EQ(idWithoutName.albumId, "alb-1");
  EXPECT_EQ(idWithoutName.album, "Gala");
}

// Lists as spreadsheets and text editors write them.
TEST(ListFile, FirstAndLastNameColumnsAndATotalsLine) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    std::string kind = "list";
  } cases[] = {
      {"first and last name", "First Name,Last Name,Notes\nAnna,Berg,red hat\nCarla,,\n,Diaz,\n",
       {"Anna Berg", "Carla", "Diaz"}},
      {"last name first", "Surname;Given Name\nBerg;Anna\n", {"Anna Berg"}},
      {"a name column wins", "Name,First Name,Last Name\nAnna B,Anna,Berg\n", {"Anna B"}},
      {"totals line", "Name,Photos\nAnna,3\nBen,4\nTotal,7\n,,\n", {"Anna", "Ben"}},
      {"totals line in capitals with figures", "Name,Notes,Photos,Share\nAnna,,3,50 %\nTOTAL,,\"1,234\",100%\n",
       {"Anna"}},
      {"totals line of first and last names", "First Name,Last Name,Photos\nAnna,Berg,3\ntotal,,3\n",
       {"Anna Berg"}},
      {"totals line of a first-column file", "Names,Count\nAnna,3\nTotal,3\n", {"Anna"}, "first column"},
      {"a Total with a note is a person", "Name,Notes,Photos\nAnna,,3\nTotal,the band,3\n", {"Anna", "Total"}},
      {"a Total without figures is a person", "Name,Photos\nAnna,3\nTotal,\n", {"Anna", "Total"}},
      {"a Total that is not last is a person", "Name,Photos\nTotal,3\nAnna,3\n", {"Total", "Anna"}},
      {"a numbered Total is a person (this station's export)", "Number,Name,Photos\n1,Anna,3\n2,Total,0\n",
       {"Anna", "Total"}},
  };
  // A last line named Total, in small letters or capitals, is dropped when it has no note and
  // holds a figure; "1,234" and "100%" count as figures. A note, no figure, a later row or a value
  // in the Number column makes it a person. Joined names leave no stray space: the record ",Diaz,"
  // gives "Diaz".
  for (const auto& c : cases) {
    const auto r = orvantaListFromText(c.text);
    std::vector<std::string> names;
    for (const auto& e : r.rows) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(r.kind, c.kind) << c.what;
  }
  EXPECT_EQ(orvantaListFromText("First Name,Last Name,Notes\nAnna,Berg,red hat\n").rows[0].notes, "red hat");
}

TEST(ListFile, AlbumIsTakenOnlyFromAddedRows) {
  auto r = orvantaListFromText("Name,Album,Album ID\n,Skipped,alb-0\nAna,Gala,alb-1");
  // The first record has an album ID but no name, so it gives no row and its alb-0 is passed over.
  EXPECT_EQ(r.albumId, "alb-1");
}

TEST(ListFile, Windows1252SpreadsheetKeepsItsAccents) {
  auto r = readListFile(fixture("spreadsheet_cp1252.csv"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "list");  // "Name;Ignored": its cells are separated by semicolons
  ASSERT_EQ(r->rows.size(), 3u);
  EXPECT_EQ(r->rows[0].name, "Jos\xC3\xA9 Mar\xC3\xAD" "a");
  // The dash, the euro sign and the curly quotes sit between 80 and 9F in Windows-1252; reading
  // the file as Latin-1 would lose them.
  EXPECT_EQ(r->rows[1].name, "Zo\xC3\xAB \xE2\x80\x93 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D");
  EXPECT_EQ(r->rows[2].name, "Fran\xC3\xA7ois");
}

TEST(ListFile, OrvantaLiveExportComesBackWhole) {
  auto r = readListFile(fixture("orvanta_live_export.csv"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "list");
  EXPECT_EQ(r->album, "Spring Gala");
  EXPECT_EQ(r->albumId, "alb-9");
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0],
            (OrvantaListEntry{"Ana Lee", "Left-handed, \"Ace\"\nsecond line", "Girls U12", "ed-17", true}));
}

TEST(ListFile, NoReadingResultForMissingUnreadableOrUndecodableFiles) {
  EXPECT_FALSE(readListFile(orvanta::test::makeTempDir() + "/missing.csv"));
  EXPECT_FALSE(readListFile(orvanta::test::makeTempDir()));  // a folder
  // An undefined byte is no reason to refuse the file, unlike a NUL: the text is read, the byte
  // shows as U+FFFD and is counted in unreadable.
  auto undefinedByte = readListFile(writeTemp("Name\nAna\x81"));
  ASSERT_TRUE(undefinedByte);
  EXPECT_EQ(undefinedByte->unreadable, 1);
  ASSERT_EQ(undefinedByte->rows.size(), 1u);
  EXPECT_EQ(undefinedByte->rows[0].name, "Ana\xEF\xBF\xBD");
  auto empty = readListFile(writeTemp(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
}

TEST(ListImport, UnreadableFileLeavesRowsGridStoreAndPathUnchanged) {
  OrvantaListModel m;
  m._rows = {{"Ana", "note"}};
  m._csvPath = "/earlier/list.csv";
  ASSERT_TRUE(m.saveGridToDisk());
  std::ifstream before(gridStorePath(), std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(before)), {});

  auto r = m.loadCSVFromPath(orvanta::test::makeTempDir() + "/gone.csv");
  EXPECT_FALSE(r.read);
  EXPECT_FALSE(r.saved);
  EXPECT_EQ(m._rows, (std::vector<OrvantaGridRow>{{"Ana", "note"}}));
  EXPECT_EQ(m._csvPath, "/earlier/list.csv");
  std::ifstream after(gridStorePath(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), stored);

  EXPECT_FALSE(m.importFirstColumnFromCSV(writeTemp(std::string("A\0", 2))).read);
  EXPECT_EQ(m._rows.size(), 1u);
  EXPECT_FALSE(m.appendFirstColumnFromCSV(writeTemp(std::string("\0B", 2))).read);
  EXPECT_EQ(m._rows.size(), 1u);
}

TEST(ListImport, ReadableFileReplacesRemembersAndSaves) {
  OrvantaListModel m;
  m._rows = {{"Old", ""}};
  const std::string path = writeTemp("Name,Notes\nAna,n1\nBen,");
  auto r = m.loadCSVFromPath(path);
  EXPECT_TRUE(r.read);
  EXPECT_TRUE(r.saved);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.kind, "list");
  EXPECT_EQ(m._csvPath, path);
  // A second model starts without these rows, so what it holds after loading must have come from
  // disk.
  OrvantaListModel back;
  ASSERT_TRUE(back.loadGridFromDisk());
  EXPECT_EQ(back._rows, m._rows);
}

TEST(ListImport, EmptyButReadableFileEmptiesTheList) {
  OrvantaListModel m;
  m._rows = {{"Old", ""}};
  // A header with no names under it is readable and gives zero rows. This call replaces the list
  // even then, while loadCSVFromPath leaves it alone in the same case.
  auto r = m.importFirstColumnFromCSV(writeTemp("Name\n"));
  EXPECT_TRUE(r.read);
  EXPECT_EQ(r.count, 0u);
  EXPECT_TRUE(m._rows.empty());
}

// Import CSV of a file without names leaves the list, the grid store and the
// remembered file as they were.
TEST(ListImport, AFileWithoutNamesChangesNothing) {
  OrvantaListModel m;
  m._rows = {{"Old", "note"}};
  m._csvPath = "/earlier/list.csv";
  for (const char* text : {"Name\n", "First Name,Last Name,Notes\r\n,,\r\n", ""}) {
    SCOPED_TRACE(text);
    const auto r = m.loadCSVFromPath(writeTemp(text));
    // A true read with a count of 0 and no save is how the caller tells this from an unreadable
    // file.
    EXPECT_TRUE(r.read);
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(m._rows, (std::vector<OrvantaGridRow>{{"Old", "note"}}));
    EXPECT_EQ(m._csvPath, "/earlier/list.csv");
  }
}

TEST(ListImport, AppendAddsAtTheEndWithoutDeduplicating) {
  OrvantaListModel m;
  m._rows = {{"Ana", ""}};
  auto r = m.appendFirstColumnFromCSV(writeTemp("names\nAna\nBen", "names.txt"));
  EXPECT_TRUE(r.read);
  EXPECT_EQ(r.count, 2u);
  ASSERT_EQ(m._rows.size(), 3u);
  EXPECT_EQ(m._rows[1][0], "Ana");
  // An appended row has all seven columns, though the row put in by the test has two.
  EXPECT_EQ(m._rows[2].size(), 7u);
}

TEST(ListImport, UnreadableStatusNamesTheFile) {
  EXPECT_EQ(orvantaUnreadableListStatus("names.csv"),
            "Could not read \xE2\x80\x9Cnames.csv\xE2\x80\x9D \xE2\x80\x94 the list was left unchanged.");
}

}  // namespace
