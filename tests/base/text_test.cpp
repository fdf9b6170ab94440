/*
 * Checks the text helpers against exact results: names made fit for files and folders, UTF-8
 * validity and composition, and sizes and speeds as people read them. Lengths are counted in
 * bytes, not characters, so cuts are tried in the middle of a character. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/text.h"

TEST(SanitizeFilename, Table) {
  // Outer blanks go before the name is judged, so " . " becomes "." and then "untitled", while
  // "..." is kept.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Ana / B:C  ", "Ana - B-C"},
      {"a\tb", "a-b"},
      {"a\nb\rc", "a-b-c"},
      {"", "untitled"},
      {"    ", "untitled"},
      {".", "untitled"},
      {"..", "untitled"},
      {"...", "..."},
      {" . ", "untitled"},
      {"x*y?z\"<>|\\", "x-y-z-----"},
      {"Zoë", "Zoë"},
      {"Zoe\xCC\x88", "Zo\xC3\xAB"},        // combining diaeresis composes
      {"Jos\xE9", "Jos\xE9"},              // not UTF-8: bytes kept
      {"\x7F" "del", "\x7F" "del"},        // 0x7F and above survive
      {"日本 語", "日本 語"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.in), c.out) << "input: " << c.in;
}

TEST(SanitizeFilename, LeavesTheCallersStringAlone) {
  std::string name = "a/b";
  EXPECT_EQ(sanitize_filename(name), "a-b");
  EXPECT_EQ(name, "a/b");
}

TEST(Utf8, ValidityAndNfc) {
  EXPECT_TRUE(orvanta_is_valid_utf8("abc"));
  EXPECT_TRUE(orvanta_is_valid_utf8(""));
  EXPECT_FALSE(orvanta_is_valid_utf8("\xC3"));
  EXPECT_FALSE(orvanta_is_valid_utf8("\xED\xA0\x80"));  // surrogate
  for (const char* same : {"", "Anna Lee_0001.JPG", "Ren\xC3\xA9", "\xFF", "a\x01b"})
    EXPECT_EQ(orvanta_nfc(same), same);
  EXPECT_EQ(orvanta_nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(orvanta_nfc("Anna Rene\xCC\x81" "e_0001"), "Anna Ren\xC3\xA9" "e_0001");
}

TEST(Text, SizesAndSpeeds) {
  // The unit and the decimals are chosen before rounding: 99.96 GB is still under 100, so it keeps
  // its decimal and shows as 100.0 GB. PB is the last unit, so 2^60 bytes read 1024 PB.
  const std::pair<unsigned long long, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {100 * 1024ull, "100 KB"},
      {500ull << 30, "500 GB"},
      {static_cast<unsigned long long>(99.96 * (1ull << 30)), "100.0 GB"},
      {262144000, "250 MB"},
      {1ull << 60, "1024 PB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(compactStorageString(bytes), text) << bytes;
  // One byte short of 1 MB stays in KB and rounds up to 1024.
  EXPECT_EQ(orvantaFmtSpeed(1048575), "1024 KB/s");
  EXPECT_EQ(orvantaFmtSpeed(1048576), "1.0 MB/s");
  EXPECT_EQ(orvantaFmtSpeed(2'000'000), "1.9 MB/s");
  EXPECT_EQ(orvantaFmtSpeed(1023), "1023 B/s");
  EXPECT_EQ(orvantaFmtSpeed(1024), "1 KB/s");
}

// A name too long for a folder is cut on a character boundary; one that fits
// is left alone.
TEST(FittedFolderName, Table) {
  // With é this makes 161 bytes, one over the limit, so the whole é goes; after 158 letters it
  // ends at 160 and stays.
  const std::string a159(159, 'a');
  const std::string e = "\xC3\xA9";  // é, two bytes
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Anna", "Anna"},
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(300, 'a'), std::string(160, 'a')},
      {a159 + e + "bc", a159},                       // the é would be cut in half
      {std::string(158, 'a') + e + "bc", std::string(158, 'a') + e},
      {std::string(150, 'a') + "          " + "tail", std::string(150, 'a')},  // no blanks at the cut end
      {std::string(200, ' ') + "x", "untitled"},
  };
  for (const auto& c : cases) {
    const std::string out = orvanta_fitted_folder_name(c.in);
    EXPECT_EQ(out, c.out) << "input of " << c.in.size() << " bytes";
    EXPECT_LE(out.size(), kOrvantaFolderNameMaxBytes);
    EXPECT_TRUE(orvanta_is_valid_utf8(out));
  }
  // Each of these characters takes three bytes, so 7 leaves two whole ones and 2 leaves none.
  EXPECT_EQ(orvanta_utf8_prefix("日本語", 7), "日本");
  EXPECT_EQ(orvanta_utf8_prefix("日本語", 6), "日本");
  EXPECT_EQ(orvanta_utf8_prefix("日本語", 2), "");
  EXPECT_EQ(orvanta_utf8_prefix("日本語", 99), "日本語");
}
