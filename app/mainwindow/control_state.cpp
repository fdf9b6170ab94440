/*
 * Turns a snapshot of inputs into a flat list of rows, one for each button, icon or field. Two
 * helpers fill in the common fields, and the list builder works out the shared conditions first,
 * then appends rows in a fixed order. The lookup at the end finds a row by control and index, so
 * those two together must stay unique in the list. Nothing is kept between calls: changed inputs
 * need a new list.
 */
#include "app/mainwindow/control_state.h"

namespace {

using C = OrvantaControl;
using S = OrvantaControlStyle;
using K = OrvantaControlColor;

// The tooltip stays unset unless the caller gives one, which tells the consumer to leave the
// present tooltip alone rather than clear it.
OrvantaControlRow button(C c, int index, std::string title, K color, bool enabled,
                         std::optional<std::string> tooltip = std::nullopt) {
  OrvantaControlRow r{c, index, S::Button};
  r.title = std::move(title);
  r.color = color;
  r.enabled = enabled;
  r.tooltip = std::move(tooltip);
  return r;
}

// Index is fixed at 0 because icons do not come in sets. The fallback text goes in its own field
// and title stays empty.
OrvantaControlRow icon(C c, std::string symbol, std::string fallback, bool enabled,
                       std::optional<std::string> tooltip = std::nullopt, K tint = K::None) {
  OrvantaControlRow r{c, 0, S::Icon};
  r.symbol = std::move(symbol);
  r.fallback = std::move(fallback);
  r.color = tint;
  r.enabled = enabled;
  r.tooltip = std::move(tooltip);
  return r;
}

}  // namespace

// Zero counts as forward and gives "+50". The escape takes exactly four hex digits, so the 50
// after it is plain text.
std::string orvantaJumpTitle(int direction) { return direction < 0 ? "\u221250" : "+50"; }

std::vector<OrvantaControlRow> orvantaControlStates(const OrvantaControlInputs& in) {
  // False only while a connection is pending and no camera is there; with no pending connection
  // these controls stay usable even without a camera.
  const bool ca = in.cameraControlsAllowed();
  const bool applies = in.fileTypeControlApplies();
  std::vector<OrvantaControlRow> rows;
  rows.push_back(button(C::FolderButton, 0, "Change\u2026", in.targetSet ? K::Green : K::Brand, true));
  rows.push_back(button(C::FavoritesFolderButton, 0, "Change\u2026", in.favoritesSet ? K::Green : K::Brand, true));
  rows.push_back(button(C::FavoritesOpenButton, 0, "Open", K::Gray, in.favoritesSet));
  rows.push_back(icon(C::GearButton, "gearshape.fill", "\u2699", true, "Settings"));
  rows.push_back(button(C::ResetButton, 0, "\u21BB Start New Shoot", K::Red, ca));

  const char* dest[] = {"Both", "Disk", "Card"};
  const char* destTips[] = {"Save to the camera card AND the computer", "Save to the computer only",
                            "Save to the camera card only"};
  // The loop index is both the row's index and the value compared with the save mode, so the order
  // of the three arrays matters. A mode outside 0 to 2 leaves all three gray.
  for (int i = 0; i < 3; ++i)
    rows.push_back(button(C::DestButton, i, dest[i], i == in.saveModeIndex ? K::Brand : K::Gray, ca, destTips[i]));

  const char* types[] = {"Both", "RAW", "JPEG"};
  const char* typeValues[] = {"both", "raw", "jpeg"};
  const char* typeTips[] = {"The camera shoots RAW + JPEG", "The camera shoots RAW only",
                            "The camera shoots JPEG only"};
  for (int i = 0; i < 3; ++i) {
    // The test of applies must come first: it guarantees that the optional holds a value before it
    // is dereferenced.
    const bool armed = applies && *in.cameraFileType == typeValues[i];
    // When the control does not apply, all three buttons share one tooltip giving the reason: a
    // connected camera that reports no type, or no camera at all.
    std::string tip = applies ? typeTips[i]
                      : in.cameraConnected
                          ? "This camera does not take its file type from the computer \u2014 set it on the camera"
                          : "Connect a camera to choose what it shoots";
    rows.push_back(button(C::CameraTypeButton, i, types[i], armed ? K::Brand : K::Gray, applies && ca, tip));
  }

  rows.push_back(in.darkMode ? icon(C::AppearanceButton, "sun.max.fill", "\u2600", true, "Light mode")
                             : icon(C::AppearanceButton, "moon.fill", "\u263E", true, "Dark mode"));

  // The star's look follows previewInFavorites alone, while previewShown decides whether it can be
  // clicked.
  rows.push_back(in.previewInFavorites
                     ? icon(C::FavoriteButton, "star.fill", "\u2605", in.previewShown,
                            "In Favorites \u2014 click to remove (deletes the copy from your Favorites folder). "
                            "Right-click to open the folder.",
                            K::Green)
                     : icon(C::FavoriteButton, "star", "\u2605", in.previewShown,
                            "Save a copy of this photo to your Favorites folder. Right-click to open that folder."));

  rows.push_back(button(C::NumberingButton, 0, "Continuous", in.perFolderNumbering ? K::Gray : K::Brand, true));
  rows.push_back(button(C::NumberingButton, 1, "Per name", in.perFolderNumbering ? K::Brand : K::Gray, true));

  // The order differs from the camera type buttons: index 0 is RAW here but Both there, so an
  // index cannot be carried from one set to the other.
  const char* formats[] = {"RAW", "JPEG", "Both"};
  const char* formatKeys[] = {"raw", "jpeg", "both"};
  for (int i = 0; i < 3; ++i)
    rows.push_back(button(C::BackupFormatButton, i, formats[i], in.backupFormat == formatKeys[i] ? K::Brand : K::Gray,
                          true));
  for (int i = 0; i < 3; ++i)
    rows.push_back(button(C::FavoriteFormatButton, i, formats[i],
                          in.favoriteFormat == formatKeys[i] ? K::Brand : K::Gray, true));

  // Built without a helper, so style stays None and only the enabled flag carries a decision.
  OrvantaControlRow tags{C::SuffixButtons};
  tags.enabled = ca;
  rows.push_back(tags);
  rows.push_back(button(C::SuffixManageButton, 0, "Edit\u2026", K::Gray, ca));
  OrvantaControlRow counter{C::CounterField};
  // The counter is locked under per-name numbering as well as when camera controls are off.
  counter.enabled = ca && !in.perFolderNumbering;
  rows.push_back(counter);

  rows.push_back(icon(C::AddSearchButton, "plus", "+", true));
  OrvantaControlRow clear{C::ClearSearchButton};
  clear.shown = in.searchActive;
  rows.push_back(clear);
  rows.push_back(icon(C::ExportButton, "square.and.arrow.up", "Export", in.listHasRows, "Export the list as CSV"));

  // An index of -1 disables both directions. With 3 photos, index 0 allows next only, 1 allows
  // both and 2 allows previous only. The jump buttons reuse these flags, so a jump is offered even
  // when fewer than 50 photos remain.
  const bool canPrev = in.previewIndex > 0;
  const bool canNext = in.previewIndex >= 0 && in.previewIndex < in.previewCount - 1;
  rows.push_back(icon(C::PreviewPrevButton, "chevron.left", "\u25C0", canPrev));
  rows.push_back(icon(C::PreviewNextButton, "chevron.right", "\u25B6", canNext));
  OrvantaControlRow back = button(C::PreviewJumpBackButton, 0, orvantaJumpTitle(-1), K::Brand, canPrev);
  back.style = S::SmallButton;
  rows.push_back(back);
  OrvantaControlRow fwd = button(C::PreviewJumpFwdButton, 0, orvantaJumpTitle(1), K::Brand, canNext);
  fwd.style = S::SmallButton;
  rows.push_back(fwd);
  rows.push_back(icon(C::PreviewRevealButton, "folder", "Open", in.previewShown));
  rows.push_back(icon(C::LatestButton, "clock.arrow.circlepath", "\u21BA", in.captured));
  return rows;
}

// Returns a copy of the first match, so later changes to the list do not reach it. Sets such as
// DestButton need the index; leaving it out finds button 0.
std::optional<OrvantaControlRow> orvantaControlRow(const std::vector<OrvantaControlRow>& rows, OrvantaControl c,
                                                   int index) {
  for (const auto& r : rows)
    if (r.control == c && r.index == index) return r;
  return std::nullopt;
}
