/*
 * Checks the bar that picks the first and last photo of a folder import: where its controls sit,
 * how the marks move, which thumbnails the tiles show and how it locks during a copy. Each test
 * starts with openImport(), which leaves an import active on a card folder with numbered photos. A
 * thumbnail is decoded through the background hook and reaches its tile through the main queue, so
 * tests that hold decodes back run background and then clock.
 */
#include <gmock/gmock.h>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/views.h"
#include "photo_ops_fixture.h"

namespace orvanta::test {
namespace {

class RangeBar : public PhotoOpsFixture {
 protected:
  void openImport(int photos) {
    list._rows = {{"Ada", "", "0", ""}};
    card("100CANON", photos);
    // Set before importFolders(), which gets its folder from the chooser hook rather than from an
    // argument.
    root = dir + "/Card";
    selected = 0;
    ops->importFolders();
    // ASSERT leaves only this helper when it fails; the calling test goes on, so later failures
    // there may just follow from this one.
    ASSERT_TRUE(ops->_importActive);
  }
  // What the window's pane layout hands over while the bar is active.
  void placeInPane(double W) {
    // At a width of 640 the last button starts at 544 and ends at 628, 12 short of the edge; the
    // jump buttons start at 490 and 352 and the first button at 260. The banner keeps at least 80,
    // which takes effect below a width of 104.
    pane.resize(int(W), 700);
    OrvantaPhotoOps::PanePlaces p;
    p.width = W;
    p.banner = {12, 86, std::max(80.0, W - 24), 24};
    p.last = {W - 96, 50, 84, 28};
    p.jumpForward = {W - 150, 50, 46, 28};
    p.jumpBack = {W - 288, 50, 46, 28};
    p.first = {W - 380, 50, 84, 28};
    p.tilesY = 120;
    ops->placeRangeBarInPane(p);
  }
  static QRectF frame(QWidget* w) { return orvanta_frame(w); }
  QImage tileImage(bool first) const { return (first ? ops->_markFirstImage : ops->_markLastImage)->image(); }
};

TEST_F(RangeBar, ButtonsTilesAndCaptionsNarrowAndWide) {
  openImport(40);
  // At 1000 the four buttons need 4 × 96 + 3 × 8 = 408. The room between the numbering and Done
  // buttons, less 16 on either side, runs from 178 to 898, and 178 + (720 − 408) / 2 = 334 centres
  // them. At 300 they are 34 wide and start at 178.
  const struct {
    double W;
    double buttonWidth, firstButtonX, captionWidth;
  } widths[] = {{300, 34, 178, 60}, {1000, 96, 334, 220}};
  for (const auto& c : widths) {
    SCOPED_TRACE(c.W);
    placeInPane(c.W);
    EXPECT_EQ(frame(ops->_importNumberingButton), QRectF(12, 12, 150, 28));
    EXPECT_EQ(frame(ops->_importDoneButton), QRectF(c.W - 86, 12, 74, 28));
    double x = c.firstButtonX;
    for (OrvantaButton* b : {ops->_importAddButton, ops->_importMergeButton, ops->_importReplaceButton, ops->_importSkipButton}) {
      EXPECT_EQ(frame(b), QRectF(x, 12, c.buttonWidth, 28)) << b->text().toStdString();
      x += c.buttonWidth + 8;
    }
    EXPECT_EQ(frame(ops->_markFirstTile), QRectF(12, 120, 96, 64));
    EXPECT_EQ(frame(ops->_markLastTile), QRectF(c.W - 108, 120, 96, 64));
    EXPECT_EQ(frame(ops->_markFirstCaption), QRectF(116, 137, c.captionWidth, 30));
    EXPECT_EQ(frame(ops->_markLastCaption), QRectF(c.W - 116 - c.captionWidth, 137, c.captionWidth, 30));
    EXPECT_EQ(frame(ops->_importLastButton), QRectF(c.W - 96, 50, 84, 28));
    EXPECT_EQ(frame(ops->_importBannerLabel), QRectF(12, 86, std::max(80.0, c.W - 24), 24));
  }
  // The casts give the braced list one element type, which the loop needs. isHidden() is asked
  // because isVisible() also depends on the parents, and the fixture never shows the pane.
  for (QWidget* w : {static_cast<QWidget*>(ops->_importAddButton), static_cast<QWidget*>(ops->_importJumpBackButton),
                     static_cast<QWidget*>(ops->_importBannerLabel), ops->_markFirstTile})
    EXPECT_FALSE(w->isHidden());
  EXPECT_TRUE(ops->_splitApplyButton->isHidden());
  // The text has a true minus sign, not a hyphen.
  EXPECT_EQ(ops->_importJumpBackButton->text(), "−50");
  EXPECT_EQ(ops->_importJumpFwdButton->toolTip(), "Jump forward 50 frames  (Shift+→ or Alt+→)");
}

TEST_F(RangeBar, MarksCaptionsAndTheShownTile) {
  openImport(40);
  placeInPane(640);
  // Captions count from 1, while _importRangeFirst and _importRangeLast count from 0: mark 10 is
  // shown as photo 11.
  EXPECT_EQ(ops->rangeMarkCaption(true), "FIRST · 1 of 40\nIMG_0001.JPG");
  EXPECT_EQ(ops->rangeMarkCaption(false), "LAST · 40 of 40\nIMG_0040.JPG");
  EXPECT_EQ(ops->_markLastCaption->toolTip(), "LAST · 40 of 40 · IMG_0040.JPG");
  EXPECT_EQ(OrvantaLayer::of(ops->_markFirstTile)->borderWidth, 2) << "the first photo is shown";
  EXPECT_EQ(OrvantaLayer::of(ops->_markLastTile)->borderWidth, 1);

  // "Last ⇥" before the first mark makes a one-photo range at the first mark.
  previewIndex = 10;
  ops->importMarkFirst();
  previewIndex = 4;
  ops->importMarkLast();
  EXPECT_EQ(ops->_importRangeFirst, 10);
  EXPECT_EQ(ops->_importRangeLast, 10);
  EXPECT_TRUE(ops->_importBannerLabel->text().contains("importing 11–11 of 40 (1 photo)"));
  // "⇤ First" after the last moves the last along.
  previewIndex = 20;
  ops->importMarkLast();
  previewIndex = 30;
  ops->importMarkFirst();
  EXPECT_EQ(ops->_importRangeFirst, 30);
  EXPECT_EQ(ops->_importRangeLast, 30);
  // A tile click goes to its mark; moving away returns the border to 1 point.
  previewIndex = 0;
  // The caption is passed here, not the tile: a click on either one has to lead to the mark.
  ops->markTileClicked(ops->_markLastCaption);
  EXPECT_EQ(previewIndex, 30);
  EXPECT_EQ(shown, previewPaths[30]);
  EXPECT_EQ(OrvantaLayer::of(ops->_markLastTile)->borderWidth, 2);
  EXPECT_EQ(OrvantaLayer::of(ops->_markLastTile)->borderColor.color(), OrvantaTheme::brandColor().color());
  // 30 − 50 is clamped to 0 by the importJumpBy hook, so the photo at the last mark is no longer
  // the one shown.
  ops->_importJumpBackButton->click();
  EXPECT_EQ(previewIndex, 0);
  EXPECT_EQ(OrvantaLayer::of(ops->_markLastTile)->borderWidth, 1);
}

TEST_F(RangeBar, AMarkMovedWhileItsThumbnailDecodesNeverShowsTheOldOne) {
  deferBackground = true;
  openImport(40);
  placeInPane(640);
  // Nothing has been decoded yet, and opening the import and placing the bar together must not ask
  // twice for the same tile.
  ASSERT_EQ(background.size(), 2u) << "one decode per tile";
  previewIndex = 5;
  ops->importMarkFirst();  // the old decode is still running
  runBackground();
  clock.runReady();
  EXPECT_EQ(tileImage(true).text("path"), previewPaths[5]);
  EXPECT_EQ(tileImage(false).text("path"), previewPaths[39]);
  // Back to a path decoded before: from the cache, at once.
  previewIndex = 0;
  // The decode of photo 0 ran after its mark had moved away. Its result never stayed in the tile
  // but was kept, so the image is there without a new job or a run of the main queue.
  ops->importMarkFirst();
  EXPECT_TRUE(background.empty());
  EXPECT_EQ(tileImage(true).text("path"), previewPaths[0]);

  // Ended: tiles hidden, images gone; the next operation shows only its own.
  ops->importFinishClicked();
  EXPECT_TRUE(ops->_markFirstTile->isHidden());
  EXPECT_TRUE(tileImage(true).isNull());
  EXPECT_TRUE(ops->_markFirstPath.isEmpty());
  deferBackground = false;
  // With the old card folder left in place, the next import under the same root would also find
  // the photos of 100CANON.
  std::filesystem::remove_all(ns_to_std(dir + "/Card"));
  card("200CANON", 3);
  ops->importFolders();
  clock.runReady();
  EXPECT_EQ(tileImage(true).text("path"), dir + "/Card/DCIM/200CANON/IMG_0001.JPG");
}

TEST_F(RangeBar, DuringACopyTheBarIsBusyAndShownDisabled) {
  deferBackground = true;
  openImport(4);
  // Runs off the thumbnail decodes, so that what waits in background after importAdd() comes from
  // the copy.
  runBackground();
  clock.runReady();
  ops->importAdd();
  EXPECT_TRUE(ops->rangeBarBusy());
  for (OrvantaButton* b : {ops->_importFirstButton, ops->_importLastButton, ops->_importNumberingButton,
                           ops->_importSkipButton, ops->_importDoneButton, ops->_importJumpBackButton})
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  // The copy runs first and then its reports on the main queue; the bar is expected free after
  // both.
  runBackground();
  clock.runReady();
  EXPECT_FALSE(ops->rangeBarBusy());
}

}  // namespace
}  // namespace orvanta::test
