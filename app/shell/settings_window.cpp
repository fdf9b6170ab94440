#include "app/shell/settings_window.h"

#include <QApplication>
#include <QFrame>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "app/shell/settings_sections.h"
#include "platform/notifications/notification_center.h"

namespace {

const char* kDescriptions[OrvantaSettings::kSectionCount] = {
    "How Orvanta Tether looks, the key that stars a photo, updates, and Start New Shoot, which clears the list for "
    "the next event. Every change here applies straight away.",
    "Where photos land and how they are named. The target folder holds one folder per name on the list; the "
    "destination says where the camera's photos go; tags add a suffix to a name's folder (for a second look, say); "
    "numbering sets the image numbers.",
    "Copies of every photo as it arrives, kept in step with the target folder — on another drive, or a NAS. Backup 2 "
    "is an optional second copy. Favorites is the folder the star copies a photo into. The file types choose what "
    "goes into each copy (RAW, JPEG or both).",
    "Every photo goes up to the event's album on Orvanta Media as it is saved, in galleries named like its folder. "
    "Sign in, choose the album, and keep shooting — photos taken offline go up when the Mac is back online. RAW "
    "files stay on this Mac.",
    "Follow the announcer: when the caller puts a performer on stage in Veriz Arad, the list selects them, so every "
    "photo from then on goes into their folder. The list keeps Veriz Arad's order; tags show each performer's entry "
    "cues. Veriz Arad is off until you click Enabled here.",
    "Talk to the rest of the team (Orvanta Live and the other Orvanta Tether stations on the same Orvanta Media "
    "account) without leaving the shoot. M turns your microphone on and off. Voda Zozur is off until you click "
    "Enabled here.",
    "",
    "The keys the main window answers to, whenever you are not typing in a field."};
const int kHeights[OrvantaSettings::kSectionCount] = {392, 440, 500, 442, 545, 418, 0, 380};

}  // namespace

OrvantaSettings::OrvantaSettings() {
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QStringLiteral("OrvantaOnlineSettingsHoldOpen"), this,
      [this](const OrvantaNotification& n) { _holdOpen = n.userInfo.value(QStringLiteral("hold")).toBool(); });
}

OrvantaSettings::~OrvantaSettings() {
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  delete _settingsWindow.data();
  delete _cloudSettingsPane.data();
}

QWidget* OrvantaSettings::window() const { return _settingsWindow.data(); }

QWidget* OrvantaSettings::cloudSettingsPane() {
  if (!_cloudSettingsPane) {
    _cloudSettingsPane = new QWidget;
    _cloudSettingsPane->resize(556, kHeights[3]);
  }
  return _cloudSettingsPane;
}

QWidget* OrvantaSettings::paneForSection(int section) {
  if (section == 3) return cloudSettingsPane();
  if (section < 0 || section >= kSectionCount || settingsSectionHidden(section)) return nullptr;
  if (_emptyPanes.size() < std::size_t(kSectionCount)) _emptyPanes.resize(kSectionCount);
  if (!_emptyPanes[section]) {
    _emptyPanes[section] = new QWidget(_settingsDoc);
    _emptyPanes[section]->resize(556, kHeights[section]);
  }
  return _emptyPanes[section];
}

void OrvantaSettings::build() {
  auto* w = new OrvantaSettingsWindow;
  w->setWindowTitle(QStringLiteral("Settings"));
  w->resize(800, 620);
  w->setMinimumSize(800, 520);
  w->setMaximumSize(800, 2000);
  w->setAttribute(Qt::WA_QuitOnClose, false);
  OrvantaLayer::of(w)->background = OrvantaTheme::appBackgroundColor();
  _settingsWindow = w;

  _settingsSidebar = new QWidget(w);
  _settingsSidebar->setGeometry(0, 0, 196, 564);
  for (int i = 0; i < kSectionCount; ++i) {
    OrvantaButton* b = makeButton(settingsSectionTitles().value(i), [this, i](OrvantaButton*) { showSettingsSection(i); },
                                  _settingsSidebar);
    b->setProperty("tag", i);
    _settingsSectionButtons.push_back(b);
  }
  _settingsScroll = new QScrollArea(w);
  _settingsScroll->setGeometry(196, 0, 604, 564);
  _settingsScroll->setFrameShape(QFrame::NoFrame);
  _settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _settingsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _settingsScroll->setWidgetResizable(false);
  _settingsScroll->viewport()->setAutoFillBackground(false);
  _settingsDoc = new OrvantaSettingsDocView;
  _settingsDoc->resize(604, 100);
  _settingsScroll->setWidget(_settingsDoc);

  OrvantaButton* close = makeButton(QStringLiteral("Close"), [this](OrvantaButton*) { closeSettingsWindow(); }, w);
  styleButton(close, QStringLiteral("Close"), OrvantaTheme::blueColor(), true);
  close->setGeometry(684, 620 - 14 - 30, 96, 30);
  OrvantaLabel* footer = makeLabel(QStringLiteral("Changes are saved as you make them."), w);
  footer->setFont(orvanta_system_font(11));
  footer->setTextColor(orvanta_theme_help());
  footer->setGeometry(220, 620 - 20 - 16, 360, 16);
  layoutSettingsSidebar();
}

void OrvantaSettings::layoutSettingsSidebar() {
  if (!_settingsSidebar) return;
  OrvantaLayer::of(_settingsSidebar)->background = OrvantaTheme::cardBackgroundColor();
  int y = 18;
  for (int i = 0; i < int(_settingsSectionButtons.size()); ++i) {
    OrvantaButton* b = _settingsSectionButtons[i];
    if (settingsSectionHidden(i)) {
      b->hide();
      continue;
    }
    b->setGeometry(14, y, 168, 34);
    y += 34 + 3;
    const bool selected = i == _settingsSection;
    b->setTitleFont(orvanta_system_font(13, selected ? QFont::DemiBold : QFont::Normal));
    b->setTitleColor(selected ? OrvantaColor::fixed(Qt::white) : OrvantaTheme::primaryTextColor());
    b->setTitleAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    b->setOrvantaBaseColor(selected ? OrvantaTheme::blueColor() : OrvantaColor());
    b->setBordered(false);
    OrvantaLayer::of(b)->cornerRadius = 8;
    b->show();
  }
}

void OrvantaSettings::openSettingsWindowAt(int section) {
  if (!_settingsWindow) build();
  showSettingsSection(section < 0 ? _settingsSection : section);
  if (!_settingsWindow->isVisible()) {
    if (QScreen* s = QGuiApplication::primaryScreen())
      _settingsWindow->move(s->availableGeometry().center() - QPoint(400, 310));
  }
  _settingsWindow->show();
  _settingsWindow->raise();
  _settingsWindow->activateWindow();
}

void OrvantaSettings::toggleSettingsPopover() {
  if (_settingsWindow && _settingsWindow->isVisible() && _settingsWindow->isActiveWindow())
    _settingsWindow->hide();
  else
    openSettingsWindowAt(-1);
}

void OrvantaSettings::closeSettingsWindow() {
  if (_settingsWindow) _settingsWindow->hide();
}

void OrvantaSettings::showSettingsSection(int n) {
  if (!_settingsWindow) return;
  n = std::clamp(n, 0, kSectionCount - 1);
  if (settingsSectionHidden(n)) n = 0;
  _settingsSection = n;
  for (QObject* child : _settingsDoc->children())
    if (auto* v = qobject_cast<QWidget*>(child)) {
      v->hide();
      if (v == _cloudSettingsPane.data()) continue;
      bool kept = false;
      for (const auto& p : _emptyPanes) kept = kept || p.data() == v;
      if (!kept) v->deleteLater();
    }
  const int W = _settingsScroll->viewport()->width();
  OrvantaLabel* title = makeLabel(settingsSectionTitles().value(n), _settingsDoc);
  title->setFont(orvanta_bold_system_font(20));
  title->setTextColor(OrvantaTheme::primaryTextColor());
  title->setGeometry(24, 20, W - 48, 26);
  title->show();
  OrvantaLabel* description = makeLabel(QString::fromUtf8(kDescriptions[n]), _settingsDoc);
  description->setFont(orvanta_system_font(12));
  description->setTextColor(orvanta_theme_help());
  description->setWordWrap(true);
  const QFontMetrics fm(description->font());
  const int h = fm.boundingRect(QRect(0, 0, W - 48, 400), Qt::TextWordWrap, description->text()).height();
  description->setGeometry(24, 50, W - 48, h);
  description->show();
  auto* separator = new QFrame(_settingsDoc);
  separator->setFrameShape(QFrame::HLine);
  separator->setGeometry(24, 62 + h, W - 48, 1);
  separator->show();
  QWidget* content = paneForSection(n);
  int contentHeight = 0;
  if (content) {
    content->setParent(_settingsDoc);
    content->move(24, 72 + h);
    content->show();
    contentHeight = content->height();
  }
  _settingsDoc->resize(W, std::max(_settingsScroll->viewport()->height(), 72 + h + contentHeight + 24));
  _settingsScroll->verticalScrollBar()->setValue(0);
  if (n == 3)
    OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineEmbedSettings"),
                                                    {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(content)}});
  _settingsWindow->setWindowTitle(QStringLiteral("Settings — %1").arg(settingsSectionTitles().value(n)));
  layoutSettingsSidebar();
}
