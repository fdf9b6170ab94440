// Self-update where the operator meets it: the General section of Settings,
// opened from the gear, its "Updates" button clicked through the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTest>
#include <QWindow>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/settings_window.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "platform/mainloop/main_queue.h"
#include "qt_loop.h"
#include "tests/app/shell/launched_app.h"
#include "tests/support/sandbox_home.h"
#include "update/self_update.h"
#include "update_fixture.h"
#include "update_site_double.h"

namespace {

// A press and release where the pointer lands on the widget, delivered to its
// top-level window.
void clickThroughWindow(QWidget* widget) {
  QWidget* top = widget->window();
  // A widget has a window handle once its native window is created, which showing it does.
  top->show();
  QApplication::processEvents();
  QWindow* handle = top->windowHandle();
  // A fatal check returns from this helper alone; the calling test goes on and has to check the
  // effect of the click itself.
  ASSERT_NE(handle, nullptr);
  // The event goes to the window and Qt finds the widget under the point, so a button covered by
  // something else would not get it.
  QTest::mouseClick(handle, Qt::LeftButton, {}, widget->mapTo(top, widget->rect().center()));
  QApplication::processEvents();
}

// Launches the app as version 7.4 against a local update site that offers 99.0. Delays run on the
// manual clock but the site is a real server, so a test waits in the event loop and keeps running
// the clock's ready work, through which results come back.
class UpdateApp : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    const QString target = QDir::homePath() + "/Shoots/Gala";
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(orvanta::test::seedSavedShoot(target));
    root = orvanta::test::makeTempDir("site");
    orvanta::test::UpdateSiteDouble::Options o;
    o.root = root;
    o.stateDir = orvanta::test::makeTempDir("state");
    site = std::make_unique<orvanta::test::UpdateSiteDouble>(o);
    std::string error;
    ASSERT_TRUE(site->start(&error)) << error;
    // The feed's download URL names the site's host, so the site is created first.
    orvanta::test::writeText(root + "/orvanta-tether/update-feed",
                             R"({"version": "99.0", "url": "https://)" + site->host() +
                                 R"(/downloads/orvanta-tether/OrvantaTether-99.0.dmg"})");

    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) -> long {
      sheets << r.title;
      // Answers count up from 1000 in button order, so this picks the last button: with three
      // buttons, 1000 + 3 − 1 = 1002. The resume question takes the first.
      return r.title == "Resume your last shoot?" ? 1000 : 1000 + r.buttons.size() - 1;
    };
    // The version and site are set before enterApplication, because the launch check is scheduled
    // from there and must find them in place.
    auto& u = app->update();
    u._displayVersion = "7.4";
    u._site.host = site->host();
    // Sends connections meant for the host's port 443 to the double's port on this machine, so the
    // feed can keep an ordinary https URL.
    u._site.connectTo = {site->host() + ":443:127.0.0.1:" + std::to_string(site->port())};
    u._site.caFile = site->caFile();
    app->shell().enterApplication();
    w = app->shell().mainWindow();
    ASSERT_NE(w, nullptr);
  }
  void TearDown() override {
    // The app goes before the site, so it does not outlive the server it talks to.
    app.reset();
    site->stop();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  orvanta::ManualExecutor clock;
  std::string root;
  std::unique_ptr<orvanta::test::UpdateSiteDouble> site;
  std::unique_ptr<OrvantaAppDelegate> app;
  OrvantaMainWindow* w = nullptr;
  QStringList sheets;
};

}  // namespace

TEST_F(UpdateApp, TheGeneralSectionsButtonChecksAndFollowsThePhase) {
  clickThroughWindow(w->_gearButton);
  OrvantaSettings& s = app->shell().settings();
  ASSERT_TRUE(s.window() && s.window()->isVisible());
  ASSERT_EQ(s._settingsSection, 0);
  ASSERT_NE(s._generalUpdateButton, nullptr);
  EXPECT_EQ(s._generalUpdateButton->text(), "Check for Updates…");
  EXPECT_EQ(s._generalUpdateStatus->text(), "Not checked yet.");

  // The checking state is read straight after the click, before the wait below lets the answer in.
  clickThroughWindow(s._generalUpdateButton);
  EXPECT_EQ(s._generalUpdateButton->text(), "Checking…");
  EXPECT_FALSE(s._generalUpdateButton->isEnabled());
  EXPECT_EQ(s._generalUpdateStatus->text(), "Checking for updates…");
  // Phase 1 lasts as long as the check does. It ends in 3 here, where an update is known and the
  // button changes to offering the download.
  ASSERT_TRUE(orvanta::test::runLoopUntil([&] { return app->update()._updPhase != 1; }, 30000, [&] { clock.runReady(); }));
  // The interactive check offered it at once; "Later" was chosen.
  EXPECT_TRUE(sheets.contains("Update available: 99.0"));
  EXPECT_EQ(app->update()._updPhase, 3);
  EXPECT_EQ(s._generalUpdateButton->text(), "Download Update");
  EXPECT_TRUE(s._generalUpdateButton->isEnabled());
  EXPECT_EQ(s._generalUpdateButton->orvantaBaseColor().color(), OrvantaTheme::brandColor().color());
  EXPECT_EQ(s._generalUpdateStatus->text(), "Version 99.0 is available.");
}

TEST_F(UpdateApp, TheLaunchCheckIsStartedWhenTheWindowIsBuilt) {
  EXPECT_EQ(app->update()._updPhase, 0);
  // The launch check waits on the clock, so phase 0 holds until these 5 seconds pass.
  clock.advance(5);
  EXPECT_EQ(app->update()._updPhase, 1);
  EXPECT_TRUE(app->update()._updFromLaunch);
  ASSERT_TRUE(orvanta::test::runLoopUntil([&] { return app->update()._updPhase != 1; }, 30000, [&] { clock.runReady(); }));
  EXPECT_EQ(app->update()._updPhase, 3);
}
