#pragma once
// Frames of every view of the main window, computed from sizes and what is
// shown. Frames are {x, y, w, h} in the parent's coordinates with the origin
// at the parent's lower-left corner and y growing upward; the widget code
// turns them into Qt geometry. No interface code here, so the whole layout
// can be checked as a table.
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A tag chip of the top bar: 46 wide, 6 apart.
inline constexpr double kOrvantaTopBarChipWidth = 46;

struct OrvantaRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const OrvantaRect&) const = default;
};

enum class OrvantaCardKind { Status, Camera, Stage, Storage, Backup1, Backup2, Cloud };

struct OrvantaLayoutInput {
  // Content view of the window.
  double contentWidth = 1320, contentHeight = 840;
  double titleBarInset = 0;  // as measured; outside 0...60 it counts as 0
  // Top bar.
  int tagChipCount = 0;
  bool stageCardShown = false;  // signed in with sync on, card built, Veriz Arad active
  bool backup1Shown = false, backup2Shown = false, cloudShown = false;
  bool voiceAvailable = false;
  bool brandNameExists = true;
  double brandNameTextWidth = 0, albumTextWidth = 0;
  bool albumMenuAvailable = false, refreshAvailable = false, mediaRefreshBusy = false;
  bool cardsCompact = false;  // the compact flag before this pass
  bool voiceBarShown = false;
  // Split view.
  int splitSubviewCount = 2;
  std::optional<double> leftPaneWidth;  // nothing when the list pane is missing
};

struct OrvantaCardLayout {
  OrvantaCardKind kind = OrvantaCardKind::Status;
  OrvantaRect card;  // in the top bar
  // The rest in the card's coordinates.
  OrvantaRect title, value, icon, bar, hit;
  OrvantaRect buttonA;  // Camera: refresh; Backup, Orvanta Media: pause (and reconnect); Veriz Arad: switch
  OrvantaRect buttonB;  // Camera: test shot
  OrvantaRect stageIcon;
  bool titleShown = true, valueShown = true, iconShown = false, stageIconShown = true;
  bool hasBar = false;
  std::string symbol;
  std::optional<std::string> tooltip;  // nothing: the tooltip is removed
};

struct OrvantaMainLayout {
  double inset = 0;
  OrvantaRect topPanel;  // in the content view
  double brandTextWidth = 0;  // b
  double cardWidthRaw = 0;    // w before clamping (decides the compact look)
  double cardWidth = 0;       // cw
  bool brandTextShown = false, chipsInline = false;
  bool compact = false, compactChanged = false;

  OrvantaRect brandTile, brandName, albumIcon, albumLine, chevron, albumHit, refreshButton, spinner;
  bool albumShown = false, refreshShown = false, spinnerShown = false;

  std::vector<OrvantaCardLayout> cards;  // the shown cards, left to right
  std::vector<OrvantaRect> chips;        // inline tag chips; empty when not inline

  OrvantaRect gearButton, appearanceButton, voiceButton, voiceBadge, voiceHandBadge;
  bool voiceButtonShown = false;

  // Below the top bar, in the content view.
  double topBarBottom = 0;  // T
  double pathChipRowY = 0;
  bool voiceBarShown = false;
  OrvantaRect voiceBar;
  OrvantaRect split;
  std::optional<std::pair<OrvantaRect, OrvantaRect>> paneReset;  // list pane, preview pane

  const OrvantaCardLayout* card(OrvantaCardKind kind) const;
};

OrvantaMainLayout orvantaLayoutMainWindow(const OrvantaLayoutInput& in);

struct OrvantaListPaneLayout {
  OrvantaRect searchField, addButton, exportButton, clearButton;
  bool clearShown = false;
  OrvantaRect tabs[4];  // All, Flagged, Notes, Sync
  OrvantaRect countLabel;
  OrvantaRect noteField, latestButton;
  bool bannerShown = false;
  OrvantaRect banner;
  OrvantaRect table;  // the scroll view and the drop zone
};

OrvantaListPaneLayout orvantaLayoutListPane(double w, double h, bool searchActive, bool bannerShown);

struct OrvantaPreviewPaneInput {
  double width = 0, height = 0;
  bool rangeBarActive = false;
  bool rangeTilesExist = false;
};

struct OrvantaPreviewPaneLayout {
  double rowY = 12;
  bool importBannerShown = false;
  OrvantaRect importBanner;
  OrvantaRect revealButton, importFoldersButton;
  bool importFoldersShown = true;
  OrvantaRect jumpForward, next, previous, jumpBack, favorite, countLabel;
  bool previewJumpsShown = true, favoriteShown = true, importJumpsShown = false, rangeLabelShown = true;
  OrvantaRect importLast, importJumpForward, importJumpBack, importFirst;
  std::optional<double> rangeTilesY;
  OrvantaRect fileName, preview;
  OrvantaRect emptyCircle, emptyIcon, emptyTitle, emptySub;
};

OrvantaPreviewPaneLayout orvantaLayoutPreviewPane(const OrvantaPreviewPaneInput& in);

// Screen rectangles, origin top left as the window system has them.
struct OrvantaScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const OrvantaScreenRect&) const = default;
};
struct OrvantaFrameMargins {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Where a new window's content goes so that the window with its frame lies
// inside the screen's available area: shrunk to fit (never below the minimum
// content size), then moved in. An area smaller than the minimum keeps the
// window at its minimum, from the area's top left.
OrvantaScreenRect orvantaFitWindowToArea(const OrvantaScreenRect& content, const OrvantaFrameMargins& frame,
                                         const OrvantaScreenRect& area, int minWidth, int minHeight);
