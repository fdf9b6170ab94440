// End to end: the application signed in (tokens in a real Secret Service on a
// private bus) to the Orvanta Media double program, which offers voice, with
// Voda Zozur turned on in Settings. The station rests connected and offline
// on the relay, moves to a venue hub of album 101 (the hub double program)
// that appears on the (folder-faked) Wi-Fi, goes live from the chat icon, and
// returns to the relay when the hub's announcement goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/settings_window.h"
#include "child_wait.h"
#include "kit/button.h"
#include "kit/theme.h"
#include "list/core/grid_store.h"
#include "hub_program.h"
#include "online/account/core/http.h"
#include "media_double.h"
#include "platform/discovery/discovery.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tests/online/account/online_app_fixture.h"
#include "voice/voice_controller.h"

namespace {

using Json = nlohmann::json;

class VoiceAppEndToEnd : public orvanta::test::OnlineAppFixture {
 protected:
  void SetUp() override {
    OnlineAppFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string fixture = orvanta::test::makeTempDir("fixture") + "/media.json";
    std::ofstream(fixture) << Json{{"version", {{"capabilities", {{"voice", true}}}}},
                                   {"voice", {{"account", {{"name", "Studio Lumen"}, {"id", 42}}}, {"roster", Json::array()}}}}
                                  .dump();
    ASSERT_NO_FATAL_FAILURE(startMedia("orvanta-e2e-voice", {"--album", "101:Gala", "--token", "tok-v", "--fixture", fixture}));
    ASSERT_NO_FATAL_FAILURE(signInBeforeLaunch("tok-v", "ref-v"));
    services = orvanta::test::makeTempDir("services");
    setenv("ORVANTA_SERVICE_DIRECTORY", services.c_str(), 1);
    setenv("ORVANTA_VOICE_AUDIO", "fake", 1);
    orvanta::setMainExecutorForTesting(&clock);
    clock.setWallNow(double(std::time(nullptr)));
    orvanta::test::skipFirstRun();
    auto& prefs = OrvantaPreferences::standard();
    prefs.setString("OrvantaMediaAlbumId", "101");
    prefs.setBool("OrvantaVoiceTurnedOn", true);
    prefs.setString("OrvantaEventDataNotNow-prod", "101");
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Ben", "", "0", ""}}));
    OrvantaAppDelegate::initialize();
    OrvantaOnlineController::registerForLaunch();
    OrvantaVoiceController::registerForLaunch();
    OrvantaAlerts::setRunnerForTesting([](const OrvantaAlertRequest&) { return 1000L; });
  }
  void TearDown() override {
    OrvantaVoiceController::forgetSharedForTesting();
    hub.reset();
    OnlineAppFixture::TearDown();
    unsetenv("ORVANTA_SERVICE_DIRECTORY");
    unsetenv("ORVANTA_VOICE_AUDIO");
  }
  // Moves the clock on a second at a time (the controller's tick) until the condition holds.
  template <class Pred>
  bool tickUntil(Pred pred, int seconds = 40) {
    for (int i = 0; i < seconds; ++i) {
      if (waitUntil(pred, 400)) return true;
      clock.advance(1.0);
    }
    return pred();
  }
  // A press where the pointer would land, delivered to the widget's top-level window.
  void click(QWidget* widget) {
    QWidget* top = widget->window();
    top->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    OrvantaSettings& s = app->shell().settings();
    if (top == s.window()) s._settingsScroll->ensureWidgetVisible(widget);
    const QPoint p = widget->mapTo(top, widget->rect().center());
    ASSERT_EQ(top->childAt(p), widget) << widget->metaObject()->className();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, p);
    QCoreApplication::processEvents();
    clock.runReady();
  }
  void snap(QWidget* widget, const QString& name) {
    if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
      QCoreApplication::processEvents();
      widget->grab().save(QString::fromLocal8Bit(out) + "/" + name + ".png");
    }
  }
  // The venue hub double of album 101, on this machine, with its file in the
  // service folder.
  void hubAppears() {
    hub = std::make_unique<orvanta::test::HubDoubleProgram>();
    std::string error;
    ASSERT_TRUE(hub->start("orvanta-e2e-voice-hub",
                           {"--album", "101", "--key", "hub-key-1", "--id", "hub-101", "--name", "Gala Hub", "--env",
                            "prod", "--services", services, "--voice", "--voice-account", "42"},
                           &error))
        << error;
    orvanta::discovery::rescan_service_folder();
  }
  // The hub double's log: one request or upgrade a line.
  std::vector<Json> hubLog() const {
    std::vector<Json> lines;
    std::istringstream in(orvanta::test::readText(hub->state() + "/requests.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (Json j = Json::parse(line, nullptr, false); j.is_object()) lines.push_back(j);
    return lines;
  }

  std::string services;
  std::unique_ptr<orvanta::test::HubDoubleProgram> hub;
};

TEST_F(VoiceAppEndToEnd, RelayThenTheVenueHubThenTheRelayAgain) {
  if (IsSkipped()) return;
  launchApp([](const OrvantaSheetRequest&) { return 1000L; });
  clock.advance(1.15);  // the splash, then the window
  OrvantaMainWindow* w = app->shell().mainWindow();
  ASSERT_TRUE(w);
  OrvantaVoiceController* voice = OrvantaVoiceController::shared();
  ASSERT_TRUE(voice);

  // Welcomed by the relay, offline: connected, no hello.
  ASSERT_TRUE(tickUntil([&] { return voice->state() == 9; })) << voice->state() << " " << voice->statusText().toStdString();
  ASSERT_TRUE(waitUntil([&] { return w->_voiceToggleButton->isVisible(); })) << "the chat icon shows";
  const std::string mediaLog = orvanta::test::readText(media.state() + "/requests.jsonl");
  EXPECT_NE(mediaLog.find("/api/v1/voice/session"), std::string::npos);
  EXPECT_NE(mediaLog.find("\"path\":\"/voice/v1/relay\""), std::string::npos);

  // Settings ▸ Voda Zozur, opened from the gear button.
  click(w->_gearButton);
  OrvantaSettings& settings = app->shell().settings();
  ASSERT_TRUE(settings.window() && settings.window()->isVisible());
  click(settings._settingsSectionButtons[5]);
  ASSERT_TRUE(voice->statusLabel());
  EXPECT_EQ(voice->statusLabel()->text(),
            "You are offline. Nobody else is on voice right now. Turn your microphone on to go online.");
  for (const char* look : {"light", "dark"}) {
    OrvantaPreferences::standard().setString("OrvantaAppearanceMode", look);
    w->applyAppearance();
    app->shell().updateControls();
    settings.closeSettingsWindow();
    settings.openSettingsWindowAt(5);
    snap(settings.window(), QStringLiteral("voice-settings-%1").arg(look));
  }
  OrvantaPreferences::standard().setString("OrvantaAppearanceMode", "light");
  w->applyAppearance();
  settings.closeSettingsWindow();

  // The hub appears: 3 s later the connection moves to it.
  ASSERT_NO_FATAL_FAILURE(hubAppears());
  ASSERT_TRUE(waitUntil([&] { return voice->hubs().count("Gala Hub") == 1; }));
  const double seen = clock.now();
  ASSERT_TRUE(tickUntil([&] { return voice->onHub() && voice->state() == 9; }));
  EXPECT_GE(clock.now() - seen, 3.0);
  bool upgraded = false;
  for (const Json& r : hubLog())
    if (r.value("path", "") == "/voice/v1/ws") {
      upgraded = true;
      orvanta::test::MediaRequest q;
      q.query = r.value("query", "");
      const auto items = q.queryItems();
      EXPECT_EQ(items.at("env"), "prod");
      EXPECT_EQ(items.at("k"), "hub-key-1");
      EXPECT_FALSE(items.at("station").empty());
      EXPECT_EQ(items.at("album_id"), "101");
      EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer") << "no access token to the hub";
    }
  EXPECT_TRUE(upgraded);
  EXPECT_EQ(orvanta::test::readText(hub->state() + "/requests.jsonl").find("tok-v"), std::string::npos);

  // A click on the chat icon shows the bar and takes the station live.
  click(w->_voiceToggleButton);
  ASSERT_TRUE(tickUntil([&] { return voice->state() == 6 && voice->barView(); }));
  EXPECT_TRUE(w->_voiceBar->isVisible());
  EXPECT_EQ(voice->statusText(), "Connected to Studio Lumen — nobody else is on yet. Through the venue hub Gala Hub on "
                                 "this Wi-Fi.");
  // The hub verifies nobody and carries the station on the Wi-Fi.
  EXPECT_NE(voice->peopleText().indexOf("not verified yet"), -1) << voice->peopleText().toStdString();
  EXPECT_EQ(voice->peopleText().indexOf("off site"), -1) << voice->peopleText().toStdString();
  for (const char* look : {"light", "dark"}) {
    OrvantaPreferences::standard().setString("OrvantaAppearanceMode", look);
    w->applyAppearance();
    voice->refreshPane();
    snap(w->_voiceBar, QStringLiteral("voice-bar-%1").arg(look));
    w->_window->resize(900, w->_window->height());
    QCoreApplication::processEvents();
    voice->refreshPane();
    snap(w->_voiceBar, QStringLiteral("voice-bar-narrow-%1").arg(look));
    w->_window->resize(1280, w->_window->height());
    QCoreApplication::processEvents();
  }
  OrvantaPreferences::standard().setString("OrvantaAppearanceMode", "light");
  w->applyAppearance();

  // The hub goes: 10 s later the station is back on the relay.
  // (the double keeps running: only its announcement goes)
  std::filesystem::remove(services + "/hub-hub-101.json");
  orvanta::discovery::rescan_service_folder();
  const double left = clock.now();
  ASSERT_TRUE(tickUntil([&] { return !voice->onHub() && voice->state() == 6; }));
  EXPECT_GE(clock.now() - left, 10.0);
  EXPECT_EQ(voice->statusText(), "Connected to Studio Lumen — nobody else is on yet.");
  // A hub that asks for the station's token is handed none: the station
  // leaves it for the relay and tries it again only a minute later. Nothing
  // any hub was sent, on the upgrade or in a frame, carries a token.
  const std::string firstHubLog = orvanta::test::readText(hub->state() + "/requests.jsonl");
  EXPECT_NE(firstHubLog.find("\"t\":\"hello\""), std::string::npos) << "the frames the hub was sent are in its log";
  hub.reset();
  ASSERT_NO_FATAL_FAILURE(hubAppears());
  ASSERT_TRUE(tickUntil([&] { return voice->onHub() && voice->state() == 6; }));
  int status = 0;
  ASSERT_TRUE(orvanta::online::authed_post_json(hub->base() + "/__double/voice", "", R"({"reauth":true})", &status,
                                                nullptr, nullptr));
  ASSERT_EQ(status, 200);
  const bool backOnRelay = tickUntil([&] { return !voice->onHub() && voice->state() == 6; });
  for (const std::string& log : {firstHubLog, orvanta::test::readText(hub->state() + "/requests.jsonl")})
    for (const char* secret : {"tok-v", "ref-v"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  ASSERT_TRUE(backOnRelay);
  EXPECT_GT(voice->hubBlockedUntil(), voice->now() + 50);

  // The bar while connecting.
  voice->dropConnection();
  voice->settle(5);
  for (const char* look : {"light", "dark"}) {
    OrvantaPreferences::standard().setString("OrvantaAppearanceMode", look);
    w->applyAppearance();
    voice->refreshPane();
    snap(w->_voiceBar, QStringLiteral("voice-bar-connecting-%1").arg(look));
  }
}

}  // namespace
