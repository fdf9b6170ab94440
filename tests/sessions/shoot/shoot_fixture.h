/*
 * Wires the shoot sessions to plain fields, so a test sets fields, calls the sessions object and
 * reads back what was recorded. SetUp builds preferences, list, backup and sessions in that order,
 * because each is built from ones before it. The hooks capture the fixture and read its fields
 * when they are called, so a field changed after SetUp counts from the next call on. Notifications
 * for the online side go through the fixture's centre, where FakeOnline answers and logs them.
 * TearDown takes the sessions down first, since they use all the rest.
 */
#pragma once
// Shoot sessions over a real preferences file, the list, two real backup
// legs and a notification centre of their own, with the online side played
// by a fake observer and time on a manual clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <filesystem>
#include <fstream>
#include <memory>

#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/core/grid_store.h"
#include "list/shoot_list.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "sessions/shoot/shoot_sessions.h"

namespace orvanta::test {

// One sheet as the code under test asked for it. The accessory is a bare pointer that this struct
// does not own, so look into it from onSheet, while the sheet is being asked, and not afterwards.
struct SheetAnswer {
  QString title;
  QString message;
  QStringList buttons;
  long destructive;
  QWidget* accessory;
};

// Plays the online controller: answers the event info and album requests and
// records every online notification.
struct FakeOnline {
  QVariantMap eventInfo;
  QVariantMap albums;  // the payload of "OrvantaOnlineAlbums"; none: nobody answers
  QVariantMap selectAnswer;  // what "OrvantaOnlineSelectAlbumById" puts in its answer
  QStringList posted;        // "name payload…" in order
  // Runs parallel to posted: payloads[i] belongs to posted[i]. A test that clears one and then
  // reads by index must clear the other as well.
  std::vector<QVariantMap> payloads;

  // Call it once per centre, and keep the object in place afterwards, because the observers hold
  // its address.
  void attach(OrvantaNotificationCenter& c) {
    center = &c;
    c.addObserver(QStringLiteral("OrvantaOnlineEventInfoRequest"), this, [this](const OrvantaNotification& n) {
      // The asker passes an answer object inside the payload, and the reply is written into it key
      // by key. A notification without one is ignored.
      if (auto a = orvanta_answer_from(n.userInfo))
        for (auto it = eventInfo.begin(); it != eventInfo.end(); ++it) a->insert(it.key(), it.value());
    });
    c.addObserver(QStringLiteral("OrvantaOnlineAlbumsRequest"), this, [this](const OrvantaNotification&) {
      if (!albums.isEmpty()) center->post(QStringLiteral("OrvantaOnlineAlbums"), albums);
    });
    c.addObserver(QStringLiteral("OrvantaOnlineSelectAlbumById"), this, [this](const OrvantaNotification& n) {
      if (auto a = orvanta_answer_from(n.userInfo))
        for (auto it = selectAnswer.begin(); it != selectAnswer.end(); ++it) a->insert(it.key(), it.value());
    });
    // Registered without a name, so it has to pick out the online and pull notifications by their
    // prefix itself.
    c.addObserver(QString(), this, [this](const OrvantaNotification& n) {
      if (!n.name.startsWith(QLatin1String("OrvantaOnline")) && !n.name.startsWith(QLatin1String("OrvantaPull")))
        return;
      // Questions and their replies are left out, so posted lists only what tells the online side
      // to do something. Selecting an album is both answered above and logged here.
      if (n.name == QLatin1String("OrvantaOnlineEventInfoRequest") ||
          n.name == QLatin1String("OrvantaOnlineAlbumsRequest") || n.name == QLatin1String("OrvantaOnlineAlbums") ||
          n.name == QLatin1String("OrvantaOnlineLocalOnlyChanged"))
        return;
      posted << n.name;
      QVariantMap p = n.userInfo;
      // The answer object is plumbing between asker and observer. Without its removal a payload
      // that carries nothing else would not compare as empty.
      p.remove(QStringLiteral("answer"));
      payloads.push_back(p);
    });
  }
  OrvantaNotificationCenter* center = nullptr;
};

class ShootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything is built, so that work for the main queue goes to the manual clock from
    // the start.
    orvanta::setMainExecutorForTesting(&clock);
    // The fraction shows that archive ids and times keep whole seconds only.
    clock.setWallNow(1'700'000'000.4);
    dir = QString::fromStdString(makeTempDir("shoot"));
    prefs = std::make_unique<OrvantaPreferences>(dir + "/prefs.json");
    list = std::make_unique<OrvantaShootListData>(*prefs, center);
    OrvantaBackupOptions o;
    o.queueFolder = dir + "/queues";
    // The job is dropped, not run, so queued photos stay waiting and tests can check queues and
    // pins without copies finishing underneath them.
    o.runBlocking = [](std::function<void()>) {};  // copies never run here
    o.toMain = [](std::function<void()> fn) { fn(); };
    backup = std::make_unique<OrvantaBackup>(OrvantaBackupHooks{}, *prefs, o);
    backup->ensureBackupLegs();
    online.attach(center);

    OrvantaShootHooks h;
    // The kind goes in front, so a single string such as "good: Resumed…" checks both.
    h.setStatus = [this](const QString& text, const QString& kind) { statuses << kind + ": " + text; };
    h.fieldLog = [this](const QString& m) { logs << m; };
    h.runSheet = [this](const QString& title, const QString& message, const QStringList& buttons, long destructive,
                        QWidget* accessory) {
      sheets.push_back({title, message, buttons, destructive, accessory});
      const SheetAnswer asked = sheets.back();  // a nested sheet may grow the list
      if (onSheet) onSheet(asked);
      // With no answer queued every sheet gets the first button. A test that needs Cancel must
      // queue 1001. The L keeps both return types long, which the lambda needs.
      if (answers.isEmpty()) return 1000L;
      return long(answers.takeFirst());
    };
    h.now = [this] { return clock.wallNow(); };
    h.after = [this](double s, std::function<void()> fn) { clock.postAfter(s, std::move(fn)); };
    h.targetDir = [this] { return target; };
    // Only changes made by the sessions are noted in steps; a test that assigns target directly
    // leaves no entry.
    h.setTargetDir = [this](const QString& t) {
      target = t;
      steps << (t.isEmpty() ? QStringLiteral("target cleared") : QStringLiteral("target ") + t);
    };
    h.targetFolderDidChange = [this] { steps << QStringLiteral("targetFolderDidChange"); };
    h.savePersistentPaths = [this] {
      // An empty target leaves the stored path alone, so whoever clears the target must remove
      // that key itself. The counter is written every time, and text that is not a number is
      // stored as 0.
      if (!target.isEmpty()) prefs->setString("OrvantaLastTargetDir", target);
      prefs->setInteger("OrvantaLastCounterValue", counter.toLongLong());
    };
    h.counterText = [this] { return counter; };
    h.setCounterText = [this](const QString& t) { counter = t; };
    h.watching = [this] { return watching; };
    h.stopWatching = [this] { watching = false; };
    h.sendWorkerLine = [this](const QString& line) { workerLines << line; };
    h.updateAutoWatch = [this] { steps << QStringLiteral("updateAutoWatch"); };
    h.photosBeingFiled = [this] { return filing; };
    h.importActive = [this] { return importing; };
    h.splitActive = [this] { return splitting; };
    h.firstRunThisLaunch = [this] { return firstRun; };
    h.clearFirstRunThisLaunch = [this] { firstRun = false; };
    h.followStageCall = [this] { return following; };
    h.setFollowStageCall = [this](bool on) { following = on; };
    // It can only switch following off. Switching it on goes through setFollowStageCall.
    h.resetStageCallKeepingFollow = [this](bool keep) {
      if (!keep) following = false;
    };
    h.rowsHaveEventDataIDs = [this] { return eventDataIds; };
    h.setFavorites = [this](const QStringList& paths, const QVariantMap& copies) {
      favorites = paths;
      favoriteCopies = copies;
    };
    h.cloudAlbumName = [this] { return albumName; };
    h.cloudAlbumId = [this] { return albumId; };
    h.setCloudAlbum = [this](const QString& name, const QString& id) {
      albumName = name;
      albumId = id;
    };
    // Paths below this folder count as being on a removable card, so tests build card targets as
    // dir + "/media/anna/Card/…".
    h.removableRoots = [this] { return std::vector<std::string>{ns_to_std(dir + "/media/anna")}; };
    h.chooseFolder = [this](const QString&, const QString&) { return chosenFolder; };
    // An empty chosenFolder acts like a picker that was cancelled: the target stays as it is.
    h.selectFolder = [this] {
      if (!chosenFolder.isEmpty()) target = chosenFolder;
    };
    h.chooseSavePath = [this](const QString& name) {
      proposedExportName = name;
      return exportPath;
    };
    // Creates an empty file and reports whether it could be opened, so a path that cannot be
    // written gives a failed export.
    h.writeExportCSV = [this](const QString& path) { return QFile(path).open(QIODevice::WriteOnly); };
    sessions = std::make_unique<OrvantaShootSessions>(h, OrvantaShootKit{}, *list, *backup, *prefs, center);
  }
  void TearDown() override {
    // The sessions refer to the backup, list and preferences, so they go first. The executor is
    // unset last because clock dies with the fixture, and a pointer to it must not outlive the
    // test.
    sessions.reset();
    backup.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  // A shoot on screen: rows, a target folder with photos, legs with folders.
  void seedShoot(std::initializer_list<const char*> names = {"Anna", "Bob", "Cleo"}) {
    // Rows are added to those already there, so a second call extends the list. The first cell is
    // the name. Backup legs are not touched; a test that needs them sets their folders itself.
    for (const char* n : names) list->_rows.push_back({n, "", "0", ""});
    // A failed ASSERT only leaves this helper: the test runs on, without target or counter set.
    ASSERT_TRUE(list->saveGridToDisk());
    target = dir + "/Pictures/Gala";
    QDir().mkpath(target + "/Anna");
    touch(target + "/Anna/Anna_0001.jpg");
    counter = "42";
  }
  static void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Only the file's existence matters here; the content is not a real image.
    std::ofstream(path.toStdString()) << "jpeg";
  }
  QString gridPath() const { return QString::fromStdString(gridStorePath()); }

  orvanta::ManualExecutor clock;
  OrvantaNotificationCenter center;
  FakeOnline online;
  QString dir;
  std::unique_ptr<OrvantaPreferences> prefs;
  std::unique_ptr<OrvantaShootListData> list;
  std::unique_ptr<OrvantaBackup> backup;
  std::unique_ptr<OrvantaShootSessions> sessions;

  std::vector<SheetAnswer> sheets;
  std::function<void(const SheetAnswer&)> onSheet;
  QList<int> answers;
  QStringList statuses, logs, steps, workerLines, favorites;
  QVariantMap favoriteCopies;
  QString target, counter = "1", albumName, albumId, chosenFolder, exportPath, proposedExportName;
  bool watching = false, importing = false, splitting = false, firstRun = false, following = false,
       eventDataIds = false;
  std::size_t filing = 0;
};

}  // namespace orvanta::test
