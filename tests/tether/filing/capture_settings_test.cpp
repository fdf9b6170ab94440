/*
 * Calls the handlers behind the capture settings and reads the outcome from two places. Choices
 * that last, such as formats and the numbering mode, are read back from a preferences file, while
 * the counter, status lines, card title and camera commands show up in a fake application reached
 * through hooks. Tests set the fake's fields first and then call a handler, because the handlers
 * take the selection, connection and counter from there.
 */
#include "tether/filing/capture_settings.h"

#include <gtest/gtest.h>

#include "filing_fake_app.h"
#include "filing_test_util.h"
#include "platform/preferences/preferences.h"

namespace {

struct Settings : ::testing::Test {
  OrvantaPreferences prefs{QString::fromStdString(orvanta::test::makeTempDir("prefs")) + "/preferences.json"};
  FilingFakeApp app;
  OrvantaFilingHooks hooks;
  // Declared last and so destroyed first, before the hooks, preferences and fake application it
  // was built on.
  std::unique_ptr<OrvantaCaptureSettings> settings;
  void SetUp() override {
    app.target = QString::fromStdString(orvanta::test::makeTempDir("target"));
    app.rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}};
    app.selected = 0;
    hooks = app.hooks();
    hooks.fillDefaults();
    settings = std::make_unique<OrvantaCaptureSettings>(hooks, prefs);
  }
};

}  // namespace

TEST_F(Settings, DefaultsAndStoredWords) {
  EXPECT_EQ(settings->selectedSaveModeLower(), "both");
  EXPECT_FALSE(settings->perFolderNumbering());
  EXPECT_EQ(settings->backupFormatPref(), "both");
  // An empty stored word reads like one never stored.
  prefs.setString(kOrvantaBackupFormat, "");
  EXPECT_EQ(settings->backupFormatPref(), "both");
  prefs.setString(kOrvantaNumberingMode, "PerFolder");
  EXPECT_FALSE(settings->perFolderNumbering()) << "only the exact word counts";
  EXPECT_EQ(OrvantaCaptureSettings::formatKeyForTag(0), "raw");
  EXPECT_EQ(OrvantaCaptureSettings::formatKeyForTag(1), "jpeg");
  // A tag that belongs to no format falls back to both.
  EXPECT_EQ(OrvantaCaptureSettings::formatKeyForTag(7), "both");
}

TEST_F(Settings, ButtonHandlers) {
  settings->selectDestination(2);
  EXPECT_EQ(settings->selectedSaveModeLower(), "card");
  settings->selectDestination(std::nullopt);  // not a button: nothing but the trailing calls
  settings->selectDestination(9);
  EXPECT_EQ(settings->selectedSaveModeLower(), "card");
  // All three calls count, including the one without a button and the one with an unknown tag,
  // though only the first changed the mode.
  EXPECT_EQ(app.saveModeChanges, 3);
  settings->selectDestination(1);
  EXPECT_EQ(settings->selectedSaveModeLower(), "disk");

  settings->selectBackupFormat(0);
  settings->selectFavoriteFormat(1);
  EXPECT_EQ(prefs.stringForKey(kOrvantaBackupFormat), "raw");
  EXPECT_EQ(settings->favoriteFormatPref(), "jpeg");
  // Without a button the stored format stays as it was.
  settings->selectBackupFormat(std::nullopt);
  EXPECT_EQ(prefs.stringForKey(kOrvantaBackupFormat), "raw");
}

TEST_F(Settings, CameraFileTypeOnlyWhileTheCameraReportedOne) {
  // Nothing may be sent while disconnected, nor in the next call, where the camera is connected
  // but has not reported a file type.
  settings->selectCameraFileType(1);
  app.connected = true;
  settings->selectCameraFileType(1);
  EXPECT_TRUE(app.sentLines.isEmpty());
  app.fileType = "jpeg";
  settings->selectCameraFileType(0);
  EXPECT_EQ(app.sentLines, QStringList{"SET_FILE_TYPE|both"});
  EXPECT_EQ(app.lastStatus(), "Asking the camera to shoot RAW + JPEG…");
  EXPECT_EQ(app.statuses.back().kind, "busy");
  // Tag 3 stands for no file type, so the one line sent before remains the only one.
  settings->selectCameraFileType(3);
  EXPECT_EQ(app.sentLines.size(), 1);
}

TEST_F(Settings, StartNumberKeepsOnlyDigits) {
  struct Case {
    const char* typed;
    const char* number;
  } cases[] = {{"1,250", "1250"}, {"-7", "7"}, {"0", "1"}, {"", "1"}, {"abc", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    app.startNumber = c.typed;
    settings->startNumberChanged();
    // The cleaned number goes back into the field as well as into the counter, so both show the
    // same value.
    EXPECT_EQ(app.startNumber, c.number);
    EXPECT_EQ(app.counter, c.number);
  }
  EXPECT_EQ(app.lastStatus(),
            "The next photo will be number 1. A number a folder already has is skipped, never overwritten.");
}

TEST_F(Settings, PerNameShowsTheNextFreeNumberAndResetFollowsTheMode) {
  filing_test::makeDir((app.target + "/Anna").toStdString());
  filing_test::writeFile((app.target + "/Anna/Anna_0004.JPG").toStdString());
  app.counter = "77";
  settings->selectNumbering(0);
  EXPECT_EQ(app.counter, "77") << "continuous leaves the counter alone";
  settings->selectNumbering(1);
  EXPECT_EQ(prefs.stringForKey(kOrvantaNumberingMode), "perfolder");
  // Anna's folder holds number 4, so switching to numbering per name replaces 77 with 5.
  EXPECT_EQ(app.counter, "5");
  // Ben has no folder, so his next free number is 1, and the status text speaks of his folder
  // rather than of skipped numbers.
  app.selected = 1;
  settings->resetImageNumber();
  EXPECT_EQ(app.counter, "1");
  EXPECT_EQ(app.lastStatus(), "Next Image # reset to 1 — the next free number in the selected name's folder.");
  settings->selectNumbering(0);
  app.counter = "33";
  settings->resetImageNumber();
  EXPECT_EQ(app.counter, "1");
  EXPECT_EQ(app.lastStatus(), "Next Image # reset to 1. A number a folder already has is skipped, never overwritten.");
}

TEST_F(Settings, CounterTitleShowsWhereTaggedPhotosGo) {
  app.suffixes = {" - Sun"};
  app.enabledSuffixes = {" - Sun"};
  settings->refreshCounterDisplayForSelection();
  EXPECT_EQ(app.cardTitle, "✎ Next Image #") << "no photos yet: not redirected";
  EXPECT_EQ(app.cardColour, "OrvantaHelp");
  // The third column is the photo count. The same tag that changed nothing at 0 now leads new
  // photos to the tagged folder.
  app.rows[0][2] = "3";
  settings->refreshCounterDisplayForSelection();
  EXPECT_EQ(app.cardTitle, "→ Anna - Sun");
  EXPECT_EQ(app.cardColour, "orange");
  EXPECT_TRUE(app.cardTooltip.startsWith("Tags are ON — new photos will save to \"Anna - Sun\""));

  // With no row selected, the name held for the person on stage takes over the title.
  app.selected = -1;
  app.stageHolding = true;
  app.holdingName = "Not reviewed - Dana";
  settings->refreshCounterDisplayForSelection();
  EXPECT_EQ(app.cardTitle, "→ Not reviewed - Dana");
  EXPECT_TRUE(app.cardTooltip.startsWith("Veriz Arad has someone on stage"));
}
