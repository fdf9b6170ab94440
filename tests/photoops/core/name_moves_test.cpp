/*
 * Checks how photos move from one person to another when a person is a grid row plus a set of
 * folders named after it, with optional tags such as "_PROOF". A move is planned first, which
 * gives the kind of destination, its row and the folder renames. A separate call then applies the
 * plan to the rows. Tag stripping and folder lookup are passed in as functions, so the tests
 * decide which tags exist.
 */
#include "photoops/core/name_moves.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "list/display/row_selection.h"
#include "tree.h"

namespace orvanta::photoops {
namespace {

using orvanta::test::makeTempDir;
using orvanta::test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only these two tags are known here, so a name like "Ada_OLD" keeps its tail and belongs to
// someone else.
std::string strip(const std::string& name) { return orvanta::test::withoutTag(name, {"_PROOF", "_B"}); }

struct Shoot {
  std::string target = makeTempDir("target");
  std::vector<OrvantaGridRow> rows;
  FoldersForName folders() const {
    // The path is captured by copy, so the returned function does not depend on the Shoot staying
    // alive.
    return [t = target](const std::string& name) {
      return orvantaFoldersForRowName(t, name, [](std::string_view n, std::set<std::string>*) {
        return strip(std::string(n));
      });
    };
  }
};

TEST(NameMoves, DestinationNamesLeaveOutThePersonAndRepeats) {
  // Cell 0 is the name and cell 2 the photo count. "ada_PROOF" is Ada once the tag and the case
  // are ignored. The second Beth is dropped, so her label keeps the first count, 1. Rows with an
  // empty name or no cells at all must be tolerated.
  const std::vector<OrvantaGridRow> rows = {{"Ada", "", "3"}, {"Beth", "", "1"}, {"ada_PROOF", "", "5"},
                                            {"Cleo", "", "0"}, {"Beth", "", "9"}, {""}, {}};
  std::vector<std::string> names, labels;
  collectDestinationNames(rows, "Ada", strip, names, labels);
  EXPECT_THAT(names, ElementsAre("Beth", "Cleo"));
  // Both lists run in parallel, and a count of 0 gives the bare name as label.
  EXPECT_THAT(labels, ElementsAre("Beth   ·   1 photo", "Cleo"));
}

TEST(NameMoves, SuffixChoicesConfiguredFirstThenTailsOnDisk) {
  Shoot s;
  s.rows = {{"Ada", "", "0"}};
  std::filesystem::create_directories(s.target + "/Ada");
  std::filesystem::create_directories(s.target + "/Ada_PROOF");
  std::filesystem::create_directories(s.target + "/Ada_OLD");  // no tag names it any more: not the person's
  std::filesystem::create_directories(s.target + "/Adam");
  // "_B" is offered although no such folder exists, because it is configured. The empty suffix is
  // dropped, and "_PROOF" appears once although it is both configured and on disk.
  EXPECT_THAT(moveSuffixChoices(s.rows, 0, {"_B", "", "_PROOF"}, true, s.folders()), ElementsAre("_B", "_PROOF"));
  EXPECT_THAT(moveSuffixChoices(s.rows, 0, {}, true, s.folders()), ElementsAre("_PROOF"));
  // There is no row 3, and such an index gives an empty list.
  EXPECT_THAT(moveSuffixChoices(s.rows, 3, {"_B"}, true, s.folders()), IsEmpty());
}

TEST(NameMoves, RenameJobsKeepEachFoldersTags) {
  // What strip removes is carried over: "Ada_PROOF" minus "Ada" leaves "_PROOF", which is put
  // after "Beth".
  EXPECT_THAT(renameFolderJobs({"/t/Ada", "/t/Ada_PROOF"}, "Beth", strip),
              ElementsAre(FolderJob{"/t/Ada", "Beth"}, FolderJob{"/t/Ada_PROOF", "Beth_PROOF"}));
}

TEST(NameMoves, PlansOfAMove) {
  Shoot s;
  writeFile(s.target + "/Ada/Ada_0001.jpg");
  writeFile(s.target + "/Ada_PROOF/Ada_PROOF_0001.jpg");
  const std::vector<OrvantaGridRow> rows = {{"Ada", "", "2", ""}, {"Beth", "", "4", ""}};
  // The untagged folder moves even with no suffix ticked. In the second case Ada_PROOF stays
  // behind, so Ada keeps her row and Carla gets a new one at index 1. In the third nothing stays,
  // so row 0 itself is renamed; "_B" is ticked but has no folder and gives no job.
  const struct {
    const char* what;
    const char* target;
    std::vector<std::string> suffixes;
    MoveDestination destination;
    bool samePerson, nothingLeft;
    long destinationRow;
    std::vector<FolderJob> jobs;
  } cases[] = {
      {"onto another row, every folder ticked", "beth", {"_PROOF"}, MoveDestination::ExistingRow, false, true, 1,
       {{s.target + "/Ada", "Beth"}, {s.target + "/Ada_PROOF", "Beth_PROOF"}}},
      {"a new name with a tagged folder left behind", "Carla", {}, MoveDestination::NewRow, false, false, 1,
       {{s.target + "/Ada", "Carla"}}},
      {"a new name with nothing left behind", "Carla", {"_PROOF", "_B"}, MoveDestination::SourceRowRenamed, false, true,
       0, {{s.target + "/Ada", "Carla"}, {s.target + "/Ada_PROOF", "Carla_PROOF"}}},
      {"the name in another case", "ada", {}, MoveDestination::None, false, true, -1, {}},
      {"the name with a tag", "Ada_PROOF", {}, MoveDestination::None, true, true, -1, {}},
      {"blank", "  \n", {}, MoveDestination::None, false, true, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Planning leaves the disk alone, so all cases can share the same two folders.
    const auto p = planMovePhotos(rows, 0, c.target, c.suffixes, s.target, strip, s.folders());
    EXPECT_EQ(p.destination, c.destination);
    EXPECT_EQ(p.samePerson, c.samePerson);
    // Without a destination there is nothing to carry out, so the remaining fields are not
    // compared.
    if (c.destination != MoveDestination::None) {
      EXPECT_EQ(p.nothingLeft, c.nothingLeft);
      EXPECT_EQ(p.destinationRow, c.destinationRow);
      EXPECT_EQ(p.jobs, c.jobs);
    }
  }
  // A row named Ada:B has the folder Ada-B: moving it to Ada-B is the same person.
  EXPECT_TRUE(planMovePhotos({{"Ada:B", "", "0"}}, 0, "Ada-B", {}, s.target, strip, s.folders()).samePerson);

  std::vector<OrvantaGridRow> edited = rows;
  auto p = planMovePhotos(edited, 0, "Carla", {}, s.target, strip, s.folders());
  // The return value is the index of the destination row. The inserted row has the same four cells
  // as the others and starts with a count of 0.
  EXPECT_EQ(applyMovePlanToRows(edited, 0, p), 1);
  EXPECT_EQ(edited, (std::vector<OrvantaGridRow>{{"Ada", "", "2", ""}, {"Carla", "", "0", ""}, {"Beth", "", "4", ""}}));
  edited = rows;
  // A tag typed into the new name is stripped: "Carla_B" becomes "Carla". With "_PROOF" ticked no
  // folder is left, so the row is renamed in place and 0 is returned.
  p = planMovePhotos(edited, 0, "Carla_B", {"_PROOF"}, s.target, strip, s.folders());
  EXPECT_EQ(applyMovePlanToRows(edited, 0, p), 0);
  EXPECT_EQ(edited[0][0], "Carla");
}

}  // namespace
}  // namespace orvanta::photoops
