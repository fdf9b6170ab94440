#pragma once
// What the control refresh decides for every control of the main window and
// of the Tether settings: title or symbol, colour, tooltip, enabled, shown.
// One row per control, a pure function of the controller's state, so the
// whole refresh can be checked as a table; the window applies the rows to the
// controls that exist.
#include <optional>
#include <string>
#include <vector>

struct OrvantaControlInputs {
  bool pendingConnect = false;
  bool cameraConnected = false;
  bool targetSet = false;
  bool favoritesSet = false;
  long saveModeIndex = 0;                // 0 "Both", 1 "Disk", 2 "Card"
  std::optional<std::string> cameraFileType;  // nothing: not reported
  bool darkMode = false;                 // OrvantaAppearanceMode holds "dark"
  bool previewShown = false;             // a photo is previewed
  bool previewInFavorites = false;       // and it is among the favourites
  bool perFolderNumbering = false;
  std::string backupFormat = "both";     // "raw", "jpeg" or "both"
  std::string favoriteFormat = "both";
  bool searchActive = false;
  bool listHasRows = false;
  long previewIndex = -1;
  long previewCount = 0;
  bool captured = false;                 // a photo was filed since launch

  // Camera controls allowed: not while a connection is pending without a camera.
  bool cameraControlsAllowed() const { return !(pendingConnect && !cameraConnected); }
  // The camera's file type control applies: connected and its type known.
  bool fileTypeControlApplies() const { return cameraConnected && cameraFileType && !cameraFileType->empty(); }
};

enum class OrvantaControl {
  FolderButton,            // 1
  FavoritesFolderButton,   // 2
  FavoritesOpenButton,     // 3
  GearButton,              // 5, 11
  ResetButton,             // 6
  DestButton,              // 7 (index 0..2)
  CameraTypeButton,        // 8 (index 0..2)
  AppearanceButton,        // 10
  FavoriteButton,          // 12
  NumberingButton,         // 13 (index 0..1)
  BackupFormatButton,      // 14 (index 0..2)
  FavoriteFormatButton,    // 15 (index 0..2)
  SuffixButtons,           // 16
  SuffixManageButton,      // 17
  CounterField,            // 18
  AddSearchButton,         // 20
  ClearSearchButton,       // 21
  ExportButton,            // 23
  PreviewPrevButton,       // 24
  PreviewNextButton,       // 25
  PreviewJumpBackButton,   // 26
  PreviewJumpFwdButton,    // 27
  PreviewRevealButton,     // 28
  LatestButton,            // 29
};

// How a button is styled: a flat button (13 pt), a small one (11 pt), or an
// icon button; controls that are only enabled, shown or restyled by their
// owners have no style.
enum class OrvantaControlStyle { None, Button, SmallButton, Icon };
enum class OrvantaControlColor { None, Brand, Green, Red, Gray };

struct OrvantaControlRow {
  OrvantaControl control;
  int index = 0;  // within a set of buttons
  OrvantaControlStyle style = OrvantaControlStyle::None;
  std::string title;     // Button, SmallButton
  std::string symbol;    // Icon
  std::string fallback;  // Icon: the title where the symbol is missing
  OrvantaControlColor color = OrvantaControlColor::None;  // Button: fill; Icon: tint (None: the styler's)
  bool enabled = true;
  std::optional<std::string> tooltip;  // nothing: left as it is
  bool shown = true;
};

// "−50" for -1, "+50" for +1 (the minus is U+2212).
std::string orvantaJumpTitle(int direction);

// Every row, in the refresh's order.
std::vector<OrvantaControlRow> orvantaControlStates(const OrvantaControlInputs& in);

// The row for a control (and index), or nothing.
std::optional<OrvantaControlRow> orvantaControlRow(const std::vector<OrvantaControlRow>& rows, OrvantaControl c,
                                                   int index = 0);
