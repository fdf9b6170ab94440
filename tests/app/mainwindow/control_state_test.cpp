// The control refresh as a decision table: one row per control of the main
// window and the Tether settings.
#include <gtest/gtest.h>

#include <functional>

#include "app/mainwindow/control_state.h"

namespace {

using C = OrvantaControl;
using K = OrvantaControlColor;
using S = OrvantaControlStyle;

// A row starts from default inputs, lets `set` change a few of them, and names by `control` and
// `index` the single output row to look at. The remaining fields are what that output row must
// hold. A new case therefore needs only a new line in the table, not new test code.
struct Expect {
  const char* what;
  // Receives freshly built inputs, so a row spells out only what differs from the defaults, and
  // nothing set by one case reaches the next.
  std::function<void(OrvantaControlInputs&)> set;
  C control;
  // Position within a set of buttons that share one control value; controls with a single button
  // use 0. The order differs between sets: 0 is "Both" for DestButton and CameraTypeButton, but
  // "RAW" for BackupFormatButton, where "Both" is 2.
  int index;
  S style;
  // Holds the symbol name when `style` is Icon and the visible title otherwise. Rows with style
  // None expect an empty title, because for them only the enabled flag is of interest.
  const char* titleOrSymbol;
  K color;
  bool enabled;
  // An empty value is itself an expectation: a row written with {} fails if the refresh supplies a
  // tooltip, even an empty string.
  std::optional<std::string> tooltip;  // nothing: left as it is
};

// Stands in the `set` column of rows that check the defaults. The loop calls `set` without testing
// it, and calling an empty std::function throws, so such rows need a real function that does
// nothing.
void none(OrvantaControlInputs&) {}

TEST(ControlStates, EveryRow) {
  // Shared by the row for the file type buttons without a camera. With a camera whose type is
  // unknown the buttons stay disabled too, but the tooltip changes to the text below, so the two
  // reasons can be told apart.
  const std::string connectOne = "Connect a camera to choose what it shoots";
  const std::string noType = "This camera does not take its file type from the computer \u2014 set it on the camera";
  // The number opening each label groups the rows of one control, usually with a pair that differs
  // in one input. Some pairs pin precedence: pendingConnect alone disables ResetButton, but
  // pendingConnect together with cameraConnected leaves it enabled. The preview rows pin the ends
  // of the range: with previewCount 3, index 1 enables the next button, while index 2, the last
  // photo, disables it. A count of 3 with no index set disables it as well.
  const Expect cases[] = {
      {"1 target set", [](auto& i) { i.targetSet = true; }, C::FolderButton, 0, S::Button, "Change\u2026", K::Green, true, {}},
      {"1 no target", none, C::FolderButton, 0, S::Button, "Change\u2026", K::Brand, true, {}},
      {"2 favourites set", [](auto& i) { i.favoritesSet = true; }, C::FavoritesFolderButton, 0, S::Button, "Change\u2026", K::Green, true, {}},
      {"2 no favourites", none, C::FavoritesFolderButton, 0, S::Button, "Change\u2026", K::Brand, true, {}},
      {"3 open with favourites", [](auto& i) { i.favoritesSet = true; }, C::FavoritesOpenButton, 0, S::Button, "Open", K::Gray, true, {}},
      {"3 open without", none, C::FavoritesOpenButton, 0, S::Button, "Open", K::Gray, false, {}},
      {"5/11 gear", none, C::GearButton, 0, S::Icon, "gearshape.fill", K::None, true, "Settings"},
      {"6 new shoot", none, C::ResetButton, 0, S::Button, "\u21BB Start New Shoot", K::Red, true, {}},
      {"6 new shoot while connecting", [](auto& i) { i.pendingConnect = true; }, C::ResetButton, 0, S::Button, "\u21BB Start New Shoot", K::Red, false, {}},
      {"6 back on connect", [](auto& i) { i.pendingConnect = i.cameraConnected = true; }, C::ResetButton, 0, S::Button, "\u21BB Start New Shoot", K::Red, true, {}},
      {"7 both armed", none, C::DestButton, 0, S::Button, "Both", K::Brand, true, "Save to the camera card AND the computer"},
      {"7 disk", [](auto& i) { i.saveModeIndex = 1; }, C::DestButton, 1, S::Button, "Disk", K::Brand, true, "Save to the computer only"},
      {"7 card not armed", [](auto& i) { i.saveModeIndex = 1; }, C::DestButton, 2, S::Button, "Card", K::Gray, true, "Save to the camera card only"},
      {"7 while connecting", [](auto& i) { i.pendingConnect = true; }, C::DestButton, 1, S::Button, "Disk", K::Gray, false, "Save to the computer only"},
      {"8 no camera", none, C::CameraTypeButton, 1, S::Button, "RAW", K::Gray, false, connectOne},
      {"8 connected, type unknown", [](auto& i) { i.cameraConnected = true; }, C::CameraTypeButton, 0, S::Button, "Both", K::Gray, false, noType},
      {"8 raw armed", [](auto& i) { i.cameraConnected = true, i.cameraFileType = "raw"; }, C::CameraTypeButton, 1, S::Button, "RAW", K::Brand, true, "The camera shoots RAW only"},
      {"8 raw: jpeg not armed", [](auto& i) { i.cameraConnected = true, i.cameraFileType = "raw"; }, C::CameraTypeButton, 2, S::Button, "JPEG", K::Gray, true, "The camera shoots JPEG only"},
      {"8 other type", [](auto& i) { i.cameraConnected = true, i.cameraFileType = "other"; }, C::CameraTypeButton, 0, S::Button, "Both", K::Gray, true, "The camera shoots RAW + JPEG"},
      {"8 connected and pending", [](auto& i) { i.cameraConnected = i.pendingConnect = true, i.cameraFileType = "both"; }, C::CameraTypeButton, 0, S::Button, "Both", K::Brand, true, "The camera shoots RAW + JPEG"},
      {"10 light", none, C::AppearanceButton, 0, S::Icon, "moon.fill", K::None, true, "Dark mode"},
      {"10 dark", [](auto& i) { i.darkMode = true; }, C::AppearanceButton, 0, S::Icon, "sun.max.fill", K::None, true, "Light mode"},
      {"12 nothing previewed", none, C::FavoriteButton, 0, S::Icon, "star", K::None, false,
       "Save a copy of this photo to your Favorites folder. Right-click to open that folder."},
      {"12 in favourites", [](auto& i) { i.previewShown = i.previewInFavorites = true; }, C::FavoriteButton, 0, S::Icon, "star.fill", K::Green, true,
       "In Favorites \u2014 click to remove (deletes the copy from your Favorites folder). Right-click to open the folder."},
      {"13 continuous", none, C::NumberingButton, 0, S::Button, "Continuous", K::Brand, true, {}},
      {"13 per name off", none, C::NumberingButton, 1, S::Button, "Per name", K::Gray, true, {}},
      {"13 per name", [](auto& i) { i.perFolderNumbering = true; }, C::NumberingButton, 1, S::Button, "Per name", K::Brand, true, {}},
      {"13 continuous off", [](auto& i) { i.perFolderNumbering = true; }, C::NumberingButton, 0, S::Button, "Continuous", K::Gray, true, {}},
      {"14 backup both", none, C::BackupFormatButton, 2, S::Button, "Both", K::Brand, true, {}},
      {"14 backup raw", [](auto& i) { i.backupFormat = "raw"; }, C::BackupFormatButton, 0, S::Button, "RAW", K::Brand, true, {}},
      {"14 backup raw: jpeg", [](auto& i) { i.backupFormat = "raw"; }, C::BackupFormatButton, 1, S::Button, "JPEG", K::Gray, true, {}},
      {"15 favourites jpeg", [](auto& i) { i.favoriteFormat = "jpeg"; }, C::FavoriteFormatButton, 1, S::Button, "JPEG", K::Brand, true, {}},
      {"15 favourites jpeg: both", [](auto& i) { i.favoriteFormat = "jpeg"; }, C::FavoriteFormatButton, 2, S::Button, "Both", K::Gray, true, {}},
      {"16 tags", none, C::SuffixButtons, 0, S::None, "", K::None, true, {}},
      {"16 tags while connecting", [](auto& i) { i.pendingConnect = true; }, C::SuffixButtons, 0, S::None, "", K::None, false, {}},
      {"17 edit", none, C::SuffixManageButton, 0, S::Button, "Edit\u2026", K::Gray, true, {}},
      {"17 edit while connecting", [](auto& i) { i.pendingConnect = true; }, C::SuffixManageButton, 0, S::Button, "Edit\u2026", K::Gray, false, {}},
      {"18 counter", none, C::CounterField, 0, S::None, "", K::None, true, {}},
      {"18 counter while connecting", [](auto& i) { i.pendingConnect = true; }, C::CounterField, 0, S::None, "", K::None, false, {}},
      {"18 counter per name", [](auto& i) { i.perFolderNumbering = i.cameraConnected = true; }, C::CounterField, 0, S::None, "", K::None, false, {}},
      {"20 add", none, C::AddSearchButton, 0, S::Icon, "plus", K::None, true, {}},
      {"23 export, empty list", none, C::ExportButton, 0, S::Icon, "square.and.arrow.up", K::None, false, "Export the list as CSV"},
      {"23 export", [](auto& i) { i.listHasRows = true; }, C::ExportButton, 0, S::Icon, "square.and.arrow.up", K::None, true, "Export the list as CSV"},
      {"24 previous at the first", [](auto& i) { i.previewIndex = 0, i.previewCount = 3; }, C::PreviewPrevButton, 0, S::Icon, "chevron.left", K::None, false, {}},
      {"24 previous", [](auto& i) { i.previewIndex = 1, i.previewCount = 3; }, C::PreviewPrevButton, 0, S::Icon, "chevron.left", K::None, true, {}},
      {"25 next at the last", [](auto& i) { i.previewIndex = 2, i.previewCount = 3; }, C::PreviewNextButton, 0, S::Icon, "chevron.right", K::None, false, {}},
      {"25 next", [](auto& i) { i.previewIndex = 1, i.previewCount = 3; }, C::PreviewNextButton, 0, S::Icon, "chevron.right", K::None, true, {}},
      {"25 next, single photo", [](auto& i) { i.previewIndex = 0, i.previewCount = 1; }, C::PreviewNextButton, 0, S::Icon, "chevron.right", K::None, false, {}},
      {"25 next, none previewed", [](auto& i) { i.previewCount = 3; }, C::PreviewNextButton, 0, S::Icon, "chevron.right", K::None, false, {}},
      {"26 -50 at the first", [](auto& i) { i.previewIndex = 0, i.previewCount = 3; }, C::PreviewJumpBackButton, 0, S::SmallButton, "\u221250", K::Brand, false, {}},
      {"26 -50", [](auto& i) { i.previewIndex = 2, i.previewCount = 3; }, C::PreviewJumpBackButton, 0, S::SmallButton, "\u221250", K::Brand, true, {}},
      {"27 +50 at the last", [](auto& i) { i.previewIndex = 2, i.previewCount = 3; }, C::PreviewJumpFwdButton, 0, S::SmallButton, "+50", K::Brand, false, {}},
      {"27 +50", [](auto& i) { i.previewIndex = 0, i.previewCount = 3; }, C::PreviewJumpFwdButton, 0, S::SmallButton, "+50", K::Brand, true, {}},
      {"28 reveal", [](auto& i) { i.previewShown = true; }, C::PreviewRevealButton, 0, S::Icon, "folder", K::None, true, {}},
      {"28 reveal, nothing previewed", none, C::PreviewRevealButton, 0, S::Icon, "folder", K::None, false, {}},
      {"29 latest", [](auto& i) { i.captured = true; }, C::LatestButton, 0, S::Icon, "clock.arrow.circlepath", K::None, true, {}},
      {"29 latest, nothing captured", none, C::LatestButton, 0, S::Icon, "clock.arrow.circlepath", K::None, false, {}},
  };
  for (const auto& c : cases) {
    // Built anew on each pass; reusing one object would let flags such as pendingConnect leak into
    // later rows and make the result depend on the table's order.
    OrvantaControlInputs in;
    c.set(in);
    const auto rows = orvantaControlStates(in);
    // The refresh returns the rows of all controls together, and this picks one by control and
    // position. The result may be empty when no such row exists.
    const auto r = orvantaControlRow(rows, c.control, c.index);
    // Must be an ASSERT, since the lines below dereference `r`. A missing row ends the whole test
    // here, so the cases after it are not run, whereas a failed EXPECT below lets the loop go on.
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->style, c.style) << c.what;
    // Only one of the two texts is checked per row: for the gear it is the symbol
    // "gearshape.fill", for the folder button the title "Change…".
    EXPECT_EQ(c.style == S::Icon ? r->symbol : r->title, c.titleOrSymbol) << c.what;
    EXPECT_EQ(r->color, c.color) << c.what;
    EXPECT_EQ(r->enabled, c.enabled) << c.what;
    // Compares the optionals themselves, so both being empty counts as equal, and an empty one
    // never equals a present text.
    EXPECT_EQ(r->tooltip, c.tooltip) << c.what;
  }
}

// Covers two fields the table above leaves out: the fallback text of icon buttons and the `shown`
// flag. It also checks how many positions a set of buttons has.
TEST(ControlStates, FallbacksAndTheClearButton) {
  OrvantaControlInputs in;
  auto rows = orvantaControlStates(in);
  struct Fallback {
    C control;
    const char* fallback;
  } fallbacks[] = {{C::GearButton, "\u2699"},         {C::AppearanceButton, "\u263E"},
                   {C::FavoriteButton, "\u2605"},      {C::AddSearchButton, "+"},
                   {C::ExportButton, "Export"},        {C::PreviewPrevButton, "\u25C0"},
                   {C::PreviewNextButton, "\u25B6"},   {C::PreviewRevealButton, "Open"},
                   {C::LatestButton, "\u21BA"}};
  // The position is left to the lookup's default argument, as these controls have one button each.
  for (const auto& f : fallbacks) EXPECT_EQ(orvantaControlRow(rows, f.control)->fallback, f.fallback);
  EXPECT_FALSE(orvantaControlRow(rows, C::ClearSearchButton)->shown);
  in.darkMode = true;
  in.searchActive = true;
  // The rows are a result computed from the inputs at the time of the call. Changing `in` does not
  // alter the rows already held, so they have to be computed again before the new flags can show.
  rows = orvantaControlStates(in);
  EXPECT_TRUE(orvantaControlRow(rows, C::ClearSearchButton)->shown);
  // Dark mode swaps the fallback character along with the symbol: U+263E in the light state above
  // becomes U+2600 here, matching the change from "moon.fill" to "sun.max.fill" in the table.
  EXPECT_EQ(orvantaControlRow(rows, C::AppearanceButton)->fallback, "\u2600");
  // Every set of buttons has its three (or two) rows.
  EXPECT_TRUE(orvantaControlRow(rows, C::DestButton, 2));
  EXPECT_TRUE(orvantaControlRow(rows, C::CameraTypeButton, 2));
  // Numbering has positions 0 and 1 only, so asking for 2 must give an empty result rather than a
  // row of some other control.
  EXPECT_FALSE(orvantaControlRow(rows, C::NumberingButton, 2));
}

}  // namespace
