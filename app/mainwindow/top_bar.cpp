// The top bar as built: the brand and album line's views, the gear, look and
// counter controls, and the cards (Camera, Status, Computer Storage, the
// backup legs, Orvanta Media, Veriz Arad, Next Image #) with their click
// targets, glyph buttons and compact icons. What the cards do when clicked
// is in top_bar_actions.cpp, online_card.cpp and backup_cards.cpp.
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>

#include "app/mainwindow/counter_text.h"
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/switch.h"
#include "kit/symbols.h"
#include "kit/theme.h"
#include "kit/views.h"

using namespace orvanta::window_widgets;

namespace {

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
    // Mapped through the widgets, not through the global position: a
    // platform without a window manager (Qt's vnc) need not report global
    // positions where the window's own mapping puts them.
    const QPointF inCard = from == _card ? me->position() : QPointF(from->mapTo(_card, me->position()));
    QMouseEvent forwarded(t, _hit->mapFrom(_card, inCard), me->scenePosition(), me->globalPosition(), me->button(),
                          me->buttons(), me->modifiers(), me->pointingDevice());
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

// The tips of a card's texts, icons and click target are shown below the
// card, never over it: they name the card's own buttons ("the ▶ button
// resumes it"), and a tip over a button takes the click meant for it. The
// card's glyph buttons and switch keep their tips where the pointer is.
class CardTipsBelow : public QObject {
 public:
  explicit CardTipsBelow(QWidget* card) : QObject(card), _card(card) {
    watch(card);
    for (QWidget* child : card->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) watch(child);
  }
  // A view drawn over the card that is not its child (the status values).
  void watch(QWidget* view) {
    if (view) view->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == _card && e->type() == QEvent::ChildAdded)
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) watch(child);
    if (e->type() != QEvent::ToolTip) return false;
    auto* view = qobject_cast<QWidget*>(watched);
    if (!view || view->toolTip().isEmpty() || keepsItsTip(view) || !_card || !_card->isVisible()) return false;
    QToolTip::showText(_card->mapToGlobal(QPoint(0, _card->height())), view->toolTip(), view, view->rect());
    return true;
  }

 private:
  // Asked at each tip: a child is announced before it is a button.
  static bool keepsItsTip(QWidget* w) { return qobject_cast<OrvantaButton*>(w) || qobject_cast<OrvantaGreenSwitch*>(w); }
  QPointer<QWidget> _card;
};

}  // namespace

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

  for (QWidget* c : {_storageCard, _backupCards[0].card, _backupCards[1].card, _cloudCard, _stageCard, _counterCard})
    new CardTipsBelow(c);
  (new CardTipsBelow(_cameraCard))->watch(_cameraStatusLabel);
  (new CardTipsBelow(_readinessCard))->watch(_statusLabel);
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
  refreshTestShotButton(_host.testShotMode());
  if (_counterResetButton) {
    styleCardGlyphButton(_counterResetButton, QStringLiteral("arrow.counterclockwise"), qs("↺"), help, false);
    _counterResetButton->setToolTip(
        _host.perFolderNumbering()
            ? QStringLiteral("Reset the image number to the next free number in the selected name's folder")
            : QStringLiteral("Reset the image number to 1 (numbers already used in a folder are skipped, never "
                             "overwritten)"));
  }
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

// The button shows the mode the moment it changes: orange while shots go to
// the test folder only.
void OrvantaMainWindow::refreshTestShotButton(bool testShotMode) {
  if (!_testShotButton) return;
  styleCardGlyphButton(_testShotButton, QStringLiteral("testtube.2"), QStringLiteral("T"),
                       testShotMode ? OrvantaTheme::orangeColor() : orvanta_theme_help(), testShotMode);
  _testShotButton->setToolTip(testShotMode ? qs("Test mode is on — click to end it (or click any name)")
                                           : QStringLiteral("Test shot: photos go to the preview only, nowhere else"));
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
