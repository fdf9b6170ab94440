// End to end: the application started afresh, signed in (tokens in a real
// Secret Service on a private bus) with its album remembered, over a saved
// list, against the Orvanta Media double program serving the album's
// line-up. The Event Data offer comes, its pull waits for the saved list and
// is added to it; with the double stopped the kept copy brings the same list.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMenu>
#include <ctime>
#include <fstream>

#include "qt_loop.h"
#include "app/eula/resources.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_menu.h"
#include "kit/alerts.h"
#include "list/core/grid_store.h"
#include "media_program.h"
#include "online/account/core/env_config.h"
#include "online/account/core/http.h"
#include "online/account/core/tokens.h"
#include "online/account/online_controller.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "private_secret_service.h"
#include "sandbox_home.h"
#include "tests/tether/connection/tether_fakes.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Rows = std::vector<OrvantaGridRow>;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class EventDataEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orvanta::test::PrivateSecretService::available()) GTEST_SKIP() << "gnome-keyring is not installed";
    const std::string sandbox = orvanta::test::sandboxHome();
    keyring = std::make_unique<orvanta::test::PrivateSecretService>(sandbox + "/keyring", sandbox + "/data");
    std::string error;
    ASSERT_TRUE(keyring->start(&error)) << error;

    const std::string fixture = orvanta::test::makeTempDir("fixture") + "/media.json";
    std::ofstream(fixture) << R"({"lineups":{"7":[{"id":11,"name":"Evening","rows":[)"
                           << R"({"folder":"Anna Berg","uid":"u-anna","section":"Act 1"},)"
                           << R"({"folder":"Ben Cole","uid":"u-ben","section":"Act 2"}]}]}})";
    ASSERT_TRUE(media.start("orvanta-e2e-eventdata", "media.orvanta.test",
                            {"--album", "7:Gala", "--token", "tok-ev", "--fixture", fixture}, &error))
        << error;
    orvanta::online::set_http_settings(orvanta::online::http_settings_from_environment());
    // Signed in before the launch, the album remembered.
    orvanta::online::Tokens tokens{"tok-ev", "ref-ev", 86400, int64_t(std::time(nullptr)) + 86400, "tether.upload"};
    ASSERT_TRUE(orvanta::online::make_keychain_token_store()->save(orvanta::online::current_build_env(), tokens));

    orvanta::setMainExecutorForTesting(&clock);
    auto& prefs = OrvantaPreferences::standard();
    prefs.setBool("OrvantaEulaAccepted", true);
    prefs.setString("OrvantaEulaAcceptedVersion", OrvantaResources::standard().currentEulaVersion());
    prefs.setBool("OrvantaOnboardingShown", true);
    prefs.setString("OrvantaMediaAlbumId", "7");
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna Berg", "", "0", ""}, {"Zoe Hand", "by the door", "0", ""}}));
    savedBytes = slurp(gridStorePath());
    OrvantaAppDelegate::initialize();
    OrvantaOnlineController::registerForLaunch();
    OrvantaAlerts::setRunnerForTesting([this](const OrvantaAlertRequest& r) {
      alerts << r.message;
      return 1000L;  // Pull Event Data
    });
    OrvantaNotificationCenter::defaultCenter().addObserver("OrvantaOnlineListPulled", this,
                                                           [this](const OrvantaNotification& n) { pulls << n.userInfo; });
  }
  void TearDown() override {
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    if (app) {
      app->applicationWillTerminate();
      app.reset();
    }
    delete OrvantaOnlineController::shared();
    OrvantaOnlineController::forgetSharedForTesting();
    media.stop();
    OrvantaAlerts::setRunnerForTesting({});
    orvanta::setMainExecutorForTesting(nullptr);
  }
  template <class Pred>
  bool waitUntil(Pred pred, int ms = 20000) {
    return orvanta::test::runLoopUntil(pred, ms, [&] { clock.runReady(); });
  }
  Rows rows() { return app->list()._listData._rows; }

  orvanta::ManualExecutor clock;
  SandboxedProcessTable processes{{orvanta::test::sandboxHome()}};
  std::unique_ptr<orvanta::test::PrivateSecretService> keyring;
  orvanta::test::MediaDoubleProgram media;
  std::unique_ptr<OrvantaAppDelegate> app;
  std::string savedBytes;
  QStringList alerts;
  QList<QVariantMap> pulls;
  QStringList sheets;
  long replaceOrAdd = 1000;  // Add New Names
};

TEST_F(EventDataEndToEnd, TheOfferPullsTheLineupIntoTheSavedListAndTheKeptCopyBringsItAgain) {
  app = std::make_unique<OrvantaAppDelegate>();
  app->_processTable = &processes;
  app->_terminate = [] {};
  app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
    sheets << r.title + ": " + r.message;
    return r.title == "Replace your list, or add to it?" ? replaceOrAdd : 1000L;
  };
  app->applicationDidFinishLaunching();
  OrvantaNotificationCenter::defaultCenter().post(kNSApplicationDidFinishLaunchingNotification);

  // The online side is up before the window: the offer comes and its pull
  // arrives while the saved list is not in yet.
  ASSERT_TRUE(waitUntil([&] { return !pulls.isEmpty(); })) << alerts.join("; ").toStdString();
  EXPECT_EQ(alerts, QStringList({"Pull the event data for “Gala”?"}));
  EXPECT_EQ(pulls[0].value("names").toStringList(), QStringList({"Anna Berg", "Ben Cole"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(slurp(gridStorePath()), savedBytes) << "the saved list is not filled over";
  EXPECT_TRUE(sheets.filter("Replace your list").isEmpty());

  // The window brings the saved list in; then the pulled list is added to it.
  clock.advance(1.15);
  ASSERT_TRUE(waitUntil([&] { return !sheets.filter("Replace your list").isEmpty(); })) << sheets.join("; ").toStdString();
  EXPECT_TRUE(sheets.filter("Replace your list")[0].contains("Orvanta Media has 2 names from “Gala”. Your list has 2."));
  const Rows expected = {{"Anna Berg", "", "0", "", "", "u-anna", "Act 1"},
                         {"Zoe Hand", "by the door", "0", "", "", "", ""},
                         {"Ben Cole", "", "0", "", "", "u-ben", "Act 2"}};
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(orvantaReadGridFile(gridStorePath()), std::optional<Rows>(expected)) << "the list file holds them";
  OrvantaOnlineController* online = OrvantaOnlineController::shared();
  ASSERT_TRUE(online);
  const std::string kept = slurp(online->lineupCachePath().toStdString());
  for (const char* s : {"u-anna", "Anna Berg", "u-ben", "Ben Cole", "Act 2"})
    EXPECT_NE(kept.find(s), std::string::npos) << s;

  // With the double stopped, the List menu's pull brings the same list from the copy kept on this Mac.
  media.stop();
  QAction* top = orvanta::menu::topLevelItem(app->shell().mainMenu().bar(), "List");
  ASSERT_TRUE(top && top->menu());
  QAction* pullItem = orvanta::menu::itemWithTitle(top->menu(), "Pull List from Orvanta Media…");
  ASSERT_TRUE(pullItem);
  replaceOrAdd = 1001;  // only Replace and Cancel: Cancel
  sheets.clear();
  pullItem->trigger();
  ASSERT_TRUE(waitUntil([&] { return pulls.size() == 2; }, 30000)) << alerts.join("; ").toStdString();
  EXPECT_EQ(pulls[1].value("source").toString(), "the copy kept on this Mac");
  EXPECT_EQ(pulls[1].value("names").toStringList(), QStringList({"Anna Berg", "Ben Cole"}));
  ASSERT_EQ(sheets.size(), 1);
  EXPECT_TRUE(sheets[0].contains("Orvanta Media has 2 names from “Gala”. Your list has 3.")) << sheets[0].toStdString();
  EXPECT_TRUE(sheets[0].contains("brings in the 0 names you don't already have.")) << sheets[0].toStdString();
  EXPECT_EQ(rows(), expected);
}

}  // namespace
