// The shoot questions' texts and the archives' ids and titles.
#include <gtest/gtest.h>

#include <set>

#include "sessions/core/shoot_texts.h"

namespace s = orvanta::sessions;

namespace {

// Only one reason is shown even when several apply: a queued photo wins over an import, and an
// import over a split. No reason at all means the event may be changed.
TEST(EventChangeBlocked, APhotoBeingFiledComesFirst) {
  struct Case {
    std::size_t queued;
    bool import, split;
    std::optional<std::string> reason;
  } cases[] = {
      {1, true, true,
       "A photo is still being saved into the current event. Try again in a moment, once it has landed."},
      {0, true, true, "An import is still running. Finish or cancel it first, then switch."},
      {0, false, true, "A split is still open. Finish or cancel it first, then switch."},
      {0, false, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(s::eventChangeBlockedReason(c.queued, c.import, c.split), c.reason);
}

TEST(ShootTexts, ResumeMessage) {
  EXPECT_EQ(s::resumeMessage(false),
            "Its list, folders, image number, favourite marks and album come back, and photos it never sent to "
            "Orvanta Media are queued again.");
  // The flag adds the paragraph about History and leaves the first sentence as it is.
  EXPECT_EQ(s::resumeMessage(true),
            "Its list, folders, image number, favourite marks and album come back, and photos it never sent to "
            "Orvanta Media are queued again.\n\nThe list on screen, its folders and settings are kept in History "
            "first, so you can come back to it. The last 5 lists are kept in History. Export this one to keep it "
            "longer.");
}

TEST(ShootTexts, AlbumSwitchMessage) {
  struct Case {
    // Filled by position: the album left, the album entered, the uploads and renames still
    // waiting, then three flags. The last flag alone brings the History sentences, as the third
    // case shows.
    s::AlbumSwitchText in;
    const char* text;
  } cases[] = {
      {{"Gala", "Finals", 3, 1, true, true, true},
       "New photos upload into “Finals” from now on. Photos already taken finish in “Gala” (3 still waiting to upload "
       "and 1 rename still waiting).\n\nSwitch Album keeps your list, notes and image number as it is. New photos "
       "save into a folder of their own, so the two albums’ photos never mix.\n\nSwitch and Pull Event Data replaces "
       "the list with “Finals”’s list from Orvanta Media. The list on screen, its folders and settings are kept first "
       "in History (the menu under the title). The last 5 lists are kept in History. Export this one to keep it "
       "longer."},
      {{"", "Finals", 0, 2, false, false, false},
       "New photos upload into “Finals” from now on. Photos already taken finish in the current album (2 renames "
       "still waiting).\n\nSwitch Album keeps your list as it is.\n\nSwitch and Pull Event Data replaces the list "
       "with “Finals”’s list from Orvanta Media."},
      {{"Gala", "Finals", 0, 0, false, false, true},
       "New photos upload into “Finals” from now on. Photos already taken finish in “Gala”.\n\nSwitch Album keeps "
       "your list as it is.\n\nSwitch and Pull Event Data replaces the list with “Finals”’s list from Orvanta Media. "
       "The list on screen, its folders and settings are kept first in History (the menu under the title). The last "
       "5 lists are kept in History. Export this one to keep it longer."},
  };
  // A count of zero drops out together with its "and": 3 and 1 give both parts, 0 and 2 only the
  // renames, and 0 and 0 no brackets at all. An empty name for the album left reads as "the
  // current album".
  for (const auto& c : cases) EXPECT_EQ(s::albumSwitchMessage(c.in), c.text);
}

TEST(ShootTexts, OpenListMessage) {
  EXPECT_EQ(s::openListMessage("gala.csv", 1, std::nullopt, false),
            "“gala.csv” has 1 name. It replaces the list on screen, and new photos go into a folder of their own.");
  // The album and the flag each add a paragraph of their own, and the plural follows the count of
  // 12.
  EXPECT_EQ(s::openListMessage("gala.csv", 12, std::string("Spring Gala"), true),
            "“gala.csv” has 12 names. It replaces the list on screen, and new photos go into a folder of their own."
            "\n\nIt was made for the Orvanta Media album “Spring Gala”. Photos already taken finish in the album they "
            "were taken for either way.\n\nThe list on screen, its folders and settings are kept first in History "
            "(the menu under the title). The last 5 lists are kept in History. Export this one to keep it longer.");
}

TEST(ShootTexts, LaunchQuestion) {
  // Shared by the three cases, since only the first line depends on the folder, the count and the
  // image number.
  const std::string tail =
      ".\n\nResume picks up exactly where you left off. Starting a new shoot clears the list, notes, favourite marks "
      "and anything still queued, then asks for a new target folder, backup folder and album. Your tags and settings "
      "are kept either way, and no photos are deleted.";
  // The trailing slash must not leave the folder's name empty: this path and the one without it
  // both give "Gala".
  EXPECT_EQ(s::launchQuestionMessage("/home/anna/Gala/", 1, "12"), "Last shoot: Gala — 1 name, next image #12" + tail);
  EXPECT_EQ(s::launchQuestionMessage("/home/anna/Gala", 0, "1"), "Last shoot: Gala — 0 names, next image #1" + tail);
  // An empty path gets a wording of its own, so the line never shows a blank where the folder
  // belongs.
  EXPECT_EQ(s::launchQuestionMessage("", 3, "7"), "Last shoot: (no folder set) — 3 names, next image #7" + tail);
}

TEST(ArchiveIds, ASecondIdInTheSameSecondCountsOn) {
  std::set<std::string> taken;
  // The ids in use are asked for through this callback, so the test can stand in for the stored
  // archives with a set.
  auto isTaken = [&](const std::string& id) { return taken.count(id) > 0; };
  for (const char* expected : {"1700000000", "1700000000.1", "1700000000.2"}) {
    // The fraction is cut off, so 1700000000.4 starts as 1700000000. Each id is then marked as
    // taken, and the next call has to move on to .1 and after that to .2.
    const std::string id = s::archiveIdFor(1700000000.4, isTaken);
    EXPECT_EQ(id, expected);
    taken.insert(id);
  }
  // The set hands its ids out in ascending order, so the sort has to turn them round. Within the
  // same second the higher suffix is the newer archive.
  std::vector<std::string> ids(taken.begin(), taken.end());
  ids.push_back("1699999999");
  s::sortArchiveIdsNewestFirst(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"1700000000.2", "1700000000.1", "1700000000", "1699999999"}));
}

TEST(ArchiveTitles, JoinTheirParts) {
  EXPECT_EQ(s::archiveTitle("Gala", 1, "Computer | Gala", "19 Dec 2026, 10:00"),
            "Gala · 1 name · Computer | Gala · 19 Dec 2026, 10:00");
  // Empty parts leave no stray separator behind. A count of 0 is still a count and is shown, and
  // an empty place reads as "no target folder".
  EXPECT_EQ(s::archiveTitle("", 0, "", ""), "0 names · no target folder");
  // Without a count the part is left out altogether, unlike the 0 above.
  EXPECT_EQ(s::archiveTitle("", std::nullopt, "Shoot | Jones", ""), "Shoot | Jones");
}

TEST(ExportName, AlbumOnlyWhenSignedIn) {
  // The slash becomes "-", because in a file name it would start a new folder.
  EXPECT_EQ(s::exportFileName("Gala/Finals", true, "20261219_101500"), "Gala-Finals_20261219_101500.csv");
  EXPECT_EQ(s::exportFileName("Gala", false, "20261219_101500"), "orvanta_photo_tether_export_20261219_101500.csv");
  // Being signed in is not enough: without an album name the general file name is used, as it is
  // when signed out.
  EXPECT_EQ(s::exportFileName("", true, "20261219_101500"), "orvanta_photo_tether_export_20261219_101500.csv");
}

}  // namespace
