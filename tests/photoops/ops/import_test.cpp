/*
 * Drives an import of photo folders from choosing the source to the closing summary. A test sets
 * the target, the folder the panel returns (root), the selected row and the answers to questions,
 * then calls the action methods and runs clock.runReady() so that the copy can finish. It then
 * checks the files on disk, the recorded alerts, statuses and posts, and the import's own state.
 * Source folders are taken in turn, and the index up to which photos are assigned decides where
 * the next range may begin.
 */
#include <gmock/gmock.h>

#include <QDialog>
#include <QTextEdit>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "photo_ops_fixture.h"

namespace orvanta::test {
namespace {

using ::testing::ElementsAre;

class Import : public PhotoOpsFixture {
 protected:
  // A card with two folders, names in the list, Ada selected.
  void openImport(int first = 3, int second = 2) {
    list._rows = {{"Ada", "", "0", ""}, {"Beth", "", "0", ""}};
    // The two extra names put a video and a hidden file beside the photos. Neither is offered for
    // import, so the banner's total stays equal to `first`.
    card("100CANON", first, {"MVI_0001.MOV", "._IMG_0001.JPG"});
    if (second > 0) card("101CANON", second);
    // The panel returns the top of the card, so the scan has to go down into DCIM to find the
    // photo folders.
    root = dir + "/Card";
    selected = 0;
    ops->importFolders();
    // A failed ASSERT leaves only this helper, and the calling test would still run on.
    ASSERT_TRUE(ops->_importActive);
  }
  QString banner() const { return ops->_importBannerLabel->text(); }
};

TEST_F(Import, RefusalsAtTheEntry) {
  // No target folder.
  target.clear();
  ops->importFolders();
  EXPECT_THAT(alerts, ElementsAre("Choose a Target Folder first | Imported photos are filed into your Target Folder, "
                                  "the same as tethered captures. Set it, then import."));
  target = dir + "/Pictures/Gala";
  // The panel cancelled: nothing at all.
  alerts.clear();
  // root has not been set yet, which is how a cancelled panel is played. Not even the scanning
  // status may appear.
  ops->importFolders();
  EXPECT_TRUE(alerts.isEmpty());
  EXPECT_TRUE(statuses.isEmpty());
  // Nothing that looks like a photo.
  root = dir + "/Empty";
  touch(root + "/notes.txt");
  ops->importFolders();
  EXPECT_THAT(alerts, ElementsAre("No photos found | Nothing that looks like a photo is in “Empty” or the folders "
                                  "inside it."));
  // The status has to return to Ready, or the scanning text would stay up after the refusal.
  EXPECT_THAT(statuses, ElementsAre("neutral: Scanning for photo folders…", "neutral: Ready"));
  // The target folder itself, or a folder inside it: source and destination would meet.
  for (const QString& inside : {target, target + "/Ada"}) {
    alerts.clear();
    // A real photo is in place, so the refusal must come from where the folder lies and not from
    // an empty scan.
    touch(target + "/Ada/Ada_0001.jpg");
    root = inside;
    ops->importFolders();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith("That folder is in your Target Folder | ")) << alerts[0].toStdString();
  }
  EXPECT_FALSE(ops->_importActive);
  // An open import, and an open split, come first.
  root = dir + "/Card";
  card("100CANON", 1);
  ops->importFolders();
  ASSERT_TRUE(ops->_importActive);
  alerts.clear();
  ops->importFolders();
  EXPECT_THAT(alerts, ElementsAre("Import in progress | Finish or cancel the current import first."));
}

TEST_F(Import, AFolderAboveTheTargetNeverOffersTheTargetsPhotos) {
  touch(target + "/Ada/Ada_0001.jpg");
  touch(dir + "/Pictures/Holiday/IMG_1.JPG");
  // The chosen folder holds both the target and Holiday. Unless the scan leaves out the target's
  // subtree, photos already filed would be offered as new ones.
  root = dir;
  ops->importFolders();
  ASSERT_TRUE(ops->_importActive);
  EXPECT_EQ(ops->_importSourceFolders, QStringList{dir + "/Pictures/Holiday"});
}

TEST_F(Import, TheBannerAndTheActionsFollowTheClickedName) {
  // This photo is what sets Beth apart from Ada below: a destination without photos allows Add,
  // one with photos allows Merge and Replace instead, and no selection allows none of them.
  touch(target + "/Beth/Beth_0001.JPG");
  openImport();
  EXPECT_EQ(ops->_importSourceFolders, QStringList({dir + "/Card/DCIM/100CANON", dir + "/Card/DCIM/101CANON"}));
  EXPECT_EQ(previewPaths.size(), 3);
  EXPECT_EQ(shown, dir + "/Card/DCIM/100CANON/IMG_0001.JPG");
  EXPECT_EQ(banner(), "  100CANON  ·  folder 1 of 2  ·  importing 1–3 of 3 (3 photos)  →  Ada  ");
  EXPECT_EQ(ops->_importBannerLabel->toolTip(), banner());
  const struct {
    long row;
    bool add, mergeReplace;
    const char* ending;
  } cases[] = {{0, true, false, "→  Ada  "}, {1, false, true, "→  Beth  "}, {-1, false, false, "→  click a name  "}};
  for (const auto& c : cases) {
    selected = c.row;
    ops->updateImportControls();
    EXPECT_TRUE(banner().endsWith(c.ending)) << banner().toStdString();
    EXPECT_EQ(ops->_importAddButton->isEnabled(), c.add) << c.row;
    EXPECT_EQ(ops->_importMergeButton->isEnabled(), c.mergeReplace) << c.row;
    EXPECT_EQ(ops->_importReplaceButton->isEnabled(), c.mergeReplace) << c.row;
  }
  // Tags that are on join the folder name, as for a tethered capture.
  list._suffixes = {{"Formal", "_Formal", true}};
  selected = 0;
  ops->updateImportControls();
  EXPECT_TRUE(banner().endsWith("→  Ada_Formal  "));
}

TEST_F(Import, TheMenusAndButtonsAreHeldWhileItIsOpen) {
  openImport();
  for (const char* m : {"List", "Camera", "Backup"}) {
    SCOPED_TRACE(m);
    EXPECT_FALSE(orvanta::menu::autoenablesItems(menu(m)));
    for (QAction* item : menu(m)->actions())
      EXPECT_EQ(item->isEnabled(), item->text().startsWith("Import Folders")) << item->text().toStdString();
  }
  EXPECT_TRUE(menu("Edit")->actions()[0]->isEnabled());
  EXPECT_TRUE(buttonsHeld);
  EXPECT_EQ(statuses.last(), "neutral: Import in progress — pick a name, then choose an action.");
  // Finishing must give back all that the import took over: the menus with their automatic
  // enabling, the buttons, the status line, the previews and the banner.
  ops->importFinishClicked();
  for (const char* m : {"List", "Camera", "Backup"}) {
    EXPECT_TRUE(orvanta::menu::autoenablesItems(menu(m)));
    for (QAction* item : menu(m)->actions()) EXPECT_TRUE(item->isEnabled());
  }
  EXPECT_FALSE(buttonsHeld);
  EXPECT_EQ(statuses.last(), "neutral: Ready");
  EXPECT_EQ(ops->_importSummarySheet, nullptr) << "nothing happened: no summary";
  EXPECT_TRUE(previewPaths.isEmpty());
  EXPECT_EQ(previewIndex, -1);
  EXPECT_TRUE(ops->_importBannerLabel->isHidden());
}

TEST_F(Import, EachCopiedPhotoIsBackedUpAndAnnouncedThenTheRestOfTheFolderIsMarked) {
  openImport(25, 1);
  counter = "40";
  // Index 21 is the 22nd photo. Counting from 40, the names run from 0040 to 0061 and the counter
  // ends at 62.
  ops->_importRangeLast = 21;  // 22 of the 25
  // Both records are emptied here so that the indices below count from the first copied photo.
  posted.clear();
  payloads.clear();
  ops->importAdd();
  // The copy has only been started here. The busy flag is set and the actions are off until the
  // clock has run.
  EXPECT_TRUE(ops->_importBusy);
  EXPECT_FALSE(ops->_importAddButton->isEnabled());
  clock.runReady();
  EXPECT_FALSE(ops->_importBusy);
  const QString D = target + "/Ada";
  ASSERT_EQ(entries(D).size(), 22);
  EXPECT_EQ(entries(D).first(), "Ada_0040.JPG");
  EXPECT_EQ(entries(D).last(), "Ada_0061.JPG");
  // Backup first, then the notification, once per photo.
  ASSERT_EQ(posted.size(), 44);
  // Photo i owns posts 2i and 2i + 1, and its payload at index i carries the path and nothing
  // else.
  for (int i = 0; i < 22; ++i) {
    const QString path = D + QString::asprintf("/Ada_%04d.JPG", 40 + i);
    EXPECT_EQ(posted[2 * i], "backup " + path);
    EXPECT_EQ(posted[2 * i + 1], "OrvantaOnlineCaptureSaved");
    EXPECT_EQ(payloads[size_t(i)].value("path").toString(), path);
    EXPECT_EQ(payloads[size_t(i)].size(), 1);
  }
  // Progress is reported after every tenth photo, so 22 photos give 10 and 20, and the closing
  // message follows in place of a third step.
  EXPECT_THAT(statuses.mid(statuses.size() - 3).toVector(),
              ElementsAre("neutral: Importing… 10 of 22", "neutral: Importing… 20 of 22",
                          "good: Imported 22 photos into Ada"));
  EXPECT_EQ(counter, "62");
  // The row is marked once for the whole batch, with the last photo's path, and not once per
  // photo.
  EXPECT_THAT(marked, ElementsAre("0 " + D + "/Ada_0061.JPG"));
  EXPECT_TRUE(steps.contains("noteFolderWithImage " + D + "/Ada_0061.JPG"));
  // The rest of the folder is marked and shown; the first mark stays above what was imported.
  EXPECT_EQ(ops->_importAssignedUpTo, 22);
  EXPECT_EQ(ops->_importRangeFirst, 22);
  EXPECT_EQ(ops->_importRangeLast, 24);
  EXPECT_EQ(previewIndex, 22);
  EXPECT_EQ(shown, dir + "/Card/DCIM/100CANON/IMG_0023.JPG");
  EXPECT_TRUE(ops->_importMergeButton->isEnabled()) << "Ada has photos now";
  // Index 3 was imported above. Taking it as the first mark would file photos 3 to 21 a second
  // time, so the mark is held at 22.
  previewIndex = 3;
  ops->importMarkFirst();
  EXPECT_EQ(ops->_importRangeFirst, 22);

  // Per-folder numbering merges the rest after Ada's highest; the counter stays.
  perFolder = true;
  ops->importMerge();
  clock.runReady();
  // Three photos were left and the folder's highest number was 61, so the last one becomes 64.
  EXPECT_TRUE(entries(D).contains("Ada_0064.JPG"));
  EXPECT_EQ(counter, "62");
  EXPECT_EQ(ops->_importFolderIndex, 1) << "the next folder is loaded";
  EXPECT_EQ(ops->_importSkippedNonPhotos, 1) << "the video; hidden files are not counted";
  // Each action adds its own entry, so one source folder can appear twice: 22 added and then 3
  // merged make the total of 25.
  ASSERT_EQ(ops->_importLog.size(), 2u);
  EXPECT_EQ(ops->_importLog[1].mode, "Merged");
  EXPECT_EQ(ops->_importLog[1].count, 3);
  EXPECT_EQ(ops->_importFoldersTouched, 2);
  EXPECT_EQ(ops->_importedTotal, 25);
}

TEST_F(Import, WhileACopyRunsEveryActionAndMarkIsIgnored) {
  openImport(4, 0);
  // Keeps the copy job waiting in `background`, so the import stays busy while the calls below are
  // tried.
  deferBackground = true;
  ops->importAdd();
  ASSERT_TRUE(ops->_importBusy);
  // Index 2 differs from both current marks, 0 and 3, so a mark that got through would show.
  previewIndex = 2;
  ops->importMarkFirst();
  ops->importMarkLast();
  ops->importToggleNumbering();
  ops->importSkipFolder();
  ops->importFinishClicked();
  ops->importAdd();
  EXPECT_EQ(ops->_importRangeFirst, 0);
  EXPECT_EQ(ops->_importRangeLast, 3);
  EXPECT_FALSE(ops->_importUseOriginalNumbers);
  EXPECT_TRUE(ops->_importActive);
  // The second importAdd queued nothing; the one job here belongs to the first.
  EXPECT_EQ(background.size(), 1u);
  EXPECT_FALSE(ops->_importSkipButton->isEnabled());
  // The job has to run before the clock, which then delivers what the job handed back.
  runBackground();
  clock.runReady();
  EXPECT_FALSE(ops->_importActive) << "the only folder is done";
  EXPECT_EQ(entries(target + "/Ada").size(), 4);
}

TEST_F(Import, ReplaceAsksThenDeletesThePhotosAndNumbersAfterWhatIsLeft) {
  // Three photos and one video. The video is not counted in the question and is not deleted, but
  // its number 5 still counts when the new photos are numbered.
  for (const char* f : {"Ada_0001.JPG", "Ada_0002.JPG", "Ada_0003.CR3", "Ada_0005.MOV"}) touch(target + "/Ada/" + f);
  openImport(2, 0);
  perFolder = true;
  // No answer has been set, which counts as Cancel, so all four files must still be there
  // afterwards.
  ops->importReplace();  // Cancel
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Replace the 3 photos already in “Ada”?");
  EXPECT_EQ(sheets[0].message,
            "Those photos are deleted from this computer before the imported ones are written. This "
            "cannot be undone. Copies already backed up or uploaded are not removed.");
  EXPECT_EQ(sheets[0].buttons, QStringList({"Delete and Import", "Cancel"}));
  EXPECT_EQ(sheets[0].destructive, 0);
  EXPECT_EQ(entries(target + "/Ada").size(), 4);
  // 1000 picks the first button, Delete and Import.
  answers = {1000};
  ops->importReplace();
  clock.runReady();
  EXPECT_EQ(entries(target + "/Ada"), QStringList({"Ada_0005.MOV", "Ada_0006.JPG", "Ada_0007.JPG"}));
  ASSERT_EQ(ops->_importLog.size(), 1u);
  EXPECT_EQ(ops->_importLog[0].mode, "Replaced");
  EXPECT_EQ(ops->_importLog[0].replaced, 3);
}

TEST_F(Import, ReplaceKeepsAPhotoFiledWhileItsQuestionIsOpen) {
  for (const char* f : {"Ada_0001.JPG", "Ada_0002.JPG"}) touch(target + "/Ada/" + f);
  openImport(1, 0);
  perFolder = true;
  // A tethered capture is filed into the folder while the operator reads the question.
  onSheet = [&](const Sheet&) { touch(target + "/Ada/Ada_0003.JPG"); };
  answers = {1000};
  ops->importReplace();
  clock.runReady();
  // Only the two photos present when the question was asked are deleted. 0003 arrived later, so it
  // stays and pushes the imported photo to 0004. Listing the folder again after the answer would
  // delete a photo the operator never agreed to lose.
  EXPECT_EQ(entries(target + "/Ada"), QStringList({"Ada_0003.JPG", "Ada_0004.JPG"}));
  ASSERT_EQ(ops->_importLog.size(), 1u);
  EXPECT_EQ(ops->_importLog[0].replaced, 2);
}

TEST_F(Import, CameraNumbersAndTheNumberingToggle) {
  list._rows = {{"Ada", "", "0", ""}};
  const QString folder = dir + "/Card/DCIM/100CANON";
  // One name carries a camera number and the next has none, so a single import covers both the
  // original number and the fallback.
  touch(folder + "/IMG_0123.JPG");
  touch(folder + "/portrait.jpg");
  touch(target + "/Ada/Ada_0123.JPG");
  root = dir + "/Card";
  selected = 0;
  counter = "7";
  ops->importFolders();
  EXPECT_EQ(ops->_importNumberingButton->text(), "Numbering: app");
  ops->importToggleNumbering();
  EXPECT_EQ(ops->_importNumberingButton->text(), "Numbering: original");
  ops->importMerge();
  clock.runReady();
  // 0123 is already taken, so the imported photo gets _2 and overwrites nothing. portrait.jpg has
  // no number of its own and takes 7 from the counter.
  EXPECT_EQ(entries(target + "/Ada"), QStringList({"Ada_0007.jpg", "Ada_0123.JPG", "Ada_0123_2.JPG"}));
  EXPECT_EQ(counter, "7") << "camera numbers leave the counter alone";
}

TEST_F(Import, AFailedCopyIsCountedShownAndSummarised) {
  openImport(3, 0);
  std::filesystem::remove(ns_to_std(dir + "/Card/DCIM/100CANON/IMG_0002.JPG"));  // gone after the scan
  ops->importAdd();
  clock.runReady();
  // The failed photo's number stays unused: the third photo keeps 0003, and the gap is not closed
  // up.
  EXPECT_EQ(entries(target + "/Ada"), QStringList({"Ada_0001.JPG", "Ada_0003.JPG"}));
  // Only photos that were really copied are handed to the backup.
  EXPECT_EQ(backups.size(), 2);
  EXPECT_TRUE(statuses.contains("error: Imported 2 photos into Ada — 1 photo could not be copied and is still only in "
                                "the source"));
  ASSERT_NE(ops->_importSummarySheet, nullptr);
  const QString report = ops->summaryReportText();
  EXPECT_TRUE(report.contains("Not copied\n    100CANON → Ada — 1 photo could not be copied: Could not copy "
                              "\"IMG_0002.JPG\""))
      << report.toStdString();
  // The report's usual closing claim would be untrue after a failed copy, so it has to be left
  // out.
  EXPECT_FALSE(report.contains("every file was copied"));
}

TEST_F(Import, ADestinationThatCannotBeCreatedIsReportedAndNothingStarts) {
  openImport(2, 0);
  touch(target + "/Ada");  // a file where the folder should be
  ops->importAdd();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].startsWith("Could not create folder | ")) << alerts[0].toStdString();
  // The folder is tried before any copying begins. Busy flag, assigned index and log stay as they
  // were, so the same range can still be imported under another name.
  EXPECT_FALSE(ops->_importBusy);
  EXPECT_EQ(ops->_importAssignedUpTo, 0);
  EXPECT_TRUE(ops->_importLog.empty());
}

TEST_F(Import, SkipFinishAndTheSummary) {
  openImport(5, 3);
  // Last index 1 makes a range of two photos and leaves three of the five for the skip.
  ops->_importRangeLast = 1;
  ops->importAdd();
  clock.runReady();
  ops->importSkipFolder();  // the 3 left of 100CANON
  EXPECT_EQ(ops->_importFolderIndex, 1);
  // The selection is read anew for each action, so the second folder goes to Beth. It is also the
  // last folder, so importing it ends the whole import.
  selected = 1;
  ops->importAdd();
  clock.runReady();
  EXPECT_FALSE(ops->_importActive);
  ASSERT_NE(ops->_importSummarySheet, nullptr);
  QDialog* sheet = ops->_importSummarySheet;
  EXPECT_EQ(sheet->size(), QSize(560, 420));
  // 100CANON appears under two headings, 2 photos added and 3 skipped, which together make its 5.
  // The single video is the one the fixture put beside them.
  EXPECT_EQ(ops->summaryReportText(),
            "Added\n    100CANON → Ada — 2 photos\n    101CANON → Beth — 3 photos\n\nSkipped\n    100CANON — 3 "
            "photos left in place\n\nNot imported\n    1 video or sidecar file — photos only, left in place\nYour source "
            "is untouched\n    Nothing was moved or deleted from the folder you imported from — every file was copied.\n");
  QStringList labels;
  for (auto* l : sheet->findChildren<OrvantaLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Import complete"));
  EXPECT_TRUE(labels.contains("5 photos filed into 2 folders."));
  EXPECT_TRUE(labels.contains("added 5 · merged 0 · replaced 0 · skipped 3"));
  // A picture is written only when the variable is set, so an ordinary run leaves no file behind.
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) sheet->grab().save(QString(out) + "/import-summary.png");
  ops->showImportSummarySheet();  // one at a time
  EXPECT_EQ(window.findChildren<QDialog*>().size(), 1);
  ops->closeImportSummary();
  EXPECT_EQ(ops->_importSummarySheet, nullptr);
}

}  // namespace
}  // namespace orvanta::test
