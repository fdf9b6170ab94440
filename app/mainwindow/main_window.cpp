// The main window: built (the panes' own parts are in their files: top_bar,
// list_pane, preview_pane, capture_tags and the others of this folder), its
// look, its events (resizes, the table's presses and tooltips, the frame
// kept on screen) and the control refresh's states applied to the controls.
#include "app/mainwindow/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include "app/mainwindow/names_table_model.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/split_view.h"
#include "kit/symbols.h"
#include "kit/table_view.h"
#include "kit/text_field.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

using namespace orvanta::window_widgets;

namespace {

// None and a value outside the enum both end at the last line and give a default-built colour. The
// switch has no default label, so a compiler that warns about unhandled enum values can point out
// a colour added later.
OrvantaColor paletteColor(OrvantaControlColor c) {
  switch (c) {
    case OrvantaControlColor::Brand: return OrvantaTheme::brandColor();
    case OrvantaControlColor::Green: return OrvantaTheme::greenColor();
    case OrvantaControlColor::Red: return OrvantaTheme::redColor();
    case OrvantaControlColor::Gray: return OrvantaTheme::grayColor();
    case OrvantaControlColor::None: break;
  }
  return {};
}

}  // namespace

// Keeps a reference to the host, which must therefore outlive this object. No widget exists until
// buildUI runs.
OrvantaMainWindow::OrvantaMainWindow(OrvantaMainWindowHost& host) : _host(host) {}

// Observers go first, so no notification reaches this object while its views are coming down. The
// window is held by a QPointer, which turns null if Qt has already destroyed it, so it is not
// deleted twice. Deleting it here in the body means the members eventFilter reads still exist
// while the child widgets send their last events.
OrvantaMainWindow::~OrvantaMainWindow() {
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  if (_window) delete _window.data();
}

QString OrvantaMainWindow::windowTitleForVersion(const QString& displayVersion) {
  return QStringLiteral("Orvanta Tether %1").arg(displayVersion);
}

// The limit is the split view's width less the 360 points kept for the preview: a width of 1280
// lets the divider go to 920. Before the split view exists the width counts as 0 and the limit is
// -360.
double OrvantaMainWindow::constrainMaxCoordinate(double proposed) const {
  const double w = _splitView ? _splitView->width() : 0;
  return std::min(proposed, w - 360);
}

// The order decides who wins when space is short. The 330 minimum is applied first and the
// preview's limit after it, so in a split view 600 wide a proposed 400 passes the minimum and is
// then cut to 240. In one 1280 wide a proposed 700 passes both and is cut to 560 by the last step.
double OrvantaMainWindow::constrainDivider(double proposed) const {
  return constrainSplitPosition(constrainMaxCoordinate(constrainMinCoordinate(proposed)));
}

// Runs in three stages: the views are created and wired, the window is shown and laid out, then
// the host restores its saved state and starts its timers and watches. The flag is set before
// anything else, so a call made from within the build also returns at once.
void OrvantaMainWindow::buildUI() {
  if (_built) return;
  _built = true;
  auto* window = new QMainWindow();
  _window = window;
  window->setWindowTitle(windowTitleForVersion(_host.displayVersion()));
  window->setGeometry(80, 80, 1320, 840);
  window->setMinimumSize(1010, 650);
  _content = new QWidget(window);
  _content->setObjectName(QStringLiteral("orvantaContentView"));
  window->setCentralWidget(_content);
  OrvantaLayer::of(_content)->background = OrvantaTheme::appBackgroundColor();
  // Resizes of the content reach eventFilter through this, which answers them with layoutUI.
  _content->installEventFilter(this);

  _topPanel = new QWidget(_content);
  OrvantaTheme::styleCardView(_topPanel, OrvantaTheme::softPanelColor());
  OrvantaLayer::of(_topPanel)->borderWidth = 0;

  // The off-screen holder of the Tether settings until the Settings window takes them.
  _settingsRootView = new OrvantaSettingsRootView();
  _settingsRootView->resize(360, 744);
  _settingsContent = new QWidget(_settingsRootView);
  // The content starts at 744 - 692 = 52, so its bottom edge meets the bottom of the 744-high root
  // and a 52-point strip stays free above it.
  _settingsContent->setGeometry(0, 744 - 692, 360, 692);

  buildTopBar();
  // The Tether controls' tag buttons (and the top bar's chips).
  rebuildSuffixButtons();

  _statusPanel = new QWidget(_content);
  OrvantaTheme::styleCardView(_statusPanel, OrvantaTheme::softPanelColor());
  _csvLabel = label(QStringLiteral("List: empty"), _statusPanel, orvanta_system_font(11, QFont::Medium),
                    orvanta_theme_help());
  _folderLabel = label(QString(), _statusPanel, orvanta_system_font(11, QFont::Medium), orvanta_theme_help());

  buildCards();
  observeOnlineStatus();
  observeAlbumLineClicks();

  auto& center = OrvantaNotificationCenter::defaultCenter();
  // The callbacks hold a weak pointer to this object's life marker and test it before they touch
  // any member, so one that runs after the object is gone does nothing.
  std::weak_ptr<int> alive = _alive;
  center.addObserver(QStringLiteral("OrvantaOnlineShowSettingsTab"), this, [this, alive](const OrvantaNotification&) {
    if (alive.expired()) return;
    _host.openSettingsWindowAt(3);
  });

  _splitView = new OrvantaSplitView(_content);
  // Once this object is gone the proposed position is handed back unchanged.
  _splitView->setConstrainDivider([this, alive](double p) { return alive.expired() ? p : constrainDivider(p); });
  _leftPane = new QWidget(_splitView);
  _leftPane->resize(560, 600);
  OrvantaTheme::styleCardView(_leftPane, OrvantaTheme::cardBackgroundColor());
  _rightPane = new QWidget(_splitView);
  _rightPane->resize(620, 600);
  OrvantaTheme::styleCardView(_rightPane, OrvantaTheme::cardBackgroundColor());
  // Moving the divider resizes the panes without resizing the content, so each pane is watched
  // too; eventFilter then lays out what is inside them.
  _leftPane->installEventFilter(this);
  _rightPane->installEventFilter(this);

  buildListPane();
  buildPreviewPane();
  wireListActions();
  wireTopBarActions();

  // The status and camera labels move into their cards; the next-image field into its card.
  _cameraStatusLabel->setParent(_cameraCard);
  // Qt hides a widget when its parent changes, so it has to be shown again after the move.
  _cameraStatusLabel->show();
  _statusLabel->setParent(_readinessCard);
  _statusLabel->show();
  _counterField->setParent(_counterCard);
  styleStatusValue(_cameraStatusLabel, OrvantaTheme::orangeColor());
  styleStatusValue(_statusLabel, OrvantaTheme::orangeColor());
  styleCounterField();

  // Shown once its views exist: Qt leaves children added to a shown window hidden.
  keepWindowOnScreen();
  // Installed before show(), so the filter also sees the first Show, Move and Paint events. The
  // frame's margins may become known with any of them.
  window->installEventFilter(this);
  window->show();
  window->raise();
  window->activateWindow();
  // Until this is set, applyAppearance and toggleAppearanceQuick return without doing anything,
  // because the targets they pass on point to views that must exist.
  _layoutReady = true;
  layoutUI();
  // The list pane starts at its built width once the split view has its size.
  if (_leftPane && _splitView) {
    // The 560 is passed through the divider limits because the split view may be too narrow for
    // it: at a width of 900 the preview's share leaves min(560, 540) = 540.
    _leftPane->resize(int(constrainDivider(560)), _splitView->height());
    _splitView->resizeSubviews();
    layoutPaneSubviews();
  }

  // Read before showOnboardingOnFirstLaunch is called below, so it holds the state this launch
  // started with.
  _firstRunThisLaunch = !_host.onboardingShown();
  _host.restoreSavedPaths();
  // Logged after the restore, so the row count and the target folder are those the session really
  // begins with.
  orvanta_field_logf("[Orvanta][LAUNCH] firstRun={} adoptedShoot={} rows={} target={}", int(_firstRunThisLaunch),
                     int(!_firstRunThisLaunch), rowsOf(_host).size(),
                     _host.targetDir().isEmpty() ? std::string("(none)") : ns_to_std(_host.targetDir()));
  _host.updateStorageLabel();
  _storageTimer = new QTimer(this);
  // The first tick comes 15 seconds after the start, which is why the label is also updated
  // directly above.
  _storageTimer->setInterval(15000);
  QObject::connect(_storageTimer, &QTimer::timeout, this, [this] { _host.updateStorageLabel(); });
  _storageTimer->start();
  applyAppearance();
  _host.refreshSuffixChip();
  _host.startUpdateChecks();
  _host.startAutoDetectTimer();
  _host.startUsbCameraWatch();
  _host.showOnboardingOnFirstLaunch();
  _host.askResumeOrNewShootIfNeeded();
  // What the saved-path restore rebuilds: the display rows, titles and the empty state.
  applySearchFilter();
  updateNameColumnCount();
  updateEmptyState();
}

// Made anew for every look change and not stored: the view pointers and listHasRows are a snapshot
// of the moment of the call, while the callbacks act on the window as it is when they run.
OrvantaAppearanceTargets OrvantaMainWindow::appearanceTargets() {
  OrvantaAppearanceTargets t;
  // The theme's "window" is the content widget, not the QMainWindow around it.
  t.window = _content;
  t.topPanel = _topPanel;
  t.statusPanel = _statusPanel;
  t.leftPane = _leftPane;
  t.rightPane = _rightPane;
  t.storageCard = _storageCard;
  t.cloudCard = _cloudCard;
  t.cameraCard = _cameraCard;
  t.readinessCard = _readinessCard;
  t.counterCard = _counterCard;
  t.brandName = _brandName;
  t.stageCard = _stageCard;
  t.stageCardTitle = _stageCardTitle;
  t.cameraCardTitle = _cameraCardTitle;
  t.readinessCardTitle = _readinessCardTitle;
  t.counterCardTitle = _counterCardTitle;
  t.preview = _preview;
  t.previewFilenameLabel = _previewFilenameLabel;
  t.csvLabel = _csvLabel;
  t.folderLabel = _folderLabel;
  t.storageTitleLabel = _storageTitleLabel;
  t.searchField = _searchField;
  t.addSearchButton = _addSearchButton;
  t.clearSearchButton = _clearSearchButton;
  t.exportButton = _exportButton;
  t.importFoldersButton = _importFoldersButton;
  t.table = _table;
  t.listHasRows = !rowsOf(_host).empty();
  std::weak_ptr<int> alive = _alive;
  t.updateFilterButton = [this, alive] {
    if (!alive.expired()) updateFilterButton();
  };
  t.styleCounterField = [this, alive] {
    if (!alive.expired()) styleCounterField();
  };
  t.refreshPauseButtons = [this, alive] {
    if (!alive.expired()) refreshPauseButtons();
  };
  t.refreshReadyStatusIfIdle = [this, alive] {
    if (!alive.expired()) _host.refreshReadyStatusIfIdle();
  };
  t.updateStorageLabel = [this, alive] {
    if (!alive.expired()) _host.updateStorageLabel();
  };
  t.updateControls = [this, alive] {
    if (!alive.expired()) _host.updateControls();
  };
  t.refreshStageChip = [this, alive] {
    if (!alive.expired()) _host.refreshStageChip();
  };
  t.layoutUI = [this, alive] {
    if (!alive.expired()) layoutUI();
  };
  t.reloadTable = [this, alive] {
    if (alive.expired()) return;
    // Set before the reload, so the rows are redrawn with the selection colour of the current
    // look.
    if (_table) _table->setOrvantaSelectionColor(OrvantaTheme::tableSelectionColor());
    reloadTable();
  };
  return t;
}

void OrvantaMainWindow::applyAppearance() {
  if (!_layoutReady) return;
  // The theme switches first; the selection colour, the pencil and the empty state below are then
  // drawn from the new look.
  OrvantaTheme::applyAppearance(OrvantaPreferences::standard(), appearanceTargets());
  if (_table) _table->setOrvantaSelectionColor(OrvantaTheme::tableSelectionColor());
  // The note field's pencil is drawn in the look's help colour.
  if (_noteField) setNotePlaceholder(_noteField->placeholderText());
  updateEmptyState();
}

// Unlike applyAppearance, this sets no selection colour itself; the reloadTable callback in the
// targets is where that happens.
void OrvantaMainWindow::toggleAppearanceQuick() {
  if (!_layoutReady) return;
  OrvantaTheme::toggleAppearanceQuick(OrvantaPreferences::standard(), appearanceTargets());
  if (_noteField) setNotePlaceholder(_noteField->placeholderText());
}

// Writes these five fields and leaves the others as the caller filled them. The cast is there
// because rowsOf is given a non-const host; the rows are just asked whether they are empty.
void OrvantaMainWindow::fillControlInputs(OrvantaControlInputs& in) const {
  in.previewShown = !_currentPreviewPath.isEmpty();
  in.previewIndex = _previewIndex;
  in.previewCount = _previewImagePaths.size();
  in.searchActive = isSearchActive();
  in.listHasRows = !rowsOf(const_cast<OrvantaMainWindowHost&>(_host)).empty();
}

// Each row names one control and its wanted state. The tag buttons and the counter field are
// handled apart, since the first is a whole group and the second is no button; the other rows are
// resolved to a button and styled. A row whose button does not exist yet is skipped, so this may
// run before the Settings window has supplied its controls.
void OrvantaMainWindow::applyControlStates(const std::vector<OrvantaControlRow>& rows) {
  auto buttonFor = [this](const OrvantaControlRow& r) -> QAbstractButton* {
    switch (r.control) {
      case OrvantaControl::GearButton: return _gearButton;
      case OrvantaControl::AppearanceButton: return _appearanceToggleButton;
      case OrvantaControl::FavoriteButton: return _favoriteButton;
      case OrvantaControl::AddSearchButton: return _addSearchButton;
      case OrvantaControl::ClearSearchButton: return _clearSearchButton;
      case OrvantaControl::ExportButton: return _exportButton;
      case OrvantaControl::PreviewPrevButton: return _previewPrevButton;
      case OrvantaControl::PreviewNextButton: return _previewNextButton;
      case OrvantaControl::PreviewJumpBackButton: return _previewJumpBackButton;
      case OrvantaControl::PreviewJumpFwdButton: return _previewJumpFwdButton;
      case OrvantaControl::PreviewRevealButton: return _previewRevealButton;
      case OrvantaControl::LatestButton: return _latestButton;
      case OrvantaControl::SuffixManageButton: return _suffixManageButton;
      // The Settings window's controls are looked up by kind and index, so several controls can
      // share one kind. With no lookup set the result is null and the row is skipped.
      default: return _settingsControlFor ? _settingsControlFor(r.control, r.index) : nullptr;
    }
  };
  for (const auto& r : rows) {
    if (r.control == OrvantaControl::SuffixButtons) {
      for (OrvantaSuffixChip* b : _suffixButtons) b->setEnabled(r.enabled);
      restyleSuffixButtons();
      // The top bar's chips take the look too (their fill is decided when styled).
      restyleSuffixBarChips();
      continue;
    }
    if (r.control == OrvantaControl::CounterField) {
      if (_counterField) _counterField->setEnabled(r.enabled);
      styleCounterField();
      continue;
    }
    QAbstractButton* b = buttonFor(r);
    if (!b) continue;
    switch (r.style) {
      case OrvantaControlStyle::Button:
      case OrvantaControlStyle::SmallButton:
        styleButton(b, std_to_ns(r.title), paletteColor(r.color), r.enabled,
                    r.style == OrvantaControlStyle::SmallButton ? 11 : 13);
        break;
      case OrvantaControlStyle::Icon:
        styleIconButton(b, std_to_ns(r.symbol), std_to_ns(r.fallback), paletteColor(r.color), r.enabled);
        break;
      case OrvantaControlStyle::None:
        // With no style given the button keeps its present look and just its enabled state
        // changes.
        b->setEnabled(r.enabled);
        break;
    }
    // A row without a tooltip leaves the present one in place, while a row with an empty text
    // clears it.
    if (r.tooltip) b->setToolTip(std_to_ns(*r.tooltip));
    // The shown flag is obeyed for this button alone; for other controls it has no effect here.
    if (r.control == OrvantaControl::ClearSearchButton) b->setVisible(r.shown);
  }
  // A field being typed into keeps its editing look.
  for (OrvantaTextField* f : {_searchField, _noteField}) {
    if (!f || f->isEditing()) continue;
    styleTextFieldBox(f);
    f->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  updateFilterButton();
}

void OrvantaMainWindow::updateControls(const OrvantaControlInputs& in) {
  _host.refreshBackupButton();
  restyleVoiceToggle();
  applyControlStates(orvantaControlStates(in));
  // The empty preview shows while no photo is.
  const bool image = _preview && !_preview->image().isNull();
  // A preview view that does not exist counts as no photo, so the empty state shows then too.
  setShown(_emptyCircleView, !image);
  setShown(_emptyTitleLabel, !image);
  setShown(_emptySubLabel, !image);
  // The colours are read from the theme again at each refresh without a photo. While a photo
  // covers the empty state this work is skipped, and a changed look is caught up with at the first
  // refresh after the photo goes.
  if (!image) {
    if (_emptyCircleView) {
      OrvantaLayer::of(_emptyCircleView)->borderColor = OrvantaTheme::softBorderColor();
      _emptyCircleView->update();
    }
    if (_emptyIconView)
      if (auto img = symbolImage(QStringLiteral("camera"), 28, orvanta_theme_help())) _emptyIconView->setPixmap(img->pixmap());
    orvanta_set_text_color(_emptyTitleLabel, OrvantaTheme::primaryTextColor());
    orvanta_set_text_color(_emptySubLabel, orvanta_theme_help());
  }
  if (_table) _table->setEnabled(true);
  updateEmptyState();
  updateNameColumnCount();
  rebuildNoteTooltips();
}

void OrvantaMainWindow::keepWindowOnScreen() {
  // Returning here leaves _frameFitted as it was, so a window that starts maximised can still be
  // fitted after it is restored.
  if (!_window || (_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
  QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // This rectangle leaves out the window manager's frame, so the margins are passed beside it:
  // with a title bar of 30, a window at y = 80 has its frame's top at 50.
  const QRect g = _window->geometry();
  const QMargins m = _window->windowHandle() ? _window->windowHandle()->frameMargins() : QMargins();
  const OrvantaScreenRect r = orvantaFitWindowToArea(
      {g.x(), g.y(), g.width(), g.height()}, {m.left(), m.top(), m.right(), m.bottom()},
      {area.x(), area.y(), area.width(), area.height()}, _window->minimumWidth(), _window->minimumHeight());
  // Setting the geometry sends Move and Resize events that come back through eventFilter while
  // _frameFitted may still be false. The comparison ends that round: a rectangle that already fits
  // is not set again.
  if (QRect(r.x, r.y, r.w, r.h) != g) _window->setGeometry(r.x, r.y, r.w, r.h);
  // Empty margins mean the frame is not known yet, so the flag stays false and eventFilter keeps
  // looking. Once real margins were used it turns true, and later moves by the user are not
  // corrected.
  _frameFitted = !m.isNull();
}

// One filter serves the window, the content, both panes and the table's viewport, told apart by
// the watched object. Tooltips over the table and left presses on a heading are swallowed by
// returning true; other events go on to their widget after the work here.
bool OrvantaMainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The window manager tells the frame's size only once the window is on
  // screen: the window is kept inside the screen again then, once. A window
  // manager that frames the window where it stands sends no move, so the
  // first activation and paint are asked too.
  if (watched == _window.data() && !_frameFitted &&
      (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize ||
       event->type() == QEvent::WindowActivate || event->type() == QEvent::Paint) &&
      _window->windowHandle() && !_window->windowHandle()->frameMargins().isNull())
    keepWindowOnScreen();
  if (event->type() == QEvent::Resize) {
    if (watched == _content) layoutUI();
    else if (watched == _leftPane || watched == _rightPane) layoutPaneSubviews();
  }
  // The event type first: while the table is torn down its viewport's events
  // still come here, and a half-destroyed table cannot be asked for its viewport.
  // No cell shows a tooltip of its own; the pencil shows the note.
  if (event->type() == QEvent::ToolTip && _table && watched == _table->viewport()) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString note = noteTooltipAt(help->pos());
    // Without this a note already on screen could stay up after the pointer moved off its pencil.
    if (note.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), note, _table->viewport());
    return true;
  }
  // Qt reports the second press of a double click as MouseButtonDblClick, not as a press. If it
  // were left out, the release that follows would find the column and row already cleared.
  if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) && _table &&
      watched == _table->viewport()) {
    // Remembered before the table handles the press (a click during a search rebuilds the rows).
    const auto* m = static_cast<QMouseEvent*>(event);
    const QModelIndex i = _table->indexAt(m->position().toPoint());
    // A heading cannot be selected, and a click on it keeps the selection as
    // it was (Qt would clear it).
    if (m->button() == Qt::LeftButton && i.isValid() && _display.isHeadingDisplayRow(i.row())) {
      // The release that follows a press on a heading then reports an empty column and row -1, not
      // those of an earlier click.
      _pressedColumn.clear();
      _pressedModelRow = -1;
      return true;
    }
    const QStringList& cols = _tableModel->columnIdentifiers();
    // A press below the last row, or in a column without an identifier, leaves the column empty.
    // The row is stored as a model row, since display rows can shift when the list is rebuilt.
    _pressedColumn = i.isValid() && i.column() < cols.size() ? cols[i.column()] : QString();
    _pressedModelRow = i.isValid() ? long(_display.modelRowForDisplayRow(i.row())) : -1;
  }
  if (event->type() == QEvent::MouseButtonRelease && _table && watched == _table->viewport() &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The click belongs to where the button went down: pressing on model row 5 and releasing over
    // another row still reports row 5. Both values are cleared afterwards, so a release without a
    // press of its own cannot repeat the last click.
    tableClickedOn(_pressedColumn, _pressedModelRow);
    _pressedColumn.clear();
    _pressedModelRow = -1;
  }
  return QObject::eventFilter(watched, event);
}
