/*
 * Runs the split of one person's photos into another person's folder, from the first click to the
 * final status line. A test fills list._rows and creates files under target, then calls
 * beginSplitForModelRow, which loads previewPaths and turns _splitActive on. Marks narrow the
 * range, and splitApplyClicked asks for a name on a sheet and moves the files;
 * performSplitOfFrames takes frames and name directly. Results are read from what the fixture
 * records: alerts, statuses, sheets, relocated, posted and payloads. The begin call has to come
 * first, since the marks and the move work on its list.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <utime.h>

#include <QFileInfo>
#include <QLineEdit>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/name_picker.h"
#include "photo_ops_fixture.h"

namespace orvanta::test {
namespace {

using ::testing::ElementsAre;

class Split : public PhotoOpsFixture {
 protected:
  // Photos with modification times a second apart, in the order given.
  void photos(const QString& folder, const QStringList& names) {
    // The first name gets this time, the second one second more, and so on, so order by time
    // equals the order given. Each call starts again from the same base, so files from two calls
    // can share a time.
    long t = 1'700'000'000;
    for (const QString& n : names) {
      touch(target + "/" + folder + "/" + n, ns_to_std(n));
      struct utimbuf times {t, t};
      ::utime(ns_to_std(target + "/" + folder + "/" + n).c_str(), &times);
      ++t;
    }
  }
  // The destination sheet answered with a typed or clicked name.
  void answerWith(const QString& name) {
    // The name is captured by value because the handler runs later, when the sheet opens. A sheet
    // with another accessory makes the cast null and is left alone.
    onSheet = [name](const Sheet& s) {
      if (auto* picker = qobject_cast<OrvantaSplitNamePicker*>(s.accessory)) picker->field()->setText(name);
    };
    // With this answer the sheet goes on to the move, as the tests below show.
    answers = {1000};
  }
  // Describes the latest batch of moves only. At least one batch must exist, because back() on an
  // empty container is undefined.
  QStringList filesMoved() const {
    QStringList out;
    for (const auto& [from, to] : relocated.back()) out << QFileInfo(from).fileName() + " → " + QFileInfo(to).fileName();
    return out;
  }
};

TEST_F(Split, Refusals) {
  // Row 2 has no cells at all, and row 9 used below lies past the end; both must be turned down
  // without an alert.
  list._rows = {{"Ada", "", "1", ""}, {"Beth", "", "0", ""}, {}};
  photos("Ada", {"Ada_0001.JPG"});
  // A null alert means the refusal is silent. The other texts hold title and message joined by a
  // bar, the form in which alerts are recorded.
  const struct {
    const char* what;
    long row;
    bool noTarget;
    const char* alert;
  } cases[] = {
      {"no row", -1, false, nullptr},
      {"a row without cells", 2, false, nullptr},
      {"past the list", 9, false, nullptr},
      {"no target folder", 0, true,
       "No Target Folder | Choose a Target Folder first — a split moves photos between folders inside it."},
      {"no folder yet", 1, false, "Nothing to split | There is no folder for \"Beth\" on this computer yet."},
      {"one photo", 0, false, "Nothing to split | \"Ada\" holds 1 photo — a split needs at least two."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.clear();
    const QString keep = target;
    // The target is emptied just for this one call and put back from the copy, so the later cases
    // find Ada's folder again.
    if (c.noTarget) target.clear();
    ops->beginSplitForModelRow(c.row);
    target = keep;
    EXPECT_EQ(alerts, c.alert ? QStringList{c.alert} : QStringList());
    EXPECT_FALSE(ops->_splitActive);
  }
  // An open import comes first; a split blocks an import in turn.
  photos("Ada", {"Ada_0002.JPG"});
  // Ada now has two photos and could be split, so the flag alone is what causes this refusal.
  ops->_importActive = true;
  alerts.clear();
  ops->beginSplitForModelRow(0);
  EXPECT_THAT(alerts, ElementsAre("Import in progress | Finish or cancel the current import first, then split."));
  ops->_importActive = false;
  // The same call succeeds once the flag is down, which also sets up the reverse check on
  // importFolders.
  ops->beginSplitForModelRow(0);
  ASSERT_TRUE(ops->_splitActive);
  alerts.clear();
  ops->importFolders();
  EXPECT_THAT(alerts, ElementsAre("Split in progress | Finish or cancel the split first, then import."));
}

TEST_F(Split, ShotsMoveWithAllTheirFilesIntoAnotherPersonAfterTheHighestNumber) {
  list._rows = {{"Ada", "", "4", ""}, {"Beth", "", "1", ""}};
  // Five photo files make four shots, since the CR3 and JPG numbered 0002 count as one. The xmp
  // added next belongs to that shot too.
  photos("Ada", {"Ada_0001.JPG", "Ada_0002.CR3", "Ada_0002.JPG", "Ada_0003.JPG", "Ada_0004.JPG"});
  touch(target + "/Ada/Ada_0002.xmp");
  // Beth's highest number is 12 although she has a single photo, so numbering must go on from 13
  // and not from the count.
  photos("Beth", {"Beth_0012.JPG"});
  ops->beginSplitForModelRow(0);
  ASSERT_TRUE(ops->_splitActive);
  EXPECT_EQ(previewPaths.size(), 4) << "the RAW stands behind its JPEG";
  EXPECT_EQ(ops->_importBannerLabel->text(), "  Splitting Ada  ·  moving 1–4 of 4 (4 photos)  ·  mark the range, then "
                                             "choose where they go  ");
  EXPECT_FALSE(ops->_splitApplyButton->isEnabled()) << "never the whole folder";
  EXPECT_EQ(statuses.last(), "neutral: Splitting a folder — mark the first and last photo to move, then Move Marked "
                             "Photos.");
  EXPECT_TRUE(ops->_importAddButton->isHidden());
  EXPECT_FALSE(ops->_splitApplyButton->isHidden());
  // The range still covers all four photos. The handler is called directly, past the disabled
  // button, and must refuse by itself.
  ops->splitApplyClicked();
  EXPECT_THAT(alerts, ElementsAre("That is the whole folder | Moving every photo would just rename it. Use Rename "
                                  "Folder & Images… instead, or mark a smaller range."));

  // Indexes count from zero, so 1 and 2 mark the shots 0002 and 0003.
  previewIndex = 1;
  ops->importMarkFirst();
  previewIndex = 2;
  ops->importMarkLast();
  EXPECT_TRUE(ops->_splitApplyButton->isEnabled());
  answerWith("beth");  // Beth's own folder, whatever the letter case typed
  ops->splitApplyClicked();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Where do these photos go?");
  EXPECT_EQ(sheets[0].message,
            "2 photos move out of \"Ada\" on this computer. Search for a name and click it to merge into that person's "
            "folder, or type a new name to create one — and a new row below this one. RAW files move with their JPEG, "
            "and nothing is ever overwritten.");
  EXPECT_EQ(sheets[0].buttons, QStringList({"Move Photos", "Cancel"}));
  EXPECT_EQ(sheets[0].destructive, -1);
  // All files of a shot take the same new number: the three files of 0002 become 0013 and the
  // single file of 0003 becomes 0014. That is four files, while the messages count two photos.
  EXPECT_THAT(filesMoved(), ElementsAre("Ada_0002.JPG → Beth_0013.JPG", "Ada_0002.CR3 → Beth_0013.CR3",
                                        "Ada_0002.xmp → Beth_0013.xmp", "Ada_0003.JPG → Beth_0014.JPG"));
  EXPECT_EQ(entries(target + "/Ada"), QStringList({"Ada_0001.JPG", "Ada_0004.JPG"}));
  // The whole move is announced once, with one pair per file, not once per photo.
  ASSERT_EQ(posted.count("OrvantaOnlineFilesRelocated"), 1);
  const QVariantMap info = payloads.back();
  EXPECT_EQ(info.value("folderName").toString(), "Beth");
  EXPECT_TRUE(info.value("onlyIfTracked").toBool());
  EXPECT_FALSE(info.contains("sourceFolder")) << "Ada keeps photos";
  EXPECT_EQ(info.value("pairs").toList().size(), 4);
  EXPECT_FALSE(ops->_splitActive);
  // Beth already has a row, so it is selected and no row is added.
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(list._rows.size(), 2u);
  EXPECT_EQ(statuses.last(), "good: Split — 2 photos moved to \"Beth\" · Orvanta Media follows for anything already "
                             "sent.");
  // Steps recorded before the count sync are cut off; from there on the exact order is checked.
  EXPECT_THAT(steps.mid(steps.indexOf("syncCapturedCountsFromDisk")).toVector(),
              ElementsAre("syncCapturedCountsFromDisk", "rescanOutputFolders", "applySearchFilter", "select 1",
                          "updateAutoWatch", "previewSelectedRowFolder"));
  EXPECT_FALSE(buttonsHeld);
}

TEST_F(Split, ANewNameKeepsTheFoldersTagsAndGetsARowBelow) {
  // The tag with true is part of the working folder, so Ada is split from Ada_Formal. The one with
  // false is still recognised at the end of a typed name, as the cases below rely on.
  list._suffixes = {{"Formal", "_Formal", true}, {"Proof", "_PROOF", false}};
  list._rows = {{"Ada", "", "3", ""}, {"Dan", "", "0", ""}};
  photos("Ada_Formal", {"Ada_Formal_0001.JPG", "Ada_Formal_0002.JPG"});
  // A file that is no image stays behind and must not keep the folder from counting as emptied.
  touch(target + "/Ada_Formal/notes.txt");
  // This adds the words about backup mirroring to the final status.
  legActive = true;
  ops->beginSplitForModelRow(0);
  ASSERT_TRUE(ops->_splitActive);
  EXPECT_EQ(ops->_splitFolderPath, target + "/Ada_Formal");
  // Only the second of two photos is marked, so the whole-folder refusal does not come first and
  // the name check is reached.
  previewIndex = 1;
  ops->importMarkFirst();
  // Same person in another case or with other tags: refused.
  for (const char* same : {"ada", "ADA_PROOF"}) {
    alerts.clear();
    answerWith(same);
    ops->splitApplyClicked();
    EXPECT_THAT(alerts, ElementsAre("Same person | That is the person being split. Choose a different name."));
  }
  ops->_importRangeFirst = 0;  // both photos: the whole folder is refused
  ops->_importRangeLast = 1;
  // The direct call skips the whole-folder refusal of splitApplyClicked, so both photos can leave.
  // The typed tag is dropped and the source folder's tag used instead: Carla_PROOF gives
  // Carla_Formal, numbered from 0001.
  ops->performSplitOfFrames(previewPaths, "Carla_PROOF");
  EXPECT_EQ(entries(target + "/Carla_Formal"), QStringList({"Carla_Formal_0001.JPG", "Carla_Formal_0002.JPG"}));
  EXPECT_EQ(entries(target + "/Ada_Formal"), QStringList({"notes.txt"}));
  // sourceFolder is sent because the last image has left, even though notes.txt remains.
  EXPECT_EQ(payloads.back().value("sourceFolder").toString(), "Ada_Formal") << "no image is left";
  ASSERT_EQ(list._rows.size(), 3u);
  // The new row goes directly below Ada's, which pushes Dan from index 1 to 2.
  EXPECT_EQ(list._rows[1], (OrvantaGridRow{"Carla", "", "0", ""}));
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(statuses.last(), "good: Split — 2 photos moved to \"Carla_Formal\" (new row added) · backup mirroring · "
                             "Orvanta Media follows for anything already sent.");
}

TEST_F(Split, FilesThatDoNotMoveAreReported) {
  list._rows = {{"Ada", "", "3", ""}, {"Beth", "", "0", ""}};
  photos("Ada", {"Ada_0001.JPG", "Ada_0001.CR3", "Ada_0002.JPG", "Ada_0003.JPG"});
  ops->beginSplitForModelRow(0);
  // The working rename is kept so that the replacement can pass on the calls that should succeed.
  const auto real = ops->hooks().fileOps.renameNoReplace;
  bool failAll = false;
  ops->hooks().fileOps.renameNoReplace = [&](const std::string& from, const std::string& to) {
    if (failAll || from.find(".CR3") != std::string::npos) {
      // errno has to be set along with the -1, because the alert shows its text; EIO reads
      // "Input/output error".
      errno = EIO;
      return -1;
    }
    return real(from, to);
  };
  // The JPEG moves and its RAW fails. The photo still counts as moved, the failure gets its own
  // alert, and the RAW stays where it was.
  ops->performSplitOfFrames({previewPaths[0]}, "Beth");
  EXPECT_THAT(alerts, ElementsAre("Some photos did not move | Input/output error"));
  EXPECT_EQ(statuses.last(), "good: Split — 1 photo moved to \"Beth\" · Orvanta Media follows for anything already sent.");
  EXPECT_TRUE(QFileInfo::exists(target + "/Ada/Ada_0001.CR3"));

  // Nothing moved at all.
  alerts.clear();
  failAll = true;
  // Ada still holds the stranded RAW and two JPEGs, enough for a second split to begin.
  ops->beginSplitForModelRow(0);
  ops->performSplitOfFrames({previewPaths[0]}, "Beth");
  EXPECT_THAT(alerts, ElementsAre("Split Failed | Input/output error"));
  EXPECT_EQ(posted.count("OrvantaOnlineFilesRelocated"), 1) << "only the first split moved anything";
  // A split that moved nothing ends as well, so a new one can be started.
  EXPECT_FALSE(ops->_splitActive);
}

TEST_F(Split, CancelEndsItAndIsIgnoredWhileMoving) {
  list._rows = {{"Ada", "", "2", ""}};
  photos("Ada", {"Ada_0001.JPG", "Ada_0002.JPG"});
  ops->beginSplitForModelRow(0);
  // Set by hand to stand for a move in progress; a cancel must then change nothing.
  ops->_splitBusy = true;
  ops->splitCancelClicked();
  EXPECT_TRUE(ops->_splitActive);
  ops->_splitBusy = false;
  ops->splitCancelClicked();
  EXPECT_FALSE(ops->_splitActive);
  EXPECT_EQ(statuses.last(), "neutral: Ready");
  EXPECT_EQ(previewPaths.size(), 2) << "the preview's list is left as it was";
}

}  // namespace
}  // namespace orvanta::test
