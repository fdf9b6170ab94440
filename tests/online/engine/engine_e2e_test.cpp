// End to end: the application with its upload engine, the real worker and the
// simulated camera, signed in (tokens in a real Secret Service on a private
// bus) to the Orvanta Media double program. A shot filed under a person lands
// in that person's gallery of the chosen album, byte for byte; the folders
// that must stay on the station never reach the service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "kit/alerts.h"
#include "kit/name_picker.h"
#include "kit/themed_menu.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "child_wait.h"
#include "list/core/grid_store.h"
#include "list/core/list_model.h"
#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "tests/online/account/online_app_fixture.h"
#include "online/db/db.h"
#include "online/engine/upload_engine.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tests/tether/connection/simcam_cli.h"
#include "tests/tether/connection/tether_fakes.h"
#include "tether/connection/tether.h"


namespace {

using orvanta::test::readText;

QString sha256Of(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

class EngineEndToEnd : public orvanta::test::OnlineAppFixture {
 protected:
  void SetUp() override {
    OnlineAppFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    unsetenv("ORVANTA_SDK_LIBRARY");
    ASSERT_FALSE(orvanta::test::installPrivateWorker().empty());

    ASSERT_NO_FATAL_FAILURE(startMedia("orvanta-e2e-upload", {"--album", "7:Gala", "--token", "tok-e2e"}));
    ASSERT_NO_FATAL_FAILURE(signInBeforeLaunch("tok-e2e", "ref-e2e"));

    orvanta::setMainExecutorForTesting(&clock);
    // The upload database's times and the photos' ages share one wall clock.
    clock.setWallNow(double(std::time(nullptr)));
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));
    orvanta::test::skipFirstRun();
    auto& prefs = OrvantaPreferences::standard();
    prefs.setString("OrvantaLastTargetDir", target);
    prefs.setString("OrvantaMediaAlbumId", "7");
    // Lee's photos stay on the station ("om": not to Orvanta Media).
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Ben", "", "0", "", "", "", ""},
                                                  {"Anna", "", "0", "", "", "", ""},
                                                  {"Lee", "", "0", "", "2", "", ""}}));
    OrvantaAppDelegate::initialize();
    OrvantaUploadEngine::install();
    // The database's times (back-offs) follow the manual clock as well.
    OrvantaOnlineController::setLaunchFactoryForTesting([this] {
      OrvantaOnlineDeps deps;
      deps.wallClock = &clock;
      return new OrvantaOnlineController(deps);
    });
    OrvantaOnlineController::registerForLaunch();
    OrvantaAlerts::setRunnerForTesting([this](const OrvantaAlertRequest& r) {
      alerts << r.message;
      return 1000L;
    });
  }
  // Engine ticks until the condition holds or the ticks run out.
  template <class Pred>
  bool tickUntil(Pred pred, int ticks = 10) {
    for (int i = 0; i < ticks; ++i) {
      clock.advance(6);
      if (waitUntil(pred, 3000)) return true;
    }
    return pred();
  }
  bool simcam(std::vector<std::string> args) {
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
  }
  std::string status() const {
    return (app->shell()._lastFriendlyStatus + " | sheets: " + sheets.join(", ") + " | alerts: " + alerts.join(", "))
        .toStdString();
  }
  // The double's record of what reached the service.
  QJsonArray galleriesOfAlbum(const QString& album) const {
    const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(readText(media.state() + "/uploads.json"))).object();
    for (const QJsonValue& a : all.value("albums").toArray())
      if (a.toObject().value("id").toVariant().toString() == album) return a.toObject().value("galleries").toArray();
    return {};
  }
  // The capture paths the upload database holds (read on the engine queue).
  std::vector<std::string> recordedPaths() {
    std::vector<std::string> paths;
    OrvantaOnlineController* online = OrvantaOnlineController::shared();
    online->_engineQueue->sync([&] {
      std::vector<orvanta::online::Db::AuditCapture> all;
      online->_db->list_captures("prod", &all);
      for (const auto& c : all) paths.push_back(c.final_path + " " + c.state);
    });
    return paths;
  }
  void placePhoto(const QString& relative) {
    const QString path = target + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()).parent_path());
    std::ofstream(path.toStdString(), std::ios::binary) << std::string(4096, 'x');
  }

  // The images of a gallery of album 7 by name; empty when it has none (or
  // there is no such gallery).
  QStringList imagesOf(const QString& galleryName) const {
    QStringList out;
    for (const QJsonValue& g : galleriesOfAlbum("7"))
      if (g.toObject().value("name").toString() == galleryName)
        for (const QJsonValue& im : g.toObject().value("images").toArray())
          out << im.toObject().value("filename").toString();
    out.sort();
    return out;
  }
  bool hasGallery(const QString& galleryName) const {
    for (const QJsonValue& g : galleriesOfAlbum("7"))
      if (g.toObject().value("name").toString() == galleryName) return true;
    return false;
  }
  // Scripts the double program's answers.
  bool scriptFaults(const std::string& json) {
    int status = 0;
    return orvanta::online::authed_post_json("https://media.orvanta.test/__double/faults", "", json, &status, nullptr,
                                             nullptr) &&
           status == 200;
  }
  // Engine time passes a minute at a time (its passes run on the way) until
  // the condition holds.
  template <class Pred>
  bool minutesUntil(Pred pred, int minutes) {
    OrvantaOnlineController* online = OrvantaOnlineController::shared();
    for (int i = 0; i < minutes; ++i) {
      clock.advance(61);
      waitUntil([&] { return !online->_engineBusy; }, 10000);
      if (waitUntil(pred, 2000)) return true;
    }
    return pred();
  }
  long rowOf(const std::string& name) const {
    const auto& rows = app->list()._listData._rows;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].empty() && rows[i][0] == name) return long(i);
    return -1;
  }
  // The row menu's "Move Photos…" of a person, to `to`.
  void movePhotos(const std::string& from, const QString& to) {
    moveTo = to;
    const long row = rowOf(from);
    ASSERT_GE(row, 0) << from;
    const auto entries = app->shell().mainWindow()->rowMenuEntries(orvantaRowRef(app->list()._listData._rows, row));
    const auto move = std::find_if(entries.begin(), entries.end(), [](const OrvantaThemedMenuEntry& e) {
      return e.title == QString::fromUtf8("Move Photos…");
    });
    ASSERT_NE(move, entries.end());
    move->action();
  }

  // Launched, signed in with album 7, the camera connected and watched.
  void launchWithCamera() {
    launchApp([this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      // The destination picker of a move between names.
      if (auto* picker = qobject_cast<OrvantaSplitNamePicker*>(r.accessory)) picker->field()->setText(moveTo);
      return 1000L;
    });
    ASSERT_TRUE(simcam({"attach"}));
    clock.advance(1.15);  // the splash, then the window
    ASSERT_TRUE(app->shell().mainWindow());
    OrvantaOnlineController* online = OrvantaOnlineController::shared();
    ASSERT_TRUE(online && online->started());
    ASSERT_TRUE(waitUntil([&] { return online->_signedIn && online->_selectedAlbumId == "7"; })) << status();
    OrvantaTether& t = app->connection();
    ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; })) << status();
    clock.advance(0.6);  // the launch question comes half a second after the window
  }
  void TearDown() override {
    OnlineAppFixture::TearDown();
    OrvantaOnlineController::setLaunchFactoryForTesting({});
  }

  QString target;
  QString moveTo;  // the name the destination picker is given
};

TEST_F(EngineEndToEnd, AShotFiledUnderAPersonLiesInTheirGalleryOfTheAlbum) {
  // What must stay on the station: a local-only name's folder and the holding folder.
  placePhoto("Lee/Lee_0001.JPG");
  placePhoto("Not reviewed - Anna/Anna_0009.JPG");

  ASSERT_NO_FATAL_FAILURE(launchWithCamera());
  OrvantaOnlineController* online = OrvantaOnlineController::shared();
  app->shell().mainWindow()->selectModelRowIfVisible(1, true);
  ASSERT_EQ(app->list()._selectedRow, 1);

  ASSERT_TRUE(simcam({"shoot"}));
  const QString filed = target + "/Anna/Anna_0001.JPG";
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(filed).isFile(); })) << status();

  // The photo goes up into gallery "Anna" of album 7 with its own bytes and name.
  ASSERT_TRUE(tickUntil([&] {
    for (const QJsonValue& g : galleriesOfAlbum("7"))
      if (g.toObject().value("name").toString() == "Anna" && !g.toObject().value("images").toArray().isEmpty())
        return true;
    return false;
  })) << readText(media.state() + "/uploads.json");
  const QJsonArray galleries = galleriesOfAlbum("7");
  ASSERT_EQ(galleries.size(), 1) << readText(media.state() + "/uploads.json");
  const QJsonObject anna = galleries[0].toObject();
  EXPECT_EQ(anna.value("name").toString(), "Anna");
  const QJsonArray images = anna.value("images").toArray();
  ASSERT_EQ(images.size(), 1);
  EXPECT_EQ(images[0].toObject().value("filename").toString(), "Anna_0001.JPG");
  EXPECT_EQ(images[0].toObject().value("sha256").toString(), sha256Of(filed));
  EXPECT_EQ(images[0].toObject().value("size").toVariant().toLongLong(), QFileInfo(filed).size());

  // The database holds the shot, complete, and nothing of the folders that stay out.
  ASSERT_TRUE(waitUntil([&] { return recordedPaths() == std::vector<std::string>{filed.toStdString() + " complete"}; }))
      << ::testing::PrintToString(recordedPaths());
  // A few more passes send nothing for them either: no gallery, no presign.
  clock.advance(6);
  clock.advance(6);
  waitUntil([&] { return !online->_engineBusy; });
  const std::string log = readText(media.state() + "/requests.jsonl");
  EXPECT_EQ(log.find("Lee"), std::string::npos);
  EXPECT_EQ(log.find("Not reviewed"), std::string::npos);
  EXPECT_EQ(log.find("Not+reviewed"), std::string::npos);
  EXPECT_EQ(log.find("Anna_0009"), std::string::npos);
  EXPECT_EQ(galleriesOfAlbum("7").size(), 1);
  EXPECT_TRUE(QFileInfo::exists(target + "/Lee/Lee_0001.JPG"));
}

// A file lies where Anna's folder would be: her shot is filed beside it,
// counted on her row and uploaded to her gallery, never to one named after
// the folder; the folder beside a local-only person's file stays on the
// station as that person's own would.
TEST_F(EngineEndToEnd, AFolderBesideAFileInTheWayIsThePersonsOnline) {
  std::ofstream((target + "/Anna").toStdString()) << "notes";
  std::ofstream((target + "/Lee").toStdString()) << "notes";
  placePhoto("Lee (2)/Lee (2)_0001.JPG");
  ASSERT_NO_FATAL_FAILURE(launchWithCamera());
  app->shell().mainWindow()->selectModelRowIfVisible(rowOf("Anna"), true);

  ASSERT_TRUE(simcam({"shoot"}));
  const QString filed = target + "/Anna (2)/Anna (2)_0001.JPG";
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(filed).isFile(); })) << status();
  ASSERT_TRUE(waitUntil([&] { return sheets.contains("A File Is Where a Folder Should Be"); })) << status();
  EXPECT_EQ(rowOf("Anna (2)"), -1);
  EXPECT_EQ(rowOf("Lee (2)"), -1);
  EXPECT_EQ(app->list()._listData._rows[rowOf("Anna")][2], "1");
  ASSERT_TRUE(tickUntil([&] { return imagesOf("Anna") == QStringList{"Anna (2)_0001.JPG"}; }))
      << readText(media.state() + "/uploads.json");
  clock.advance(6);
  waitUntil([&] { return !OrvantaOnlineController::shared()->_engineBusy; });
  EXPECT_FALSE(hasGallery("Anna (2)"));
  EXPECT_EQ(galleriesOfAlbum("7").size(), 1);
  EXPECT_EQ(readText(media.state() + "/requests.jsonl").find("Lee"), std::string::npos);
}

// Shot under Anna, moved to Ben while the service will not make Ben's
// gallery for a while, then moved to a person whose photos stay on the
// station: every photo ends in Ben's gallery, once, and stays there with a
// line in the uploads needing attention; nothing of Lee reaches the service.
TEST_F(EngineEndToEnd, PhotosMovedBetweenPeopleFollowOnlineAndALocalOnlyPersonGetsNothing) {
  ASSERT_NO_FATAL_FAILURE(launchWithCamera());
  OrvantaOnlineController* online = OrvantaOnlineController::shared();
  app->shell().mainWindow()->selectModelRowIfVisible(rowOf("Anna"), true);

  for (const char* name : {"Anna_0001.JPG", "Anna_0002.JPG"}) {
    ASSERT_TRUE(simcam({"shoot"}));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(target + "/Anna/" + name).isFile(); })) << status();
  }
  ASSERT_TRUE(tickUntil([&] { return imagesOf("Anna").size() == 2; }, 20)) << readText(media.state() + "/uploads.json");

  // Ben's gallery cannot be made for a while.
  ASSERT_TRUE(scriptFaults(R"({"method":"POST","path":"/api/v1/albums/7/galleries","status":500,"count":3})"));
  movePhotos("Anna", "Ben");
  ASSERT_TRUE(waitUntil([&] {
    return QFileInfo(target + "/Ben/Ben_0001.JPG").isFile() && QFileInfo(target + "/Ben/Ben_0002.JPG").isFile();
  })) << status() << " " << sheets.join(" | ").toStdString();
  ASSERT_TRUE(minutesUntil([&] { return imagesOf("Ben").size() == 2; }, 8)) << readText(media.state() + "/uploads.json");
  EXPECT_EQ(imagesOf("Ben"), QStringList({"Ben_0001.JPG", "Ben_0002.JPG"}));
  EXPECT_TRUE(imagesOf("Anna").isEmpty()) << "nothing left behind, nothing uploaded twice";

  // Then to Lee, whose photos stay on the station.
  movePhotos("Ben", "Lee");
  ASSERT_TRUE(waitUntil([&] {
    return QFileInfo(target + "/Lee/Lee_0001.JPG").isFile() && QFileInfo(target + "/Lee/Lee_0002.JPG").isFile();
  })) << status();
  ASSERT_TRUE(minutesUntil([&] { return online->_attentionLines.size() == 2; }, 3));
  for (const QVariant& line : online->_attentionLines)
    EXPECT_EQ(line.toMap().value("why").toString(), "online under Ben; Lee is not uploaded");
  EXPECT_EQ(online->_needsAttentionCount, 2);
  EXPECT_EQ(imagesOf("Ben"), QStringList({"Ben_0001.JPG", "Ben_0002.JPG"})) << "left where they are online";
  EXPECT_FALSE(hasGallery("Lee"));
  EXPECT_EQ(readText(media.state() + "/requests.jsonl").find("Lee"), std::string::npos);
}

}  // namespace
