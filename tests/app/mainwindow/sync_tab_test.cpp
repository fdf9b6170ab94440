/*
 * Checks the numbers behind the backup and online sync cells, and the words made from them. A map
 * from name key to folder names, built from the display rows, tells the recount which folders to
 * compare between the target and one or two backups. Online counts come per folder and are added
 * up per name. Both results meet in a cell, from which the text and tooltip of a column are made.
 * The recount test works on real files in a temporary directory, the others on plain values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/mainwindow/sync_tab.h"
#include "tests/support/sandbox_home.h"

namespace fs = std::filesystem;

namespace {

// The content is always the same letter, so a file and its copy can differ only in size. The
// stream is a temporary and closes at the end of the statement, so the full size is on disk before
// the recount looks.
void put(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// Drops one trailing "_FR", matching case: "ann_FR" becomes "ann". A name that is nothing but
// "_FR" is kept, since the length must be above 3.
std::string stripTags(std::string_view n) {
  std::string s(n);
  if (s.size() > 3 && s.compare(s.size() - 3, 3, "_FR") == 0) s.resize(s.size() - 3);
  return s;
}

}  // namespace

TEST(SyncTab, TheRecountComparesEveryImageWithItsCopiesInBothBackups) {
  const fs::path root = orvanta::test::makeTempDir("sync");
  const fs::path target = root / "target", b1 = root / "b1", b2 = root / "b2";
  put(target / "Ann" / "Ann_0001.CR3", 100);
  put(target / "Ann" / "Ann_0001.JPG", 40);
  put(target / "Ann" / "notes.txt", 5);         // not an image
  put(target / "Ann_FR" / "Ann_FR_0002.jpg", 30);  // a tagged folder counts for the name
  put(target / "Bob" / "Bob_0001.jpg", 10);
  fs::create_directories(target / "Cy");         // a folder without photos
  put(b1 / "Ann" / "Ann_0001.CR3", 100);
  // One byte short of the original's 40, so this copy is not counted and Ann gets 2 of 3 in the
  // first backup.
  put(b1 / "Ann" / "Ann_0001.JPG", 39);          // still being written
  put(b1 / "Ann_FR" / "Ann_FR_0002.jpg", 30);
  put(b2 / "Ann" / "Ann_0001.CR3", 100);
  put(b2 / "Ann" / "Ann_0001.JPG", 40);
  put(b2 / "Ann_FR" / "Ann_FR_0002.jpg", 30);
  put(target / "Dee" / "Dee_0001.jpg", 0);       // empty: never counts as copied
  put(b1 / "Dee" / "Dee_0001.jpg", 0);

  // Keys are lower-case names, values are folder names below the target root. Eve is listed but
  // has no folder on disk.
  const OrvantaSyncFolderMap map = {
      {"ann", {"Ann", "Ann_FR"}}, {"bob", {"Bob"}}, {"cy", {"Cy"}}, {"dee", {"Dee"}}, {"eve", {"Eve"}}};
  // The numbers are, in order: images copied to the first backup, all images, and images that are
  // not RAW. Ann has three images in two folders, one of them a CR3, hence 2, 3, 2.
  const auto one = orvantaBackupSyncCounts(map, target.string(), b1.string(), std::nullopt);
  EXPECT_EQ(one.at("ann"), (std::vector<long>{2, 3, 2}));
  EXPECT_EQ(one.at("bob"), (std::vector<long>{0, 1, 1}));
  // A folder without photos still gets an entry of zeros, whereas a name with no folder gets no
  // entry.
  EXPECT_EQ(one.at("cy"), (std::vector<long>{0, 0, 0}));
  EXPECT_EQ(one.at("dee"), (std::vector<long>{0, 1, 1}));
  EXPECT_EQ(one.count("eve"), 0u);  // no folder at all
  const auto two = orvantaBackupSyncCounts(map, target.string(), b1.string(), b2.string());
  // A second backup appends a fourth number, its own copied count. All three of Ann's images match
  // there, and the first three numbers stay as they were.
  EXPECT_EQ(two.at("ann"), (std::vector<long>{2, 3, 2, 3}));
  // With no backup the copied count is 0, but the images in the target are still counted.
  const auto none = orvantaBackupSyncCounts(map, target.string(), std::nullopt, std::nullopt);
  EXPECT_EQ(none.at("ann"), (std::vector<long>{0, 3, 2}));
}

TEST(SyncTab, TheFolderMapTakesTheFirstRowOfEachKey) {
  // "ANN" has the same key as "Ann", and the two rows without a name give no key, so only two
  // names reach the callback. The slash in "Bob/Ray" is turned into a dash before it is asked for.
  const std::vector<OrvantaDisplayRow> rows = {{"Ann", ""}, {"ANN", ""}, {"", ""}, {}, {"Bob/Ray", ""}};
  std::vector<std::string> asked;
  const auto map = orvantaSyncFolderMap(rows, [&](const std::string& cleaned) {
    asked.push_back(cleaned);
    // The callback answers with full paths; the map keeps just the last part of each.
    return std::vector<std::string>{"/t/" + cleaned, "/t/" + cleaned + "_FR"};
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"Ann", "Bob-Ray"}));
  EXPECT_EQ(map.at("ann"), (std::vector<std::string>{"Ann", "Ann_FR"}));
  EXPECT_EQ(map.at("bob-ray").size(), 2u);
  EXPECT_EQ(orvantaSyncKey("  Ann "), "ann");
  EXPECT_EQ(orvantaSyncKey(""), "");
}

TEST(SyncTab, TheOnlineSummaryAddsTheFoldersOfTheName) {
  // "Ann" and "ann_FR" share a key once the tag is off and case is ignored, so uploaded is 3 + 2 =
  // 5. "Anna" must not match as a prefix, and its nines would show in any sum.
  const std::vector<std::pair<std::string, OrvantaOnlineSyncCounts>> folders = {
      {"Ann", {3, 1, 0, 0}}, {"ann_FR", {2, 0, 1, 1}}, {"Anna", {9, 9, 9, 9}}};
  const auto s = orvantaOnlineSyncSummary("Ann", orvantaOnlineSyncFolders(folders, stripTags));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->uploaded, 5);
  EXPECT_EQ(s->pending, 1);
  EXPECT_EQ(s->stuck, 1);
  EXPECT_EQ(s->missing, 1);
  // A name with no online folder gives an empty result, not zeros.
  EXPECT_FALSE(orvantaOnlineSyncSummary("Bob", orvantaOnlineSyncFolders(folders, stripTags)));
}

TEST(SyncTab, CellTextsAndTooltips) {
  // Laid out as the recount returns them: copied, all images, those that are not RAW, and
  // optionally the second backup's count.
  const std::vector<long> partial{12, 14, 10}, whole{14, 14, 10, 14}, empty{0, 0, 0}, second{3, 3, 3, 1},
      rawOnly{0, 5, 0};
  struct Case {
    const char* what;
    OrvantaSyncCell cell;
    const char* backupText;
    const char* onlineText;
    const char* backupTip;
    const char* onlineTip;
  };
  // The counts go in by pointer, so the vectors must outlive the cells; null means not counted
  // yet.
  auto cell = [](bool b, bool o, long n, const std::vector<long>* e, std::optional<OrvantaOnlineSyncCounts> s) {
    OrvantaSyncCell c;
    c.backupConfigured = b;
    c.onlineConfigured = o;
    c.captured = n;
    c.backup = e;
    c.online = s;
    return c;
  };
  // The online text is uploaded over non-RAW images, so 6 uploaded of partial's 10 gives "6/10";
  // with only RAW files the divisor is left out. Never queued is what the online counts do not
  // explain: 10 - 4 = 6 for whole, but 10 - (6 + 2 + 1 + 1) = 0 for partial, so that line is
  // missing there.
  const std::vector<Case> cases = {
      {"nothing configured", cell(false, false, 3, &partial, std::nullopt), "—", "—",
       "Backup is not configured — choose a backup folder (Backup ▸ Choose Backup Folder…).",
       "Orvanta Media sync is not configured — sign in and pick an album in Settings ▸ Orvanta Media."},
      {"not counted yet", cell(true, true, 3, nullptr, std::nullopt), "…", "…", "Checking the backup folder…",
       "Nothing from this device has been queued for this name yet."},
      {"no photos", cell(true, true, 0, &empty, std::nullopt), "0/0", "", "No photos yet for this name.",
       "Nothing from this device has been queued for this name yet."},
      {"waiting", cell(true, true, 14, &partial, OrvantaOnlineSyncCounts{6, 2, 1, 1}), "12/14", "6/10",
       "12 of 14 backed up — 2 waiting (backup runs automatically; see the Backup card).",
       "6 uploaded from this device.\n2 waiting to upload.\n1 stopped with an error — see Settings ▸ Orvanta "
       "Media.\n1 deleted online after upload — kept locally, NOT re-uploaded (deletions online are respected)."},
      {"all copied, both backups", cell(true, true, 14, &whole, OrvantaOnlineSyncCounts{4, 0, 0, 0}), "14/14", "4/10",
       "All 14 photos safely in the backup folder.\nSecond backup: all of them.",
       "4 uploaded from this device.\n6 on disk never queued — Orvanta Media ▸ Upload Photos Left Out sends them."},
      {"second backup behind", cell(true, true, 3, &second, std::nullopt), "3/3", "0/3",
       "All 3 photos safely in the backup folder.\nSecond backup: 1 of 3.",
       "Nothing from this device has been queued for this name yet."},
      {"RAW only, nothing queued", cell(true, true, 5, &rawOnly, std::nullopt), "0/5", "0",
       "0 of 5 backed up — 5 waiting (backup runs automatically; see the Backup card).",
       "Nothing from this device has been queued for this name yet."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvantaSyncCellText(c.cell, "backup"), c.backupText) << c.what;
    EXPECT_EQ(orvantaSyncCellText(c.cell, "online"), c.onlineText) << c.what;
    // A missing tooltip becomes "(none)", so it shows up as a readable mismatch.
    EXPECT_EQ(orvantaSyncCellTooltip(c.cell, "backup").value_or("(none)"), c.backupTip) << c.what;
    EXPECT_EQ(orvantaSyncCellTooltip(c.cell, "online").value_or("(none)"), c.onlineTip) << c.what;
  }
  const OrvantaSyncCell one = cell(true, true, 1, &whole, std::nullopt);
  std::vector<long> single{1, 1, 1};
  const OrvantaSyncCell s = cell(true, true, 1, &single, std::nullopt);
  // One photo takes the singular, and a vector of three numbers adds no line about a second
  // backup.
  EXPECT_EQ(orvantaSyncCellTooltip(s, "backup"), "All 1 photo safely in the backup folder.");
  EXPECT_EQ(orvantaSyncCellTooltip(one, "count"), std::nullopt);
}
