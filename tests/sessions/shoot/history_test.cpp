// Shoots kept in History, starting a new shoot, handing work off when an
// event is left, and resuming a kept shoot.
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLocale>

#include "sessions/shoot/shoot_values.h"
#include "shoot_fixture.h"

namespace {

using orvanta::test::ShootFixture;

// The empty subclass only gives these tests a suite name of their own. The fixture's SetUp runs
// before each of them, so preferences, hooks and recorded values start fresh every time.
class History : public ShootFixture {};

// An archive id is the clock's whole second. The fixture starts at 1700000000.4, so the first id
// is 1700000000, and since the clock stands still, the next two take the suffixes .1 and .2. In
// the newest-first order a suffixed id ranks above the plain id of the same second.
TEST_F(History, ArchivesWrittenInOneSecondCountOnAndAtMostFiveStay) {
  seedShoot();
  QStringList written;
  // value_or turns a refused archive into a readable "none" in the comparison below, where value()
  // would throw.
  for (int i = 0; i < 3; ++i) written << sessions->archiveCurrentShootSetup().value_or("none");
  EXPECT_EQ(written, QStringList({"1700000000", "1700000000.1", "1700000000.2"}));
  EXPECT_EQ(sessions->shootArchiveIdsNewestFirst(), QStringList({"1700000000.2", "1700000000.1", "1700000000"}));
  // A fresh preferences object reads them back from the file.
  OrvantaPreferences again(prefs->filePath());
  EXPECT_EQ(again.keysWithPrefix("OrvantaShootArchive.").size(), 3);

  // Three more archives, one per second, add 1700000001 to 1700000003 and make six in all. Only
  // one has to go to get back to five, so the suffixed ids of the first second survive and the
  // plain one is dropped.
  for (int i = 0; i < 3; ++i) {
    clock.advance(1);
    sessions->archiveCurrentShootSetup();
  }
  const QStringList ids = sessions->shootArchiveIdsNewestFirst();
  EXPECT_EQ(ids.size(), 5);
  EXPECT_EQ(ids.front(), "1700000003");
  EXPECT_FALSE(ids.contains("1700000000"));  // the oldest went
}

// Values reach the archive by three routes: the station's own state through the hooks, the backup
// legs and preferences, and the online side's answer to the event info request. The test sets each
// source separately and then looks for it under its archive key.
TEST_F(History, AnArchiveHoldsTheShootAndWhatTheOnlineSideSays) {
  seedShoot({"Anna"});
  // Leg 1 is stored under the keys without a number and leg 2 under the Backup2 keys. Leg 2 is
  // left without a folder, so its directory key must be missing from the archive, not present and
  // empty.
  backup->legForIndex(1).dir = dir + "/media/anna/Card/Gala";
  backup->legForIndex(1).enabled = true;
  prefs->setArray("OrvantaFavoritedPaths", {target + "/Anna/Anna_0001.jpg"});
  following = true;
  // The empty albumName makes the archive fall back to the cloudAlbumName hook, which returns
  // "Spring Gala". The session is a qint64, the type the archive accepts for it.
  online.eventInfo = {{"albumId", "77"}, {"albumName", ""}, {"session", qint64(912)}};
  albumName = "Spring Gala";
  const QString id = sessions->archiveCurrentShootSetup().value();
  const QVariantMap a = sessions->archive(id);
  EXPECT_EQ(a.value("OrvantaLastTargetDir").toString(), target);
  EXPECT_EQ(a.value("OrvantaBackupDir").toString(), dir + "/media/anna/Card/Gala");
  EXPECT_TRUE(a.value("OrvantaBackupEnabled").toBool());
  EXPECT_FALSE(a.contains("OrvantaBackup2Dir"));
  EXPECT_FALSE(a.value("OrvantaBackup2Enabled").toBool());
  EXPECT_EQ(a.value("OrvantaLastCounterValue").toLongLong(), 42);
  EXPECT_EQ(a.value("OrvantaFavoritedPaths").toList().size(), 1);
  QFile grid(gridPath());
  ASSERT_TRUE(grid.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.value("grid").toByteArray(), grid.readAll());
  EXPECT_EQ(a.value("album_id").toString(), "77");
  EXPECT_EQ(a.value("album_name").toString(), "Spring Gala");  // the album line's name when the info has none
  EXPECT_EQ(a.value("session").toLongLong(), 912);
  EXPECT_TRUE(a.value("follow").toBool());
  EXPECT_EQ(a.value("names").toLongLong(), 1);
  EXPECT_EQ(a.value("archived_at").toDateTime().toSecsSinceEpoch(), 1'700'000'000);
  EXPECT_EQ(logs.last(), "[Orvanta][SHOOT] saved for Resume: Gala (1 name, album \"Spring Gala\", shoot 912)");

  // A session of 0, an id of the wrong type and no info at all keep neither.
  for (const QVariantMap& info : {QVariantMap{{"albumId", 77}, {"session", 0}}, QVariantMap{}}) {
    // The info is passed in directly here, so the fake's eventInfo, which still names album "77",
    // plays no part. albumName is still "Spring Gala" too, which shows that the album line's name
    // is not kept without a valid album id. The int 77 is refused because the id has to be a
    // string.
    const QVariantMap b = sessions->archive(sessions->archiveCurrentShootSetupWithInfo(info).value());
    EXPECT_FALSE(b.contains("album_id"));
    EXPECT_FALSE(b.contains("album_name"));
    EXPECT_FALSE(b.contains("session"));
  }
}

// With neither rows nor a target folder there is nothing to come back to, so the result is nullopt
// and History stays empty. A target folder is enough to make an archive, which then counts 0 names
// and has no grid key, so a reader must not expect the list to be there.
TEST_F(History, NothingIsKeptForAnEmptyShootATargetAloneIsKept) {
  EXPECT_EQ(sessions->archiveCurrentShootSetup(), std::nullopt);
  EXPECT_TRUE(sessions->shootArchiveIdsNewestFirst().isEmpty());
  // Only the path is set; the folder is never created, so keeping a target does not depend on its
  // being on disk.
  target = dir + "/Pictures/Empty";
  const QVariantMap a = sessions->archive(sessions->archiveCurrentShootSetup().value());
  EXPECT_EQ(a.value("names").toLongLong(), 0);
  EXPECT_FALSE(a.contains("grid"));
}

// A title joins the parts it finds with " · ": album name, name count, target and date. Missing
// parts are skipped, apart from the target, which is then spelled out as "no target folder".
TEST_F(History, Titles) {
  const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  // The expected date comes from the same helper as the title, so the test holds in any locale or
  // time zone. The check at the end makes sure the helper gave some text at all.
  const QString date = orvanta::shootvalues::mediumDateShortTime(at);
  // The first target lies under the fixture's removable root, dir/media/anna, so it is shown by
  // its card: "Card | Gala". "/home/anna/Jones" lies outside that root and becomes "Computer |
  // Jones". A count of 0 is still written out, while a count of the wrong type, such as the string
  // "7", drops the part altogether.
  struct Case {
    QVariantMap archive;
    QString title;
  } cases[] = {
      {{{"album_name", "Gala"}, {"names", qint64(1)}, {"OrvantaLastTargetDir", dir + "/media/anna/Card/Gala"},
        {"archived_at", at}},
       "Gala · 1 name · Card | Gala · " + date},
      {{{"names", qint64(0)}}, "0 names · no target folder"},
      {{{"names", qint64(12)}, {"OrvantaLastTargetDir", "/home/anna/Jones"}}, "12 names · Computer | Jones"},
      // Values of the wrong type count as absent.
      {{{"album_name", 5}, {"names", "7"}, {"OrvantaLastTargetDir", 3}, {"archived_at", "yesterday"}},
       "no target folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessions->titleForShootArchive(c.archive), c.title);
  EXPECT_FALSE(date.isEmpty());
}

// The order these tests hold to is: check that nothing is busy, stop watching and idle the worker,
// ask, and clear the station only after a yes.
class NewShoot : public ShootFixture {};

TEST_F(NewShoot, AsksThenKeepsTheShootAndClearsTheStationInOrder) {
  seedShoot();
  watching = true;
  backup->legForIndex(1).dir = dir + "/Backups/Gala";
  backup->legForIndex(1).enabled = true;
  backup->legForIndex(1).queue = {target + "/Anna/Anna_0001.jpg"};
  prefs->setString("OrvantaBackupDir", dir + "/Backups/Gala");
  prefs->setString("OrvantaLastCSVPath", dir + "/gala.csv");
  favorites = {"x"};
  // 1000 stands for the first button and 1001 for the second, so this answers "Start New Shoot".
  answers = {1000};
  // Without this the dialog that follows the reset would wait for a user. Closing it with 0 leaves
  // the station as the reset made it, which is the state checked below.
  sessions->_modalObserver = [](QDialog* d) { d->done(0); };  // the New Shoot dialog: Cancel
  sessions->startNewShoot();

  ASSERT_GE(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Start a new shoot?");
  EXPECT_EQ(sheets[0].buttons, QStringList({"Start New Shoot", "Cancel"}));
  EXPECT_EQ(sheets[0].destructive, 0);
  EXPECT_EQ(workerLines, QStringList({"PUMP_IDLE"}));  // nothing files while asking
  EXPECT_FALSE(watching);

  const QStringList ids = sessions->shootArchiveIdsNewestFirst();
  ASSERT_EQ(ids.size(), 1);
  EXPECT_EQ(online.posted, QStringList({"OrvantaOnlineResetForNewShoot"}));
  // The online side is told the id of the archive just made, so the archive has to be written
  // before the reset is posted.
  EXPECT_EQ(online.payloads[0].value("archive").toString(), ids[0]);
  EXPECT_TRUE(target.isEmpty());
  EXPECT_TRUE(list->_rows.empty());
  EXPECT_FALSE(QFileInfo::exists(gridPath()));
  EXPECT_EQ(counter, "1");
  EXPECT_TRUE(favorites.isEmpty());
  for (OrvantaBackupLeg* leg : backup->_backupLegs) {
    EXPECT_TRUE(leg->dir.isEmpty());
    EXPECT_FALSE(leg->enabled);
    EXPECT_TRUE(leg->queue.isEmpty());
  }
  // The keys must be gone, not merely empty. The fixture's savePersistentPaths hook always writes
  // OrvantaLastCounterValue, so a call to it after the clearing would bring that key back and fail
  // here.
  for (const char* key : {"OrvantaLastTargetDir", "OrvantaBackupDir", "OrvantaBackupEnabled", "OrvantaBackup2Dir",
                          "OrvantaBackup2Enabled", "OrvantaLastCSVPath", "OrvantaLastSelectedRowIndex",
                          "OrvantaLastCounterValue", "OrvantaFavoritedPaths", "OrvantaFavoriteCopies"})
    EXPECT_FALSE(prefs->hasStoredValue(key)) << key;
  // The first status is checked, not the last, because later steps may add their own.
  EXPECT_EQ(statuses.front(), "neutral: New shoot — choose a target folder to begin.");
  EXPECT_EQ(steps, QStringList({"target cleared", "updateAutoWatch"}));
  // No photo or folder on disk changed.
  EXPECT_TRUE(QFileInfo::exists(dir + "/Pictures/Gala/Anna/Anna_0001.jpg"));
}

// performStartNewShoot is called directly and so skips the question. With nothing to archive, the
// reset is still posted, and its empty payload tells the online side that there is no archive id.
TEST_F(NewShoot, AnEmptyStationKeepsNothingAndSaysSoToTheOnlineSide) {
  sessions->performStartNewShoot();
  EXPECT_TRUE(sessions->shootArchiveIdsNewestFirst().isEmpty());
  EXPECT_EQ(online.posted, QStringList({"OrvantaOnlineResetForNewShoot"}));
  EXPECT_TRUE(online.payloads[0].isEmpty());
}

// 1001 is Cancel. Watching was stopped before the question, so the one step expected is the
// request to take it up again. The hook only records that request, which is why the watching flag
// itself is not checked.
TEST_F(NewShoot, CancelKeepsEverythingAndWatchesAgain) {
  seedShoot();
  watching = true;
  answers = {1001};
  sessions->startNewShoot();
  EXPECT_EQ(list->_rows.size(), 3u);
  EXPECT_FALSE(target.isEmpty());
  EXPECT_TRUE(sessions->shootArchiveIdsNewestFirst().isEmpty());
  EXPECT_EQ(steps, QStringList({"updateAutoWatch"}));
  EXPECT_TRUE(online.posted.isEmpty());
}

// The busy check comes before everything else: no worker line goes out and nothing is posted. The
// first case sets both filing and importing and expects the filing message, which fixes the order
// in which the reasons are tested.
TEST_F(NewShoot, IsRefusedWhileAPhotoIsFiledOrAnImportOrSplitIsOpen) {
  seedShoot();
  struct Case {
    std::size_t filing;
    bool importing, splitting;
    const char* reason;
  } cases[] = {
      {1, true, false, "A photo is still being saved into the current event. Try again in a moment, once it has landed."},
      {0, true, false, "An import is still running. Finish or cancel it first, then switch."},
      {0, false, true, "A split is still open. Finish or cancel it first, then switch."},
  };
  for (const auto& c : cases) {
    filing = c.filing;
    importing = c.importing;
    splitting = c.splitting;
    sheets.clear();
    // No answer is queued, so the refusal sheet gets the default 1000. That is also the "start"
    // answer of the real question, yet exactly one sheet may appear and nothing may start.
    sessions->startNewShoot();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].title, "Not just yet");
    EXPECT_EQ(sheets[0].message, c.reason);
  }
  EXPECT_EQ(list->_rows.size(), 3u);
  EXPECT_TRUE(workerLines.isEmpty());
  EXPECT_TRUE(online.posted.isEmpty());
}

class Leaving : public ShootFixture {};

// A leg's drain maps a waiting photo to the backup folder it must finish in. Pins let a leg move
// to another event's folder while its old copies still reach the place they were queued for.
TEST_F(Leaving, WaitingCopiesArePinnedToTheOldFoldersAndRepointingDropsPinsToItsOwn) {
  seedShoot();
  const QString gala = target;
  OrvantaBackupLeg& leg = backup->legForIndex(1);
  leg.dir = dir + "/Backups/Gala";
  leg.queue = {gala + "/Anna/Anna_0001.jpg", gala + "/Anna/Anna_0002.jpg"};
  // The second photo already has a pin from an earlier event. Leaving must not overwrite it, so
  // only the unpinned first photo is tied to the leg's current folder.
  leg.drain.insert(gala + "/Anna/Anna_0002.jpg", dir + "/Backups/Earlier");
  // The argument is the folder about to be opened, yet target ends up empty: handing off closes
  // the old event and does not open the new one. The log counts both waiting photos, including the
  // one pinned elsewhere.
  sessions->handOffWaitingWorkFor(dir + "/Pictures/Finals");
  EXPECT_EQ(leg.drain.value(gala + "/Anna/Anna_0001.jpg"), dir + "/Backups/Gala");
  EXPECT_EQ(leg.drain.value(gala + "/Anna/Anna_0002.jpg"), dir + "/Backups/Earlier");
  EXPECT_FALSE(prefs->dictionaryForKey("OrvantaBackupDrain").isEmpty());
  EXPECT_EQ(logs.last(), "[Orvanta][BACKUP] Backup: event closed; 2 waiting photos finish in " + dir + "/Backups/Gala");
  EXPECT_EQ(online.posted, QStringList({"OrvantaOnlineCloseEvent"}));
  EXPECT_TRUE(target.isEmpty());

  // These stand for what was learned about the old folder. They say nothing about a new one, so
  // pointing the leg elsewhere has to reset them.
  leg.offline = true;
  leg.writableState = 2;
  // A pin to the folder the leg now points at is no longer needed and goes; the pin to
  // Backups/Gala stays. The pin has no trailing slash and the new path has one, so the match must
  // ignore it, while the preference keeps the path as it was given.
  sessions->pointBackupLeg(leg, dir + "/Backups/Earlier/", true);
  EXPECT_FALSE(leg.drain.contains(gala + "/Anna/Anna_0002.jpg"));
  EXPECT_TRUE(leg.drain.contains(gala + "/Anna/Anna_0001.jpg"));
  EXPECT_FALSE(leg.offline);
  EXPECT_EQ(leg.writableState, 0);
  EXPECT_TRUE(leg.enabled);
  EXPECT_EQ(prefs->stringForKey("OrvantaBackupDir"), dir + "/Backups/Earlier/");
  // Enabling is asked for, but a leg without a folder cannot be on, and its stored folder is
  // removed, not saved as empty text.
  sessions->pointBackupLeg(leg, QString(), true);  // no folder: off
  EXPECT_FALSE(leg.enabled);
  EXPECT_FALSE(prefs->hasStoredValue("OrvantaBackupDir"));
  EXPECT_FALSE(prefs->boolForKey("OrvantaBackupEnabled"));
}

// resumeShootArchive returns true once the archive is found, even if the album is gone or the list
// cannot be written. False is the answer for an id that is no longer in History.
class Resume : public ShootFixture {};

// One shoot is archived, a different one replaces it on screen, and the first is resumed.
// Everything the archive holds must come back, and the replaced shoot must be in History
// afterwards, so a resume can itself be undone.
TEST_F(Resume, BringsTheKeptShootBackAndKeepsTheOneOnScreen) {
  // The shoot to come back to.
  seedShoot({"Anna", "Bob"});
  QFile grid(gridPath());
  ASSERT_TRUE(grid.open(QIODevice::ReadOnly));
  // The raw bytes are kept so that the list file can be compared exactly, not just by its rows.
  const QByteArray bytes = grid.readAll();
  grid.close();
  const QString gala = target;
  backup->legForIndex(2).dir = dir + "/Backups/Gala";
  backup->legForIndex(2).enabled = true;
  prefs->setArray("OrvantaFavoritedPaths", {gala + "/Anna/Anna_0001.jpg"});
  prefs->setDictionary("OrvantaFavoriteCopies", {{gala + "/Anna/Anna_0001.jpg", "/fav/Anna_0001.jpg"}});
  following = true;
  eventDataIds = true;
  online.eventInfo = {{"albumId", "77"}, {"albumName", "Spring Gala"}, {"session", qint64(912)}};
  const QString kept = sessions->archiveCurrentShootSetup().value();

  // Another shoot on screen now.
  list->_rows = {{"Zed", "", "0", ""}};
  // This overwrites the first shoot's list file, so its bytes can only come back out of the
  // archive.
  list->saveGridToDisk();
  target = dir + "/Pictures/Other";
  backup->legForIndex(2).dir.clear();
  backup->legForIndex(2).enabled = false;
  counter = "1";
  following = false;
  // With no event info the shoot being left is archived without an album. Clearing posted and
  // payloads together keeps their indexes in step for the checks below.
  online.eventInfo.clear();
  online.posted.clear();
  online.payloads.clear();
  online.selectAnswer = {{"switched", true}};
  // The shoot left is archived during the resume and takes its id from the clock, so five seconds
  // on it becomes 1700000005, clearly apart from the kept one.
  clock.advance(5);

  ASSERT_TRUE(sessions->resumeShootArchive(kept));
  QFile back(gridPath());
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), bytes);
  ASSERT_EQ(list->_rows.size(), 2u);
  EXPECT_EQ(list->_rows[1][0], "Bob");
  EXPECT_EQ(target, gala);
  EXPECT_EQ(counter, "42");
  EXPECT_EQ(favorites, QStringList({gala + "/Anna/Anna_0001.jpg"}));
  EXPECT_EQ(favoriteCopies.value(gala + "/Anna/Anna_0001.jpg").toString(), "/fav/Anna_0001.jpg");
  EXPECT_EQ(backup->legForIndex(2).dir, dir + "/Backups/Gala");
  EXPECT_TRUE(backup->legForIndex(2).enabled);
  EXPECT_EQ(albumName, "Spring Gala");
  EXPECT_EQ(albumId, "77");
  EXPECT_TRUE(following);
  // The old event is closed before the album is selected, and the session is resumed last, after
  // the switch to its album was answered. The payload indexes below follow this order.
  EXPECT_EQ(online.posted,
            QStringList({"OrvantaOnlineCloseEvent", "OrvantaOnlineSelectAlbumById", "OrvantaOnlineResumeSession"}));
  EXPECT_EQ(online.payloads[1].value("id").toString(), "77");
  EXPECT_EQ(online.payloads[2].value("session").toLongLong(), 912);
  EXPECT_EQ(statuses.last(), "good: Resumed “Spring Gala” — 2 names, folders and settings are back.");
  // The archive is used up; the shoot left took its place in History.
  const QStringList ids = sessions->shootArchiveIdsNewestFirst();
  EXPECT_FALSE(ids.contains(kept));
  ASSERT_EQ(ids.size(), 1);
  EXPECT_EQ(sessions->archive(ids[0]).value("names").toLongLong(), 1);
  EXPECT_TRUE(logs.last().endsWith("; the shoot left is kept as " + ids[0])) << logs.last().toStdString();
  EXPECT_FALSE(sessions->resumeShootArchive(kept));  // a vanished archive does nothing
}

// Each row is a hand-made archive. An archived follow flag is not enough to turn following back
// on: it stays off without an album and also when the album is missing. A counter of 0, or one
// stored as the string "12", falls back to "1". The status names the shoot by album, then by the
// target's last folder, then as "the shoot".
TEST_F(Resume, AlbumNumberAndFollowingByWhatTheArchiveHolds) {
  struct Case {
    const char* what;
    QVariantMap archive;
    QVariantMap answer;
    bool eventIds;
    QStringList posted;
    QString counter;
    bool following;
    QString status;
  } cases[] = {
      {"kept without album",
       {{"names", qint64(0)}, {"follow", true}, {"OrvantaLastCounterValue", qint64(0)}},
       {},
       true,
       {"OrvantaOnlineCloseEvent", "OrvantaOnlineDeselectAlbum"},
       "1",
       false,
       "good: Resumed the shoot — 0 names, folders and settings are back."},
      {"album gone from the account",
       {{"album_id", "9"}, {"album_name", "Old"}, {"follow", true}, {"OrvantaLastCounterValue", qint64(1)}},
       {{"switched", false}, {"missing", true}},
       false,
       {"OrvantaOnlineCloseEvent", "OrvantaOnlineSelectAlbumById"},
       "1",
       false,
       "error: Resumed “Old” — but that album is no longer on this Orvanta Media account; pick one from the album "
       "menu under the title."},
      {"neither album nor names",
       {{"OrvantaLastTargetDir", "/home/anna/Jones"}, {"OrvantaLastCounterValue", "12"}},
       {},
       false,
       {"OrvantaOnlineCloseEvent"},
       "1",
       false,
       "good: Resumed “Jones” — 0 names, folders and settings are back."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful resume uses the archive up, so the same id can be written anew for each case.
    prefs->setDictionary("OrvantaShootArchive.5", c.archive);
    online.posted.clear();
    online.selectAnswer = c.answer;
    eventDataIds = c.eventIds;
    following = false;
    // A leftover album name that must not turn up in any status, since the name has to come from
    // the archive.
    albumName = "Before";
    ASSERT_TRUE(sessions->resumeShootArchive("5"));
    EXPECT_EQ(online.posted, c.posted);
    EXPECT_EQ(counter, c.counter);
    EXPECT_EQ(following, c.following);
    EXPECT_EQ(statuses.last(), c.status);
    // A target alone counts as a shoot worth keeping, so one left set would be archived by the
    // next resume.
    target.clear();
  }
}

// Resuming 102 takes one archive out and puts the shoot on screen in. The count stays at five only
// if 102 is not counted when History is trimmed: trimming all six first and removing 102
// afterwards would leave four.
TEST_F(Resume, HistoryKeepsFiveAndAListThatCannotBeWrittenBackStaysInHistory) {
  for (int i = 0; i < 5; ++i) prefs->setDictionary(QString("OrvantaShootArchive.%1").arg(100 + i),
                                                   {{"names", qint64(1)}, {"grid", QByteArray("File Name\nAnna\n")}});
  seedShoot();
  ASSERT_TRUE(sessions->resumeShootArchive("102"));
  EXPECT_EQ(sessions->shootArchiveIdsNewestFirst().size(), 5);
  EXPECT_FALSE(sessions->shootArchiveIdsNewestFirst().contains("102"));
  ASSERT_EQ(list->_rows.size(), 1u);

  // A folder where the list file goes: the write fails.
  QFile::remove(gridPath());
  // The resume still goes ahead and returns true, but 103 now holds the only good copy of its
  // list, so it must not be used up.
  ASSERT_TRUE(QDir().mkpath(gridPath()));
  ASSERT_TRUE(sessions->resumeShootArchive("103"));
  EXPECT_TRUE(sessions->shootArchiveIdsNewestFirst().contains("103"));
  EXPECT_EQ(sessions->archive("103").value("grid").toByteArray(), QByteArray("File Name\nAnna\n"));
  EXPECT_EQ(logs.filter("the shoot stays in History as 103").size(), 1) << logs.join("\n").toStdString();
  // A folder left at the list's path would make any later save to that path fail.
  QDir(gridPath()).removeRecursively();
}

// With an empty History a single notice is shown and no choice is offered. Otherwise the popup
// lists the archives newest first, and the chosen row decides which one is resumed and used up.
TEST_F(Resume, TheSheetsOfferTheKeptShootsNewestFirst) {
  ShootFixture::sheets.clear();
  sessions->resumePreviousShoot();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "No previous shoots yet");

  for (int i = 0; i < 3; ++i) prefs->setDictionary(QString("OrvantaShootArchive.%1").arg(100 + i),
                                                   {{"names", qint64(i)}});
  // An entry that is not a dictionary still gets a row, titled with its bare id. As the smallest
  // id it comes last, at index 3.
  prefs->setString("OrvantaShootArchive.50", "not a dictionary");
  seedShoot({"Anna"});
  sheets.clear();
  answers = {1000};
  // This runs while the sheet is up, before its answer is returned, so the row picked here is the
  // one the resume reads afterwards. A failed ASSERT only leaves the lambda, not the test.
  onSheet = [](const orvanta::test::SheetAnswer& s) {
    auto* popup = s.accessory->findChild<QComboBox*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->count(), 4);
    EXPECT_EQ(popup->itemText(0), "2 names · no target folder");
    EXPECT_EQ(popup->itemText(3), "50");
    EXPECT_EQ(popup->accessibleName(), "Previous shoot");
    EXPECT_EQ(s.accessory->size(), QSize(420, 6 + 26 + 30));
    popup->setCurrentIndex(2);  // the third newest
  };
  sessions->resumePreviousShoot();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Resume a previous shoot?");
  // True because a list is on screen. Taking the text from the class keeps the test independent of
  // its wording.
  EXPECT_EQ(sheets[0].message, OrvantaShootSessions::resumeMessageReplacingList(true));
  // The rows are 102, 101, 100 and 50, so index 2 is archive 100. It is used up and its neighbour
  // 101 is untouched.
  EXPECT_FALSE(prefs->hasStoredValue("OrvantaShootArchive.100"));
  EXPECT_TRUE(prefs->hasStoredValue("OrvantaShootArchive.101"));
}

}  // namespace
