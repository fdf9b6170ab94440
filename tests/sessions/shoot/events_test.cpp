// Switching album, opening a list, the event sheets' accessory, the New Shoot
// dialog and the launch question.
#include <QAbstractButton>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>

#include "shoot_fixture.h"

namespace {

using orvanta::test::ShootFixture;

// Searches the whole tree below the widget, not just its direct children, and returns the first
// button whose text is exactly the title, or null. Titles that end in "…" need that one character.
// Several tests click the result directly, so there a missing button ends the test run and not
// just one check.
QAbstractButton* buttonTitled(QWidget* w, const QString& title) {
  for (auto* b : w->findChildren<QAbstractButton*>())
    if (b->text() == title) return b;
  return nullptr;
}

QLabel* labelWithText(QWidget* w, const QString& text) {
  for (auto* l : w->findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

class AlbumSwitch : public ShootFixture {
 protected:
  void SetUp() override {
    ShootFixture::SetUp();
    seedShoot();
    // The album the shoot is in at the start. Id "1" is what a request is compared with, and the 3
    // waiting photos turn up in the text of the switch sheet.
    online.eventInfo = {{"albumId", "1"}, {"albumName", "Gala"}, {"waiting", qint64(3)}, {"renames", qint64(0)}};
  }
};

// The current album's id and an empty id are ignored without a word. A change that is held up,
// here by one photo still being filed, is answered with a sheet that tells the operator to wait.
TEST_F(AlbumSwitch, TheSameAlbumOrABlockedChangeDoesNothing) {
  sessions->requestAlbumSwitchTo("1", "Gala");
  sessions->requestAlbumSwitchTo("", "Nothing");
  EXPECT_TRUE(sheets.empty());
  filing = 1;
  sessions->requestAlbumSwitchTo("2", "Finals");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Not just yet");
}

TEST_F(AlbumSwitch, SwitchAlbumKeepsTheListAndOpensNewFoldersBesideTheOldOnes) {
  // Both legs on one drive.
  const QString drive = dir + "/media/anna/Card";
  // The two backup legs share one parent folder, so the new album's name can be given to one of
  // them only. The first gets "Finals", the second has to move on to "Finals 2". On the computer
  // "Finals" exists and holds a photo, which makes the new target "Finals 2" as well.
  QDir().mkpath(drive);
  backup->legForIndex(1).dir = drive + "/Gala";
  backup->legForIndex(2).dir = drive + "/Gala B";
  backup->legForIndex(1).enabled = backup->legForIndex(2).enabled = true;
  QDir().mkpath(dir + "/Pictures/Finals");
  touch(dir + "/Pictures/Finals/old.jpg");  // taken: the new target counts on
  // Answers are button codes: 1000 is the first button, 1001 the second, 1002 the third. The code
  // must be set before the request, which shows the sheet and acts on the answer in one go.
  answers = {1000};
  // Runs while the sheet is up, before its answer takes effect. The folder line has to name the
  // very folder that becomes the target afterwards, so its text and the later value of target are
  // checked against the same "Finals 2".
  onSheet = [this](const orvanta::test::SheetAnswer& s) {
    EXPECT_EQ(s.title, "Switch to “Finals”?");
    EXPECT_EQ(s.buttons, QStringList({"Switch Album", "Switch and Pull Event Data", "Cancel"}));
    ASSERT_NE(s.accessory, nullptr);
    EXPECT_EQ(s.accessory->size(), QSize(412, 60));  // folder line and export row
    EXPECT_EQ(sessions->_switchTargetValue->text(), "Computer | Finals 2");
  };
  sessions->requestAlbumSwitchTo("2", "Finals");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_TRUE(sheets[0].message.startsWith("New photos upload into “Finals” from now on. Photos already taken finish "
                                           "in “Gala” (3 still waiting to upload)."));
  // Switching without pulling leaves the names and the running number alone, so nothing goes into
  // History, as the empty archive list below confirms.
  EXPECT_EQ(list->_rows.size(), 3u);
  EXPECT_EQ(counter, "42");
  EXPECT_EQ(target, dir + "/Pictures/Finals 2");
  EXPECT_TRUE(QFileInfo(target).isDir());
  const QString b1 = backup->legForIndex(1).dir, b2 = backup->legForIndex(2).dir;
  EXPECT_NE(b1, b2);
  EXPECT_NE(b1, target);
  EXPECT_EQ(b1, drive + "/Finals");
  EXPECT_EQ(b2, drive + "/Finals 2");
  EXPECT_TRUE(QFileInfo(b2).isDir());
  EXPECT_TRUE(sessions->shootArchiveIdsNewestFirst().isEmpty());
  // The order counts: the old event is closed before the new album is selected.
  EXPECT_EQ(online.posted, QStringList({"OrvantaOnlineCloseEvent", "OrvantaOnlineSelectAlbumById"}));
  EXPECT_EQ(albumName, "Finals");
  EXPECT_EQ(albumId, "2");
  EXPECT_EQ(statuses.last(), "good: Now shooting into “Finals”. Photos already taken finish in “Gala”.");
}

TEST_F(AlbumSwitch, SwitchAndPullKeepsTheListInHistoryAndAsksForTheNewOne) {
  // Following is on before the switch. Afterwards it has to be off, with the wish to follow kept
  // in _followAfterPull, since the new album's list has been asked for but is not here yet.
  following = true;
  answers = {1001};
  sessions->requestAlbumSwitchTo("2", "Finals");
  EXPECT_TRUE(list->_rows.empty());
  // The list on screen is emptied, and exactly one archive entry holds what was there.
  EXPECT_EQ(sessions->shootArchiveIdsNewestFirst().size(), 1);
  EXPECT_TRUE(sessions->_followAfterPull);
  EXPECT_FALSE(following);
  EXPECT_EQ(online.posted.last(), "OrvantaPullPreorderListRequested");
  EXPECT_EQ(statuses.last(),
            "good: Now shooting into “Finals”. The previous list is kept in History, in the menu under the title.");
}

// Code 1002 is the third button, Cancel. The target stays, and the online side hears nothing,
// neither a close nor a selection.
TEST_F(AlbumSwitch, CancelSaysTheAlbumIsUnchanged) {
  answers = {1002};
  sessions->requestAlbumSwitchTo("2", "Finals");
  EXPECT_EQ(statuses.last(), "neutral: Album unchanged — still “Gala”.");
  EXPECT_EQ(target, dir + "/Pictures/Gala");
  EXPECT_TRUE(online.posted.isEmpty());
}

TEST_F(AlbumSwitch, TheFolderLineRefusesTheCurrentTarget) {
  onSheet = [this](const orvanta::test::SheetAnswer& s) {
    // The refusal raised by the first click is a sheet too and comes through this same function.
    // Without the title check it would run the clicks again for a sheet that has no such button.
    if (s.title != "Switch to “Finals”?") return;
    // The trailing slash makes the path differ as text but not as a folder, so the refusal must
    // not rest on a plain comparison of strings.
    chosenFolder = target + "/";
    buttonTitled(s.accessory, "Change…")->click();
    EXPECT_EQ(sheets.back().title, "That is the current album's folder");
    chosenFolder = dir + "/Elsewhere";
    // After a refusal the line can be used again. The label shows the short form, the tooltip the
    // full path, and the choice becomes the target once the switch is confirmed.
    buttonTitled(s.accessory, "Change…")->click();
    EXPECT_EQ(sessions->_switchTargetValue->text(), "Computer | Elsewhere");
    EXPECT_EQ(sessions->_switchTargetValue->toolTip(), dir + "/Elsewhere");
  };
  answers = {1000};
  sessions->requestAlbumSwitchTo("2", "Finals");
  EXPECT_EQ(target, dir + "/Elsewhere");
}

class OpenList : public ShootFixture {
 protected:
  // Writes the text as UTF-8 and returns the full path. The file is flushed and closed when f goes
  // out of scope, so it is complete before a test opens it.
  QString listFile(const QString& name, const QString& text) {
    const QString path = dir + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    return path;
  }
};

TEST_F(OpenList, AFileWithoutNamesChangesNothing) {
  seedShoot();
  // An empty file and a path that does not exist get the same sheet, and the three seeded names
  // stay.
  for (const QString& path : {listFile("empty.csv", ""), dir + "/missing.csv"}) {
    sheets.clear();
    sessions->requestOpenListAtPath(path);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].title, "No names in that file");
  }
  EXPECT_EQ(list->_rows.size(), 3u);
}

// The list file names album 42, and the account decides what is offered. When signed in with that
// album and not already in it, the operator can open the list and use the album, under the
// account's name "Finals Night" and not the file's "Finals". The id is a number in the account
// data and text in the file, and they still match.
TEST_F(OpenList, TheAlbumOfferNeedsASignedInAccountAlbumOtherThanTheCurrent) {
  const QString file = listFile("finals.csv", "Name,Album,Album ID\nDana,Finals,42\n");
  struct Case {
    const char* what;
    QVariantMap albums;
    QString currentId;
    QStringList buttons;
  } cases[] = {
      {"signed in", {{"signedIn", true}, {"albums", QVariantList{QVariantMap{{"id", 42}, {"name", "Finals Night"}}}}},
       "", {"Open and Use “Finals Night”", "Open, Keep Album", "Cancel"}},
      {"signed out", {{"signedIn", false}, {"albums", QVariantList{QVariantMap{{"id", 42}}}}}, "",
       {"Open List", "Cancel"}},
      {"already current", {{"signedIn", true}, {"albums", QVariantList{QVariantMap{{"id", 42}}}}}, "42",
       {"Open List", "Cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    online.albums = c.albums;
    albumId = c.currentId;
    sheets.clear();
    // Cancel is the last button, so its code depends on how many there are: three buttons give 3 -
    // 1 + 1000 = 1002, two give 1001. Cancelling keeps one case from changing the state for the
    // next.
    answers = {int(c.buttons.size()) - 1 + 1000};  // Cancel
    sessions->requestOpenListAtPath(file);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].title, "Open this list?");
    EXPECT_EQ(sheets[0].buttons, c.buttons);
    EXPECT_EQ(sheets[0].accessory, nullptr);  // nothing on screen to export
  }
}

// The file name without its extension becomes the name of the new folder. The file has no album
// columns, so the first button is the plain way to open it. The seeded list is archived before it
// is replaced.
TEST_F(OpenList, OpeningMakesANewEventNamedAfterTheFile) {
  seedShoot();
  const QString file = listFile("Finals Night.csv", "Name\nDana\n");
  answers = {1000};
  sessions->requestOpenListAtPath(file);
  EXPECT_TRUE(sheets[0].message.startsWith("“Finals Night.csv” has 1 name. It replaces"));
  ASSERT_EQ(list->_rows.size(), 1u);
  EXPECT_EQ(list->_rows[0][0], "Dana");
  EXPECT_EQ(target, dir + "/Pictures/Finals Night");
  EXPECT_EQ(sessions->shootArchiveIdsNewestFirst().size(), 1);
  EXPECT_EQ(statuses.last(), "good: Opened “Finals Night.csv” — 1 name.");
  EXPECT_EQ(logs.last(), "[Orvanta][SHOOT] opened list Finals Night.csv (1 names); the list left is kept in History");
}

class Accessory : public ShootFixture {};

TEST_F(Accessory, SizesByWhatItHolds) {
  // No folder line, no names to export and no extra widget: there is nothing to show, so there is
  // no accessory at all.
  EXPECT_EQ(sessions->eventSheetAccessory(false, nullptr), nullptr);
  // The accessory comes back without an owner here, so the test holds it in a unique_ptr. With the
  // list still empty it consists of the folder line alone, 30 high.
  std::unique_ptr<QWidget> line(sessions->eventSheetAccessory(true, nullptr));
  EXPECT_EQ(line->size(), QSize(412, 30));
  EXPECT_EQ(sessions->_switchTargetValue->text(), "Choose after switching");
  list->_rows.push_back({"Anna", "", "0", ""});
  auto* wide = new QWidget();
  wide->resize(500, 40);
  std::unique_ptr<QWidget> both(sessions->eventSheetAccessory(true, wide));
  // The width is the larger of 412 and the extra widget's 500. The height adds up the widget's 40,
  // a gap of 6, the folder line's 30 and the export row's 30, which makes 106.
  EXPECT_EQ(both->size(), QSize(500, 40 + 6 + 30 + 30));
  // The extra widget becomes a child of the accessory and is deleted with it, which is why wide is
  // not deleted on its own.
  EXPECT_EQ(wide->parent(), both.get());
}

TEST_F(Accessory, ExportFromTheSheetReportsInItsNote) {
  list->_rows.push_back({"Anna", "", "0", ""});
  std::unique_ptr<QWidget> view(sessions->eventSheetAccessory(false, nullptr));
  exportPath = dir + "/out.csv";
  buttonTitled(view.get(), "Export Current List…")->click();
  EXPECT_TRUE(proposedExportName.startsWith("orvanta_photo_tether_export_"));
  EXPECT_EQ(sessions->_sheetExportNote->text(), "Saved to out.csv");
  EXPECT_EQ(sessions->_sheetExportNote->toolTip(), exportPath);
  // The parent folder does not exist, so the file cannot be created. The failure is reported in
  // the same note, replacing the earlier success, and the sheet stays usable.
  exportPath = dir + "/no such folder/out.csv";
  buttonTitled(view.get(), "Export Current List…")->click();
  EXPECT_EQ(sessions->_sheetExportNote->text(), "Could not save — check the folder and try again");

  online.eventInfo = {{"signedIn", true}};
  albumName = "Gala/Finals";
  // A slash cannot stand in a file name, so the album "Gala/Finals" appears as "Gala-Finals". The
  // time stamp is checked by the length of the whole name, and its digits are not compared.
  EXPECT_TRUE(sessions->suggestedExportName().startsWith("Gala-Finals_"));
  EXPECT_EQ(sessions->suggestedExportName().size(), QString("Gala-Finals_20231114_221320.csv").size());
}

class NewShootDialog : public ShootFixture {};

TEST_F(NewShootDialog, TheAlbumRowFollowsTheOnlineState) {
  struct Case {
    const char* what;
    QVariantMap albums;
    QString title;
    bool enabled;
    QString hint;
  } cases[] = {
      {"nobody answers", {}, "Sign in to Orvanta Media…", true,
       "Sign in above to choose an album — your folders here are kept. You can start the shoot without one."},
      {"sync off", {{"signedIn", true}, {"syncOn", false}}, "Orvanta Media sync is off", false,
       "Signed in, but sync is off — turn it on from the Orvanta Media card. You can start the shoot without one."},
      {"ready, no albums", {{"signedIn", true}, {"syncOn", true}, {"ready", true}}, "Choose later", false,
       "Photos upload to this album as you shoot. You can start the shoot without one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    online.albums = c.albums;
    // Called with the dialog while it is open, which lets the test inspect and operate it from
    // inside runNewShootSetup(). It has to end the dialog itself, here with newShootCancel().
    sessions->_modalObserver = [&](QDialog* d) {
      EXPECT_EQ(d->windowTitle(), "New Shoot");
      EXPECT_EQ(d->size(), QSize(560, 330));
      EXPECT_EQ(sessions->_newShootAlbumButton->text(), c.title);
      EXPECT_EQ(sessions->_newShootAlbumButton->isEnabled(), c.enabled);
      EXPECT_EQ(sessions->_newShootAlbumHint->text(), c.hint);
      EXPECT_EQ(sessions->_newShootTargetLabel->text(), "Required — none chosen");
      EXPECT_FALSE(sessions->_newShootGoButton->isEnabled());
      // The button is disabled without a target, but the method can be called directly, so it has
      // to refuse on its own and leave the dialog open.
      sessions->newShootConfirm();  // without a target: nothing
      EXPECT_TRUE(d->isVisible());
      sessions->newShootCancel();
    };
    sessions->runNewShootSetup();
    EXPECT_FALSE(sessions->_newShootConfirmed);
  }
  EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(NewShootDialog, ConfirmingWithAnAlbumAsksTheOnlineSideToSelectIt) {
  // One album has a numeric id and no name, the other a text id and a name, so both forms are
  // covered.
  online.albums = {{"signedIn", true}, {"syncOn", true}, {"ready", true},
                   {"albums", QVariantList{QVariantMap{{"id", 7}}, QVariantMap{{"id", "8"}, {"name", "Finals"}}}}};
  chosenFolder = dir + "/Pictures/New";
  sessions->_modalObserver = [&](QDialog* d) {
    // The album list is a second dialog opened from within the first, and the same observer is
    // called for it. The title tells them apart, and the return keeps the New Shoot steps below
    // from running on the wrong dialog.
    if (d->windowTitle() == "Choose Album") {
      ASSERT_NE(buttonTitled(d, "7"), nullptr);  // no name: the id stands in
      ASSERT_NE(buttonTitled(d, "Choose later"), nullptr);
      buttonTitled(d, "Finals")->click();
      return;
    }
    buttonTitled(d, "Choose…")->click();  // the target row's
    EXPECT_EQ(sessions->_newShootTargetLabel->text(), chosenFolder);
    EXPECT_TRUE(sessions->_newShootGoButton->isEnabled());
    // The click returns only after the album has been chosen in the nested call above, so the
    // button's new text can be read on the next line.
    sessions->_newShootAlbumButton->click();
    EXPECT_EQ(sessions->_newShootAlbumButton->text(), "Finals");
    sessions->_newShootGoButton->click();
  };
  sessions->runNewShootSetup();
  EXPECT_TRUE(sessions->_newShootConfirmed);
  ASSERT_EQ(online.posted, QStringList({"OrvantaOnlineSelectAlbumById"}));
  EXPECT_EQ(online.payloads[0].value("id").toString(), "8");
  EXPECT_TRUE(online.payloads[0].value("offerEventData").toBool());
  EXPECT_EQ(statuses, QStringList({"good: New shoot ready."}));
  EXPECT_EQ(target, chosenFolder);
}

// Signing in closes the dialog, and it comes back by itself after the online side reports success.
// It is still closed 0.5 seconds after that report and open at 0.6. A second report must not open
// it a third time.
TEST_F(NewShootDialog, SigningInReopensItAfterTheSignInFinishes) {
  int opened = 0;
  sessions->_modalObserver = [&](QDialog*) {
    ++opened;
    if (opened == 1) sessions->_newShootAlbumButton->click();  // "Sign in to Orvanta Media…"
    else sessions->newShootCancel();
  };
  sessions->runNewShootSetup();
  EXPECT_EQ(online.posted, QStringList({"OrvantaOnlineSignInRequest"}));
  EXPECT_EQ(opened, 1);
  center.post("OrvantaOnlineSignedIn");
  clock.advance(0.5);
  EXPECT_EQ(opened, 1);
  clock.advance(0.1);
  EXPECT_EQ(opened, 2);
  center.post("OrvantaOnlineSignedIn");  // once only
  clock.advance(1);
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(statuses.isEmpty());
}

class LaunchQuestion : public ShootFixture {};

TEST_F(LaunchQuestion, AskedHalfASecondLaterUnlessFirstRunOrNothingToResume) {
  // Three conditions are tried in turn: an empty list, then a shoot on the first run of the app,
  // and last a shoot on a later run. The clock is moved a full second in the first two, well past
  // the delay, so an unwanted question would have appeared.
  sessions->askResumeOrNewShootIfNeeded();  // nothing on screen
  clock.advance(1);
  EXPECT_TRUE(sheets.empty());
  seedShoot({"Anna"});
  firstRun = true;
  sessions->askResumeOrNewShootIfNeeded();
  clock.advance(1);
  EXPECT_TRUE(sheets.empty());

  firstRun = false;
  sessions->askResumeOrNewShootIfNeeded();
  // At 0.4 seconds nothing is shown, and a further 0.1 brings the sheet, which fixes the delay at
  // half a second from the call.
  clock.advance(0.4);
  EXPECT_TRUE(sheets.empty());
  clock.advance(0.1);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Resume your last shoot?");
  EXPECT_TRUE(sheets[0].message.startsWith("Last shoot: Gala — 1 name, next image #42."));
  EXPECT_EQ(sheets[0].buttons, QStringList({"Resume", "Start New Shoot"}));
  // The index of the button marked as destructive, counted from 0: "Start New Shoot", since it
  // takes the current list off the screen.
  EXPECT_EQ(sheets[0].destructive, 1);
  EXPECT_EQ(logs.last(), "[Orvanta][SWAP] resume dialog shown");
  EXPECT_EQ(statuses.last(), "neutral: Resumed — ready.");
  EXPECT_EQ(list->_rows.size(), 1u);
}

// The list goes into History before the dialog's outcome is known. Ending the dialog with 0
// confirms nothing, yet the screen is already empty and the shoot is archived.
TEST_F(LaunchQuestion, StartNewShootKeepsTheShootAndOpensTheDialog) {
  seedShoot({"Anna"});
  answers = {1001};
  bool dialog = false;
  sessions->_modalObserver = [&](QDialog* d) {
    dialog = true;
    d->done(0);
  };
  sessions->askResumeOrNewShootIfNeeded();
  clock.advance(0.5);
  EXPECT_TRUE(dialog);
  EXPECT_TRUE(list->_rows.empty());
  EXPECT_EQ(sessions->shootArchiveIdsNewestFirst().size(), 1);
}

// A quit, a logout or a closed window ends the sheet without either button
// (0), and the camera side stops it with -1000: the shoot stays as it is.
TEST_F(LaunchQuestion, ASheetEndedWithoutItsButtonsChangesNothing) {
  // The value 1002 would be a third button, which this sheet does not have. Anything but the code
  // of "Start New Shoot" has to leave the list in place, so the code must test for that button and
  // not treat every other answer as a new shoot.
  for (long ended : {0L, -1000L, 1002L}) {
    SCOPED_TRACE(ended);
    list->_rows.clear();
    seedShoot({"Anna", "Ben"});
    answers = {int(ended)};
    bool dialog = false;
    sessions->_modalObserver = [&](QDialog* d) {
      dialog = true;
      d->done(0);
    };
    // The record of sheets grows across the three rounds, so each round compares with the count it
    // started from.
    const size_t sheetsBefore = sheets.size();
    sessions->askResumeOrNewShootIfNeeded();
    clock.advance(0.5);
    ASSERT_EQ(sheets.size(), sheetsBefore + 1);
    EXPECT_FALSE(dialog);
    EXPECT_EQ(list->_rows.size(), 2u);
    EXPECT_FALSE(target.isEmpty());
    EXPECT_TRUE(sessions->shootArchiveIdsNewestFirst().isEmpty());
  }
}

}  // namespace
