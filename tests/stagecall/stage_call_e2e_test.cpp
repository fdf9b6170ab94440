// End to end: the application with its online side and upload engine, the
// real worker and the simulated camera, signed in (tokens in a real Secret
// Service on a private bus) to the Orvanta Media double program, whose album
// 101 has a Veriz Arad state. The list follows the announcer: the running
// order, the performer on stage selected, the next shot filed under them,
// and a performer missing from the reviewed list held apart on this station.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/settings_window.h"
#include "child_wait.h"
#include "hub_program.h"
#include "base/field_log.h"
#include "kit/alerts.h"
#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/table_view.h"
#include "list/core/grid_store.h"
#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "online/engine/upload_engine.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "stagecall/stage_call.h"
#include "tests/online/account/online_app_fixture.h"
#include "tests/support/window_clicks.h"
#include "tests/tether/connection/simcam_cli.h"
#include "tether/connection/tether.h"

namespace {

using Rows = std::vector<OrvantaGridRow>;
using orvanta::test::readText;
using Json = nlohmann::json;

class StageEndToEnd : public orvanta::test::OnlineAppFixture {
 protected:
  // The double with album 101 and its state; the station signed in, the
  // album remembered, over this list and these preferences.
  void prepare(const Json& stage, const Json& lineups, const Rows& list, bool turnedOn, bool following) {
    unsetenv("ORVANTA_SDK_LIBRARY");
    ASSERT_FALSE(orvanta::test::installPrivateWorker().empty());
    const std::string fixture = orvanta::test::makeTempDir("fixture") + "/media.json";
    // A null stage: the service has no state for the album (404).
    const Json stages = stage.is_null() ? Json::object() : Json{{"101", stage}};
    std::ofstream(fixture) << Json{{"stage", stages}, {"lineups", {{"101", lineups}}}}.dump();
    ASSERT_NO_FATAL_FAILURE(
        startMedia("orvanta-e2e-stage", {"--album", "101:Gala", "--token", "tok-st", "--fixture", fixture}));
    ASSERT_NO_FATAL_FAILURE(signInBeforeLaunch("tok-st", "ref-st"));
    orvanta::setMainExecutorForTesting(&clock);
    clock.setWallNow(double(std::time(nullptr)));
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));
    orvanta::test::skipFirstRun();
    auto& prefs = OrvantaPreferences::standard();
    prefs.setString("OrvantaLastTargetDir", target);
    prefs.setString("OrvantaMediaAlbumId", "101");
    prefs.setInteger("OrvantaLastSelectedRowIndex", 1);
    if (turnedOn) prefs.setBool("OrvantaStageCallTurnedOn", true);
    if (following) prefs.setBool("OrvantaFollowStageCall", true);
    // The Event Data offer is not this test's.
    prefs.setString("OrvantaEventDataNotNow-prod", "101");
    ASSERT_TRUE(writeGridToPath(gridStorePath(), list));
    OrvantaAppDelegate::initialize();
    OrvantaUploadEngine::install();
    OrvantaOnlineController::registerForLaunch();
    OrvantaAlerts::setRunnerForTesting([this](const OrvantaAlertRequest& r) {
      alerts << r.message;
      return 1000L;
    });
  }
  void launch() {
    launchApp([this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      return 1000L;  // Resume, Add New Names, Follow
    });
    ASSERT_TRUE(simcam({"attach"}));
    clock.advance(1.15);  // the splash, then the window
    ASSERT_TRUE(app->shell().mainWindow());
    online = OrvantaOnlineController::shared();
    ASSERT_TRUE(online && online->started());
    ASSERT_TRUE(waitUntil([&] { return online->_signedIn && online->_selectedAlbumId == "101"; })) << status();
    OrvantaTether& t = app->connection();
    ASSERT_TRUE(waitUntil([&] { return t._cameraConnected && t._watching; })) << status();
    clock.advance(0.6);  // the launch question
  }
  bool simcam(std::vector<std::string> args) {
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
  }
  // Moves the clock on a poll at a time until the condition holds.
  template <class Pred>
  bool pollUntil(Pred pred, int polls = 40) {
    for (int i = 0; i < polls; ++i) {
      if (waitUntil(pred, 300)) return true;
      clock.advance(0.75);
    }
    return pred();
  }
  // The announcer's change, as the double takes it.
  void announce(const Json& members) {
    Json body = members;
    body["album"] = "101";
    int code = 0;
    ASSERT_TRUE(orvanta::online::authed_post_json("https://media.orvanta.test/__double/stage", "", body.dump(), &code,
                                                  nullptr, nullptr));
    ASSERT_EQ(code, 200);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : app->list()._listData._rows) out.push_back(r.empty() ? "" : r[0]);
    return out;
  }
  long selected() { return app->list()._selectedRow; }
  std::string selectedName() {
    const auto& rows = app->list()._listData._rows;
    return selected() >= 0 && selected() < long(rows.size()) ? rows[size_t(selected())][0] : "(none)";
  }
  // One shot; true once it lies in the person's folder (numbered on from the last shot).
  bool shootInto(const QString& folder) {
    if (!simcam({"shoot"})) return false;
    return waitUntil([&] { return !QDir(target + "/" + folder).entryList({"*.JPG"}, QDir::Files).isEmpty(); });
  }
  QString card() { return app->shell().mainWindow()->_stageCardValue->text(); }
  std::string status() const {
    return (app->shell()._lastFriendlyStatus + " | sheets: " + sheets.join(", ") + " | alerts: " + alerts.join(", "))
        .toStdString();
  }
  // A press where the pointer would land, delivered to the widget's top-level window.
  void click(QWidget* widget) {
    QWidget* top = widget->window();
    top->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    OrvantaSettings& s = app->shell().settings();
    if (top == s.window()) s._settingsScroll->ensureWidgetVisible(widget);
    const QPoint p = widget->mapTo(top, widget->rect().center());
    ASSERT_EQ(top->childAt(p), widget);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, p);
    QCoreApplication::processEvents();
    clock.runReady();
  }
  QJsonArray galleries() const {
    const QJsonObject all =
        QJsonDocument::fromJson(QByteArray::fromStdString(readText(media.state() + "/uploads.json"))).object();
    for (const QJsonValue& a : all.value("albums").toArray())
      if (a.toObject().value("id").toVariant().toString() == "101") return a.toObject().value("galleries").toArray();
    return {};
  }
  bool galleryHolds(const QString& name) const {
    for (const QJsonValue& g : galleries())
      if (g.toObject().value("name").toString() == name && !g.toObject().value("images").toArray().isEmpty())
        return true;
    return false;
  }

  bool post(const std::string& url, const Json& body) {
    int code = 0;
    return orvanta::online::authed_post_json(url, "", body.dump(), &code, nullptr, nullptr) && code == 200;
  }
  std::string fieldLog() {
    orvanta_field_log_flush();
    return readText(orvanta_field_log_path());
  }
  std::vector<Json> loggedRequests(const std::string& state) {
    std::vector<Json> out;
    std::istringstream in(readText(state + "/requests.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (auto j = Json::parse(line, nullptr, false); j.is_object()) out.push_back(j);
    return out;
  }

  OrvantaOnlineController* online = nullptr;
  QString target;
};

Json aCaller() { return {{"name", "Mia"}, {"online", true}, {"station", "ANNOUNCER"}}; }

TEST_F(StageEndToEnd, TheListFollowsTheAnnouncerAndTheShotsLandUnderWhoeverIsOn) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(prepare({{"order", {"b2", "a1"}}, {"onNow", "a1"}, {"started", true}, {"caller", aCaller()},
                                   {"lineup", {{"id", 5}}}},
                                  Json::array(),
                                  {{"Anna Berg", "", "0", "", "", "a1"}, {"Walk-in", "", "0", ""},
                                   {"Ben Cole", "", "0", "", "", "b2"}},
                                  true, true));
  ASSERT_NO_FATAL_FAILURE(launch());

  // The order: Ben, the hand-typed row, Anna; Anna is on stage, selected and saved.
  ASSERT_TRUE(pollUntil([&] { return selectedName() == "Anna Berg"; })) << status() << " on " << selectedName();
  EXPECT_EQ(names(), (std::vector<std::string>{"Ben Cole", "Walk-in", "Anna Berg"}));
  const auto stored = orvantaReadGridFile(gridStorePath());
  ASSERT_TRUE(stored && stored->size() == 3u);
  EXPECT_EQ((*stored)[0][0], "Ben Cole");
  EXPECT_EQ((*stored)[1][0], "Walk-in");
  EXPECT_EQ((*stored)[2][0], "Anna Berg");
  EXPECT_EQ(OrvantaPreferences::standard().integerForKey("OrvantaLastSelectedRowIndex"), 2);
  // The station asked with the bearer, for album 101.
  const std::string log = readText(media.state() + "/requests.jsonl");
  EXPECT_NE(log.find("/api/v1/albums/101/lineup/state"), std::string::npos);
  ASSERT_TRUE(shootInto("Anna Berg")) << status();

  // Ben comes on: the next shot is his.
  ASSERT_NO_FATAL_FAILURE(announce({{"onNow", "b2"}}));
  ASSERT_TRUE(pollUntil([&] { return selectedName() == "Ben Cole"; })) << status();
  ASSERT_TRUE(shootInto("Ben Cole")) << status();

  // A performer missing from the reviewed list: the shot is held apart.
  ASSERT_NO_FATAL_FAILURE(
      announce({{"onNow", ""}, {"onNowNotReviewed", {{"uid", "z9"}, {"number", "12"}, {"name", "Zoe Hand"}}}}));
  ASSERT_TRUE(pollUntil([&] { return app->stageCall().stageHolding(); })) << status();
  EXPECT_EQ(selected(), -1);
  ASSERT_TRUE(shootInto("Not reviewed - 12 Zoe Hand")) << status();

  // The people's photos go up; the held one never reaches the service.
  for (int i = 0; i < 12 && !(galleryHolds("Anna Berg") && galleryHolds("Ben Cole")); ++i) {
    clock.advance(6);
    waitUntil([&] { return galleryHolds("Anna Berg") && galleryHolds("Ben Cole"); }, 3000);
  }
  EXPECT_TRUE(galleryHolds("Anna Berg")) << readText(media.state() + "/uploads.json");
  EXPECT_TRUE(galleryHolds("Ben Cole")) << readText(media.state() + "/uploads.json");
  clock.advance(6);
  clock.advance(6);
  waitUntil([&] { return !online->_engineBusy; });
  const std::string after = readText(media.state() + "/requests.jsonl");
  for (const char* never : {"Not reviewed", "Not+reviewed", "Not%20reviewed", "Zoe"})
    EXPECT_EQ(after.find(never), std::string::npos) << never;
  EXPECT_EQ(galleries().size(), 2);
}

TEST_F(StageEndToEnd, ANewUserEnablesItPullsTheLineupAndFollows) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(prepare(
      {{"order", {"b2", "a1"}}, {"onNow", "a1"}, {"started", false}, {"caller", aCaller()}, {"lineup", {{"id", 5}}}},
      Json::array({{{"id", 5},
                    {"name", "Evening"},
                    {"rows", {{{"folder", "Anna Berg"}, {"uid", "a1"}}, {{"folder", "Ben Cole"}, {"uid", "b2"}}}}}}),
      {{"Walk-in", "", "0", ""}}, false, false));
  ASSERT_NO_FATAL_FAILURE(launch());
  OrvantaMainWindow* w = app->shell().mainWindow();
  EXPECT_TRUE(w->_stageCard->isHidden());

  // Settings from the gear, the Veriz Arad section, Enabled.
  click(w->_gearButton);
  OrvantaSettings& settings = app->shell().settings();
  ASSERT_TRUE(settings.window());
  click(settings._settingsSectionButtons[4]);
  OrvantaStageCall& stage = app->stageCall();
  click(stage._stageSettingsOn);
  ASSERT_TRUE(pollUntil([&] { return !w->_stageCard->isHidden() && card() == "Pull lineup"; }))
      << status() << " card " << card().toStdString();

  // Pull the Event's Lineup; the list is replaced and following is offered.
  click(stage._stageSettingsPull);
  ASSERT_TRUE(pollUntil([&] { return stage.followStageCall(); })) << status();
  EXPECT_TRUE(sheets.contains("Follow Veriz Arad?")) << status();
  ASSERT_TRUE(pollUntil([&] { return card() == "Stand by" && selectedName() == "Anna Berg"; }))
      << status() << " card " << card().toStdString();

  // The segment starts: live.
  ASSERT_NO_FATAL_FAILURE(announce({{"started", true}}));
  ASSERT_TRUE(pollUntil([&] { return card() == "LIVE"; })) << status() << " card " << card().toStdString();
}

const Json kFollowed = {{"order", {"b2", "a1"}}, {"onNow", "a1"}, {"started", true}, {"caller", aCaller()},
                        {"lineup", {{"id", 5}}}};
const Rows kList = {{"Anna Berg", "", "0", "", "", "a1"}, {"Walk-in", "", "0", ""}, {"Ben Cole", "", "0", "", "", "b2"}};

TEST_F(StageEndToEnd, TheRelayPushesTheChangeAndTheSelectionMovesWithoutAFetch) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(prepare(kFollowed, Json::array(), kList, true, true));
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(pollUntil([&] { return selectedName() == "Anna Berg" && online->_stageSocketOpen; })) << status();
  bool upgraded = false;
  for (const Json& r : loggedRequests(media.state()))
    if (r.value("path", "") == "/live/v1/ws") {
      const Json h = r.value("headers", Json::object());
      upgraded = h.value("authorization", "") == "Bearer tok-st" &&
                 h.value("user-agent", "") == "OrvantaPhotoTether-StageCall/2" &&
                 r.value("listener", "") == "media.orvanta.test:8443";
    }
  EXPECT_TRUE(upgraded);
  // No poll is due while the clock stands: the push alone moves the selection.
  ASSERT_NO_FATAL_FAILURE(announce({{"onNow", "b2"}}));
  ASSERT_TRUE(waitUntil([&] { return selectedName() == "Ben Cole"; })) << status();
  EXPECT_NE(fieldLog().find("applied from the relay's state"), std::string::npos);
  EXPECT_EQ(fieldLog().find("push v2 from the relay"), std::string::npos) << "nothing was fetched for it";
}

TEST_F(StageEndToEnd, WithTheUpgradeRefusedTwiceTheStationFollowsThroughTheEventStream) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(prepare(kFollowed, Json::array(), kList, true, true));
  ASSERT_TRUE(post("https://media.orvanta.test/__double/relay", {{"refuse", 2}, {"status", 503}}));
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(pollUntil([&] { return online->_stageLadder.channel == 1 && online->_stageLadder.open; })) << status();
  EXPECT_NE(fieldLog().find("relay socket did not open on 8443 twice (HTTP 503): SSE on 443"), std::string::npos);
  ASSERT_TRUE(pollUntil([&] { return selectedName() == "Anna Berg"; })) << status();
  ASSERT_NO_FATAL_FAILURE(announce({{"onNow", "b2"}}));
  ASSERT_TRUE(waitUntil([&] { return selectedName() == "Ben Cole"; })) << status();
}

TEST_F(StageEndToEnd, AVenueHubForTheAlbumBecomesTheSourceUntilItGoes) {
  if (IsSkipped()) return;
  const std::string services = orvanta::test::makeTempDir("services");
  setenv("ORVANTA_SERVICE_DIRECTORY", services.c_str(), 1);
  orvanta::test::HubDoubleProgram hub;
  std::string error;
  ASSERT_TRUE(hub.start("orvanta-e2e-hub",
                        {"--album", "101", "--key", "venue-key", "--id", "h1", "--primary", "--wait", "25",
                         "--services", services},
                        &error))
      << error;
  ASSERT_TRUE(post(hub.base() + "/__double/stage", {{"album", "101"}, {"order", {"b2", "a1"}}, {"onNow", "a1"},
                                                    {"started", true}, {"caller", aCaller()}}));
  ASSERT_NO_FATAL_FAILURE(prepare(kFollowed, Json::array(), kList, true, true));
  ASSERT_NO_FATAL_FAILURE(launch());
  OrvantaMainWindow* w = app->shell().mainWindow();
  ASSERT_TRUE(pollUntil([&] { return online->hubServesSelectedAlbum() && w->_stageCardTitle->text() == "Veriz Arad · Venue Wi-Fi"; }))
      << status() << fieldLog();
  bool keyed = false;
  for (const Json& r : loggedRequests(hub.state()))
    keyed = keyed || (r.value("path", "") == "/api/v1/albums/101/lineup/state" &&
                      r.value("headers", Json::object()).value("authorization", "") == "Bearer venue-key");
  EXPECT_TRUE(keyed);
  // The hub's call selects its performer.
  ASSERT_TRUE(post(hub.base() + "/__double/stage", {{"album", "101"}, {"onNow", "b2"}}));
  ASSERT_TRUE(pollUntil([&] { return selectedName() == "Ben Cole"; })) << status();
  // The hub goes (its file with it): Orvanta Media is the source again.
  hub.stop();
  ASSERT_TRUE(pollUntil([&] { return !online->hubServesSelectedAlbum() && w->_stageCardTitle->text() == "Veriz Arad"; }))
      << status() << fieldLog();
  EXPECT_NE(fieldLog().find("gone from the WiFi — following Orvanta Media again"), std::string::npos);
  EXPECT_EQ(fieldLog().find("venue-key"), std::string::npos) << "the hub's key stays out of the log";
  unsetenv("ORVANTA_SERVICE_DIRECTORY");
}


// Held for a performer the service has on stage, not reviewed; then a venue
// hub without the show takes over: the holding ends with it, and card,
// banner and filing say the same. The service again names the performer,
// and the holding comes back.
TEST_F(StageEndToEnd, AHoldingEndsWhenAVenueHubWithoutTheShowTakesOver) {
  if (IsSkipped()) return;
  const std::string services = orvanta::test::makeTempDir("services");
  setenv("ORVANTA_SERVICE_DIRECTORY", services.c_str(), 1);
  const Json held = {{"order", {"b2", "a1"}},
                     {"onNow", ""},
                     {"onNowNotReviewed", {{"uid", "y14"}, {"number", "14"}, {"name", "Yara Long"}}},
                     {"started", true},
                     {"caller", aCaller()},
                     {"lineup", {{"id", 5}}}};
  ASSERT_NO_FATAL_FAILURE(prepare(held, Json::array(), kList, true, true));
  ASSERT_NO_FATAL_FAILURE(launch());
  OrvantaMainWindow* w = app->shell().mainWindow();
  OrvantaStageCall& stage = app->stageCall();
  ASSERT_TRUE(pollUntil([&] { return stage.stageHolding() && card() == "Not reviewed"; })) << status();
  EXPECT_FALSE(w->_notReviewedBanner->isHidden());
  ASSERT_TRUE(shootInto("Not reviewed - 14 Yara Long")) << status();
  // The holding folder's row says its photos stay here, as a local-only row does.
  long holdingRow = -1;
  ASSERT_TRUE(pollUntil([&] {
    const auto& rows = app->list()._listData._rows;
    for (long r = 0; r < long(rows.size()); ++r)
      if (!rows[size_t(r)].empty() && rows[size_t(r)][0] == "Not reviewed - 14 Yara Long") holdingRow = r;
    return holdingRow >= 0;
  })) << status();
  const OrvantaNameCell cell = w->nameCellForDisplayRow(w->display().displayRowForModelRow(holdingRow));
  bool noUpload = false;
  for (const auto& run : cell.runs) noUpload = noUpload || (run.piece == OrvantaCellPiece::Exclusion && run.text == " NO UPLOAD ");
  EXPECT_TRUE(noUpload);

  // A venue hub for the album, with no show of its own, becomes the source.
  orvanta::test::HubDoubleProgram hub;
  std::string error;
  ASSERT_TRUE(hub.start("orvanta-e2e-hub",
                        {"--album", "101", "--key", "venue-key", "--id", "h1", "--primary", "--services", services},
                        &error))
      << error;
  ASSERT_TRUE(pollUntil([&] { return w->_stageCardTitle->text() == "Veriz Arad · Venue Wi-Fi" && card() == "Not set up"; }))
      << status() << " card " << card().toStdString();
  EXPECT_FALSE(stage.stageHolding());
  EXPECT_TRUE(w->_notReviewedBanner->isHidden());
  EXPECT_FALSE(stage.stageHoldingFolderName());
  EXPECT_EQ(app->shell()._lastFriendlyStatus,
            "Veriz Arad now follows Venue Wi-Fi (Orvanta Live), where 14 Yara Long is not on stage: new photos no "
            "longer go to \"Not reviewed - 14 Yara Long\". Click a name to file by hand.");
  EXPECT_FALSE(w->_stageCardHit->toolTip().contains("Mia")) << "the old source's caller is not the hub's";

  // The hub goes: the service has the performer on stage again, and holds again.
  hub.stop();
  ASSERT_TRUE(pollUntil([&] { return w->_stageCardTitle->text() == "Veriz Arad" && stage.stageHolding(); }))
      << status() << " card " << card().toStdString();
  EXPECT_EQ(card(), "Not reviewed");
  EXPECT_FALSE(w->_notReviewedBanner->isHidden());
  unsetenv("ORVANTA_SERVICE_DIRECTORY");
}

const Json kHeld = {{"order", {"b2", "a1"}},
                    {"onNow", ""},
                    {"onNowNotReviewed", {{"uid", "y14"}, {"number", "14"}, {"name", "Yara Long"}}},
                    {"started", true},
                    {"caller", aCaller()},
                    {"lineup", {{"id", 5}}}};

// A holding ends and the next frame is shot: it goes to the person the
// window shows selected, and with nobody shown selected to "untitled" (its
// row added), never to a name nobody picked; highlight and note field say
// the same before and after.
struct HoldingEnds {
  const char* name;
  Json service;  // the service's state; null: none (404)
  Json hubFirst;  // the hub's show at launch; null: no hub until the change
  enum Change { HubComes, HubGoes, OperatorPicks } change;
  Json hubComes;  // the show of a hub that comes
  const char* filedUnder;
};

void PrintTo(const HoldingEnds& c, std::ostream* os) { *os << c.name; }

class StageHoldingEnds : public StageEndToEnd, public ::testing::WithParamInterface<HoldingEnds> {
 protected:
  int photosIn(const QString& folder) { return QDir(target + "/" + folder).entryList({"*.JPG"}, QDir::Files).size(); }
  std::vector<long> highlighted() {
    OrvantaMainWindow* w = app->shell().mainWindow();
    std::vector<long> out;
    for (long d : w->tableSelectedRows()) out.push_back(long(w->display().modelRowForDisplayRow(d)));
    return out;
  }
  // What the window shows as the person a photo goes to.
  void expectShown(const std::string& person) {
    OrvantaMainWindow* w = app->shell().mainWindow();
    if (person == "untitled") {
      EXPECT_EQ(selected(), -1);
      EXPECT_TRUE(highlighted().empty());
      EXPECT_FALSE(w->_noteField->isEnabled());
      EXPECT_EQ(w->_noteField->placeholderText(), "Note for the selected name");
    } else {
      EXPECT_EQ(selectedName(), person);
      EXPECT_EQ(highlighted(), std::vector<long>{selected()});
      EXPECT_TRUE(w->_noteField->isEnabled());
      EXPECT_TRUE(w->_noteField->placeholderText().startsWith(QString::fromStdString("Note for " + person + " ")))
          << w->_noteField->placeholderText().toStdString();
    }
  }
};

TEST_P(StageHoldingEnds, TheNextFrameGoesToWhoeverTheWindowShows) {
  if (IsSkipped()) return;
  const HoldingEnds& c = GetParam();
  const std::string services = orvanta::test::makeTempDir("services");
  setenv("ORVANTA_SERVICE_DIRECTORY", services.c_str(), 1);
  orvanta::test::HubDoubleProgram hub;
  auto startHub = [&](const Json& show) {
    std::string error;
    ASSERT_TRUE(hub.start("orvanta-e2e-hub",
                          {"--album", "101", "--key", "venue-key", "--id", "h1", "--primary", "--services", services},
                          &error))
        << error;
    Json body = show;
    body["album"] = "101";
    ASSERT_TRUE(post(hub.base() + "/__double/stage", body));
  };
  if (!c.hubFirst.is_null()) ASSERT_NO_FATAL_FAILURE(startHub(c.hubFirst));
  ASSERT_NO_FATAL_FAILURE(prepare(c.service, Json::array(), kList, true, true));
  ASSERT_NO_FATAL_FAILURE(launch());
  OrvantaMainWindow* w = app->shell().mainWindow();
  OrvantaStageCall& stage = app->stageCall();
  const QString viaHub = "Veriz Arad · Venue Wi-Fi";
  ASSERT_TRUE(pollUntil([&] {
    return stage.stageHolding() && card() == "Not reviewed" &&
           w->_stageCardTitle->text() == (c.hubFirst.is_null() ? "Veriz Arad" : viaHub);
  })) << status() << " card " << card().toStdString();
  expectShown("untitled");

  switch (c.change) {
    case HoldingEnds::HubComes:
      ASSERT_NO_FATAL_FAILURE(startHub(c.hubComes));
      ASSERT_TRUE(pollUntil([&] { return w->_stageCardTitle->text() == viaHub && !stage.stageHolding(); }))
          << status() << " card " << card().toStdString();
      break;
    case HoldingEnds::HubGoes:
      hub.stop();
      ASSERT_TRUE(pollUntil([&] { return w->_stageCardTitle->text() == "Veriz Arad" && !stage.stageHolding(); }))
          << status() << " card " << card().toStdString();
      break;
    case HoldingEnds::OperatorPicks: {
      w->_table->window()->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w->_table->window()));
      const long d = w->display().displayRowForModelRow(1);  // Walk-in
      ASSERT_GE(d, 0);
      const QRect r = w->_table->visualRect(w->_table->model()->index(int(d), 0));
      ASSERT_NO_FATAL_FAILURE(orvanta::test::clickOn(w->_table->viewport(), Qt::LeftButton, r.center()));
      clock.runReady();
      ASSERT_FALSE(stage.stageHolding()) << status();
      break;
    }
  }
  EXPECT_TRUE(w->_notReviewedBanner->isHidden());
  const std::string person = c.filedUnder;
  expectShown(person);

  const QStringList folders{"Anna Berg", "Walk-in", "Ben Cole", "untitled", "Not reviewed - 14 Yara Long"};
  std::map<QString, int> before;
  for (const QString& f : folders) before[f] = photosIn(f);
  ASSERT_TRUE(simcam({"shoot"}));
  const QString into = QString::fromStdString(person);
  // Filed, and its row counted.
  ASSERT_TRUE(waitUntil([&] {
    const auto rows = names();
    const auto at = std::find(rows.begin(), rows.end(), person);
    return photosIn(into) == before[into] + 1 && at != rows.end() &&
           app->list()._listData._rows[size_t(at - rows.begin())][2] == "1";
  })) << status();
  for (const QString& f : folders)
    if (f != into) EXPECT_EQ(photosIn(f), before[f]) << f.toStdString();
  EXPECT_TRUE(QFileInfo::exists(target + "/" + into + "/" + into + "_0001.JPG"));
  // Its row: a person's own, or "untitled" added after the rows.
  const auto rows = names();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), person), 1);
  if (person == "untitled") EXPECT_EQ(rows.back(), "untitled");
  expectShown(person);

  // Online it goes to the gallery of that name, and to no other.
  for (int i = 0; i < 12 && !galleryHolds(into); ++i) {
    clock.advance(6);
    waitUntil([&] { return galleryHolds(into); }, 3000);
  }
  EXPECT_TRUE(galleryHolds(into)) << readText(media.state() + "/uploads.json");
  for (const QString& f : folders)
    if (f != into) EXPECT_FALSE(galleryHolds(f)) << f.toStdString();
  unsetenv("ORVANTA_SERVICE_DIRECTORY");
}

const Json kNobodyOn = {{"order", {"b2", "a1"}}, {"onNow", ""}, {"started", true}, {"caller", aCaller()},
                        {"lineup", {{"id", 5}}}};
const Json kBenOn = {{"order", {"b2", "a1"}}, {"onNow", "b2"}, {"started", true}, {"caller", aCaller()}};

INSTANTIATE_TEST_SUITE_P(
    SourceChanges, StageHoldingEnds,
    ::testing::Values(
        HoldingEnds{"RelayToAHubWithoutAShow", kHeld, Json(), HoldingEnds::HubComes, Json::object(), "untitled"},
        HoldingEnds{"HubToTheRelayWithNobodyOn", kNobodyOn, kHeld, HoldingEnds::HubGoes, Json(), "untitled"},
        HoldingEnds{"HubToARelayWithNoState", Json(), kHeld, HoldingEnds::HubGoes, Json(), "untitled"},
        // Neighbours: a holding that ends with a row shown selected files for that row.
        HoldingEnds{"RelayToAHubWithItsPerformerOn", kHeld, Json(), HoldingEnds::HubComes, kBenOn, "Ben Cole"},
        HoldingEnds{"TheOperatorPicksARow", kHeld, Json(), HoldingEnds::OperatorPicks, Json(), "Walk-in"}),
    [](const ::testing::TestParamInfo<HoldingEnds>& i) { return std::string(i.param.name); });

}  // namespace
