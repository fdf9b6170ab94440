/*
 * Checks how the list of people and the folders on disk are kept in step: a rescan folds rows that
 * mean the same person and adds rows for new folders, a target change asks its questions first,
 * and a rename moves images and reports the old and new paths. The fixture gives the station hooks
 * onto its own list, selection and counters, so a test sets those members, calls the station and
 * reads them back. The last test needs no station and compares the folds with slower row-by-row
 * searches on random lists.
 */
#include <QDir>
#include <QFile>

#include <random>

#include "base/text.h"
#include "list/core/grid_row.h"
#include "platform/notifications/notification_center.h"
#include "station_fixture.h"
#include "tether/core/target_rescans.h"

namespace {

QStringList namesOf(const std::vector<OrvantaGridRow>& rows) {
  QStringList out;
  for (const auto& r : rows) out << QString::fromStdString(r.empty() ? "<none>" : r[0]);
  return out;
}

}  // namespace

// The rescans over a list of rows and a temporary target folder.
class RescanTest : public StationTest {
 public:
  void SetUp() override {
    StationTest::SetUp();
    // The hooks read the members when called, so a test may change target, list or backups at any
    // point and the station sees the new value.
    auto& h = station->hooks();
    h.rows = [this] { return &list; };
    // Returned by reference, because a fold has to move the selection when rows disappear.
    h.selectedRow = [this]() -> long& { return selected; };
    h.targetDir = [this] { return target; };
    // The tag is six characters long; a name without it comes back unchanged.
    h.baseNameByStrippingTags = [](const QString& n) {
      return n.endsWith("_Stage") ? n.left(n.size() - 6) : n;
    };
    h.saveGridToDisk = [this] { ++saves; };
    h.backupsWaiting = [this] { return backups; };
    h.cloudSyncOn = [] { return true; };
    h.cloudQueued = [this] { return uploads; };
  }
  std::vector<OrvantaGridRow> list;
  long selected = -1;
  int saves = 0;
  long backups = 0, uploads = 0;
};

TEST_F(RescanTest, SameNameRowsFoldIntoTheFirstWithTheirNotesAndExclusions) {
  list = {{"Anna", "x", "0", ""}, {"Bob", "", "0", ""}, {"Anna", "y", "0", "", "skip:b1"}};
  // The selected row is the one that gets folded away, so the selection has to follow the person
  // to row 0.
  selected = 2;
  station->rescanTargetFolderAddingNew(true, true);
  EXPECT_EQ(namesOf(list), (QStringList{"Anna", "Bob"}));
  EXPECT_EQ(list[0][1], "x · y");
  EXPECT_EQ(selected, 0);
  // Exclusions apply per name: the folded row's stay with the person.
  EXPECT_EQ(orvantaRowSkipSet(list[0]), (OrvantaSkipSet{"b1"}));
  EXPECT_EQ(lastStatus(), "Scan done — counts refreshed · 1 tagged row folded into their names");
  // Folding and counting together save the list once.
  EXPECT_EQ(saves, 1);

  list = {{"A", "a1"}, {"A", "a2"}, {"A", "a3"}};
  EXPECT_EQ(orvanta::tether::foldSameNameRows(list, selected), 2);
  EXPECT_EQ(list.size(), 1u);
  // Rows fold from the bottom up: a3 joins a1 first, then a2, so the notes do not stand in list
  // order.
  EXPECT_EQ(list[0][1], "a1 · a3 · a2");

  // The placeholder name, empty names and rows without cells stand for no one in particular, so
  // equal ones stay separate.
  list = {{"New name"}, {"New name"}, {""}, {""}, {}};
  EXPECT_EQ(orvanta::tether::foldSameNameRows(list, selected), 0);
}

TEST_F(RescanTest, TagVariantsFoldIntoTheirBaseRow) {
  list = {{"Anna_Stage", "gown", "0", "", "skip:om"}, {"Anna", "", "0", ""}};
  // The tagged row is above its base. Removing row 0 moves Anna from row 1 to row 0, so the
  // selection ends at 0 again, now on the base row.
  selected = 0;
  station->rescanTargetFolderAddingNew(true, false);
  EXPECT_EQ(namesOf(list), QStringList{"Anna"});
  // The tag is kept in front of the note, as the row that carried it is gone.
  EXPECT_EQ(list[0][1], "[_Stage] gown");
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(orvantaRowSkipSet(list[0]), (OrvantaSkipSet{"om"}));
  EXPECT_EQ(lastStatus(), "1 tagged row folded into their names — tags now file under the person.");

  // Without a row for the base name there is nothing to fold into, and the tagged row stays.
  list = {{"Anna_Stage", "gown"}};
  EXPECT_EQ(orvanta::tether::foldTagVariantRowsIntoBases(list, selected, [](std::string_view n) {
              return std::string(n.size() > 6 && n.substr(n.size() - 6) == "_Stage" ? n.substr(0, n.size() - 6) : n);
            }),
            0);
}

// The folder of a name too long for one, cut to fit, is that name's: a
// rescan adds no row for it.
TEST_F(RescanTest, TheCutFolderOfALongNameIsNoNewName) {
  // At 170 letters the name gets a shortened folder, so comparing folder names with row names
  // directly would take it for a new person.
  const std::string longName = std::string(170, 'L');
  touch(target + "/" + QString::fromStdString(orvanta_fitted_folder_name(longName)) + "/x_0001.JPG");
  list = {{longName, "", "0", ""}};
  station->rescanTargetFolderAddingNew(true, true);
  EXPECT_EQ(namesOf(list), QStringList{QString::fromStdString(longName)});
  EXPECT_EQ(station->namesThatWouldBeAdoptedFrom(target), 0);
}

// The folder beside a file lying where a person's folder would be is that
// person's: a rescan adds no row for it, and where nobody has the name yet
// the row is the person's, not the folder's.
TEST_F(RescanTest, TheFolderBesideAFileInTheWayIsNoNewName) {
  for (const char* inTheWay : {"Zoë", "Lou"}) {
    // Opening for writing creates an empty file, which is enough to occupy the name. It is closed
    // again at the end of each turn.
    QFile f(target + "/" + inTheWay);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  touch(target + "/Zoë (2)/Zoë (2)_0001.JPG");
  touch(target + "/Lou (2)/Lou (2)_0001.JPG");
  list = {{"Zoë", "", "0", ""}};
  // Both folders end in (2), but Zoë already has a row, so one name is left to adopt. It is
  // counted and added as Lou, without the number.
  EXPECT_EQ(station->namesThatWouldBeAdoptedFrom(target), 1);
  station->rescanTargetFolderAddingNew(true, true);
  EXPECT_EQ(namesOf(list), (QStringList{"Zoë", "Lou"}));
}

TEST_F(RescanTest, NameFoldersOnDiskBecomeRows) {
  touch(target + "/Anna/Anna_0001.JPG");
  // The tag is stripped before names are compared, so this folder belongs to Anna and adds no row.
  touch(target + "/Anna_Stage/Anna_Stage_0001.CR3");  // RAW files are images
  touch(target + "/anna/x.jpg");                      // letter case counts
  touch(target + "/.hidden/x.jpg");
  touch(target + "/Notes/readme.txt");
  list = {};
  station->rescanTargetFolderAddingNew(true, true);
  EXPECT_EQ(namesOf(list), (QStringList{"Anna", "anna"}));
  EXPECT_EQ(list[0], (OrvantaGridRow{"Anna", "", "0", ""}));
  EXPECT_EQ(lastStatus(), "Scan: 2 new names added, counts refreshed");
  // The count of names to adopt follows the same rules as the rescan, so nothing is left right
  // after one.
  EXPECT_EQ(station->namesThatWouldBeAdoptedFrom(target), 0);

  // Without a target folder, or one that is not there: nothing at all.
  const auto before = statuses.size();
  target = root + "/missing";
  station->rescanTargetFolderAddingNew(true, true);
  EXPECT_EQ(statuses.size(), before);
  target.clear();
  // This call tells the operator that no target is set, where the one above stays silent.
  station->rescanTargetFolder();
  EXPECT_EQ(alerts.back(), "No Target Folder|Choose a Target Folder first.");
}

TEST_F(RescanTest, TheTargetChangeQuestionSaysWhatChanges) {
  const QString next = root + "/Next";
  QDir().mkpath(next);
  // The sheet count of 1 further down shows that this call asked nothing.
  EXPECT_TRUE(station->confirmTargetFolderChangeTo(target));  // the current one
  list = {{"Anna", "", "1", ""}};
  EXPECT_TRUE(station->hooks().targetDir().size() > 0);
  // 1001 is the second button, which keeps the current folder; 1000 is the first.
  answerSheet = [] { return 1001L; };
  EXPECT_FALSE(station->confirmTargetFolderChangeTo(next));
  ASSERT_EQ(sheetRequests.size(), 1u);
  EXPECT_EQ(sheetRequests[0].title, "Change the target folder?");
  EXPECT_EQ(sheetRequests[0].buttons, (QStringList{"Change Folder", "Keep Current Folder"}));
  EXPECT_TRUE(sheetRequests[0].message.startsWith(
      "The Count column shows photos in the CURRENT target folder, so it will read 0 after the change: 1 name that "
      "shows 1 photo today will look empty."));

  // With no rows there are no counts to lose, so the message holds the waiting transfers and
  // nothing about the Count column.
  list = {};
  backups = 3;
  uploads = 2;
  answerSheet = [] { return 1000L; };
  EXPECT_TRUE(station->confirmTargetFolderChangeTo(next));
  EXPECT_EQ(sheetRequests[1].message,
            "3 photos are still waiting to be backed up, and 2 to upload to Orvanta Media. They will still be sent "
            "from \"" + QFileInfo(target).fileName() + "\".\n\nNew photos will be filed into the new folder from now on.");

  backups = uploads = 0;
  EXPECT_TRUE(station->confirmTargetFolderChangeTo(next));  // nothing to say: no sheet
  EXPECT_EQ(sheetRequests.size(), 2u);
  // With no current folder there is nothing to leave behind, and the change is accepted.
  target.clear();
  EXPECT_TRUE(station->confirmTargetFolderChangeTo(next));
}

TEST_F(RescanTest, ANewTargetIsToldToARunningWorkerOnceWithItsBarEscaped) {
  // The bar separates the fields of a worker command. Left as it is, the path would end at
  // "Shoot"; it is sent as %7C instead.
  target = root + "/Shoot|Jones";
  QDir().mkpath(target);
  station->targetFolderDidChange();  // no worker yet: nothing to tell
  connectAndWatch();
  station->targetFolderDidChange();
  std::vector<std::string> told;
  for (const auto& c : commands())
    if (c.rfind("SET_DOWNLOAD_DIR|", 0) == 0) told.push_back(c);
  const std::string expected = "SET_DOWNLOAD_DIR|" + (root + "/Shoot%7CJones").toStdString();
  // Comparing the whole list also proves that connecting sends no such command by itself and that
  // the change is told once.
  EXPECT_EQ(told, std::vector<std::string>{expected});
}

TEST_F(RescanTest, PhotosAlreadyInANewFolderAreOfferedAsABaseline) {
  const QString next = root + "/Next";
  for (int i = 1; i <= 5; ++i) touch(next + QString::asprintf("/IMG_%d.JPG", i));
  answerSheet = [] { return 1000L; };
  station->askUploadBaselineForNewTarget(next);
  ASSERT_EQ(sheetRequests.size(), 1u);
  EXPECT_TRUE(sheetRequests[0].message.startsWith("\"Next\" already holds 5 photos. "));
  // Accepting records the folder for which the baseline is still to be made.
  EXPECT_EQ(prefs->stringForKey("OrvantaUploadBaselinePendingRoot"), next);
  EXPECT_EQ(lastStatus(), "Orvanta Media will send new photos only — the 5 photos already here stay on this computer.");

  const QString spread = root + "/Spread";
  // Photos in subfolders count too, RAW files included: 3 and 2 make the 5 in 2 folders of the
  // message.
  for (int i = 1; i <= 3; ++i) touch(spread + QString::asprintf("/Anna/A_%d.JPG", i));
  for (int i = 1; i <= 2; ++i) touch(spread + QString::asprintf("/Bob/B_%d.CR3", i));
  answerSheet = [] { return 1001L; };
  station->askUploadBaselineForNewTarget(spread);
  EXPECT_TRUE(sheetRequests[1].message.startsWith("\"Spread\" already holds 5 photos in 2 folders. "));
  EXPECT_EQ(prefs->stringForKey("OrvantaUploadBaselinePendingRoot"), next);  // unchanged

  // No photo was put into this folder, so there is nothing to ask and the sheet count stays at 2.
  station->askUploadBaselineForNewTarget(root + "/Empty");
  EXPECT_EQ(sheetRequests.size(), 2u);
}

// Person-folder rename on temporary folders.
class RenameTest : public RescanTest {
 public:
  void SetUp() override {
    RescanTest::SetUp();
    // The notification centre is shared by the process and the handler holds this fixture, so the
    // token is kept for TearDown(). Without the removal a later notification would reach a
    // destroyed object.
    token = OrvantaNotificationCenter::defaultCenter().addObserver(
        "OrvantaOnlineFilesRelocated", this, [this](const OrvantaNotification& n) { relocated.push_back(n.userInfo); });
    // Records the pairs and reports completion at once, so whatever the station does after the
    // backup has moved runs within the same call.
    station->hooks().relocateBackupForPairs = [this](const std::vector<std::pair<QString, QString>>& p,
                                                     std::function<void()> mirrored) {
      backupPairs = p;
      if (mirrored) mirrored();
    };
  }
  void TearDown() override {
    OrvantaNotificationCenter::defaultCenter().removeObserver(token);
    RescanTest::TearDown();
  }
  // Hidden files are listed and subfolders are not. Sorting by name lets the tests compare whole
  // lists.
  QStringList entries(const QString& dir) const { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
  quint64 token = 0;
  std::vector<QVariantMap> relocated;
  std::vector<std::pair<QString, QString>> backupPairs;
};

TEST_F(RenameTest, AFolderAndItsImagesTakeTheNewName) {
  touch(target + "/Anna/Anna_0001.jpg");
  touch(target + "/Anna/Anna_0001.CR3");
  touch(target + "/Anna/notes.txt");
  // The spaces around the typed name are trimmed before it is used.
  station->applyFolderRenameFrom(target + "/Anna", "  Anne ");
  EXPECT_EQ(entries(target + "/Anne"), (QStringList{"Anne_0001.CR3", "Anne_0001.jpg", "notes.txt"}));
  EXPECT_FALSE(QFileInfo::exists(target + "/Anna"));
  // The text file moves along under its old name and is not counted.
  EXPECT_EQ(lastStatus(), "Renamed folder to \"Anne\" (2 photos updated).");
  ASSERT_EQ(relocated.size(), 1u);
  EXPECT_EQ(relocated[0].value("folderName").toString(), "Anne");
  EXPECT_EQ(relocated[0].value("sourceFolder").toString(), "Anna");
  const QVariantList pairs = relocated[0].value("pairs").toList();
  ASSERT_EQ(pairs.size(), 2);
  // Each pair is the old path followed by the new one. The RAW comes first because the images are
  // taken in name order.
  EXPECT_EQ(pairs[0].toStringList(), (QStringList{target + "/Anna/Anna_0001.CR3", target + "/Anne/Anne_0001.CR3"}));
  EXPECT_EQ(backupPairs.size(), 2u);
}

TEST_F(RenameTest, MergingIntoAnExistingFolderNumbersOnAndKeepsWhatIsLeft) {
  for (int i = 1; i <= 7; ++i) touch(target + QString::asprintf("/Bob/Bob_%04d.jpg", i));
  touch(target + "/Anna/Anna_0001.jpg");
  touch(target + "/Anna/Anna_0001.CR3");
  touch(target + "/Anna/Anna_0002.JPG");
  QString error;
  // Bob's folder ends at 0007, so Anna's first frame becomes 0008 for both its files and the
  // second 0009. The result counts files, hence 3. Each extension keeps its letter case.
  EXPECT_EQ(station->renameFolderAt(target + "/Anna", "Bob", &error), 3);
  EXPECT_TRUE(error.isEmpty());
  // Frame by frame in listing order; a RAW and its JPEG keep one number.
  EXPECT_TRUE(QFile::exists(target + "/Bob/Bob_0008.CR3"));
  EXPECT_TRUE(QFile::exists(target + "/Bob/Bob_0008.jpg"));
  EXPECT_TRUE(QFile::exists(target + "/Bob/Bob_0009.JPG"));
  EXPECT_FALSE(QFileInfo::exists(target + "/Anna"));
  EXPECT_EQ(relocated.back().value("sourceFolder").toString(), "Anna");

  // A hidden file keeps the old folder: no "sourceFolder".
  touch(target + "/Cara/Cara_0001.jpg");
  touch(target + "/Cara/.DS_Store");
  EXPECT_EQ(station->renameFolderAt(target + "/Cara", "Bob", &error), 1);
  EXPECT_TRUE(QFileInfo::exists(target + "/Cara/.DS_Store"));
  EXPECT_FALSE(relocated.back().contains("sourceFolder"));

  // An empty folder merged: removed, nothing relocated.
  QDir().mkpath(target + "/Dan");
  // The count is remembered because the two merges above have already sent notifications.
  const auto notes = relocated.size();
  EXPECT_EQ(station->renameFolderAt(target + "/Dan", "Bob", &error), 0);
  EXPECT_FALSE(QFileInfo::exists(target + "/Dan"));
  EXPECT_EQ(relocated.size(), notes);
}

TEST_F(RenameTest, RefusedNamesAndFoldersOutsideTheTarget) {
  touch(target + "/Anna/Anna_0001.jpg");
  struct Case {
    const char* typed;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"Anna", "That is already the folder's name."},
      {"   ", "Please enter a valid name."},
      {"", "Please enter a valid name."},
  };
  for (const auto& c : cases) {
    station->applyFolderRenameFrom(target + "/Anna", QString::fromUtf8(c.typed));
    EXPECT_EQ(alerts.back(), QStringLiteral("Rename Failed|") + c.error) << c.typed;
  }
  // The same name in another Unicode composition is the same name.
  touch(target + QString::fromUtf8("/Ren\u00E9e/x.jpg"));
  // One name uses a single code point for é, the other an e followed by a combining accent. The
  // comparison has to treat them as equal, or the folder would be renamed to what looks like its
  // own name.
  station->applyFolderRenameFrom(target + QString::fromUtf8("/Ren\u00E9e"), QString::fromUtf8("Rene\u0301e"));
  EXPECT_EQ(alerts.back(), "Rename Failed|That is already the folder's name.");

  // "/" is cleaned into the name.
  station->applyFolderRenameFrom(target + "/Anna", "Anna/Lee");
  EXPECT_TRUE(QFile::exists(target + "/Anna-Lee/Anna-Lee_0001.jpg"));

  // Outside the target: renamed, but no relocation and no notification.
  const QString outside = root + "/Elsewhere/Zed";
  touch(outside + "/Zed_0001.jpg");
  // The rename to Anna-Lee above was inside the target and left entries here, so both lists are
  // emptied first.
  relocated.clear();
  backupPairs.clear();
  station->applyFolderRenameFrom(outside, "Zoe");
  EXPECT_TRUE(QFile::exists(root + "/Elsewhere/Zoe/Zoe_0001.jpg"));
  EXPECT_TRUE(relocated.empty());
  EXPECT_TRUE(backupPairs.empty());

  // A folder without images: renamed, 0 photos, no notification.
  QDir().mkpath(target + "/Empty");
  touch(target + "/Empty/readme.txt");
  station->applyFolderRenameFrom(target + "/Empty", "Void");
  EXPECT_EQ(lastStatus(), "Renamed folder to \"Void\" (0 photos updated).");
  EXPECT_TRUE(relocated.empty());
}

TEST_F(RenameTest, ThePrefixTestComparesCharactersOnly) {
  touch(target + "/Anna/Annabel_0001.jpg");
  touch(target + "/Anna/Other_0001.jpg");
  QString error;
  // Both files count because both change folder. Annabel_0001 begins with the letters Anna and
  // becomes Annebel_0001, with no regard to where the name ends, while Other_0001 keeps its name.
  EXPECT_EQ(station->renameFolderAt(target + "/Anna", "Anne", &error), 2);
  EXPECT_EQ(entries(target + "/Anne"), (QStringList{"Annebel_0001.jpg", "Other_0001.jpg"}));
}

namespace {

// The folds as written out step by step: for every row, a search of the rows
// before it. The one-pass folds must give the same rows, order and selection.
long searchedSameNameFolds(std::vector<OrvantaGridRow>& rows, long& selected) {
  long folds = 0;
  for (long l = long(rows.size()) - 1; l >= 1; --l) {
    // Taken before the test for missing cells, so cleanRowName() has to accept an empty row.
    const std::string name = orvanta::tether::cleanRowName(rows[l]);
    if (rows[l].empty() || rows[l][0].empty() || name == "untitled" || name == "New name") continue;
    long k = -1;
    // Stops at the topmost match, so with Anna in rows 0, 2 and 5 the last one folds into row 0,
    // not into row 2.
    for (long i = 0; i < l && k < 0; ++i)
      if (!rows[i].empty() && orvanta::tether::cleanRowName(rows[i]) == name) k = i;
    if (k < 0) continue;
    const std::string note = orvantaCell(rows[l], OrvantaGridColumn::Notes);
    if (!note.empty()) {
      const std::string mine = orvantaCell(rows[k], OrvantaGridColumn::Notes);
      orvantaSetCell(rows[k], OrvantaGridColumn::Notes, mine.empty() ? note : mine + " · " + note);
    }
    rows.erase(rows.begin() + l);
    // A selection on the folded row moves to the row that took it in; one below the gap moves up
    // by one.
    selected = selected == l ? k : selected > l ? selected - 1 : selected;
    ++folds;
  }
  return folds;
}

// Runs down to row 0 and searches the whole list, unlike the search above, because the base row
// may stand below its tagged one.
long searchedTagFolds(std::vector<OrvantaGridRow>& rows, long& selected, const orvanta::tether::TagStripper& strip) {
  long folds = 0;
  for (long t = long(rows.size()) - 1; t >= 0; --t) {
    if (rows[t].empty()) continue;
    const std::string n = orvanta::tether::cleanRowName(rows[t]), b = strip(n);
    // A name that is nothing but a tag has no base, and a name that strips to itself has no tag.
    if (b.empty() || b == n) continue;
    long k = -1;
    for (long i = 0; i < long(rows.size()) && k < 0; ++i)
      if (i != t && !rows[i].empty() && orvanta::tether::cleanRowName(rows[i]) == b) k = i;
    if (k < 0) continue;
    const std::string note = orvantaCell(rows[t], OrvantaGridColumn::Notes);
    if (!note.empty()) {
      // What the stripper took off the end is the tag: Anna_Stage against Anna leaves _Stage. This
      // relies on the base being the beginning of the name.
      const std::string tagged = "[" + n.substr(b.size()) + "] " + note;
      const std::string mine = orvantaCell(rows[k], OrvantaGridColumn::Notes);
      orvantaSetCell(rows[k], OrvantaGridColumn::Notes, mine.empty() ? tagged : mine + " · " + tagged);
    }
    rows.erase(rows.begin() + t);
    // With the base below the removed row, its index drops by one: tagged row 0 and base row 1 put
    // the selection on 0. With the base above, k stays as it is.
    selected = selected == t ? (k < t ? k : k - 1) : selected > t ? selected - 1 : selected;
    ++folds;
  }
  return folds;
}

}  // namespace

TEST(RowFolds, OnePassFoldsGiveWhatARowByRowSearchGives) {
  // Names that repeat, tagged names (one stripped only once, so a base row
  // can itself fold away), names that clean alike, rows without cells.
  const std::vector<std::string> names = {"Anna", "Bob", "Anna_Stage", "Anna_Stage_Stage", "New name", "",
                                          "Bo/b", "Bo:b", "Cleo", "Cleo_Stage", "untitled", "Bob_Stage"};
  // Stripping one tag at a time makes chains. In the order Anna, Anna_Stage, Anna_Stage_Stage the
  // last row folds into the second, which then folds into the first, and its note "n2" ends as
  // "[_Stage] [_Stage] n2". With the last two rows swapped, Anna_Stage goes first and the longer
  // name finds no base.
  const orvanta::tether::TagStripper once = [](std::string_view n) {
    return std::string(n.ends_with("_Stage") ? n.substr(0, n.size() - 6) : n);
  };
  // The fixed seed gives the same 300 lists on every run, so a round number in a failure can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<OrvantaGridRow> rows;
    const int n = int(random() % 14);
    for (int i = 0; i < n; ++i) {
      if (random() % 9 == 0) {
        rows.push_back({});
        continue;
      }
      // The row number in the note makes notes distinct, so a wrong joining order shows up.
      rows.push_back({names[random() % names.size()], random() % 2 ? "n" + std::to_string(i) : "", "0", ""});
    }
    // Covers -1 for no selection, each row, and n, one past the end. An empty list gets -1.
    long pickedA = n ? long(random() % (n + 2)) - 1 : -1, pickedB = pickedA;
    // The folds change rows and selection in place, so each side works on its own copy.
    auto a = rows, b = rows;
    ASSERT_EQ(orvanta::tether::foldSameNameRows(a, pickedA), searchedSameNameFolds(b, pickedB));
    ASSERT_EQ(a, b) << "round " << round;
    ASSERT_EQ(pickedA, pickedB) << "round " << round;
    // Runs on the lists left by the first fold, so the two folds are also tested one after the
    // other. Both sides start equal, as the checks above have just shown.
    ASSERT_EQ(orvanta::tether::foldTagVariantRowsIntoBases(a, pickedA, once), searchedTagFolds(b, pickedB, once));
    ASSERT_EQ(a, b) << "round " << round;
    ASSERT_EQ(pickedA, pickedB) << "round " << round;
  }
}
