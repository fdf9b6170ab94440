// The self-update facet against the update site double, on a manual main
// clock: the check, the offer, the download, the verification, the install
// with its relaunch, the clean-up at the next launch, the gate and the
// settings controls.
#include <gmock/gmock.h>

#include <fstream>

#include "self_update_fixture.h"

namespace fs = std::filesystem;
using orvanta::test::SelfUpdateTest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {
// This is the closing sentence of the refusal alert. The test that uses it appends it after the
// reason and a blank line.
const QString kBroken = QStringLiteral("Nothing on this computer was changed.");
}

// Sets the phase by hand and reads back what the settings received, so no network or file is
// involved. The table doubles as the key to the phase numbers used in the other tests: 0 idle, 1
// checking, 2 up to date, 3 offer, 4 downloading, 5 verifying, 6 ready, 7 failed.
TEST_F(SelfUpdateTest, ButtonAndStatusByPhase) {
  facet->_updVersion = "7.5";
  facet->_updFailText = "The update was not installed. Boom.";
  // A fraction of -1 stands for progress not known yet, which leaves the percentage out of the
  // status line. The fraction 0.426 is 42.6 percent and must read 43%, so the figure is rounded
  // and not cut off.
  struct Case {
    int phase;
    double fraction;
    bool route;
    QString title;
    OrvantaUpdateTint tint;
    bool enabled;
    QString status;
  } cases[] = {
      {0, -1, false, "Check for Updates…", OrvantaUpdateTint::Gray, true, "Not checked yet."},
      {1, -1, false, "Checking…", OrvantaUpdateTint::Gray, false, "Checking for updates…"},
      {2, -1, false, "Check for Updates…", OrvantaUpdateTint::Gray, true,
       "Orvanta Tether 7.4 is the latest version. Checked just now."},
      {3, -1, false, "Download Update", OrvantaUpdateTint::Brand, true, "Version 7.5 is available."},
      {4, -1, false, "Cancel Download", OrvantaUpdateTint::Gray, true, "Downloading 7.5…"},
      {4, 0.426, false, "Cancel Download", OrvantaUpdateTint::Gray, true, "Downloading 7.5… 43%"},
      {5, -1, false, "Checking…", OrvantaUpdateTint::Gray, false, "Checking the download of 7.5…"},
      {6, -1, false, "Install and Relaunch…", OrvantaUpdateTint::Brand, true,
       "Version 7.5 is downloaded and ready to install."},
      {6, -1, true, "Open the Download", OrvantaUpdateTint::Brand, true,
       "Version 7.5 is downloaded and ready to install."},
      {7, -1, false, "Check for Updates…", OrvantaUpdateTint::Gray, true, "The update was not installed. Boom."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    facet->_updFraction = c.fraction;
    // Whether a reason is present decides the button title in phase 6: without one the app can
    // replace itself, with one the user is offered the download instead. The text of the reason
    // does not reach the button or the status line.
    facet->_updRouteReason = c.route ? std::optional<QString>("x") : std::nullopt;
    facet->setUpdatePhase(c.phase);
    EXPECT_EQ(button.title, c.title);
    EXPECT_EQ(button.tint, c.tint);
    EXPECT_EQ(button.enabled, c.enabled);
    EXPECT_EQ(notes.last(), c.status);
    // The note turns to the problem tint for phase 7 alone, so a failure text must not leave its
    // colour behind when another phase follows.
    EXPECT_EQ(noteTint, c.phase == 7 ? OrvantaUpdateTint::Problem : OrvantaUpdateTint::Help);
  }
  // Once a date is set, phases 0 and 2 name it instead of "Not checked yet" and "just now". The
  // expected 09:30 is the same at whatever hour the test runs, so the wording of the date comes
  // from the test setup and not from the real time of day.
  facet->_updLastChecked = QDateTime::currentDateTimeUtc();
  facet->setUpdatePhase(0);
  EXPECT_EQ(notes.last(), "Last checked Today at 09:30.");
  facet->setUpdatePhase(2);
  EXPECT_EQ(notes.last(), "Orvanta Tether 7.4 is the latest version. Checked Today at 09:30.");
  // Both flags are needed for the longer offer line: the offer came from the launch check, and a
  // shoot has begun since. It tells the operator why no sheet appeared.
  facet->_updFromLaunch = facet->_updShootStarted = true;
  facet->setUpdatePhase(3);
  EXPECT_EQ(notes.last(), "Version 7.5 is available. Not shown during the shoot; use the button when you are ready.");
  // With no failure text to show, phase 7 falls back to a general sentence instead of an empty
  // status line.
  facet->_updFailText.clear();
  facet->setUpdatePhase(7);
  EXPECT_EQ(notes.last(), "The update check did not finish.");

  settingsBuilt = false;
  // While the settings have not been built there is no button to style, so a phase change must
  // leave the style counter where it was.
  const int before = buttonStyles;
  facet->setUpdatePhase(3);
  EXPECT_EQ(buttonStyles, before);
}

// Follows the waiting loop of whenUpdatePopupMayShow. A busy screen makes it try again 2 s later
// and count the wait in _updSheetWaits; 90 waits of 2 s make 180 s, after which the popup is
// dropped. Showing, giving up and being cancelled are each checked.
TEST_F(SelfUpdateTest, TheGateWaitsTwoSecondsAtATimeNinetyTimesOnAManualClock) {
  facet->_updFromLaunch = true;
  screenBusy = true;
  int shown = 0;
  facet->whenUpdatePopupMayShow([&] { ++shown; });
  for (int i = 0; i < 90; ++i) {
    // The first attempt is made inside the call itself, so the counter already reads 1 before the
    // clock moves. It reads 90 before the last step, and the retry in that step is the 91st
    // attempt.
    EXPECT_EQ(facet->_updSheetWaits, i + 1);
    clock.advance(1.9);
    clock.advance(0.1);
  }
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(facet->_updSheetWaits, 0);  // the 91st attempt gave up
  // Giving up must not leave a timer behind, or the popup could still appear long after the
  // counter was reset.
  EXPECT_EQ(clock.pending(), 0u);

  // A free screen on a retry shows it then.
  facet->whenUpdatePopupMayShow([&] { ++shown; });
  // The first retry finds the screen still busy and waits again. The second comes after the screen
  // was freed, so it runs the callback once and sets the counter back to 0.
  clock.advance(2);
  screenBusy = false;
  clock.advance(2);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(facet->_updSheetWaits, 0);

  // A shoot starting while it waits cancels it.
  screenBusy = true;
  facet->whenUpdatePopupMayShow([&] { ++shown; });
  // Called while the popup is already waiting, so that the posted photo is seen before the next
  // retry. It also arms the launch check for 5 s later, which the 2 s step below does not reach.
  facet->startUpdateChecks();  // observes saved photos
  center.post(QStringLiteral("OrvantaOnlineCaptureSaved"), {{"path", "/x.jpg"}});
  screenBusy = false;
  // The screen is free at this retry, so the started shoot is the reason that the callback does
  // not run and the count stays at 1.
  clock.advance(2);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(facet->_updShootStarted);
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] the shoot has started: no update popups until the next launch"));
}

// A queued photo, an import and a split each count as a shoot under way, even if no saved photo
// was announced. The gate refuses the popup at once and sets _updShootStarted, so the refusal
// outlasts the activity itself.
TEST_F(SelfUpdateTest, ActivityAtThePopupMarksTheShootAsStarted) {
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    facet->_updFromLaunch = true;
    // Cleared in each round, because the gate sets it; otherwise the second and third activity
    // would pass on the flag left by the first.
    facet->_updShootStarted = false;
    renameQueued = which == 0;
    importActive = which == 1;
    splitActive = which == 2;
    int shown = 0;
    facet->whenUpdatePopupMayShow([&] { ++shown; });
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(facet->_updShootStarted);
  }
  facet->_updShootStarted = false;
  facet->_updFromLaunch = false;
  renameQueued = 0;
  importActive = splitActive = false;
  // The gate lets through popups of a launch check. With the shoot flag and the three activities
  // cleared, the missing _updFromLaunch still makes it refuse.
  EXPECT_FALSE(facet->updatePopupAllowed());
}

// A check asked for by the user must answer with an alert whatever comes of it: up to date, server
// error, refused offer, nothing published, or no version to compare. The phase ends at 2 for the
// first and at 7 for the failures.
TEST_F(SelfUpdateTest, InteractiveChecksTellEveryOutcome) {
  // The feed names the version already running, so no download address is needed for the answer
  // "up to date".
  orvanta::test::writeText(root + "/orvanta-tether/update-feed", R"({"version": "7.4"})");
  facet->checkForUpdatesInteractive();
  EXPECT_EQ(facet->_updPhase, 1);
  ASSERT_TRUE(until([&] { return facet->_updPhase != 1; }));
  EXPECT_EQ(facet->_updPhase, 2);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "You're Up to Date");
  EXPECT_EQ(alerts[0].message, "Orvanta Tether 7.4 is the latest version.");
  EXPECT_TRUE(prefs().dateForKey("OrvantaLastUpdateCheck").isValid());

  orvanta::test::UpdateSiteRule r;
  r.path = "/orvanta-tether/update-feed";
  r.status = 500;
  // The rule answers a single request, so the check after it reads the feed file from the site
  // again instead of another status 500.
  r.count = 1;
  site->addRule(r);
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return facet->_updPhase != 1; }));
  EXPECT_EQ(facet->_updPhase, 7);
  EXPECT_EQ(alerts.back().title, "Update Check Failed");
  EXPECT_EQ(alerts.back().message, "The update server answered with status 500.");

  // The version is newer, but the address lies on another host than the test site. The offer is
  // refused while the feed is read, so the phase goes to 7 and never offers a download.
  orvanta::test::writeText(root + "/orvanta-tether/update-feed", R"({"version": "7.5", "url": "https://cdn.x/downloads/orvanta-tether/a.dmg"})");
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return facet->_updPhase != 1; }));
  EXPECT_EQ(facet->_updPhase, 7);
  EXPECT_EQ(alerts.back().message,
            "The update server offered a download that does not belong to this app, so it was not used. Please try "
            "again later.");

  // Without a host nothing is published; a build without a version cannot ask.
  facet->_site.host.clear();
  // The alert is read straight after the call, without waiting: a missing host is noticed before a
  // request is started. The same holds for the missing version below.
  facet->checkForUpdatesInteractive();
  EXPECT_EQ(alerts.back().message, "Updates for this app are not published yet. You will be told here when they are.");
  // The host is put back first, so that the empty version is the one thing left to stop the check.
  facet->_site.host = site->host();
  facet->_displayVersion.clear();
  facet->checkForUpdatesInteractive();
  EXPECT_EQ(alerts.back().message, "This is a development build with no version number, so it can't check for updates.");
  EXPECT_EQ(facet->_updPhase, 7);
}

// startUpdateChecks arms a check 5 s ahead. If the user has already asked by then, the armed check
// must lapse, or the same offer would be fetched and shown twice.
TEST_F(SelfUpdateTest, TheLaunchCheckComesFiveSecondsAfterTheWindowAndOnlyOnce) {
  publish("7.5");
  facet->startUpdateChecks();
  clock.advance(4.9);
  EXPECT_EQ(facet->_updPhase, 0);
  facet->checkForUpdatesInteractive();  // the operator was quicker
  ASSERT_TRUE(until([&] { return facet->_updPhase == 3; }));
  // The offer belongs to the user's own check, so it must not be held back by the rules that apply
  // to launch popups.
  EXPECT_FALSE(facet->_updFromLaunch);
  const auto feedRequests = site->requests().size();
  sheets.clear();
  // 4.9 s and 0.2 s make 5.1 s, just past the moment of the armed check. An unchanged request
  // count and no new sheet show that it did nothing.
  clock.advance(0.2);
  EXPECT_EQ(site->requests().size(), feedRequests);
  EXPECT_TRUE(sheets.empty());
}

// Runs the whole path from the launch check to the clean-up after the relaunch. The two queued
// answers are used in order: the first accepts the offer sheet, the second the ready sheet, and
// the rest follows without another call from the test.
TEST_F(SelfUpdateTest, OfferDownloadVerifyInstallAndRelaunch) {
  publish("7.5");
  answers << "Download" << "Install and Relaunch";
  facet->startUpdateChecks();
  clock.advance(5);
  // Waiting for phase 7 as well ends the wait as soon as something fails, and the assertion below
  // then prints the log with the reason.
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  // The install ran from the ready sheet.
  ASSERT_EQ(terminations, 1) << fieldLog();
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].title, "Update available: 7.5");
  EXPECT_EQ(sheets[0].message,
            "You have 7.4. Orvanta Tether downloads the new version, checks that it is signed by Orvanta, and asks "
            "before installing it.");
  EXPECT_EQ(sheets[0].buttons, (QStringList{"Download", "What's New", "Later"}));
  EXPECT_EQ(settingsOpened, std::vector<int>{0});
  EXPECT_EQ(sheets[1].title, "Orvanta Tether 7.5 is ready to install");
  EXPECT_EQ(sheets[1].buttons, (QStringList{"Install and Relaunch", "Later"}));

  EXPECT_EQ(versionAt(app), "7.5");
  // The replaced app is kept in the same folder under a hidden name, a leading dot and ".previous"
  // around the old one, so it can be put back if the install fails half way.
  const std::string previous = apps + "/.Orvanta Tether.app.previous";
  EXPECT_EQ(versionAt(previous), "7.4");
  ASSERT_EQ(relaunches.size(), 1u);
  EXPECT_EQ(relaunches[0], orvanta::update::relaunchCommand(4242, app));
  // These two keys are the message to the next launch: which copy to clear away and which version
  // to announce. The key of the downloaded image is removed at the same time, because the image
  // itself is deleted.
  EXPECT_EQ(prefs().stringForKey("OrvantaUpdatePreviousCopy"), std_to_ns(previous));
  EXPECT_EQ(prefs().stringForKey("OrvantaUpdateInstalledVersion"), "7.5");
  EXPECT_TRUE(prefs().stringForKey("OrvantaUpdateDownloadedPath").isNull());
  // The grid and the path are each saved once on the way out, since the app quits without the user
  // closing it by hand.
  EXPECT_EQ(gridSaves, 1);
  EXPECT_EQ(pathSaves, 1);
  // Nothing is left: no image, no staging folder, no private folder.
  EXPECT_TRUE(orvanta::test::treeBelow(ns_to_std(facet->updateDownloadsFolder())).empty());
  for (const auto& e : fs::directory_iterator(apps))
    EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf("Orvanta Tether.app", ".Orvanta Tether.app.previous"));
  EXPECT_TRUE(orvanta::test::treeBelow(ns_to_std(facet->_tempDir)).empty());
  const std::string log = fieldLog();
  EXPECT_THAT(log, HasSubstr("[Orvanta][UPDATE] 7.5 is available (this is 7.4)"));
  EXPECT_THAT(log, HasSubstr("[Orvanta][UPDATE] downloading 7.5 from " + imageUrl));
  EXPECT_THAT(log, HasSubstr("[Orvanta][UPDATE] 7.5 downloaded and checked (signed by " +
                             orvanta::update::keyFingerprint(key.publicKey()) +
                             ", com.orvanta.tether, prod); replaces itself in place"));
  EXPECT_THAT(log, HasSubstr("[Orvanta][UPDATE] installed 7.5 at " + app + " (the old copy is " + previous +
                             "); relaunching"));

  // The next launch: the hidden copy goes to the Trash, and 2 s after the
  // window the status line says so.
  makeFacet();
  // The new facet stands for the relaunched app and shares the preferences of the old one. It must
  // report 7.5 itself, because an installed version that differs from the running one is not
  // announced.
  facet->_displayVersion = "7.5";
  facet->startUpdateChecks();
  // The old copy is trashed inside startUpdateChecks, before the clock moves; the status message
  // alone waits for the 2 s.
  EXPECT_EQ(trashed, QStringList{std_to_ns(previous)});
  EXPECT_FALSE(fs::exists(previous));
  clock.advance(1.9);
  EXPECT_TRUE(statuses.empty());
  clock.advance(0.1);
  EXPECT_EQ(statuses, QStringList{"Orvanta Tether is updated to 7.5. [good]"});
  // Both keys are cleared, so a later launch neither looks for the copy again nor repeats the
  // message.
  EXPECT_TRUE(prefs().stringForKey("OrvantaUpdatePreviousCopy").isNull());
  EXPECT_TRUE(prefs().stringForKey("OrvantaUpdateInstalledVersion").isNull());
}

// The first half counts status lines during a complete download, the second cancels one that
// hangs. _updFromLaunch stays unset and the check is a quiet one, so no sheet appears and the test
// starts the downloads itself.
TEST_F(SelfUpdateTest, DownloadProgressRefreshesOncePerWholePercentAndCancelReturnsToTheOffer) {
  publish("7.5", [](const std::string& a) {
    // Adds 6 MiB (6 << 20 is 6,291,456 bytes) to the app before it is published. The bytes vary,
    // so the image stays large even where it is compressed, and the progress passes through
    // several percentages.
    std::string bytes(6 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    orvanta::test::writeText(a + "/lib/big.bin", bytes);
  });
  facet->checkForUpdatesShowingNoUpdate(false);
  ASSERT_TRUE(until([&] { return facet->_updPhase == 3; }));
  notes.clear();
  facet->startUpdateDownload();
  EXPECT_EQ(facet->_updPhase, 4);
  ASSERT_TRUE(until([&] { return facet->_updPhase != 4; }));
  QStringList downloading;
  for (const auto& n : notes)
    if (n.startsWith("Downloading")) downloading << n;
  ASSERT_GE(downloading.size(), 2);
  // removeDuplicates returns how many entries it took out, so 0 means that no status line was sent
  // twice. The check for at least two lines above keeps this from passing on a single one.
  EXPECT_EQ(downloading.removeDuplicates(), 0) << downloading.join(" | ").toStdString();
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6; }));

  // Another offer, cancelled while it downloads.
  facet->_updPhase = 3;
  // The second download gets no complete answer. The idle time-out of 30 s is long enough that the
  // cancel, and not the time-out, ends it.
  stall("/downloads/*");
  facet->_site.downloadIdleTimeout = 30;
  facet->startUpdateDownload();
  // The first download made one request. Waiting for the second makes sure that the cancel meets a
  // transfer that has reached the server.
  ASSERT_TRUE(until([&] { return downloadRequests() >= 2; }));
  facet->generalUpdateButtonClicked();  // "Cancel Download"
  EXPECT_EQ(facet->_updPhase, 3);
  EXPECT_EQ(button.title, "Download Update");
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] download of 7.5 cancelled"));
  // Lets the background work finish and delivers its queued results. A late result of the
  // cancelled download must not move the phase or bring up an alert or a sheet.
  EXPECT_TRUE(orvanta::globalAsyncIdleWithin(10));
  QCoreApplication::processEvents();
  EXPECT_EQ(facet->_updPhase, 3);
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(sheets.empty());
}

// An image that was downloaded but not installed is remembered in the preferences. The next launch
// must verify it from the start and skip the download, but only if it is the version now offered.
TEST_F(SelfUpdateTest, AKeptImageIsVerifiedAgainNotFetched) {
  publish("7.5");
  answers << "Download";
  facet->_updFromLaunch = true;
  facet->checkForUpdatesShowingNoUpdate(false);
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  ASSERT_EQ(facet->_updPhase, 6) << fieldLog();
  const QString kept = prefs().stringForKey("OrvantaUpdateDownloadedPath");
  EXPECT_EQ(kept, facet->updateDownloadsFolder() + "/OrvantaTether-7.5.dmg");
  EXPECT_EQ(prefs().stringForKey("OrvantaUpdateDownloadedVersion"), "7.5");
  // The staged copy of this launch is gone with it.
  orvanta::update::removeTree(ns_to_std(QFileInfo(facet->_updStaged).absolutePath()));

  makeFacet();
  sheets.clear();
  facet->checkForUpdatesShowingNoUpdate(false);
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  EXPECT_EQ(facet->_updPhase, 6);
  // Still the one request of the first launch, although the phase reached 6 again without a click
  // on the download button.
  EXPECT_EQ(downloadRequests(), 1);
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] 7.5 was downloaded earlier: checking it again"));

  // A kept image of another version is not used, and the next download deletes it.
  facet.reset();
  // The offer is now 7.6 while the preferences still name the 7.5 image. The check therefore stops
  // at phase 3 instead of going on to verify what is there.
  publish("7.6");
  makeFacet();
  facet->checkForUpdatesShowingNoUpdate(false);
  ASSERT_TRUE(until([&] { return facet->_updPhase == 3; }));
  facet->startUpdateDownload();
  // The old image is gone by the time the call returns, before the new download is complete.
  EXPECT_FALSE(QFile::exists(kept));
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  EXPECT_EQ(downloadRequests(), 2);
}

TEST_F(SelfUpdateTest, ARefusedImageIsDeletedAndChangesNothingElse) {
  publish("7.5", [](const std::string& a) {
    // Rewrites the app's property list so that it says 7.5.1 while the feed says 7.5. The
    // identifier and the environment stay right, which leaves the version as the one mismatch.
    orvanta::bundle::PlistStrings info{{"CFBundleIdentifier", "com.orvanta.tether"},
                                       {"CFBundleShortVersionString", "7.5.1"},
                                       {"OrvantaOnlineEnv", "prod"}};
    orvanta::test::writePlist(a, info);
  });
  answers << "Download";
  facet->_updFromLaunch = true;
  facet->checkForUpdatesShowingNoUpdate(false);
  // Waits for the alert as well as the phase, as the two need not come in the same turn of the
  // event loop.
  ASSERT_TRUE(until([&] { return facet->_updPhase == 7 && !alerts.empty(); }));
  // The reason is used twice: the status line puts the heading in front of it, while the alert
  // carries the heading as its title and adds the closing sentence.
  EXPECT_EQ(facet->_updFailText, "The update was not installed. The download is version 7.5.1, not 7.5.");
  EXPECT_EQ(notes.last(), facet->_updFailText);
  EXPECT_EQ(noteTint, OrvantaUpdateTint::Problem);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "The update was not installed");
  EXPECT_EQ(alerts[0].message, "The download is version 7.5.1, not 7.5.\n\n" + kBroken);
  EXPECT_TRUE(orvanta::test::treeBelow(ns_to_std(facet->updateDownloadsFolder())).empty());
  // If the path were kept, the next check would take up the refused image again instead of
  // fetching a new one.
  EXPECT_TRUE(prefs().stringForKey("OrvantaUpdateDownloadedPath").isNull());
  EXPECT_EQ(versionAt(app), "7.4");
  EXPECT_EQ(orvanta::test::treeBelow(apps).front(), "Orvanta Tether.app/");
  for (const auto& e : fs::directory_iterator(apps)) EXPECT_EQ(e.path().filename(), "Orvanta Tether.app");
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] 7.5 refused after download: The download is version 7.5.1, not 7.5."));
}

// A refused download is no dead end: the offer stays at phase 3, and the sheet can hand the same
// image address to the browser. The 403 rule has no count, so it goes on answering for the whole
// test.
TEST_F(SelfUpdateTest, DownloadFailureSheetOffersTheBrowser) {
  publish("7.5");
  orvanta::test::UpdateSiteRule r;
  r.path = "/downloads/*";
  r.status = 403;
  site->addRule(r);
  answers << "Download" << "Open in Browser";
  facet->_updFromLaunch = true;
  facet->checkForUpdatesShowingNoUpdate(false);
  ASSERT_TRUE(until([&] { return sheets.size() == 2; }));
  EXPECT_EQ(facet->_updPhase, 3);
  EXPECT_EQ(sheets[1].title, "The download didn't finish");
  EXPECT_EQ(sheets[1].message,
            "The download server refused the app (status 403).\n\nYou can download Orvanta Tether 7.5 in your browser "
            "instead, then drag it to Applications.");
  EXPECT_EQ(opened, QStringList{std_to_ns(imageUrl)});
}

// Reading the notes is not an answer to the offer. The page is opened, nothing is downloaded, and
// the button still offers the update afterwards.
TEST_F(SelfUpdateTest, WhatsNewOpensTheNotesAndKeepsTheOffer) {
  publish("7.5");
  answers << "What's New";
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return !sheets.empty(); }));
  EXPECT_EQ(opened, QStringList{"https://" + std_to_ns(site->host()) + "/notes"});
  EXPECT_EQ(facet->_updPhase, 3);
}

TEST_F(SelfUpdateTest, NotJustYetWhileAPhotoAnImportOrASplitIsUnderWay) {
  publish("7.5");
  answers << "Download";
  facet->checkForUpdatesInteractive();  // from the menu: the ready state shows only in the settings
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  ASSERT_EQ(facet->_updPhase, 6) << fieldLog();
  const QString texts[] = {"A photo is still being saved. Try again in a moment, once it has landed.",
                           "An import is still running. Finish or cancel it first, then install the update.",
                           "A split is still open. Finish or cancel it first, then install the update."};
  // One activity at a time, so each text is tied to its cause. The install stops before it touches
  // a file and the phase stays at 6, so the user can try again when the work is done.
  for (int which = 0; which < 3; ++which) {
    renameQueued = which == 0;
    importActive = which == 1;
    splitActive = which == 2;
    sheets.clear();
    facet->installUpdate();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].title, "Not just yet");
    EXPECT_EQ(sheets[0].message, texts[which]);
    EXPECT_EQ(facet->_updPhase, 6);
    EXPECT_EQ(terminations, 0);
  }
  EXPECT_EQ(versionAt(app), "7.4");
}

// The hidden name is already taken by 7.3 when 7.4 has to move there. The install clears it first,
// so the versions each shift one place: 7.3 to the Trash, 7.4 to the hidden copy, 7.5 to the app.
TEST_F(SelfUpdateTest, AnEarlierHiddenCopyIsTrashedFirst) {
  publish("7.5");
  const std::string previous = apps + "/.Orvanta Tether.app.previous";
  orvanta::test::makeApp(apps, {.name = ".Orvanta Tether.app.previous", .version = "7.3"});
  answers << "Download" << "Install and Relaunch";
  facet->_updFromLaunch = true;
  facet->checkForUpdatesShowingNoUpdate(false);
  ASSERT_TRUE(until([&] { return terminations == 1 || facet->_updPhase == 7; }));
  ASSERT_EQ(trashed, QStringList{std_to_ns(previous)});
  EXPECT_EQ(versionAt(std::string(base) + "/Trash/1"), "7.3");
  EXPECT_EQ(versionAt(previous), "7.4");
  EXPECT_EQ(versionAt(app), "7.5");
}

// Without a swap the install needs two renames: the app to its hidden name, then the staged copy
// to the app's place. The second one fails here, so the first has to be undone before the user is
// shown the unpacked app.
TEST_F(SelfUpdateTest, AFailedSecondRenameRollsBackAndUnpacksTheNewVersion) {
  publish("7.5");
  facet->_files.exchange = {};  // a file system that cannot swap two paths
  auto real = facet->_files.rename;
  std::string failFrom;
  bool failRollBack = false;
  facet->_files.rename = [&](const std::string& from, const std::string& to) {
    // The replacement returns an error number as its result. EIO is what the alert and the log
    // spell out as "Input/output error".
    if (from == failFrom) return EIO;
    if (failRollBack && to == app) return EACCES;
    return real(from, to);
  };
  answers << "Download";
  facet->checkForUpdatesInteractive();  // from the menu: the ready state shows only in the settings
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  ASSERT_EQ(facet->_updPhase, 6);
  // Set only now, when the staged path is known, so that renames made while the update was
  // prepared went through as usual.
  failFrom = ns_to_std(facet->_updStaged);
  const QString image = facet->_updDMG;
  facet->installUpdate();
  // The roll-back is complete when the call returns: the offer is back, the app does not quit, and
  // 7.4 is in its place. Unpacking the image goes on in the background, hence the wait below.
  EXPECT_EQ(facet->_updPhase, 3);
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(versionAt(app), "7.4");
  // The verified app is unpacked beside the download and shown there.
  ASSERT_TRUE(until([&] { return !alerts.empty(); }));
  const QString unpacked = facet->updateDownloadsFolder() + "/OrvantaTether-7.5/Orvanta Tether.app";
  EXPECT_EQ(revealed, QStringList{unpacked});
  EXPECT_EQ(versionAt(ns_to_std(unpacked)), "7.5");
  EXPECT_TRUE(QFile::exists(image));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Orvanta Tether could not update itself");
  EXPECT_EQ(alerts[0].message, "Orvanta Tether could not replace itself (Input/output error).\n\nThe new version is in " +
                                   facet->updateDownloadsFolder() +
                                   "/OrvantaTether-7.5, shown in the file manager. Quit Orvanta Tether, replace the "
                                   "folder " + std_to_ns(app) + " with it, then open it again.");
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] install of 7.5 failed (Input/output error); the old copy is "
                                    "back in place; opening the DMG instead"));
}

// Here the way back fails too. The old version then lies under the hidden name alone, so the log
// has to give that path and both error texts.
TEST_F(SelfUpdateTest, AFailedRollBackSaysWhereTheCopyLies) {
  publish("7.5");
  facet->_files.exchange = {};  // a file system that cannot swap two paths
  auto real = facet->_files.rename;
  std::string staged;
  facet->_files.rename = [&](const std::string& from, const std::string& to) {
    // This line must come first. The move of the staged copy also goes to the app's path and would
    // otherwise report EACCES; in this order the install fails with EIO and the roll-back with
    // EACCES, and the log can tell them apart.
    if (from == staged) return EIO;
    if (to == app) return EACCES;
    return real(from, to);
  };
  answers << "Download";
  facet->checkForUpdatesInteractive();  // from the menu: the ready state shows only in the settings
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  staged = ns_to_std(facet->_updStaged);
  facet->installUpdate();
  const std::string previous = apps + "/.Orvanta Tether.app.previous";
  EXPECT_EQ(versionAt(previous), "7.4");
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] install of 7.5 failed (Input/output error); the old copy could "
                                    "NOT be put back (Permission denied): it is at " + previous + "; opening the DMG instead"));
  EXPECT_EQ(facet->_updPhase, 3);
}

// When the app cannot replace itself, the ready sheet offers the download instead of the install.
// The new version is unpacked for the user to move, and the folder of the running app stays
// untouched.
TEST_F(SelfUpdateTest, ARouteReasonUnpacksTheNewVersionAndSaysHowToPutItInPlace) {
  // The command is cut off inside the quotes of the copy's source path; the unpacked app and the
  // target are added where the alert text is put together.
  const std::string command = "sudo rm -rf -- '" + app + "' && sudo cp -R -- '";
  struct Case {
    std::string what;
    orvanta::update::RouteProbe probe;
    QString reason;
    bool administrator;
  } cases[] = {
      {"a read-only disk", {true, true},
       "This copy is running from a disk image or a read-only disk. Put the new version in its place by hand.", false},
      {"a folder this user cannot change", {false, false},
       "This user can't change the folder Orvanta Tether is in. Put the new version in its place by hand (as an "
       "administrator).",
       true},
  };
  publish("7.5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto probe = c.probe;
    // The probe is copied into the function, because the facet keeps the function and calls it
    // later, while the download is being handled.
    facet->_routeProbe = [probe](const std::string&) { return probe; };
    sheets.clear();
    alerts.clear();
    revealed.clear();
    answers = QStringList{"Download", "Open the Download"};
    prefs().removeObjectForKey("OrvantaUpdateDownloadedPath");  // no image kept from the case before
    facet->_updFromLaunch = true;
    facet->checkForUpdatesShowingNoUpdate(false);
    ASSERT_TRUE(until([&] { return sheets.size() == 2; }));
    EXPECT_EQ(sheets[1].title, "Orvanta Tether 7.5 is ready");
    EXPECT_EQ(sheets[1].message, "It is signed by Orvanta and checked. " + c.reason +
                                     "\n\nOpen the Download unpacks it beside the download and shows it in the file "
                                     "manager; then quit Orvanta Tether, put the new one in place of the old one and "
                                     "open it again.")
        << sheets[1].message.toStdString();
    // The phase is back at the offer as soon as the button is chosen; the unpacking finishes later
    // and reports with the alert.
    EXPECT_EQ(facet->_updPhase, 3);
    ASSERT_TRUE(until([&] { return !alerts.empty(); }));
    const QString folder = facet->updateDownloadsFolder() + "/OrvantaTether-7.5";
    const QString unpacked = folder + "/Orvanta Tether.app";
    EXPECT_EQ(revealed, QStringList{unpacked});
    EXPECT_EQ(versionAt(ns_to_std(unpacked)), "7.5");
    EXPECT_EQ(alerts[0].title, "Orvanta Tether 7.5 is unpacked");
    QString steps = "The new version is in " + folder + ", shown in the file manager. Quit Orvanta Tether, replace the "
                    "folder " + std_to_ns(app) + " with it, then open it again.";
    // The terminal command is added only where the user lacks the rights to the folder. On a
    // read-only disk it would not help, so that case gets the plain steps.
    if (c.administrator)
      steps += "\n\nThis user can't change " + std_to_ns(apps) + ". An administrator can run in a terminal:\n" +
               std_to_ns(command) + unpacked + "' '" + std_to_ns(app) + "'";
    EXPECT_EQ(alerts[0].message, steps);
    EXPECT_EQ(versionAt(app), "7.4");
    for (const auto& e : fs::directory_iterator(apps)) EXPECT_EQ(e.path().filename(), "Orvanta Tether.app");
  }
  // The next download takes the unpacked copy away.
  const QString folder = facet->updateDownloadsFolder() + "/OrvantaTether-7.5";
  // The stalled answer keeps the new download from finishing, so the folder disappears because a
  // download was started and not because one was completed.
  stall("/downloads/*");
  facet->startUpdateDownload();
  EXPECT_TRUE(until([&] { return !QFileInfo::exists(folder); }));
  facet->cancelUpdateDownload();
}

// The image is checked again when it is unpacked, not just after the download. A change on the
// disk in between must end in an alert, with no app shown to the user.
TEST_F(SelfUpdateTest, AnImageThatNoLongerUnpacksSaysSo) {
  publish("7.5");
  facet->_routeProbe = [](const std::string&) { return orvanta::update::RouteProbe{true, true}; };
  answers << "Download";
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return facet->_updPhase == 6 || facet->_updPhase == 7; }));
  ASSERT_EQ(facet->_updPhase, 6) << fieldLog();
  // Changed on the disk after it was checked.
  {
    // Opened for reading and writing, so the file keeps its length and one byte, 100 before the
    // end, is replaced. The block closes the stream, which writes the change out before
    // installUpdate reads the image.
    std::fstream f(ns_to_std(facet->_updDMG), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-100, std::ios::end);
    f.put('\x55');
  }
  facet->installUpdate();
  ASSERT_TRUE(until([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts[0].title, "Orvanta Tether could not update itself");
  EXPECT_EQ(alerts[0].message,
            "The new version could not be unpacked beside the download (the image is not signed by the maker's key).");
  EXPECT_TRUE(revealed.empty());
  // A failed unpacking must not leave a folder behind that looks like a finished new version.
  EXPECT_FALSE(QFileInfo::exists(facet->updateDownloadsFolder() + "/OrvantaTether-7.5"));
  EXPECT_EQ(facet->_updPhase, 3);
}

// The path comes from the preferences, so finishPreviousUpdate checks what it points to before
// trashing it. The name must have the leading dot and the ".previous" ending, and the bundle must
// carry this app's identifier; each refused case breaks one of these.
TEST_F(SelfUpdateTest, FinishPreviousUpdateTrashesOnlyThisAppsHiddenCopies) {
  struct Case {
    std::string name;
    std::string id;
    bool trashedIt;
  } cases[] = {
      {".Orvanta Tether.app.previous", "com.orvanta.tether", true},
      {".Orvanta Tether.app.previous", "com.example.other", false},
      {"Orvanta Tether.app.previous", "com.orvanta.tether", false},
      {".Orvanta Tether.app.old", "com.orvanta.tether", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.id);
    trashed.clear();
    const std::string dir = orvanta::test::makeTempDir("prev");
    const std::string copy = orvanta::test::makeApp(dir, {.name = c.name, .identifier = c.id});
    prefs().setString("OrvantaUpdatePreviousCopy", std_to_ns(copy));
    facet->finishPreviousUpdate();
    EXPECT_EQ(!trashed.empty(), c.trashedIt);
    EXPECT_EQ(fs::exists(copy), !c.trashedIt);
    // The key is removed in the refused cases too, so the same path is not looked at again at each
    // launch.
    EXPECT_TRUE(prefs().stringForKey("OrvantaUpdatePreviousCopy").isNull());
    if (!c.trashedIt) {
      EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] left alone (not an update's hidden copy of this app): " + copy));
    }
  }
  // An installed version the app does not report is dropped without a word.
  prefs().setString("OrvantaUpdateInstalledVersion", "7.5");
  facet->finishPreviousUpdate();
  // The message would come 2 s after the call, so 3 s is enough to show that none was planned.
  clock.advance(3);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(prefs().stringForKey("OrvantaUpdateInstalledVersion").isNull());
}

// With an update already in hand, the menu item starts no new check. It opens the settings during
// a download or a verification and shows the ready sheet when the update can be installed.
TEST_F(SelfUpdateTest, MenuAndButtonByPhase) {
  facet->_updPhase = 4;
  facet->checkForUpdatesInteractive();
  EXPECT_EQ(settingsOpened, std::vector<int>{0});
  facet->_updPhase = 5;
  // In phase 5 the button is disabled, and a click that still arrives does nothing: the second
  // entry in settingsOpened comes from the menu call after it.
  facet->generalUpdateButtonClicked();
  facet->checkForUpdatesInteractive();
  EXPECT_EQ(settingsOpened, (std::vector<int>{0, 0}));
  facet->_updPhase = 6;
  facet->_updVersion = "7.5";
  facet->_updFromLaunch = true;
  facet->_updShootStarted = true;  // the gate would refuse; the menu shows it now
  facet->checkForUpdatesInteractive();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Orvanta Tether 7.5 is ready to install");
  // The menu gets past the gate without changing where the update came from, so later popups are
  // still judged as those of a launch check.
  EXPECT_TRUE(facet->_updFromLaunch);
  // No answer was queued for this sheet, and it then counts as "Later", which leaves the update
  // ready.
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] 7.5 ready: Later"));
}

// The photo arrives before the 5 s are up. The check still runs and finds the update, but the
// offer is shown as a status line and a button instead of a sheet.
TEST_F(SelfUpdateTest, ALaunchOfferAfterTheFirstPhotoStaysInTheSettings) {
  publish("7.5");
  facet->startUpdateChecks();
  center.post(QStringLiteral("OrvantaOnlineCaptureSaved"), {{"path", "/x.jpg"}});
  clock.advance(5);
  ASSERT_TRUE(until([&] { return facet->_updPhase == 3; }));
  EXPECT_TRUE(sheets.empty());
  EXPECT_EQ(notes.last(), "Version 7.5 is available. Not shown during the shoot; use the button when you are ready.");
  EXPECT_EQ(button.title, "Download Update");
}

// The site accepts the request and does not complete the answer. The check must then end by itself
// in phase 7 with a reason, or the button would stay disabled at "Checking…".
TEST_F(SelfUpdateTest, AStalledFeedEndsAtItsTimeOut) {
  publish("7.5");
  stall("/orvanta-tether/update-feed");
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return facet->_updPhase != 1; }));
  EXPECT_EQ(facet->_updPhase, 7);
  EXPECT_EQ(facet->_updFailText, "The request timed out.");
}

TEST_F(SelfUpdateTest, QuittingEndsAStalledCheckAtOnceWithoutAWord) {
  publish("7.5");
  stall("/orvanta-tether/update-feed");
  // With 60 s allowed for the feed, the work can go idle within the 5 s below only because
  // stopForQuit ended it.
  facet->_site.feedTimeout = 60;
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return !site->requests().empty(); }));
  EXPECT_TRUE(facet->transferRunning());
  facet->stopForQuit();
  EXPECT_TRUE(orvanta::globalAsyncIdleWithin(5));
  QCoreApplication::processEvents();
  // The phase stays at 1 because the result of the stopped check is dropped: at quitting time
  // there is no one to tell, and neither an alert nor a failure line in the log may appear.
  EXPECT_EQ(facet->_updPhase, 1);
  EXPECT_TRUE(alerts.empty());
  EXPECT_THAT(fieldLog(), Not(HasSubstr("check failed")));
}

TEST_F(SelfUpdateTest, ACertificateOfAnotherCAOrHostFailsTheCheckWithNothingDownloaded) {
  publish("7.5");
  const std::string otherCa = base + "/other-ca.pem";
  orvanta::test::writeText(otherCa, orvanta::test::update_site_other_ca_pem());
  const std::string sslError = "An SSL error has occurred and a secure connection to the server cannot be made.";
  // First half: the site's certificate is right for its host, but the app is given another
  // authority to check it against.
  facet->_site.caFile = otherCa;
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return facet->_updPhase != 1; }));
  EXPECT_EQ(facet->_updPhase, 7);
  EXPECT_EQ(facet->_updFailText, QString::fromStdString(sslError));

  // Second half: the right authority is back, so the host name is the one thing that does not
  // match. The connectTo entry sends the connection for that name to the local test site, where
  // the handshake then fails.
  facet->_site.caFile = site->caFile();
  facet->_site.host = "elsewhere.orvanta.test";
  facet->_site.connectTo = {"elsewhere.orvanta.test:443:127.0.0.1:" + std::to_string(site->port())};
  facet->checkForUpdatesInteractive();
  ASSERT_TRUE(until([&] { return facet->_updPhase != 1; }));
  EXPECT_EQ(facet->_updPhase, 7);
  EXPECT_EQ(facet->_updFailText, QString::fromStdString(sslError));
  // Both attempts ended during the handshake, so the site has not seen a single request, not even
  // for the feed.
  EXPECT_TRUE(site->requests().empty());
  EXPECT_TRUE(orvanta::test::treeBelow(ns_to_std(facet->updateDownloadsFolder())).empty());
}
