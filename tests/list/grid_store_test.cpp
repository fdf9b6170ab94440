/*
 * Checks how the list is saved to its CSV file and loaded again. A save writes a temporary file
 * beside the target and then renames it into place, so a failure at either step leaves the old
 * target as it was and no temporary behind. Loading drops the first line and brings every row to
 * seven cells. The model's own save and load use one fixed path, which the fixture clears before
 * each test.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "list/core/grid_store.h"
#include "list/core/list_model.h"
#include "platform/folders/folders.h"
#include "sandbox_home.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// True for folders as well as files, which the tests below rely on.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// ctest gives every case a fresh home; this keeps a direct run of the whole
// program independent of the order of cases too.
class GridStore : public ::testing::Test {
 protected:
  // One test puts a folder where the file belongs, so the removal has to cope with either.
  void SetUp() override { std::filesystem::remove_all(gridStorePath()); }
};

TEST_F(GridStore, EscapesOnlyCellsThatNeedIt) {
  EXPECT_EQ(csv_escape_cell(""), "");
  EXPECT_EQ(csv_escape_cell("Ana Lee"), "Ana Lee");
  EXPECT_EQ(csv_escape_cell("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_escape_cell("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_escape_cell("a\rb"), "\"a\rb\"");
  EXPECT_EQ(csv_escape_cell("a\nb"), "\"a\nb\"");
}

TEST_F(GridStore, PathLivesUnderApplicationSupportAndItsFolderIsMade) {
  // Asking for the path also creates its folder, so a save needs no preparation.
  const std::string path = gridStorePath();
  EXPECT_EQ(path, orvanta::folders::applicationSupport() + "/Orvanta Tether/orvanta_grid.csv");
  EXPECT_TRUE(exists(orvanta::folders::applicationSupport() + "/Orvanta Tether"));
}

TEST_F(GridStore, EmptyListWritesOnlyTheHeaderAndLoadsNothing) {
  OrvantaListModel m;
  ASSERT_TRUE(m.saveGridToDisk());
  EXPECT_EQ(readAll(gridStorePath()), "File Name,Notes,Captured,Marker,Local,UID,Section");
  m._rows = {{"stale", ""}};
  // The file exists but holds no people: the load reports false and still clears the old rows.
  EXPECT_FALSE(m.loadGridFromDisk());
  EXPECT_TRUE(m._rows.empty());
}

TEST_F(GridStore, WritesShortRowsWithZeroCapturedAndNoFinalLineFeed) {
  const std::string path = orvanta::test::makeTempDir() + "/g.csv";
  ASSERT_TRUE(writeGridToPath(path, {{"Ana", "hi"}, {"Ben", "", "3", "1", "skip:om", "u-1", "Girls U12"}}));
  // Short rows are filled up to seven cells, with "0" for the captured count. Line feeds stand
  // only between lines, so there is none at the end.
  EXPECT_EQ(readAll(path),
            "File Name,Notes,Captured,Marker,Local,UID,Section\n"
            "Ana,hi,0,,,,\n"
            "Ben,,3,1,skip:om,u-1,Girls U12");
  EXPECT_FALSE(exists(path + ".orvanta_writing"));
}

TEST_F(GridStore, NoteWithCommaQuoteCrAndLfRoundTripsByteForByte) {
  OrvantaListModel m;
  // Covers CRLF, a lone CR and a line feed at the very end, each of which must survive inside a
  // quoted cell.
  const std::string note = "one, \"two\"\r\nthree\rfour\n";
  m._rows = {{"Ana", note, "2", "1", "skip:b1", "x", "S"}, {"Ben", "plain"}};
  ASSERT_TRUE(m.saveGridToDisk());
  OrvantaListModel back;
  ASSERT_TRUE(back.loadGridFromDisk());
  ASSERT_EQ(back._rows.size(), 2u);
  EXPECT_EQ(back._rows[0], m._rows[0]);
  EXPECT_EQ(back._rows[1], (OrvantaGridRow{"Ben", "plain", "0", "", "", "", ""}));
}

struct LoadCase {
  const char* what;
  std::string bytes;
  std::vector<OrvantaGridRow> rows;
};

TEST_F(GridStore, LoaderRules) {
  // The first line is dropped whatever it says. A CR is removed only where it ends a line before
  // an LF. A quote may open in the middle of a cell, so An"a,b"c gives "Ana,bc", and one that
  // never closes takes in the rest of the file. An E with a combining accent becomes the single
  // composed letter, while bytes that are not valid UTF-8 stay as they are.
  const std::vector<LoadCase> cases = {
      {"header only", "File Name,Notes", {}},
      {"first line is a name, not a header", "Ana\nBen", {{"Ben", "", "0", "", "", "", ""}}},
      {"CRLF line ends", "h\r\nAna,n\r\nBen,m\r\n", {{"Ana", "n", "0", "", "", "", ""}, {"Ben", "m", "0", "", "", "", ""}}},
      {"lone CR stays in the cell", "h\nA\rB,x", {{"A\rB", "x", "0", "", "", "", ""}}},
      {"nine cells cut to seven", "h\n1,2,3,4,5,6,7,8,9", {{"1", "2", "3", "4", "5", "6", "7"}}},
      {"empty first cell skipped", "h\n,note\nAna", {{"Ana", "", "0", "", "", "", ""}}},
      {"blank line skipped", "h\n\nAna\n", {{"Ana", "", "0", "", "", "", ""}}},
      {"decomposed name composed", "h\nE\xCC\x81va", {{"\xC3\x89va", "", "0", "", "", "", ""}}},
      {"invalid bytes kept", "h\n\xFF\xFE", {{"\xFF\xFE", "", "0", "", "", "", ""}}},
      {"odd values kept", "h\nAna,,x7,Yes,weird", {{"Ana", "", "x7", "Yes", "weird", "", ""}}},
      {"quote inside a cell", "h\nAn\"a,b\"c,d", {{"Ana,bc", "d", "0", "", "", "", ""}}},
      {"CR before LF after a quote", "h\n\"Ana\"\r\nBen", {{"Ana", "", "0", "", "", "", ""}, {"Ben", "", "0", "", "", "", ""}}},
      {"unclosed quote runs to the end", "h\nAna,\"x\nBen,y\n", {{"Ana", "x\nBen,y\n", "0", "", "", "", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(orvantaGridRowsFromBytes(c.bytes), c.rows) << c.what;
}

TEST_F(GridStore, MissingFileLeavesRowsAlone) {
  OrvantaListModel m;
  m._rows = {{"Ana", ""}};
  EXPECT_FALSE(m.loadGridFromDisk());
  // With no file at all the rows stay, unlike the case where a file exists but cannot be read.
  EXPECT_EQ(m._rows.size(), 1u);
}

TEST_F(GridStore, UnreadableFileEmptiesTheList) {
  ASSERT_TRUE(orvanta::folders::makePath(gridStorePath()));  // a folder where the file belongs
  OrvantaListModel m;
  m._rows = {{"Ana", ""}};
  EXPECT_FALSE(m.loadGridFromDisk());
  EXPECT_TRUE(m._rows.empty());
}

TEST_F(GridStore, FailedRenameLeavesTargetAndNoTemporaryFile) {
  const std::string dir = orvanta::test::makeTempDir();
  const std::string target = dir + "/g.csv";
  ASSERT_TRUE(orvanta::folders::makePath(target + "/keep"));  // a non-empty folder cannot be replaced
  // The temporary file can be written here; it is the rename onto the folder that fails, so the
  // cleanup after that step is what is checked.
  EXPECT_FALSE(writeGridToPath(target, {{"Ana", ""}}));
  EXPECT_TRUE(exists(target + "/keep"));
  EXPECT_FALSE(exists(target + ".orvanta_writing"));
}

TEST_F(GridStore, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  const std::string target = orvanta::test::makeTempDir() + "/g.csv";
  ASSERT_TRUE(writeGridToPath(target, {{"Old", ""}}));
  const std::string old = readAll(target);

  // Cap the file size of this test process so the new list cannot be written.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit returns an error where it would otherwise end
  // the process.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit drops to 200 bytes. The hard limit stays, because an ordinary process
  // could not raise it again afterwards.
  struct rlimit limit = {200, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Each row takes about 36 bytes, so 100 rows come to some 3,600 and go well past the limit.
  std::vector<OrvantaGridRow> big(100, OrvantaGridRow{"A long enough name", "and a note"});
  // The result is held until the limit is restored, since test output sent to a file would fall
  // under the same cap.
  const bool written = writeGridToPath(target, big);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(written);
  EXPECT_EQ(readAll(target), old);
  EXPECT_FALSE(exists(target + ".orvanta_writing"));
}

TEST_F(GridStore, StaleTemporaryFileIsReused) {
  const std::string target = orvanta::test::makeTempDir() + "/g.csv";
  // The leftover is longer than the new content, so it must be cut to zero length first or the
  // saved list would end in old bytes.
  writeAll(target + ".orvanta_writing", std::string(5000, 'x'));
  ASSERT_TRUE(writeGridToPath(target, {{"Ana", ""}}));
  EXPECT_EQ(readAll(target), "File Name,Notes,Captured,Marker,Local,UID,Section\nAna,,0,,,,");
  EXPECT_FALSE(exists(target + ".orvanta_writing"));
}

TEST_F(GridStore, UnopenableTemporaryFails) {
  // The target's folder does not exist and is not created, so the save fails at opening the
  // temporary file.
  EXPECT_FALSE(writeGridToPath("/nonexistent-folder/g.csv", {}));
}

}  // namespace
