// End to end: the application with its online side against the Orvanta Media
// double program, with tokens in a real Secret Service on a private bus and a
// recording xdg-open first in PATH.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPushButton>
#include <QWidget>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "kit/alerts.h"
#include "kit/control_factory.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/eula/eula.h"
#include "app/shell/settings_window.h"
#include "online/account/pane_kit.h"
#include "base/field_log.h"
#include "list/core/grid_store.h"
#include "media_fixture.h"
#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "online_app_fixture.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tests/tether/connection/tether_fakes.h"
#include "token_files.h"
#include "tests/support/window_clicks.h"


namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OnlineEndToEnd : public orvanta::test::OnlineAppFixture {
 protected:
  void SetUp() override {
    OnlineAppFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    // Tokens that end within the renewal margin: the first engine tick renews.
    std::vector<std::string> options = {"--album", "7:Gala", "--album", "8:Recital", "--interval", "1",
                                        "--expires-in", "300"};
    for (const auto& a : extraDoubleArgs()) options.push_back(a);
    ASSERT_NO_FATAL_FAILURE(startMedia("orvanta-e2e-media", options));
    ASSERT_NE(std::string(std::getenv("ORVANTA_MEDIA_CONNECT_TO")).find("media.orvanta.test:443:127.0.0.1:" +
                                                                        std::to_string(media.port())),
              std::string::npos);

    // A recording opener first in PATH.
    const std::string bin = orvanta::test::makeTempDir("bin");
    opens = bin + "/opened.txt";
    {
      std::ofstream s(bin + "/xdg-open");
      s << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opens << "'\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);

    orvanta::setMainExecutorForTesting(&clock);
    orvanta::test::skipFirstRun();
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Ben", "", "0", ""}}));
    OrvantaAppDelegate::initialize();
    OrvantaOnlineController::registerForLaunch();
    // The photographer picks the second album of the album question.
    OrvantaAlerts::setRunnerForTesting([this](const OrvantaAlertRequest& r) {
      alerts << r.message;
      if (auto* albums = qobject_cast<QComboBox*>(r.accessory)) {
        for (int i = 0; i < albums->count(); ++i) albumChoices << albums->itemText(i);
        albums->setCurrentIndex(1);
      }
      return 1000L;
    });
  }
  // Further options of the double program for one test.
  virtual std::vector<std::string> extraDoubleArgs() { return {}; }

  void launch() {
    launchApp([this](const OrvantaSheetRequest& r) {
      sheets << r.title + ": " + r.message;
      return 1000L;
    });
    clock.advance(1.15);  // the splash, then the window
  }
  // Runs the loop a little (late work of an answer already in).
  void settleFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      clock.runReady();
    }
  }
  QString card() const {
    OrvantaMainWindow* w = app->shell().mainWindow();
    return w && w->_cloudCardValue ? w->_cloudCardValue->text() : QString();
  }
  bool approveAtTheDouble() {
    int status = 0;
    return orvanta::online::authed_post_fields("https://media.orvanta.test/__double/approve", "", {}, &status, nullptr,
                                               nullptr, 5) &&
           status == 200;
  }

  std::string opens;
  QStringList albumChoices;
};

TEST_F(OnlineEndToEnd, SignInPickTheAlbumRenewAndComeBackAfterARestart) {
  launch();
  ASSERT_TRUE(app->shell().mainWindow());
  OrvantaOnlineController* online = OrvantaOnlineController::shared();
  ASSERT_TRUE(online && online->started());
  clock.advance(6);  // the engine tick redraws the card
  ASSERT_TRUE(waitUntil([&] { return card() == "● Sign in"; })) << card().toStdString();

  app->shell().mainWindow()->_cloudCardHit->click();
  ASSERT_TRUE(online->_loginWindow);
  ASSERT_TRUE(waitUntil([&] { return online->_signInUserCode.has_value(); }));
  // The browser is a child process: its line lands a moment later.
  EXPECT_TRUE(waitUntil([&] {
    return slurp(opens).find("https://media.orvanta.test/device/approve?user_code=") != std::string::npos;
  })) << slurp(opens);
  ASSERT_TRUE(approveAtTheDouble());
  clock.advance(1);
  ASSERT_TRUE(waitUntil([&] { return online->_signedIn && !online->_loginWindow; }));
  orvanta_field_log_flush();
  EXPECT_NE(slurp(orvanta_field_log_path()).find("[Orvanta][AUTH] signed in to Orvanta Media"), std::string::npos);

  // Signed in with no album: the question lists the double's albums; the choice is kept.
  ASSERT_TRUE(waitUntil([&] { return alerts.contains("Which album is this shoot for?"); })) << alerts.join("; ").toStdString();
  EXPECT_EQ(albumChoices, (QStringList{"Gala", "Recital"}));
  EXPECT_EQ(online->_selectedAlbumId, "8");
  EXPECT_EQ(OrvantaPreferences::standard().stringForKey("OrvantaMediaAlbumId"), "8");
  ASSERT_TRUE(waitUntil([&] { return card() == "● Up to date"; })) << card().toStdString();

  // Settings ▸ Orvanta Media shows the account, Sign out and the album.
  OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineShowSettingsTab");
  QWidget* settings = app->shell().settings().window();
  ASSERT_TRUE(settings && settings->isVisible());
  EXPECT_EQ(settings->windowTitle(), "Settings — Orvanta Media");
  ASSERT_TRUE(online->_accountNameLabel);
  ASSERT_TRUE(waitUntil([&] { return online->_accountNameLabel->text() == "Studio Lumen"; }));
  EXPECT_EQ(online->_signInButton->text(), "Sign out");
  EXPECT_EQ(online->_albumButton->text(), "Recital [owner]  ▾");

  // A token within 600 s of its end is renewed at the next engine tick.
  const std::string first = online->_tokens.access_token;
  clock.advance(6);
  ASSERT_TRUE(waitUntil([&] { return online->_tokens.access_token != first && !online->_refreshInFlight; }));
  const std::string renewed = online->_tokens.access_token;
  EXPECT_TRUE(online->_signedIn);
  EXPECT_NE(slurp(media.state() + "/requests.jsonl").find("\"grant_type\":\"refresh_token\""), std::string::npos);

  // A restart: the renewed sign-in comes back from the Secret Service, without a window.
  quitApp();
  const std::string logBefore = slurp(media.state() + "/requests.jsonl");
  launch();
  online = OrvantaOnlineController::shared();
  ASSERT_TRUE(online);
  EXPECT_TRUE(online->_signedIn);
  EXPECT_FALSE(online->_loginWindow);
  EXPECT_EQ(online->_tokens.access_token, renewed);
  EXPECT_EQ(online->_selectedAlbumId, "") << "the album comes with the album list";
  ASSERT_TRUE(waitUntil([&] { return online->_albums.has_value(); }));
  EXPECT_EQ(online->_selectedAlbumId, "8");
  const std::string after = slurp(media.state() + "/requests.jsonl").substr(logBefore.size());
  const std::string bearer = "\"authorization\":\"Bearer " + renewed + "\"";
  std::istringstream lines(after);
  std::string line;
  bool user = false, albums = false;
  while (std::getline(lines, line)) {
    user = user || (line.find("\"path\":\"/api/user\"") != std::string::npos && line.find(bearer) != std::string::npos);
    albums = albums || (line.find("\"path\":\"/api/v1/albums\"") != std::string::npos &&
                        line.find("\"query\":\"env=prod\"") != std::string::npos && line.find(bearer) != std::string::npos);
  }
  EXPECT_TRUE(user) << after;
  EXPECT_TRUE(albums) << after;
  clock.advance(6);
  EXPECT_TRUE(waitUntil([&] { return card() == "● Up to date"; })) << card().toStdString();

  // (The station runs here without a camera worker; its sheet says so.)
  EXPECT_FALSE(sheets.join("; ").contains("Orvanta Media")) << sheets.join("; ").toStdString();
  quitApp();
  orvanta_field_log_flush();
  for (const std::string& token : {first, renewed})
    EXPECT_EQ(orvanta::test::filesHolding(orvanta::test::sandboxHome(), token), std::vector<std::string>{})
        << "the token is in no file of the station's folders";
}

// A double whose release gate demands an update.
class OnlineEndToEndUpdate : public OnlineEndToEnd {
 protected:
  std::vector<std::string> extraDoubleArgs() override {
    const std::string fixture = orvanta::test::makeTempDir("fixture") + "/media.json";
    std::ofstream(fixture) << R"({"version":{"update_required":true,"message":"Version 9 is out.",)"
                           << R"("download_url":"https://media.orvanta.test/downloads/tether.deb"}})";
    return {"--fixture", fixture};
  }
};

TEST_F(OnlineEndToEndUpdate, AnUpdateRequiredIsAskedOnceAndDownloadOpensTheAddress) {
  launch();
  OrvantaOnlineController* online = OrvantaOnlineController::shared();
  ASSERT_TRUE(online && online->started());
  ASSERT_TRUE(waitUntil([&] { return alerts.contains("Update Orvanta Tether to keep uploading"); }))
      << alerts.join("; ").toStdString();
  EXPECT_NE(slurp(media.state() + "/requests.jsonl").find("\"path\":\"/api/v1/app/version\""), std::string::npos);
  // "Download Update" hands the address, slashes unescaped, to the browser.
  EXPECT_TRUE(waitUntil([&] {
    return slurp(opens).find("https://media.orvanta.test/downloads/tether.deb\n") != std::string::npos;
  })) << slurp(opens);
  clock.advance(6);
  ASSERT_TRUE(waitUntil([&] { return card() == "● Update required"; })) << card().toStdString();

  // Asked again (ten minutes on): no second alert in this run.
  auto asks = [&] {
    const std::string log = slurp(media.state() + "/requests.jsonl");
    int n = 0;
    for (std::size_t at = log.find("/api/v1/app/version"); at != std::string::npos;
         at = log.find("/api/v1/app/version", at + 1))
      ++n;
    return n;
  };
  ASSERT_EQ(asks(), 1);
  clock.advance(600);
  ASSERT_TRUE(waitUntil([&] { return asks() == 2; }));
  clock.advance(6);
  settleFor(200);
  EXPECT_EQ(alerts.count("Update Orvanta Tether to keep uploading"), 1);
  EXPECT_TRUE(online->_updateBlocked);
}


// A first launch on a profile that never accepted the licence, with a
// sign-in already in the Secret Service (another profile's, or one that was
// never signed out).
class FirstLaunchWithAStoredSignIn : public orvanta::test::OnlineAppFixture {
 protected:
  void SetUp() override {
    OnlineAppFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(
        startMedia("orvanta-e2e-first", {"--album", "7:Gala", "--album", "8:Recital", "--token", "tok-first"}));
    ASSERT_NO_FATAL_FAILURE(signInBeforeLaunch("tok-first", "ref-first"));
    orvanta::setMainExecutorForTesting(&clock);
    OrvantaPreferences::standard().setBool("OrvantaOnboardingShown", true);  // the tour is not this test's
    OrvantaAppDelegate::initialize();
    OrvantaOnlineController::registerForLaunch();
    OrvantaAlerts::setRunnerForTesting([this](const OrvantaAlertRequest& r) {
      alerts << r.message;
      return 1000L;
    });
    // As the program starts it: the launch, then the word to the controllers that wait for it.
    app = std::make_unique<OrvantaAppDelegate>();
    app->_processTable = &processes;
    app->_terminate = [this] { ++quits; };
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      return 1000L;
    };
    app->applicationDidFinishLaunching();
    app->announceLaunchFinished();
    clock.advance(1.15);  // the splash, then the licence
    eula = app->shell().eulaGate().eulaWindow();
    ASSERT_TRUE(eula && eula->isVisible());
    // Whatever the online side would send at its start has had time to go.
    settle();
  }
  void settle() {
    for (int i = 0; i < 50; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      clock.runReady();
    }
  }
  int requests() const {
    std::ifstream in(media.state() + "/requests.jsonl");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  OrvantaEulaWindow* eula = nullptr;
  int quits = 0;
};

TEST_F(FirstLaunchWithAStoredSignIn, NothingOnlineAsksOrSendsBeforeTheLicenceIsAccepted) {
  if (IsSkipped()) return;
  EXPECT_EQ(OrvantaOnlineController::shared(), nullptr);
  EXPECT_EQ(requests(), 0);
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join("; ").toStdString();
  // The licence's controls answer where the pointer lands.
  orvanta::test::clickOn(eula->acceptCheckbox());
  ASSERT_TRUE(eula->acceptCheckbox()->isChecked());
  ASSERT_TRUE(eula->continueButton()->isEnabled());
  orvanta::test::clickOn(eula->continueButton());
  EXPECT_FALSE(app->shell()._eulaWindow);
  ASSERT_TRUE(app->shell().mainWindow());
  // Now the online side starts with the stored sign-in and asks which album.
  OrvantaOnlineController* online = OrvantaOnlineController::shared();
  ASSERT_TRUE(online && online->started());
  ASSERT_TRUE(waitUntil([&] { return alerts.contains("Which album is this shoot for?"); }))
      << alerts.join("; ").toStdString();
  EXPECT_EQ(online->_selectedAlbumId, "7");
  EXPECT_GT(requests(), 0);
  EXPECT_EQ(quits, 0);
}

TEST_F(FirstLaunchWithAStoredSignIn, DeclineQuitsWithoutAWordToTheService) {
  if (IsSkipped()) return;
  orvanta::test::clickOn(eula->acceptCheckbox());
  orvanta::test::clickOn(eula->declineButton());
  EXPECT_EQ(quits, 1);
  settle();
  EXPECT_EQ(OrvantaOnlineController::shared(), nullptr);
  EXPECT_EQ(requests(), 0);
  EXPECT_TRUE(alerts.isEmpty()) << alerts.join("; ").toStdString();
}

}  // namespace
