/*
 * Feeds sizes and flags to the layout functions and compares the returned rectangles with numbers
 * worked out by hand, so no window is needed. The main window, list pane and preview pane are
 * measured from the bottom left with y growing upwards, and the parts inside a card are relative
 * to that card. The last test, on fitting a window to a screen, has y growing downwards instead.
 * Many expected values depend on one another through shared margins and gaps, so changing one
 * constant in the layout usually moves several of them.
 */
#include "app/mainwindow/main_window_layout.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this through the argument's own namespace, so it has to stand outside the
// anonymous namespace below. With it a failed comparison prints as {x, y, w, h}.
void PrintTo(const OrvantaRect& r, std::ostream* os) { *os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}"; }

namespace {

using K = OrvantaCardKind;

// Switches on the four optional cards, which with Status, Camera and Storage makes seven, the
// divisor in the width sums below. Only the width varies between callers.
OrvantaLayoutInput allCards(double width) {
  OrvantaLayoutInput in;
  in.contentWidth = width;
  in.contentHeight = 650;
  in.tagChipCount = 3;
  in.stageCardShown = in.backup1Shown = in.backup2Shown = in.cloudShown = true;
  in.brandNameTextWidth = 120;
  in.leftPaneWidth = 560;
  return in;
}

// Space is given up in a fixed order as the bar narrows. The sums use the content width less 32,
// for example 1010 - 32 = 978, and dropping the three chips frees 3 × 46 + 2 × 6 + 10 = 160, which
// is the step from 528 to 368.
TEST(MainWindowLayout, CardRowGivesWayChipsFirstThenBrandThenTurnsCompact) {
  struct Case {
    const char* what;
    OrvantaLayoutInput in;
    bool chips, brand, compact;
    double cw;
  };
  OrvantaLayoutInput narrowVoice = allCards(900);
  narrowVoice.voiceAvailable = true;
  narrowVoice.albumMenuAvailable = narrowVoice.refreshAvailable = true;
  narrowVoice.albumTextWidth = 300;
  // Keeps the default content size, and leaves the optional cards off.
  OrvantaLayoutInput threeCards;
  threeCards.tagChipCount = 2;
  threeCards.brandNameTextWidth = 120;
  threeCards.leftPaneWidth = 560;
  Case cases[] = {
      // 978 wide bar: (978-528)/7 < 120 drops the chips; (978-368)/7 = 87.1 keeps the brand.
      {"minimum window", allCards(1010), false, true, true, 87},
      // album line capped at 157: b = 161; (868-461)/7 < 70 drops the brand; (868-290)/7 = 82.6.
      {"narrower with voice", narrowVoice, false, false, true, 82},
      {"wide", allCards(2400), true, true, false, 190},
      {"default window, three cards", threeCards, true, true, false, 190},
  };
  for (const auto& c : cases) {
    auto l = orvantaLayoutMainWindow(c.in);
    EXPECT_EQ(l.chipsInline, c.chips) << c.what;
    EXPECT_EQ(l.brandTextShown, c.brand) << c.what;
    EXPECT_EQ(l.compact, c.compact) << c.what;
    // The width is rounded down, not to the nearest: 578 / 7 = 82.57 gives 82. Wide bars stop at
    // 190, although (2368 - 528) / 7 would give 262.
    EXPECT_EQ(l.cardWidth, c.cw) << c.what;
    EXPECT_EQ(l.chips.size(), c.chips ? static_cast<size_t>(c.in.tagChipCount) : 0u) << c.what;
  }
  auto min = orvantaLayoutMainWindow(allCards(1010));
  // The unrounded width is kept beside the rounded one: 978 - 368 = 610, shared by seven cards.
  EXPECT_DOUBLE_EQ(min.cardWidthRaw, 610.0 / 7);
  // The measured text width of 120 plus 4.
  EXPECT_EQ(min.brandTextWidth, 124);
}

TEST(MainWindowLayout, CompactCardsShowIconsAndKeepSomeValues) {
  auto l = orvantaLayoutMainWindow(allCards(1010));
  ASSERT_EQ(l.cards.size(), 7u);
  const K order[] = {K::Status, K::Camera, K::Stage, K::Storage, K::Backup1, K::Backup2, K::Cloud};
  const bool kept[] = {true, false, true, true, true, true, false};
  const char* tips[] = {"Status", "Camera", "Veriz Arad", "Computer Storage", "Backup", "Backup 2", "Orvanta Media"};
  // Left edge of the first card, after the brand text of 124 and its gaps. Each further card
  // starts 97 later, its width of 87 plus a gap of 10.
  double x = 46 + 10 + 124 + 10;
  for (size_t i = 0; i < 7; ++i) {
    const auto& c = l.cards[i];
    EXPECT_EQ(c.kind, order[i]);
    EXPECT_EQ(c.card, (OrvantaRect{x, 14, 87, 50})) << i;
    EXPECT_TRUE(c.iconShown);
    EXPECT_FALSE(c.titleShown);
    EXPECT_EQ(c.icon, (OrvantaRect{10, 19, 18, 18}));
    EXPECT_EQ(c.valueShown, kept[i]) << i;
    EXPECT_EQ(c.tooltip.value_or(""), tips[i]);
    x += 97;
  }
  EXPECT_EQ(l.card(K::Status)->value, (OrvantaRect{32, 18, 49, 20}));
  // The camera's two buttons squeeze its value: the text starts at 32 and must end 3 before the
  // button at 38, which leaves 3.
  EXPECT_EQ(l.card(K::Camera)->value, (OrvantaRect{32, 18, 3, 20}));
  EXPECT_EQ(l.card(K::Stage)->value, (OrvantaRect{32, 18, 9, 20}));
  EXPECT_FALSE(l.card(K::Stage)->stageIconShown);
  EXPECT_EQ(l.card(K::Storage)->bar, (OrvantaRect{10, 9, 67, 3}));
  EXPECT_EQ(l.card(K::Backup2)->bar, (OrvantaRect{10, 9, 43, 3}));
  EXPECT_EQ(l.card(K::Camera)->buttonA, (OrvantaRect{60, 3, 18, 18}));
  EXPECT_EQ(l.card(K::Camera)->buttonB, (OrvantaRect{38, 3, 18, 18}));
}

TEST(MainWindowLayout, WideWindowFullCardsAndFreeSpaceBeforeTheButtons) {
  auto l = orvantaLayoutMainWindow(allCards(2400));
  ASSERT_EQ(l.cards.size(), 7u);
  EXPECT_EQ(l.cards.front().card.x, 190);
  EXPECT_EQ(l.card(K::Storage)->card.x, 790);
  // The chips stand between Storage and Backup.
  EXPECT_EQ(l.chips, (std::vector<OrvantaRect>{{990, 24, 46, 30}, {1042, 24, 46, 30}, {1094, 24, 46, 30}}));
  // Storage ends at 790 + 190 = 980, the chips run from 990 to 1140, and a gap of 10 follows.
  EXPECT_EQ(l.card(K::Backup1)->card.x, 1150);
  EXPECT_EQ(l.cards.back().card.x + 190, 1740);
  // Ends at 2322 + 46 = 2368, the right edge of the bar. The cards end at 1740, so the spare width
  // lies between them and the buttons.
  EXPECT_EQ(l.gearButton, (OrvantaRect{2322, 16, 46, 46}));
  EXPECT_EQ(l.appearanceButton, (OrvantaRect{2266, 16, 46, 46}));
  EXPECT_FALSE(l.voiceButtonShown);
  const auto* cam = l.card(K::Camera);
  EXPECT_TRUE(cam->titleShown);
  EXPECT_FALSE(cam->iconShown);
  EXPECT_FALSE(cam->tooltip.has_value());
  EXPECT_EQ(cam->title, (OrvantaRect{13, 6, 124, 13}));
  EXPECT_EQ(cam->value, (OrvantaRect{12, 26, 166, 18}));
  const auto* stage = l.card(K::Stage);
  EXPECT_EQ(stage->value, (OrvantaRect{30, 26, 148, 18}));
  EXPECT_EQ(stage->hit, (OrvantaRect{0, 0, 190, 50}));
  EXPECT_EQ(stage->buttonA, (OrvantaRect{153, 4, 28, 16}));
  EXPECT_EQ(l.card(K::Cloud)->title, (OrvantaRect{13, 6, 144, 13}));
  EXPECT_EQ(l.card(K::Storage)->bar, (OrvantaRect{13, 21, 164, 3}));
}

TEST(MainWindowLayout, CompactFlagChangesOnlyWhenCrossing) {
  struct Case {
    double width;
    bool before, compact, changed;
  } cases[] = {{1010, false, true, true}, {1010, true, true, false}, {2400, true, false, true},
               {2400, false, false, false}};
  for (const auto& c : cases) {
    auto in = allCards(c.width);
    // The caller passes in the previous state, and compactChanged is true only when the new result
    // differs from it. At 1010 wide the cards are compact either way, but the change is reported
    // only when they were not before.
    in.cardsCompact = c.before;
    auto l = orvantaLayoutMainWindow(in);
    EXPECT_EQ(l.compact, c.compact) << c.width;
    EXPECT_EQ(l.compactChanged, c.changed) << c.width << c.before;
  }
}

TEST(MainWindowLayout, BrandBlockWithAlbumMenuAndRefresh) {
  OrvantaLayoutInput in;
  in.brandNameTextWidth = 100.2;
  in.albumTextWidth = 90.5;
  in.albumMenuAvailable = in.refreshAvailable = true;
  auto l = orvantaLayoutMainWindow(in);
  // The album row is wider than the name here and decides: it starts at 56, its refresh button
  // ends at 194, and 2 more make 196 - 56 = 140.
  EXPECT_EQ(l.brandTextWidth, 140);
  EXPECT_EQ(l.brandName, (OrvantaRect{56, 40, 140, 19}));
  EXPECT_EQ(l.albumIcon, (OrvantaRect{56, 25, 12, 11}));
  EXPECT_EQ(l.albumLine, (OrvantaRect{70, 23, 95, 15}));
  EXPECT_EQ(l.chevron, (OrvantaRect{165, 26, 9, 9}));
  EXPECT_EQ(l.albumHit, (OrvantaRect{54, 21, 124, 19}));
  EXPECT_EQ(l.refreshButton, (OrvantaRect{178, 21, 16, 17}));
  // Shares its centre with the refresh button, 178.5 + 7.5 = 178 + 8 = 186, so swapping the two
  // causes no jump.
  EXPECT_EQ(l.spinner, (OrvantaRect{178.5, 22, 15, 15}));
  EXPECT_TRUE(l.refreshShown);
  EXPECT_FALSE(l.spinnerShown);
  in.mediaRefreshBusy = true;
  l = orvantaLayoutMainWindow(in);
  EXPECT_FALSE(l.refreshShown);
  EXPECT_TRUE(l.spinnerShown);
  // mediaRefreshBusy stays true from the step above, so this shows that without the album menu
  // even a running refresh has no spinner.
  in.albumMenuAvailable = false;
  l = orvantaLayoutMainWindow(in);
  EXPECT_FALSE(l.albumShown);
  EXPECT_FALSE(l.spinnerShown);
  // Now the name decides: 100.2 rounded up to 101, plus 4.
  EXPECT_EQ(l.brandTextWidth, 105);
  EXPECT_EQ(l.albumLine, (OrvantaRect{56, 23, 105, 15}));
  in.brandNameExists = false;
  l = orvantaLayoutMainWindow(in);
  EXPECT_FALSE(l.brandTextShown);
  EXPECT_EQ(l.cards.front().card.x, 56);
}

TEST(MainWindowLayout, VoiceButtonAndBadges) {
  OrvantaLayoutInput in;
  in.voiceAvailable = true;
  auto l = orvantaLayoutMainWindow(in);
  EXPECT_TRUE(l.voiceButtonShown);
  // Third from the right at steps of 56: the bar is 1288 wide, so the buttons start at 1242, 1186
  // and 1130.
  EXPECT_EQ(l.voiceButton, (OrvantaRect{1130, 16, 46, 46}));
  EXPECT_EQ(l.voiceBadge, (OrvantaRect{1164, 50, 18, 16}));
  EXPECT_EQ(l.voiceHandBadge, (OrvantaRect{1122, 50, 30, 16}));
}

TEST(MainWindowLayout, TitleBarInsetOnlyWithinRange) {
  struct Case {
    // Insets from 0 to 60 lower the panel by their own amount, 754 - 28 = 726. Values outside that
    // range, such as 61 and -3, are treated as 0.
    double inset, topY;
  } cases[] = {{0, 754}, {28, 726}, {60, 694}, {61, 754}, {-3, 754}};
  for (const auto& c : cases) {
    OrvantaLayoutInput in;
    in.titleBarInset = c.inset;
    auto l = orvantaLayoutMainWindow(in);
    EXPECT_EQ(l.topPanel, (OrvantaRect{16, c.topY, 1288, 78})) << c.inset;
    EXPECT_EQ(l.pathChipRowY, c.topY + 12);
  }
}

TEST(MainWindowLayout, VoiceBarLowersTheSplitWhichKeepsItsMinimumHeight) {
  struct Case {
    double height;
    bool voiceBar;
    // The height is the content less 94, and less another 50 with the voice bar, but at least 280:
    // 400 - 94 - 50 = 256 becomes 280.
    double splitHeight;
  } cases[] = {{840, false, 746}, {840, true, 696}, {400, false, 306}, {400, true, 280}, {300, false, 280}};
  for (const auto& c : cases) {
    OrvantaLayoutInput in;
    in.contentHeight = c.height;
    in.voiceBarShown = c.voiceBar;
    in.leftPaneWidth = 500;
    auto l = orvantaLayoutMainWindow(in);
    EXPECT_EQ(l.split, (OrvantaRect{16, 16, 1288, c.splitHeight})) << c.height << c.voiceBar;
    EXPECT_EQ(l.voiceBarShown, c.voiceBar);
  }
  OrvantaLayoutInput in;
  in.voiceBarShown = true;
  // Its top, 720 + 42 = 762, is where the split would end without it; the lowered split ends at
  // 712, leaving a gap of 8.
  EXPECT_EQ(orvantaLayoutMainWindow(in).voiceBar, (OrvantaRect{16, 720, 1288, 42}));
}

TEST(MainWindowLayout, CollapsedListPaneIsReset) {
  struct Case {
    double width;
    std::optional<double> left;
    int subviews;
    bool reset;
    // Width given to the list pane on a reset: 500, or half the split when that is less, as (800 -
    // 32) / 2 = 384. Rows without a reset never read it.
    double L;
  } cases[] = {{1320, 80, 2, true, 500},           {1320, 150, 2, false, 0}, {1320, std::nullopt, 2, true, 500},
               {1320, 50, 1, false, 0},            {800, 99, 2, true, 384}};
  for (const auto& c : cases) {
    OrvantaLayoutInput in;
    in.contentWidth = c.width;
    in.leftPaneWidth = c.left;
    in.splitSubviewCount = c.subviews;
    auto l = orvantaLayoutMainWindow(in);
    // An ASSERT because paneReset is dereferenced below.
    ASSERT_EQ(l.paneReset.has_value(), c.reset) << c.width;
    if (!c.reset) continue;
    const double w = c.width - 32, h = l.split.h;
    EXPECT_EQ(l.paneReset->first, (OrvantaRect{0, 0, c.L, h}));
    // One unit between the panes is left for the divider.
    EXPECT_EQ(l.paneReset->second, (OrvantaRect{c.L + 1, 0, w - c.L - 1, h}));
  }
}

TEST(MainWindowLayout, ListPaneRowsTabsAndBanner) {
  auto p = orvantaLayoutListPane(560, 600, false, false);
  EXPECT_EQ(p.searchField, (OrvantaRect{10, 556, 452, 34}));
  EXPECT_EQ(p.addButton, (OrvantaRect{470, 556, 36, 34}));
  EXPECT_EQ(p.exportButton, (OrvantaRect{514, 556, 36, 34}));
  // Lies inside the search field, ending at 458, 4 short of the field's right edge.
  EXPECT_EQ(p.clearButton, (OrvantaRect{432, 559, 26, 28}));
  EXPECT_FALSE(p.clearShown);
  const double xs[] = {10, 66, 144, 222};
  const double ws[] = {52, 74, 74, 56};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.tabs[i], (OrvantaRect{xs[i], 520, ws[i], 28}));
  EXPECT_EQ(p.countLabel, (OrvantaRect{290, 526, 260, 16}));
  EXPECT_EQ(p.noteField, (OrvantaRect{10, 10, 496, 30}));
  EXPECT_EQ(p.latestButton, (OrvantaRect{514, 10, 36, 30}));
  EXPECT_EQ(p.table, (OrvantaRect{0, 48, 560, 464}));
  auto b = orvantaLayoutListPane(560, 600, true, true);
  EXPECT_TRUE(b.clearShown);
  EXPECT_EQ(b.banner, (OrvantaRect{10, 454, 540, 58}));
  // The banner takes its room from the top of the table, 58 plus a gap of 6, so 464 becomes 400.
  EXPECT_EQ(b.table, (OrvantaRect{0, 48, 560, 400}));
  // A pane smaller than its margins must not yield negative sizes: the search width would be 50 -
  // 108 = -58 and is held at 80.
  auto tiny = orvantaLayoutListPane(50, 20, false, false);
  EXPECT_EQ(tiny.searchField, (OrvantaRect{10, 0, 80, 34}));
  EXPECT_EQ(tiny.countLabel.w, 60);
  EXPECT_EQ(tiny.table.h, 100);
}

TEST(MainWindowLayout, PreviewPaneNormalAndWithTheRangeBar) {
  auto p = orvantaLayoutPreviewPane({620, 600, false, false});
  EXPECT_EQ(p.revealButton, (OrvantaRect{12, 12, 34, 28}));
  EXPECT_EQ(p.importFoldersButton, (OrvantaRect{54, 12, 34, 28}));
  // This row is laid out from the right: 562 + 46 = 608 is 12 short of the pane's width, and each
  // button to the left follows from the one before.
  EXPECT_EQ(p.jumpForward, (OrvantaRect{562, 12, 46, 28}));
  EXPECT_EQ(p.next, (OrvantaRect{520, 12, 34, 28}));
  EXPECT_EQ(p.previous, (OrvantaRect{478, 12, 34, 28}));
  EXPECT_EQ(p.jumpBack, (OrvantaRect{424, 12, 46, 28}));
  EXPECT_EQ(p.favorite, (OrvantaRect{376, 12, 34, 28}));
  EXPECT_EQ(p.countLabel, (OrvantaRect{304, 16, 64, 20}));
  EXPECT_EQ(p.fileName, (OrvantaRect{10, 44, 600, 16}));
  EXPECT_EQ(p.preview, (OrvantaRect{10, 62, 600, 528}));
  EXPECT_EQ(p.emptyCircle, (OrvantaRect{266, 332, 88, 88}));
  EXPECT_EQ(p.emptyTitle, (OrvantaRect{10, 302, 600, 20}));
  EXPECT_EQ(p.emptySub, (OrvantaRect{10, 264, 600, 34}));
  EXPECT_TRUE(p.favoriteShown);

  auto r = orvantaLayoutPreviewPane({620, 600, true, true});
  EXPECT_EQ(r.rowY, 50);
  EXPECT_FALSE(r.favoriteShown);
  EXPECT_FALSE(r.importFoldersShown);
  EXPECT_TRUE(r.importJumpsShown);
  EXPECT_EQ(r.importBanner, (OrvantaRect{12, 86, 596, 24}));
  EXPECT_EQ(r.importFirst, (OrvantaRect{240, 50, 84, 28}));
  EXPECT_EQ(r.countLabel, (OrvantaRect{}));
  // The fallback of 0 turns a missing value into an ordinary mismatch.
  EXPECT_EQ(r.rangeTilesY.value_or(0), 120);
  EXPECT_EQ(r.fileName.y, 186);
}

}  // namespace

namespace {

TEST(WindowOnScreen, ANewWindowIsKeptInsideTheAvailableArea) {
  const OrvantaScreenRect content{80, 80, 1320, 840};
  // In the order left, top, right, bottom. The frame therefore adds 25 to the height and 2 to the
  // width, and the content must start 24 below the area's top.
  const OrvantaFrameMargins frame{1, 24, 1, 1};  // a window manager's title bar and border
  struct Case {
    const char* screen;
    OrvantaScreenRect area;
    OrvantaScreenRect expected;
  };
  const Case cases[] = {
      {"room to spare", {0, 0, 1920, 1200}, {80, 80, 1320, 840}},
      // 80 + 840 + 25 of frame is more than 900: moved up (and 1 left) until it fits.
      {"1400 × 900", {0, 0, 1400, 900}, {79, 59, 1320, 840}},
      // Not as tall as the frame: shrunk to the area's height, from its top.
      {"1366 × 768", {0, 0, 1366, 768}, {45, 24, 1320, 743}},
      {"1366 × 768 under a 32 px panel", {0, 32, 1366, 736}, {45, 56, 1320, 711}},
      // Smaller than the minimum: the minimum, from the area's top left.
      {"1024 × 600", {0, 0, 1024, 600}, {1, 24, 1022, 650}},
      {"a second screen to the right", {1920, 0, 1366, 768}, {1965, 24, 1320, 743}},
  };
  for (const Case& c : cases) {
    // A screen to the right gets the same offset of 80 from its own left edge, so the window is
    // asked for on the screen it is fitted to.
    const OrvantaScreenRect at = c.area.x > 0 ? OrvantaScreenRect{c.area.x + 80, 80, 1320, 840} : content;
    // The minimum of 1010 × 650 wins over the area: at 1024 × 600 the height would be 600 - 25 =
    // 575 and stays 650, while the width shrinks to 1022.
    const OrvantaScreenRect r = orvantaFitWindowToArea(at, frame, c.area, 1010, 650);
    EXPECT_EQ(r, c.expected) << c.screen << ": {" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
  }
}

}  // namespace
