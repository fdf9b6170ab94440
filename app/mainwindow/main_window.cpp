#include "app/mainwindow/main_window.h"
#include "stagecall/core/performer.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QHelpEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QDir>

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/split_view.h"
#include "kit/switch.h"
#include "kit/symbols.h"
#include "kit/table_view.h"
#include "kit/text_field.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "app/mainwindow/counter_text.h"
#include "app/mainwindow/name_cells.h"
#include "app/mainwindow/names_table_model.h"
#include "list/name_order.h"
#include "platform/mainloop/main_queue.h"
#include "tether/core/paths.h"
#include "tether/core/person_folders.h"
#include "tether/core/photo_formats.h"
#include "tether/filing/photo_preview.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace {

void place(QWidget* w, const OrvantaRect& r) {
  if (w) orvanta_set_frame(w, QRectF(r.x, r.y, r.w, r.h));
}

void setShown(QWidget* w, bool shown) {
  if (w) w->setVisible(shown);
}

QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

OrvantaLabel* label(const QString& text, QWidget* parent, const QFont& font, const OrvantaColor& color,
                    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  OrvantaLabel* l = makeLabel(text, parent);
  l->setFont(font);
  if (color) l->setTextColor(color);
  l->setAlignment(align);
  return l;
}

QWidget* card(QWidget* parent) {
  auto* c = new QWidget(parent);
  OrvantaTheme::styleCardView(c, OrvantaTheme::cardBackgroundColor());
  return c;
}

// A card's value: shrinks its text to fit, then truncates the tail.
OrvantaFitCell* fitValue(const QString& text, QWidget* parent, const QFont& font, const OrvantaColor& color,
                         Qt::Alignment align) {
  auto* v = new OrvantaFitCell(parent);
  v->setFont(font);
  v->setText(text);
  if (color) v->setTextColor(color);
  v->setAlignment(align);
  return v;
}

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

QPushButton* plainButton(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setFlat(true);
  b->setText(QString());
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
  return b;
}

// A press on a card's title, value or bar goes to the card's click target
// underneath (with the moves and release that follow), so the whole card
// answers a click; the card's own buttons and switch keep theirs, and the
// labels keep their tooltips. Labels would otherwise take the press to
// select their text, and a press none takes goes to the card, not to the
// target beside it.
class CardClickForwarder : public QObject {
 public:
  CardClickForwarder(QWidget* card, QAbstractButton* hit) : QObject(card), _card(card), _hit(hit) {
    card->installEventFilter(this);
    for (QWidget* child : card->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) watch(child);
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == _card && e->type() == QEvent::ChildAdded)
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) watch(child);
    const QEvent::Type t = e->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick &&
        t != QEvent::MouseMove)
      return false;
    auto* me = static_cast<QMouseEvent*>(e);
    auto* from = qobject_cast<QWidget*>(watched);
    if (!from || keepsItsClicks(from) || (t == QEvent::MouseMove && me->buttons() == Qt::NoButton)) return false;
    // What reaches the card itself was left by a child under the pointer (a
    // switch's release, the target's own release): it stays the child's.
    if (from == _card)
      for (QWidget* under = _card->childAt(me->position().toPoint()); under && under != _card;
           under = under->parentWidget())
        if (keepsItsClicks(under)) return false;
    if (_forwarding || !_hit || !_hit->isEnabled() || !_hit->isVisible()) return false;
    QMouseEvent forwarded(t, _hit->mapFromGlobal(me->globalPosition()), me->scenePosition(), me->globalPosition(),
                          me->button(), me->buttons(), me->modifiers(), me->pointingDevice());
    _forwarding = true;
    QCoreApplication::sendEvent(_hit, &forwarded);
    _forwarding = false;
    return true;
  }

 private:
  // Asked at each press, not when the child is added: a child is announced
  // from its base class's constructor, before it is a button.
  bool keepsItsClicks(QWidget* w) const {
    return w == _hit || qobject_cast<QAbstractButton*>(w) || qobject_cast<OrvantaGreenSwitch*>(w) ||
           qobject_cast<QLineEdit*>(w);
  }
  void watch(QWidget* child) {
    if (child != _hit) child->installEventFilter(this);
  }
  QWidget* _card;
  QPointer<QAbstractButton> _hit;
  bool _forwarding = false;  // an ignored forwarded event comes back through the card
};

QLabel* imageView(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setScaledContents(false);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

QLabel* bareText(const QString& text, QWidget* parent, const QFont& font) {
  auto* l = new OrvantaLabel(text, parent);
  l->setFont(font);
  l->setAlignment(Qt::AlignCenter);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}

// The localized, case-insensitive order of names; each name's collation key
// is made once and kept across rebuilds (main thread only).
std::vector<int64_t> localizedNameRanks(const std::vector<std::string_view>& names) {
  static OrvantaLocalizedNameOrder order;
  return order.ranks(names);
}

std::vector<OrvantaDisplayRow>& rowsOf(OrvantaMainWindowHost& h) { return h.rows(); }

}  // namespace

OrvantaMainWindow::OrvantaMainWindow(OrvantaMainWindowHost& host) : _host(host) {}

OrvantaMainWindow::~OrvantaMainWindow() {
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  if (_window) delete _window.data();
}

QString OrvantaMainWindow::windowTitleForVersion(const QString& displayVersion) {
  return QStringLiteral("Orvanta Tether %1").arg(displayVersion);
}

QPushButton* OrvantaMainWindow::orvanta_card_hit(QWidget* cardView, std::function<void()> action, int tag) {
  if (!cardView) return nullptr;
  auto* b = plainButton(cardView);
  b->setProperty("orvantaTag", tag);
  QObject::connect(b, &QPushButton::clicked, b, [action] {
    if (action) action();
  });
  b->lower();
  new CardClickForwarder(cardView, b);
  return b;
}

double OrvantaMainWindow::constrainMaxCoordinate(double proposed) const {
  const double w = _splitView ? _splitView->width() : 0;
  return std::min(proposed, w - 360);
}

double OrvantaMainWindow::constrainDivider(double proposed) const {
  return constrainSplitPosition(constrainMaxCoordinate(constrainMinCoordinate(proposed)));
}

// ---------------------------------------------------------------- build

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
  _content->installEventFilter(this);

  _topPanel = new QWidget(_content);
  OrvantaTheme::styleCardView(_topPanel, OrvantaTheme::softPanelColor());
  OrvantaLayer::of(_topPanel)->borderWidth = 0;

  // The off-screen holder of the Tether settings until the Settings window takes them.
  _settingsRootView = new OrvantaSettingsRootView();
  _settingsRootView->resize(360, 744);
  _settingsContent = new QWidget(_settingsRootView);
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
  std::weak_ptr<int> alive = _alive;
  center.addObserver(QStringLiteral("OrvantaOnlineShowSettingsTab"), this, [this, alive](const OrvantaNotification&) {
    if (alive.expired()) return;
    _host.openSettingsWindowAt(3);
  });

  _splitView = new OrvantaSplitView(_content);
  _splitView->setConstrainDivider([this, alive](double p) { return alive.expired() ? p : constrainDivider(p); });
  _leftPane = new QWidget(_splitView);
  _leftPane->resize(560, 600);
  OrvantaTheme::styleCardView(_leftPane, OrvantaTheme::cardBackgroundColor());
  _rightPane = new QWidget(_splitView);
  _rightPane->resize(620, 600);
  OrvantaTheme::styleCardView(_rightPane, OrvantaTheme::cardBackgroundColor());
  _leftPane->installEventFilter(this);
  _rightPane->installEventFilter(this);

  buildListPane();
  buildPreviewPane();
  wireListActions();
  wireTopBarActions();

  // The status and camera labels move into their cards; the next-image field into its card.
  _cameraStatusLabel->setParent(_cameraCard);
  _cameraStatusLabel->show();
  _statusLabel->setParent(_readinessCard);
  _statusLabel->show();
  _counterField->setParent(_counterCard);
  styleStatusValue(_cameraStatusLabel, OrvantaTheme::orangeColor());
  styleStatusValue(_statusLabel, OrvantaTheme::orangeColor());
  styleCounterField();

  // Shown once its views exist: Qt leaves children added to a shown window hidden.
  keepWindowOnScreen();
  window->installEventFilter(this);
  window->show();
  window->raise();
  window->activateWindow();
  _layoutReady = true;
  layoutUI();
  // The list pane starts at its built width once the split view has its size.
  if (_leftPane && _splitView) {
    _leftPane->resize(int(constrainDivider(560)), _splitView->height());
    _splitView->resizeSubviews();
    layoutPaneSubviews();
  }

  _firstRunThisLaunch = !_host.onboardingShown();
  _host.restoreSavedPaths();
  orvanta_field_logf("[Orvanta][LAUNCH] firstRun={} adoptedShoot={} rows={} target={}", int(_firstRunThisLaunch),
                     int(!_firstRunThisLaunch), rowsOf(_host).size(),
                     _host.targetDir().isEmpty() ? std::string("(none)") : ns_to_std(_host.targetDir()));
  _host.updateStorageLabel();
  _storageTimer = new QTimer(this);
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

void OrvantaMainWindow::buildTopBar() {
  _brandTile = imageView(_topPanel);
  _brandTile->setScaledContents(true);
  {
    const QString dir = orvanta_kit_resources_dir();
    for (const char* name : {"orvanta_tether_tile.png", "orvanta_tether_icon.png"}) {
      QPixmap pm(dir + QStringLiteral("/") + QLatin1String(name));
      if (!pm.isNull()) {
        _brandTile->setPixmap(pm);
        break;
      }
    }
  }
  _brandTile->setToolTip(QStringLiteral("Orvanta Tether"));
  _brandName = label(QStringLiteral("Orvanta Tether"), _topPanel, orvanta_bold_system_font(15),
                     OrvantaTheme::primaryTextColor());
  _brandSub = label(QString(), _topPanel, orvanta_system_font(11), orvanta_theme_help());
  _brandSub->setElideMode(Qt::ElideMiddle);
  _brandChevron = imageView(_topPanel);
  if (auto img = symbolImage(QStringLiteral("chevron.down"), 8, orvanta_theme_help()))
    _brandChevron->setPixmap(img->pixmap());
  _brandChevron->hide();
  _brandSubIcon = imageView(_topPanel);
  _brandSubIcon->hide();
  _brandSubHit = plainButton(_topPanel);
  _brandSubHit->setAccessibleName(QStringLiteral("Events / Albums"));
  _brandSubHit->setAccessibleDescription(QStringLiteral("Choose the album for this shoot, or resume a previous shoot."));
  _brandSubHit->hide();
  _brandRefreshButton = plainButton(_topPanel);
  if (auto img = symbolImage(QStringLiteral("arrow.clockwise"), 10, orvanta_theme_help()))
    _brandRefreshButton->setIcon(img->pixmap());
  else
    _brandRefreshButton->setText(qs("↻"));
  _brandRefreshButton->setToolTip(QStringLiteral("Refresh from Orvanta Media"));
  _brandRefreshButton->setAccessibleName(QStringLiteral("Refresh from Orvanta Media"));
  _brandRefreshButton->setAccessibleDescription(QString::fromUtf8(
      "Reads this album's Event Data and Veriz Arad again, and pulls the list when Orvanta Media's has changed."));
  _brandRefreshButton->hide();
  _brandRefreshSpinner = new OrvantaSpinner(_topPanel);
  _brandRefreshSpinner->hide();

  _gearButton = makeButton(qs("⚙"), [this](OrvantaButton*) { _host.toggleSettingsPopover(); }, _topPanel);
  _gearButton->setToolTip(qs("Settings — target & backup folders, destination, tags, appearance, reset"));
  applySymbol(QStringLiteral("gearshape.fill"), qs("⚙"), _gearButton, 17, OrvantaColor::fixed(Qt::white));
  _appearanceToggleButton = makeButton(QString(), [this](OrvantaButton*) { toggleAppearanceQuick(); }, _topPanel);
  _appearanceToggleButton->setToolTip(QStringLiteral("Switch between light and dark mode"));
  buildVoiceBar();

  _counterField = new QLineEdit(QStringLiteral("1"), _topPanel);
  styleCounterField();
  QObject::connect(_counterField, &QLineEdit::textEdited, this, [this] { counterTextChanged(); });
}

void OrvantaMainWindow::buildCards() {
  const QFont title10 = orvanta_bold_system_font(10);
  const OrvantaColor help = orvanta_theme_help();
  _cameraStatusLabel = fitValue(qs("● —"), _topPanel, orvanta_bold_system_font(13), OrvantaTheme::orangeColor(),
                                Qt::AlignLeft | Qt::AlignVCenter);
  _cameraStatusLabel->setToolTip(QStringLiteral("Live camera connection status"));

  _storageCard = card(_topPanel);
  _storageCardHit = orvanta_card_hit(_storageCard, [] {}, 0);
  _storageTitleLabel = label(QStringLiteral("Computer Storage"), _storageCard, title10, help, Qt::AlignCenter);
  _storageValueLabel = fitValue(QStringLiteral("Checking..."), _storageCard, orvanta_bold_system_font(15),
                                OrvantaTheme::greenColor(), Qt::AlignCenter);
  _storageLabel = _storageValueLabel;
  _storageBarTrack = new QWidget(_storageCard);
  OrvantaLayer::of(_storageBarTrack)->cornerRadius = 1.5;
  _storageBarFill = new QWidget(_storageBarTrack);
  OrvantaLayer::of(_storageBarFill)->cornerRadius = 1.5;

  buildBackupCardForLeg(1);
  buildBackupCardForLeg(2);

  _cloudCard = card(_topPanel);
  _cloudCardTitle = label(QStringLiteral("Orvanta Media"), _cloudCard, title10, help, Qt::AlignCenter);
  _cloudCardValue = fitValue(qs("—"), _cloudCard, orvanta_bold_system_font(15), help, Qt::AlignCenter);
  _cloudBarTrack = new QWidget(_cloudCard);
  OrvantaLayer::of(_cloudBarTrack)->cornerRadius = 1.5;
  _cloudBarTrack->hide();
  _cloudBarFill = new QWidget(_cloudBarTrack);
  OrvantaLayer::of(_cloudBarFill)->cornerRadius = 1.5;
  _cloudCardHit = plainButton(_cloudCard);
  new CardClickForwarder(_cloudCard, _cloudCardHit);
  _cloudCardHit->setToolTip(QStringLiteral("Sign in and pick an album in Orvanta Media settings."));
  _cloudPauseButton = makeButton(QString(), [](OrvantaButton*) {}, _cloudCard);
  _cloudPauseButton->setToolTip(QStringLiteral("Pause / resume Orvanta Media uploads"));

  _stageCard = card(_topPanel);
  _stageCard->hide();
  _stageCardTitle = label(QStringLiteral("Veriz Arad"), _stageCard, title10, help);
  _stageCardValue = fitValue(qs("—"), _stageCard, orvanta_bold_system_font(12), help, Qt::AlignLeft | Qt::AlignVCenter);
  _stageCardIcon = imageView(_stageCard);
  _stageCardHit = plainButton(_stageCard);
  new CardClickForwarder(_stageCard, _stageCardHit);
  _stageCardSwitch = new OrvantaGreenSwitch(_stageCard);
  _stageCardSwitch->setOnColor(OrvantaTheme::greenColor());
  // The whole card answers a click, its texts and icon too; the switch is its own.
  for (QWidget* v : {static_cast<QWidget*>(_stageCardTitle), static_cast<QWidget*>(_stageCardValue),
                     static_cast<QWidget*>(_stageCardIcon)})
    v->setAttribute(Qt::WA_TransparentForMouseEvents);
  {
    std::weak_ptr<int> alive = _alive;
    connect(_stageCardHit, &QAbstractButton::clicked, this, [this, alive] {
      if (!alive.expired()) _host.stageChipClicked();
    });
    _stageCardSwitch->setAction([this, alive](OrvantaGreenSwitch*) {
      if (!alive.expired()) _host.stageCardSwitchToggled();
    });
  }
  // The Veriz Arad chip among the path chips; it keeps no room while the
  // card exists.
  _stageChip = fitValue(QString(), _statusPanel, orvanta_semibold_system_font(10), help, Qt::AlignCenter);
  OrvantaLayer::of(_stageChip)->cornerRadius = 8;
  _stageChip->hide();
  _stageChipHit = plainButton(_statusPanel);
  _stageChipHit->hide();
  {
    std::weak_ptr<int> alive = _alive;
    connect(_stageChipHit, &QAbstractButton::clicked, this, [this, alive] {
      if (!alive.expired()) _host.stageChipClicked();
    });
  }

  _cameraCard = card(_topPanel);
  _cameraCardTitle = label(QStringLiteral("Camera"), _cameraCard, title10, help, Qt::AlignCenter);
  _cameraRefreshButton = makeButton(QString(), [](OrvantaButton*) {}, _cameraCard);
  _cameraRefreshButton->setToolTip(QStringLiteral("Reconnect the camera now"));
  _testShotButton = makeButton(QString(), [this](OrvantaButton*) {
    _host.setTestShotMode(!_host.testShotMode(), QStringLiteral("the test button"));
  }, _cameraCard);
  _testShotButton->setToolTip(QStringLiteral("Test shot: photos go to the preview only, nowhere else"));
  _testShotButton->setAccessibleName(QStringLiteral("Test shot mode"));

  _readinessCard = card(_topPanel);
  _readinessCardTitle = label(QStringLiteral("Status"), _readinessCard, title10, help, Qt::AlignCenter);
  _statusLabel = fitValue(qs("● Ready"), _topPanel, orvanta_bold_system_font(12), OrvantaTheme::orangeColor(),
                          Qt::AlignCenter);

  _counterCard = card(_topPanel);
  _counterCard->hide();
  _counterCardTitle = label(qs("✎ Next Image #"), _counterCard, title10, help, Qt::AlignCenter);
  _counterCardTitle->setToolTip(qs("Editable — click the number to set it"));
  _counterResetButton = makeButton(QString(), [](OrvantaButton*) {}, _counterCard);
  _counterResetButton->setToolTip(QStringLiteral("Reset the image number"));
}

void OrvantaMainWindow::buildBackupCardForLeg(long leg) {
  BackupCardViews* b = backupCard(leg);
  if (!b) return;
  const QString name = leg == 1 ? QStringLiteral("Backup") : QStringLiteral("Backup 2");
  b->card = card(_topPanel);
  b->hit = orvanta_card_hit(b->card, [this, leg] { _host.backupCardClicked(leg); }, int(leg));
  b->title = label(name, b->card, orvanta_bold_system_font(10), orvanta_theme_help(), Qt::AlignCenter);
  b->value = fitValue(qs("—"), b->card, orvanta_bold_system_font(15), OrvantaTheme::greenColor(), Qt::AlignCenter);
  b->barTrack = new QWidget(b->card);
  OrvantaLayer::of(b->barTrack)->cornerRadius = 1.5;
  b->barTrack->hide();
  b->barFill = new QWidget(b->barTrack);
  OrvantaLayer::of(b->barFill)->cornerRadius = 1.5;
  b->pauseButton = makeButton(QString(), [this, leg](OrvantaButton*) { _host.backupPauseClicked(leg); }, b->card);
  b->pauseButton->setProperty("orvantaTag", int(leg));
  b->pauseButton->setToolTip(QStringLiteral("Pause / resume %1 copying").arg(name.toLower()));
  b->reconnectButton = makeButton(QString(), [this, leg](OrvantaButton*) { _host.backupReconnectClicked(leg); }, b->card);
  b->reconnectButton->setProperty("orvantaTag", int(leg));
  b->reconnectButton->hide();
  b->card->setVisible(_host.backupShowsCard(leg));
}

void OrvantaMainWindow::buildListPane() {
  std::weak_ptr<int> alive = _alive;
  _searchField = new OrvantaTextField(_leftPane);
  _searchField->setPlaceholderText(QStringLiteral("Search by name..."));
  styleTextFieldBox(_searchField);
  _searchField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QObject::connect(_searchField, &QLineEdit::textEdited, this, [this] { searchTextChanged(); });
  _addSearchButton = makeButton(QStringLiteral("+"), [](OrvantaButton*) {}, _leftPane);
  _addSearchButton->setToolTip(QStringLiteral("Add the search text as a new name"));
  _clearSearchButton = makeButton(qs("×"), [this](OrvantaButton*) { clearSearch(); }, _leftPane);
  _clearSearchButton->setToolTip(QStringLiteral("Clear the search and go back to the highlighted name"));
  _clearSearchButton->hide();
  const char* tabs[] = {"All", "Flagged", "Notes"};
  const char* tips[] = {nullptr, "Only names with a segment flag", "Only names with a note"};
  for (int i = 0; i < 3; ++i) {
    auto* b = makeButton(QLatin1String(tabs[i]), [this](OrvantaButton* s) { tabClicked(s->property("orvantaTag").toInt()); },
                         _leftPane);
    b->setProperty("orvantaTag", i);
    if (tips[i]) b->setToolTip(QLatin1String(tips[i]));
    _tabButtons.push_back(b);
  }
  _syncTabButton = makeButton(QStringLiteral("Sync"), [this](OrvantaButton*) { tabClicked(3); }, _leftPane);
  _syncTabButton->setProperty("orvantaTag", 3);
  _syncTabButton->setToolTip(
      qs("Backup and Orvanta Media status per name — hover a cell for the reason behind any mismatch"));
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QStringLiteral("OrvantaOnlineSyncStatus"), this, [this, alive](const OrvantaNotification& n) {
        if (alive.expired()) return;
        const QVariant folders = n.userInfo.value(QStringLiteral("folders"));
        _onlineSyncFolders = folders.typeId() == QMetaType::QVariantMap ? folders.toMap() : QVariantMap();
        _onlineSyncFoldersTags.reset();
        _onlineSyncConfigured = n.userInfo.value(QStringLiteral("configured")).toBool();
        refreshSyncCells();
      });
  _itemsCountLabel = label(QString(), _leftPane, orvanta_system_font(12), orvanta_theme_help(),
                           Qt::AlignRight | Qt::AlignVCenter);
  _itemsCountLabel->setElideMode(Qt::ElideMiddle);
  // White on the light look's deep orange; the dark look's orange is light,
  // and takes the dark ink the contrast rule picks.
  const OrvantaColor orange = OrvantaTheme::orangeColor();
  const OrvantaColor onOrange = OrvantaColor::dynamic(QStringLiteral("OrvantaOnWarning"),
                                                      orvanta_contrast_title_color(orange.resolve(false)),
                                                      orvanta_contrast_title_color(orange.resolve(true)));
  _notReviewedBanner = label(QString(), _leftPane, orvanta_semibold_system_font(11), onOrange);
  _notReviewedBanner->setWordWrap(true);
  _notReviewedBanner->setContentsMargins(6, 2, 6, 2);  // the text keeps off the rounded edge
  OrvantaLayer::of(_notReviewedBanner)->background = OrvantaTheme::orangeColor();
  OrvantaLayer::of(_notReviewedBanner)->cornerRadius = 6;
  _notReviewedBanner->hide();
  _noteField = new OrvantaTextField(_leftPane);
  styleTextFieldBox(_noteField);
  _noteField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QObject::connect(_noteField, &QLineEdit::textEdited, this, [this] { noteTextChanged(); });
  setNotePlaceholder(qs("Note for the selected name — saves automatically"));
  _exportButton = makeButton(QStringLiteral("Export"), [](OrvantaButton*) {}, _leftPane);
  _exportButton->setToolTip(QStringLiteral("Export the whole list (names and notes) to a CSV file"));

  _table = new OrvantaTableView(_leftPane);
  _tableModel = new OrvantaNamesTableModel(*this);
  _tableModel->setParent(_table);
  _table->setModel(_tableModel);
  _table->horizontalHeader()->setSectionsMovable(false);
  _table->setAlternatingRowColors(false);
  _table->setShowGrid(false);
  OrvantaLayer::of(_table)->background = OrvantaTheme::cardBackgroundColor();
  _table->setOrvantaSelectionColor(OrvantaTheme::tableSelectionColor());
  _table->setOrvantaNoteForRow([this, alive](long row) -> QString {
    if (alive.expired()) return {};
    const long m = _display.modelRowForDisplayRow(row);
    const auto& rows = rowsOf(_host);
    if (m < 0 || m >= long(rows.size()) || rows[size_t(m)].size() < 2) return {};
    return std_to_ns(rows[size_t(m)][1]);
  });
  _table->setItemDelegate(new OrvantaNamesCellDelegate(*this, _table));
  _table->setOrvantaNoteIconRectForRow([this, alive](long row) -> QRectF {
    if (alive.expired()) return {};
    return noteIconRectForDisplayRow(row);
  });
  _table->setOrvantaSyncTipForRowPoint([this, alive](long row, QPointF p) -> QString {
    if (alive.expired() || !_syncViewActive || !_table || !_tableModel) return {};
    const int column = _table->columnAt(int(p.x()));
    const QStringList& ids = _tableModel->columnIdentifiers();
    if (column < 0 || column >= ids.size()) return {};
    return syncCellTooltip(ids[column], row).value_or(QString());
  });
  _table->verticalHeader()->setDefaultSectionSize(34);
  _table->verticalHeader()->hide();
  _table->setIntercellSpacing(6);
  _table->setSelectionBehavior(QAbstractItemView::SelectRows);
  _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  _table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QObject::connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { tableViewSelectionDidChange(); });
  // Every click in the table, on a row or below the rows, ends in tableClicked.
  _table->viewport()->installEventFilter(this);
  wireTableRowClick();
  wireRowDrag();
  _tableScroll = _table;

  _emptyDropButton = new OrvantaDropZone(_leftPane);
  _emptyDropButton->setOnClick([this, alive] {
    if (!alive.expired()) _host.loadCSV();
  });
  _emptyDropButton->setOnDropPaths([this, alive](const QStringList& paths) {
    if (alive.expired()) return false;
    const long before = long(rowsOf(_host).size());
    for (const QString& p : paths) _host.appendFirstColumnFromCSV(p);
    const long added = long(rowsOf(_host).size()) - before;
    if (added <= 0) return false;
    _host.afterRowMutationSelect(before);
    _host.setStatus(QStringLiteral("Added %1 name%2 from dropped file.").arg(added).arg(added == 1 ? "" : "s"),
                    QStringLiteral("good"));
    return true;
  });

  rebuildTableColumns();
  updateEmptyState();

  _latestButton = makeButton(qs("↺"), [this](OrvantaButton*) { jumpToLastCapture(); }, _leftPane);
  _latestButton->setToolTip(QStringLiteral("Show the last photo taken"));
  updateFilterButton();
}

void OrvantaMainWindow::buildPreviewPane() {
  const OrvantaColor white = OrvantaColor::fixed(Qt::white);
  _preview = new OrvantaImageView(_rightPane);
  _preview->setAllowUpscale(true);
  OrvantaLayer::of(_preview)->cornerRadius = 12;
  _emptyCircleView = new QWidget(_rightPane);
  OrvantaLayer::of(_emptyCircleView)->cornerRadius = 44;
  OrvantaLayer::of(_emptyCircleView)->borderWidth = 1.5;
  OrvantaLayer::of(_emptyCircleView)->borderColor = OrvantaTheme::softBorderColor();
  _emptyIconView = imageView(_emptyCircleView);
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
  _formatTagRaw->hide();
  _formatTagJpeg->hide();
  _suffixTagChip->hide();

  auto nav = [&](const char* title, const char* tip, const char* symbol, const char* fallback) {
    auto* b = makeButton(qs(title), [](OrvantaButton*) {}, _rightPane);
    b->setToolTip(qs(tip));
    if (symbol) applySymbol(QLatin1String(symbol), qs(fallback), b, 13, white);
    return b;
  };
  _previewPrevButton = nav("◀", "Previous photo", "chevron.left", "◀");
  _previewNextButton = nav("▶", "Next photo", "chevron.right", "▶");
  _previewJumpBackButton = nav("−50", "", nullptr, nullptr);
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

OrvantaAppearanceTargets OrvantaMainWindow::appearanceTargets() {
  OrvantaAppearanceTargets t;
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
    if (_table) _table->setOrvantaSelectionColor(OrvantaTheme::tableSelectionColor());
    reloadTable();
  };
  return t;
}

void OrvantaMainWindow::applyAppearance() {
  if (!_layoutReady) return;
  OrvantaTheme::applyAppearance(OrvantaPreferences::standard(), appearanceTargets());
  if (_table) _table->setOrvantaSelectionColor(OrvantaTheme::tableSelectionColor());
  // The note field's pencil is drawn in the look's help colour.
  if (_noteField) setNotePlaceholder(_noteField->placeholderText());
  updateEmptyState();
}

void OrvantaMainWindow::toggleAppearanceQuick() {
  if (!_layoutReady) return;
  OrvantaTheme::toggleAppearanceQuick(OrvantaPreferences::standard(), appearanceTargets());
  if (_noteField) setNotePlaceholder(_noteField->placeholderText());
}

// ---------------------------------------------------------------- capture tags

namespace {

OrvantaSuffixChip* makeChip(QWidget* parent, int index, bool on, OrvantaMainWindow* owner, std::weak_ptr<int> alive) {
  auto* chip = new OrvantaSuffixChip(parent);
  chip->setGeometry(0, 0, 0, 0);
  OrvantaLayer* l = OrvantaLayer::of(chip);
  l->paintsItself = true;
  l->cornerRadius = 10;
  chip->setDragOwner(owner, std::move(alive));
  chip->setProperty("orvantaTag", index);
  chip->setChecked(on);
  return chip;
}

int tagIndexOf(const QAbstractButton* b) { return b ? b->property("orvantaTag").toInt() : -1; }

}  // namespace

void OrvantaMainWindow::rebuildSuffixButtons() {
  for (OrvantaSuffixChip* b : _suffixButtons) delete b;
  _suffixButtons.clear();
  const auto tags = _host.tags();
  QWidget* parent = _settingsContent ? _settingsContent : _topPanel;
  if (parent)
    for (std::size_t i = 0; i < tags.size() && i < kOrvantaMaxTags; ++i) {
      OrvantaSuffixChip* b = makeChip(parent, int(i), tags[i].on, this, _alive);
      b->show();
      _suffixButtons.push_back(b);
    }
  restyleSuffixButtons();
  rebuildSuffixBarChips();
  refreshSuffixChip();
  _host.layoutSettingsContent();
}

void OrvantaMainWindow::rebuildSuffixBarChips() {
  for (OrvantaSuffixChip* b : _suffixBarChips) delete b;
  _suffixBarChips.clear();
  if (!_topPanel) return;
  const auto tags = _host.tags();
  for (std::size_t i = 0; i < tags.size() && i < kOrvantaMaxTags; ++i) {
    OrvantaSuffixChip* b = makeChip(_topPanel, int(i), tags[i].on, this, _alive);
    b->setVisible(false);  // the layout shows the chips when there is room
    _suffixBarChips.push_back(b);
  }
  restyleSuffixBarChips();
}

void OrvantaMainWindow::restyleSuffixButtons() {
  const auto tags = _host.tags();
  for (OrvantaSuffixChip* b : _suffixButtons) {
    const int i = tagIndexOf(b);
    if (i < 0 || i >= int(tags.size())) continue;
    const auto& t = tags[size_t(i)];
    // The refresh decides whether the button is enabled; styling keeps it.
    styleButton(b, std_to_ns(t.label), t.on ? OrvantaTheme::greenColor() : OrvantaTheme::grayColor(), b->isEnabled());
    b->setToolTip(QStringLiteral("Appends \"%1\" to the folder name when on").arg(std_to_ns(t.suffix)));
  }
}

void OrvantaMainWindow::restyleSuffixBarChips() {
  const auto tags = _host.tags();
  for (OrvantaSuffixChip* b : _suffixBarChips) {
    const int i = tagIndexOf(b);
    if (i < 0 || i >= int(tags.size())) continue;
    const auto& t = tags[size_t(i)];
    b->setChecked(t.on);
    // Tags are up to six letters: a long one is set smaller before it is cut.
    styleButtonToFit(b, std_to_ns(t.label), t.on ? OrvantaTheme::greenColor() : OrvantaTheme::grayColor(),
                     b->isEnabled(), kOrvantaTopBarChipWidth, 8.5, 10);
    b->setToolTip(qs("Tag \"%1\" — click to toggle, drag to re-order (order = suffix order)").arg(std_to_ns(t.suffix)));
  }
}

void OrvantaMainWindow::suffixToggled(OrvantaSuffixChip* chip) {
  auto tags = _host.tags();
  const int i = tagIndexOf(chip);
  if (!chip || i < 0 || i >= int(tags.size())) return;
  tags[size_t(i)].on = chip->isChecked();
  _host.setTags(tags);
  _host.refreshCounterDisplayForSelection();
  refreshSuffixChip();
  restyleSuffixButtons();
  for (OrvantaSuffixChip* b : _suffixButtons) {
    const int j = tagIndexOf(b);
    if (j >= 0 && j < int(tags.size())) b->setChecked(tags[size_t(j)].on);
  }
  restyleSuffixBarChips();
  // A row kept for the tagged folder itself becomes the selection.
  auto& rows = rowsOf(_host);
  const long sel = _host.selectedRow();
  if (sel >= 0 && sel < long(rows.size()) && !rows[size_t(sel)].empty()) {
    const std::string cleaned = sanitize_filename(rows[size_t(sel)][0]);
    const std::string target = _host.suffixedFolderNameFor(cleaned);
    if (target != cleaned)
      for (long r = 0; r < long(rows.size()); ++r) {
        if (r == sel || rows[size_t(r)].empty() || sanitize_filename(rows[size_t(r)][0]) != target) continue;
        _host.selectedRow() = r;
        applySearchFilter();
        selectModelRowIfVisible(r, true);
        break;
      }
  }
  _host.updatePathLabels();
  std::string enabled;
  for (const auto& t : tags)
    if (t.on) enabled += t.suffix;
  _host.setStatus(enabled.empty()
                      ? QStringLiteral("No suffix active: photos save to plain name folders.")
                      : QStringLiteral("Suffix active: photos save to folders tagged \"%1\" (see Next: in the info line).")
                            .arg(std_to_ns(enabled)),
                  QStringLiteral("neutral"));
}

void OrvantaMainWindow::suffixChipMouseDown(OrvantaSuffixChip* chip, QMouseEvent* event) {
  _chipDrag.reset();
  _chipDragGroup.clear();
  const std::vector<OrvantaSuffixChip*>* group = nullptr;
  if (std::find(_suffixBarChips.begin(), _suffixBarChips.end(), chip) != _suffixBarChips.end()) group = &_suffixBarChips;
  else if (std::find(_suffixButtons.begin(), _suffixButtons.end(), chip) != _suffixButtons.end()) group = &_suffixButtons;
  if (!group || chip->isHidden()) return;
  std::vector<OrvantaChipSlot> places;
  for (OrvantaSuffixChip* c : *group)
    if (!c->isHidden()) {
      places.push_back({double(c->x()), double(c->width())});
      _chipDragGroup.push_back(c);
    }
  const auto index = std::size_t(std::find(group->begin(), group->end(), chip) - group->begin());
  if (index >= places.size()) {
    _chipDragGroup.clear();
    return;
  }
  _chipDrag.emplace(index, chip->mapToParent(event->position()).x(), std::move(places));
}

void OrvantaMainWindow::suffixChipMouseDragged(OrvantaSuffixChip* chip, QMouseEvent* event) {
  if (!_chipDrag) return;
  const bool was = _chipDrag->dragging();
  _chipDrag->moveTo(chip->mapToParent(event->position()).x());
  if (!_chipDrag->dragging()) return;
  if (!was) chip->raise();  // above its neighbours while it travels
  const auto xs = _chipDrag->positions();
  for (std::size_t i = 0; i < _chipDragGroup.size() && i < xs.size(); ++i)
    _chipDragGroup[i]->move(int(std::lround(xs[i])), _chipDragGroup[i]->y());
}

void OrvantaMainWindow::suffixChipMouseUp(OrvantaSuffixChip* chip, QMouseEvent* event) {
  if (!_chipDrag) return;
  _chipDrag->moveTo(chip->mapToParent(event->position()).x());
  const OrvantaChipDrag drag = *_chipDrag;
  _chipDrag.reset();
  _chipDragGroup.clear();
  if (!drag.dragging()) {
    chip->setChecked(!chip->isChecked());
    suffixToggled(chip);
    return;
  }
  const std::size_t target = drag.targetSlot();
  auto tags = _host.tags();
  if (target != drag.index() && target < tags.size() && drag.index() < tags.size()) {
    OrvantaSuffixTag moved = tags[drag.index()];
    tags.erase(tags.begin() + long(drag.index()));
    tags.insert(tags.begin() + long(target), moved);
    _host.setTags(tags);
    rebuildSuffixButtons();
    _host.refreshCounterDisplayForSelection();
    _host.updatePathLabels();
  }
  // The layout puts the chips back on their places.
  layoutUI();
}

void OrvantaMainWindow::manageSuffixes() {
  const auto old = _host.tags();
  auto* accessory = new QWidget();
  accessory->resize(360, 116);
  auto heading = [&](const QString& text, double x, double w) {
    OrvantaLabel* l = label(text, accessory, orvanta_bold_system_font(11), orvanta_theme_help());
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    orvanta_set_frame(l, QRectF(x, 96, w, 16));
  };
  heading(QStringLiteral("Button label (≤%1)").arg(kOrvantaTagLabelMax), 4, 150);
  heading(QStringLiteral("Folder suffix (≤%1)").arg(kOrvantaTagSuffixMax), 168, 180);
  std::vector<std::pair<QLineEdit*, QLineEdit*>> fields;
  const double ys[] = {60, 30, 0};
  for (std::size_t i = 0; i < kOrvantaMaxTags; ++i) {
    auto* name = new QLineEdit(accessory);
    name->setValidator(new OrvantaMaxLengthFormatter(uint(kOrvantaTagLabelMax), name));
    name->setPlaceholderText(QStringLiteral("label"));
    orvanta_set_frame(name, QRectF(4, ys[i], 150, 24));
    auto* suffix = new QLineEdit(accessory);
    suffix->setValidator(new OrvantaMaxLengthFormatter(uint(kOrvantaTagSuffixMax), suffix));
    suffix->setPlaceholderText(QStringLiteral("_suffix"));
    orvanta_set_frame(suffix, QRectF(168, ys[i], 180, 24));
    if (i < old.size()) {
      name->setText(std_to_ns(old[i].label));
      suffix->setText(std_to_ns(old[i].suffix));
    }
    fields.emplace_back(name, suffix);
  }
  // Tab: label 0, suffix 0, label 1, ... and back to label 0.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    QWidget::setTabOrder(fields[i].first, fields[i].second);
    QWidget::setTabOrder(fields[i].second, fields[(i + 1) % fields.size()].first);
  }
  const QString message =
      qs("Up to %1 tags. Each has a short button label (max %2 characters) and the text added to the folder name "
         "(max %3, e.g. label “FR”, suffix “_FR”). Leave a label blank to remove it.")
          .arg(kOrvantaMaxTags)
          .arg(kOrvantaTagLabelMax)
          .arg(kOrvantaTagSuffixMax);
  const long answer = _host.runSheetWithTitle(QStringLiteral("Customize Tags"), message,
                                              {QStringLiteral("Save"), QStringLiteral("Cancel")}, -1, accessory);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [name, suffix] : fields) rows.emplace_back(ns_to_std(name->text()), ns_to_std(suffix->text()));
  delete accessory;
  if (answer != 1000) return;
  _host.setTags(orvantaTagsFromSheet(rows, old));
  rebuildSuffixButtons();
  layoutUI();
}

void OrvantaMainWindow::refreshSuffixChip() {
  if (!_suffixTagChip) return;
  QStringList labels;
  for (const auto& t : _host.tags())
    if (t.on && !t.label.empty()) labels << std_to_ns(t.label);
  if (labels.isEmpty()) {
    _suffixTagChip->hide();
  } else {
    _suffixTagChip->setText(labels.join(qs(" · ")));
    _suffixTagChip->setToolTip(qs("Active capture tag — new photos file into this tagged folder"));
    _suffixTagChip->show();
  }
  layoutFormatTags();
}

// ---------------------------------------------------------------- cells

bool OrvantaMainWindow::isDisplayRowSelected(long displayRow) const {
  return _table && _table->selectionModel() && _table->selectionModel()->isRowSelected(int(displayRow), {});
}

bool OrvantaMainWindow::markerForDisplayRow(long displayRow) const {
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  return m >= 0 && m < long(rows.size()) && orvantaRowMarker(rows[size_t(m)]);
}

long OrvantaMainWindow::photoCountForDisplayRow(long displayRow) const {
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  return m >= 0 && m < long(rows.size()) ? long(orvantaRowCaptured(rows[size_t(m)])) : 0;
}

OrvantaCellColor OrvantaMainWindow::syncCellColor(long displayRow, const QString& id) const {
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  const std::string text = _display.cellText(rows, displayRow, ns_to_std(id));
  const bool online = id == QLatin1String("online");
  std::pair<long, long> stuckMissing{0, 0};
  if (online && m >= 0 && m < long(rows.size()))
    stuckMissing = _host.onlineSyncStuckAndMissing(rows[size_t(m)].empty() ? std::string()
                                                                           : sanitize_filename(rows[size_t(m)][0]));
  return orvantaSyncCellColor(text, online, stuckMissing.first, stuckMissing.second);
}

OrvantaNameCell OrvantaMainWindow::nameCellForDisplayRow(long displayRow) const {
  auto& host = const_cast<OrvantaMainWindowHost&>(_host);
  const auto& rows = rowsOf(host);
  const long m = _display.modelRowForDisplayRow(displayRow);
  OrvantaNameCellFacts f;
  if (m < 0 || m >= long(rows.size())) {
    f.hasCells = false;
    return orvantaNameCell(f);
  }
  const auto& row = rows[size_t(m)];
  f.hasCells = !row.empty();
  f.fileName = row.empty() ? std::string() : row[0];
  f.photoCount = orvantaRowCaptured(row);
  f.duplicate = !row.empty() && host.duplicateNameSet().count(orvanta_lowercase(orvanta_cell_text(row[0]))) > 0;
  f.scratched = _host.stageScratchedForModelRow(m);
  f.hasNote = row.size() >= 2 && !row[1].empty();
  f.selected = isDisplayRowSelected(displayRow);
  f.editing = _table && _table->editedRow() == displayRow;
  if (auto it = _rowTagChips.find(sanitize_filename(f.fileName)); it != _rowTagChips.end()) f.rowTagChips = it->second;
  f.tags = _host.tags();
  f.cues = _host.stageCueTagsForModelRow(m);
  f.stageMarks = _host.stageMarksForModelRow(m);
  f.skipSet = orvantaRowSkipSet(row);
  // Veriz Arad's holding folder never uploads, whatever its row says.
  if (!row.empty() && orvanta::online::stage::isHoldingFolderName(row[0])) f.skipSet.insert("om");
  f.exclusionChip = orvantaSendToChip(f.skipSet);
  return orvantaNameCell(f);
}

std::vector<std::string> OrvantaMainWindow::tagChipLabelsForRowSan(const std::string& folderName) const {
  if (folderName.empty() || _host.targetDir().isEmpty()) return {};
  std::vector<std::pair<std::string, int64_t>> folders;
  const std::string own = orvanta_nfc(folderName);
  for (const std::string& path : foldersForRowName(folderName)) {
    std::string name = orvanta::tether::lastPathComponent(path);
    // The person's own folder makes no chip: its photos need no count here.
    const int64_t photos = orvanta_nfc(name) == own ? 0 : orvanta::tether::frameCountInFolder(path);
    folders.emplace_back(std::move(name), photos);
  }
  return orvantaTagChipLabels(folderName, folders, _host.tags());
}

bool OrvantaMainWindow::refreshTagChipsForRowSan(const std::string& folderName) {
  auto labels = tagChipLabelsForRowSan(folderName);
  auto it = _rowTagChips.find(folderName);
  const std::vector<std::string> old = it == _rowTagChips.end() ? std::vector<std::string>{} : it->second;
  if (labels.empty()) {
    if (it != _rowTagChips.end()) _rowTagChips.erase(it);
  } else {
    _rowTagChips[folderName] = labels;
  }
  return labels != old;
}

QRectF OrvantaMainWindow::noteIconRectForDisplayRow(long displayRow) const {
  if (!_table || !_tableModel) return {};
  const int col = int(_tableModel->columnIdentifiers().indexOf(QStringLiteral("col0")));
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  if (col < 0 || m < 0 || m >= long(rows.size()) || rows[size_t(m)].size() < 2 || rows[size_t(m)][1].empty()) return {};
  const OrvantaNameCell cell = nameCellForDisplayRow(displayRow);
  // Measured as drawn: the runs before the pencil.
  OrvantaNameCell before = cell;
  before.runs.clear();
  for (const auto& r : cell.runs) {
    if (r.piece == OrvantaCellPiece::NoteIcon) break;
    before.runs.push_back(r);
  }
  const double width = std::ceil(orvantaNameCellText(before, 1).width(orvantaNameCellFont(cell)));
  const QRect frame = _table->visualRect(_tableModel->index(int(displayRow), col));
  if (width + 2 > frame.width()) return {};
  const double left = frame.left() + OrvantaNamesCellDelegate::textMargin(_table) + width;
  return QRectF(left, frame.top(), 22, frame.height());
}

void OrvantaMainWindow::rebuildNoteTooltips() {
  if (!_table) return;
  const auto& rows = rowsOf(_host);
  std::vector<std::string> notes;
  for (long d = 0; d < _display.numberOfRows(); ++d) {
    const long m = _display.modelRowForDisplayRow(d);
    notes.push_back(m >= 0 && m < long(rows.size()) && rows[size_t(m)].size() >= 2 ? rows[size_t(m)][1] : std::string());
  }
  const uint64_t signature = orvantaNoteTooltipSignature(notes);
  if (signature == _noteTooltipSignature && !_noteTooltipAreas.empty()) return;
  _noteTooltipSignature = signature;
  _noteTooltipAreas.clear();
  const QPointF offset(_table->horizontalScrollBar()->value(), _table->verticalScrollBar()->value());
  for (long d = 0; d < long(notes.size()); ++d) {
    if (notes[size_t(d)].empty()) continue;
    const QRectF r = noteIconRectForDisplayRow(d);
    if (!r.isEmpty()) _noteTooltipAreas.push_back({r.translated(offset), _display.modelRowForDisplayRow(d)});
  }
}

QString OrvantaMainWindow::noteTooltipAt(const QPointF& viewportPoint) const {
  if (!_table) return {};
  const QPointF p = viewportPoint + QPointF(_table->horizontalScrollBar()->value(), _table->verticalScrollBar()->value());
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  for (const auto& a : _noteTooltipAreas)
    if (a.rect.contains(p) && a.modelRow >= 0 && a.modelRow < long(rows.size()) && rows[size_t(a.modelRow)].size() >= 2 &&
        !rows[size_t(a.modelRow)][1].empty())
      return std_to_ns(rows[size_t(a.modelRow)][1]);
  return {};
}

// ---------------------------------------------------------------- control refresh

void OrvantaMainWindow::fillControlInputs(OrvantaControlInputs& in) const {
  in.previewShown = !_currentPreviewPath.isEmpty();
  in.previewIndex = _previewIndex;
  in.previewCount = _previewImagePaths.size();
  in.searchActive = isSearchActive();
  in.listHasRows = !rowsOf(const_cast<OrvantaMainWindowHost&>(_host)).empty();
}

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
        b->setEnabled(r.enabled);
        break;
    }
    if (r.tooltip) b->setToolTip(std_to_ns(*r.tooltip));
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
  setShown(_emptyCircleView, !image);
  setShown(_emptyTitleLabel, !image);
  setShown(_emptySubLabel, !image);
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

void OrvantaMainWindow::styleCounterField() {
  if (!_counterField || _counterField->hasFocus()) return;
  _counterField->setFrame(false);
  _counterField->setAutoFillBackground(false);
  QPalette p = _counterField->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, OrvantaTheme::brandTextColor().color());
  _counterField->setPalette(p);
  _counterField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  _counterField->setFont(orvanta_bold_system_font(14));
  _counterField->setToolTip(qs("Editable — click to set the number the next photo will use"));
}

void OrvantaMainWindow::refreshPauseButtons() {
  const OrvantaColor help = orvanta_theme_help();
  refreshOnlineCardButtons();
  if (_cameraRefreshButton)
    styleCardGlyphButton(_cameraRefreshButton, QStringLiteral("arrow.clockwise"), qs("⟳"), help, false);
  if (_testShotButton) {
    const bool on = _host.testShotMode();
    styleCardGlyphButton(_testShotButton, QStringLiteral("testtube.2"), QStringLiteral("T"),
                         on ? OrvantaTheme::orangeColor() : help, on);
    _testShotButton->setToolTip(on ? qs("Test mode is on — click to end it (or click any name)")
                                   : QStringLiteral("Test shot: photos go to the preview only, nowhere else"));
  }
  if (_counterResetButton) {
    styleCardGlyphButton(_counterResetButton, QStringLiteral("arrow.counterclockwise"), qs("↺"), help, false);
    _counterResetButton->setToolTip(
        _host.perFolderNumbering()
            ? QStringLiteral("Reset the image number to the next free number in the selected name's folder")
            : QStringLiteral("Reset the image number to 1 (numbers already used in a folder are skipped, never "
                             "overwritten)"));
  }
}

// ---------------------------------------------------------------- layout

void OrvantaMainWindow::keepWindowOnScreen() {
  if (!_window || (_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
  QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect g = _window->geometry();
  const QMargins m = _window->windowHandle() ? _window->windowHandle()->frameMargins() : QMargins();
  const OrvantaScreenRect r = orvantaFitWindowToArea(
      {g.x(), g.y(), g.width(), g.height()}, {m.left(), m.top(), m.right(), m.bottom()},
      {area.x(), area.y(), area.width(), area.height()}, _window->minimumWidth(), _window->minimumHeight());
  if (QRect(r.x, r.y, r.w, r.h) != g) _window->setGeometry(r.x, r.y, r.w, r.h);
  _frameFitted = !m.isNull();
}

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
    if (note.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), note, _table->viewport());
    return true;
  }
  if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) && _table &&
      watched == _table->viewport()) {
    // Remembered before the table handles the press (a click during a search rebuilds the rows).
    const auto* m = static_cast<QMouseEvent*>(event);
    const QModelIndex i = _table->indexAt(m->position().toPoint());
    // A heading cannot be selected, and a click on it keeps the selection as
    // it was (Qt would clear it).
    if (m->button() == Qt::LeftButton && i.isValid() && _display.isHeadingDisplayRow(i.row())) {
      _pressedColumn.clear();
      _pressedModelRow = -1;
      return true;
    }
    const QStringList& cols = _tableModel->columnIdentifiers();
    _pressedColumn = i.isValid() && i.column() < cols.size() ? cols[i.column()] : QString();
    _pressedModelRow = i.isValid() ? long(_display.modelRowForDisplayRow(i.row())) : -1;
  }
  if (event->type() == QEvent::MouseButtonRelease && _table && watched == _table->viewport() &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    tableClickedOn(_pressedColumn, _pressedModelRow);
    _pressedColumn.clear();
    _pressedModelRow = -1;
  }
  return QObject::eventFilter(watched, event);
}

void OrvantaMainWindow::applyCardLayout(const OrvantaCardLayout& l, QWidget* cardView, QWidget* title,
                                        QWidget* value, QWidget* bar, QWidget* hit, QWidget* buttonA,
                                        QWidget* buttonB) {
  if (!cardView) return;
  place(cardView, l.card);
  setShown(cardView, true);
  place(title, l.title);
  setShown(title, l.titleShown);
  if (auto* t = qobject_cast<OrvantaLabel*>(title)) {
    t->setFont(orvanta_system_font(10));
    t->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    t->setElideMode(Qt::ElideMiddle);
    t->setWordWrap(false);
  }
  place(value, l.value);
  setShown(value, l.valueShown);
  // The value is a fit cell: it shrinks its text, then truncates the tail.
  if (auto* v = qobject_cast<OrvantaFitCell*>(value)) {
    v->setFont(orvanta_bold_system_font(12));
    v->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (bar) {
    place(bar, l.bar);
    bar->setVisible(bar == _cloudBarTrack ? bar->isVisible() : true);
  }
  if (hit) {
    place(hit, l.hit);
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
  if (l.tooltip) cardView->setToolTip(QString::fromStdString(*l.tooltip));
  else cardView->setToolTip(QString());
}

void OrvantaMainWindow::layoutUI() {
  if (!_window || !_content || !_layoutReady) return;
  OrvantaLayoutInput in;
  in.contentWidth = _content->width();
  in.contentHeight = _content->height();
  in.titleBarInset = 0;
  in.tagChipCount = int(_suffixBarChips.size());
  in.stageCardShown = _cloudSignedInSyncOn && _stageCard && _stageActive;
  in.cloudShown = _cloudSyncOn;
  in.backup1Shown = _backupCards[0].card && _host.backupShowsCard(1);
  in.backup2Shown = _backupCards[1].card && _host.backupShowsCard(2);
  in.voiceAvailable = _voiceAvailable;
  in.brandNameExists = _brandName != nullptr;
  if (_brandName) in.brandNameTextWidth = QFontMetricsF(_brandName->font()).horizontalAdvance(_brandName->text());
  refreshAlbumLine();
  if (_brandSub) in.albumTextWidth = QFontMetricsF(_brandSub->font()).horizontalAdvance(_brandSub->text());
  in.albumMenuAvailable = albumMenuAvailable();
  in.refreshAvailable = _brandRefreshButton && orvantaHeaderShootIsOnline(albumLineState());
  in.mediaRefreshBusy = _mediaRefreshBusy;
  in.cardsCompact = _cardsCompact;
  in.voiceBarShown = _voiceBarShown;
  in.splitSubviewCount = _leftPane && _rightPane ? 2 : 0;
  if (_leftPane) in.leftPaneWidth = _leftPane->width();

  const OrvantaMainLayout l = orvantaLayoutMainWindow(in);
  place(_topPanel, l.topPanel);
  setShown(_counterCard, false);
  setShown(_statusPanel, false);
  setShown(_folderLabel, false);
  setShown(_cameraStatusLabel, true);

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
        const long leg = c.kind == OrvantaCardKind::Backup1 ? 1 : 2;
        BackupCardViews& b = _backupCards[leg - 1];
        applyCardLayout(c, b.card, b.title, b.value, b.barTrack, b.hit, b.pauseButton, nullptr);
        place(b.reconnectButton, c.buttonA);
        placeBackupBar(leg);
        break;
      }
      case OrvantaCardKind::Cloud:
        applyCardLayout(c, _cloudCard, _cloudCardTitle, _cloudCardValue, _cloudBarTrack, _cloudCardHit,
                        _cloudPauseButton, nullptr);
        break;
    }
  }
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
  layoutPaneSubviews();
}

void OrvantaMainWindow::layoutPaneSubviews() {
  if (!_layoutReady) return;
  if (_leftPane) {
    const auto p = orvantaLayoutListPane(_leftPane->width(), _leftPane->height(), isSearchActive(),
                                         _notReviewedBanner && !_notReviewedBanner->isHidden());
    place(_searchField, p.searchField);
    place(_addSearchButton, p.addButton);
    place(_exportButton, p.exportButton);
    place(_clearSearchButton, p.clearButton);
    setShown(_clearSearchButton, p.clearShown);
    if (_clearSearchButton) _clearSearchButton->raise();
    for (size_t i = 0; i < _tabButtons.size() && i < 3; ++i) place(_tabButtons[i], p.tabs[i]);
    place(_syncTabButton, p.tabs[3]);
    place(_itemsCountLabel, p.countLabel);
    place(_noteField, p.noteField);
    place(_latestButton, p.latestButton);
    if (p.bannerShown) place(_notReviewedBanner, p.banner);
    place(_tableScroll, p.table);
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
    layoutTestShotBanner(_host.testShotMode());
    layoutFormatTags();
    _host.layoutRangeBar(p, _rightPane->width());
  }
  adjustTableColumnWidths();
}

void OrvantaMainWindow::refreshCompactCameraIcon() {
  if (!_cardsCompact || !_cameraCard) return;
  auto it = _cardIcons.find(_cameraCard);
  if (it == _cardIcons.end() || !it->second) return;
  QLabel* icon = it->second;
  OrvantaColor tint = orvanta_theme_help();
  const QString text = _cameraStatusLabel ? _cameraStatusLabel->text() : QString();
  if (!text.isEmpty() && _cameraStatusLabel && _cameraStatusLabel->textColor()) tint = _cameraStatusLabel->textColor();
  const QString symbol = icon->property("orvantaSymbol").toString();
  if (auto img = symbolImage(symbol, 14, tint)) icon->setPixmap(img->pixmap());
  icon->setProperty("orvantaTint", tint.color());
  const QString tip = _cameraStatusLabel ? _cameraStatusLabel->toolTip() : QString();
  _cameraCard->setToolTip(tip.isEmpty() ? QStringLiteral("Camera") : tip);
}

QLabel* OrvantaMainWindow::compactIconForCard(QWidget* cardView, const QString& symbol, const QString& name) {
  if (!cardView) return nullptr;
  auto it = _cardIcons.find(cardView);
  QLabel* icon = it != _cardIcons.end() ? it->second.data() : nullptr;
  if (!icon) {
    icon = imageView(cardView);
    icon->hide();
    if (cardView == _stageCard) icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setProperty("orvantaSymbol", symbol);
    icon->setAccessibleName(name);
    _cardIcons[cardView] = icon;
  }
  if (auto img = symbolImage(symbol, 14, orvanta_theme_help())) icon->setPixmap(img->pixmap());
  icon->setProperty("orvantaTint", orvanta_theme_help().color());
  return icon;
}

void OrvantaMainWindow::adjustTableColumnWidths() {
  if (_table) _table->layoutNameColumn();
}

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

// ---------------------------------------------------------------- display rows

void OrvantaMainWindow::reloadTable() {
  if (!_tableModel || !_table) return;
  const bool wasReloading = _reloading;
  _reloading = true;
  _tableModel->reload();
  _table->clearSpans();
  for (long r = 0; r < _display.numberOfRows(); ++r)
    if (_display.isHeadingDisplayRow(r) && _tableModel->columnCount() > 1)
      _table->setSpan(int(r), 0, 1, _tableModel->columnCount());
  // A reset drops the table's selection; the highlighted person stays highlighted.
  selectModelRowIfVisible(_host.selectedRow(), false);
  _reloading = wasReloading;
  followSelectionInNoteField();
}

std::vector<long> OrvantaMainWindow::selectedModelRows() const {
  std::vector<long> out;
  for (long r : tableSelectedRows()) out.push_back(long(_display.modelRowForDisplayRow(r)));
  return out;
}

void OrvantaMainWindow::applySearchFilter() {
  const QString text = _searchField ? _searchField->text() : QString();
  // A reload that ends with the same people selected is no selection change
  // (the table keeps its selection across a reload).
  const std::vector<long> before = selectedModelRows();
  _display.rebuild(rowsOf(_host), ns_to_std(text), _display._sortMode != 0 ? localizedNameRanks : nullptr);
  _reloading = true;
  reloadTable();  // the highlighted person selected again too
  _reloading = false;
  if (selectedModelRows() != before) tableViewSelectionDidChange();
  followSelectionInNoteField();
  if (_clearSearchButton) _clearSearchButton->setVisible(isSearchActive());
}

bool OrvantaMainWindow::isSearchActive() const {
  return _searchField && OrvantaTableDisplay::isSearchActive(ns_to_std(_searchField->text()));
}

bool OrvantaMainWindow::searchBoxHasFocus() const {
  return _searchField && _window && _window->focusWidget() == _searchField && _searchField->hasFocus();
}

void OrvantaMainWindow::releaseSearchBoxIfEmpty() {
  if (searchBoxHasFocus() && _searchField->text().isEmpty()) releaseSearchBox();
}

void OrvantaMainWindow::releaseSearchBox() {
  if (!_searchField) return;
  _searchField->clearFocus();
  if (_window) _window->setFocus();
}

void OrvantaMainWindow::clearSearch() {
  if (_searchField) _searchField->setText(QString());
  applySearchFilter();
  returnToHighlightedName();
}

void OrvantaMainWindow::returnToHighlightedName() {
  const long m = _host.selectedRow();
  if (m >= 0 && m < long(rowsOf(_host).size())) selectModelRowIfVisible(m, true);
}

void OrvantaMainWindow::selectModelRowIfVisible(long modelRow, bool scroll) {
  if (!_table || !_table->selectionModel()) return;
  const long d = _display.displayRowForModelRow(modelRow);
  if (d < 0) {
    _table->clearSelection();
    return;
  }
  const QModelIndex index = _tableModel->index(int(d), 0);
  _table->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (scroll) _table->scrollTo(index);
}

void OrvantaMainWindow::wireTableRowClick() {
  if (!_table) return;
  std::weak_ptr<int> alive = _alive;
  _table->setOrvantaRowClicked([this, alive](long) {
    if (alive.expired()) return;
    if (isSearchActive()) clearSearch();
  });
}

void OrvantaMainWindow::tabClicked(int tag) {
  _display._captureFilter = tag;
  setSyncViewActive(tag == 3);
  updateFilterButton();
  applySearchFilter();
  selectModelRowIfVisible(_host.selectedRow(), true);
}

void OrvantaMainWindow::updateFilterButton() {
  std::vector<OrvantaButton*> tabs = _tabButtons;
  if (_syncTabButton) tabs.push_back(_syncTabButton);
  const bool dark = OrvantaTheme::isDarkMode();
  for (OrvantaButton* b : tabs) {
    const bool armed = b->property("orvantaTag").toInt() == _display._captureFilter;
    b->setBordered(false);
    auto* layer = OrvantaLayer::of(b);
    layer->cornerRadius = 9;
    layer->borderWidth = 0;
    const OrvantaColor fill = armed ? OrvantaColor::fixed(dark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 18))
                                    : OrvantaColor::fixed(Qt::transparent);
    layer->background = fill;
    b->setOrvantaBaseColor(fill);
    b->setTitleColor(armed ? OrvantaTheme::primaryTextColor() : orvanta_theme_help());
    b->setTitleFont(armed ? orvanta_semibold_system_font(12) : orvanta_system_font(12));
    b->setProperty("orvantaArmed", armed);
    layer->update();
  }
}

void OrvantaMainWindow::clickColumn(const QString& identifier) {
  auto status = _display.clickColumn(ns_to_std(identifier));
  if (!status) return;
  updateNameColumnCount();
  _host.setStatus(std_to_ns(*status), QStringLiteral("neutral"));
  applySearchFilter();
  selectModelRowIfVisible(_host.selectedRow(), true);
}

void OrvantaMainWindow::rebuildTableColumns() {
  if (!_table || !_tableModel) return;
  QStringList ids = {QStringLiteral("marker"), QStringLiteral("col0"), QStringLiteral("count")};
  if (_syncViewActive) ids << QStringLiteral("backup") << QStringLiteral("online");
  _tableModel->setColumnIdentifiers(ids);
  _table->setColumnIdentifiers(ids);
  _table->setColumnMinimumWidth(QStringLiteral("col0"), 160);
  auto* header = _table->horizontalHeader();
  header->setStretchLastSection(false);
  for (int i = 0; i < ids.size(); ++i) {
    const QString& id = ids[i];
    const int w = id == QLatin1String("marker") ? 44 : id == QLatin1String("count") ? 64 : id == QLatin1String("col0") ? 420 : 84;
    header->setSectionResizeMode(i, QHeaderView::Fixed);
    header->resizeSection(i, w);
  }
  header->setSectionsClickable(true);
  QObject::disconnect(header, &QHeaderView::sectionClicked, this, nullptr);
  QObject::connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    const QStringList& cols = _tableModel->columnIdentifiers();
    if (section >= 0 && section < cols.size()) clickColumn(cols[section]);
  });
  reloadTable();
  updateNameColumnCount();
  // "col0" starts at 420 again: fit it to the width the others leave.
  adjustTableColumnWidths();
}

void OrvantaMainWindow::updateNameColumnCount() {
  if (!_tableModel || !_tableModel->columnIdentifiers().contains(QStringLiteral("col0"))) return;
  QStringList titles;
  for (const QString& id : _tableModel->columnIdentifiers()) {
    if (id == QLatin1String("col0")) titles << std_to_ns(_display.nameColumnTitle());
    else if (id == QLatin1String("count")) titles << std_to_ns(_display.countColumnTitle());
    else if (id == QLatin1String("backup")) titles << QStringLiteral("Backup");
    else if (id == QLatin1String("online")) titles << QStringLiteral("Online");
    else titles << QString();
  }
  _tableModel->setHeaderTitles(titles);
  if (!_itemsCountLabel) return;
  QString longText;
  const auto summary = selectionSummaryTooltip(&longText);
  if (summary) {
    _itemsCountLabel->setText(*summary);
    _itemsCountLabel->setTextColor(OrvantaTheme::primaryTextColor());
    _itemsCountLabel->setToolTip(longText);
  } else {
    const auto s = OrvantaTableDisplay::listSummary(rowsOf(_host));
    _itemsCountLabel->setText(std_to_ns(s.text));
    _itemsCountLabel->setTextColor(orvanta_theme_help());
    _itemsCountLabel->setToolTip(std_to_ns(s.tooltip));
  }
}

std::optional<QString> OrvantaMainWindow::selectionSummaryTooltip(QString* longText) const {
  std::vector<int64_t> selected;
  for (long r : tableSelectedRows()) selected.push_back(r);
  auto s = _display.selectionSummary(rowsOf(const_cast<OrvantaMainWindowHost&>(_host)), selected);
  if (!s) return std::nullopt;
  if (longText) *longText = std_to_ns(s->longText);
  return std_to_ns(s->shortText);
}

void OrvantaMainWindow::searchTextChanged() {
  const bool wasActive = _searchWasActive;
  applySearchFilter();
  _searchWasActive = isSearchActive();
  if (wasActive && !_searchWasActive) returnToHighlightedName();
  layoutPaneSubviews();
}

void OrvantaMainWindow::counterTextChanged() {
  if (!_counterField) return;
  const OrvantaCounterEdit e = orvantaFilterCounterText(_counterField->text());
  if (e.text != _counterField->text()) _counterField->setText(e.text);
  _host.savePersistentPaths();
  _host.updatePathLabels();
  if (!_flashCounterWarning) return;
  if (e.capped) _flashCounterWarning(QStringLiteral("Image numbers cap at 99999"), qs("⚠ Max 99999"));
  else if (e.last)
    _flashCounterWarning(qs("This is the last number — numbering resets to 1 after the next photo"),
                         qs("⚠ Resets next"));
}

// ---------------------------------------------------------------- selection

long OrvantaMainWindow::tableSelectedRow() const {
  if (!_table || !_table->selectionModel()) return -1;
  const QModelIndex current = _table->selectionModel()->currentIndex();
  if (current.isValid() && _table->selectionModel()->isRowSelected(current.row(), {})) return current.row();
  const auto rows = tableSelectedRows();
  return rows.empty() ? -1 : rows.back();
}

std::vector<long> OrvantaMainWindow::tableSelectedRows() const {
  std::vector<long> out;
  if (!_table || !_table->selectionModel()) return out;
  for (const QModelIndex& i : _table->selectionModel()->selectedRows()) out.push_back(i.row());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<QString> OrvantaMainWindow::selectedQueueItemName() {
  int64_t selected = _host.selectedRow();
  const auto name = orvantaSelectedQueueItemName(rowsOf(_host), _display.modelRowForDisplayRow(tableSelectedRow()),
                                                 selected);
  _host.selectedRow() = long(selected);
  if (!name) return std::nullopt;
  return std_to_ns(*name);
}

void OrvantaMainWindow::tableViewSelectionDidChange() {
  if (_reloading) return;
  auto& rows = rowsOf(_host);
  const long m = _display.modelRowForDisplayRow(tableSelectedRow());
  if (m >= 0 && m < long(rows.size())) {
    _host.selectedRow() = m;
    // A reconnect selects the saved row again, so the saved row must follow
    // every selection, keyboard moves included, or photos go to someone else.
    _host.savePersistentPaths();
    if (_host.testShotMode()) _host.setTestShotMode(false, QStringLiteral("a name was selected"));
    if (_host.stageHolding()) {
      _host.endStageHolding();
      _host.refreshStageChip();
      if (!rows[size_t(m)].empty())
        _host.setStatus(qs("Filing to %1 by hand — Veriz Arad takes over again at the next performer.")
                            .arg(std_to_ns(rows[size_t(m)][0])),
                        QStringLiteral("neutral"));
    }
  }
  adoptTagsFromSelectedRow();
  const long count = selectedRowCount();
  auto headsUp = orvantaTagsHeadsUp(rows, _host.selectedRow(), count,
                                    [this](const std::string& n) { return _host.suffixedFolderNameFor(n); });
  if (headsUp) _host.setStatus(std_to_ns(*headsUp), QStringLiteral("busy"));
  syncNoteFieldToSelection();
  _host.updatePathLabels();
  showSelectionTotalsIfMultiple();
  if (!_host.rangeBarActive() && count == 1) previewSelectedRowFolder();
  _host.refreshCounterDisplayForSelection();
  updateNameColumnCount();
  if (_host.importActive()) _host.updateImportControls();
}

void OrvantaMainWindow::tableClicked(int column, int displayRow) {
  const QStringList& cols = _tableModel->columnIdentifiers();
  tableClickedOn(column >= 0 && column < cols.size() ? cols[column] : QString(),
                 long(_display.modelRowForDisplayRow(displayRow)));
}

void OrvantaMainWindow::tableClickedOn(const QString& columnIdentifier, long m) {
  auto& rows = rowsOf(_host);
  if (m >= 0 && m < long(rows.size()) && columnIdentifier == QLatin1String("marker")) {
    auto& row = rows[size_t(m)];
    orvantaRowSetMarker(row, !orvantaRowMarker(row));
    _host.saveGridToDisk();
    if (_table) _table->viewport()->update();
  }
  const long sel = _display.modelRowForDisplayRow(tableSelectedRow());
  if (sel >= 0 && sel < long(rows.size())) _host.selectedRow() = sel;
  _host.savePersistentPaths();
  syncNoteFieldToSelection();
  if (!showSelectionTotalsIfMultiple()) _host.refreshReadyStatusIfIdle();
  _host.updatePathLabels();
  _host.updateControls();
}

void OrvantaMainWindow::moveGridSelectionBy(long step) {
  const auto target = _display.moveTarget(step, tableSelectedRow());
  if (!target || !_table) return;
  const QModelIndex index = _tableModel->index(int(*target), 0);
  _table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  _table->scrollTo(index);
}

void OrvantaMainWindow::adoptTagsFromSelectedRow() {
  auto next = orvantaAdoptTags(rowsOf(_host), _host.selectedRow(), _host.tagSuffixes(), _host.tagStates(),
                               [this](std::string_view n, std::set<std::string>* c) { return _host.orvantaBaseName(n, c); });
  if (!next) return;
  _host.setTagStates(*next);
  restyleSuffixButtons();
  restyleSuffixBarChips();
  const auto tags = _host.tags();
  for (OrvantaSuffixChip* b : _suffixButtons) {
    const int j = tagIndexOf(b);
    if (j >= 0 && j < int(tags.size())) b->setChecked(tags[size_t(j)].on);
  }
  refreshSuffixChip();
  _host.updatePathLabels();
}

bool OrvantaMainWindow::showSelectionTotalsIfMultiple() {
  std::vector<int64_t> selected;
  for (long r : tableSelectedRows()) selected.push_back(r);
  const auto status = _display.selectionTotalsStatus(rowsOf(_host), selected);
  if (!status) return false;
  _host.setStatus(std_to_ns(*status), QStringLiteral("neutral"));
  return true;
}

void OrvantaMainWindow::syncNoteFieldToSelection() {
  if (!_noteField) return;
  const auto s = orvantaNoteFieldState(rowsOf(_host), _host.selectedRow(), selectedRowCount());
  _noteField->setEnabled(s.enabled);
  _noteField->setText(std_to_ns(s.text));
  setNotePlaceholder(std_to_ns(s.placeholder));
  _notePerson = s.enabled ? std::optional(orvantaRowRef(rowsOf(_host), _host.selectedRow())) : std::nullopt;
  if (s.refreshIndicator) refreshNoteIndicator();
}

void OrvantaMainWindow::followSelectionInNoteField() {
  if (!_noteField) return;
  const auto& rows = rowsOf(_host);
  const long sel = _host.selectedRow();
  std::optional<OrvantaRowRef> shown;
  if (selectedRowCount() < 2 && sel >= 0 && sel < long(rows.size())) shown = orvantaRowRef(rows, sel);
  const bool same = shown && _notePerson
                        ? orvantaResolveRowRef(rows, *_notePerson) == sel && _notePerson->name == shown->name
                        : !shown && !_notePerson && !_noteField->isEnabled();
  if (!same) syncNoteFieldToSelection();
}

void OrvantaMainWindow::setNotePlaceholder(const QString& text) {
  if (!_noteField) return;
  OrvantaStyledText placeholder;
  const OrvantaColor help = orvanta_theme_help();
  if (auto pencil = notePencilImageTinted(help)) {
    OrvantaStyledRun image;
    image.image = pencil->render(OrvantaTheme::isDarkMode(), _noteField->devicePixelRatioF());
    image.imageOffset = QPointF(0, -2);
    placeholder.append(image);
    placeholder.append(QStringLiteral("  "));
  }
  placeholder.append(text, orvanta_system_font(13), help);
  _noteField->setStyledPlaceholder(placeholder, text);
}

void OrvantaMainWindow::refreshNoteIndicator() {
  const long d = _display.displayRowForModelRow(_host.selectedRow());
  if (d >= 0 && _table) _table->viewport()->update();
  rebuildNoteTooltips();
}

void OrvantaMainWindow::noteTextChanged() {
  if (!_noteField || !_notePerson) return;
  auto& rows = rowsOf(_host);
  const int64_t m = orvantaResolveRowRef(rows, *_notePerson);
  if (m < 0) {
    // Whoever it was typed for is gone: the field shows the highlighted person.
    syncNoteFieldToSelection();
    return;
  }
  _notePerson->index = m;
  if (!orvantaSetNoteFromField(rows, m, ns_to_std(_noteField->text()))) return;
  _host.saveGridToDisk();
  refreshNoteIndicator();
  if (_table) _table->viewport()->update();
}

std::vector<std::string> OrvantaMainWindow::foldersForRowName(const std::string& cleanedName) const {
  return orvanta::tether::personFoldersInTarget(ns_to_std(_host.targetDir()), cleanedName,
                                               [this](std::string_view n) { return _host.orvantaBaseName(n, nullptr); });
}

std::optional<QString> OrvantaMainWindow::newestImageForModelRow(long modelRow) const {
  auto p = orvantaNewestImageForModelRow(rowsOf(const_cast<OrvantaMainWindowHost&>(_host)), modelRow,
                                         ns_to_std(_host.targetDir()),
                                         [this](const std::string& n) { return foldersForRowName(n); });
  if (!p) return std::nullopt;
  return QString::fromStdString(*p);
}

void OrvantaMainWindow::previewSelectedRowFolder() {
  const auto p = newestImageForModelRow(_host.selectedRow());
  if (p) showPreviewPath(*p, true);
  else clearPreview();
}

void OrvantaMainWindow::showPreviewPath(const QString& path, bool refreshList) {
  if (path.isEmpty() || !_preview) return;
  if (_host.showPreviewPath(path, refreshList)) return;
  if (refreshList) {
    QDir dir = QFileInfo(path).dir();
    _previewImagePaths.clear();
    QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& n : names) {
      const QString full = dir.filePath(n);
      if (orvantaIsPreviewableImagePath(ns_to_std(full))) _previewImagePaths << full;
    }
    _previewIndex = _previewImagePaths.indexOf(path);
  }
  _currentPreviewPath = path;
  _preview->setImage(previewImageForPath(path));
  const QString name = QFileInfo(path).fileName();
  _previewFilenameLabel->setText(name);
  _previewFilenameLabel->setToolTip(path);
  if (_previewIndex >= 0)
    _previewCountLabel->setText(QStringLiteral("%1 / %2").arg(_previewIndex + 1).arg(_previewImagePaths.size()));
  const QString ext = QFileInfo(path).suffix().toLower();
  _formatTagJpeg->setVisible(ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"));
  _formatTagRaw->hide();
  setShown(_emptyCircleView, false);
  setShown(_emptyTitleLabel, false);
  setShown(_emptySubLabel, false);
  layoutFormatTags();
  _host.updateControls();
}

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
  if (!formatChip.isEmpty()) _formatTagJpeg->setText(formatChip);
  setShown(_formatTagJpeg, !formatChip.isEmpty());
  setShown(_emptyCircleView, false);
  setShown(_emptyTitleLabel, false);
  setShown(_emptySubLabel, false);
  layoutFormatTags();
}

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
  const double w = std::min(pf.width() - 20, 420.0), h = 26;
  // Its lower edge 34 points below the photo's upper edge: 8 points under the top.
  orvanta_set_frame(_testShotBanner, QRectF(pf.x() + (pf.width() - w) / 2, pf.y() + pf.height() - 34, w, h));
  _testShotBanner->show();
  _testShotBanner->raise();
}

void OrvantaMainWindow::refreshTestShotButton(bool testShotMode) {
  if (!_testShotButton) return;
  _testShotButton->setToolTip(testShotMode ? QStringLiteral("Test mode is on — click to end it (or click any name)")
                                           : QStringLiteral("Test shot: photos go to the preview only, nowhere else"));
  OrvantaLayer::of(_testShotButton)->background =
      testShotMode ? OrvantaTheme::orangeColor() : OrvantaColor::fixed(Qt::transparent);
  OrvantaLayer::of(_testShotButton)->update();
  _testShotButton->update();
}

bool OrvantaMainWindow::showJumpFlash(const QString& text) {
  if (!_jumpFlashLabel || !_preview || text.isEmpty()) return false;
  _jumpFlashLabel->setText(text);
  _jumpFlashLabel->setAlignment(Qt::AlignCenter);
  const QRectF pf = orvanta_frame(_preview);
  const double w = std::max(92.0, QFontMetricsF(_jumpFlashLabel->font()).horizontalAdvance(text) + 32.0), h = 36;
  // Centred on the photo: left at the middle less half the width, bottom 18 below the middle.
  orvanta_set_frame(_jumpFlashLabel, QRectF(pf.center().x() - w / 2, pf.center().y() - 18, w, h));
  if (auto* fx = qobject_cast<QGraphicsOpacityEffect*>(_jumpFlashLabel->graphicsEffect())) fx->setOpacity(1);
  _jumpFlashLabel->show();
  _jumpFlashLabel->raise();
  return true;
}

void OrvantaMainWindow::fadeJumpFlash(std::function<bool()> stillCurrent) {
  if (!_jumpFlashLabel) return;
  auto* fx = qobject_cast<QGraphicsOpacityEffect*>(_jumpFlashLabel->graphicsEffect());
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
    if (!label || !stillCurrent()) return;
    label->hide();
    fx->setOpacity(1);
  });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void OrvantaMainWindow::clearPreview() {
  _currentPreviewPath.clear();
  if (_preview) _preview->setImage(QImage());
  _previewImagePaths.clear();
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

void OrvantaMainWindow::layoutFormatTags() {
  if (!_preview) return;
  const QRectF pf = orvanta_frame(_preview);
  const double top = pf.y() + pf.height();
  double right = pf.x() + pf.width() - 10;
  for (OrvantaCenteredLabel* chip : {_formatTagJpeg, _formatTagRaw}) {
    if (!chip || chip->isHidden()) continue;
    const QSize fit = chip->sizeHint();
    const double w = fit.width() + 14, h = 20;
    OrvantaLayer::of(chip)->cornerRadius = 10;
    orvanta_set_frame(chip, QRectF(right - w, top - 10 - h, w, h));
    right -= w + 6;
  }
  if (_suffixTagChip && !_suffixTagChip->isHidden()) {
    const QSize fit = _suffixTagChip->sizeHint();
    OrvantaLayer::of(_suffixTagChip)->cornerRadius = 10;
    orvanta_set_frame(_suffixTagChip, QRectF(pf.x() + 10, top - 10 - 20, fit.width() + 14, 20));
  }
}

void OrvantaMainWindow::jumpToLastCapture() {
  const QString last = _host.lastCapturedPath();
  if (!last.isEmpty() && QFileInfo::exists(last)) {
    const QString folder = QFileInfo(last).dir().dirName();
    const long m = modelRowOwningFolderName(folder);
    if (m >= 0) {
      _host.selectedRow() = m;
      selectModelRowIfVisible(m, true);
    }
    showPreviewPath(last, true);
    return;
  }
  _host.setStatus(QStringLiteral("No capture yet this session"), QStringLiteral("neutral"));
}

long OrvantaMainWindow::modelRowOwningFolderName(const QString& folderName) const {
  return long(orvantaModelRowOwningFolderName(
      rowsOf(const_cast<OrvantaMainWindowHost&>(_host)), ns_to_std(folderName),
      [this](std::string_view n, std::set<std::string>* c) { return _host.orvantaBaseName(n, c); }));
}

bool OrvantaMainWindow::setEditedName(long displayRow, const QString& columnIdentifier, const QString& value) {
  auto& rows = rowsOf(_host);
  const long m = _display.modelRowForDisplayRow(displayRow);
  const std::string plain = _host.plainNameFromEditedValue(ns_to_std(value));
  const auto plan = orvantaPlanInlineRename(rows, m, ns_to_std(columnIdentifier), plain,
                                            [this](const std::string& n) { return foldersForRowName(n); });
  std::weak_ptr<int> alive = _alive;
  switch (plan.action) {
    case OrvantaRenameAction::None:
      return false;
    case OrvantaRenameAction::RenamedNow:
      _host.saveGridToDisk();
      orvanta::mainAsync([this, alive] {
        if (alive.expired()) return;
        applySearchFilter();
        _host.updatePathLabels();
      });
      return true;
    case OrvantaRenameAction::ConfirmFolders: {
      const OrvantaRowRef ref = plan.row;
      const QString newName = std_to_ns(plan.newName);
      orvanta_main_after(0.05, [this, alive, ref, newName] {
        if (alive.expired()) return;
        // The list may have been reordered or grown meanwhile: find the person again.
        const long now = long(orvantaResolveRowRef(rowsOf(_host), ref));
        if (now < 0) return;
        OrvantaRowRef current = ref;
        current.index = now;
        _host.confirmInlineRenameOfRow(current, newName);
      });
      return false;
    }
  }
  return false;
}
