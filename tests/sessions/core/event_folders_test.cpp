// Where a new event's folders go, on a temporary tree standing for the
// computer's disk and a removable drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sandbox_home.h"
#include "sessions/core/event_folders.h"

namespace fs = std::filesystem;
using orvanta::sessions::folderForNewEvent;
using orvanta::sessions::placeForFolder;

namespace {

// Creates the missing parents first, so one call can plant a file deep in a new tree.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class NewEventFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = orvanta::test::makeTempDir("ev");
    media = tmp + "/media/anna";  // stands for the folder drives are mounted under
    fs::create_directories(media + "/Shoot/Jones");
    fs::create_directories(tmp + "/home/Pictures/Spring Gala");
    // The mount folders are passed in, so the answers do not depend on the drives of the machine
    // running the test.
    roots = {media};
  }
  std::optional<std::string> folder(const std::string& name, const std::string& nextTo,
                                    std::vector<std::string> avoid = {}) {
    return folderForNewEvent(name, nextTo, avoid, roots);
  }
  std::string tmp, media;
  std::vector<std::string> roots;
};

// Cleaning comes before the empty check: "..." loses its leading dots, has nothing left and falls
// back to "New Event", as blanks alone do. Characters such as / and : turn into "-", so a name
// cannot add a folder level.
TEST_F(NewEventFolders, NamesAreCleanedAndPlacedBesideTheFolder) {
  const std::string gala = tmp + "/home/Pictures/Spring Gala";
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"Summer Recital", tmp + "/home/Pictures/Summer Recital"},
      {"..Hidden Show", tmp + "/home/Pictures/Hidden Show"},
      {"...", tmp + "/home/Pictures/New Event"},
      {"", tmp + "/home/Pictures/New Event"},
      {"   ", tmp + "/home/Pictures/New Event"},
      {"A/B: C?", tmp + "/home/Pictures/A-B- C-"},
      {"Spring Gala", tmp + "/home/Pictures/Spring Gala 2"},  // the folder itself is never the answer
  };
  for (const auto& c : cases) EXPECT_EQ(folder(c.name, gala), c.expected) << c.name;
  // With no folder to go next to there is no place to propose.
  EXPECT_EQ(folder("x", ""), std::nullopt);
}

TEST_F(NewEventFolders, EmptyOrHiddenOnlyFoldersAreReusedOthersCountOn) {
  const std::string gala = tmp + "/home/Pictures/Spring Gala";
  const std::string pics = tmp + "/home/Pictures/";
  fs::create_directories(pics + "Finals");
  EXPECT_EQ(folder("Finals", gala), pics + "Finals");
  // A hidden file does not make a folder count as used, so the same path is offered again.
  touch(pics + "Finals/.DS_Store");
  EXPECT_EQ(folder("Finals", gala), pics + "Finals");
  // The photo sits one level down; the subfolder is enough to make "Finals" taken, and the count
  // starts at 2.
  touch(pics + "Finals/Anna/Anna_0001.jpg");
  EXPECT_EQ(folder("Finals", gala), pics + "Finals 2");
  touch(pics + "Finals 2");  // a file of that name
  EXPECT_EQ(folder("Finals", gala), pics + "Finals 3");
  // "Finals 3" does not exist on disk, so only the avoid list rules it out. Its trailing slash
  // must not hide the match, and the empty entry must match nothing.
  EXPECT_EQ(folder("Finals", gala, {pics + "Finals 3/", ""}), pics + "Finals 4");
}

TEST_F(NewEventFolders, NextToADrivesRootOrTheTopFolderTheyGoInside) {
  // Beside a folder on the drive: on that drive.
  EXPECT_EQ(folder("Finals", media + "/Shoot/Jones"), media + "/Shoot/Finals");
  // Next to the drive's own root the parent would be the mount folder.
  EXPECT_EQ(folder("Finals", media + "/Shoot"), media + "/Shoot/Finals");
  // The top folder has no parent, and a folder directly under it would put the event at the top
  // level; both take the event inside instead.
  EXPECT_EQ(folder("Finals", "/"), "/Finals");
  EXPECT_EQ(folder("Finals", "/tmpshoot"), "/tmpshoot/Finals");
}

TEST_F(NewEventFolders, NothingWhenAllNinetyNineAreTaken) {
  const std::string pics = tmp + "/home/Pictures/";
  touch(pics + "Full");
  // Together with "Full" these are 99 names. They are planted as files because empty folders would
  // be reused.
  for (int n = 2; n <= 99; ++n) touch(pics + "Full " + std::to_string(n));
  EXPECT_EQ(folder("Full", tmp + "/home/Pictures/Spring Gala"), std::nullopt);
}

TEST(PlaceForFolder, NamesTheDriveOrTheComputer) {
  // The roots overlap: /media/anna lies inside /media. A drive under the longer root must be named
  // after itself, so /media/anna/Shoot gives "Shoot" and not "anna", and the root /media/anna
  // counts as the computer rather than as a drive of /media.
  const std::vector<std::string> roots = {"/media/anna", "/run/media/anna", "/media", "/mnt"};
  struct Case {
    const char* path;
    const char* place;
  } cases[] = {
      {"/media/anna/Shoot/Jones", "Shoot | Jones"},
      {"/media/anna/Shoot", "Shoot | Shoot"},
      {"/run/media/anna/Card/DCIM/", "Card | DCIM"},
      {"/mnt/nas/Events/Gala", "nas | Gala"},
      {"/media/anna", "Computer | anna"},
      {"/home/anna/Jones", "Computer | Jones"},
      {"", ""},
  };
  // The drive is the first part below the root and the folder is the last part of the path; what
  // lies between is left out, so /mnt/nas/Events/Gala gives "nas | Gala".
  for (const auto& c : cases) EXPECT_EQ(placeForFolder(c.path, roots), c.place) << c.path;
}

}  // namespace
