// The range bar under the preview: the banner, the jump and mark buttons,
// the two mark tiles with their thumbnails, and the actions of the open
// import or split.
#include <QEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>

#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/views.h"
#include "base/qt/qt_text.h"
#include "photoops/ops/photo_ops.h"

namespace {

using orvanta::photoops::RangeRect;

// The jump titles, the tooltips and the step handed to importJumpBy all come from this number, so
// they stay in agreement when it changes. It has to stay positive, because each use adds its own
// direction.
constexpr long kJump = 50;

// One line, centred both ways, truncated in the middle.
class RangeBanner : public OrvantaCenteredLabel {
 public:
  using OrvantaCenteredLabel::OrvantaCenteredLabel;

 protected:
  // Paints the text here instead of leaving it to the base class, so that the line can be cut to
  // the width of the cell's drawing rectangle. The font that measures is also the font that
  // paints; with two different fonts the cut would come too early or too late.
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    const QFontMetricsF fm(font());
    const QRectF r = OrvantaCenteredTextCell::drawingRectForBounds(QRectF(contentsRect()), fm.height());
    // Until a text colour has been set, the palette's colour is used, so the banner can be painted
    // before restyleImportControls has reached it.
    p.setPen(textColor() ? textColor().color() : palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text(), Qt::ElideMiddle, r.width()));
    (void)e;
  }
};

// Calls back when the watched view is clicked.
class ClickRelay : public QObject {
 public:
  ClickRelay(QObject* parent, std::function<void(QWidget*)> clicked) : QObject(parent), clicked_(std::move(clicked)) {}

 protected:
  // Only listens: the release of any mouse button is reported, and the base filter then lets the
  // widget handle the event as usual. The callback gets null when the watched object is not a
  // widget, which ends the loop in markTileClicked at once.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) clicked_(qobject_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void(QWidget*)> clicked_;
};

// Null widgets are skipped here and in setShown, so the layout code can pass controls that have
// not been built.
void place(QWidget* w, const RangeRect& r) {
  if (w) orvanta_set_frame(w, QRectF(r.x, r.y, r.w, r.h));
}

void setShown(QWidget* w, bool shown) {
  if (w) w->setVisible(shown);
}

// The sign is chosen as text and kJump is appended unchanged: a direction of -1 gives a minus sign
// and 50, and 1 gives "+50". A direction of 0 counts as forward.
QString jumpTitle(long direction) {
  return QStringLiteral("%1%2").arg(direction < 0 ? QStringLiteral("−") : QStringLiteral("+")).arg(kJump);
}

QString htmlEscaped(const QString& s) { return s.toHtmlEscaped(); }

}  // namespace

void OrvantaPhotoOps::updateRangeBarControls() {
  if (_splitActive)
    updateSplitControls();
  else if (_importActive)
    updateImportControls();
}

// Builds the bar once, with every control hidden; the layout methods show and place them later.
// _importBannerLabel doubles as the sign that the bar exists, here and in the restyle and layout
// methods. Without a parent pane it returns with that sign unset, so a later call tries again. The
// tiles come before the closing restyle, because the restyle ends by filling them.
void OrvantaPhotoOps::buildImportControlsIfNeeded() {
  if (_importBannerLabel) return;
  QWidget* pane = _hooks.rangeBarParent();
  if (!pane) return;
  // The buttons are handed the pane as parent, not this object, so a click may arrive after this
  // object is gone. Each click tests the weak token before it runs its action, whose lambda holds
  // a plain this.
  std::weak_ptr<int> alive = _alive;
  auto button = [&](const QString& title, const QString& tip, std::function<void()> action) {
    OrvantaButton* b = makeButton(title, [alive, action](OrvantaButton*) {
      if (!alive.expired()) action();
    }, pane);
    b->setToolTip(tip);
    b->hide();
    return b;
  };
  _importJumpBackButton =
      button(jumpTitle(-1), orvantaLinuxWords(QStringLiteral("Jump back %1 frames  (⇧← or ⌥←)")).arg(kJump),
             [this] { _hooks.importJumpBy(-kJump); });
  _importJumpFwdButton =
      button(jumpTitle(1), orvantaLinuxWords(QStringLiteral("Jump forward %1 frames  (⇧→ or ⌥→)")).arg(kJump),
             [this] { _hooks.importJumpBy(kJump); });

  auto* banner = new RangeBanner(QString(), pane);
  banner->setAlignment(Qt::AlignCenter);
  banner->setTextInteractionFlags(Qt::NoTextInteraction);
  banner->setWordWrap(false);
  OrvantaLayer::of(banner)->cornerRadius = 8;
  banner->hide();
  _importBannerLabel = banner;

  _importFirstButton =
      button(QStringLiteral("⇤ First"), QStringLiteral("Start at the frame shown  (the [ key)"), [this] { importMarkFirst(); });
  _importLastButton =
      button(QStringLiteral("Last ⇥"), QStringLiteral("End at the frame shown  (the ] key)"), [this] { importMarkLast(); });
  // Gets no title here because the wording depends on _importUseOriginalNumbers; the restyle at
  // the end of the build sets it.
  _importNumberingButton = button(
      QString(), QStringLiteral("Number imported photos with the app's counter, or keep the camera's original numbers"),
      [this] { importToggleNumbering(); });
  _importAddButton = button(QStringLiteral("Add"), QStringLiteral("File the selected frames into the chosen name (no folder yet)"),
                            [this] { importAdd(); });
  _importMergeButton = button(QStringLiteral("Merge"),
                              QStringLiteral("Add them to that name's existing folder, continuing its numbering"),
                              [this] { importMerge(); });
  _importReplaceButton = button(QStringLiteral("Replace"),
                                QStringLiteral("Delete the photos already in that folder, then import these"),
                                [this] { importReplace(); });
  _importSkipButton = button(QStringLiteral("Skip"), QStringLiteral("Leave this folder alone and move to the next"),
                             [this] { importSkipFolder(); });
  _importDoneButton = button(QStringLiteral("Finish"), QStringLiteral("End the import"), [this] { importFinishClicked(); });
  _splitApplyButton =
      button(QStringLiteral("Move Marked Photos…"),
             orvantaLinuxWords(QStringLiteral("Move the marked frames into another name's folder on this Mac")),
             [this] { splitApplyClicked(); });
  _splitCancelButton =
      button(QStringLiteral("Cancel"), QStringLiteral("Leave the folder as it is"), [this] { splitCancelClicked(); });
  buildRangeMarkTiles();
  restyleImportControls();
}

// Makes two sets of tile, image and caption. The image is a child of its tile, so it hides and
// moves with it and is placed in the tile's own coordinates. The caption is a child of the pane
// and must be placed, shown and hidden separately.
void OrvantaPhotoOps::buildRangeMarkTiles() {
  if (_markFirstTile) return;
  QWidget* pane = _hooks.rangeBarParent();
  if (!pane) return;
  // Thumbnails are inserted at QCache's default cost of 1, so this limit keeps up to 64 of them
  // and drops the least recently used beyond that.
  _markThumbCache.setMaxCost(64);
  std::weak_ptr<int> alive = _alive;
  // One relay serves all six widgets, and the clicked widget tells the two sides apart. The pane
  // owns the relay, hence the token test before this object is used.
  auto* relay = new ClickRelay(pane, [this, alive](QWidget* w) {
    if (!alive.expired()) markTileClicked(w);
  });
  for (bool first : {true, false}) {
    auto* tile = new QWidget(pane);
    OrvantaLayer* layer = OrvantaLayer::of(tile);
    layer->cornerRadius = 6;
    layer->masksToBounds = true;
    layer->borderWidth = 1;
    tile->hide();
    auto* image = new OrvantaImageView(tile);
    image->setAllowUpscale(true);
    auto* caption = makeLabel(QString(), pane);
    caption->setTextFormat(Qt::RichText);
    caption->setWordWrap(true);
    caption->setTextInteractionFlags(Qt::NoTextInteraction);
    caption->setAlignment((first ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    caption->hide();
    const QString tip =
        first ? QStringLiteral("The first photo of the range — click to look at it. To change it, go to another photo "
                               "and press ⇤ First (or the [ key).")
              : QStringLiteral("The last photo of the range — click to look at it. To change it, go to another photo "
                               "and press Last ⇥ (or the ] key).");
    tile->setToolTip(tip);
    // The picture and the text are watched too, so a click on them counts like one on the tile's
    // edge. Should one click be reported for both image and tile, the second report finds the mark
    // already shown and goToRangeMark returns.
    tile->installEventFilter(relay);
    image->installEventFilter(relay);
    caption->installEventFilter(relay);
    (first ? _markFirstTile : _markLastTile) = tile;
    (first ? _markFirstImage : _markLastImage) = image;
    (first ? _markFirstCaption : _markLastCaption) = caption;
  }
}

// Applies titles, colours and sizes again from the present theme and state, so it can be repeated
// whenever either changes. Most buttons are enabled from _importBusy, and the split's Cancel from
// _splitBusy. Add, Merge, Replace and the move button are handed back the enabled state they
// already have, since a restyle must not switch them on or off.
void OrvantaPhotoOps::restyleImportControls() {
  if (!_importBannerLabel) return;
  const bool free = !_importBusy;
  auto style = [](OrvantaButton* b, const QString& title, const OrvantaColor& c, bool enabled, double size) {
    if (b) styleButton(b, title, c, enabled, size);
  };
  const OrvantaColor brand = OrvantaTheme::brandColor();
  style(_importJumpBackButton, jumpTitle(-1), brand, free, 11);
  style(_importJumpFwdButton, jumpTitle(1), brand, free, 11);
  style(_importFirstButton, QStringLiteral("⇤ First"), brand, free, 11);
  style(_importLastButton, QStringLiteral("Last ⇥"), brand, free, 11);
  style(_importNumberingButton,
        _importUseOriginalNumbers ? QStringLiteral("Numbering: original") : QStringLiteral("Numbering: app"), brand,
        free, 11);
  style(_importAddButton, QStringLiteral("Add"), OrvantaTheme::greenColor(), _importAddButton->isEnabled(), 12);
  style(_importMergeButton, QStringLiteral("Merge"), brand, _importMergeButton->isEnabled(), 12);
  style(_importReplaceButton, QStringLiteral("Replace"), OrvantaTheme::redColor(), _importReplaceButton->isEnabled(), 12);
  style(_importSkipButton, QStringLiteral("Skip"), OrvantaTheme::orangeColor(), free, 12);
  style(_importDoneButton, QStringLiteral("Finish"), brand, free, 12);
  style(_splitApplyButton, QStringLiteral("Move Marked Photos…"), OrvantaTheme::greenColor(),
        _splitApplyButton->isEnabled(), 12);
  style(_splitCancelButton, QStringLiteral("Cancel"), brand, !_splitBusy, 12);

  _importBannerLabel->setTextColor(orvanta_theme_ink());
  OrvantaLayer* layer = OrvantaLayer::of(_importBannerLabel);
  layer->background = orvanta_theme_ink().withAlpha(0.06);
  layer->borderWidth = 1;
  layer->borderColor = OrvantaTheme::softBorderColor();
  layer->cornerRadius = 6;
  layer->update();
  _importBannerLabel->setFont(orvanta_semibold_system_font(11));
  // The captions carry theme colours inside their rich text, so a changed theme reaches them only
  // when that text is built again.
  updateRangeMarkTiles();
}

// Settles what is visible and then places the action row. First and Last serve both modes, while
// the six import buttons and the two split buttons exclude each other: in a split, shown and split
// are both true, so the six hide and the two appear. Visibility comes before the early return, so
// a closed bar is hidden even when there is no pane.
void OrvantaPhotoOps::layoutImportControlsInPanes() {
  if (!_importBannerLabel) return;
  QWidget* pane = _hooks.rangeBarParent();
  const bool shown = _importActive || _splitActive || _coachImportDemo;
  const bool split = _splitActive;
  setShown(_importFirstButton, shown);
  setShown(_importLastButton, shown);
  for (QWidget* w : {static_cast<QWidget*>(_importNumberingButton), static_cast<QWidget*>(_importAddButton),
                     static_cast<QWidget*>(_importMergeButton), static_cast<QWidget*>(_importReplaceButton),
                     static_cast<QWidget*>(_importSkipButton), static_cast<QWidget*>(_importDoneButton)})
    setShown(w, shown && !split);
  setShown(_splitApplyButton, shown && split);
  setShown(_splitCancelButton, shown && split);
  setShown(_importBannerLabel, shown);
  const bool active = rangeBarActive();
  for (QWidget* w : {_markFirstTile, _markLastTile, static_cast<QWidget*>(_markFirstCaption),
                     static_cast<QWidget*>(_markLastCaption)})
    setShown(w, active);
  // The paths have to be forgotten along with the pictures. updateRangeMarkTiles skips a tile
  // whose path equals the remembered one, so a bar reopened on the same photo would otherwise stay
  // blank.
  if (!active) {
    _markFirstPath.clear();
    _markLastPath.clear();
    if (_markFirstImage) _markFirstImage->setImage(QImage());
    if (_markLastImage) _markLastImage->setImage(QImage());
  }
  if (!shown || !pane) return;
  const double W = pane->width();
  // The demo's offset applies only while no real import is open; an open import keeps 12 even with
  // the demo flag set.
  const double y = (_coachImportDemo && !_importActive) ? 56 : 12;
  const auto row = orvanta::photoops::rangeActionRow(W, y, split);
  if (split) {
    place(_splitApplyButton, row.move);
    place(_splitCancelButton, row.cancel);
  } else {
    place(_importNumberingButton, row.numbering);
    place(_importDoneButton, row.finish);
    place(_importAddButton, row.add);
    place(_importMergeButton, row.merge);
    place(_importReplaceButton, row.replace);
    place(_importSkipButton, row.skip);
  }
}

// Uses the places worked out by the caller for the banner, the mark and jump buttons and the
// tiles. The action row is left to layoutImportControlsInPanes, which runs for an inactive bar as
// well because it hides the remaining controls and empties the tiles.
void OrvantaPhotoOps::placeRangeBarInPane(const PanePlaces& p) {
  if (!_importBannerLabel) return;
  const bool active = rangeBarActive();
  setShown(_importJumpBackButton, active);
  setShown(_importJumpFwdButton, active);
  if (active) {
    auto rect = [](const QRectF& r) { return RangeRect{r.x(), r.y(), r.width(), r.height()}; };
    place(_importBannerLabel, rect(p.banner));
    place(_importFirstButton, rect(p.first));
    place(_importJumpBackButton, rect(p.jumpBack));
    place(_importJumpFwdButton, rect(p.jumpForward));
    place(_importLastButton, rect(p.last));
    // tilesY is optional; without a value the tiles keep the frames they had.
    if (p.tilesY && _markFirstTile) layoutRangeMarkTilesAtY(*p.tilesY, p.width);
  }
  layoutImportControlsInPanes();
}

// Both images take the same rectangle because each is positioned inside its own tile, whereas the
// tiles and captions are placed in the pane.
void OrvantaPhotoOps::layoutRangeMarkTilesAtY(double y, double width) {
  if (!_markFirstTile) return;
  const auto t = orvanta::photoops::rangeTiles(y, width);
  place(_markFirstTile, t.firstTile);
  place(_markLastTile, t.lastTile);
  place(_markFirstImage, t.image);
  place(_markLastImage, t.image);
  place(_markFirstCaption, t.firstCaption);
  place(_markLastCaption, t.lastCaption);
  updateRangeMarkTiles();  // the captions truncate to their new width
}

// Hands the shown position to markFirstAt and refreshes the controls of the open mode. The last
// argument is 0 for a split and _importAssignedUpTo for an import. A press is ignored while that
// mode is busy or when neither mode is open.
void OrvantaPhotoOps::importMarkFirst() {
  if (_splitActive) {
    if (_splitBusy) return;
    setMarks(orvanta::photoops::markFirstAt(marks(), shownIndex(), 0));
    updateSplitControls();
  } else if (_importActive) {
    if (_importBusy) return;
    setMarks(orvanta::photoops::markFirstAt(marks(), shownIndex(), _importAssignedUpTo));
    updateImportControls();
  }
}

// Follows the same path as importMarkFirst, but markLastAt is given the number of files in the
// open mode's list. A missing list counts as 0 files.
void OrvantaPhotoOps::importMarkLast() {
  const QStringList* files = rangeMarkFiles();
  const long count = files ? long(files->size()) : 0;
  if (_splitActive) {
    if (_splitBusy) return;
    setMarks(orvanta::photoops::markLastAt(marks(), shownIndex(), count));
    updateSplitControls();
  } else if (_importActive) {
    if (_importBusy) return;
    setMarks(orvanta::photoops::markLastAt(marks(), shownIndex(), count));
    updateImportControls();
  }
}

// Moves the preview and leaves the marks alone. A mark outside the preview's list is ignored: with
// 12 paths, only 0 to 11 pass. A mark that is already shown is ignored too, which makes repeated
// clicks harmless.
void OrvantaPhotoOps::goToRangeMark(bool first) {
  if (!rangeBarActive() || rangeBarBusy()) return;
  const long mark = first ? _importRangeFirst : _importRangeLast;
  QStringList* list = _hooks.previewImagePaths();
  long* index = _hooks.previewIndex();
  if (!list || !index || mark < 0 || mark >= long(list->size()) || mark == *index) return;
  *index = mark;
  _hooks.showPreviewPath((*list)[mark], false);
  updateRangeBarControls();
}

// Climbs from the clicked widget through its parents, because an image is not compared itself and
// is recognised by the tile that holds it. When nothing on the way matches, the click has no
// effect.
void OrvantaPhotoOps::markTileClicked(QWidget* clicked) {
  for (QWidget* w = clicked; w; w = w->parentWidget()) {
    if (w == _markFirstTile || w == _markFirstCaption) return goToRangeMark(true);
    if (w == _markLastTile || w == _markLastCaption) return goToRangeMark(false);
  }
}

// Returns a pointer to the live list, not a copy, so it should be used at once and not kept. It is
// null when neither mode is open, and the callers here treat null as no files.
const QStringList* OrvantaPhotoOps::rangeMarkFiles() const {
  if (_importActive) return &_importCurrentFiles;
  if (_splitActive) return _hooks.previewImagePaths();
  return nullptr;
}

// A mark outside the list gives an empty path, which updateRangeMarkTiles takes as an empty tile.
QString OrvantaPhotoOps::rangeMarkPath(bool first) const {
  const QStringList* files = rangeMarkFiles();
  const long mark = first ? _importRangeFirst : _importRangeLast;
  if (!files || mark < 0 || mark >= long(files->size())) return {};
  return (*files)[mark];
}

QString OrvantaPhotoOps::rangeMarkCaption(bool first) const {
  const QStringList* files = rangeMarkFiles();
  return std_to_ns(orvanta::photoops::rangeMarkCaption(first, first ? _importRangeFirst : _importRangeLast,
                                                      files ? long(files->size()) : 0, ns_to_std(rangeMarkPath(first))));
}

// Brings captions, borders and thumbnails in line with the marks. Captions and borders are
// rewritten on each call, but a picture is touched only when its path differs from the remembered
// one, so frequent calls start no extra decoding.
void OrvantaPhotoOps::updateRangeMarkTiles() {
  if (!_markFirstTile) return;
  for (bool first : {true, false}) {
    const QString path = rangeMarkPath(first);
    const QString text = rangeMarkCaption(first);
    OrvantaLabel* caption = first ? _markFirstCaption : _markLastCaption;
    QWidget* tile = first ? _markFirstTile : _markLastTile;
    OrvantaImageView* image = first ? _markFirstImage : _markLastImage;
    QString& remembered = first ? _markFirstPath : _markLastPath;

    // The first line becomes the bold head and what follows the break becomes the rest: "A\nB" has
    // its break at 1 and gives "A" and "B". Text without a break is all head.
    const long nl = text.indexOf(u'\n');
    const QString head = nl < 0 ? text : text.left(nl), rest = nl < 0 ? QString() : text.mid(nl + 1);
    const QFontMetricsF fm(orvanta_system_font(11));
    // Only the second part is shortened, measured in the font the caption is about to get. A
    // caption 120 wide allows 118, and one without a useful width yet still allows 10. The full
    // text stays readable in the tooltip.
    const QString shortRest = fm.elidedText(rest, Qt::ElideMiddle, std::max(10.0, caption->width() - 2.0));
    caption->setFont(orvanta_system_font(11));
    // File names are escaped because the label reads its text as HTML. All four values go into one
    // arg call, which fills them in a single pass, so a name containing "%3" is not mistaken for a
    // placeholder.
    caption->setText(text.isEmpty() ? QString()
                                    : QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span><br>"
                                                     "<span style=\"color:%3\">%4</span>")
                                          .arg(orvanta_theme_ink().color().name(), htmlEscaped(head),
                                               orvanta_theme_help().color().name(), htmlEscaped(shortRest)));
    caption->setToolTip(QString(text).replace(u'\n', QStringLiteral(" · ")));

    // The empty-path test keeps a tile without a photo from being highlighted when the shown index
    // happens to equal its mark.
    const bool highlighted = !path.isEmpty() && shownIndex() == (first ? _importRangeFirst : _importRangeLast);
    OrvantaLayer* layer = OrvantaLayer::of(tile);
    layer->borderWidth = highlighted ? 2 : 1;
    layer->borderColor = highlighted ? OrvantaTheme::brandColor() : OrvantaTheme::softBorderColor();
    layer->background = orvanta_theme_ink().withAlpha(0.06);
    layer->update();

    if (path.isEmpty() && remembered.isEmpty()) continue;
    if (path == remembered) continue;
    // Remembered before the decode starts, so a further update does not start a second one for the
    // same photo, and the late result can tell whether it is still wanted.
    remembered = path;
    if (path.isEmpty()) {
      image->setImage(QImage());
      continue;
    }
    if (QImage* cached = _markThumbCache.object(path)) {
      image->setImage(*cached);
      continue;
    }
    // Cleared first, so the previous photo's picture does not stand beside the new caption while
    // the decode runs.
    image->setImage(QImage());
    std::weak_ptr<int> alive = _alive;
    auto decode = _hooks.markThumbnailForPath;
    auto toMain = _hooks.toMain;
    // The background part uses only copied hooks and the path. Members are touched after the
    // return through toMain, once the token has shown that this object still exists. A photo that
    // cannot be decoded leaves the tile empty.
    _hooks.runInBackground([this, alive, decode, toMain, path, first] {
      QImage thumb = decode(path);
      toMain([this, alive, path, first, thumb] {
        if (alive.expired() || thumb.isNull()) return;
        // The cache takes ownership of the new image. It is stored even when the mark has moved
        // on, so a return to that photo can skip the decode while the entry lasts.
        _markThumbCache.insert(path, new QImage(thumb));
        // A mark moved meanwhile wins.
        if ((first ? _markFirstPath : _markLastPath) == path) (first ? _markFirstImage : _markLastImage)->setImage(thumb);
      });
    });
  }
}
