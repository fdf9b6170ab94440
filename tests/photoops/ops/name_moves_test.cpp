/*
 * Exercises renaming a person and moving photos from one name to another, where the list changes
 * at once and the folders follow later. A request first passes its guards and usually a question
 * sheet, which the test answers through answers and can inspect or alter through onSheet. The disk
 * work then waits on renameQueue, so finishMoves() has to run before folders, backup paths or
 * payloads are checked. Tokens and _folderMovesInFlight show that a move is pending and must be
 * released when it ends, whether it worked or not.
 */
#include <gmock/gmock.h>

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>

#include "kit/name_picker.h"
#include "photo_ops_fixture.h"

namespace orvanta::test {
namespace {

// Every view of a sheet's accessory lies inside it, none over another, and
// each text shows whole in this system's fonts.
void expectLaidOutWhole(QWidget* accessory) {
  // Only direct children are compared, because a nested widget's geometry is relative to its own
  // parent and could not be held against the accessory's rectangle.
  const QList<QWidget*> views = accessory->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* v : views) {
    EXPECT_TRUE(accessory->rect().contains(v->geometry())) << v->metaObject()->className();
    for (QWidget* other : views)
      if (other != v) EXPECT_FALSE(v->geometry().intersects(other->geometry()));
    if (auto* l = qobject_cast<QLabel*>(v)) {
      // Wrapped text is cut off at the bottom and single-line text at the side, so the first is
      // checked by the height it needs at its width and the second by its width.
      if (l->wordWrap())
        EXPECT_LE(l->heightForWidth(l->width()), l->height()) << l->text().toStdString();
      else
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
    }
  }
}

using ::testing::ElementsAre;

// Starts each test with two people and one known tag that is switched off. Ada has two photos in
// her plain folder and one in Ada_PROOF, which make the 3 in her row. Beth has one folder whose
// highest number is 42, so photos merged into it start at 43.
class NameMoves : public PhotoOpsFixture {
 protected:
  void SetUp() override {
    PhotoOpsFixture::SetUp();
    list._suffixes = {{"Proof", "_PROOF", false}};
    list._rows = {{"Ada", "", "3", ""}, {"Beth", "", "2", ""}};
    // Each file holds its own relative path, so a test can tell after a move which source a file
    // came from.
    for (const char* f : {"Ada/Ada_0001.jpg", "Ada/Ada_0002.CR3", "Ada_PROOF/Ada_PROOF_0001.jpg",
                          "Beth/Beth_0041.jpg", "Beth/Beth_0042.jpg"})
      touch(target + "/" + f, f);
  }
  // Runs the queued folder jobs, then what they hand back to the main thread.
  void finishMoves() {
    // The order matters: until the queued jobs have run, they have handed nothing back for the
    // clock to deliver.
    runRenameQueue();
    clock.runReady();
  }
  std::vector<QCheckBox*> boxes(const Sheet& s) const {
    auto list = s.accessory->findChildren<QCheckBox*>();
    return {list.begin(), list.end()};
  }
};

TEST_F(NameMoves, AnEditThatChangesNothingOnDiskChangesNothing) {
  // All three come down to Ada once case and the known tag are ignored. No question is asked, and
  // the table is reloaded so that the row shows its own name again.
  for (const char* typed : {"ada", "Ada_PROOF", "ADA"}) {
    steps.clear();
    ops->confirmInlineRenameOfRow(0, typed);
    EXPECT_TRUE(sheets.empty()) << typed;
    EXPECT_THAT(steps, ElementsAre("reloadTable"));
  }
  EXPECT_EQ(list._rows[0][0], "Ada");
}

TEST_F(NameMoves, RenamingANameTakesItsFoldersAndTheirTagsAlong) {
  // 1000 answers with the first button of the sheet and 1001 with the second.
  answers = {1000};
  ops->confirmInlineRenameOfRow(0, "Cleo");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Rename “Ada” to “Cleo”?");
  // Two photos in Ada and one in Ada_PROOF make the 3. The tagged folder counts although its tag
  // is switched off in the list.
  EXPECT_EQ(sheets[0].message,
            "“Ada” has 3 photos on this computer in 2 folders. The folders and every photo inside will "
            "be renamed to “Cleo” too. The backup copy follows, and Orvanta Media is told about the "
            "rename.");
  EXPECT_EQ(sheets[0].buttons, QStringList({"Rename Folder & Photos", "Cancel"}));
  // The list changes at once; the disk follows on the rename queue.
  EXPECT_EQ(list._rows[0][0], "Cleo");
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(statuses.last(), "neutral: Renaming “Ada” to “Cleo” in the background…");
  // One token and one in-flight count are held from the request until the job has ended; both are
  // checked again after finishMoves().
  ASSERT_EQ(tokens.size(), 1);
  EXPECT_TRUE(tokens[0].startsWith("folder-move:"));
  EXPECT_EQ(ops->_folderMovesInFlight, 1);
  EXPECT_TRUE(QFileInfo::exists(target + "/Ada"));
  finishMoves();
  // No folder of the new name existed, so the photos keep their numbers and only the name part
  // changes. Renumbering is needed only when photos join others.
  EXPECT_EQ(entries(target), QStringList({"Beth", "Cleo", "Cleo_PROOF"}));
  EXPECT_EQ(entries(target + "/Cleo"), QStringList({"Cleo_0001.jpg", "Cleo_0002.CR3"}));
  EXPECT_EQ(entries(target + "/Cleo_PROOF"), QStringList({"Cleo_PROOF_0001.jpg"}));
  EXPECT_TRUE(tokens.isEmpty());
  EXPECT_EQ(ops->_folderMovesInFlight, 0);
  ASSERT_EQ(relocated.size(), 1u);
  EXPECT_EQ(relocated[0].size(), 3u);
  // Backups are pointed at the new paths before they copy again.
  EXPECT_LT(steps.indexOf("processBackupQueue"), steps.indexOf("rescanOutputFolders"));
  EXPECT_EQ(statuses.last(), "good: Moved 3 photos to \"Cleo\" · renames syncing to Orvanta Media.");
}

TEST_F(NameMoves, CancellingARenameLeavesTheRow) {
  answers = {1001};
  ops->confirmInlineRenameOfRow(0, "Cleo");
  EXPECT_EQ(list._rows[0][0], "Ada");
  EXPECT_EQ(statuses.last(), "neutral: Rename cancelled — “Ada” is unchanged.");
  // Cancelling must leave no job behind, or the folders would still be renamed later under an
  // unchanged row.
  EXPECT_TRUE(renameQueue.empty());
}

TEST_F(NameMoves, RenamingOntoAnotherRowMergesAndTheEditedRowGoes) {
  answers = {1000};
  // The lower-case text still finds the row Beth. The question quotes it as typed, while the row
  // and the folder keep their own spelling.
  ops->confirmInlineRenameOfRow(0, "beth");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].message, "“beth” already has a row. Ada’s 3 photos will move into beth’s folders — merged, never "
                               "overwritten — and this row goes away. The backup copy follows, and Orvanta Media is "
                               "told about the move.");
  EXPECT_EQ(sheets[0].buttons, QStringList({"Merge Photos", "Cancel"}));
  // With Ada's row gone, Beth moves up to index 0, and that is the row selected afterwards.
  ASSERT_EQ(list._rows.size(), 1u);
  EXPECT_EQ(list._rows[0][0], "Beth");
  EXPECT_TRUE(steps.contains("afterRowMutationSelect 0"));
  finishMoves();
  // Numbered on after the highest in Beth's folder, one number per frame.
  EXPECT_EQ(entries(target + "/Beth"),
            QStringList({"Beth_0041.jpg", "Beth_0042.jpg", "Beth_0043.jpg", "Beth_0044.CR3"}));
  // Beth had no _PROOF folder to merge with, so this photo keeps number 1.
  EXPECT_EQ(entries(target + "/Beth_PROOF"), QStringList({"Beth_PROOF_0001.jpg"}));
  EXPECT_FALSE(QFileInfo::exists(target + "/Ada"));
}

TEST_F(NameMoves, DraggingANameOntoAnotherAsksWithTheTaggedFoldersTicked) {
  list._suffixes.push_back({"Stage", "_STAGE", false});
  selected = 0;
  onSheet = [](const Sheet& s) {
    expectLaidOutWhole(s.accessory);
    // Unticks the tagged folder while the sheet is open, before the answer is taken, so the move
    // has to read the boxes as the operator left them.
    for (QCheckBox* b : s.accessory->findChildren<QCheckBox*>())
      if (b->text().startsWith("_PROOF")) b->setChecked(false);
  };
  answers = {1000};
  ops->promptMoveFromRow(0, QString("Beth"), true);
  ASSERT_EQ(sheets.size(), 1u);
  const Sheet& s = sheets[0];
  EXPECT_EQ(s.title, "Move Ada's photos into \"Beth\"?");
  EXPECT_EQ(s.message, "3 photos from \"Ada\" (plus any tagged folders ticked below) will move into \"Beth\" — merged, "
                       "never overwritten.\n\nThis came from dragging one name onto another. If that wasn't intended, "
                       "press Escape.");
  EXPECT_EQ(s.buttons, QStringList({"Move 3 Photos", "Cancel"}));
  EXPECT_EQ(s.destructive, 0);
  finishMoves();
  EXPECT_EQ(list._rows.size(), 2u) << "this path never removes the source row";
  EXPECT_EQ(selected, 1);
  // Ada's two untagged photos join the two Beth already had.
  EXPECT_EQ(entries(target + "/Beth").size(), 4);
  EXPECT_EQ(entries(target + "/Ada_PROOF"), QStringList({"Ada_PROOF_0001.jpg"})) << "unticked: stays";
}

// Frames shot RAW+JPEG dragged onto a person with photos: each frame keeps
// its two files under one number, and the backups and the online side are
// told of each file's new path.
TEST_F(NameMoves, DraggingRawAndJpegFramesOntoAPersonKeepsEachPairUnderOneNumber) {
  // Together with the set-up files these make three frames of two files each. The third has an
  // upper-case JPG, so the test also shows that an extension keeps its case.
  for (const char* f : {"Ada/Ada_0001.CR3", "Ada/Ada_0002.jpg", "Ada/Ada_0003.CR3", "Ada/Ada_0003.JPG"})
    touch(target + "/" + f, f);
  answers = {1000};
  ops->promptMoveFromRow(0, QString("Beth"));
  finishMoves();
  // Beth's highest number is 42, so the three frames become 43, 44 and 45, and both files of a
  // frame take the same number.
  EXPECT_EQ(entries(target + "/Beth"),
            QStringList({"Beth_0041.jpg", "Beth_0042.jpg", "Beth_0043.CR3", "Beth_0043.jpg", "Beth_0044.CR3",
                         "Beth_0044.jpg", "Beth_0045.CR3", "Beth_0045.JPG"}));
  QFile moved(target + "/Beth/Beth_0043.jpg");
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
  // The content proves that 43 really is Ada's first frame, which the new name alone could not
  // show.
  EXPECT_EQ(moved.readAll(), "Ada/Ada_0001.jpg");
  ASSERT_EQ(relocated.size(), 1u);
  // The two sides are told separately, the backups through relocated and the online side through
  // the payloads' pairs. Both are brought to the same "old → new" form, so one list of six moves
  // can be checked against each.
  QStringList backedUp, online;
  for (const auto& [from, to] : relocated[0]) backedUp << QFileInfo(from).fileName() + " → " + QFileInfo(to).fileName();
  for (const QVariantMap& info : payloads)
    for (const QVariant& pair : info.value("pairs").toList())
      online << QFileInfo(pair.toList().value(0).toString()).fileName() + " → " +
                    QFileInfo(pair.toList().value(1).toString()).fileName();
  for (const char* moved : {"Ada_0001.CR3 → Beth_0043.CR3", "Ada_0001.jpg → Beth_0043.jpg",
                            "Ada_0002.CR3 → Beth_0044.CR3", "Ada_0002.jpg → Beth_0044.jpg",
                            "Ada_0003.CR3 → Beth_0045.CR3", "Ada_0003.JPG → Beth_0045.JPG"}) {
    EXPECT_TRUE(backedUp.contains(moved)) << moved << " in " << backedUp.join(", ").toStdString();
    EXPECT_TRUE(online.contains(moved)) << moved << " in " << online.join(", ").toStdString();
  }
}

TEST_F(NameMoves, TheSuffixBoxesOfTheSheet) {
  list._suffixes.push_back({"Stage", "_STAGE", false});
  std::vector<std::pair<QString, bool>> seen;
  QRectF field;
  // Only looks at the sheet. No answer is set, so the call ends as cancelled and nothing may be
  // queued.
  onSheet = [&](const Sheet& s) {
    for (QCheckBox* b : s.accessory->findChildren<QCheckBox*>()) seen.emplace_back(b->text(), b->isChecked());
    expectLaidOutWhole(s.accessory);
    auto* edit = s.accessory->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Ada");
  };
  // Without a given destination the sheet offers a text field that starts with the current name,
  // and no button is marked as destructive, hence the -1.
  ops->promptMoveFromRow(0, std::nullopt);
  EXPECT_EQ(sheets[0].title, "Rename / Move Photos");
  EXPECT_EQ(sheets[0].buttons, QStringList({"Rename", "Cancel"}));
  EXPECT_EQ(sheets[0].destructive, -1);
  // A tagged folder that holds photos starts ticked, and one without photos starts unticked.
  EXPECT_THAT(seen, ElementsAre(std::make_pair(QString("_PROOF   (1 photo)"), true),
                                std::make_pair(QString("_STAGE   (no photos)"), false)));
  EXPECT_TRUE(renameQueue.empty()) << "cancelled";
}

TEST_F(NameMoves, ANewNameMakesARowOnlyWhenPhotosStayBehind) {
  // With no tags listed only the plain folder moves. Ada_PROOF stays, so Ada keeps her row and
  // Carla gets a new one directly below it.
  ops->movePhotosFromRow(0, "Carla", {});
  ASSERT_EQ(list._rows.size(), 3u);
  EXPECT_EQ(list._rows[1], (OrvantaGridRow{"Carla", "", "0", ""}));
  EXPECT_EQ(selected, 1);
  finishMoves();
  EXPECT_EQ(statuses.last(), "good: Moved 2 photos to \"Carla\" (new row added) · renames syncing to Orvanta Media.");
  EXPECT_TRUE(QFileInfo::exists(target + "/Ada_PROOF/Ada_PROOF_0001.jpg"));

  // Nothing left behind: the row itself takes the name.
  EXPECT_TRUE(ops->movePhotosFromRow(0, "Dora", {"_PROOF"}));
  EXPECT_EQ(list._rows[0][0], "Dora");
  finishMoves();
  EXPECT_EQ(entries(target + "/Dora_PROOF"), QStringList({"Dora_PROOF_0001.jpg"}));
}

TEST_F(NameMoves, SamePersonAndBlankTargetsChangeNothing) {
  EXPECT_FALSE(ops->movePhotosFromRow(0, "ada", {}));
  EXPECT_TRUE(statuses.isEmpty());
  EXPECT_FALSE(ops->movePhotosFromRow(0, "  ", {}));
  EXPECT_FALSE(ops->movePhotosFromRow(0, "Ada_PROOF", {}));
  // Three refusals leave a single status. The tagged spelling looks like another name, so it is
  // explained; the change of case and the blank name end without a word.
  EXPECT_THAT(statuses, ElementsAre("neutral: \"Ada\" and \"Ada_PROOF\" are the same person — nothing to move."));
  EXPECT_TRUE(renameQueue.empty());
  EXPECT_EQ(list._rows[0][0], "Ada");
}

TEST_F(NameMoves, TheMoveSheetsGuardsAndItsPicker) {
  // Each call is meant to meet one guard: an open import, then a missing target, then a person
  // without a folder. The flag and the target are put back in between, or the earlier guard would
  // answer again.
  ops->_importActive = true;
  ops->beginMovePhotosForModelRow(0);
  ops->_importActive = false;
  target.clear();
  ops->beginMovePhotosForModelRow(0);
  target = dir + "/Pictures/Gala";
  list._rows.push_back({"Cleo", "", "0", ""});
  ops->beginMovePhotosForModelRow(2);
  EXPECT_THAT(alerts, ElementsAre("Finish the current job first | An import or a split is open. Finish or cancel it, "
                                  "then move the photos.",
                                  "No Target Folder | Choose a Target Folder first — a move takes photos from one "
                                  "folder inside it to another.",
                                  "Nothing to move | There is no folder for \"Cleo\" on this computer yet."));
  QStringList labels;
  onSheet = [&](const Sheet& s) {
    if (auto* p = qobject_cast<OrvantaSplitNamePicker*>(s.accessory)) {
      for (int i = 0; i < p->numberOfRows(); ++i) labels << p->labelForRow(i);
      // Spaces and lower case make sure that the typed name is trimmed and compared without case
      // before it is found to be Ada's own.
      p->field()->setText("  ada ");
    }
  };
  answers = {1000};
  alerts.clear();
  // The list counts Ada's 25 photos under an earlier target too; they stay.
  list._rows[0][2] = "28";
  ops->beginMovePhotosForModelRow(0);
  EXPECT_EQ(sheets[0].title, "Move Ada's photos to…");
  // The 3 is what the target holds, two photos in Ada and one in Ada_PROOF, and not the 28 from
  // the row.
  EXPECT_TRUE(sheets[0].message.startsWith("Every photo of \"Ada\" in the Target Folder “Gala” (3) moves."))
      << sheets[0].message.toStdString();
  EXPECT_EQ(sheets[0].buttons, QStringList({"Next…", "Cancel"}));
  // Ada is not offered as her own destination, and Cleo, who has no photos, is listed without a
  // count.
  EXPECT_EQ(labels, QStringList({"Beth   ·   2 photos", "Cleo"}));
  EXPECT_THAT(alerts, ElementsAre("Same person | Those are already this name's photos. Choose a different name."));
}

TEST_F(NameMoves, AFolderThatCannotMoveIsOneAlertAndTheListKeepsItsName) {
  // Replaces the disk step with one that does nothing but report a folder error, so the failure is
  // staged without changing real permissions.
  ops->hooks().carryOutOperation = [](const orvanta::tether::OperationJournal&) {
    orvanta::tether::JournalOutcome outcome;
    outcome.folderError = "Permission denied";
    return outcome;
  };
  ops->performInlineRenameOfRow(0, "Cleo", -1);
  finishMoves();
  EXPECT_THAT(alerts, ElementsAre("Move Problem | Permission denied"));
  EXPECT_EQ(list._rows[0][0], "Cleo");
  // A failed move has to release its token and its count as well, or it would look as if it were
  // still running.
  EXPECT_TRUE(tokens.isEmpty());
  EXPECT_EQ(ops->_folderMovesInFlight, 0);
}

TEST_F(NameMoves, MovesStayClosedWhileAnImportOrSplitIsOpen) {
  // The split flag is tried here on two other ways in, the drag and the edited row. Each must give
  // its own alert before a sheet opens or the row changes.
  ops->_splitActive = true;
  ops->promptMoveFromRow(0, QString("Beth"));
  ops->confirmInlineRenameOfRow(0, "Cleo");
  EXPECT_TRUE(sheets.empty());
  EXPECT_EQ(alerts.size(), 2);
  EXPECT_EQ(list._rows[0][0], "Ada");
}

}  // namespace
}  // namespace orvanta::test
