/*
 * Runs a guided tour as a bubble over the main window. The step list is rebuilt from the window's
 * present state on each draw and each advance, and _coachIndex picks the step to show.
 * startCoachTour makes or reattaches the overlay, renderCoachTour draws a step, and coachAdvance
 * moves the index and draws again. Drawing also changes the application: it can open settings, add
 * sample tags and reveal import controls, and endCoachTour takes these back. Main window, settings
 * and tags are reached through hooks, which the constructor fills with defaults before anything
 * calls them.
 */
#include "sessions/tour/coach_tour.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/tour/coach_view.h"
#include "base/qt/qt_text.h"

namespace {

// Used twice: renderCoachTour measures the text for these widths and orvantaPlaceCoachBubble lays
// it out in them, so both must agree. The literals 165 (half) and 308 (22 short of the right edge)
// in the placement follow from 330 and have to change with it.
constexpr double kCentredWidth = 380, kSpotWidth = 330;

// Shortens a path for display. The prefix is tested with its slash, so with home /home/ann the
// path /home/ann/Pics becomes ~/Pics while /home/anna/Pics is left whole.
QString homeAsTilde(const QString& path) {
  const QString home = QDir::homePath();
  if (path == home) return QStringLiteral("~");
  if (path.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + path.mid(home.size());
  return path;
}

// Goes by the label alone, not the suffix. The labels must stay equal to those renderCoachTour
// adds, or removeSampleTags leaves the samples behind.
bool isSampleTag(const OrvantaSuffixTag& t) { return t.label == "Formal" || t.label == "Candid"; }

}  // namespace

void OrvantaCoachHooks::fillDefaults() {
  if (!mainWindow) mainWindow = [] { return static_cast<QWidget*>(nullptr); };
  if (!content) content = [] { return static_cast<QWidget*>(nullptr); };
  if (!view) view = [](const QString&) { return static_cast<QWidget*>(nullptr); };
  if (!statusSeen) statusSeen = [] { return false; };
  if (!signedIn) signedIn = [] { return false; };
  if (!stageCallOn) stageCallOn = [] { return false; };
  if (!cloudCardClick) cloudCardClick = [] { return CloudCardClick::Menu; };
  if (!voiceAllowed) voiceAllowed = [] { return true; };
  if (!listEmpty) listEmpty = [] { return false; };
  if (!targetDir) targetDir = [] { return QString(); };
  if (!selectFolder) selectFolder = [] {};
  if (!settingsSectionList) settingsSectionList = [] { return QString(); };
  if (!tags) tags = [] { return std::vector<OrvantaSuffixTag>{}; };
  if (!setTags) setTags = [](const std::vector<OrvantaSuffixTag>&) {};
  if (!openSettingsWindowAt) openSettingsWindowAt = [](int) {};
  if (!settingsWindow) settingsWindow = [] { return static_cast<QWidget*>(nullptr); };
  if (!closeSettingsWindow) closeSettingsWindow = [] {};
  if (!selectSettingsTab) selectSettingsTab = [](int) {};
  if (!settingsTagButtons) settingsTagButtons = [] { return std::vector<QWidget*>{}; };
  if (!buildImportControlsIfNeeded) buildImportControlsIfNeeded = [] {};
  if (!layoutImportControls) layoutImportControls = [] {};
  if (!importBannerLabel) importBannerLabel = [] { return static_cast<QLabel*>(nullptr); };
  // This default drops the callback and returns a cancel that does nothing. Without a real timer
  // hook the tour therefore does not start by itself on first launch; startCoachTour still works
  // when called directly.
  if (!after) after = [](double, std::function<void()>) { return std::function<void()>([] {}); };
  if (!activateApplication) activateApplication = [] {};
}

// Pure geometry, in coordinates whose origin is the content's bottom-left corner with y growing
// upward. A smaller y is therefore lower on screen, and the caller must pass the target already
// flipped. B is the measured body height, and a title height under 22 is raised to 22.
OrvantaCoachPlacement orvantaPlaceCoachBubble(QSizeF content, bool centred, bool openSettings, const QRectF& target,
                                              double B, bool wideNext, double titleHeight) {
  OrvantaCoachPlacement out;
  const double Wc = content.width(), Hc = content.height();
  const double W = centred ? kCentredWidth : kSpotWidth;
  const double T = W - 32;
  const double titleH = std::max(22.0, titleHeight);
  // From the top: 39 for the step line and gaps, the title, the body, a gap of 12, the 30 point
  // buttons and a margin of 16. With a title of 22 and a body of 64 this gives 183.
  const double H = 39 + titleH + B + 12 + 30 + 16;
  double x = 0, y = 0;
  if (centred) {
    // A settings step keeps the bubble at the left because openSettingsForCoachAt puts the window
    // to the right of the main window's centre. Otherwise it sits 60 left of the middle: a content
    // 1000 wide gives 310 - 60 = 250.
    x = std::max(16.0, openSettings ? 24.0 : (Wc - kCentredWidth) / 2 - 60);
    y = (Hc - H) / 2;
  } else {
    const double tx = target.x(), ty = target.y(), tw = target.width(), th = target.height();
    const double cx = tx + tw / 2;
    // Centred under the target, then pushed inside 16 point margins. In a content 1000 wide, a
    // target centred at 930 gives 765; that would end at 1095, so x becomes 1000 - 16 - 330 = 654.
    x = std::max(16.0, cx - 165);
    if (x + kSpotWidth > Wc - 16) x = Wc - 16 - kSpotWidth;
    bool above = false;
    // Below the target is preferred. The 24 is the gap of 14 to the target plus at least 10 to the
    // content's edge. With H 183 and ty 300 the bubble starts at 300 - 14 - 183 = 103.
    if (ty - 24 >= H) {
      y = ty - 14 - H;
    } else if (Hc - (ty + th) - 24 >= H) {
      y = ty + th + 14;
      // True when the bubble lies above the target, so the pointer has to leave from the bubble's
      // bottom edge.
      above = true;
    } else {
      // Neither side has room. Here ty - 24 is less than H, so ty - 14 - H is under 10 and y comes
      // out as 16, the bottom margin.
      y = std::max(16.0, ty - 14 - H);
    }
    // The pointer aims at the target's centre even when the bubble was pushed sideways, but stays
    // 22 from the bubble's sides. Its base reaches 11 each way, so 11 points remain for the
    // corner.
    const double px = std::clamp(cx, x + 22, x + 308);
    out.hasPointer = true;
    if (above) {
      // The tip stands 11 out from the bubble, which leaves 3 of the 14 point gap before the
      // target. The base points lie 1 inside the bubble so that no seam shows between the two
      // shapes.
      out.apex = {px, y - 11};
      out.b1 = {px - 11, y + 1};
      out.b2 = {px + 11, y + 1};
    } else {
      out.apex = {px, y + H + 11};
      out.b1 = {px - 11, y + H - 1};
      out.b2 = {px + 11, y + H - 1};
    }
  }
  out.bubble = {x, y, W, H};
  // The labels hang from the top edge and the buttons stand on the bottom one. With H 183, title
  // 22 and body 64, the title starts at y + 128 and the body at y + 58, which is 12 above the
  // buttons' top at y + 46.
  out.stepLabel = {x + 16, y + H - 29, T, 13};
  out.titleLabel = {x + 16, y + H - 33 - titleH, T, titleH};
  out.bodyLabel = {x + 16, y + H - 39 - titleH - B, T, B};
  out.skipButton = {x + 16, y + 16, 84, 30};
  // The wide button holds the folder chooser's longer label. It is anchored to the right margin,
  // so the extra width grows toward Skip: in the 380 bubble it starts at 164, and Skip ends at
  // 100.
  const double N = wideNext ? 200 : 92;
  out.nextButton = {x + W - 16 - N, y + 16, N, 30};
  return out;
}

OrvantaCoachTour::OrvantaCoachTour(OrvantaCoachHooks hooks, OrvantaPreferences& prefs,
                                   OrvantaNotificationCenter& center)
    : _hooks(std::move(hooks)), _prefs(prefs), _center(center) {
  _hooks.fillDefaults();
}

// Neither widget can be left to a parent: the overlay has none once a tour has ended, and the
// highlight box is a child of the settings window, not of the tour. Deleting the overlay takes its
// labels and buttons with it.
OrvantaCoachTour::~OrvantaCoachTour() {
  if (_coachTagsHighlightBox) delete _coachTagsHighlightBox.data();
  if (_coachOverlay) delete _coachOverlay.data();
}

// The overlay outlives a tour, so its existence says nothing. endCoachTour takes its parent away
// and startCoachTour gives it back, which makes the parent the sign of a running tour.
bool OrvantaCoachTour::running() const { return _coachOverlay && _coachOverlay->parentWidget(); }

bool OrvantaCoachTour::folderSet() const { return !_hooks.targetDir().isEmpty(); }

void OrvantaCoachTour::showOnboardingOnFirstLaunch() {
  if (_prefs.boolForKey(QStringLiteral("OrvantaOnboardingShown"))) return;
  // Set before the tour starts: a quit during the first tour does not bring it back.
  _prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  // The callback holds a plain this, so it first tests the weak copy of _alive and returns if the
  // tour is gone by the time the timer fires.
  std::weak_ptr<int> alive = _alive;
  _cancelPendingStart = _hooks.after(0.45, [this, alive] {
    if (alive.expired()) return;
    // Cleared before going on, because startWhenStatusSeen may store the cancel for its own timer
    // here. Clearing afterwards would lose that one and leave the wait impossible to cancel.
    _cancelPendingStart = nullptr;
    startWhenStatusSeen(0);
  });
}

// Polls by scheduling itself again and passing on the time waited. Without a status it looks at 0,
// 0.25, 0.5 and so on up to 3.0 seconds, then starts anyway, so an offline station still gets its
// tour.
void OrvantaCoachTour::startWhenStatusSeen(double waited) {
  // The steps that follow the online status (the album line, Veriz Arad,
  // Voda Zozur, the cards it shows) would otherwise join after step 1 is on
  // screen, and its "STEP 1 OF n" would change under the reader's eyes.
  constexpr double kPoll = 0.25, kMostWait = 3.0;
  if (_hooks.statusSeen() || waited >= kMostWait) return startCoachTour();
  std::weak_ptr<int> alive = _alive;
  _cancelPendingStart = _hooks.after(kPoll, [this, alive, waited] {
    if (alive.expired()) return;
    _cancelPendingStart = nullptr;
    startWhenStatusSeen(waited + kPoll);
  });
}

void OrvantaCoachTour::cancelPendingStart() {
  // The stored function is taken out before it is called, so a second call finds nothing and
  // cancelling with no start pending is harmless.
  if (auto cancel = std::exchange(_cancelPendingStart, nullptr)) cancel();
}

// Decides whether a bubble may point at a view: it must belong to the main window, have no hidden
// widget on the way up to it, have a size, and lie within the content and each widget around it. A
// null view gives false, so callers can pass a failed lookup straight in.
bool OrvantaCoachTour::coachTargetUsable(QWidget* view) const {
  QWidget* window = _hooks.mainWindow();
  QWidget* content = _hooks.content();
  if (!view || !window || !content || view->window() != window) return false;
  for (QWidget* w = view; w; w = w->parentWidget()) {
    // isHidden asks about each widget's own state, where isVisible would also fail while the
    // window is not on screen. The window itself is exempt for the same reason.
    if (w->isHidden() && w != window) return false;
    if (w == window) break;
  }
  const QRectF bounds(QPointF(content->mapFromGlobal(view->mapToGlobal(QPoint(0, 0)))), QSizeF(view->size()));
  if (bounds.isEmpty()) return false;
  // Clipped by more than a point by the content or by any view around it: not pointed at.
  if (!QRectF(content->rect()).adjusted(-1, -1, 1, 1).contains(bounds)) return false;
  // A view scrolled partly out of its area still has its full geometry, so each ancestor below the
  // content is compared too, in content coordinates. One point of overhang passes; three points do
  // not.
  for (QWidget* p = view->parentWidget(); p && p != content && p != window; p = p->parentWidget()) {
    const QRectF pb(QPointF(content->mapFromGlobal(p->mapToGlobal(QPoint(0, 0)))), QSizeF(p->size()));
    if (!pb.adjusted(-1, -1, 1, 1).contains(bounds)) return false;
  }
  return true;
}

// The order of the add calls is the order of the tour. Four steps are added whatever the state:
// target folder, tags, tag chips and settings. The others depend on what is usable now, so the
// count and the meaning of an index can change between two calls.
std::vector<OrvantaCoachStep> OrvantaCoachTour::coachTourSteps() {
  // Has to come before the lookups below, so that the import controls exist when importAddButton
  // is asked for.
  _hooks.buildImportControlsIfNeeded();
  std::vector<OrvantaCoachStep> steps;
  const bool seen = _hooks.statusSeen();
  const bool signedIn = _hooks.signedIn();
  auto usable = [this](const QString& name) -> QWidget* {
    QWidget* v = _hooks.view(name);
    return coachTargetUsable(v) ? v : nullptr;
  };
  // The returned reference points into the vector and is good only until the next add, which may
  // move the steps. Set a step's flags at once, as the calls below do.
  auto add = [&](QWidget* view, QString title, QString body) -> OrvantaCoachStep& {
    OrvantaCoachStep s;
    s.view = view;
    s.title = std::move(title);
    s.body = std::move(body);
    steps.push_back(s);
    return steps.back();
  };

  // With a folder set the button below is Next: the step no longer sends the reader to the chooser.
  add(nullptr, QStringLiteral("First — choose your Target Folder"),
      orvantaLinuxWords(
          QStringLiteral("Pick the folder where every photo will be saved; each name on your list gets a folder "
                         "inside it. This Mac's own drive is best — an external drive works too, and the app says "
                         "so when you pick one.") +
          (folderSet() ? QString()
                       : QStringLiteral(" Click “Choose Target Folder…” below. (You can Skip the tour and set it "
                                        "later.)"))))
      .requireFolder = true;
  if (QWidget* v = usable(QStringLiteral("backupCard")))
    add(v, QStringLiteral("Backup — a second copy"),
        QStringLiteral("Optional, and worth it: every photo is copied to another drive or a NAS as it arrives. Choose "
                       "the folder in Settings ▸ Backup (or Backup ▸ Choose Backup Folder…). The card turns green once "
                       "the folder is checked writable; if a NAS drops off, a reconnect button appears here."));
  if (QWidget* v = usable(QStringLiteral("cameraCard")))
    add(v, QStringLiteral("Plug in your camera"),
        QStringLiteral("Connect your camera over USB — this card turns green when it's connected. There's no button to "
                       "press."));
  if (seen)
    if (QWidget* v = usable(QStringLiteral("albumLine"))) {
      if (signedIn) {
        // Export This List… is offered only for a list with names.
        add(v, QStringLiteral("Your album — under the title"),
            QStringLiteral("This is the album the shoot uploads into. Click it to change it:\n• Orvanta Media lists "
                           "your albums. Switch Album changes where new photos go and keeps your list; Switch and Pull "
                           "Event Data brings in that album's list too.\n• History keeps your last 5 lists, ") +
                (_hooks.listEmpty() ? QStringLiteral("and Open a List… opens another.")
                                    : QStringLiteral("with Export This List… and Open a List… to keep more.")));
      } else {
        add(v, QStringLiteral("Sign in to Orvanta Media"),
            orvantaLinuxWords(QStringLiteral(
                "Orvanta Media takes your photos online as you shoot, and gives you the event's list. "
                "Signing in shows a short code: give it to the studio owner, who approves this Mac in "
                "Orvanta Media › Co-creators. The sign-in window is open so you can see it — close it to "
                "sign in later.\n\nOnce you're in, the album you shoot into shows here, under the title.")))
            .showSignIn = true;
      }
    }
  // The empty list's drop area is tried first and the table second, so one step covers both states
  // and points at whichever is usable. With neither, the step is left out.
  QWidget* listView = usable(QStringLiteral("emptyDrop"));
  if (!listView) listView = usable(QStringLiteral("tableScroll"));
  if (listView)
    add(listView, QStringLiteral("Your list"),
        seen ? orvantaLinuxWords(QStringLiteral(
                   "Pull the event's list straight from Orvanta Media — List ▸ Pull List from Orvanta Media… "
                   "brings in the Event Data lineup, with each performer's section. Or drag a CSV file "
                   "here, paste names with ⌘V, or use List ▸ Import CSV… (⌘I)."))
             : orvantaLinuxWords(QStringLiteral(
                   "Drag a CSV file here, paste names with ⌘V, or use List ▸ Import CSV… (⌘I). One subject "
                   "per row — so you're not typing names one by one.")));
  if (QWidget* v = usable(QStringLiteral("addButton")))
    add(v, QStringLiteral("Add the names the list didn't have"),
        QStringLiteral("Someone not on the list? Type the name here and press + to add it. Select a name before you "
                       "shoot: new photos go into that name's folder."));
  if (QWidget* v = usable(QStringLiteral("stageCard"))) {
    add(v, QStringLiteral("Veriz Arad — follow the announcer"),
        QStringLiteral("When the announcer calls the next performer in Veriz Arad, Orvanta Tether can follow: turn on "
                       "this card's switch and the list selects whoever is on stage, so the photos go into their "
                       "folder.\n\nThe announcer icon is red when the caller is LIVE, green when they're standing by, "
                       "and crossed out with no caller online. In the list, ON STAGE (red), STAND BY (green) and NEXT "
                       "(amber) mark Veriz Arad's performers; a name you pick yourself is only highlighted."));
  } else if (seen && signedIn && !_hooks.stageCallOn()) {
    add(nullptr, QStringLiteral("Veriz Arad is off"),
        QStringLiteral("Veriz Arad lets the list follow the announcer. It is off until you turn it on: click Enabled "
                       "in Settings ▸ Veriz Arad and its card appears at the top."));
  }
  if (QWidget* v = usable(QStringLiteral("favoriteButton")))
    add(v, QStringLiteral("Review & favorite"),
        QStringLiteral("Click a name to flip through that subject's photos with the ◀ ▶ arrows, and tap ★ to copy a "
                       "keeper into your Favorites folder."));
  if (QWidget* v = usable(QStringLiteral("importFoldersButton")))
    add(v, QStringLiteral("Import Folders — bring photos in after the fact"),
        QStringLiteral("Shot without the tether? This icon, a folder with a plus (also Camera ▸ Import Folders…), reads "
                       "a memory card, drive or any folder and files every photo the same way as a capture: named, "
                       "tagged, numbered, backed up and uploaded. Your originals are only ever read."));
  // The step reveals the range bar itself, so its button is not tested for use.
  if (QWidget* v = _hooks.view(QStringLiteral("importAddButton")))
    add(v, QStringLiteral("Import Folders — you decide per folder"),
        QStringLiteral("These controls appear during an import — shown here as a preview. For each folder, click a "
                       "name, then Add, Merge, Replace or Skip. Mark First / Last (or the [ and ] keys) to split a "
                       "folder holding several subjects. Nothing is imported until you choose."))
        .revealImport = true;
  {
    // The samples come only to a station without tags (this step adds them as it is drawn).
    const bool samples = _coachTagsWereSeeded || _hooks.tags().empty();
    OrvantaCoachStep& s = add(
        nullptr, QStringLiteral("Tags — keep separate looks apart (optional)"),
        QStringLiteral("Tags save the SAME subject's photos into different folders for different parts of a shoot.\n\n") +
            (samples ? QStringLiteral("We've added two samples — “Formal” and “Candid” — in Settings ▸ Tether, now open. "
                                      "Turn “Formal” on and Robin Ash's photos go to “Robin Ash_Formal”; switch to "
                                      "“Candid” and they go to “Robin Ash_Candid”. The samples are removed when the "
                                      "tour ends.")
                     : QStringLiteral("Your tags are in Settings ▸ Tether, now open.")));
    s.openSettings = true;
    s.settingsSection = 1;
    s.seedTags = true;
    s.highlightTags = true;
  }
  {
    OrvantaCoachStep& s =
        add(usable(QStringLiteral("firstTagChip")), QStringLiteral("Turn tags on and off as you shoot"),
            QStringLiteral("Flip tags on and off any time from these chips — the formal round with “Formal” on, then "
                           "switch for candids. On Orvanta Media, tagged rounds appear as “variants” of the same "
                           "subject."));
    s.closeSettings = true;
    s.seedTags = true;
  }
  if (QWidget* v = usable(QStringLiteral("cloudCard"))) {
    // Only what the card does now: while uploads can be paused it takes no
    // clicks and its pause button acts; signed out, a click signs in.
    const QString uploads = orvantaLinuxWords(QStringLiteral(
        "Every photo uploads into the album as it's saved (RAW files stay on this Mac); shoot offline and they go "
        "up when the Mac is back online. "));
    const QString cleared = orvantaLinuxWords(
        QStringLiteral(" — cleared photos stay on this Mac, and Orvanta Media ▸ Upload Photos Left Out… sends them later."));
    QString body;
    // The card's click decides the wording. When it takes no clicks, the text mentions the pause
    // button only if that button can be seen, and otherwise names just the menu command.
    switch (_hooks.cloudCardClick()) {
      case OrvantaCoachHooks::CloudCardClick::Menu:
        body = uploads + QStringLiteral("Click this card for Change Album…, Pause / Resume Uploads and Clear Orvanta "
                                        "Media Queue…") + cleared;
        break;
      case OrvantaCoachHooks::CloudCardClick::SignIn:
        body = uploads + QStringLiteral("Click this card to sign in.");
        break;
      case OrvantaCoachHooks::CloudCardClick::None:
        body = uploads +
               (usable(QStringLiteral("cloudPauseButton"))
                    ? QStringLiteral("The button on this card pauses and resumes uploads; Orvanta Media ▸ Clear "
                                     "Orvanta Media Queue… empties the queue") + cleared
                    : QStringLiteral("Orvanta Media ▸ Clear Orvanta Media Queue… empties the queue") + cleared);
        break;
    }
    add(v, QStringLiteral("Uploads to Orvanta Media"), body);
  }
  if (QWidget* v = usable(QStringLiteral("voiceButton"))) {
    add(v, QStringLiteral("Voda Zozur"),
        QStringLiteral("Talk to the rest of the team (Orvanta Live and the other Orvanta Tether stations on the same "
                       "account) without leaving the shoot. Click to join; press M to mute and unmute."));
  } else if (seen) {
    // Enabled is greyed until the account may use voice: the step says why instead.
    const QString talk = QStringLiteral(
        "Voda Zozur lets you talk to Orvanta Live and the other Orvanta Tether stations on the same account. ");
    // The permission is tested before the sign-in: an allowed account is told how to turn it on, a
    // signed-in one without permission that it is not available, and a signed-out one to sign in.
    // Before a status arrives nothing is said.
    add(nullptr, QStringLiteral("Voda Zozur is off"),
        _hooks.voiceAllowed()
            ? talk + QStringLiteral("It is off until you turn it on: click Enabled in Settings ▸ Voda Zozur and the "
                                    "chat icon appears at the top right.")
        : signedIn ? talk + QStringLiteral("It is not available on this Orvanta Media server yet.")
                   : talk + QStringLiteral("Sign in to Orvanta Media to use it."));
  }
  {
    OrvantaCoachStep& s =
        add(nullptr, QStringLiteral("Settings — everything else"),
            orvantaLinuxWords(
                QStringLiteral(
                    "Settings (⌘,) has a section for each part: %1.\n\nHelp ▸ Orvanta Tether Help explains the whole "
                    "workflow, and Help ▸ Show Setup Tour runs this tour again. That's it — you're set up!"))
                .arg(_hooks.settingsSectionList()));
    s.openSettings = true;
    s.settingsSection = 0;
  }
  return steps;
}

// The label becomes a child of _coachOverlay, so the overlay must be made first. Word wrap and
// top-left alignment match the way renderCoachTour measures the text; changing one without the
// other cuts off or misplaces lines.
OrvantaLabel* OrvantaCoachTour::coachTextField(double size, bool bold, bool brand) {
  OrvantaLabel* l = makeLabel(QString(), _coachOverlay);
  l->setFont(orvanta_system_font(size, bold ? QFont::Bold : QFont::Normal));
  // The bubble is white in both looks: its text keeps the light look's colours.
  const OrvantaColor c = brand ? OrvantaTheme::brandTextColor() : orvanta_theme_ink();
  l->setTextColor(OrvantaColor::fixed(c.resolve(false)));
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

// Also serves as a restart: called during a tour, it goes back to the first step with the same
// overlay. Without a main window or content it does nothing.
void OrvantaCoachTour::startCoachTour() {
  QWidget* window = _hooks.mainWindow();
  QWidget* content = _hooks.content();
  if (!window || !content) return;
  _coachIndex = 0;
  // This flag means the run has already looked at the tags. _coachTagsWereSeeded, which means the
  // samples are in the list, is deliberately left alone, so a restart in mid-tour still removes
  // them at the end.
  _coachSeededTags = false;
  _coachSignInShown = false;
  if (!_coachOverlay) {
    _coachOverlay = new OrvantaCoachView(content);
    _coachStepLbl = coachTextField(10.5, true, true);
    _coachTitleLbl = coachTextField(15, true, false);
    _coachBodyLbl = coachTextField(12.5, false, false);
    std::weak_ptr<int> alive = _alive;
    _coachSkipBtn = makeButton(QStringLiteral("Skip tour"), [this, alive](OrvantaButton*) {
      if (!alive.expired()) coachSkip();
    }, _coachOverlay);
    styleButton(_coachSkipBtn, QStringLiteral("Skip tour"), OrvantaTheme::grayColor(), true, 13);
    _coachNextBtn = makeButton(QStringLiteral("Next"), [this, alive](OrvantaButton*) {
      if (!alive.expired()) coachAdvance();
    }, _coachOverlay);
    styleButton(_coachNextBtn, QStringLiteral("Next"), OrvantaTheme::brandColor(), true, 13);
  }
  // The last tour's end took the parent away. Qt hides a widget when its parent changes, so show
  // has to follow this line.
  if (_coachOverlay->parentWidget() != content) _coachOverlay->setParent(content);
  _coachOverlay->setGeometry(content->rect());
  _coachOverlay->show();
  _coachOverlay->raise();
  _hooks.activateApplication();
  renderCoachTour();
}

// Draws the current step and brings the application into the state it describes. It runs again for
// the same step when a folder is applied, so its one-time actions are guarded by flags.
void OrvantaCoachTour::renderCoachTour() {
  QWidget* content = _hooks.content();
  if (!_coachOverlay || !content) return;
  const std::vector<OrvantaCoachStep> steps = coachTourSteps();
  if (steps.empty()) {
    endCoachTour(false);
    return;
  }
  // The list may have become shorter since the last draw, for instance when a card was hidden.
  // Index 12 in a list of 11 steps becomes 10, the last one.
  _coachIndex = std::clamp<long long>(_coachIndex, 0, static_cast<long long>(steps.size()) - 1);
  const OrvantaCoachStep& step = steps[static_cast<size_t>(_coachIndex)];
  _coachOverlay->raise();

  // Steps about the folder or settings are centred even if they have a view. When this is false
  // step.view is not null, which the target calculation below relies on.
  const bool centred = !step.view || step.requireFolder || step.openSettings;
  const bool hasFolder = folderSet();
  if (step.openSettings) openSettingsForCoachAt(step.settingsSection);
  if (step.closeSettings) {
    QWidget* s = _hooks.settingsWindow();
    if (s && s->isVisible()) _hooks.closeSettingsWindow();
  }
  // The request goes out once per run, so drawing the step again does not repeat it after the
  // reader has closed the sign-in.
  if (step.showSignIn && !_coachSignInShown) {
    _coachSignInShown = true;
    _center.post(QStringLiteral("OrvantaOnlineSignInRequest"), {{QStringLiteral("quiet"), true}});
  }
  // Acts only when the preview turns on or off, so neighbouring steps without it cause no layout.
  // Leaving the step in any direction puts the controls back.
  if (step.revealImport != _coachImportDemo) {
    _coachImportDemo = step.revealImport;
    if (_coachImportDemo)
      if (QLabel* banner = _hooks.importBannerLabel())
        banner->setText(QStringLiteral("Preview — these controls appear during Import Folders"));
    _hooks.layoutImportControls();
  }
  // Looks at the tags once per run and adds samples only to an empty list, so a station's own tags
  // are never mixed with them. The flag _coachTagsWereSeeded is what later permits their removal.
  if (step.seedTags && !_coachSeededTags) {
    _coachSeededTags = true;
    std::vector<OrvantaSuffixTag> tags = _hooks.tags();
    if (tags.empty()) {
      _coachTagsWereSeeded = true;
      tags.push_back({"Formal", "_Formal", false});
      tags.push_back({"Candid", "_Candid", false});
      _hooks.setTags(tags);
    }
  }
  {
    QWidget* settings = _hooks.settingsWindow();
    bool shown = false;
    if (step.highlightTags && settings) {
      QRect r;
      // The buttons are asked for after the samples were set, so theirs can be included. Joining
      // with a null rectangle gives the other one, so r may start empty, and with no buttons it
      // stays empty and no box is shown.
      for (QWidget* b : _hooks.settingsTagButtons())
        if (b) r = r.united(QRect(settings->mapFromGlobal(b->mapToGlobal(QPoint(0, 0))), b->size()));
      if (!r.isEmpty()) {
        if (!_coachTagsHighlightBox) {
          _coachTagsHighlightBox = new QWidget(settings);
          OrvantaLayer* layer = OrvantaLayer::of(_coachTagsHighlightBox);
          layer->borderWidth = 2;
          layer->cornerRadius = 8;
          layer->borderColor = OrvantaTheme::brandColor();
          layer->background = OrvantaTheme::brandColor().withAlpha(0.08);
          // The box lies over the area of the tag buttons, and without this it could take their
          // clicks.
          _coachTagsHighlightBox->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        if (_coachTagsHighlightBox->parentWidget() != settings) _coachTagsHighlightBox->setParent(settings);
        _coachTagsHighlightBox->setGeometry(r.adjusted(-8, -6, 8, 6));
        // Put behind its siblings so the tint does not cover the buttons. show comes last because
        // a change of parent hides the box.
        _coachTagsHighlightBox->lower();
        _coachTagsHighlightBox->show();
        shown = true;
      }
    }
    if (!shown && _coachTagsHighlightBox) _coachTagsHighlightBox->hide();
  }

  // The spotlight, from the content's bottom-left corner.
  QRectF target;
  if (!centred) {
    const QPoint tl = content->mapFromGlobal(step.view->mapToGlobal(QPoint(0, 0)));
    // Turns Qt's top-down y into the bottom-up one the placement uses. In a content 800 high, a
    // view 50 high whose top is at 100 gets y = 800 - 100 - 50 = 650.
    target = QRectF(tl.x(), content->height() - tl.y() - step.view->height(), step.view->width(),
                    step.view->height());
  }
  _coachOverlay->setTargetRect(target);

  _coachStepLbl->setText(QStringLiteral("STEP %1 OF %2").arg(_coachIndex + 1).arg(steps.size()));
  _coachTitleLbl->setText(step.title);
  // The folder line is added to a copy before measuring, so the bubble grows to hold it.
  QString body = step.body;
  if (step.requireFolder)
    body += QStringLiteral("\n\n") + (hasFolder ? QStringLiteral("✓ Saving to  ") + homeAsTilde(_hooks.targetDir())
                                                : QStringLiteral("No Target Folder chosen yet."));
  _coachBodyLbl->setText(body);

  const bool last = _coachIndex == static_cast<long long>(steps.size()) - 1;
  const QString next = step.requireFolder ? (hasFolder ? QStringLiteral("Next →") : QStringLiteral("Choose Target Folder…"))
                                          : (last ? QStringLiteral("Done") : QStringLiteral("Next →"));
  styleButton(_coachNextBtn, next, OrvantaTheme::brandColor(), true, 13);
  _coachSkipBtn->show();

  const double W = centred ? kCentredWidth : kSpotWidth;
  // Measured at the label's real width, 348 when centred and 298 beside a target, with the same
  // wrapping as the label. The height is rounded up with 2 to spare: 61.3 becomes 64.
  const QRectF measured = QFontMetricsF(_coachBodyLbl->font())
                              .boundingRect(QRectF(0, 0, W - 32, 1000), Qt::TextWordWrap | Qt::AlignLeft, body);
  const double B = std::ceil(std::min(1000.0, measured.height())) + 2;
  // A title too long for one line takes two, and the body moves down for it.
  const QRectF titled = QFontMetricsF(_coachTitleLbl->font())
                            .boundingRect(QRectF(0, 0, W - 32, 1000), Qt::TextWordWrap | Qt::AlignLeft, step.title);
  const double titleH = std::max(22.0, std::ceil(titled.height()) + 2);
  const OrvantaCoachPlacement p =
      orvantaPlaceCoachBubble(QSizeF(content->size()), centred, step.openSettings, target, B,
                              step.requireFolder && !hasFolder, titleH);
  _coachOverlay->setGeometry(content->rect());
  _coachOverlay->setBubbleRect(p.bubble);
  _coachOverlay->setHasPointer(p.hasPointer);
  _coachOverlay->setPApex(p.apex);
  _coachOverlay->setPB1(p.b1);
  _coachOverlay->setPB2(p.b2);
  orvanta_set_frame(_coachStepLbl, p.stepLabel);
  orvanta_set_frame(_coachTitleLbl, p.titleLabel);
  orvanta_set_frame(_coachBodyLbl, p.bodyLabel);
  orvanta_set_frame(_coachSkipBtn, p.skipButton);
  orvanta_set_frame(_coachNextBtn, p.nextButton);
  _coachOverlay->update();
}

// Handles the Next button under all its labels. The steps are built afresh, so the index is
// checked against the present list and a tour that no longer has that step ends.
void OrvantaCoachTour::coachAdvance() {
  const std::vector<OrvantaCoachStep> steps = coachTourSteps();
  if (_coachIndex < 0 || _coachIndex >= static_cast<long long>(steps.size())) {
    endCoachTour(false);
    return;
  }
  // The index stays put while no folder is set, so this step cannot be passed with Next; Skip
  // still ends the tour. Once a folder is applied the redrawn button reads Next and needs another
  // press.
  if (steps[static_cast<size_t>(_coachIndex)].requireFolder && !folderSet()) {
    // A folder applied redraws the step through targetFolderApplied.
    _hooks.selectFolder();
    return;
  }
  if (_coachIndex + 1 < static_cast<long long>(steps.size())) {
    ++_coachIndex;
    renderCoachTour();
  } else {
    endCoachTour(false);
  }
}

void OrvantaCoachTour::coachSkip() { endCoachTour(false); }

// Removes the samples only if the tour added them; clearing the flag first makes a second call do
// nothing. Tags the reader added meanwhile stay: Formal, Candid and Indoor leave Indoor. If the
// samples are already gone, setTags is not called.
void OrvantaCoachTour::removeSampleTags() {
  if (!_coachTagsWereSeeded) return;
  _coachTagsWereSeeded = false;
  std::vector<OrvantaSuffixTag> tags = _hooks.tags();
  const auto before = tags.size();
  tags.erase(std::remove_if(tags.begin(), tags.end(), isSampleTag), tags.end());
  if (tags.size() != before) _hooks.setTags(tags);
}

// The one way out for Skip, Done and a step that has vanished. It undoes what drawing did: the
// import preview, the samples, the highlight box and the settings window. Each part tests its own
// state, so it does not matter which step the tour stopped at.
void OrvantaCoachTour::endCoachTour(bool) {
  if (_coachImportDemo) {
    // Cleared before the layout call, as renderCoachTour also sets it first, so the layout runs
    // with the new value.
    _coachImportDemo = false;
    _hooks.layoutImportControls();
  }
  removeSampleTags();
  if (_coachTagsHighlightBox) {
    delete _coachTagsHighlightBox.data();
    _coachTagsHighlightBox = nullptr;
  }
  QWidget* settings = _hooks.settingsWindow();
  if (settings && settings->isVisible()) _hooks.closeSettingsWindow();
  _hooks.selectSettingsTab(0);
  // The overlay and its children stay for the next start.
  if (_coachOverlay) {
    _coachOverlay->hide();
    // Without a parent running() turns false, and targetFolderApplied then leaves a finished tour
    // alone. The tour now owns the overlay until the next start or its destructor.
    _coachOverlay->setParent(nullptr);
  }
}

void OrvantaCoachTour::targetFolderApplied() {
  // A folder can also be chosen outside the tour, and then nothing is drawn. During a tour any
  // step is redrawn, which updates the folder line and the Next button.
  if (running()) renderCoachTour();
}

// Opens settings at a section and moves the window beside the bubble. It runs on each draw of a
// settings step, so the window returns to this place even if the reader moved it.
void OrvantaCoachTour::openSettingsForCoachAt(int section) {
  _hooks.openSettingsWindowAt(section);
  QWidget* settings = _hooks.settingsWindow();
  QWidget* main = _hooks.mainWindow();
  if (!settings || !main) return;
  QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  const QRect visible = screen ? screen->availableGeometry() : QRect();
  const QRect m = main->frameGeometry();
  const QSize size = settings->frameGeometry().size();
  // Starts 20 to the right of the main window's centre, with the two windows level in height.
  // These are Qt's screen coordinates, with y growing downward.
  int x = m.center().x() + 20;
  int y = m.center().y() - size.height() / 2;
  if (!visible.isEmpty()) {
    // The right edge is applied first and the left edge last, so a window wider than the screen
    // starts at its left. On a screen 1440 wide, a 600 wide window wanted at 1020 moves to 840. x
    // plus width is used because QRect::right is one less.
    x = std::max(std::min(x, visible.x() + visible.width() - size.width()), visible.x());
    y = std::min(y, visible.y() + visible.height() - size.height());
  }
  settings->move(x, y);
}
