// The preview pane: built, the photo it shows (the newest of the selected
// person's folder, the last capture, or what the station hands in) with its
// name, count and format chips, the test-mode banner, the jump flash and
// the empty state.
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/symbols.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "tether/core/photo_formats.h"
#include "tether/filing/photo_preview.h"

using namespace orvanta::window_widgets;

// Builds the pane's widgets once, then switches them between a photo with its labels and the empty
// state. A photo comes in through showPreviewPath, which does the work itself only if the host
// declines the path, or through applyPreviewToPane, which is handed a finished image and its
// texts. Both set _currentPreviewPath, and clearPreview takes it back. _previewIndex is a place in
// _previewImagePaths, or -1 for none, so the two have to change together. Frames are reckoned with
// y growing upwards: the photo's upper edge is y plus height.
void OrvantaMainWindow::buildPreviewPane() {
  const OrvantaColor white = OrvantaColor::fixed(Qt::white);
  // Made before its siblings, because Qt stacks children in the order they are made: the chips,
  // labels and buttons that follow lie above the photo.
  _preview = new OrvantaImageView(_rightPane);
  _preview->setAllowUpscale(true);
  OrvantaLayer::of(_preview)->cornerRadius = 12;
  _emptyCircleView = new QWidget(_rightPane);
  OrvantaLayer::of(_emptyCircleView)->cornerRadius = 44;
  OrvantaLayer::of(_emptyCircleView)->borderWidth = 1.5;
  OrvantaLayer::of(_emptyCircleView)->borderColor = OrvantaTheme::softBorderColor();
  // A child of the circle, not of the pane, so it shows and hides with the circle and needs no
  // call of its own.
  _emptyIconView = imageView(_emptyCircleView);
  // The symbol may not be found; the circle then stays without an icon.
  if (auto img = symbolImage(QStringLiteral("camera"), 28, orvanta_theme_help())) _emptyIconView->setPixmap(img->pixmap());
  _emptyTitleLabel = label(QStringLiteral("No preview yet"), _rightPane, orvanta_bold_system_font(15),
                           OrvantaTheme::primaryTextColor(), Qt::AlignCenter);
  _emptySubLabel = label(QStringLiteral("Images will appear here\nas they are captured."), _rightPane,
                         orvanta_system_font(12), orvanta_theme_help(), Qt::AlignCenter);
  _emptySubLabel->setWordWrap(true);
  _previewFilenameLabel = bareText(QString(), _rightPane, orvanta_system_font(12));
  _previewCountLabel = label(QString(), _rightPane, orvanta_system_font(12), orvanta_theme_help(),
                             Qt::AlignRight | Qt::AlignVCenter);
  _formatTagRaw = makePreviewChip(QStringLiteral("RAW"), _rightPane);
  OrvantaLayer::of(_formatTagRaw)->background = OrvantaTheme::orangeColor().withAlpha(0.92);
  _formatTagJpeg = makePreviewChip(QStringLiteral("JPEG"), _rightPane);
  OrvantaLayer::of(_formatTagJpeg)->background = OrvantaTheme::brandColor().withAlpha(0.92);
  _suffixTagChip = makePreviewChip(QString(), _rightPane);
  OrvantaLayer::of(_suffixTagChip)->background = OrvantaColor::fixed(QColor(0, 0, 0, 140));
  // The chips start hidden, and layoutFormatTags gives a hidden chip no room.
  _formatTagRaw->hide();
  _formatTagJpeg->hide();
  _suffixTagChip->hide();

  // Makes a button with an empty click handler; the real action is connected separately. Without a
  // symbol the button keeps its title as text, as the two jump buttons do.
  auto nav = [&](const char* title, const char* tip, const char* symbol, const char* fallback) {
    auto* b = makeButton(qs(title), [](OrvantaButton*) {}, _rightPane);
    b->setToolTip(qs(tip));
    if (symbol) applySymbol(QLatin1String(symbol), qs(fallback), b, 13, white);
    return b;
  };
  _previewPrevButton = nav("◀", "Previous photo", "chevron.left", "◀");
  _previewNextButton = nav("▶", "Next photo", "chevron.right", "▶");
  _previewJumpBackButton = nav("−50", "", nullptr, nullptr);
  // The 50 stands in the button's title and in this tip, so both have to change together.
  _previewJumpBackButton->setToolTip(orvantaLinuxWords(qs("Back %1 photos  (⇧← or ⌥←)")).arg(50));
  _previewJumpFwdButton = nav("+50", "", nullptr, nullptr);
  _previewJumpFwdButton->setToolTip(orvantaLinuxWords(qs("Forward %1 photos  (⇧→ or ⌥→)")).arg(50));
  connect(_previewPrevButton, &QAbstractButton::clicked, this, [this] { _host.previewPreviousImage(); });
  connect(_previewNextButton, &QAbstractButton::clicked, this, [this] { _host.previewNextImage(); });
  connect(_previewJumpBackButton, &QAbstractButton::clicked, this, [this] { _host.previewJumpBack(); });
  connect(_previewJumpFwdButton, &QAbstractButton::clicked, this, [this] { _host.previewJumpForward(); });
  _jumpFlashLabel = bareText(QString(), _rightPane, orvanta_bold_system_font(22));
  _jumpFlashLabel->hide();
  _testShotBanner = bareText(qs("TEST MODE — shots are not saved to the event"), _rightPane,
                             orvanta_bold_system_font(13));
  _testShotBanner->hide();
  _previewRevealButton = nav("📂", "", "folder", "Open");
  _previewRevealButton->setToolTip(orvantaLinuxWords(qs("Open this photo's folder in Finder")));
  _favoriteButton = nav("★", "Save a copy of this photo to your Favorites folder", "star", "★");
  connect(_favoriteButton, &QAbstractButton::clicked, this, [this] { _host.saveFavoriteImage(); });
  _favoriteButton->setOrvantaRightClick([this](QMouseEvent*) { _host.openFavoritesFolder(); });
  _importFoldersButton = nav("Import Folder", "Import Folder", "folder.badge.plus", "Import");
  _importFoldersButton->setAccessibleName(QStringLiteral("Import Folder"));
  _importFoldersButton->setAccessibleDescription(
      QStringLiteral("Import photos from a card, drive or folder and file them like tethered captures"));
  connect(_importFoldersButton, &QAbstractButton::clicked, this, [this] { _host.importFolders(); });
}

// The const is cast away because rowsOf is handed a host that is not const; this method itself
// changes nothing. An empty result means the row gives no image.
std::optional<QString> OrvantaMainWindow::newestImageForModelRow(long modelRow) const {
  auto p = orvantaNewestImageForModelRow(rowsOf(const_cast<OrvantaMainWindowHost&>(_host)), modelRow,
                                         ns_to_std(_host.targetDir()),
                                         [this](const std::string& n) { return foldersForRowName(n); });
  if (!p) return std::nullopt;
  return QString::fromStdString(*p);
}

// A row without a photo empties the pane, so the former person's photo does not stay up beside the
// new name.
void OrvantaMainWindow::previewSelectedRowFolder() {
  const auto p = newestImageForModelRow(_host.selectedRow());
  if (p) showPreviewPath(*p, true);
  else clearPreview();
}

// With refreshList false the list and index are used as they are, so the caller must already have
// set them for this path.
void OrvantaMainWindow::showPreviewPath(const QString& path, bool refreshList) {
  if (path.isEmpty() || !_preview) return;
  // The host is asked first: true means it has dealt with the photo, and none of the fields below
  // are touched.
  if (_host.showPreviewPath(path, refreshList)) return;
  if (refreshList) {
    QDir dir = QFileInfo(path).dir();
    _previewImagePaths.clear();
    QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& n : names) {
      // Built from the directory of path itself, so that the search for path below, which compares
      // whole strings, can find it.
      const QString full = dir.filePath(n);
      if (orvantaIsPreviewableImagePath(ns_to_std(full))) _previewImagePaths << full;
    }
    // Gives -1 when path is not in the list, for example when its format is not previewable.
    _previewIndex = _previewImagePaths.indexOf(path);
  }
  _currentPreviewPath = path;
  _preview->setImage(previewImageForPath(path));
  const QString name = QFileInfo(path).fileName();
  _previewFilenameLabel->setText(name);
  _previewFilenameLabel->setToolTip(path);
  // The index counts from 0 and the label from 1: index 2 of 12 photos reads "3 / 12".
  if (_previewIndex >= 0)
    _previewCountLabel->setText(QStringLiteral("%1 / %2").arg(_previewIndex + 1).arg(_previewImagePaths.size()));
  const QString ext = QFileInfo(path).suffix().toLower();
  // Judged by the file's ending alone, in small letters, so "IMG.JPG" gets the chip too. The RAW
  // chip never shows on this route.
  _formatTagJpeg->setVisible(ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"));
  _formatTagRaw->hide();
  setShown(_emptyCircleView, false);
  setShown(_emptyTitleLabel, false);
  setShown(_emptySubLabel, false);
  // Has to follow the show and hide calls, since the places depend on which chips are hidden.
  layoutFormatTags();
  _host.updateControls();
}

// Shows what the caller worked out and leaves _previewImagePaths and _previewIndex alone, so the
// counter text is the caller's to get right.
void OrvantaMainWindow::applyPreviewToPane(const QImage& image, const QString& path, const QString& counter,
                                           bool rawChip, const QString& formatChip) {
  if (!_preview) return;
  _currentPreviewPath = path;
  _preview->setImage(image);
  const QString name = QFileInfo(path).fileName();
  _previewFilenameLabel->setText(name);
  _previewFilenameLabel->setToolTip(name);
  _previewCountLabel->setText(counter);
  _previewCountLabel->setToolTip(QStringLiteral("Photo position / total photos in this folder"));
  setShown(_formatTagRaw, rawChip);
  // An empty formatChip hides the chip and leaves its old text. A new text has to be set before
  // layoutFormatTags, which takes the width from it.
  if (!formatChip.isEmpty()) _formatTagJpeg->setText(formatChip);
  setShown(_formatTagJpeg, !formatChip.isEmpty());
  setShown(_emptyCircleView, false);
  setShown(_emptyTitleLabel, false);
  setShown(_emptySubLabel, false);
  layoutFormatTags();
}

// Places the banner from the photo's present frame, so it has to be called again after the photo
// is moved or resized.
void OrvantaMainWindow::layoutTestShotBanner(bool testShotMode) {
  if (!_testShotBanner) return;
  if (!testShotMode || !_preview) {
    _testShotBanner->hide();
    return;
  }
  _testShotBanner->setAlignment(Qt::AlignCenter);
  QPalette pal = _testShotBanner->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  _testShotBanner->setPalette(pal);
  OrvantaLayer::of(_testShotBanner)->background = OrvantaTheme::orangeColor().withAlpha(0.92);
  OrvantaLayer::of(_testShotBanner)->update();
  const QRectF pf = orvanta_frame(_preview);
  // At most 420 wide, else 10 points clear on either side: a photo 600 wide gets 420 with 90 left
  // and right, one 300 wide gets 280.
  const double w = std::min(pf.width() - 20, 420.0), h = 26;
  // Its lower edge 34 points below the photo's upper edge: 8 points under the top.
  orvanta_set_frame(_testShotBanner, QRectF(pf.x() + (pf.width() - w) / 2, pf.y() + pf.height() - 34, w, h));
  _testShotBanner->show();
  // Raised last, so that it lies above the photo and its chips, which are siblings.
  _testShotBanner->raise();
}

// False means that nothing was shown: no label or photo yet, or an empty text.
bool OrvantaMainWindow::showJumpFlash(const QString& text) {
  if (!_jumpFlashLabel || !_preview || text.isEmpty()) return false;
  _jumpFlashLabel->setText(text);
  _jumpFlashLabel->setAlignment(Qt::AlignCenter);
  const QRectF pf = orvanta_frame(_preview);
  // 32 points more than the text, but at least 92: a text 40 wide gives 92, one 80 wide gives 112.
  const double w = std::max(92.0, QFontMetricsF(_jumpFlashLabel->font()).horizontalAdvance(text) + 32.0), h = 36;
  // Centred on the photo: left at the middle less half the width, bottom 18 below the middle.
  orvanta_set_frame(_jumpFlashLabel, QRectF(pf.center().x() - w / 2, pf.center().y() - 18, w, h));
  if (auto* fx = qobject_cast<QGraphicsOpacityEffect*>(_jumpFlashLabel->graphicsEffect())) fx->setOpacity(1);
  _jumpFlashLabel->show();
  _jumpFlashLabel->raise();
  return true;
}

// stillCurrent must hold something callable. It is asked when the fade ends, not when it starts.
void OrvantaMainWindow::fadeJumpFlash(std::function<bool()> stillCurrent) {
  if (!_jumpFlashLabel) return;
  auto* fx = qobject_cast<QGraphicsOpacityEffect*>(_jumpFlashLabel->graphicsEffect());
  // The effect is made at the first fade and stays on the label; later fades find it and use it
  // again.
  if (!fx) {
    fx = new QGraphicsOpacityEffect(_jumpFlashLabel);
    _jumpFlashLabel->setGraphicsEffect(fx);
  }
  auto* fade = new QPropertyAnimation(fx, "opacity", _jumpFlashLabel);
  fade->setDuration(250);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  QPointer<QLabel> label = _jumpFlashLabel;
  connect(fade, &QPropertyAnimation::finished, this, [label, fx, stillCurrent] {
    // The pointer turns null if the label is destroyed during the fade. The effect belongs to the
    // label, so this test has to come before fx is used.
    if (!label || !stillCurrent()) return;
    label->hide();
    // Put back after the label is hidden: the effect is used again, and the order keeps the text
    // from showing in full for a moment.
    fx->setOpacity(1);
  });
  // Each fade makes its own animation, which deletes itself at the end instead of staying on as a
  // child of the label.
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void OrvantaMainWindow::clearPreview() {
  _currentPreviewPath.clear();
  if (_preview) _preview->setImage(QImage());
  _previewImagePaths.clear();
  // Goes with the emptied list: an old index would point at a photo that is no longer there.
  _previewIndex = -1;
  if (_previewFilenameLabel) {
    _previewFilenameLabel->setText(QString());
    _previewFilenameLabel->setToolTip(QString());
  }
  if (_previewCountLabel) _previewCountLabel->setText(QString());
  setShown(_formatTagRaw, false);
  setShown(_formatTagJpeg, false);
  setShown(_emptyCircleView, true);
  setShown(_emptyTitleLabel, true);
  setShown(_emptySubLabel, true);
  _host.updateControls();
}

// Needs the photo's frame to be set and the chips' texts and visibility to be final. It changes
// none of these, so it can be repeated.
void OrvantaMainWindow::layoutFormatTags() {
  if (!_preview) return;
  const QRectF pf = orvanta_frame(_preview);
  const double top = pf.y() + pf.height();
  double right = pf.x() + pf.width() - 10;
  for (OrvantaCenteredLabel* chip : {_formatTagJpeg, _formatTagRaw}) {
    // isHidden asks just for the chip's own flag, so chips also get their places while the window
    // itself is not on screen yet.
    if (!chip || chip->isHidden()) continue;
    const QSize fit = chip->sizeHint();
    const double w = fit.width() + 14, h = 20;
    OrvantaLayer::of(chip)->cornerRadius = 10;
    orvanta_set_frame(chip, QRectF(right - w, top - 10 - h, w, h));
    // Moves the free edge left past the chip and a gap of 6, so RAW stands left of JPEG. With a
    // photo from 0 to 600 and a JPEG chip 50 wide, that chip starts at 540 and the edge goes from
    // 590 to 534. A hidden JPEG chip leaves the corner to RAW.
    right -= w + 6;
  }
  // Stands in the left corner at the same height, so it takes no part in the reckoning from the
  // right.
  if (_suffixTagChip && !_suffixTagChip->isHidden()) {
    const QSize fit = _suffixTagChip->sizeHint();
    OrvantaLayer::of(_suffixTagChip)->cornerRadius = 10;
    orvanta_set_frame(_suffixTagChip, QRectF(pf.x() + 10, top - 10 - 20, fit.width() + 14, 20));
  }
}

void OrvantaMainWindow::jumpToLastCapture() {
  const QString last = _host.lastCapturedPath();
  // A remembered file that has since been moved or deleted counts as no capture.
  if (!last.isEmpty() && QFileInfo::exists(last)) {
    const QString folder = QFileInfo(last).dir().dirName();
    const long m = modelRowOwningFolderName(folder);
    // When no row owns the folder, the photo is still shown and the selection stays where it was.
    if (m >= 0) {
      // Set directly, because the row may be filtered out: selectModelRowIfVisible then just
      // clears the table's selection and would leave the host on the former person.
      _host.selectedRow() = m;
      selectModelRowIfVisible(m, true);
    }
    // Comes after the selection, whose change can show the person's newest photo; this way the
    // last capture is what stays.
    showPreviewPath(last, true);
    return;
  }
  _host.setStatus(QStringLiteral("No capture yet this session"), QStringLiteral("neutral"));
}
