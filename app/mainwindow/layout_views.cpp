// Puts the window's views where the layout (main_window_layout.h, free of
// Qt) says: the top bar and its cards, the split view, the list pane's and
// the preview pane's controls, the table's columns and its empty state.
#include <QFontMetricsF>
#include <QLabel>
#include <QMainWindow>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/window_widgets.h"
#include "kit/cells.h"
#include "kit/geometry.h"
#include "kit/split_view.h"
#include "kit/switch.h"
#include "kit/table_view.h"
#include "kit/theme.h"
#include "kit/views.h"

using namespace orvanta::window_widgets;

// Applies one computed card to its widgets. Cards differ in what they have, so the caller passes
// null for a missing bar, hit area or button. A null card ends the call before any of its parts
// are touched.
void OrvantaMainWindow::applyCardLayout(const OrvantaCardLayout& l, QWidget* cardView, QWidget* title,
                                        QWidget* value, QWidget* bar, QWidget* hit, QWidget* buttonA,
                                        QWidget* buttonB) {
  if (!cardView) return;
  place(cardView, l.card);
  setShown(cardView, true);
  place(title, l.title);
  setShown(title, l.titleShown);
  // The cast gives null for a null pointer or another widget class, so text settings reach only
  // labels that support them.
  if (auto* t = qobject_cast<OrvantaLabel*>(title)) {
    t->setFont(orvanta_system_font(10));
    t->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    t->setElideMode(Qt::ElideMiddle);
    t->setReadableCut(true);
    t->setWordWrap(false);
  }
  place(value, l.value);
  setShown(value, l.valueShown);
  // The value is a fit cell: it shrinks its text, then cuts it where a reader
  // still knows what it says.
  if (auto* v = qobject_cast<OrvantaFitCell*>(value)) {
    v->setFont(orvanta_bold_system_font(12));
    v->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (bar) {
    place(bar, l.bar);
    // The cloud track keeps the visibility it has, since a layout pass must not decide that; other
    // tracks are turned on. isVisible also reports false under a hidden parent, so the card is
    // shown before this point.
    bar->setVisible(bar == _cloudBarTrack ? bar->isVisible() : true);
  }
  if (hit) {
    place(hit, l.hit);
    // Sent to the bottom of the stacking order so that sibling widgets overlapping it, such as
    // buttons, get the mouse first.
    hit->lower();
  }
  if (buttonA) place(buttonA, l.buttonA);
  if (buttonB) place(buttonB, l.buttonB);
  QLabel* icon = compactIconForCard(cardView, QString::fromStdString(l.symbol),
                                    l.tooltip ? QString::fromStdString(*l.tooltip) : QString());
  if (icon) {
    place(icon, l.icon);
    icon->setVisible(l.iconShown);
  }
  // A card without a tooltip has its old one cleared; otherwise text from an earlier state would
  // remain.
  if (l.tooltip) cardView->setToolTip(QString::fromStdString(*l.tooltip));
  else cardView->setToolTip(QString());
}

// Collects sizes and state into a plain input, has the layout computed from it, then applies the
// result to the widgets. Nothing happens until the window, its content and the ready flag are all
// in place, so early calls do no harm.
void OrvantaMainWindow::layoutUI() {
  if (!_window || !_content || !_layoutReady) return;
  OrvantaLayoutInput in;
  in.contentWidth = _content->width();
  in.contentHeight = _content->height();
  in.titleBarInset = 0;
  in.tagChipCount = int(_suffixBarChips.size());
  in.stageCardShown = _cloudSignedInSyncOn && _stageCard && _stageActive;
  in.cloudShown = _cloudSyncOn;
  // Array slots count from 0 but backup legs from 1, so slot 0 is asked about as leg 1.
  in.backup1Shown = _backupCards[0].card && _host.backupShowsCard(1);
  in.backup2Shown = _backupCards[1].card && _host.backupShowsCard(2);
  in.voiceAvailable = _voiceAvailable;
  in.brandNameExists = _brandName != nullptr;
  // Measured with the label's own font, so the layout reserves the width the text really takes.
  // Without the label the input keeps its default width.
  if (_brandName) in.brandNameTextWidth = QFontMetricsF(_brandName->font()).horizontalAdvance(_brandName->text());
  // Must run before the measurement below, so that any text it changes is the text measured.
  refreshAlbumLine();
  if (_brandSub) in.albumTextWidth = QFontMetricsF(_brandSub->font()).horizontalAdvance(_brandSub->text());
  in.albumMenuAvailable = albumMenuAvailable();
  in.refreshAvailable = _brandRefreshButton && orvantaHeaderShootIsOnline(albumLineState());
  in.mediaRefreshBusy = _mediaRefreshBusy;
  // The compact state of the previous pass goes in, and compactChanged tells below whether it has
  // flipped.
  in.cardsCompact = _cardsCompact;
  in.voiceBarShown = _voiceBarShown;
  // Both panes must exist to count; a single one is reported as 0.
  in.splitSubviewCount = _leftPane && _rightPane ? 2 : 0;
  if (_leftPane) in.leftPaneWidth = _leftPane->width();

  const OrvantaMainLayout l = orvantaLayoutMainWindow(in);
  place(_topPanel, l.topPanel);
  setShown(_counterCard, false);
  setShown(_statusPanel, false);
  setShown(_folderLabel, false);
  setShown(_cameraStatusLabel, true);

  // The storage text is swapped only when compact mode flips. An empty full text means there is
  // nothing to show yet, so the label is left alone.
  if (l.compactChanged) {
    _cardsCompact = l.compact;
    if (!_storageValueFull.isEmpty() && _storageValueLabel)
      _storageValueLabel->setText(_cardsCompact ? _storageValueShort : _storageValueFull);
  }

  place(_brandTile, l.brandTile);
  setShown(_brandTile, true);
  setShown(_brandName, l.brandTextShown);
  setShown(_brandSub, l.brandTextShown);
  setShown(_brandChevron, l.albumShown);
  setShown(_brandSubIcon, l.albumShown);
  setShown(_brandSubHit, l.albumShown);
  setShown(_brandRefreshButton, l.refreshShown);
  setShown(_brandRefreshSpinner, l.spinnerShown);
  // Hidden parts are not placed and keep their old geometry. The album icon, chevron and refresh
  // parts need both the brand text and the album line.
  if (l.brandTextShown) {
    place(_brandName, l.brandName);
    place(_brandSub, l.albumLine);
    if (l.albumShown) {
      place(_brandSubIcon, l.albumIcon);
      place(_brandChevron, l.chevron);
      place(_brandSubHit, l.albumHit);
      place(_brandRefreshButton, l.refreshButton);
      place(_brandRefreshSpinner, l.spinner);
    }
  }

  // Optional cards are hidden first, and applyCardLayout shows again those found in the list. A
  // card that drops out of the layout therefore disappears without a branch of its own.
  setShown(_stageCard, false);
  setShown(_cloudCard, false);
  for (auto& b : _backupCards) setShown(b.card, false);
  for (const auto& c : l.cards) {
    switch (c.kind) {
      case OrvantaCardKind::Status:
        applyCardLayout(c, _readinessCard, _readinessCardTitle, _statusLabel, nullptr, nullptr, nullptr, nullptr);
        break;
      case OrvantaCardKind::Camera:
        applyCardLayout(c, _cameraCard, _cameraCardTitle, _cameraStatusLabel, nullptr, nullptr, _cameraRefreshButton,
                        _testShotButton);
        // Overrides valueShown from the call above: the camera's status label stays visible
        // whatever the card layout says.
        setShown(_cameraStatusLabel, true);
        refreshCompactCameraIcon();
        break;
      case OrvantaCardKind::Stage:
        applyCardLayout(c, _stageCard, _stageCardTitle, _stageCardValue, nullptr, _stageCardHit, _stageCardSwitch,
                        nullptr);
        place(_stageCardIcon, c.stageIcon);
        setShown(_stageCardIcon, c.stageIconShown);
        break;
      case OrvantaCardKind::Storage:
        applyCardLayout(c, _storageCard, _storageTitleLabel, _storageValueLabel, _storageBarTrack, _storageCardHit,
                        nullptr, nullptr);
        updateStorageBar();  // the fill follows the track's new width
        break;
      case OrvantaCardKind::Backup1:
      case OrvantaCardKind::Backup2: {
        // Turns the card kind back into the leg number, so Backup2 gives leg 2 and slot 1.
        const long leg = c.kind == OrvantaCardKind::Backup1 ? 1 : 2;
        BackupCardViews& b = _backupCards[leg - 1];
        applyCardLayout(c, b.card, b.title, b.value, b.barTrack, b.hit, b.pauseButton, nullptr);
        // Reconnect and pause share one slot, so both get the same rectangle.
        place(b.reconnectButton, c.buttonA);
        // Comes after the track has been placed, as with the storage fill above.
        placeBackupBar(leg);
        break;
      }
      case OrvantaCardKind::Cloud:
        applyCardLayout(c, _cloudCard, _cloudCardTitle, _cloudCardValue, _cloudBarTrack, _cloudCardHit,
                        _cloudPauseButton, nullptr);
        break;
    }
  }
  // A chip is shown only if it has a rectangle. With 6 chips and 4 rectangles the first four are
  // placed and the last two hidden.
  for (size_t i = 0; i < _suffixBarChips.size(); ++i) {
    const bool inline_ = l.chipsInline && i < l.chips.size();
    setShown(_suffixBarChips[i], inline_);
    if (inline_) place(_suffixBarChips[i], l.chips[i]);
  }
  place(_gearButton, l.gearButton);
  setShown(_gearButton, true);
  place(_appearanceToggleButton, l.appearanceButton);
  setShown(_appearanceToggleButton, true);
  // The badges' own visibility follows the counts (restyleVoiceToggle).
  setShown(_voiceToggleButton, l.voiceButtonShown);
  // The badges are hidden along with their button, but when the button is shown they are only
  // moved here.
  if (!l.voiceButtonShown) {
    setShown(_voiceBadge, false);
    setShown(_voiceHandBadge, false);
  } else {
    place(_voiceToggleButton, l.voiceButton);
    place(_voiceBadge, l.voiceBadge);
    place(_voiceHandBadge, l.voiceHandBadge);
  }

  _pathChipRowY = l.pathChipRowY;
  setShown(_voiceBar, l.voiceBarShown);
  if (l.voiceBarShown) place(_voiceBar, l.voiceBar);
  place(_splitView, l.split);
  if (l.paneReset && _leftPane && _rightPane) {
    // The split view owns its panes' frames (both span its height); set them
    // directly so a later divider drag is not undone.
    const auto& [left, right] = *l.paneReset;
    _leftPane->setGeometry(QRectF(left.x, left.y, left.w, left.h).toRect());
    _rightPane->setGeometry(QRectF(right.x, right.y, right.w, right.h).toRect());
  }
  // Comes last because it reads the pane sizes that the split view placement and reset may just
  // have changed.
  layoutPaneSubviews();
}

// Lays out the insides of both panes from their current sizes, so it can also run alone when no
// other part of the window has changed.
void OrvantaMainWindow::layoutPaneSubviews() {
  if (!_layoutReady) return;
  if (_leftPane) {
    // isHidden tells whether the banner itself was hidden, not whether it is on screen, so its
    // room is reserved even while a parent is not visible.
    const auto p = orvantaLayoutListPane(_leftPane->width(), _leftPane->height(), isSearchActive(),
                                         _notReviewedBanner && !_notReviewedBanner->isHidden());
    place(_searchField, p.searchField);
    place(_addSearchButton, p.addButton);
    place(_exportButton, p.exportButton);
    place(_clearSearchButton, p.clearButton);
    setShown(_clearSearchButton, p.clearShown);
    // Raised so that the search field cannot cover it.
    if (_clearSearchButton) _clearSearchButton->raise();
    // The first three rectangles belong to the tab buttons and the fourth to the sync tab. The
    // size check copes with tabs that are not built yet.
    for (size_t i = 0; i < _tabButtons.size() && i < 3; ++i) place(_tabButtons[i], p.tabs[i]);
    place(_syncTabButton, p.tabs[3]);
    place(_itemsCountLabel, p.countLabel);
    place(_noteField, p.noteField);
    place(_latestButton, p.latestButton);
    if (p.bannerShown) place(_notReviewedBanner, p.banner);
    place(_tableScroll, p.table);
    // The empty state takes the table's own rectangle; updateEmptyState shows one of the two at a
    // time.
    place(_emptyDropButton, p.table);
  }
  if (_rightPane) {
    const auto p = orvantaLayoutPreviewPane({double(_rightPane->width()), double(_rightPane->height()),
                                             _host.rangeBarActive(), _host.rangeTilesExist()});
    place(_previewRevealButton, p.revealButton);
    place(_importFoldersButton, p.importFoldersButton);
    setShown(_importFoldersButton, p.importFoldersShown);
    place(_previewJumpFwdButton, p.jumpForward);
    place(_previewNextButton, p.next);
    place(_previewPrevButton, p.previous);
    place(_previewJumpBackButton, p.jumpBack);
    place(_favoriteButton, p.favorite);
    place(_previewCountLabel, p.countLabel);
    setShown(_previewJumpFwdButton, p.previewJumpsShown);
    setShown(_previewJumpBackButton, p.previewJumpsShown);
    setShown(_favoriteButton, p.favoriteShown);
    place(_previewFilenameLabel, p.fileName);
    setShown(_previewFilenameLabel, true);
    place(_preview, p.preview);
    place(_emptyCircleView, p.emptyCircle);
    place(_emptyIconView, p.emptyIcon);
    place(_emptyTitleLabel, p.emptyTitle);
    place(_emptySubLabel, p.emptySub);
    // These three add to the pane after its main controls are in place; the range bar gets the
    // computed layout itself.
    layoutTestShotBanner(_host.testShotMode());
    layoutFormatTags();
    _host.layoutRangeBar(p, _rightPane->width());
  }
  // Column widths depend on the table's width, so they follow its placement.
  adjustTableColumnWidths();
}

void OrvantaMainWindow::adjustTableColumnWidths() {
  if (_table) _table->layoutNameColumn();
}

// Shows either the drop button or the table, judged by the host's full list and not by the search
// result: a search without matches still shows the table. Colours are set again each time so that
// they follow the theme.
void OrvantaMainWindow::updateEmptyState() {
  const bool hasRows = !rowsOf(_host).empty();
  if (_emptyDropButton) {
    _emptyDropButton->setBorderColor(OrvantaTheme::softBorderColor());
    _emptyDropButton->setTextColor(orvanta_theme_help());
    _emptyDropButton->setVisible(!hasRows);
    _emptyDropButton->update();
  }
  if (_tableScroll) _tableScroll->setVisible(hasRows);
}
