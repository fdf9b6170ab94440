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
#include <fstream>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_menu.h"
#include "child_wait.h"
#include "kit/alerts.h"
#include "list/core/grid_store.h"
#include "online/account/online_controller.h"
#include "online_app_fixture.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tests/tether/connection/tether_fakes.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Rows = std::vector<OrvantaGridRow>;
using orvanta::test::readText;

class EventDataEndToEnd : public orvanta::test::OnlineAppFixture {
 protected:
  void SetUp() override {
    OnlineAppFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    const std::string fixture = orvanta::test::makeTempDir("fixture") + "/media.json";
    std::ofstream(fixture) << R"({"lineups":{"7":[{"id":11,"name":"Evening","rows":[)"
                           << R"({"folder":"Anna Berg","uid":"u-anna","section":"Act 1"},)"
                           << R"({"folder":"Ben Cole","uid":"u-ben","section":"Act 2"}]}]}})";
    ASSERT_NO_FATAL_FAILURE(
        startMedia("orvanta-e2e-eventdata", {"--album", "7:Gala", "--token", "tok-ev", "--fixture", fixture}));
    // Signed in before the launch, the album remembered.
    ASSERT_NO_FATAL_FAILURE(signInBeforeLaunch("tok-ev", "ref-ev"));

    orvanta::setMainExecutorForTesting(&clock);
    orvanta::test::skipFirstRun();
    OrvantaPreferences::standard().setString("OrvantaMediaAlbumId", "7");
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna Berg", "", "0", ""}, {"Zoe Hand", "by the door", "0", ""}}));
    savedBytes = readText(gridStorePath());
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
    OnlineAppFixture::TearDown();
  }
  Rows rows() { return app->list()._listData._rows; }

  std::string savedBytes;
  QList<QVariantMap> pulls;
  long replaceOrAdd = 1000;  // Add New Names
};

TEST_F(EventDataEndToEnd, TheOfferPullsTheLineupIntoTheSavedListAndTheKeptCopyBringsItAgain) {
  launchApp([this](const OrvantaSheetRequest& r) {
    sheets << r.title + ": " + r.message;
    return r.title == "Replace your list, or add to it?" ? replaceOrAdd : 1000L;
  });

  // The online side is up before the window: the offer comes and its pull
  // arrives while the saved list is not in yet.
  ASSERT_TRUE(waitUntil([&] { return !pulls.isEmpty(); })) << alerts.join("; ").toStdString();
  EXPECT_EQ(alerts, QStringList({"Pull the event data for “Gala”?"}));
  EXPECT_EQ(pulls[0].value("names").toStringList(), QStringList({"Anna Berg", "Ben Cole"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(readText(gridStorePath()), savedBytes) << "the saved list is not filled over";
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
  const std::string kept = readText(online->lineupCachePath().toStdString());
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
  EXPECT_EQ(pulls[1].value("source").toString(), "the copy kept on this computer");
  EXPECT_EQ(pulls[1].value("names").toStringList(), QStringList({"Anna Berg", "Ben Cole"}));
  ASSERT_EQ(sheets.size(), 1);
  EXPECT_TRUE(sheets[0].contains("Orvanta Media has 2 names from “Gala”. Your list has 3.")) << sheets[0].toStdString();
  EXPECT_TRUE(sheets[0].contains("brings in the 0 names you don't already have.")) << sheets[0].toStdString();
  EXPECT_EQ(rows(), expected);
}

}  // namespace
