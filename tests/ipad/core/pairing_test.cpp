// The pairing code's guard, codes and tokens, the paired devices and their
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ipad/core/pairing.h"
#include "ipad/core/pairings_file.h"
#include "sandbox_home.h"

using namespace orvanta::ipad;

namespace {

TEST(PairingCheck, TheCodeTrimmedAndCompared) {
  struct Case {
    std::string attempt;
    PairingCheck result;
  } cases[] = {{"123456", accepted}, {"123456 ", accepted}, {"123456\r", accepted}, {"\t123456", accepted},
               {"12345", wrong},     {"1234567", wrong},    {"", wrong},           {"654321", wrong}};
  for (const auto& c : cases) {
    // Each case gets a new Pairing, because a check changes the count of wrong codes and would
    // affect the next case.
    Pairing p{"123456"};
    EXPECT_EQ(p.check(c.attempt, 100), c.result) << "'" << c.attempt << "'";
  }
}

TEST(PairingCheck, FiveWrongCodesShutPairingForSixtySeconds) {
  Pairing p{"123456"};
  // Four wrong codes are one short of the lock, and the right code then clears the count. The next
  // lock therefore needs five new failures.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.check("000000", 1000), wrong);
  EXPECT_EQ(p.check("123456", 1000), accepted);
  EXPECT_EQ(p.wrong_count, 0) << "the count starts again";

  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.check("000000", 2000), wrong) << "attempt " << i + 1;
  // The fifth failure still answers wrong but sets the lock to 2000 + 60. Even the right code is
  // refused up to 2059, and 2060 is the first second that is open again.
  EXPECT_EQ(p.locked_until, 2060);
  EXPECT_EQ(p.check("123456", 2000), locked);
  EXPECT_EQ(p.check("000000", 2059), locked);
  EXPECT_EQ(p.locked_until, 2060) << "attempts during the lock neither count nor extend it";
  EXPECT_EQ(p.check("123456", 2060), accepted);

  Pairing none;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(none.check("", 0), wrong);
  EXPECT_EQ(none.check("", 1), locked) << "with no code every attempt counts toward the lock";
}

TEST(Secrets, CodesTokensAndUuidsFromTheRandomSource) {
  std::set<std::string> codes;
  for (int i = 0; i < 200; ++i) {
    const std::string c = new_code();
    ASSERT_EQ(c.size(), 6u);
    ASSERT_EQ(c.find_first_not_of("0123456789"), std::string::npos);
    codes.insert(c);
  }
  // Drawn from a million codes, 200 rarely repeat. The margin allows for a few chance repeats
  // without failing.
  EXPECT_GT(codes.size(), 190u);
  const std::string t = new_token();
  EXPECT_EQ(t.size(), 64u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Failed draws and bytes of 250 and more are thrown away.
  std::vector<int> script = {-1, 255, 250, 249, 0, 10, -1, 19, 7, 123};
  std::size_t at = 0;
  // Plays the script one byte at a time, with -1 standing for a failed draw.
  RandomBytes scripted = [&](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const int v = script[at++ % script.size()];
      if (v < 0) return false;
      out[i] = static_cast<unsigned char>(v);
    }
    return true;
  };
  // Each digit is the byte modulo 10: 249, 0, 10, 19, 7 and 123 give 9, 0, 0, 9, 7 and 3. Stopping
  // at 249 leaves 25 byte values for each digit, so none is more likely than another.
  EXPECT_EQ(new_code(scripted), "900973");

  const std::string uuid = new_uuid();
  ASSERT_EQ(uuid.size(), 36u);
  // The fifteenth character is the version digit, 4 for a random UUID.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Keys, KnowsTokensByTheirHash) {
  Keys keys;
  keys.add("tok-1", "Anna's iPad", 10);
  keys.entries.push_back({sha256_hex(""), "empty", 11});
  EXPECT_TRUE(keys.knows("tok-1"));
  EXPECT_FALSE(keys.knows("tok-2"));
  EXPECT_FALSE(keys.knows("")) << "even with an entry holding the hash of the empty text";
  EXPECT_EQ(keys.serialize().find("tok-1"), std::string::npos) << "only the hash is kept";

  // Hashes are compared as text with the lower-case form that sha256_hex gives, so reading the
  // file does not bring an upper-case one into line.
  std::string upper = sha256_hex("tok-3");
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  Keys read = Keys::parse(upper + "\t12\tiPad\n");
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_FALSE(read.knows("tok-3")) << "an upper-case hash stays but never matches";
}

TEST(Keys, TheFileFormatLineByLine) {
  const std::string h(64, 'a');
  Keys keys;
  // Tabs and line ends separate fields and entries in the file, so they become spaces in a written
  // name.
  keys.entries.push_back({h, "Tab\there\nand\rthere", 5});
  EXPECT_EQ(keys.serialize(), h + "\t5\tTab here and there\n");
  EXPECT_EQ(Keys::parse(keys.serialize()).entries[0].device, "Tab here and there");

  // A line needs a 64-character hash, two tabs and a time of plain digits, fewer than sixteen of
  // them. All after the second tab is the name. That leaves the lines with times 7, 8, 9 and 9:
  // duplicates are kept, and the last line needs no line end.
  const std::string text = std::string(63, 'a') + "\t1\tshort hash\n" +  // skipped
                           h + "\t1\n" +                                 // no second tab
                           h + "\t\tno time\n" + h + "\t+1\tsign\n" + h + "\t1.5\tpoint\n" +
                           h + "\t1234567890123456\tsixteen digits\n" +
                           h + "\t7\t\n" +                 // empty device name: kept
                           h + "\t8\ta\tb\r\n" +           // tabs and CR stay in the name
                           h + "\t9\ttwin\n" + h + "\t9\ttwin";  // twice, the last without LF
  Keys read = Keys::parse(text);
  ASSERT_EQ(read.entries.size(), 4u);
  EXPECT_EQ(read.entries[0].device, "");
  EXPECT_EQ(read.entries[0].paired_at, 7);
  EXPECT_EQ(read.entries[1].device, "a\tb\r");
  EXPECT_EQ(read.entries[2].device, "twin");
  EXPECT_EQ(read.entries[3].device, "twin");
  // Names are cleaned on the first writing, so reading and writing again changes nothing more.
  EXPECT_EQ(Keys::parse(read.serialize()).serialize(), read.serialize());
  EXPECT_EQ(read.serialize().find('\r'), std::string::npos) << "a CR in a name becomes a space";
}

TEST(DeviceName, CutAtEightyCharactersNeverInsideOne) {
  EXPECT_EQ(device_name_for(""), "iPad");
  EXPECT_EQ(device_name_for(std::string(100, 'x')), std::string(80, 'x'));
  // An emoji across the 80th place stays whole.
  const std::string name = std::string(79, 'x') + "📷" + "tail";
  // 79 letters and the emoji make 80 characters, so only "tail" is cut off.
  EXPECT_EQ(device_name_for(name), std::string(79, 'x') + "📷");
  const std::string letters = std::string(40, 'x') + [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "é";
    return s;
  }();
  // The limit counts characters, not bytes: 40 letters of one byte and 40 of two make 120 bytes.
  EXPECT_EQ(device_name_for(letters).size(), 40u + 40u * 2u);
}

TEST(PairingsFile, WrittenWholeOwnerOnlyAndReadBack) {
  // The inner folder does not exist yet, so write_pairings has to create it.
  const std::string folder = orvanta::test::makeTempDir("pairings") + "/com.orvanta.tether";
  const std::string path = folder + "/ipad-pairings.txt";
  EXPECT_TRUE(read_pairings(path).entries.empty()) << "no file, no devices";
  Keys keys;
  keys.add("secret-token", "Anna's iPad", 1700000000);
  // An empty string means success; otherwise it returns the error's text.
  ASSERT_EQ(write_pairings(path, keys), "");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions: read and write for the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(read_pairings(path).knows("secret-token"));
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(e.path().filename(), "ipad-pairings.txt") << "no temporary file stays behind";

  // Not UTF-8: no devices.
  std::ofstream(path) << std::string(64, 'a') << "\t1\t\xff\n";
  EXPECT_TRUE(read_pairings(path).entries.empty());

  // A folder that cannot be made is reported, never as success.
  const std::string blocked = orvanta::test::makeTempDir("blocked") + "/a-file";
  // A plain file where the folder should be makes the write fail even for root, which permission
  // bits would not.
  std::ofstream(blocked) << "x";
  const std::string error = write_pairings(blocked + "/ipad-pairings.txt", keys);
  EXPECT_NE(error, "");
  // The message must not carry the token.
  EXPECT_EQ(error.find("secret"), std::string::npos);
}

}  // namespace
