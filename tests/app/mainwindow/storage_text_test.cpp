// The Computer Storage card's texts as tables.
#include <gtest/gtest.h>

#include "app/mainwindow/storage_text.h"

namespace {

// Sizes are built from binary units, and the card prints them as GB: 10 * GiB reads "10.0 GB".
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

// Each limit is tried on its exact byte and one byte above, so swapping < and <= in either
// comparison breaks a row. The extra byte is lost in rounding: the tone changes while the text
// stays "10.0 GB". A zero in either size gives Unknown.
TEST(StorageCardText, TonesAtTheLimitsAndTheTexts) {
  struct Case {
    const char* what;
    std::uint64_t free, total;
    OrvantaStorageTone tone;
    const char* full;
    const char* shortText;
  } cases[] = {
      {"exactly 10 GiB is low", 10 * GiB, 500 * GiB, OrvantaStorageTone::Low, "10.0 GB / 500 GB", "10.0 GB"},
      {"one byte above 10 GiB warns", 10 * GiB + 1, 500 * GiB, OrvantaStorageTone::Warning, "10.0 GB / 500 GB",
       "10.0 GB"},
      {"exactly 50 GiB warns", 50 * GiB, 500 * GiB, OrvantaStorageTone::Warning, "50.0 GB / 500 GB", "50.0 GB"},
      {"one byte above 50 GiB is good", 50 * GiB + 1, 500 * GiB, OrvantaStorageTone::Good, "50.0 GB / 500 GB",
       "50.0 GB"},
      {"no free size", 0, 500 * GiB, OrvantaStorageTone::Unknown, "Unknown", "Unknown"},
      {"no total size", 5 * GiB, 0, OrvantaStorageTone::Unknown, "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    const auto t = orvantaStorageCardText(c.free, c.total, false);
    EXPECT_EQ(t.tone, c.tone) << c.what;
    EXPECT_EQ(t.full, c.full) << c.what;
    EXPECT_EQ(t.shortText, c.shortText) << c.what;
  }
  const auto t = orvantaStorageCardText(100 * GiB, 400 * GiB, false);
  EXPECT_DOUBLE_EQ(t.fraction, 0.25);
  EXPECT_EQ(t.tooltip, "Computer storage — 100 GB free of 400 GB");
  // A zero total must give a plain 0; dividing 0 by 0 would give NaN, which equals nothing.
  EXPECT_EQ(orvantaStorageCardText(0, 0, false).fraction, 0);
}

TEST(StorageCardText, OneAlertPerFall) {
  bool warned = false;
  std::vector<bool> alerts;
  // The flag returned by one call is fed to the next. The first 9 alerts and sets it, the second 9
  // and the 10 are still low and stay silent, 11 clears it, so the last 9 alerts again.
  for (std::uint64_t free : {9 * GiB, 9 * GiB, 10 * GiB, 11 * GiB, 9 * GiB}) {
    const auto t = orvantaStorageCardText(free, 500 * GiB, warned);
    alerts.push_back(t.alertNow);
    warned = t.warned;
  }
  EXPECT_EQ(alerts, (std::vector<bool>{true, false, false, false, true}));
  // An unreadable volume keeps what was noted.
  EXPECT_TRUE(orvantaStorageCardText(0, 0, true).warned);
}

TEST(StorageCardText, TitleAndTooltipForTheTarget) {
  const auto none = orvantaStorageCardTitle("", "");
  EXPECT_EQ(none.title, "No folder");
  EXPECT_EQ(none.tooltip, "No target folder chosen — click to choose one.");
  const auto chosen = orvantaStorageCardTitle("/media/anna/Shoot/Jones", "Shoot | Jones");
  EXPECT_EQ(chosen.title, "Shoot | Jones");
  EXPECT_EQ(chosen.tooltip, "Target: /media/anna/Shoot/Jones\n\nClick to choose a different target folder.");
}

}  // namespace
