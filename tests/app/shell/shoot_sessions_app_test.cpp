// Shoot sessions inside the application: the online side's requests, the New
// Shoot dialog in the kit's look, and the target folder's choice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>

#include "app/shell/app_delegate.h"
#include "app/shell/shoot_sessions_wiring.h"
#include "app/shell/target_choice.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "sessions/shoot/shoot_sessions.h"

namespace {

class ShootApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      return answer;
    };
  }
  OrvantaAppDelegate app;
  QStringList sheets;
  long answer = 1001;
};

TEST_F(ShootApp, TheOnlineSidesRequestsReachTheShootSessions) {
  answer = 1002;  // every question declined
  orvanta_observe_shoot_requests(app);
  auto& center = OrvantaNotificationCenter::defaultCenter();
  center.post("OrvantaOnlineStartNewShootRequested");
  center.post("OrvantaAlbumSwitchRequested", {{"id", 7}, {"name", "Not an id"}});
  center.post("OrvantaAlbumSwitchRequested", {{"id", "7"}});
  center.post("OrvantaShootResumeRequested");
  EXPECT_EQ(sheets, QStringList({"Start a new shoot?", "Switch to “7”?", "No previous shoots yet"}));
}

TEST_F(ShootApp, TheNewShootDialogInItsThreeAlbumStates) {
  auto& center = OrvantaNotificationCenter::defaultCenter();
  const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR");
  struct Case {
    const char* name;
    QVariantMap albums;
    const char* albumTitle;
  } cases[] = {
      {"signed-out", {}, "Sign in to Orvanta Media…"},
      {"sync-off", {{"signedIn", true}, {"syncOn", false}}, "Orvanta Media sync is off"},
      {"ready", {{"signedIn", true}, {"syncOn", true}, {"ready", true}, {"albums", QVariantList{QVariantMap{{"id", 1}}}}},
       "Choose later"},
  };
  app.shell()._targetDir = QString::fromStdString(orvanta::test::makeTempDir("Spring Gala"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto token = center.addObserver("OrvantaOnlineAlbumsRequest", this, [&](const OrvantaNotification&) {
      if (!c.albums.isEmpty()) center.post("OrvantaOnlineAlbums", c.albums);
    });
    bool shown = false;
    app.sessions()._modalObserver = [&](QDialog* d) {
      shown = true;
      EXPECT_EQ(app.sessions()._newShootAlbumButton->text(), c.albumTitle);
      EXPECT_EQ(app.sessions()._newShootTargetLabel->text(), app.shell()._targetDir);
      EXPECT_TRUE(app.sessions()._newShootGoButton->isEnabled());
      // Every text fits its place.
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l != app.sessions()._newShootTargetLabel.data() && l != app.sessions()._newShootAlbumHint.data())
          EXPECT_LE(l->sizeHint().width(), l->width() + 2) << l->text().toStdString();
      if (out) d->grab().save(QString::fromLocal8Bit(out) + "/new-shoot-" + c.name + ".png");
      app.sessions().newShootCancel();
    };
    app.sessions().runNewShootSetup();
    EXPECT_TRUE(shown);
    center.removeObserver(token);
  }
}

TEST_F(ShootApp, TheEventSheetsAccessoryInTheKitsLook) {
  app.list()._listData._rows = {{"Anna", "", "0", ""}};
  app.shell()._targetDir = "/home/anna/Pictures/Gala";
  app.sessions()._switchTargetChoice = "/home/anna/Pictures/Finals 2";
  std::unique_ptr<QWidget> view(app.sessions().eventSheetAccessory(true, nullptr));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(412, 60));
  EXPECT_EQ(app.sessions()._switchTargetValue->text(), "Computer | Finals 2");
  for (QLabel* l : view->findChildren<QLabel*>())
    if (l != app.sessions()._switchTargetValue.data())
      EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
    view->grab().save(QString::fromLocal8Bit(out) + "/event-accessory.png");
}

TEST(TargetChoice, EarlierTargetsKeepEightMostRecentFirst) {
  QVariantList eight;
  for (int i = 1; i <= 8; ++i) eight << QString("/t%1").arg(i);
  struct Case {
    QVariant stored;
    QString earlier, successor;
    QStringList expected;
  } cases[] = {
      {eight, "/a", "/b", {"/a", "/t1", "/t2", "/t3", "/t4", "/t5", "/t6", "/t7"}},
      {QVariantList{"/b", "/a", 5, "/c"}, "/a", "/b", {"/a", "/c"}},
      {QString("not an array"), "/a", "/b", {"/a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OrvantaTargetChoice::earlierTargetsAfter(c.stored, c.earlier, c.successor), c.expected);
}

TEST_F(ShootApp, ChoosingATargetWarnsAboutExternalDrivesAndRemembersTheOldOne) {
  OrvantaTargetChoice& t = app.targetChoice();
  const QString media = QString::fromStdString(orvanta::test::makeTempDir("media"));
  t._removableRoots = {media.toStdString()};
  QStringList offered = {media + "/Card/Gala", ""};
  int panels = 0;
  t._folderChooser = [&](const QString&) {
    ++panels;
    return offered.takeFirst();
  };
  app.shell()._targetDir = "/home/anna/Old";
  answer = 1001;  // "Choose Another", then the panel is cancelled
  t.selectFolder();
  EXPECT_EQ(panels, 2);
  EXPECT_EQ(sheets, QStringList({"Save to an external drive?"}));
  EXPECT_EQ(app.shell()._targetDir, "/home/anna/Old");  // the cancelled panel changed nothing
  answer = 1000;
  offered = {media + "/Card/Gala"};
  t.selectFolder();
  EXPECT_EQ(app.shell()._targetDir, media + "/Card/Gala");
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Target folder selected.");
  EXPECT_EQ(OrvantaPreferences::standard().arrayForKey("OrvantaEarlierTargets"), QVariantList({"/home/anna/Old"}));
  // The same folder again records nothing more.
  t.useChosenTargetFolder(media + "/Card/Gala");
  EXPECT_EQ(OrvantaPreferences::standard().arrayForKey("OrvantaEarlierTargets").size(), 1);
  EXPECT_FALSE(t.folderIsOnThisComputer(media + "/Card"));
  EXPECT_TRUE(t.folderIsOnThisComputer(media));
  EXPECT_TRUE(t.folderIsOnThisComputer("/home/anna"));
}

}  // namespace
