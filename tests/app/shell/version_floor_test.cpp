/*
 * Tests the check that refuses a macOS older than 10.15 and the setup of the Qt application. A
 * table covers versions on both sides of the floor, and one refused version then serves for the
 * exact log and alert texts.
 */
#include <gtest/gtest.h>

#include "app/shell/version_floor.h"

TEST(VersionFloor, RefusesBelowTenFifteenWithItsTexts) {
  struct Case {
    OrvantaOsVersion v;
    bool refused;
    const char* current;
  } cases[] = {
      {{10, 15, 0}, false, "10.15"},   {{10, 15, 7}, false, "10.15.7"}, {{11, 0, 0}, false, "11.0"},
      {{14, 2, 1}, false, "14.2.1"},   {{10, 14, 6}, true, "10.14.6"},  {{10, 14, 0}, true, "10.14"},
      {{9, 99, 0}, true, "9.99"},      {{0, 0, 0}, true, "0.0"},        {{10, 15, -1}, false, "10.15"},
  };
  // Versions compare part by part, so 9.99 is refused although 99 is above 15. A patch of 0 or −1
  // is left out of the text, which gives "10.15".
  for (const auto& c : cases) {
    auto r = orvanta_check_version_floor(c.v);
    EXPECT_EQ(r.refused, c.refused) << c.current;
    EXPECT_EQ(r.current, c.current);
    EXPECT_EQ(r.floor, "10.15");
    EXPECT_EQ(r.logLine.empty(), !c.refused);
  }
  auto r = orvanta_check_version_floor({10, 14, 6});
  EXPECT_EQ(r.logLine, "[Orvanta][LAUNCH] macOS 10.14.6 is older than this app's floor 10.15 — refused");
  EXPECT_EQ(r.alertMessage, "This version of macOS isn't supported");
  EXPECT_EQ(r.alertInformative,
            "Orvanta Tether needs macOS 10.15 or later to connect to your camera. This Mac has macOS 10.14.6.\n\n"
            "Update macOS from Software Update (in System Settings, or System Preferences on older Macs), or use a "
            "Mac that runs macOS 10.15 or later.");
  EXPECT_EQ(r.alertButton, "Quit");
}

TEST(VersionFloor, ThisPlatformIsSupported) {
  EXPECT_FALSE(orvanta_check_version_floor(orvanta_platform_os_version()).refused);
}

#include <QGuiApplication>

#include "app/shell/app_entry.h"

// A display name makes the window system append " — Orvanta Tether" to every
// title ("Orvanta Tether — Agreement — Orvanta Tether"); the titles are given
// whole, so none is set: the display name keeps following the application's.
TEST(ApplicationSetup, SetsNoDisplayNameSoTitlesReadAsGiven) {
  orvanta_configure_application();
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Orvanta Tether"));
  // Qt gives the application name as the display name until one is set, so the new name shows
  // through just when setup has set none.
  QCoreApplication::setApplicationName(QStringLiteral("probe"));
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}
