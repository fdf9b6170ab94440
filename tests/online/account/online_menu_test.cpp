// The Orvanta Media menu and its actions.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

#include "kit/sheets.h"
#include "controller_fixture.h"
#include "online/db/db.h"
#include "platform/folders/folders.h"
#include "platform/menu/menu.h"
#include "sandbox_home.h"
#include "tests/support/window_clicks.h"
#include <filesystem>
#include <fstream>

using orvanta::test::ControllerFixture;
using orvanta::test::Json;
using orvanta::test::MediaFault;

namespace {

// Drives the online controller through the items of a real QMenuBar and checks what each one
// changes: controller state, alerts, posted notifications, opened links and stored preferences.
// The fixture makes its bar the main menu before a test starts a controller, because the
// controller puts its own menu into that bar. A test then picks items by title, either by
// triggering the action directly or by clicking where it is drawn, and waits when the answer
// depends on the service double or the database. Delayed work such as the menu checks and the
// sign-in poll runs when a test advances the fixture's clock. The link reader is tested at the end
// without the fixture.
class OnlineMenu : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    bar = new QMenuBar;
    bar->addMenu("File");
    bar->addMenu("Help");
    orvanta::menu::setMainMenu(bar);
    // The observers only record names, so a test can compare which requests were posted and in
    // what order, with no other side of the application present.
    auto& center = OrvantaNotificationCenter::defaultCenter();
    for (const char* n : {"OrvantaOnlineStartNewShootRequested", "OrvantaSplitFolderRequested",
                          "OrvantaShootResumeRequested", "OrvantaOnlineShowSettingsTab"})
      center.addObserver(n, this, [this](const OrvantaNotification& note) { posts << note.name; });
  }
  // The main menu is unset before the bar is deleted, so nothing reaches a dead bar through it
  // while the base fixture tears down.
  void TearDown() override {
    orvanta::menu::setMainMenu(nullptr);
    delete bar;
    ControllerFixture::TearDown();
  }
  QStringList topLevel() const {
    QStringList t;
    for (QAction* a : bar->actions()) t << orvanta::menu::itemTitle(a);
    return t;
  }
  // Looked up by title on each call, as tests replace the bar and an earlier pointer would dangle.
  // Null when the bar has no such item.
  QMenu* onlineMenu() const {
    QAction* item = orvanta::menu::topLevelItem(bar, "Orvanta Media");
    return item ? item->menu() : nullptr;
  }
  // Triggers the action without opening the menu. A missing title ends only this helper, not the
  // calling test, unless the call is wrapped in ASSERT_NO_FATAL_FAILURE.
  void choose(const QString& title) {
    QAction* a = orvanta::menu::itemWithTitle(onlineMenu(), title);
    ASSERT_TRUE(a) << title.toStdString();
    a->trigger();
  }
  // Opens the menu on the bar and picks the item where the pointer lands.
  void chooseByPointer(const QString& title) {
    // The bar needs a size and must be shown before actionGeometry gives a place that a click can
    // hit.
    bar->resize(420, 24);
    bar->show();
    QAction* top = orvanta::menu::topLevelItem(bar, "Orvanta Media");
    ASSERT_TRUE(top);
    orvanta::test::clickOn(bar, Qt::LeftButton, bar->actionGeometry(top).center());
    QMenu* menu = onlineMenu();
    ASSERT_TRUE(menu && menu->isVisible());
    QAction* item = orvanta::menu::itemWithTitle(menu, title);
    ASSERT_TRUE(item) << title.toStdString();
    orvanta::test::clickOn(menu, Qt::LeftButton, menu->actionGeometry(item).center());
  }
  // Owned by the fixture. A test may delete it and put another in its place; TearDown deletes
  // whichever is current.
  QMenuBar* bar = nullptr;
  QStringList posts;
};

TEST_F(OnlineMenu, InstalledBeforeHelpWithItsItemsInOrder) {
  auto& c = startController();
  EXPECT_EQ(topLevel(), (QStringList{"File", "Orvanta Media", "Help"}));
  QStringList items;
  // Separators are written as a dash, so the comparison below also fixes where the separator
  // stands: just before "Sign out".
  for (QAction* a : onlineMenu()->actions()) items << (a->isSeparator() ? "—" : orvanta::menu::itemTitle(a));
  EXPECT_EQ(items, (QStringList{"Settings…", "Sign in…", "Sync: On", "Pause/Resume Uploads", "Restart Uploads",
                                "Clear Orvanta Media Queue…", "Open Web Interface", "Resume a Previous Shoot…",
                                "Start New Shoot…", "Split a Folder…", "Upload Photos Left Out…",
                                "Upload This Shoot Now", "—", "Sign out"}));
  for (QAction* a : onlineMenu()->actions()) {
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(a->shortcut().isEmpty());
  }
  EXPECT_TRUE(c._syncMenuItem->isChecked());
  // A second install, followed by the same two waits that bring the menu back in
  // RestoredAfterTheMenuBarWasRebuilt, must find the menu present and leave the bar with one.
  c.installMenu();
  clock.advance(1.5);
  clock.advance(2.5);
  EXPECT_EQ(topLevel(), (QStringList{"File", "Orvanta Media", "Help"})) << "a reinstall adds nothing";
}

TEST_F(OnlineMenu, SignInWhileSignedInSaysWhoIsSignedIn) {
  auto& c = signedIn();
  ASSERT_TRUE(c._signedIn);
  ASSERT_NO_FATAL_FAILURE(chooseByPointer("Sign in…"));
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, "Already signed in");
  EXPECT_EQ(alerts[0].informative,
            "This station is signed in to Orvanta Media as Studio Lumen. To use another account, choose Orvanta "
            "Media ▸ Sign out first.");
  // The alert takes the place of the sign-in window; both together would be wrong.
  EXPECT_FALSE(c._loginWindow);
  // Signed out, the same item opens the sign-in window.
  c.signOut();
  // Drops the "Already signed in" alert, so the check after the next click sees only what that
  // click raised.
  alerts.clear();
  ASSERT_NO_FATAL_FAILURE(chooseByPointer("Sign in…"));
  EXPECT_TRUE(alerts.isEmpty());
  EXPECT_TRUE(c._loginWindow);
}

TEST_F(OnlineMenu, RestoredAfterTheMenuBarWasRebuilt) {
  startController();
  // The order matters: unset the main menu, delete the old bar, then set the new one, so the
  // controller is never left with a deleted bar.
  orvanta::menu::setMainMenu(nullptr);
  delete bar;
  bar = new QMenuBar;
  bar->addMenu("Help");
  orvanta::menu::setMainMenu(bar);
  // The controller is not told about the new bar. Its own delayed check, due within this 1.5 s,
  // puts the menu back, here in front of Help.
  clock.advance(1.5);
  EXPECT_EQ(topLevel(), (QStringList{"Orvanta Media", "Help"}));
  orvanta::menu::setMainMenu(nullptr);
  delete bar;
  bar = new QMenuBar;  // no Help menu: appended at the end
  bar->addMenu("Edit");
  orvanta::menu::setMainMenu(bar);
  // A later check, due within the next 2.5 s, covers a second rebuild.
  clock.advance(2.5);
  EXPECT_EQ(topLevel(), (QStringList{"Edit", "Orvanta Media"}));
}

TEST_F(OnlineMenu, ItemsThatAskOtherSides) {
  auto& c = startController();
  choose("Settings…");
  choose("Resume a Previous Shoot…");
  choose("Start New Shoot…");
  choose("Split a Folder…");
  // These four items hand over by notification alone, so the names must come in the order chosen
  // above.
  EXPECT_EQ(posts, (QStringList{"OrvantaOnlineShowSettingsTab", "OrvantaShootResumeRequested",
                                "OrvantaOnlineStartNewShootRequested", "OrvantaSplitFolderRequested"}));
  choose("Sign in…");
  EXPECT_TRUE(c._loginWindow);
  c.cancelLogin();
  // The title carries the state: once chosen, the item reads "Sync: Off" and can no longer be
  // found under "Sync: On".
  choose("Sync: On");
  EXPECT_FALSE(c._syncEnabled);
  EXPECT_EQ(orvanta::menu::itemTitle(c._syncMenuItem), "Sync: Off");
  choose("Pause/Resume Uploads");
  EXPECT_TRUE(c._uploadsPaused);
  // The pause is written to the preferences as well as held in the controller.
  EXPECT_TRUE(prefs().boolForKey("OrvantaMediaUploadsPaused"));
}

TEST_F(OnlineMenu, UploadThisShootNow) {
  auto& c = startController();
  choose("Upload This Shoot Now");
  EXPECT_TRUE(c._loginWindow) << "signed out: the sign-in window, no alert";
  EXPECT_TRUE(alerts.isEmpty());
  c.cancelLogin();
  // The signed-out controller is destroyed before signedIn builds the next one.
  controller.reset();

  auto& d = signedIn("7");
  alerts.clear();
  // Set by hand to show that choosing the item clears the offline state, which is checked once the
  // alert is in.
  d._offline = true;
  choose("Upload This Shoot Now");
  ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
  EXPECT_FALSE(d._offline);
  EXPECT_EQ(alerts[0].message, "Uploading this shoot");
  EXPECT_EQ(alerts[0].informative,
            "The target folder is being scanned now; every photo not yet on Orvanta Media goes into \"Gala\" as long "
            "as the computer is online. The Orvanta Media card shows how many are left.");
  EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});

  alerts.clear();
  // With no album of this id in the list there is no name to quote, so the text falls back to "the
  // album".
  d._selectedAlbumId = "999";  // missing from the list
  choose("Upload This Shoot Now");
  ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
  EXPECT_TRUE(alerts[0].informative.contains("goes into \"the album\" as long"));
}

TEST_F(OnlineMenu, TheAlbumQuestion) {
  // Three shapes of album entry: a numeric id with a name, one with a title instead, and a string
  // id with neither, which is offered as "Album".
  media.setAlbums(Json::array({{{"id", 1}, {"name", "First"}}, {{"id", 2}, {"title", "Second by title"}},
                               {{"id", "3"}}}));
  QStringList titles;
  int preselected = -1;
  answerAlert = [&](const OrvantaAlertRequest& r) {
    auto* popup = qobject_cast<QComboBox*>(r.accessory);
    EXPECT_TRUE(popup);
    if (popup) {
      EXPECT_EQ(popup->size(), QSize(320, 26));
      titles.clear();
      for (int i = 0; i < popup->count(); ++i) titles << popup->itemText(i);
      preselected = popup->currentIndex();
    }
    // Read through the fixture's controller, because this runs while the question is still open
    // and the flag must be up. It is checked to be down again after the answer.
    EXPECT_EQ(controller->_askingWhichAlbum, true);
    // Takes a picture of the sheet only when the environment names a folder; the checks do not
    // depend on it.
    if (const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR"); dir && popup) {
      OrvantaSheetWindow* w = OrvantaSheets::buildSheetWithTitle(r.message, r.informative, r.buttons, -1, popup);
      w->show();
      w->grab().save(QStringLiteral("%1/online-album-question.png").arg(dir));
      // A Qt parent deletes its children, so the popup is taken out of the sheet first; the code
      // that asked still reads the choice from it.
      popup->setParent(nullptr);
      delete w;
    }
    EXPECT_EQ(r.escapeIndex, -1) << "it cannot be declined";
    // 1000 stands for the first button, 1001 for the second.
    return 1000L;
  };
  auto& c = signedIn("2");
  // The remembered album was found in the list, so no question came.
  EXPECT_TRUE(alerts.isEmpty());
  // Only the current album is cleared. The remembered id "2" stays in the preferences, and it is
  // the second entry, hence index 1 below.
  c._selectedAlbumId.clear();
  bool ran = false;
  c.askWhichAlbumThen([&] { ran = true; });
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, "Which album is this shoot for?");
  EXPECT_EQ(alerts[0].informative,
            "Every photo from this session uploads into the album you pick. You can change it later in Orvanta Media "
            "settings.");
  EXPECT_EQ(alerts[0].buttons, QStringList{"Shoot into This Album"});
  EXPECT_EQ(titles, (QStringList{"First", "Second by title", "Album"}));
  EXPECT_EQ(preselected, 1) << "the remembered album, even with none current";
  EXPECT_TRUE(ran);
  EXPECT_FALSE(c._askingWhichAlbum);
  EXPECT_EQ(c._selectedAlbumId, "2");

  prefs().removeObjectForKey("OrvantaMediaAlbumId");
  c._selectedAlbumId.clear();
  // An empty function is passed here: the question is still asked with nothing to run afterwards.
  c.askWhichAlbumThen({});
  EXPECT_EQ(preselected, 0) << "no remembered album: the first";

  // A list that is present but empty, so there is nothing to choose from.
  c._albums = QVariantList();
  alerts.clear();
  ran = false;
  c.askWhichAlbumThen([&] { ran = true; });
  EXPECT_TRUE(alerts.isEmpty());
  EXPECT_TRUE(ran) << "an empty list runs the block at once";
}

// Signed out in the middle of a shoot into the second album and signed in
// again: the album question offers the shoot's album, not the first.
TEST_F(OnlineMenu, SigningInAgainMidShootPreselectsTheShootsAlbum) {
  media.addAlbum(8, "Recital");
  QString offered;
  answerAlert = [&](const OrvantaAlertRequest& r) {
    if (auto* popup = qobject_cast<QComboBox*>(r.accessory)) offered = popup->currentText();
    return 1000L;
  };
  auto& c = signedIn("8");
  ASSERT_EQ(c._selectedAlbumId, "8");
  // Marks a shoot as under way, so the sign-out below falls in the middle of it.
  c.setSessionId(5);  // the engine opened the shoot with its first photo
  ASSERT_NO_FATAL_FAILURE(chooseByPointer("Sign out"));
  ASSERT_FALSE(c._signedIn);
  ASSERT_NO_FATAL_FAILURE(chooseByPointer("Sign in…"));
  ASSERT_TRUE(c._loginWindow);
  // Waits for the poll timer as well as the code: advancing the clock before the timer runs would
  // not bring the poll that notices the approval.
  ASSERT_TRUE(waitUntil([&] { return c._signInUserCode.has_value() && c._pollTimer.isActive(); }));
  ASSERT_TRUE(media.approve());
  clock.advance(5);
  ASSERT_TRUE(waitUntil([&] { return signedInPosts == 1; }));
  EXPECT_EQ(offered, "Recital");
  EXPECT_EQ(c._selectedAlbumId, "8") << "accepting it keeps the shoot where it was";
}

// Each case seeds a database, signs in, reads the question and cancels it. The number in the title
// is the sum of both kinds, so one exclusion and one cleared upload ask about 2 photos, while the
// explanation names only the kinds present.
TEST_F(OnlineMenu, PhotosLeftOut) {
  struct Case {
    const char* what;
    int exclusions, leftOut;
    QString message, informative;
  };
  const std::vector<Case> cases = {
      {"nothing", 0, 0, "Nothing is being left out", "Every photo in the target folder is already being uploaded."},
      {"2 exclusions", 2, 0, "Upload the 2 photos left out?",
       "These were already in the target folder when you chose it. Uploading them adds them to your Orvanta Media "
       "galleries and uses plan storage."},
      {"1 left out", 0, 1, "Upload the 1 photo left out?",
       "These were cleared from the upload queue. Uploading them adds them to your Orvanta Media galleries and uses "
       "plan storage."},
      {"both", 1, 1, "Upload the 2 photos left out?",
       "These were cleared from the upload queue, or were already in the target folder when you chose it. Uploading "
       "them adds them to your Orvanta Media galleries and uses plan storage."},
  };
  for (const auto& k : cases) {
    const std::string target = orvanta::test::makeTempDir("target");
    // Seeded before the controller starts. The old files must be on disk first, since the
    // exclusion counts what it finds in the folder; the cleared ones are recorded as captures and
    // then left out.
    seed([&](orvanta::online::Db& db) {
      for (int i = 0; i < k.exclusions; ++i) std::ofstream(target + "/old" + std::to_string(i) + ".jpg") << "x";
      if (k.exclusions) ASSERT_EQ(db.exclude_existing_photos("prod", target), k.exclusions);
      for (int i = 0; i < k.leftOut; ++i)
        ASSERT_TRUE(db.record_capture(capture("cap-" + std::to_string(i), target + "/new" + std::to_string(i) + ".jpg"),
                                      "me", "acct", "7", "g1"))
            << db.last_error();
      if (k.leftOut) ASSERT_EQ(db.leave_out_waiting_uploads("prod", {}), k.leftOut);
    });
    auto& c = signedIn("7");
    ASSERT_TRUE(c._dbOk);
    alerts.clear();
    // Two buttons mean the real question, answered with Cancel so nothing is sent; the one-button
    // notice gets its only answer.
    answerAlert = [](const OrvantaAlertRequest& r) { return r.buttons.size() == 2 ? 1001L : 1000L; };  // Cancel
    choose("Upload Photos Left Out…");
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); })) << k.what;
    EXPECT_EQ(alerts[0].message, k.message) << k.what;
    EXPECT_EQ(alerts[0].informative, k.informative) << k.what;
    if (k.exclusions + k.leftOut > 0) {
      EXPECT_EQ(alerts[0].buttons, (QStringList{"Upload Them", "Cancel"}));
      EXPECT_EQ(alerts[0].escapeIndex, 1);
    }
    // The controller goes first, then its database and the stored sign-in. Without this the next
    // case would add its photos to those of the last one.
    controller.reset();
    answerAlert = {};
    std::filesystem::remove(orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline/online-prod.db");
    secrets->remove("com.orvanta.tether", "online-credentials-prod", nullptr);
  }
}

TEST_F(OnlineMenu, UploadThemReportsEveryPhotoSent) {
  const std::string target = orvanta::test::makeTempDir("target");
  seed([&](orvanta::online::Db& db) {
    for (int i = 0; i < 2; ++i) std::ofstream(target + "/old" + std::to_string(i) + ".jpg") << "x";
    ASSERT_EQ(db.exclude_existing_photos("prod", target), 2);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(db.record_capture(capture("cap-" + std::to_string(i), target + "/new" + std::to_string(i) + ".jpg"),
                                    "me", "acct", "7", "g1"));
    ASSERT_EQ(db.leave_out_waiting_uploads("prod", {}), 3);
  });
  auto& c = signedIn("7");
  // 2 exclusions and 3 cleared uploads make 5. The count arrives after sign-in, so choosing the
  // item earlier could ask about too few.
  ASSERT_TRUE(waitUntil([&] { return c._excludedCount == 5; }));
  choose("Upload Photos Left Out…");
  // The first alert is the question, the second the report that follows its acceptance.
  ASSERT_TRUE(waitUntil([&] { return alerts.size() == 2; }));
  EXPECT_EQ(alerts[1].message, "5 photos queued");
  EXPECT_EQ(alerts[1].informative, "They start uploading within a few seconds.");
  EXPECT_EQ(c._excludedCount, 0);
  // Only the 3 recorded captures return to the queue at once; lifting the 2 exclusions adds no
  // queue entry by itself, though the report counts all 5.
  EXPECT_EQ(c._queuedCount, 3);
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] operator sent the photos left out: 2 exclusions lifted, 3 back in the queue"),
            std::string::npos);
}

TEST_F(OnlineMenu, WebInterface) {
  auto& c = startController();
  choose("Open Web Interface");
  EXPECT_EQ(c._accountLine, "Sign in first, then open the web interface.");
  controller.reset();

  // A device-code sign-in gets a signed-in page.
  media.addDeviceCode("WEBCODE");
  auto& d = startController();
  d.signIn();
  d.applyLoginMode(1);
  d.submitDeviceCode("WEBCODE");
  // Waits for the account fetch to end too, so that it is not still running while the account line
  // is compared below.
  ASSERT_TRUE(waitUntil([&] { return d._signedIn && !d._accountFetchInFlight; }));
  opened.clear();
  choose("Open Web Interface");
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_TRUE(opened[0].startsWith(QString::fromStdString("https://" + media.host() + "/web/session?s="))) << opened[0].toStdString();
  // The service may send slashes as \/ in its JSON; no backslash may reach the browser.
  EXPECT_FALSE(opened[0].contains('\\'));

  struct Case {
    const char* what;
    std::optional<int> status;
    std::string body;
    bool drop;
    QString line;
    bool opensFallback;
  };
  // A 403 opens the plain album page only when its body says not_a_device; any other 403 is
  // reported like a 500. The first link unescapes to a file: address, which is refused instead of
  // opened.
  const std::vector<Case> cases = {
      {"file link", 200, R"({"url":"file:\/\/\/etc\/passwd"})", false, "Couldn’t open the web interface — unexpected link.", false},
      {"server error", 500, "{}", false,
       "Couldn’t open the web interface (Orvanta Media answered 500). Try again, or sign in again.", false},
      {"403 without the mark", 403, R"({"error":"forbidden"})", false,
       "Couldn’t open the web interface (Orvanta Media answered 403). Try again, or sign in again.", false},
      {"no answer", std::nullopt, "", true, "Couldn’t open the web interface — check your connection and try again.", false},
      {"200 without a link", 200, R"({"url":""})", false,
       "Couldn’t open the web interface — check your connection and try again.", false},
      {"an account sign-in", 403, R"({"error":"not_a_device"})", false, "", true},
  };
  for (const auto& k : cases) {
    MediaFault f;
    f.path = "/api/v1/device/web-session";
    f.status = k.status;
    f.body = k.body;
    f.drop = k.drop;
    f.count = k.drop ? 0 : 1;
    media.clearFaults();
    media.scriptFault(f);
    // Both are emptied because the wait below ends as soon as either holds something; a leftover
    // from the last case would end it early.
    d._accountLine.clear();
    opened.clear();
    // Counted beforehand, so the wait sees this case's request and not an earlier one.
    const int before = media.count("POST", "/api/v1/device/web-session");
    choose("Open Web Interface");
    ASSERT_TRUE(waitUntil([&] { return media.count("POST", "/api/v1/device/web-session") > before; })) << k.what;
    ASSERT_TRUE(waitUntil([&] { return !d._accountLine.isEmpty() || !opened.isEmpty(); })) << k.what;
    EXPECT_EQ(d._accountLine, k.line) << k.what;
    if (k.opensFallback) {
      ASSERT_EQ(opened.size(), 1) << k.what;
      EXPECT_EQ(opened[0].toStdString(), media.origin() + "/albums/7") << k.what << ": the current album's page";
    } else {
      EXPECT_TRUE(opened.isEmpty()) << k.what;
    }
  }
  media.clearFaults();
}

TEST(WebSessionLink, ReadWithoutAParser) {
  struct Case {
    std::string body, link;
  };
  const std::vector<Case> cases = {
      {R"({"url":"https:\/\/m.example\/a"})", "https://m.example/a"},
      {R"({"x":1,"url":"https://m.example/q?a=\"b\"&c"})", R"(https://m.example/q?a=\"b\"&c)"},
      {R"({"url": "https://spaced"})", ""},
      {R"({"url":"https://cut)", "https://cut"},
      {R"({"URL":"https://x"})", ""},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(orvanta_web_session_link(k.body), k.link) << k.body;
}

}  // namespace
