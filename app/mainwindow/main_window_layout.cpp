/*
 * Turns sizes, text widths and on/off states into rectangles for the main window, its list pane
 * and its preview pane, and fits a window's frame onto a screen area. The functions share no
 * state: each builds a fresh result from its arguments, and the caller applies it. For the main
 * window the card width is settled first, because it decides which parts give way, and then the
 * cards are placed from left to right. The pane and window layouts measure y upward from the
 * bottom edge; the screen fitting measures it downward from the top.
 */
#include "app/mainwindow/main_window_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMargin = 16, kTopGap = 8, kTopBarHeight = 78;
constexpr double kCardY = 14, kCardHeight = 50, kGap = 10, kRightGap = 16;
constexpr double kButton = 46, kTile = 46;
constexpr double kAlbumCap = 157;
// These are compared with the width of one card, not with the width of the window.
constexpr double kChipsGiveWay = 120, kBrandGivesWay = 70, kCompactBelow = 100;
constexpr double kCardMin = 60, kCardMax = 190;
constexpr double kVoiceBarHeight = 42, kSplitMinHeight = 280;
constexpr double kPaneResetBelow = 100, kPaneResetMax = 500;

struct CardTraits {
  OrvantaCardKind kind;
  const char* symbol;
  double kept;  // space kept at the right in the compact look
  const char* tooltip;
  bool valueKept;
};

// The main layout picks these rows by index, so a new or moved row also needs its place calls
// changed.
constexpr CardTraits kCardTraits[] = {
    {OrvantaCardKind::Status, "bolt.circle", 0, "Status", true},
    {OrvantaCardKind::Camera, "camera", 46, "Camera", false},
    {OrvantaCardKind::Stage, "megaphone.fill", 40, "Veriz Arad", true},
    {OrvantaCardKind::Storage, "internaldrive", 0, "Computer Storage", true},
    {OrvantaCardKind::Backup1, "externaldrive", 24, "Backup", true},
    {OrvantaCardKind::Backup2, "externaldrive", 24, "Backup 2", true},
    {OrvantaCardKind::Cloud, "cloud", 24, "Orvanta Media", false},
};

// Gives one card's rectangles, all but the card itself relative to the card's own corner. The
// switch adjusts the standard look for each kind.
OrvantaCardLayout layoutCard(const CardTraits& card, double x, double cw, bool compact) {
  OrvantaCardLayout c;
  c.kind = card.kind;
  c.symbol = card.symbol;
  c.card = {x, kCardY, cw, kCardHeight};
  // Standard styling: the value above, the title along the bottom edge.
  c.title = {13, 6, cw - 26, 13};
  c.value = {12, 26, cw - 24, 18};
  const OrvantaRect bounds{0, 0, cw, kCardHeight};
  switch (card.kind) {
    case OrvantaCardKind::Status:
      break;
    case OrvantaCardKind::Camera:
      c.title = {13, 6, cw - 66, 13};
      c.buttonA = {cw - 27, 3, 18, 18};
      c.buttonB = {cw - 49, 3, 18, 18};
      break;
    case OrvantaCardKind::Stage:
      c.stageIcon = {12, 28, 14, 14};
      c.value = {30, 26, cw - 42, 18};
      c.title = {13, 6, cw - 58, 13};
      c.hit = bounds;
      c.buttonA = {cw - 37, 4, 28, 16};
      c.stageIconShown = !compact;
      break;
    case OrvantaCardKind::Storage:
      c.hasBar = true;
      c.bar = {13, 21, cw - 26, 3};
      c.hit = bounds;
      break;
    case OrvantaCardKind::Backup1:
    case OrvantaCardKind::Backup2:
    case OrvantaCardKind::Cloud:
      c.title = {13, 6, cw - 46, 13};
      c.hasBar = true;
      c.bar = {13, 21, cw - 26, 3};
      c.buttonA = {cw - 27, 3, 18, 18};
      c.hit = bounds;
      break;
  }
  // Has to follow the switch: it replaces the value and bar set there and needs hasBar already
  // decided.
  if (compact) {
    c.titleShown = false;
    c.iconShown = true;
    c.icon = {10, 19, 18, 18};
    c.valueShown = card.valueKept;
    // The width stops at 0 instead of going negative: a camera card 60 wide would give 60 - 38 -
    // 46 = -24.
    c.value = {32, 18, std::max(0.0, cw - 38 - card.kept), 20};
    if (c.hasBar) c.bar = {10, 9, std::max(0.0, cw - 20 - card.kept), 3};
    c.tooltip = card.tooltip;
  }
  return c;
}

}  // namespace

// Null when that card was not placed in this layout. The pointer leads into the cards list, so it
// lasts no longer than that list stays unchanged.
const OrvantaCardLayout* OrvantaMainLayout::card(OrvantaCardKind kind) const {
  for (const auto& c : cards)
    if (c.kind == kind) return &c;
  return nullptr;
}

OrvantaMainLayout orvantaLayoutMainWindow(const OrvantaLayoutInput& in) {
  OrvantaMainLayout out;
  const double W = in.contentWidth, H = in.contentHeight;
  // An inset outside 0 to 60 counts as no title bar at all.
  out.inset = (in.titleBarInset < 0 || in.titleBarInset > 60) ? 0 : in.titleBarInset;
  out.topPanel = {kMargin, H - out.inset - (kTopGap + kTopBarHeight), W - 2 * kMargin, kTopBarHeight};
  const double P = out.topPanel.w;

  const int n = std::max(0, in.tagChipCount);
  const double d = n > 0 ? 46.0 * n + 6.0 * (n - 1) : 0;
  // Status, Camera and Storage are always there. This count must agree with the place calls below,
  // or the row will not fill the width reserved for it.
  const int N = 3 + (in.stageCardShown ? 1 : 0) + (in.backup1Shown ? 1 : 0) + (in.backup2Shown ? 1 : 0) +
                (in.cloudShown ? 1 : 0);
  const int k = in.voiceAvailable ? 3 : 2;
  const double R = kButton * k + 10.0 * (k - 1);

  double b = 0;
  if (in.brandNameExists) {
    double album = in.albumTextWidth;
    if (in.albumMenuAvailable) {
      album += 27;
      if (in.refreshAvailable) album += 18;
    }
    album = std::min(album, kAlbumCap);
    // With a 100 wide album text, menu and refresh, album is 145; beside an 80 wide name, b is
    // 149.
    b = std::ceil(std::max(in.brandNameTextWidth, album)) + 4;
  }
  out.brandTextWidth = b;

  // Shares what the fixed parts leave among N cards. With P 1168, b 100, two chips (d 98), four
  // cards and three buttons (R 158), it is (1168 - 478) / 4 = 172.5, floored later to 172.
  auto cardWidth = [&](bool brand, bool chips) {
    const double B = brand ? b + 10 : 0;
    const double Q = chips ? d + 10 : 0;
    return (P - (kTile + B + 10 + 10.0 * (N - 1) + Q + kRightGap + R)) / N;
  };
  bool brand = in.brandNameExists;
  bool chips = n > 0;
  double w = cardWidth(brand, chips);
  // Chips go first, and the brand text is judged by the width this frees. With the same parts and
  // P 868, cards would get 97.5; without chips they get 124.5, so the brand text stays and the
  // look is not compact.
  if (chips && w < kChipsGiveWay) {
    chips = false;
    w = cardWidth(brand, chips);
  }
  if (brand && w < kBrandGivesWay) {
    brand = false;
    w = cardWidth(brand, chips);
  }
  out.brandTextShown = brand;
  out.chipsInline = chips;
  out.cardWidthRaw = w;
  out.compact = w < kCompactBelow;
  out.compactChanged = out.compact != in.cardsCompact;
  out.cardWidth = std::floor(std::clamp(w, kCardMin, kCardMax));
  const double cw = out.cardWidth;

  // Brand block.
  out.brandTile = {0, 16, 46, 46};
  out.albumShown = brand && in.albumMenuAvailable;
  // Refresh button and spinner share one spot, so at most one of them is shown.
  out.refreshShown = out.albumShown && in.refreshAvailable && !in.mediaRefreshBusy;
  out.spinnerShown = out.albumShown && in.refreshAvailable && in.mediaRefreshBusy;
  if (brand) {
    out.brandName = {56, 40, b, 19};
    if (in.albumMenuAvailable) {
      out.albumIcon = {56, 25, 12, 11};
      // The cap on b can leave less room than the text wants: a 150 wide text with refresh gives b
      // 161 and a line of 116.
      const double a = std::min(std::ceil(in.albumTextWidth) + 4, b - 27 - (in.refreshAvailable ? 18 : 0));
      out.albumLine = {70, 23, a, 15};
      out.chevron = {70 + a, 26, 9, 9};
      out.albumHit = {54, 21, a + 29, 19};
      out.refreshButton = {83 + a, 21, 16, 17};
      out.spinner = {out.refreshButton.x + 0.5, out.refreshButton.y + 1, out.refreshButton.w - 1,
                     out.refreshButton.h - 2};
    } else {
      out.albumLine = {56, 23, b, 15};
    }
  }
  double x = kTile + 10 + (brand ? b + 10 : 0);

  auto place = [&](const CardTraits& card) {
    out.cards.push_back(layoutCard(card, x, cw, out.compact));
    x += cw + 10;
  };
  place(kCardTraits[0]);
  place(kCardTraits[1]);
  if (in.stageCardShown) place(kCardTraits[2]);
  place(kCardTraits[3]);
  if (chips) {
    // The step of 52 is the 46 and the gap of 6 that d reserved for each chip.
    for (int i = 0; i < n; ++i) out.chips.push_back({x + 52.0 * i, 24, kOrvantaTopBarChipWidth, 30});
    x += d + 10;
  }
  if (in.backup1Shown) place(kCardTraits[4]);
  if (in.backup2Shown) place(kCardTraits[5]);
  if (in.cloudShown) place(kCardTraits[6]);

  out.gearButton = {P - 46, 16, 46, 46};
  out.appearanceButton = {P - 102, 16, 46, 46};
  out.voiceButtonShown = in.voiceAvailable;
  if (in.voiceAvailable) {
    out.voiceButton = {P - 158, 16, 46, 46};
    out.voiceBadge = {P - 124, 50, 18, 16};
    out.voiceHandBadge = {P - 166, 50, 30, 16};
  }

  // Below the top bar.
  const double T = out.topPanel.y;
  out.topBarBottom = T;
  out.pathChipRowY = T + 12;
  out.voiceBarShown = in.voiceBarShown;
  if (in.voiceBarShown) out.voiceBar = {kMargin, T - 34, W - 2 * kMargin, kVoiceBarHeight};
  // The voice bar reaches from T - 34 to T + 8, so the split stops 8 below it. Without the bar the
  // split takes that strip itself, still 6 under the cards, which start at T + 14.
  const double top = in.voiceBarShown ? T - 42 : T + 8;
  out.split = {kMargin, kMargin, W - 2 * kMargin, std::max(kSplitMinHeight, top - kMargin)};
  // Only an unknown or nearly collapsed left pane is reset; otherwise the current division stands.
  // A split 1168 wide gives 500 and 667, with 1 between for the divider.
  if (in.splitSubviewCount == 2 && (!in.leftPaneWidth || *in.leftPaneWidth < kPaneResetBelow)) {
    const double sw = out.split.w, sh = out.split.h;
    const double L = std::min(sw / 2, kPaneResetMax);
    out.paneReset = std::make_pair(OrvantaRect{0, 0, L, sh}, OrvantaRect{L + 1, 0, sw - L - 1, sh});
  }
  return out;
}

OrvantaListPaneLayout orvantaLayoutListPane(double w, double h, bool searchActive, bool bannerShown) {
  OrvantaListPaneLayout o;
  const double r = std::max(0.0, h - 44);
  const double s = std::max(80.0, w - 108);
  o.searchField = {10, r, s, 34};
  o.addButton = {w - 90, r, 36, 34};
  o.exportButton = {w - 46, r, 36, 34};
  // Lies inside the right end of the search field.
  o.clearButton = {10 + s - 30, r + 3, 26, 28};
  o.clearShown = searchActive;
  const double g = r - 36;
  const double widths[4] = {52, 74, 74, 56};
  double x = 10;
  for (int i = 0; i < 4; ++i) {
    o.tabs[i] = {x, g, widths[i], 28};
    x += widths[i] + 4;
  }
  o.countLabel = {x + 8, g + 6, std::max(60.0, w - 18 - x), 16};
  o.noteField = {10, 10, w - 64, 30};
  o.latestButton = {w - 46, 10, 36, 30};
  double top = g - 8;
  o.bannerShown = bannerShown;
  // The banner takes its room from the table: at h 600 the table's height falls from 464 to 400.
  if (bannerShown) {
    o.banner = {10, g - 66, std::max(80.0, w - 20), 58};
    top = g - 72;
  }
  o.table = {0, 48, w, std::max(100.0, top - 48)};
  return o;
}

// Takes and returns the content's rectangle, but keeps the whole frame on the area. The minimum
// size wins over the area's size.
OrvantaScreenRect orvantaFitWindowToArea(const OrvantaScreenRect& content, const OrvantaFrameMargins& frame,
                                         const OrvantaScreenRect& area, int minWidth, int minHeight) {
  OrvantaScreenRect r = content;
  const int extraW = frame.left + frame.right, extraH = frame.top + frame.bottom;
  r.w = std::max(minWidth, std::min(r.w, area.w - extraW));
  r.h = std::max(minHeight, std::min(r.h, area.h - extraH));
  // The frame's left and top edges stay on the area; its right and bottom
  // edges as far as there is room.
  const auto place = [](int at, int size, int areaAt, int areaSize) {
    // The outer max decides when the window is larger than the area. For an area 1000 wide from 0,
    // a 416 wide frame at 892 moves to 584.
    return std::max(areaAt, std::min(at, areaAt + areaSize - size));
  };
  r.x = place(r.x - frame.left, r.w + extraW, area.x, area.w) + frame.left;
  r.y = place(r.y - frame.top, r.h + extraH, area.y, area.h) + frame.top;
  return r;
}

OrvantaPreviewPaneLayout orvantaLayoutPreviewPane(const OrvantaPreviewPaneInput& in) {
  OrvantaPreviewPaneLayout o;
  const double W = in.width, H = in.height;
  const bool range = in.rangeBarActive;
  const double y = range ? 50 : 12;
  o.rowY = y;
  if (range) {
    o.importBannerShown = true;
    o.importBanner = {12, y + 36, std::max(80.0, W - 24), 24};
  }
  o.revealButton = {12, y, 34, 28};
  o.importFoldersButton = {54, y, 34, 28};
  o.importFoldersShown = !range;
  if (!range) {
    o.jumpForward = {W - 58, y, 46, 28};
    o.next = {W - 100, y, 34, 28};
    o.previous = {W - 142, y, 34, 28};
    o.jumpBack = {W - 196, y, 46, 28};
    o.favorite = {W - 244, y, 34, 28};
    o.countLabel = {W - 316, y + 4, 64, 20};
  } else {
    o.importLast = {W - 96, y, 84, 28};
    o.importJumpForward = {W - 150, y, 46, 28};
    o.next = {W - 192, y, 34, 28};
    o.previous = {W - 234, y, 34, 28};
    o.importJumpBack = {W - 288, y, 46, 28};
    o.importFirst = {W - 380, y, 84, 28};
    o.previewJumpsShown = false;
    o.favoriteShown = false;
    o.rangeLabelShown = false;
    o.importJumpsShown = true;
    o.countLabel = {};
  }
  // Stacks upward from the button row, so the banner must be decided before this. The photo starts
  // above 50 normally, 120 with the range bar and 192 with its tiles too.
  double y2 = y + 38 + (o.importBannerShown ? 24 + 8 : 0);
  if (range && in.rangeTilesExist) {
    o.rangeTilesY = y2;
    y2 += 72;
  }
  o.fileName = {10, y2 - 6, std::max(100.0, W - 20), 16};
  o.preview = {10, y2 + 12, std::max(100.0, W - 20), std::max(100.0, H - y2 - 22)};
  const double cx = o.preview.x + o.preview.w / 2, cy = o.preview.y + o.preview.h / 2;
  o.emptyCircle = {cx - 44, cy + 6, 88, 88};
  // The icon below is placed relative to this circle: 24 + 40 + 24 fills its 88.
  o.emptyIcon = {24, 24, 40, 40};
  o.emptyTitle = {o.preview.x, cy - 24, o.preview.w, 20};
  o.emptySub = {o.preview.x, cy - 62, o.preview.w, 34};
  return o;
}
