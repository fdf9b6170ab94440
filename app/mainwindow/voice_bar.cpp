// The Voda Zozur button of the top bar with its two badges (stations on,
// hands raised) and the voice bar the voice controller fills. The two sides
// meet only through notifications: the button shows once a status says the
// channel is available.
#include <QWidget>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/voice_look.h"
#include "base/qt/qt_text.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "kit/themed_menu.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace {

// The fallback covers both a missing key and a value that can't become a bool. A present value
// wins even when it is false.
bool boolOf(const QVariantMap& info, const QString& key, bool fallback) {
  const QVariant v = info.value(key);
  return v.isValid() && v.canConvert<bool>() ? v.toBool() : fallback;
}

// A missing key or text that is no number reads as 0, which the badges treat as nothing to show.
long longOf(const QVariantMap& info, const QString& key) {
  bool ok = false;
  const long n = long(info.value(key).toLongLong(&ok));
  return ok ? n : 0;
}

// The badge starts hidden and empty; restyleVoiceToggle later gives it its text, background and
// visibility. The parent owns it.
OrvantaLabel* makeBadge(QWidget* parent) {
  OrvantaLabel* b = makeLabel(QString(), parent);
  b->setFont(orvanta_bold_system_font(10));
  b->setTextColor(OrvantaColor::fixed(Qt::white));
  b->setAlignment(Qt::AlignCenter);
  OrvantaLayer* l = OrvantaLayer::of(b);
  l->cornerRadius = 8;
  l->masksToBounds = true;
  b->raise();
  b->hide();
  return b;
}

}  // namespace

// The first line makes a second call harmless: without it the observers below would be registered
// twice and each status handled twice.
void OrvantaMainWindow::buildVoiceBar() {
  if (_voiceToggleButton) return;
  std::weak_ptr<int> alive = _alive;
  _voiceToggleButton = makeButton(QString(), [this, alive](OrvantaButton*) {
    if (!alive.expired()) toggleVoiceBar();
  }, _topPanel);
  _voiceToggleButton->setAccessibleName(QStringLiteral("Voda Zozur"));
  // Both badges are made after the button and raised, so they lie over it in the same panel.
  _voiceBadge = makeBadge(_topPanel);
  _voiceHandBadge = makeBadge(_topPanel);

  _voiceBar = new QWidget(_content);
  _voiceBar->resize(600, 42);
  OrvantaLayer::of(_voiceBar);
  _voiceBar->hide();

  // The bar always starts hidden; the preference is written, never read.
  _voiceBarShown = false;
  // Hides nothing by itself, but it is what the first status is compared with: a first status that
  // says available counts as a change and leads to a new layout.
  _voiceAvailable = false;
  OrvantaPreferences::standard().setBool(QStringLiteral("OrvantaVoiceBarShown"), false);

  auto& center = OrvantaNotificationCenter::defaultCenter();
  center.addObserver(QStringLiteral("OrvantaVoiceStatus"), this, [this, alive](const OrvantaNotification& n) {
    if (!alive.expired()) voiceStatusChanged(n.userInfo);
  });
  // Gives the button its look for the starting state, before any status has come in.
  restyleVoiceToggle();
  center.addObserver(QStringLiteral("OrvantaShowThemedMenu"), this, [this, alive](const OrvantaNotification& n) {
    if (!alive.expired()) themedMenuRequested(n.userInfo);
  });
}

void OrvantaMainWindow::toggleVoiceBar() { showVoiceBar(!_voiceBarShown, true); }

// The one place where the bar's shown state changes after the build. With tellVoice the voice side
// is asked to go online or offline too; a change that came from a status passes false.
void OrvantaMainWindow::showVoiceBar(bool shown, bool tellVoice) {
  // Set before anything is posted, so a status that answers with the same enabled value finds the
  // bar already right and does not come back here.
  _voiceBarShown = shown;
  auto& center = OrvantaNotificationCenter::defaultCenter();
  if (tellVoice) center.post(QStringLiteral("OrvantaVoiceWantOnline"), {{QStringLiteral("online"), shown}});
  OrvantaPreferences::standard().setBool(QStringLiteral("OrvantaVoiceBarShown"), shown);
  // The layout and the button both read the new flag, so they follow its change. The bar is
  // offered for filling only after the layout has run.
  layoutUI();
  restyleVoiceToggle();
  // Posted at every showing, not just the first, so the receiver is handed the view each time.
  // Hiding posts no counterpart.
  if (shown && _voiceBar)
    center.post(QStringLiteral("OrvantaVoiceEmbedBar"),
                {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(_voiceBar)}});
}

// Copies the status into fields first, then brings the window in line with them. Each status
// replaces the whole state: a key left out goes back to its default and does not keep its last
// value.
void OrvantaMainWindow::voiceStatusChanged(const QVariantMap& info) {
  const bool wasAvailable = _voiceAvailable;
  // A status that doesn't mention availability counts as available, since its arrival shows that
  // somebody is there to send it. The other flags default to off.
  _voiceAvailable = boolOf(info, QStringLiteral("available"), true);
  _voiceEnabled = boolOf(info, QStringLiteral("enabled"), false);
  _voiceOnline = boolOf(info, QStringLiteral("online"), false);
  const QVariant icon = info.value(QStringLiteral("icon"));
  // An icon named in the status wins over the talking flags, even if it is an empty string. The
  // flags are read only when no string was sent.
  _voiceTalkIcon = icon.typeId() == QMetaType::QString
                       ? icon.toString()
                       : std_to_ns(orvantaVoiceDerivedIcon(_voiceOnline, boolOf(info, QStringLiteral("talking"), false),
                                                           boolOf(info, QStringLiteral("someoneTalking"), false)));
  _voiceLive = boolOf(info, QStringLiteral("live"), false);
  _voiceOthers = longOf(info, QStringLiteral("others"));
  _voiceHands = longOf(info, QStringLiteral("hands"));
  const QVariant hears = info.value(QStringLiteral("hearsMe"));
  // Anything but a string leaves this unset, and the tooltip then says that "the others" can hear
  // you.
  _voiceHearsMe = hears.typeId() == QMetaType::QString ? std::optional<QString>(hears.toString()) : std::nullopt;

  // The false keeps this from posting a wish to go online back to the channel that has just
  // reported its state. showVoiceBar also does the layout and restyling, with the fields already
  // updated above.
  if (_voiceEnabled != _voiceBarShown) {
    // The station went on or off by other means: the bar follows.
    showVoiceBar(_voiceEnabled, false);
    return;
  }
  restyleVoiceToggle();
  if (_voiceToggleButton) _voiceToggleButton->setVisible(_voiceAvailable);
  if (!_voiceAvailable) {
    if (_voiceBadge) _voiceBadge->hide();
    if (_voiceHandBadge) _voiceHandBadge->hide();
  }
  // A new layout is needed only when the button comes or goes; a mere change of counts or icon is
  // covered by the restyling.
  if (_voiceAvailable != wasAvailable) layoutUI();
}

// Lets other parts of the program open a themed menu under one of their views by notification
// alone. A request with a wrong or missing value is dropped silently.
void OrvantaMainWindow::themedMenuRequested(const QVariantMap& info) {
  const QVariant entries = info.value(QStringLiteral("entries"));
  if (entries.typeId() != QMetaType::QVariantList) return;
  // A missing or foreign object turns into null here and is caught by the next test.
  auto* view = qobject_cast<QWidget*>(info.value(QStringLiteral("view")).value<QObject*>());
  // A view in no window has no place on screen to drop from.
  if (!view || !view->parentWidget() || !view->window()->isVisible()) return;
  OrvantaThemedMenu::showBelowView(orvantaThemedMenuEntriesFromMaps(entries.toList()), view);
}

// Gathers the voice fields into a plain state, lets orvantaVoiceLook decide, and then only paints
// the answer. New rules for the look belong there, not here. It runs at build, at each toggle and
// at each status.
void OrvantaMainWindow::restyleVoiceToggle() {
  if (!_voiceToggleButton) return;
  OrvantaVoiceState s;
  s.available = _voiceAvailable;
  s.enabled = _voiceEnabled;
  s.online = _voiceOnline;
  s.live = _voiceLive;
  s.barShown = _voiceBarShown;
  s.talkIcon = ns_to_std(_voiceTalkIcon);
  s.others = _voiceOthers;
  s.hands = _voiceHands;
  if (_voiceHearsMe) s.hearsMe = ns_to_std(*_voiceHearsMe);
  const OrvantaVoiceLook look = orvantaVoiceLook(s);

  // An unset colour stands for no fill, and the test further down relies on that to choose between
  // the fill and the blue border.
  const OrvantaColor fill = look.fill == OrvantaVoiceFill::Green ? OrvantaTheme::greenColor()
                            : look.fill == OrvantaVoiceFill::Red ? OrvantaTheme::redColor()
                                                                 : OrvantaColor();
  const OrvantaColor tint = look.tint == OrvantaVoiceTint::White   ? OrvantaColor::fixed(Qt::white)
                            : look.tint == OrvantaVoiceTint::Brand ? OrvantaTheme::brandTextColor()
                                                                   : OrvantaColor();
  // The general icon style goes on first, so that the fill or border set below it lies on top and
  // isn't overwritten.
  styleIconButton(_voiceToggleButton, QStringLiteral("bubble.left.and.bubble.right.fill"), QString::fromUtf8("💬"), tint,
                  true);
  OrvantaLayer* layer = OrvantaLayer::of(_voiceToggleButton);
  if (fill) {
    layer->background = fill;
    layer->borderColor = fill;
    _voiceToggleButton->setOrvantaBaseColor(fill);
  } else if (look.blueBorder) {
    layer->borderColor = OrvantaTheme::blueColor();
    layer->borderWidth = 1.5;
  }
  layer->update();
  _voiceToggleButton->setToolTip(std_to_ns(look.tooltip));

  if (_voiceBadge) {
    // The text is set even when the badge ends up hidden; visibility is decided last, by the look.
    _voiceBadge->setText(std_to_ns(look.countText));
    OrvantaLayer::of(_voiceBadge)->background = look.countGreen ? OrvantaTheme::greenColor() : OrvantaTheme::redColor();
    OrvantaLayer::of(_voiceBadge)->update();
    _voiceBadge->setToolTip(std_to_ns(look.countTooltip));
    _voiceBadge->setVisible(look.countShown);
  }
  if (_voiceHandBadge) {
    _voiceHandBadge->setText(std_to_ns(look.handText));
    OrvantaLayer::of(_voiceHandBadge)->background = OrvantaColor::fixed(QColor(138, 90, 0));
    OrvantaLayer::of(_voiceHandBadge)->update();
    _voiceHandBadge->setToolTip(std_to_ns(look.handTooltip));
    _voiceHandBadge->setVisible(look.handShown);
  }
  // The bar takes its colours from the theme at every restyling, not once at build, so a later
  // call picks up the theme's present colours.
  if (_voiceBar) {
    OrvantaLayer* bar = OrvantaLayer::of(_voiceBar);
    bar->background = OrvantaTheme::cardBackgroundColor();
    bar->cornerRadius = 10;
    bar->borderWidth = 1;
    bar->borderColor = OrvantaTheme::softBorderColor();
    bar->update();
  }
}
