/*
 * Builds and runs the Settings window: a sidebar of section buttons beside a scrolling page that
 * shows one section's pane at a time. The window is built on first opening, when the panes become
 * children of the page. After that showSettingsSection() carries the changes of section: it hides
 * the old pane, puts a fresh heading above the new one and refreshes its content. The section
 * index ties titles, descriptions, symbols, heights, buttons and panes together, so their order
 * has to agree. A change of look reaches the window through its event filter.
 */
#include "app/shell/settings_window.h"

#include "app/shell/event_monitors.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/settings_sections.h"
#include "platform/bundle/bundle.h"
#include "platform/notifications/notification_center.h"
#include "sessions/shoot/shoot_sessions.h"
#include "stagecall/stage_call.h"
#include "tether/station/station.h"
#include "base/qt/qt_text.h"

namespace {

// Pane heights by section index, in step with the titles. The 0 at index 6 holds the place of the
// hidden section, so that 380 stays with index 7. The General and Shortcuts panes lay out their
// controls from these numbers, so a row added there needs a larger height here.
const int kHeights[OrvantaSettings::kSectionCount] = {392, 440, 500, 442, 545, 418, 0, 380};
// The page is 604 wide and keeps 24 free on either side: 604 - 48 = 556.
constexpr int kPaneWidth = 556;
// Height at the bottom of the window kept free of sidebar and page, for the footer text and the
// Close button.
constexpr int kStripHeight = 56;

}  // namespace

// One text per section index; the empty string at 6 keeps the last text in its place.
// settingsSectionDescription() cuts the closing sentence of the text at index 5 by exact match, so
// a new wording here has to be carried over there.
QStringList OrvantaSettings::settingsSectionDescriptions() {
  return {QStringLiteral("How Orvanta Tether looks, the key that stars a photo, updates, and Start New Shoot, which "
                         "clears the list for the next event. Every change here applies straight away."),
          QStringLiteral("Where photos land and how they are named. The target folder holds one folder per name on "
                         "the list; the destination says where the camera's photos go; tags add a suffix to a name's "
                         "folder (for a second look, say); numbering sets the image numbers."),
          QStringLiteral("Copies of every photo as it arrives, kept in step with the target folder — on another "
                         "drive, or a NAS. Backup 2 is an optional second copy. Favorites is the folder the star "
                         "copies a photo into. The file types choose what goes into each copy (RAW, JPEG or both)."),
          orvantaLinuxWords(QStringLiteral(
              "Every photo goes up to the event's album on Orvanta Media as it is saved, in galleries named "
              "like its folder. Sign in, choose the album, and keep shooting — photos taken offline go up "
              "when the Mac is back online. RAW files stay on this Mac.")),
          QStringLiteral("Follow the announcer: when the caller puts a performer on stage in Veriz Arad, the list "
                         "selects them, so every photo from then on goes into their folder. The list keeps Veriz "
                         "Arad's order; tags show each performer's entry cues. Veriz Arad is off until you click "
                         "Enabled here."),
          QStringLiteral("Talk to the rest of the team (Orvanta Live and the other Orvanta Tether stations on the same "
                         "Orvanta Media account) without leaving the shoot. M turns your microphone on and off. Voda "
                         "Zozur is off until you click Enabled here."),
          QString(),
          QStringLiteral("The keys the main window answers to, whenever you are not typing in a field.")};
}

// Symbol names by section index, which the sidebar passes to symbolImage(). The empty entry at 6
// keeps the keyboard with section 7.
QStringList OrvantaSettings::settingsSectionSymbols() {
  return {QStringLiteral("slider.horizontal.3"), QStringLiteral("camera"),        QStringLiteral("externaldrive"),
          QStringLiteral("icloud"),              QStringLiteral("megaphone"),     QStringLiteral("person.wave.2"),
          QString(),                             QStringLiteral("keyboard")};
}

OrvantaSettings::OrvantaSettings(OrvantaAppDelegate* app)
    : _shortVersion(QString::fromStdString(orvanta::bundle::shortVersion())), _app(app) {
  // Settings is made on first use, after the voice controller's first status.
  if (_app)
    if (const std::optional<bool> allowed = _app->shell().eventMonitors()._voiceAllowed) _voiceAllowed = *allowed;
  // Keeps the last "hold" value posted. A post without that key counts as false, because an
  // invalid QVariant converts to false.
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QStringLiteral("OrvantaOnlineSettingsHoldOpen"), this,
      [this](const OrvantaNotification& n) { _holdOpen = n.userInfo.value(QStringLiteral("hold")).toBool(); });
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QStringLiteral("OrvantaVoiceStatus"), this, [this](const OrvantaNotification& n) {
        const QVariant allowed = n.userInfo.value(QStringLiteral("allowed"));
        // A status without the "allowed" key leaves the known value alone, and one that repeats it
        // needs no work, so the page is shown again only after a real change.
        if (!allowed.isValid() || allowed.toBool() == _voiceAllowed) return;
        _voiceAllowed = allowed.toBool();
        // After the post: the voice pane is in the middle of its refresh.
        QMetaObject::invokeMethod(
            this, [this] {
              // When the queued call runs, the window may have been hidden or moved to another
              // section, so both are tested here and not at the post. The page has to be shown
              // again because the description of section 5 depends on _voiceAllowed.
              if (_settingsWindow && _settingsWindow->isVisible() && _settingsSection == 5) showSettingsSection(5);
            },
            Qt::QueuedConnection);
      });
}

QString OrvantaSettings::settingsSectionDescription(int section) const {
  // value() gives an empty text for an index outside the list. The sentence is removed together
  // with its leading space, so no blank is left at the end; remove() changes nothing when the text
  // does not match.
  QString text = settingsSectionDescriptions().value(section);
  if (section == 5 && !_voiceAllowed) text.remove(QStringLiteral(" Voda Zozur is off until you click Enabled here."));
  return text;
}

OrvantaSettings::~OrvantaSettings() {
  // The observers capture this, so they go before any member is torn down.
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  // Hiding the window below takes the keyboard from the start-number field;
  // the facets it would tell are gone by now.
  _tearingDown = true;
  // The Tether content belongs to the main window's host: it goes back there.
  if (_settingsContent && _settingsContentHost) {
    // This has to come before the window is deleted: a Qt parent deletes its children, and after
    // build() the content sits under the page.
    _settingsContent->hide();
    _settingsContent->setParent(_settingsContentHost);
  }
  delete _settingsWindow.data();
  // Panes on the page were deleted along with the window, and their guarded pointers read null by
  // now, which delete accepts. These lines matter for panes made without a window, such as a cloud
  // pane asked for before the first opening.
  delete _cloudSettingsPane.data();
  delete _voiceSettingsPane.data();
  delete _stageSettingsPane.data();
  delete _generalSettingsPane.data();
  delete _shortcutsSettingsPane.data();
  delete _backupSettingsContent.data();
}

QWidget* OrvantaSettings::window() const { return _settingsWindow.data(); }

// Made on first request, so a caller can have the pane before the window exists; build() later
// takes the same widget onto the page. Until then it has no parent here, and the destructor
// deletes it. voiceSettingsPane() works the same way.
QWidget* OrvantaSettings::cloudSettingsPane() {
  if (!_cloudSettingsPane) {
    _cloudSettingsPane = new QWidget;
    _cloudSettingsPane->resize(kPaneWidth, kHeights[3]);
  }
  return _cloudSettingsPane;
}

QWidget* OrvantaSettings::voiceSettingsPane() {
  if (!_voiceSettingsPane) {
    _voiceSettingsPane = new QWidget;
    _voiceSettingsPane->resize(kPaneWidth, kHeights[5]);
  }
  return _voiceSettingsPane;
}

// Sections 3 and 5 create their pane when asked. The others return the stored pointer, which can
// still be null before build(), and index 6 or an index out of range gives null, so callers test
// the result.
QWidget* OrvantaSettings::settingsPaneForSection(int section) {
  switch (section) {
    case 0: return _generalSettingsPane;
    case 1: return _settingsContent;
    case 2: return _backupSettingsContent;
    case 3: return cloudSettingsPane();
    case 4: return _stageSettingsPane;
    case 5: return voiceSettingsPane();
    case 7: return _shortcutsSettingsPane;
    default: return nullptr;
  }
}

// y is a running cursor that starts at the pane height and falls. The block's own height comes off
// first and gives the frame's y, then the gap after it comes off. A header uses 20 in all: from
// 392 its frame lies at 378 and y leaves as 372.
OrvantaLabel* OrvantaSettings::settingsHeader(const QString& text, QWidget* pane, double& y) {
  y -= 14;
  OrvantaLabel* l = makeLabel(text.toUpper(), pane);
  l->setFont(orvanta_bold_system_font(11));
  l->setTextColor(orvanta_theme_help());
  orvanta_set_frame(l, QRectF(0, y, pane->width(), 14));
  y -= 6;
  return l;
}

// The caller states the number of lines; the text is not measured, so the count has to suit the
// pane's width. With y at 262 and two lines, the frame is 30 high at 232 and y leaves as 222.
OrvantaLabel* OrvantaSettings::settingsNote(const QString& text, QWidget* pane, double& y, int lines) {
  y -= 15.0 * lines;
  OrvantaLabel* l = makeLabel(text, pane);
  l->setFont(orvanta_system_font(11));
  l->setTextColor(orvanta_theme_help());
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  orvanta_set_frame(l, QRectF(0, y, pane->width(), 15.0 * lines));
  y -= 10;
  return l;
}

// Runs when openSettingsWindowAt() finds no window. The frame, sidebar and scroll area come first,
// because the panes made at the end are put on the page inside the scroll area.
void OrvantaSettings::build() {
  auto* w = new OrvantaSettingsWindow;
  w->setWindowTitle(QStringLiteral("Settings"));
  w->resize(800, 620);
  // Minimum and maximum width are equal, so only the height can change. The fixed widths used for
  // the layout, 196 for the sidebar and 604 for the page, add up to this 800.
  w->setMinimumSize(800, 520);
  w->setMaximumSize(800, 2000);
  // Qt leaves this window out when it decides whether the last window has closed and the
  // application should quit.
  w->setAttribute(Qt::WA_QuitOnClose, false);
  OrvantaLayer::of(w)->background = OrvantaTheme::appBackgroundColor();
  _settingsWindow = w;
  w->installEventFilter(this);

  _settingsSidebar = new QWidget(w);
  // The hidden section gets a button too, so a position in _settingsSectionButtons is also the
  // section index; layoutSettingsSidebar() hides that button.
  for (int i = 0; i < kSectionCount; ++i) {
    OrvantaButton* b = makeButton(settingsSectionTitles().value(i),
                                  [this](OrvantaButton* s) { showSettingsSection(s->property("tag").toInt()); },
                                  _settingsSidebar);
    b->setProperty("tag", i);
    b->setBordered(false);
    b->setTitleIndent(36);  // 40 from the button's edge, with the title's own 4
    _settingsSectionButtons.push_back(b);
  }
  _settingsScroll = new QScrollArea(w);
  _settingsScroll->setFrameShape(QFrame::NoFrame);
  _settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _settingsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The scroll area does not size the page: showSettingsSection() and layoutWindowHeight() do.
  _settingsScroll->setWidgetResizable(false);
  _settingsScroll->viewport()->setAutoFillBackground(false);
  _settingsScroll->setAutoFillBackground(false);
  _settingsDoc = new OrvantaSettingsDocView;
  _settingsDoc->resize(604, 100);
  _settingsScroll->setWidget(_settingsDoc);
  // The page shows the window's background in either look.
  _settingsDoc->setAutoFillBackground(false);
  // Needs the sidebar, scroll area and page in place. It is called by hand because Qt holds back
  // the resize event of a window that has not been shown yet.
  layoutWindowHeight();

  OrvantaButton* close = makeButton(QStringLiteral("Close"), [this](OrvantaButton*) { closeSettingsWindow(); }, w);
  styleButton(close, QStringLiteral("Close"), OrvantaTheme::blueColor(), true);
  close->setObjectName(QStringLiteral("orvantaSettingsClose"));
  orvanta_set_frame(close, QRectF(684, 14, 96, 30));
  OrvantaLabel* footer = makeLabel(QStringLiteral("Changes are saved as you make them."), w);
  footer->setFont(orvanta_system_font(11));
  footer->setTextColor(orvanta_theme_help());
  orvanta_set_frame(footer, QRectF(220, 20, 360, 16));

  // The contents: Tether and Backup come from their off-screen host (made
  // here when the main window did not make them), the rest are built now.
  if (!_settingsContent) buildTetherContent(nullptr);
  _settingsContent->resize(kPaneWidth, kHeights[1]);
  // Used without a test, so whatever set _settingsContent must have set the Backup content as
  // well.
  _backupSettingsContent->resize(kPaneWidth, kHeights[2]);
  cloudSettingsPane()->resize(kPaneWidth, kHeights[3]);
  voiceSettingsPane()->resize(kPaneWidth, kHeights[5]);
  _generalSettingsPane = buildGeneralSettingsPane(kPaneWidth);
  if (_app) {
    _stageSettingsPane = _app->stageCall().buildStageSettingsPane(kPaneWidth);
  } else {
    _stageSettingsPane = new QWidget;  // a window without a controller (tests of the window alone)
    _stageSettingsPane->resize(kPaneWidth, kHeights[4]);
  }
  _shortcutsSettingsPane = buildShortcutsSettingsPane(kPaneWidth);
  for (QWidget* pane : {_settingsContent.data(), _backupSettingsContent.data(), _cloudSettingsPane.data(),
                        _voiceSettingsPane.data(), _generalSettingsPane.data(), _stageSettingsPane.data(),
                        _shortcutsSettingsPane.data()}) {
    // From here the window owns the panes through the page. This also takes the Tether and Backup
    // contents away from their former parent; the destructor hands back the Tether one and lets
    // the Backup one go with the window.
    pane->setParent(_settingsDoc);
    pane->hide();
  }
  layoutSettingsSidebar();
}

// At the starting height of 620, sidebar and scroll area get 620 - 56 = 564. The page is only made
// taller here, to fill the view; the height that suits its content comes from
// showSettingsSection().
void OrvantaSettings::layoutWindowHeight() {
  if (!_settingsWindow) return;
  const int h = _settingsWindow->height() - kStripHeight;
  _settingsSidebar->setGeometry(0, 0, 196, h);
  _settingsScroll->setGeometry(196, 0, 604, h);
  if (_settingsDoc && _settingsDoc->height() < _settingsScroll->viewport()->height())
    _settingsDoc->resize(_settingsDoc->width(), _settingsScroll->viewport()->height());
}

bool OrvantaSettings::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _settingsWindow.data() && event->type() == QEvent::Resize) layoutWindowHeight();
  // The look changed (from here or from the main window): the page follows.
  if (watched == _settingsWindow.data() && event->type() == QEvent::PaletteChange) {
    OrvantaLayer::of(_settingsWindow)->background = OrvantaTheme::appBackgroundColor();
    restylePage();
    layoutSettingsSidebar();
  }
  // The filter only watches: the base class returns false, so the window still handles the event
  // itself.
  return QObject::eventFilter(watched, event);
}

// Can be run again whenever the selection or the look changes: it sets position, font and colours
// afresh from _settingsSection and the theme, and creates nothing but icons that are still
// lacking.
void OrvantaSettings::layoutSettingsSidebar() {
  if (!_settingsSidebar) return;
  OrvantaLayer::of(_settingsSidebar)->background = OrvantaTheme::cardBackgroundColor();
  OrvantaLayer::of(_settingsSidebar)->update();
  const QStringList titles = settingsSectionTitles();
  const QStringList symbols = settingsSectionSymbols();
  int y = 18;
  for (int i = 0; i < int(_settingsSectionButtons.size()); ++i) {
    OrvantaButton* b = _settingsSectionButtons[i];
    // A hidden button is skipped before y moves on, so it leaves no gap: sections 0 to 5 lie at
    // 18, 55, 92, 129, 166 and 203, and section 7 follows at 240.
    if (settingsSectionHidden(i)) {
      b->hide();
      continue;
    }
    b->setGeometry(14, y, 168, 34);
    y += 34 + 3;
    const bool selected = i == _settingsSection;
    b->setText(titles.value(i));
    b->setTitleFont(orvanta_system_font(13, selected ? QFont::DemiBold : QFont::Normal));
    b->setTitleColor(selected ? OrvantaColor::fixed(Qt::white) : OrvantaTheme::primaryTextColor());
    b->setTitleAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    b->setOrvantaBaseColor(selected ? OrvantaTheme::blueColor() : OrvantaColor::fixed(Qt::transparent));
    OrvantaLayer* layer = OrvantaLayer::of(b);
    layer->cornerRadius = 8;
    layer->borderWidth = 0;
    layer->background = selected ? OrvantaTheme::blueColor() : OrvantaColor::fixed(Qt::transparent);
    layer->update();
    // The icon is a child label made once per button and found again by its object name, so
    // repeated layouts renew its picture and do not pile up labels.
    auto* icon = b->findChild<QLabel*>(QStringLiteral("orvantaSectionIcon"), Qt::FindDirectChildrenOnly);
    if (!icon) {
      icon = new QLabel(b);
      icon->setObjectName(QStringLiteral("orvantaSectionIcon"));
      icon->setAttribute(Qt::WA_TransparentForMouseEvents);
      icon->setAlignment(Qt::AlignCenter);
      icon->setAccessibleDescription(titles.value(i));
      orvanta_set_frame(icon, QRectF(12, 8, 18, 18));
    }
    const OrvantaColor tint = selected ? OrvantaColor::fixed(Qt::white) : OrvantaTheme::brandTextColor();
    if (auto img = symbolImage(symbols.value(i), 14, tint))
      icon->setPixmap(img->pixmap());
    else
      icon->clear();
    b->show();
  }
}

// A negative section means the one chosen last. The page is filled before show(), so the window
// appears with its content in place.
void OrvantaSettings::openSettingsWindowAt(int section) {
  if (!_settingsWindow) build();
  OrvantaLayer::of(_settingsWindow)->background = OrvantaTheme::appBackgroundColor();
  _settingsWindow->update();
  refreshSettingsPaths();
  layoutSettingsContent();
  showSettingsSection(section < 0 ? _settingsSection : section);
  if (!_settingsWindow->isVisible()) {
    QScreen* s = _settingsWindow->screen() ? _settingsWindow->screen() : QGuiApplication::primaryScreen();
    if (s) {
      const QRect area = s->availableGeometry();
      // Done only for a window that was not visible, so an open one stays where the user put it.
      // On a free area of 1920 by 1040 at the origin, a window of 800 by 620 goes to 959 - 400 =
      // 559 and 519 - 310 = 209.
      _settingsWindow->move(area.center() - QPoint(_settingsWindow->width() / 2, _settingsWindow->height() / 2));
    }
  }
  _settingsWindow->show();
  _settingsWindow->raise();
  _settingsWindow->activateWindow();
}

// Hides the window only when it is the active one; if it is open behind another, it is brought
// forward with its section unchanged.
void OrvantaSettings::toggleSettingsPopover() {
  if (_settingsWindow && _settingsWindow->isVisible() && _settingsWindow->isActiveWindow())
    _settingsWindow->hide();
  else
    openSettingsWindowAt(-1);
}

void OrvantaSettings::closeSettingsWindow() {
  if (_settingsWindow) _settingsWindow->hide();
}

// Maps a tab number to a section: 1 gives 3, 2 gives 5, and other numbers give 1. Before the first
// opening the call is dropped, as it does not build the window.
void OrvantaSettings::selectSettingsTab(int tab) {
  if (!_settingsWindow) return;
  showSettingsSection(tab == 1 ? 3 : tab == 2 ? 5 : 1);
}

void OrvantaSettings::showSettingsSection(int n) {
  if (!_settingsWindow) return;
  // An index out of range goes to the nearest end, and the hidden one to General: -3 gives 0, 12
  // gives 7 and 6 gives 0.
  n = std::clamp(n, 0, kSectionCount - 1);
  if (settingsSectionHidden(n)) n = 0;
  _settingsSection = n;
  // The page's own views go; the panes stay alive with their controls.
  std::vector<QWidget*> panes;
  for (int i = 0; i < kSectionCount; ++i)
    if (QWidget* p = settingsPaneForSection(i)) panes.push_back(p);
  for (QObject* child : _settingsDoc->children())
    if (auto* v = qobject_cast<QWidget*>(child)) {
      // Deletion is put off because deleting a child at once would change the children() list this
      // loop is walking. The old heading therefore stays on the page until the event loop runs,
      // and has to be hidden now.
      v->hide();
      if (std::find(panes.begin(), panes.end(), v) == panes.end()) v->deleteLater();
    }
  // The scroller does not take width from the page (the margin holds it),
  // also before the window was first shown and laid out.
  const int W = _settingsScroll->maximumViewportSize().width();
  OrvantaLabel* title = makeLabel(settingsSectionTitles().value(n), _settingsDoc);
  title->setFont(orvanta_bold_system_font(20));
  title->setTextInteractionFlags(Qt::NoTextInteraction);
  title->setGeometry(24, 20, W - 48, 26);
  title->show();
  OrvantaLabel* description = makeLabel(settingsSectionDescription(n), _settingsDoc);
  description->setFont(orvanta_system_font(12));
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description->setTextInteractionFlags(Qt::NoTextInteraction);
  // heightForWidth() gives -1 when a widget's height does not depend on its width; taking that as
  // 0 keeps the positions below from shifting upwards.
  const int h = description->heightForWidth(W - 48) > 0 ? description->heightForWidth(W - 48) : 0;
  description->setGeometry(24, 50, W - 48, h);
  description->show();
  auto* separator = new QWidget(_settingsDoc);
  separator->setGeometry(24, 62 + h, W - 48, 1);
  separator->show();
  // The pointers move to the new heading before restylePage() uses them, since the old widgets are
  // already due for deletion.
  _pageTitle = title;
  _pageDescription = description;
  _pageSeparator = separator;
  restylePage();
  QWidget* content = settingsPaneForSection(n);
  int contentHeight = 0;
  if (content) {
    // Brings the pane back if it has been given another parent meanwhile; with the same parent,
    // setParent() does nothing. show() is needed either way, after the hide() above.
    content->setParent(_settingsDoc);
    content->move(24, 72 + h);
    content->show();
    contentHeight = content->height();
  }
  // The page takes the height of its content or of the view, whichever is larger. With a
  // description 45 high, General needs 72 + 45 + 392 + 24 = 533 and gets the 564 of a window at
  // its starting height; section 4 needs 686 and scrolls.
  _settingsDoc->resize(W, std::max(_settingsScroll->maximumViewportSize().height(), 72 + h + contentHeight + 24));
  _settingsScroll->verticalScrollBar()->setValue(0);
  auto& center = OrvantaNotificationCenter::defaultCenter();
  // The refresh follows once the pane is on the page and shown. Sections 3 and 5 pass their pane
  // to the observers in the "view" entry; it is not null there, because settingsPaneForSection()
  // creates it.
  switch (n) {
    case 0: refreshGeneralSettingsPane(); break;
    case 1:
    case 2:
      refreshSettingsPaths();
      layoutSettingsContent();
      break;
    case 3:
      center.post(QStringLiteral("OrvantaOnlineEmbedSettings"),
                  {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(content)}});
      break;
    case 5:
      center.post(QStringLiteral("OrvantaVoiceEmbedSettings"),
                  {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(content)}});
      break;
    case 7: refreshShortcutsText(); break;
    case 4:
      if (_app) _app->stageCall().refreshStageSettingsPane();
      break;
    default: break;
  }
  _settingsWindow->setWindowTitle(QStringLiteral("Settings — %1").arg(settingsSectionTitles().value(n)));
  layoutSettingsSidebar();
}

// Recolours the heading of the current page without rebuilding it. The pointers are tested because
// the look can change before a first page has been shown.
void OrvantaSettings::restylePage() {
  if (_pageTitle) _pageTitle->setTextColor(OrvantaTheme::primaryTextColor());
  if (_pageDescription) _pageDescription->setTextColor(orvanta_theme_help());
  if (_pageSeparator) {
    OrvantaLayer::of(_pageSeparator)->background = OrvantaTheme::softBorderColor();
    OrvantaLayer::of(_pageSeparator)->update();
  }
}

// ---------------------------------------------------------------- General

QWidget* OrvantaSettings::buildGeneralSettingsPane(int width) {
  auto* pane = new QWidget;
  pane->resize(width, kHeights[0]);
  // y falls from 392 through the four blocks and ends at 20, so another row of buttons does not
  // fit without a larger kHeights[0].
  double y = kHeights[0];
  settingsHeader(QStringLiteral("Appearance"), pane, y);
  y -= 30;
  _generalLight = makeButton(QStringLiteral("Light"), [this](OrvantaButton*) { generalAppearanceChosen(0); }, pane);
  _generalLight->setProperty("tag", 0);
  orvanta_set_frame(_generalLight, QRectF(0, y, 120, 30));
  _generalDark = makeButton(QStringLiteral("Dark"), [this](OrvantaButton*) { generalAppearanceChosen(1); }, pane);
  _generalDark->setProperty("tag", 1);
  orvanta_set_frame(_generalDark, QRectF(128, y, 120, 30));

  y -= 22;
  settingsHeader(QStringLiteral("Favorite key"), pane, y);
  y -= 30;
  _generalFavKeyLabel = makeLabel(QString(), pane);
  _generalFavKeyLabel->setFont(orvanta_system_font(13));
  _generalFavKeyLabel->setTextColor(OrvantaTheme::primaryTextColor());
  _generalFavKeyLabel->setElideMode(Qt::ElideRight);
  orvanta_set_frame(_generalFavKeyLabel, QRectF(0, y + 6, width - 140, 18));
  _generalFavKeyButton = makeButton(QStringLiteral("Change…"), [this](OrvantaButton*) { generalSetFavoriteKey(); }, pane);
  styleButton(_generalFavKeyButton, QStringLiteral("Change…"), OrvantaTheme::grayColor(), true);
  orvanta_set_frame(_generalFavKeyButton, QRectF(width - 120, y, 120, 30));
  y -= 8;
  settingsNote(QStringLiteral("The key that stars the photo on screen (copies it to the Favorites folder). It works "
                              "whenever you are not typing in a field."),
               pane, y, 2);

  settingsHeader(QStringLiteral("Updates"), pane, y);
  y -= 30;
  _generalUpdateButton = makeButton(QStringLiteral("Check for Updates…"), [this](OrvantaButton*) {
    // The handler is looked up at the click, so it can be set after the pane is built; without one
    // the click does nothing.
    if (_generalUpdateButtonClicked) _generalUpdateButtonClicked();
  }, pane);
  styleButton(_generalUpdateButton, QStringLiteral("Check for Updates…"), OrvantaTheme::grayColor(), true);
  orvanta_set_frame(_generalUpdateButton, QRectF(0, y, 180, 30));
  _generalVersionLabel = makeLabel(QStringLiteral("Version %1").arg(_shortVersion), pane);
  _generalVersionLabel->setFont(orvanta_system_font(11));
  _generalVersionLabel->setTextColor(orvanta_theme_help());
  orvanta_set_frame(_generalVersionLabel, QRectF(196, y + 7, 240, 16));
  y -= 4;
  y -= 30;
  _generalUpdateStatus = makeLabel(QString(), pane);
  _generalUpdateStatus->setFont(orvanta_system_font(12));
  _generalUpdateStatus->setTextColor(orvanta_theme_help());
  _generalUpdateStatus->setWordWrap(true);
  _generalUpdateStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  orvanta_set_frame(_generalUpdateStatus, QRectF(0, y, width, 30));
  y -= 10;
  // Called only when the update button and its two labels exist; refreshGeneralSettingsPane()
  // calls it again later.
  if (_refreshUpdateSettings) _refreshUpdateSettings();

  y -= 8;
  settingsHeader(QStringLiteral("New shoot"), pane, y);
  y -= 32;
  if (!_resetButton) {
    _resetButton = makeButton(QStringLiteral("↻ Start New Shoot"), [this](OrvantaButton*) {
      if (_app) _app->sessions().startNewShoot();
    }, pane);
    styleButton(_resetButton, QStringLiteral("↻ Start New Shoot"), OrvantaTheme::redColor(), true);
  }
  // A reset button made earlier is moved here and keeps the handler it came with. Changing the
  // parent hides a widget in Qt, hence the show() below.
  _resetButton->setParent(pane);
  orvanta_set_frame(_resetButton, QRectF(0, y, width, 32));
  _resetButton->show();
  y -= 8;
  settingsNote(QStringLiteral("Clears the list, notes, favourite marks and the image number for the next event, then "
                              "asks for a target folder, backup folder and album. The shoot you leave is kept in "
                              "History."),
               pane, y, 2);
  return pane;
}

void OrvantaSettings::refreshGeneralSettingsPane() {
  // The appearance buttons and the key label are made together with this pane, so this one test
  // covers their use below.
  if (!_generalSettingsPane) return;
  const bool dark = OrvantaTheme::isDarkMode();
  styleButton(_generalLight, QStringLiteral("Light"), dark ? OrvantaTheme::grayColor() : OrvantaTheme::blueColor(), true);
  styleButton(_generalDark, QStringLiteral("Dark"), dark ? OrvantaTheme::blueColor() : OrvantaTheme::grayColor(), true);
  const QString name = _app ? _app->tether().favoriteKeyDisplayName() : QString();
  _generalFavKeyLabel->setText(name.isEmpty() ? QStringLiteral("No favorite key — star with the button under the photo")
                                              : QStringLiteral("Press %1 to star a photo").arg(name));
  _generalFavKeyLabel->setTextColor(OrvantaTheme::primaryTextColor());
  // The outlined buttons take the current look.
  for (OrvantaButton* b : {_generalFavKeyButton, _generalUpdateButton, _shortcutsFavKeyButton})
    if (b) styleButton(b, b->text(), OrvantaTheme::grayColor(), b->isEnabled());
  if (_refreshUpdateSettings) _refreshUpdateSettings();
  if (_settingsWindow) {
    OrvantaLayer::of(_settingsWindow)->background = OrvantaTheme::appBackgroundColor();
    _settingsWindow->update();
  }
  restylePage();
  layoutSettingsSidebar();
}

// toggleAppearanceQuick() flips the look, so it is called only when the present look differs from
// the choice; otherwise choosing Dark while dark would turn it light. Without a main window
// nothing flips, and the refresh marks the look that is in force.
void OrvantaSettings::generalAppearanceChosen(int tag) {
  const bool wantDark = tag == 1;
  if (OrvantaTheme::isDarkMode() != wantDark && _app) {
    if (OrvantaMainWindow* w = _app->shell().mainWindow()) w->toggleAppearanceQuick();
  }
  refreshGeneralSettingsPane();
}

// Shared by the buttons in the General and Shortcuts panes. The refresh then reads the key's name
// anew.
void OrvantaSettings::generalSetFavoriteKey() {
  if (_app) _app->tether().setFavoriteKey();
  refreshGeneralSettingsPane();
}

// ---------------------------------------------------------------- Shortcuts

QWidget* OrvantaSettings::buildShortcutsSettingsPane(int width) {
  auto* pane = new QWidget;
  pane->resize(width, kHeights[7]);
  _shortcutsText = makeLabel(QString(), pane);
  _shortcutsText->setTextFormat(Qt::RichText);
  _shortcutsText->setWordWrap(true);
  _shortcutsText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The text takes the top 250 of the pane, from 380 - 250 = 130 upwards. The button below lies at
  // 90 and is 30 high, which leaves a gap of 10.
  orvanta_set_frame(_shortcutsText, QRectF(0, kHeights[7] - 250, width, 250));
  _shortcutsFavKeyButton =
      makeButton(QStringLiteral("Change Favorite Key…"), [this](OrvantaButton*) { generalSetFavoriteKey(); }, pane);
  styleButton(_shortcutsFavKeyButton, QStringLiteral("Change Favorite Key…"), OrvantaTheme::grayColor(), true);
  orvanta_set_frame(_shortcutsFavKeyButton, QRectF(0, kHeights[7] - 250 - 40, 200, 30));
  return pane;
}

// An empty key name becomes "(not set)", so the favorite row stays in the table when no key is
// chosen.
std::vector<std::pair<QString, QString>> OrvantaSettings::shortcutRows(const QString& favoriteKeyName) {
  return {
      {QStringLiteral("↑  ↓"), QStringLiteral("Previous / next name")},
      {QStringLiteral("Space"), QStringLiteral("Next name")},
      {favoriteKeyName.isEmpty() ? QStringLiteral("(not set)") : favoriteKeyName,
       QStringLiteral("Star the photo on screen — the favorite key")},
      {QStringLiteral("M"), QStringLiteral("Voda Zozur microphone on / off (while Voda Zozur is on)")},
      {orvantaLinuxWords(QStringLiteral("⌘I")), QStringLiteral("Import a CSV list")},
      {orvantaLinuxWords(QStringLiteral("⌘E")), QStringLiteral("Export the list")},
      {orvantaLinuxWords(QStringLiteral("⌘,")), QStringLiteral("Settings")},
  };
}

void OrvantaSettings::refreshShortcutsText() {
  if (!_shortcutsText) return;
  if (_shortcutsFavKeyButton)
    styleButton(_shortcutsFavKeyButton, _shortcutsFavKeyButton->text(), OrvantaTheme::grayColor(), true);
  const auto rows = shortcutRows(_app ? _app->tether().favoriteKeyDisplayName() : QString());
  // One row per line: the key in the monospaced face, a tab stop at 120.
  const QString keyColour = OrvantaTheme::primaryTextColor().color().name();
  // The colours are written into the HTML by name, so the text has to be built again to take on
  // another look.
  const QString helpColour = orvanta_theme_help().color().name();
  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QString html = QStringLiteral("<table cellspacing=0 cellpadding=0>");
  // The five values go into one arg() call, which fills the markers in a single pass, so a % in a
  // key name is not taken for a marker. Key and meaning are escaped, so a key such as < shows as
  // itself and does not open a tag.
  for (const auto& [k, meaning] : rows)
    html += QStringLiteral("<tr><td width=120 style=\"padding-bottom:10px; font-family:'%1'; font-size:13px; "
                           "font-weight:600; color:%2\">%3</td><td style=\"padding-bottom:10px; font-size:13px; "
                           "color:%4\">%5</td></tr>")
                .arg(mono.family(), keyColour, k.toHtmlEscaped(), helpColour, meaning.toHtmlEscaped());
  html += QStringLiteral("</table>");
  _shortcutsText->setText(html);
  // Keeps the plain rows that the HTML on screen was made from.
  _shortcutRows = rows;
}
