// The journal of filed frames: the camera's names behind downloads, partners
// and copies across runs, and the card's frames that never arrived.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>

#include "filing_test_util.h"
#include "sandbox_home.h"
#include "tether/core/capture_journal.h"

using namespace orvanta::tether;

namespace {

TEST(CaptureJournalNames, DownloadsAndTemporariesGiveTheCameraName) {
  struct Case {
    const char* file;
    const char* download;                    // cameraNameOfDownload
    std::optional<std::string> temporary;  // cameraNameOfWorkerTemporary
  };
  const Case cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG", std::nullopt},
      {"IMG_0001 (2).JPG", "IMG_0001.JPG", std::nullopt},
      {"IMG_0001 (x).JPG", "IMG_0001 (x).JPG", std::nullopt},
      {"capture_17 (12)", "capture_17", std::nullopt},
      {".IMG_0001.orvanta_tmp_17_123456.JPG", ".IMG_0001.orvanta_tmp_17_123456.JPG", "IMG_0001.JPG"},
      {".IMG_0001.orvanta_tmp_17_-5.CR3", ".IMG_0001.orvanta_tmp_17_-5.CR3", "IMG_0001.CR3"},
      {".NOEXT.orvanta_tmp_3_99", ".NOEXT.orvanta_tmp_3_99", "NOEXT"},
      {".IMG_0001.orvanta_tmp_x_1.JPG", ".IMG_0001.orvanta_tmp_x_1.JPG", std::nullopt},
      {"IMG_0001.orvanta_tmp_1_1.JPG", "IMG_0001.orvanta_tmp_1_1.JPG", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cameraNameOfDownload(c.file), c.download) << c.file;
    EXPECT_EQ(cameraNameOfWorkerTemporary(c.file), c.temporary) << c.file;
  }
}

TEST(CaptureJournalNames, APartIsAPrefixOnlyWhenEveryByteMatches) {
  const std::string dir = orvanta::test::makeTempDir("prefix");
  filing_test::writeFile(dir + "/whole", "0123456789");
  filing_test::writeFile(dir + "/head", "01234");
  filing_test::writeFile(dir + "/other", "01299");
  filing_test::writeFile(dir + "/empty", "");
  EXPECT_TRUE(fileIsPrefixOf(dir + "/head", dir + "/whole"));
  EXPECT_TRUE(fileIsPrefixOf(dir + "/whole", dir + "/whole"));
  EXPECT_TRUE(fileIsPrefixOf(dir + "/empty", dir + "/whole"));
  EXPECT_FALSE(fileIsPrefixOf(dir + "/other", dir + "/whole"));
  EXPECT_FALSE(fileIsPrefixOf(dir + "/whole", dir + "/head"));
  EXPECT_FALSE(fileIsPrefixOf(dir + "/missing", dir + "/whole"));
}

class Journal : public ::testing::Test {
 protected:
  std::string dir = orvanta::test::makeTempDir("journal");
  std::string filed(const std::string& rel, const std::string& bytes = "x") {
    filing_test::makeDir(dir + "/target");
    filing_test::makeDir(dir + "/target/" + rel.substr(0, rel.find('/')));
    filing_test::writeFile(dir + "/target/" + rel, bytes);
    return dir + "/target/" + rel;
  }
  CaptureJournal reopened() {
    CaptureJournal j(dir + "/support");
    j.open();
    return j;
  }
};

TEST_F(Journal, PartnersAndCopiesOutliveARestartButNotTwo) {
  {
    CaptureJournal j = reopened();
    j.noteFiled("IMG_0009.CR3", 900, filed("Anna/Anna_0009.CR3"));
    j.noteFiled("IMG_0010.JPG", 1, filed("Anna/Anna_0010.JPG"));
    j.noteFiled("IMG_0012.JPG", 300, filed("Anna/Anna_0012.JPG"));
    ASSERT_TRUE(j.partnerOf("IMG_0009.JPG"));
    EXPECT_EQ(j.partnerOf("IMG_0009.JPG")->path, dir + "/target/Anna/Anna_0009.CR3");
    EXPECT_FALSE(j.partnerOf("IMG_0009.CR3")) << "the same file is no partner";
    EXPECT_FALSE(j.partnerOf("IMG_0010.JPG"));
  }
  CaptureJournal next = reopened();
  ASSERT_TRUE(next.partnerOf("IMG_0009.JPG")) << "the run before counts";
  EXPECT_EQ(next.filedCopiesOf("IMG_0010.JPG", 1), std::vector<std::string>{dir + "/target/Anna/Anna_0010.JPG"})
      << "a copy is one of the same size on disk";
  EXPECT_TRUE(next.filedCopiesOf("IMG_0010.JPG", 2).empty());
  EXPECT_TRUE(next.filedCopiesOf("IMG_0012.JPG", 300).empty()) << "the file there now is another size";
  EXPECT_EQ(next.filedPathsOf("IMG_0009.CR3").size(), 1u);
  CaptureJournal later = reopened();
  EXPECT_FALSE(later.partnerOf("IMG_0009.JPG")) << "two runs ago is another shoot";
  EXPECT_EQ(later.filedPathsOf("IMG_0009.CR3").size(), 1u) << "copies are still known";
  // A filed photo that was moved away is no partner.
  std::remove((dir + "/target/Anna/Anna_0009.CR3").c_str());
  CaptureJournal j = reopened();
  j.noteFiled("IMG_0011.CR3", 5, dir + "/target/Anna/gone.CR3");
  EXPECT_FALSE(j.partnerOf("IMG_0011.JPG"));
}

// The counter's moves outlive restarts and the log's compaction; a move that
// does not begin where the last ended (a counter set by hand) starts anew.
TEST_F(Journal, TheCounterMovesOutliveRestartsAndACompaction) {
  {
    CaptureJournal j = reopened();
    j.noteFiled("IMG_1.JPG", 1, dir + "/a.JPG", std::pair(7L, 8L));
    j.noteFiled("IMG_1.JPG", 1, dir + "/a.JPG");  // once filed: one entry
    j.noteFiled("IMG_2.JPG", 1, dir + "/b.JPG", std::pair(8L, 8L));  // no move
    j.noteFiled("IMG_3.JPG", 1, dir + "/c.JPG", std::pair(8L, 9L));
  }
  EXPECT_EQ(reopened().counterAfter(7), 9);
  {
    CaptureJournal j = reopened();
    j.noteFiled("IMG_4.JPG", 1, dir + "/d.JPG", std::pair(50L, 51L));  // set to 50 by hand, then a photo
    for (int i = 0; i < 4100; ++i) j.noteFiled("IMG_" + std::to_string(i) + ".JPG", 1, dir + "/gone.JPG");
  }
  CaptureJournal compacted = reopened();  // rewrites the log
  EXPECT_EQ(compacted.counterAfter(50), 51);
  EXPECT_EQ(compacted.counterAfter(7), std::nullopt) << "before the hand-set number";
  EXPECT_EQ(reopened().counterAfter(50), 51) << "kept by the rewrite";
}

// A frame announced for someone stays theirs until it is filed, across a
// restart (not two) and the log's compaction; a photo noted before its move
// settles it only once it is there.
TEST_F(Journal, AnnouncedFramesStayTheirsUntilFiled) {
  auto anna = [](const std::string& camera, std::uint64_t size, bool couldFile = false) {
    return CaptureJournal::Announced{camera, size, "Anna", "Anna", 4, couldFile, 0};
  };
  {
    CaptureJournal j = reopened();
    j.noteAnnounced(anna("IMG_0001.JPG", 10));
    j.noteAnnounced(anna("IMG_0002.JPG", 20));
    j.noteAnnounced(anna("IMG_0003.JPG", 30));
    j.noteAnnounced({"IMG_0004.JPG", 40, "", "", -1, true, 0});  // held from before: nobody's
    j.noteAnnounced(anna("IMG_0005.JPG", 50, true));
    ASSERT_TRUE(j.announcedFor("IMG_0001.JPG", 10));
    EXPECT_EQ(j.announcedFor("IMG_0001.JPG", 10)->row, 4) << "the row, in its own run";
    EXPECT_FALSE(j.announcedFor("IMG_0001.JPG", 11)) << "another size is another frame";
    // The frame's other file, not announced itself, goes with it.
    ASSERT_TRUE(j.announcedFor("IMG_0001.CR3", 900));
    EXPECT_EQ(j.announcedFor("IMG_0001.CR3", 900)->name, "Anna");
    EXPECT_FALSE(j.announcedFor("IMG_0001", 900)) << "a name without extension is no other file of it";
    j.settleAnnounced("IMG_0001.JPG", 10);
    EXPECT_FALSE(j.announcedFor("IMG_0001.JPG", 10));
    j.noteFiled("IMG_0002.JPG", 20, filed("Anna/Anna_0002.JPG"));                 // filed, there
    j.noteFiled("IMG_0003.JPG", 30, dir + "/target/Anna/Anna_0003.JPG", std::pair(3L, 4L));  // noted, never moved
  }
  {
    CaptureJournal j = reopened();
    EXPECT_FALSE(j.announcedFor("IMG_0001.JPG", 10));
    EXPECT_FALSE(j.announcedFor("IMG_0002.JPG", 20));
    ASSERT_TRUE(j.announcedFor("IMG_0003.JPG", 30)) << "its move never happened";
    const auto a = *j.announcedFor("IMG_0003.JPG", 30);
    EXPECT_EQ(a.name, "Anna");
    EXPECT_EQ(a.folderName, "Anna");
    EXPECT_FALSE(a.couldFile);
    EXPECT_EQ(a.row, -1) << "rows are of their run";
    ASSERT_TRUE(j.announcedFor("IMG_0004.JPG", 40));
    EXPECT_EQ(j.announcedFor("IMG_0004.JPG", 40)->name, "");
    EXPECT_TRUE(j.announcedFor("IMG_0005.JPG", 50)->couldFile);
    // Announced again in this run: the newest counts.
    j.noteAnnounced({"IMG_0005.JPG", 50, "Ben", "Ben", 1, true, 0});
    for (int i = 0; i < 4100; ++i) j.noteFiled("IMG_" + std::to_string(i) + ".CR3", 1, dir + "/gone.CR3");
  }
  {
    CaptureJournal j = reopened();  // rewrites the log
    EXPECT_FALSE(j.announcedFor("IMG_0003.JPG", 30)) << "two runs ago is another shoot";
    ASSERT_TRUE(j.announcedFor("IMG_0005.JPG", 50)) << "the run before";
    EXPECT_EQ(j.announcedFor("IMG_0005.JPG", 50)->name, "Ben");
  }
  EXPECT_FALSE(reopened().announcedFor("IMG_0005.JPG", 50));
}

TEST_F(Journal, TheCardsFramesThatNeverArrivedAreToldOnce) {
  using Files = std::vector<CardFile>;
  const CardFile old{"IMG_0001.JPG", 100, 1000}, filedOne{"IMG_0002.JPG", 200, 1010},
      missed{"IMG_0003.JPG", 300, 1020}, onItsWay{"IMG_0004.JPG", 400, 1030}, later{"IMG_0005.JPG", 500, 1040};
  std::multiset<std::pair<std::string, std::uint64_t>> arriving;
  {
    CaptureJournal j = reopened();
    EXPECT_TRUE(j.cardOnlyAtConnect(Files{old}, arriving).empty()) << "a card never seen only sets what was seen";
    j.noteFiled("IMG_0002.JPG", 200, filed("Anna/Anna_0001.JPG"));
  }
  {
    CaptureJournal j = reopened();  // the station went down meanwhile
    arriving.insert({"IMG_0004.JPG", 400});
    EXPECT_EQ(j.cardOnlyAtConnect(Files{old, filedOne, missed, onItsWay}, arriving), Files{missed});
    arriving.clear();
  }
  // Stopped again before the operator was told: found again, with a frame
  // shot since; one filed meanwhile is not.
  const CardFile shotSince{"IMG_0006.JPG", 600, 1050};
  {
    CaptureJournal j = reopened();
    EXPECT_EQ(j.cardOnlyAtConnect(Files{old, filedOne, missed, onItsWay, shotSince}, arriving),
              (Files{missed, shotSince}));
    j.noteFiled("IMG_0006.JPG", 600, filed("Anna/Anna_0002.JPG"));
  }
  CaptureJournal j = reopened();
  EXPECT_EQ(j.cardOnlyAtConnect(Files{old, filedOne, missed, onItsWay, shotSince}, arriving), Files{missed});
  j.cardFramesTold();
  j = reopened();
  EXPECT_TRUE(j.cardHolds("IMG_0003.JPG", 300));
  EXPECT_TRUE(j.cardHolds("IMG_0003.JPG", 10));
  EXPECT_FALSE(j.cardHolds("IMG_0003.JPG", 301));
  EXPECT_TRUE(j.cardOnlyAtConnect(Files{old, filedOne, missed, onItsWay}, arriving).empty()) << "told once";
  EXPECT_EQ(j.cardOnlyAtConnect(Files{old, filedOne, missed, onItsWay, later}, arriving), Files{later});
  // Another card (or camera) that shares nothing with what was seen.
  EXPECT_TRUE(j.cardOnlyAtConnect(Files{{"IMG_7000.JPG", 1, 1}}, arriving).empty());
  // An emptied card: what is shot on it from now on counts.
  EXPECT_TRUE(j.cardOnlyAtConnect(Files{}, arriving).empty());
  EXPECT_EQ(j.cardOnlyAtConnect(Files{missed}, arriving), Files{missed});
}

// Frames a connect's drain left on the card are told like the frames a
// listing finds: on a card the station never saw too, by a station killed
// before it told them, and not once they were filed.
TEST_F(Journal, FramesTheDrainLeftOnTheCardAreToldOnAnyCardThatHoldsThem) {
  using Files = std::vector<CardFile>;
  const CardFile old{"IMG_0001.JPG", 100, 1000}, left{"IMG_0002.JPG", 200, 1010}, leftAndFiled{"IMG_0003.JPG", 300, 1020};
  std::multiset<std::pair<std::string, std::uint64_t>> arriving;
  {
    CaptureJournal j = reopened();
    j.noteLeftOnCard(Files{left, leftAndFiled});
    j.noteLeftOnCard(Files{left});
  }  // killed before the listing
  {
    CaptureJournal j = reopened();
    j.noteFiled("IMG_0003.JPG", 300, filed("Recovered from camera/Recovered from camera_0001.JPG"));
    EXPECT_EQ(j.cardOnlyAtConnect(Files{old, left, leftAndFiled}, arriving), Files{left})
        << "a card never seen: only what was left on it";
  }  // killed before the notice
  CaptureJournal j = reopened();
  EXPECT_EQ(j.cardOnlyAtConnect(Files{old, left, leftAndFiled}, arriving), Files{left}) << "found again";
  j.cardFramesTold();
  EXPECT_TRUE(reopened().cardOnlyAtConnect(Files{old, left, leftAndFiled}, arriving).empty()) << "told once";
}

}  // namespace
