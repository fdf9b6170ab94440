/*
 * Checks the rules that tie a highlighted list row to the name photos are filed under, the tag
 * chips, inline renames, the note field and the person's folders on disk. Rows are plain vectors
 * of text cells, and the functions take an index that may be negative or past the end. Tag
 * stripping and folder lookup go in as callbacks, so the tests supply small ones of their own. A
 * rename that must wait keeps a row reference, which is resolved again after the list has changed.
 * The folder tests write real files with set ages.
 */
#include "list/display/row_selection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/sandbox_home.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<OrvantaDisplayRow>;

// Strips "_FR" and "_BW" from the end, as the tag rule does for two tags.
std::string stripTwo(std::string_view name, std::set<std::string>* collected) {
  // Passes repeat until one removes nothing, so the order of the tags does not matter: "Cy_FR_BW"
  // loses "_BW" in the first pass and "_FR" in the second, which leaves "Cy".
  std::string s(name);
  for (bool again = true; again;) {
    again = false;
    for (const char* suf : {"_FR", "_BW"}) {
      const std::string t(suf);
      // The name must be longer than the tag, so a name that is just "_FR" stays as it is and
      // never becomes empty.
      if (s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0) {
        s.resize(s.size() - t.size());
        // A caller that wants only the base name may pass null here.
        if (collected) collected->insert(t);
        again = true;
      }
    }
  }
  return s;
}

// The index is passed in and out: a valid table row replaces it, a negative one falls back on it.
TEST(RowSelection, FilingNameFollowsTheTableThenTheKeptRow) {
  Rows rows = {{"Ann/Lee", ""}, {"Bo", ""}, {"", ""}};
  int64_t selected = -1;
  EXPECT_FALSE(orvantaSelectedQueueItemName(rows, -1, selected).has_value());
  EXPECT_EQ(orvantaSelectedQueueItemName(rows, 1, selected).value(), "Bo");
  EXPECT_EQ(selected, 1);
  // The selection emptied (or a heading): the highlighted person keeps receiving photos.
  EXPECT_EQ(orvantaSelectedQueueItemName(rows, -1, selected).value(), "Bo");
  EXPECT_EQ(orvantaSelectedQueueItemName(rows, -3, selected).value(), "Bo");
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(orvantaSelectedQueueItemName(rows, 0, selected).value(), "Ann-Lee");  // cleaned
  EXPECT_FALSE(orvantaSelectedQueueItemName(rows, 2, selected).has_value());      // empty name
  // The kept index moves to the empty row even though that row yields no name.
  EXPECT_EQ(selected, 2);
  selected = 7;  // stale index after the list shrank
  EXPECT_FALSE(orvantaSelectedQueueItemName(rows, -1, selected).has_value());
}

TEST(RowSelection, TagsAdoptedFromTheSelectedName) {
  Rows rows = {{"Ann_BW", ""}, {"Bo", ""}, {"Cy_FR_BW", ""}};
  const std::vector<std::string> suffixes = {"_FR", "_BW", ""};
  // The flags run parallel to the suffixes. "Ann_BW" carries only "_BW", so "_FR" goes off and
  // "_BW" goes on.
  auto adopted = orvantaAdoptTags(rows, 0, suffixes, {true, false, true}, stripTwo);
  ASSERT_TRUE(adopted.has_value());
  EXPECT_EQ(*adopted, (std::vector<bool>{false, true, false}));  // the empty suffix goes off too
  // "Bo" carries no tag, so nothing is adopted and the caller gets no new flags, even with "_FR"
  // switched on.
  EXPECT_FALSE(orvantaAdoptTags(rows, 1, suffixes, {true, false, false}, stripTwo).has_value());
  EXPECT_EQ(orvantaAdoptTags(rows, 2, suffixes, {false, false, false}, stripTwo).value(),
            (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(orvantaAdoptTags(rows, 2, suffixes, {true, true, false}, stripTwo).has_value());  // no change
  EXPECT_FALSE(orvantaAdoptTags(rows, 5, suffixes, {true, true, false}, stripTwo).has_value());
}

// The second argument is the row and the third the number of selected rows. A message needs
// exactly one selected row, a photo count above zero and a tagged name that differs from the plain
// one.
TEST(RowSelection, HeadsUpOnlyForOneSelectedPersonWithPhotos) {
  Rows rows = {{"Ann", "", "3"}, {"Bo", "", "0"}};
  auto tagged = [](const std::string& n) { return n + "_FR"; };
  EXPECT_EQ(orvantaTagsHeadsUp(rows, 0, 1, tagged).value(),
            "Heads-up: tags are ON \u2014 new photos for \"Ann\" will save to \"Ann_FR\", not this folder. Turn the "
            "tag chips off to add to \"Ann\".");
  EXPECT_FALSE(orvantaTagsHeadsUp(rows, 1, 1, tagged).has_value());
  EXPECT_FALSE(orvantaTagsHeadsUp(rows, 0, 2, tagged).has_value());
  // This callback returns the name unchanged, as when no tag is on, so photos would go to the
  // plain folder and there is nothing to warn about.
  EXPECT_FALSE(orvantaTagsHeadsUp(rows, 0, 1, [](const std::string& n) { return n; }).has_value());
}

TEST(RowSelection, InlineRenameWithoutFoldersRenamesAtOnce) {
  Rows rows = {{"Ann"}};
  std::string askedFor;
  auto none = [&](const std::string& n) {
    askedFor = n;
    return std::vector<std::string>{};
  };
  auto plan = orvantaPlanInlineRename(rows, 0, "col0", "Anna", none);
  EXPECT_EQ(plan.action, OrvantaRenameAction::RenamedNow);
  // The row began with one cell; the rename also gives it an empty note cell.
  EXPECT_EQ(rows[0], (OrvantaDisplayRow{"Anna", ""}));
  // The folders are looked up under the old name, because that is the name they carry on disk.
  EXPECT_EQ(askedFor, "Ann");

  // The "same name" case relies on the rename above, which left row 0 as "Anna". A refused edit
  // must leave the cell untouched.
  struct Case {
    const char* what;
    int64_t row;
    const char* column;
    const char* value;
  } unchanged[] = {{"same name", 0, "col0", "Anna"}, {"blank", 0, "col0", "  \n"}, {"other column", 0, "col2", "X"},
                   {"bad row", 4, "col0", "X"},      {"no number", 0, "col", "X"},  {"marker", 0, "marker", "X"}};
  for (const auto& c : unchanged) {
    auto p = orvantaPlanInlineRename(rows, c.row, c.column, c.value, none);
    EXPECT_EQ(p.action, OrvantaRenameAction::None) << c.what;
    EXPECT_EQ(rows[0][0], "Anna") << c.what;
  }
}

TEST(RowSelection, InlineRenameWithFoldersWaitsAndFindsThePersonAgain) {
  // The sixth cell holds the ID that later tells two people of the same name apart.
  Rows rows = {{"Ann", "", "3", "", "", "uid-1"}, {"Bo", ""}};
  auto some = [](const std::string& n) { return std::vector<std::string>{"/t/" + n}; };
  auto plan = orvantaPlanInlineRename(rows, 0, "col0", "Anna Lee", some);
  ASSERT_EQ(plan.action, OrvantaRenameAction::ConfirmFolders);
  EXPECT_EQ(rows[0][0], "Ann");  // unchanged until confirmed
  EXPECT_EQ(plan.newName, "Anna Lee");

  // Filing inserts a row in front while the confirm waits: the person moved.
  rows.insert(rows.begin(), OrvantaDisplayRow{"New", "", "1", ""});
  // The reference was taken at index 0, where "New" now stands, so the search has to find "Ann" at
  // index 1.
  EXPECT_EQ(orvantaResolveRowRef(rows, plan.row), 1);
  // Same name but another Event Data person is not the one.
  rows[1][5] = "uid-2";
  EXPECT_EQ(orvantaResolveRowRef(rows, plan.row), -1);
  rows.erase(rows.begin() + 1);
  EXPECT_EQ(orvantaResolveRowRef(rows, plan.row), -1);
}

TEST(RowSelection, RowRefPrefersItsOwnIndexThenTheNearestTwin) {
  Rows rows = {{"Kim"}, {"Lu"}, {"Kim"}, {"Kim"}};
  // The reference remembers index 2 as well as the name, which is what lets it choose among
  // several rows called "Kim".
  auto ref = orvantaRowRef(rows, 2);
  EXPECT_EQ(orvantaResolveRowRef(rows, ref), 2);
  rows.erase(rows.begin() + 1);  // now Kim, Kim, Kim: the nearest to 2 is 2, then 1
  rows.erase(rows.begin() + 2);
  // Two rows named "Kim" are left, at 0 and 1. Index 2 no longer exists, and 1 is nearer to it
  // than 0.
  EXPECT_EQ(orvantaResolveRowRef(rows, ref), 1);
  EXPECT_EQ(orvantaRowRef(rows, 9).index, -1);
  // A reference made from a row that does not exist has index -1 and must not resolve to some
  // other row.
  EXPECT_EQ(orvantaResolveRowRef(rows, orvantaRowRef(rows, 9)), -1);
}

TEST(RowSelection, NoteFieldFollowsTheHighlightedPerson) {
  Rows rows = {{"Ann", "likes blue"}, {"Bo"}};
  // With three rows selected the note of row 0 is withheld, so typing cannot change one person's
  // note by mistake.
  auto multi = orvantaNoteFieldState(rows, 0, 3);
  EXPECT_FALSE(multi.enabled);
  EXPECT_EQ(multi.placeholder, "Multiple rows selected");
  EXPECT_EQ(multi.text, "");
  EXPECT_FALSE(multi.refreshIndicator);
  auto none = orvantaNoteFieldState(rows, -1, 0);
  EXPECT_FALSE(none.enabled);
  EXPECT_EQ(none.placeholder, "Note for the selected name");
  auto ann = orvantaNoteFieldState(rows, 0, 0);  // selection emptied: Ann stays
  EXPECT_TRUE(ann.enabled);
  EXPECT_EQ(ann.text, "likes blue");
  EXPECT_EQ(ann.placeholder, "Note for Ann \u2014 type here, saves automatically");
  // A row without a note cell reads as an empty note.
  EXPECT_EQ(orvantaNoteFieldState(rows, 1, 1).text, "");
}

TEST(RowSelection, EveryNoteKeystrokeIsTakenAsTyped) {
  Rows rows = {{"Bo"}};
  // The missing note cell is added on the first keystroke. Spaces at either end stay, since
  // trimming would swallow the space before the next word is typed.
  EXPECT_TRUE(orvantaSetNoteFromField(rows, 0, " a"));
  EXPECT_EQ(rows[0], (OrvantaDisplayRow{"Bo", " a"}));
  EXPECT_TRUE(orvantaSetNoteFromField(rows, 0, " a "));
  EXPECT_EQ(rows[0][1], " a ");
  EXPECT_FALSE(orvantaSetNoteFromField(rows, -1, "x"));
  EXPECT_FALSE(orvantaSetNoteFromField(rows, 3, "x"));
}

class FolderFixture : public ::testing::Test {
 protected:
  void SetUp() override { target = orvanta::test::makeTempDir("target"); }
  std::string folder(const std::string& name) {
    fs::create_directories(fs::path(target) / name);
    return (fs::path(target) / name).string();
  }
  // The explicit modification time makes "newest" independent of the order in which a test creates
  // its files.
  std::string file(const std::string& dir, const std::string& name, int ageSeconds) {
    auto p = fs::path(dir) / name;
    // The unnamed stream is closed at the end of this statement, so no later write can alter the
    // time set on the next line.
    std::ofstream(p) << "x";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    return p.string();
  }
  std::string target;
};

TEST_F(FolderFixture, PersonsFoldersPlainFirstThenTaggedInNameOrder) {
  auto bw = folder("Ann_BW");
  auto fr = folder("Ann_FR");
  auto plain = folder("Ann");
  // "Anna" begins with "Ann" but is another person, so a match on the prefix alone would be wrong.
  folder("Anna");
  folder("Bo_FR");
  file(target, "Ann_XX", 1);  // a file, not a folder
  auto got = orvantaFoldersForRowName(target, "Ann", stripTwo);
  // "_BW" comes before "_FR" by name; the plain folder leads whatever the order of creation.
  EXPECT_EQ(got, (std::vector<std::string>{plain, bw, fr}));
  EXPECT_TRUE(orvantaFoldersForRowName("", "Ann", stripTwo).empty());
  EXPECT_TRUE(orvantaFoldersForRowName(target, "", stripTwo).empty());
  EXPECT_TRUE(orvantaFoldersForRowName(target + "/missing", "Ann", stripTwo).empty());
}

TEST_F(FolderFixture, NewestPreviewablePhotoAcrossTheFolders) {
  auto plain = folder("Ann");
  auto tagged = folder("Ann_FR");
  file(plain, "Ann_0001.jpg", 300);
  auto newest = file(tagged, "Ann_FR_0001.JPG", 100);
  file(tagged, "Ann_FR_0002.raw", 10);  // not previewable
  file(plain, "notes.txt", 1);
  // A folder with an image extension must not count as a photo, although it has a fresh date of
  // its own.
  fs::create_directories(fs::path(plain) / "sub.jpg");
  file((fs::path(plain) / "sub.jpg").string(), "deep.jpg", 0);  // not listed: subfolder content

  Rows rows = {{"Ann"}, {"Bo"}, {}};
  auto lookup = [&](const std::string& n) { return orvantaFoldersForRowName(target, n, stripTwo); };
  EXPECT_EQ(orvantaNewestImageForModelRow(rows, 0, target, lookup).value_or(""), newest);
  EXPECT_FALSE(orvantaNewestImageForModelRow(rows, 1, target, lookup).has_value());
  EXPECT_FALSE(orvantaNewestImageForModelRow(rows, 2, target, lookup).has_value());
  EXPECT_FALSE(orvantaNewestImageForModelRow(rows, 0, "", lookup).has_value());
  EXPECT_FALSE(orvantaNewestImageForModelRow(rows, 9, target, lookup).has_value());
  // Counting includes the .raw file that the preview search passed over, so the two use different
  // sets of extensions.
  EXPECT_EQ(orvantaImageCountInFolder(tagged), 2);
  EXPECT_EQ(orvantaImageCountInFolder(target + "/none"), 0);
}

TEST_F(FolderFixture, EqualDatesKeepTheFirstFoundInNameOrder) {
  auto plain = folder("Cy");
  auto b = fs::path(plain) / "b.jpg";
  auto a = fs::path(plain) / "a.jpg";
  std::ofstream(b) << "x";
  std::ofstream(a) << "x";
  // Both files get this one value; asking the clock twice could make them differ. "b.jpg" is
  // created first so that creation order cannot explain the result.
  auto when = fs::file_time_type::clock::now() - std::chrono::seconds(50);
  fs::last_write_time(a, when);
  fs::last_write_time(b, when);
  EXPECT_EQ(orvantaNewestImageInFolders({plain}).value_or(""), a.string());
}

TEST(RowSelection, FolderOwnerExactNameFirstThenBaseName) {
  Rows rows = {{}, {"Ann"}, {"Ann_FR"}, {"ann_BW"}, {"Bo/Lee"}};
  // Row 1 would match by base name, but the exact name in row 2 wins.
  EXPECT_EQ(orvantaModelRowOwningFolderName(rows, "Ann_FR", stripTwo), 2);
  EXPECT_EQ(orvantaModelRowOwningFolderName(rows, "Ann_BW", stripTwo), 1);  // case-sensitive
  EXPECT_EQ(orvantaModelRowOwningFolderName(rows, "Bo-Lee", stripTwo), 4);  // cleaned names
  // "_FR" has no base name to strip down to, and no row bears it as a full name.
  EXPECT_EQ(orvantaModelRowOwningFolderName(rows, "_FR", stripTwo), -1);
  // An empty folder name must not match row 0, which has no cells.
  EXPECT_EQ(orvantaModelRowOwningFolderName(rows, "", stripTwo), -1);
  EXPECT_EQ(orvantaModelRowOwningFolderName(rows, "Zed", stripTwo), -1);
}

TEST(RowSelection, ImageAndPreviewableNames) {
  EXPECT_TRUE(orvantaIsImageFileName("a.CR3"));
  EXPECT_TRUE(orvantaIsImageFileName("a.raw"));
  // Raw files are images but have no preview; the case of the extension does not matter to either
  // check.
  EXPECT_FALSE(orvantaIsPreviewableImagePath("/x/a.RAW"));
  EXPECT_TRUE(orvantaIsPreviewableImagePath("/x/a.heic"));
  EXPECT_FALSE(orvantaIsImageFileName("jpg"));
  // The dot belongs to a parent folder, so the file itself has no extension.
  EXPECT_FALSE(orvantaIsImageFileName("/x.jpg/readme"));
}

}  // namespace
