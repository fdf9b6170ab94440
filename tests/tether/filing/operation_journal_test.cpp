#include "tether/core/operation_journal.h"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "filing_test_util.h"
#include "tether/core/folder_rename.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

using namespace orvanta::tether;
using filing_test::exists;
using filing_test::readFile;
using filing_test::writeFile;

namespace {

std::vector<std::string> entries(const std::string& dir) { return listFolder(dir).value_or(std::vector<std::string>{}); }

// The station killed after `n` renames: the rest fail as a dead process
// would leave them, undone.
FileOps killedAfter(int n) {
  auto left = std::make_shared<int>(n);
  FileOps ops = systemFileOps();
  ops.renameNoReplace = [left](const std::string& a, const std::string& b) {
    if ((*left)-- <= 0) {
      errno = EIO;
      return -1;
    }
    return systemFileOps().renameNoReplace(a, b);
  };
  return ops;
}

std::string photos(const std::string& folder, const std::string& name, int count) {
  filing_test::makeDir(folder);
  for (int i = 1; i <= count; ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "%s_%04d.JPG", name.c_str(), i);
    writeFile(folder + "/" + file, name + std::to_string(i));
  }
  return folder;
}

}  // namespace

TEST(OperationJournal, WhatIsWrittenReadsBackTheSameAndACutRecordDoesNot) {
  OperationJournal j;
  j.kind = "move";
  j.fromName = "Anna %09";
  j.toName = "Carla\tB";
  j.target = "/T";
  j.folderName = "Carla";
  j.sourceFolder = "/T/Anna";
  j.onlyIfTracked = true;
  j.steps = {{JournalStep::Kind::Folder, "/T/Anna", "/T/.Carla.orvanta-rename-1", ""},
             {JournalStep::Kind::Folder, "/T/.Carla.orvanta-rename-1", "/T/Carla", "/T/Anna"},
             {JournalStep::Kind::File, "/T/Carla/line\nbreak\r%.JPG", "/T/Carla/Carla_0001.JPG", ""},
             {JournalStep::Kind::RemoveEmptyFolder, "/T/Anna", "", ""}};
  j.photos = {{"/T/Anna/a.JPG", "/T/Carla/a.JPG", "/T/Carla/Carla_0001.JPG"}};
  j.photoIds = {"2049:77"};
  const std::string text = encodeOperationJournal(j);
  const auto back = decodeOperationJournal(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(encodeOperationJournal(*back), text);
  EXPECT_EQ(back->toName, "Carla\tB");
  EXPECT_EQ(back->steps[2].from, "/T/Carla/line\nbreak\r%.JPG");
  EXPECT_EQ(back->steps[1].fallback, "/T/Anna");
  EXPECT_TRUE(back->onlyIfTracked);
  EXPECT_EQ(back->photoIds, std::vector<std::string>{"2049:77"});

  for (const std::string& damaged :
       {text.substr(0, text.size() - 4), text.substr(0, text.size() / 2), std::string(), std::string("garbage\n"),
        text + "step\tfile\t/a\t/b\t\n", "x" + text}) {
    SCOPED_TRACE(damaged);
    EXPECT_FALSE(decodeOperationJournal(damaged));
  }
}

TEST(OperationJournal, RecordsAreWrittenWholeAndListedOldestFirst) {
  const std::string dir = orvanta::test::makeTempDir();
  OperationJournal j;
  j.kind = "split";
  j.steps = {{JournalStep::Kind::File, "/a", "/b", ""}};
  std::string error;
  const auto first = writeOperationJournal(dir, j, &error);
  const auto second = writeOperationJournal(dir, j, &error);
  ASSERT_TRUE(first && second) << error;
  writeFile(dir + "/backup_queue.plist", "x");
  EXPECT_EQ(operationJournalsIn(dir), (std::vector<std::string>{*first, *second}));
  EXPECT_TRUE(decodeOperationJournal(readFile(*first)));
  // No temporary is left beside them.
  EXPECT_EQ(entries(dir).size(), 3u);
  EXPECT_TRUE(removeOperationJournal(*first));
  EXPECT_EQ(operationJournalsIn(dir), std::vector<std::string>{*second});
  // A record killed while being written left its temporary: only that goes.
  const std::string cut = dir + "/." + lastPathComponent(*second) + ".7.tmp";
  writeFile(cut, "orvanta operation");
  writeFile(dir + "/.backup_queue.plist.tmp", "x");
  EXPECT_EQ(removeOperationRecordTemporaries(dir), 1);
  EXPECT_FALSE(exists(cut));
  EXPECT_EQ(entries(dir).size(), 3u);
}

// A rename or a merge killed after any number of renames and carried out
// again from its record ends as one that ran through: every photo once, under
// its new name, nothing replaced.
TEST(OperationJournal, AnOperationKilledAtAnyStepIsFinishedFromItsRecord) {
  struct Case {
    const char* what;
    bool intoExisting;
  };
  for (const Case c : {Case{"rename", false}, Case{"merge", true}}) {
    for (int killAt = 0; killAt <= 12; ++killAt) {
      SCOPED_TRACE(std::string(c.what) + " killed after " + std::to_string(killAt));
      const std::string target = orvanta::test::makeTempDir();
      photos(target + "/Anna", "Anna", 8);
      if (c.intoExisting) photos(target + "/Carla", "Carla", 3);
      const OperationJournal plan = planFolderRename(target + "/Anna", "Carla");
      const JournalOutcome cut = carryOutOperationJournal(plan, killedAfter(killAt));
      const JournalOutcome rest = carryOutOperationJournal(plan);
      EXPECT_TRUE(rest.stayed.empty());
      EXPECT_EQ(long(rest.pairs.size()), 8);
      EXPECT_FALSE(exists(target + "/Anna"));
      std::vector<std::string> files = entries(target + "/Carla");
      ASSERT_EQ(files.size(), c.intoExisting ? 11u : 8u);
      for (const auto& f : files) EXPECT_EQ(f.rfind("Carla_", 0), 0u) << f;
      // Anna's fourth photo is where the plan put it, with its bytes.
      EXPECT_EQ(readFile(plan.photos[3].back()), "Anna4");
      if (c.intoExisting) EXPECT_EQ(readFile(target + "/Carla/Carla_0001.JPG"), "Carla1");
      (void)cut;
    }
  }
}

// Frames shot RAW+JPEG merged into a folder with photos, killed after any
// number of renames and finished from the record: each frame's files share
// one new number, the numbers follow on from the folder's highest.
TEST(OperationJournal, AMergeGivesEachFrameOneNumberForAllItsFiles) {
  for (int killAt = 0; killAt <= 8; ++killAt) {
    SCOPED_TRACE("killed after " + std::to_string(killAt));
    const std::string target = orvanta::test::makeTempDir();
    photos(target + "/Carla", "Carla", 54);
    filing_test::makeDir(target + "/Anna");
    for (const char* f : {"Anna_0001.CR3", "Anna_0001.JPG", "Anna_0002.CR3", "Anna_0002.JPG", "Anna_0003.JPG",
                          "Anna_0004.CR3", "Anna_0004.JPG", "Anna_0004.xmp"})
      writeFile(target + "/Anna/" + f, f);
    const OperationJournal plan = planFolderRename(target + "/Anna", "Carla");
    carryOutOperationJournal(plan, killedAfter(killAt));
    const JournalOutcome rest = carryOutOperationJournal(plan);
    EXPECT_TRUE(rest.stayed.empty());
    EXPECT_EQ(rest.pairs.size(), 7u);
    struct Moved {
      const char* from;
      const char* to;
    };
    for (const Moved m : {Moved{"Anna_0001.CR3", "Carla_0055.CR3"}, Moved{"Anna_0001.JPG", "Carla_0055.JPG"},
                          Moved{"Anna_0002.CR3", "Carla_0056.CR3"}, Moved{"Anna_0002.JPG", "Carla_0056.JPG"},
                          Moved{"Anna_0003.JPG", "Carla_0057.JPG"}, Moved{"Anna_0004.CR3", "Carla_0058.CR3"},
                          Moved{"Anna_0004.JPG", "Carla_0058.JPG"}})
      EXPECT_EQ(readFile(target + "/Carla/" + m.to), m.from) << m.to;
    // The sidecar is no photo: it stays, and with it the folder.
    EXPECT_EQ(entries(target + "/Anna"), std::vector<std::string>{"Anna_0004.xmp"});
    EXPECT_EQ(entries(target + "/Carla").size(), 54u + 7u);
  }
}

TEST(OperationJournal, AStepWhoseGoalIsTakenIsLeftAndThePhotoNamedWhereItStays) {
  const std::string target = orvanta::test::makeTempDir();
  photos(target + "/Anna", "Anna", 2);
  const OperationJournal plan = planFolderRename(target + "/Anna", "Carla");
  // Something else took the second photo's new name meanwhile.
  const JournalOutcome first = carryOutOperationJournal(plan, killedAfter(1));
  ASSERT_TRUE(exists(target + "/Carla"));
  writeFile(target + "/Carla/Carla_0002.JPG", "someone else");
  const JournalOutcome again = carryOutOperationJournal(plan);
  EXPECT_EQ(readFile(target + "/Carla/Carla_0002.JPG"), "someone else");
  EXPECT_EQ(readFile(target + "/Carla/Anna_0002.JPG"), "Anna2");
  ASSERT_EQ(again.stayed.size(), 1u);
  EXPECT_EQ(again.stayed[0], target + "/Carla/Anna_0002.JPG");
  EXPECT_EQ(again.problems.size(), 1u);
  // Both photos moved from Anna's folder: the pairs name where each one is.
  ASSERT_EQ(again.pairs.size(), 2u);
  EXPECT_EQ(again.pairs[1], std::make_pair(target + "/Anna/Anna_0002.JPG", target + "/Carla/Anna_0002.JPG"));
  (void)first;
}

TEST(OperationJournal, ARecordIsWrittenBeforeTheFirstRenameAndAFailedWriteStopsNothing) {
  const std::string target = orvanta::test::makeTempDir();
  const std::string journals = orvanta::test::makeTempDir();
  photos(target + "/Anna", "Anna", 2);
  std::vector<std::string> seenBeforeFirstRename;
  FileOps ops = systemFileOps();
  ops.renameNoReplace = [&](const std::string& a, const std::string& b) {
    if (seenBeforeFirstRename.empty()) seenBeforeFirstRename = operationJournalsIn(journals);
    return systemFileOps().renameNoReplace(a, b);
  };
  OperationJournal plan = planFolderRename(target + "/Anna", "Carla");
  plan.kind = "rename";
  const CarriedOutOperation op = journalAndCarryOut(journals, plan, ops);
  ASSERT_EQ(seenBeforeFirstRename.size(), 1u);
  EXPECT_EQ(seenBeforeFirstRename[0], op.journal);
  EXPECT_EQ(op.outcome.pairs.size(), 2u);
  EXPECT_TRUE(removeOperationJournal(op.journal));

  // Nowhere to write the record: the rename is done all the same.
  photos(target + "/Dora", "Dora", 1);
  const CarriedOutOperation blind =
      journalAndCarryOut(journals + "/not/a/folder", planFolderRename(target + "/Dora", "Eva"), systemFileOps());
  EXPECT_TRUE(blind.journal.empty());
  EXPECT_TRUE(exists(target + "/Eva/Eva_0001.JPG"));
}

// A move written down before its turn on the rename queue: its folders are
// planned only when carried out, from the folders as they are then.
TEST(OperationJournal, APartWaitingForItsTurnIsPlannedWhenCarriedOut) {
  const std::string target = orvanta::test::makeTempDir();
  photos(target + "/Anna", "Anna", 3);
  photos(target + "/Anna_PROOF", "Anna_PROOF", 2);
  photos(target + "/Carla", "Carla", 1);
  std::vector<OperationJournal> parts(2);
  for (auto& p : parts) {
    p.kind = "move";
    p.fromName = "Anna";
    p.toName = "Carla";
    p.target = target;
    p.planned = false;
  }
  parts[0].planFolder = target + "/Anna";
  parts[0].planName = "Carla";
  parts[1].planFolder = target + "/Anna_PROOF";
  parts[1].planName = "Carla_PROOF";
  const auto back = decodeOperationRecord(encodeOperationRecord(parts));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_FALSE((*back)[1].planned);
  EXPECT_EQ((*back)[1].planFolder, target + "/Anna_PROOF");
  EXPECT_FALSE(decodeOperationJournal(encodeOperationRecord(parts))) << "two parts are no one-part record";

  // A photo filed into Carla meanwhile: the plan numbers after it.
  writeFile(target + "/Carla/Carla_0002.JPG", "filed meanwhile");
  for (const auto& part : *back) {
    const OperationJournal planned = plannedPart(part);
    EXPECT_TRUE(planned.planned);
    EXPECT_EQ(planned.fromName, "Anna");
    EXPECT_TRUE(carryOutOperationJournal(planned).stayed.empty());
  }
  EXPECT_EQ(entries(target + "/Carla"),
            (std::vector<std::string>{"Carla_0001.JPG", "Carla_0002.JPG", "Carla_0003.JPG", "Carla_0004.JPG",
                                      "Carla_0005.JPG"}));
  EXPECT_EQ(entries(target + "/Carla_PROOF").size(), 2u);
  // Done already: planning again finds no folder and plans nothing.
  EXPECT_TRUE(plannedPart((*back)[0]).steps.empty());
}
