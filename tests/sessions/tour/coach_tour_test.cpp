// The guided tour: its steps for what the window shows, the bubble's place,
// the first step's folder, the sample tags, the sign-in ask and the first launch.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <map>

#include "kit/control_factory.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/tour/coach_tour.h"
#include "sessions/tour/coach_view.h"

namespace {

// Placement works with y growing upward from the content's bottom edge, so "below the target"
// means a smaller y. The bubble wants 14 between itself and the target, and 16 from the content's
// edges.
TEST(CoachPlacement, BubbleAndPointerAroundTheTarget) {
  const QSizeF content(1000, 700);
  const double B = 40;
  // From the top, 61 is a margin of 16, the step label's 13, a gap of 4, the title's 22 and a gap
  // of 6. Under the body come a gap of 12, the 30-high buttons and a margin of 16.
  const double H = 61 + B + 12 + 30 + 16;  // 159
  struct Case {
    const char* name;
    QRectF target;
    QRectF bubble;
    QPointF apex;
    bool pointerUp;  // the pointer stands on the bubble's top edge
  };
  // For the first case the bubble is centred on the target: 400 + 50 - 165 = 285, with y = 600 -
  // 14 - 159 = 427. The tip is 11 beyond the bubble's edge, which leaves 3 to the target. In the
  // tall case below would need y = -73 and above would end at 833 of 700, so neither fits.
  const Case cases[] = {
      // Room below: the bubble hangs under the target, the pointer stands up into it.
      {"a control near the top", {400, 600, 100, 40}, {285, 600 - 14 - H, 330, H}, {450, 600 - 14 + 11}, true},
      // No room below: above it, the pointer hangs down.
      {"a control near the bottom", {400, 20, 100, 40}, {285, 74, 330, H}, {450, 63}, false},
      // No room either way: 16 from the bottom, the pointer on its top edge.
      {"a tall control", {400, 100, 100, 560}, {285, 16, 330, H}, {450, 16 + H + 11}, true},
      // The right edge keeps the bubble 16 inside; the tip stays 22 inside its corner.
      {"near the right edge", {980, 600, 16, 30}, {1000 - 16 - 330, 600 - 14 - H, 330, H},
       {1000 - 16 - 330 + 308, 600 - 14 + 11}, true},
      {"near the left edge", {0, 600, 10, 30}, {16, 600 - 14 - H, 330, H}, {16 + 22, 600 - 14 + 11}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrvantaCoachPlacement p = orvantaPlaceCoachBubble(content, false, false, c.target, B, false);
    EXPECT_EQ(p.bubble, c.bubble);
    EXPECT_TRUE(p.hasPointer);
    EXPECT_EQ(p.apex, c.apex);
    // The pointer's base lies 1 inside the bubble's edge, so the two shapes overlap instead of
    // meeting at a seam. The base is 22 wide, centred on the tip.
    const double baseY = c.pointerUp ? c.bubble.y() + H - 1 : c.bubble.y() + 1;
    EXPECT_EQ(p.b1, QPointF(c.apex.x() - 11, baseY));
    EXPECT_EQ(p.b2, QPointF(c.apex.x() + 11, baseY));
    EXPECT_EQ(p.nextButton, QRectF(c.bubble.x() + 330 - 16 - 92, c.bubble.y() + 16, 92, 30));
  }
}

// Without a target the bubble is 380 wide instead of 330 and has no pointer. The last flag widens
// the next button from 92 to 200, for the longer folder-chooser caption.
TEST(CoachPlacement, CentredBubbles) {
  const double B = 60, H = 61 + B + 12 + 30 + 16;
  const OrvantaCoachPlacement plain = orvantaPlaceCoachBubble({1200, 800}, true, false, {}, B, true);
  // Sits 60 left of the middle: 410 - 60 = 350, and (800 - 179) / 2 = 310.5 up.
  EXPECT_EQ(plain.bubble, QRectF((1200 - 380) / 2.0 - 60, (800 - H) / 2, 380, H));
  EXPECT_FALSE(plain.hasPointer);
  EXPECT_EQ(plain.nextButton, QRectF(plain.bubble.x() + 380 - 16 - 200, plain.bubble.y() + 16, 200, 30));
  EXPECT_EQ(plain.skipButton, QRectF(plain.bubble.x() + 16, plain.bubble.y() + 16, 84, 30));
  EXPECT_EQ(plain.stepLabel, QRectF(plain.bubble.x() + 16, plain.bubble.y() + H - 29, 348, 13));
  EXPECT_EQ(plain.titleLabel, QRectF(plain.bubble.x() + 16, plain.bubble.y() + H - 55, 348, 22));
  EXPECT_EQ(plain.bodyLabel, QRectF(plain.bubble.x() + 16, plain.bubble.y() + H - 61 - B, 348, B));
  EXPECT_EQ(orvantaPlaceCoachBubble({1200, 800}, true, true, {}, B, false).bubble.x(), 24) << "beside Settings";
  // In a 500-wide content the same sum gives 60 - 60 = 0, so the left margin of 16 takes over.
  EXPECT_EQ(orvantaPlaceCoachBubble({500, 800}, true, false, {}, B, false).bubble.x(), 16);
  // A title on two lines: the bubble grows by the second line and the body
  // moves down under it.
  const OrvantaCoachPlacement two = orvantaPlaceCoachBubble({1200, 800}, true, false, {}, B, true, 44);
  // The height goes from 179 to 201. The body's y stays 58 above the bubble's bottom (201 - 83 -
  // 60, before 179 - 61 - 60), so the buttons beneath it need not move.
  EXPECT_EQ(two.bubble.height(), H + 22);
  EXPECT_EQ(two.titleLabel, QRectF(two.bubble.x() + 16, two.bubble.y() + H + 22 - 77, 348, 44));
  EXPECT_EQ(two.bodyLabel, QRectF(two.bubble.x() + 16, two.bubble.y() + H + 22 - 83 - B, 348, B));
}

// A main window with the controls the tour knows, Settings, the list's tags.
class Tour : public ::testing::Test {
 protected:
  // Declared before the preferences because their path is built from it, and members are
  // initialised in this order.
  QTemporaryDir dir;
  OrvantaPreferences prefs{dir.filePath("prefs.json")};
  OrvantaNotificationCenter center;
  QWidget window;
  QWidget* content = new QWidget(&window);
  QWidget settings;
  // Stands in for the window's lookup of controls by name; tests change what the tour sees by
  // adding, replacing or hiding entries.
  std::map<QString, QWidget*> views;
  // The hooks read these fields when called, so a test can change them while the tour runs.
  bool statusSeen = false, signedIn = false, stageOn = false;
  QString target;
  std::vector<OrvantaSuffixTag> tags;
  int tagWrites = 0, folderChooser = 0, settingsOpened = -1;
  // Delayed calls are stored here with their delay instead of being run. A test calls them by
  // hand, so no real time passes.
  std::vector<std::pair<double, std::function<void()>>> later;
  std::vector<QWidget*> tagButtons;
  QLabel* banner = nullptr;
  int importLayouts = 0;
  std::vector<QVariantMap> signInAsks;
  // Declared last so it is destroyed first, while the windows, preferences and notification center
  // it works with still exist.
  std::unique_ptr<OrvantaCoachTour> tour;

  // Registering a name again replaces what the tour finds under it. The earlier widget stays in
  // the window, neither hidden nor deleted.
  QWidget* control(const QString& name, QRect frame, QWidget* parent = nullptr) {
    auto* w = new QWidget(parent ? parent : content);
    w->setGeometry(frame);
    w->show();  // children made after the window was shown start hidden
    views[name] = w;
    return w;
  }

  // Sets up the basic controls. The empty list's drop area, the backup and stage cards, the voice
  // button and the import range's button are left out, so tests can add them and watch the steps
  // change.
  void SetUp() override {
    window.resize(1200, 800);
    content->setGeometry(0, 0, 1200, 800);
    control("cameraCard", {300, 16, 160, 46});
    control("tableScroll", {16, 120, 600, 600});
    control("addButton", {580, 90, 30, 24});
    control("favoriteButton", {900, 740, 40, 30});
    control("importFoldersButton", {960, 740, 40, 30});
    control("cloudCard", {800, 16, 160, 46});
    control("albumLine", {54, 60, 120, 19});
    settings.resize(800, 600);
    center.addObserver("OrvantaOnlineSignInRequest", this,
                       [this](const OrvantaNotification& n) { signInAsks.push_back(n.userInfo); });
    OrvantaCoachHooks h;
    h.mainWindow = [this] { return &window; };
    h.content = [this] { return content; };
    // An unknown name gives null, which the tour has to take as "this control isn't there".
    h.view = [this](const QString& n) { return views.count(n) ? views[n] : nullptr; };
    h.statusSeen = [this] { return statusSeen; };
    h.signedIn = [this] { return signedIn; };
    h.stageCallOn = [this] { return stageOn; };
    h.targetDir = [this] { return target; };
    h.selectFolder = [this] { ++folderChooser; };
    h.settingsSectionList = [] { return QStringLiteral("General, Tether and Shortcuts"); };
    h.tags = [this] { return tags; };
    // Replaces the whole list and counts the write, so a test can tell "nothing written" from
    // "written back unchanged".
    h.setTags = [this](const std::vector<OrvantaSuffixTag>& t) {
      tags = t;
      ++tagWrites;
    };
    // Records the section and really shows the window, because the tests also check its visibility
    // and position.
    h.openSettingsWindowAt = [this](int s) {
      settingsOpened = s;
      settings.show();
    };
    h.settingsWindow = [this] { return &settings; };
    h.closeSettingsWindow = [this] { settings.hide(); };
    h.settingsTagButtons = [this] { return tagButtons; };
    h.importBannerLabel = [this] { return banner; };
    h.layoutImportControls = [this] { ++importLayouts; };
    h.after = [this](double s, std::function<void()> fn) {
      later.emplace_back(s, std::move(fn));
      // Cancelling empties the slot rather than erasing it, since erasing would shift the indexes
      // held by other cancel functions.
      const size_t index = later.size() - 1;
      return std::function<void()>([this, index] { later[index].second = nullptr; });
    };
    tour = std::make_unique<OrvantaCoachTour>(std::move(h), prefs, center);
    window.show();
  }
  // The observer captures the fixture under this key, so it is taken out before the fixture's
  // members go away.
  void TearDown() override { center.removeObservers(this); }

  // The steps are worked out afresh on each call, so this reflects the present flags and controls
  // without a running tour.
  QStringList titles() {
    QStringList out;
    for (const auto& s : tour->coachTourSteps()) out << s.title;
    return out;
  }
  QString nextTitle() const { return tour->_coachNextBtn->text(); }
  // Advances by at most 30 steps, so a missing title fails instead of looping forever. A target
  // folder must be set first: without one, advancing from the first step opens the chooser and
  // stays there. A failed assertion here returns from this helper, not from the test calling it.
  void goTo(const QString& title) {
    for (int i = 0; i < 30 && tour->_coachTitleLbl->text() != title; ++i) tour->coachAdvance();
    ASSERT_EQ(tour->_coachTitleLbl->text(), title);
  }
};

// Flags and controls are changed one after another, and the list is rebuilt after each change;
// later expectations build on the earlier state.
TEST_F(Tour, StepsFollowTheControlsStatusAndSignIn) {
  const QStringList always{"First — choose your Target Folder"};
  EXPECT_EQ(titles(), (QStringList{"First — choose your Target Folder", "Plug in your camera", "Your list",
                                   "Add the names the list didn't have", "Review & favorite",
                                   "Import Folders — bring photos in after the fact",
                                   "Tags — keep separate looks apart (optional)", "Turn tags on and off as you shoot",
                                   "Uploads to Orvanta Media", "Settings — everything else"}));
  // Until a status is seen the tour says nothing about being signed in or out; now the sign-in
  // step appears ahead of "Your list".
  statusSeen = true;
  QStringList seen = titles();
  EXPECT_EQ(seen[2], "Sign in to Orvanta Media");
  EXPECT_TRUE(seen.contains("Voda Zozur is off"));
  EXPECT_FALSE(seen.contains("Veriz Arad is off")) << "signed out";
  // Signing in swaps the sign-in step for the album step at the same place, and lets the "Veriz
  // Arad is off" step appear.
  signedIn = true;
  seen = titles();
  EXPECT_EQ(seen[2], "Your album — under the title");
  EXPECT_TRUE(seen.contains("Veriz Arad is off"));
  stageOn = true;
  EXPECT_FALSE(titles().contains("Veriz Arad is off"));
  // The backup step goes ahead of the camera step, directly after the folder step.
  control("backupCard", {470, 16, 160, 46});
  EXPECT_EQ(titles()[1], "Backup — a second copy");
  control("stageCard", {500, 16, 160, 46});
  control("voiceButton", {1000, 16, 46, 46});
  seen = titles();
  EXPECT_TRUE(seen.contains("Veriz Arad — follow the announcer"));
  EXPECT_TRUE(seen.contains("Voda Zozur"));
  // The list of sections comes from the hook, so the text follows whatever Settings reports.
  EXPECT_TRUE(tour->coachTourSteps().back().body.contains("a section for each part: General, Tether and Shortcuts."));
}

// A control has to be visible, non-empty and fully inside its parents and the content. Each
// control below breaks one of these conditions, and its step must drop out.
TEST_F(Tour, HiddenOrClippedControlsAreNeverPointedAt) {
  views["cameraCard"]->hide();
  auto* holder = new QWidget(content);
  holder->setGeometry(700, 300, 100, 100);
  control("addButton", {90, 10, 30, 24}, holder);  // runs 20 past its parent's edge
  // The button itself is shown but its parent is not, so asking about the button's own hidden flag
  // would not be enough.
  auto* hiddenParent = new QWidget(content);
  hiddenParent->setGeometry(0, 0, 300, 300);
  control("favoriteButton", {10, 10, 30, 30}, hiddenParent);
  hiddenParent->hide();
  // Starts at 1190 in a content 1200 wide, so all but 10 of its 160 are cut off.
  control("cloudCard", {1190, 16, 160, 46});  // past the content's right edge
  control("importFoldersButton", {0, 0, 0, 0});
  const QStringList t = titles();
  for (const char* gone : {"Plug in your camera", "Add the names the list didn't have", "Review & favorite",
                           "Uploads to Orvanta Media", "Import Folders — bring photos in after the fact"})
    EXPECT_FALSE(t.contains(gone)) << gone;

  // The empty list's drop area goes first, the table when it is hidden.
  auto* drop = control("emptyDrop", {100, 200, 300, 200});
  // The list step is at index 1 here because the camera step has dropped out.
  EXPECT_EQ(tour->coachTourSteps()[1].view.data(), drop);
  drop->hide();
  EXPECT_EQ(tour->coachTourSteps()[1].view.data(), views["tableScroll"]);
  // The tag chip step stays, centred, without a chip.
  for (const auto& s : tour->coachTourSteps())
    if (s.title == "Turn tags on and off as you shoot") {
      // Unlike the steps above, this one survives without its control; a null view leaves the
      // bubble centred.
      EXPECT_EQ(s.view.data(), nullptr);
    }
}

// The next button has two roles on this step: it opens the chooser while no folder is set, and
// advances once there is one.
TEST_F(Tour, TheFirstStepWaitsForATargetFolder) {
  tour->startCoachTour();
  ASSERT_TRUE(tour->running());
  EXPECT_EQ(tour->_coachTitleLbl->text(), "First — choose your Target Folder");
  EXPECT_EQ(tour->_coachStepLbl->text(), "STEP 1 OF 10");
  EXPECT_TRUE(tour->_coachBodyLbl->text().endsWith("\n\nNo Target Folder chosen yet."));
  EXPECT_EQ(nextTitle(), "Choose Target Folder…");
  EXPECT_EQ(tour->_coachNextBtn->width(), 200);
  EXPECT_TRUE(tour->_coachOverlay->targetRect().isEmpty()) << "centred";
  EXPECT_FALSE(tour->_coachOverlay->hasPointer());

  // The hook merely counts and sets no folder, which is the same as a cancelled chooser, so the
  // index stays 0.
  tour->coachAdvance();  // the chooser, cancelled
  EXPECT_EQ(folderChooser, 1);
  EXPECT_EQ(tour->_coachIndex, 0);

  // A path under the home folder is shortened to "~"; the path on the card further down is shown
  // in full.
  target = QDir::homePath() + "/Shoots/Gala";
  // Tells the tour about the new folder; the current step is drawn again with new text and a
  // narrower button, without moving on.
  tour->targetFolderApplied();
  EXPECT_TRUE(tour->_coachBodyLbl->text().endsWith("\n\n✓ Saving to  ~/Shoots/Gala"));
  EXPECT_EQ(nextTitle(), "Next →");
  EXPECT_EQ(tour->_coachNextBtn->width(), 92);
  tour->coachAdvance();
  EXPECT_EQ(tour->_coachTitleLbl->text(), "Plug in your camera");
  EXPECT_EQ(folderChooser, 1);
  // A lit control: the spotlight is its frame from the content's bottom-left corner.
  EXPECT_EQ(tour->_coachOverlay->targetRect(), QRectF(300, 800 - 16 - 46, 160, 46));
  EXPECT_TRUE(tour->_coachOverlay->hasPointer());

  target = "/media/op/Card/Shoot";
  // Steps back by hand and redraws, to see the first step's text with a folder outside home.
  tour->_coachIndex = 0;
  tour->renderCoachTour();
  EXPECT_TRUE(tour->_coachBodyLbl->text().endsWith("✓ Saving to  /media/op/Card/Shoot"));
}

// Walks through the whole tour and measures each step with the real fonts. The folder is set so
// the first step can be left, and the 12 rounds cover the ten steps.
TEST_F(Tour, TheBubbleTextIsNeverCut) {
  target = "/shoots/Gala";
  tour->startCoachTour();
  for (int i = 0; i < 12 && tour->running(); ++i) {
    SCOPED_TRACE(tour->_coachTitleLbl->text().toStdString());
    QLabel* body = tour->_coachBodyLbl;
    const int needed = body->heightForWidth(body->width());
    // One pixel of slack allows for rounding between the laid-out height and the measured one.
    EXPECT_GE(body->height() + 1, needed);
    EXPECT_GE(tour->_coachNextBtn->width(), tour->_coachNextBtn->sizeHint().width() - 8);
    // The overlay keeps its rectangles with y upward, while widget geometry runs downward; the
    // flip makes them comparable.
    const QRectF bubble = tour->_coachOverlay->flipped(tour->_coachOverlay->bubbleRect());
    EXPECT_TRUE(bubble.contains(QRectF(tour->_coachTitleLbl->geometry())));
    EXPECT_TRUE(bubble.contains(QRectF(body->geometry())));
    tour->coachAdvance();
  }
}

// The tour must remember that the samples are its own, so it can remove them at the end and leave
// a user's tags alone.
TEST_F(Tour, SampleTagsAreAddedOnlyWhenThereAreNoneAndRemovedAtTheEnd) {
  target = "/shoots/Gala";
  tour->startCoachTour();
  goTo("Tags — keep separate looks apart (optional)");
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_TRUE(settings.isVisible());
  // The bubble moves to the left edge to leave room for the Settings window.
  EXPECT_EQ(tour->_coachOverlay->bubbleRect().x(), 24);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], (OrvantaSuffixTag{"Formal", "_Formal", false}));
  EXPECT_EQ(tags[1], (OrvantaSuffixTag{"Candid", "_Candid", false}));
  tour->coachAdvance();
  EXPECT_EQ(tour->_coachTitleLbl->text(), "Turn tags on and off as you shoot");
  EXPECT_FALSE(settings.isVisible());
  EXPECT_EQ(tagWrites, 1) << "the second tags step adds nothing";
  // Restarted before the end: back at step 1, and the samples still go at the end.
  tour->startCoachTour();
  // The restart finds the samples already in the list. If it took them for the user's tags, the
  // skip below would leave them behind.
  EXPECT_EQ(tour->_coachIndex, 0);
  tour->coachSkip();
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(tour->running());

  // A station that has tags: nothing added, nothing removed.
  tags = {{"Formal", "_F", true}};
  tagWrites = 0;
  tour->startCoachTour();
  goTo("Turn tags on and off as you shoot");
  tour->coachSkip();
  // Zero writes covers both ends: no samples added on the way and no list written back on leaving.
  EXPECT_EQ(tagWrites, 0);
  EXPECT_EQ(tags.size(), 1u);
}

// The ask belongs to the step being reached for the first time in a tour, not to its drawing,
// which can happen repeatedly.
TEST_F(Tour, SignInIsAskedOncePerTourQuietly) {
  statusSeen = true;
  target = "/shoots/Gala";
  tour->startCoachTour();
  goTo("Sign in to Orvanta Media");
  ASSERT_EQ(signInAsks.size(), 1u);
  EXPECT_EQ(signInAsks[0].value("quiet"), QVariant(true));
  // Both calls draw the same step again and must not post a second request.
  tour->renderCoachTour();
  tour->targetFolderApplied();
  EXPECT_EQ(signInAsks.size(), 1u);
  // A new start clears the memory of having asked, so the count goes to 2.
  tour->startCoachTour();
  goTo("Sign in to Orvanta Media");
  EXPECT_EQ(signInAsks.size(), 2u);
}

TEST_F(Tour, ResizingDuringAStepResizesTheDimmingOnly) {
  target = "/shoots/Gala";
  tour->startCoachTour();
  // Moves on to the camera step, since the first one has no target whose spotlight could shift.
  tour->coachAdvance();
  const QRectF bubble = tour->_coachOverlay->bubbleRect(), spot = tour->_coachOverlay->targetRect();
  content->resize(1000, 700);
  EXPECT_EQ(tour->_coachOverlay->size(), QSize(1000, 700));
  EXPECT_EQ(tour->_coachOverlay->bubbleRect(), bubble);
  EXPECT_EQ(tour->_coachOverlay->targetRect(), spot);
  tour->coachSkip();
  content->resize(900, 600);  // out of the window, the overlay no longer follows
  // A new start sizes the overlay to the content as it is now, 900 by 600, not to the size it had
  // when the last tour ended.
  tour->startCoachTour();
  EXPECT_EQ(tour->_coachOverlay->size(), QSize(900, 600));
}

// One outline goes round all the buttons, in the Settings window's coordinates although the
// buttons sit in a nested pane.
TEST_F(Tour, TheTagButtonsInSettingsAreOutlinedWhileTheirStepShows) {
  target = "/shoots/Gala";
  auto* pane = new QWidget(&settings);
  pane->setGeometry(200, 100, 500, 300);
  for (QRect r : {QRect(20, 40, 60, 26), QRect(90, 40, 60, 26), QRect(20, 80, 120, 24)}) {
    auto* b = new QWidget(pane);
    b->setGeometry(r);
    tagButtons.push_back(b);
  }
  tour->startCoachTour();
  goTo("Tags — keep separate looks apart (optional)");
  QWidget* box = tour->_coachTagsHighlightBox;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parentWidget(), &settings);
  // The pane's offset of (200, 100) puts the buttons between x 220 and 350 and y 140 and 204, a
  // union of 130 by 64. A margin of 8 at the sides and 6 above and below gives (212, 134, 146,
  // 76).
  EXPECT_EQ(box->geometry(), QRect(220 - 8, 140 - 6, 130 + 16, 64 + 12));
  EXPECT_FALSE(box->isHidden());
  EXPECT_EQ(settings.children().indexOf(box), 0) << "below the other views";
  // Leaving the step hides the outline but keeps it; the end of the tour clears the pointer.
  tour->coachAdvance();
  EXPECT_TRUE(box->isHidden());
  tour->coachSkip();
  EXPECT_EQ(tour->_coachTagsHighlightBox, nullptr);
}

TEST_F(Tour, TheImportStepShowsTheRangeBarAsAPreview) {
  target = "/shoots/Gala";
  banner = new QLabel(content);
  // Hidden on purpose: this step is offered when the control exists, and turns the preview on to
  // reveal it. A visibility test would drop the step.
  control("importAddButton", {700, 600, 60, 26})->hide();  // revealed by its step, not tested for use
  EXPECT_TRUE(titles().contains("Import Folders — you decide per folder"));
  tour->startCoachTour();
  goTo("Import Folders — you decide per folder");
  EXPECT_TRUE(tour->_coachImportDemo);
  EXPECT_EQ(banner->text(), "Preview — these controls appear during Import Folders");
  // Turning the preview on or off each needs one new layout: 1 on entering, 2 on leaving, then 3
  // and 4 for the return and the skip below.
  EXPECT_EQ(importLayouts, 1);
  tour->coachAdvance();
  EXPECT_FALSE(tour->_coachImportDemo);
  EXPECT_EQ(importLayouts, 2);
  // Goes back to the import step, so that the tour ends while the preview is on.
  tour->_coachIndex -= 1;
  tour->renderCoachTour();
  tour->coachSkip();
  EXPECT_FALSE(tour->_coachImportDemo) << "the end turns the preview off";
  EXPECT_EQ(importLayouts, 4);
}

TEST_F(Tour, SettingsOpenBesideTheMainWindow) {
  const QRect visible = window.screen()->availableGeometry();
  // Puts a small main window near the screen's top-left corner, which leaves space for Settings
  // beside it.
  window.setGeometry(visible.x() + 10, visible.y() + 10, 600, 400);
  settings.resize(300, 200);
  tour->openSettingsForCoachAt(1);
  EXPECT_EQ(settingsOpened, 1);
  const QRect main = window.frameGeometry(), s = settings.frameGeometry();
  // Settings start 20 right of the main window's middle, held back so they don't pass the screen's
  // right edge. QRect::right() is x + width - 1, hence the + 1.
  EXPECT_EQ(s.x(), std::min(main.center().x() + 20, visible.right() + 1 - s.width()));
  EXPECT_EQ(s.y(), main.center().y() - s.height() / 2);
}

TEST_F(Tour, LastStepIsDoneAndEndsTheTour) {
  target = "/shoots/Gala";
  tour->startCoachTour();
  goTo("Settings — everything else");
  EXPECT_EQ(nextTitle(), "Done");
  EXPECT_EQ(settingsOpened, 0);
  // On the last step advancing ends the tour, and that also closes the Settings window the step
  // had opened.
  tour->coachAdvance();
  EXPECT_FALSE(tour->running());
  EXPECT_FALSE(settings.isVisible());
}

TEST_F(Tour, FirstLaunchStartsOnceAfterTheWindow) {
  // With the status already seen, the delayed call starts the tour at once instead of waiting
  // further.
  statusSeen = true;
  tour->showOnboardingOnFirstLaunch();
  // Written at scheduling time, so the first-launch tour isn't offered again even if it is cut
  // short or not reached.
  EXPECT_TRUE(prefs.boolForKey("OrvantaOnboardingShown")) << "set before the tour starts";
  ASSERT_EQ(later.size(), 1u);
  EXPECT_DOUBLE_EQ(later[0].first, 0.45);
  EXPECT_FALSE(tour->running());
  later[0].second();
  EXPECT_TRUE(tour->running());
  tour->coachSkip();
  tour->showOnboardingOnFirstLaunch();
  // Still the one entry from the first call: the second launch scheduled nothing.
  EXPECT_EQ(later.size(), 1u);
}

// Starting before the status is known would show a step count that changes as soon as the sign-in
// steps join. So the start looks again every quarter second until the status is in.
TEST_F(Tour, TheFirstLaunchsCountStaysWhenTheOnlineStatusComesIn) {
  tour->showOnboardingOnFirstLaunch();
  ASSERT_EQ(later.size(), 1u);
  later[0].second();
  EXPECT_FALSE(tour->running()) << "waits for the online side's first status";
  ASSERT_EQ(later.size(), 2u);
  EXPECT_DOUBLE_EQ(later[1].first, 0.25);
  statusSeen = true;  // signed out: the sign-in and Voda Zozur steps join
  later[1].second();
  ASSERT_TRUE(tour->running());
  const QString count = tour->_coachStepLbl->text();
  // The count shown must match the steps worked out now, with the status included, and stay the
  // same when drawn again.
  EXPECT_EQ(count, QString("STEP 1 OF %1").arg(tour->coachTourSteps().size()));
  tour->renderCoachTour();
  EXPECT_EQ(tour->_coachStepLbl->text(), count);
  tour->coachSkip();

  // No status at all: the tour still starts, three seconds later at most.
  OrvantaPreferences fresh{dir.filePath("fresh.json")};
  statusSeen = false;
  later.clear();
  OrvantaCoachHooks h;
  h.mainWindow = [this] { return &window; };
  h.content = [this] { return content; };
  h.statusSeen = [this] { return statusSeen; };
  h.after = [this](double s, std::function<void()> fn) {
    later.emplace_back(s, std::move(fn));
    return std::function<void()>([] {});
  };
  // Needs its own preferences, because the shared ones already record the first launch as shown.
  OrvantaCoachTour bare(std::move(h), fresh, center);
  bare.showOnboardingOnFirstLaunch();
  double waited = 0;
  // Each call may append the next one, so the size is read again every round; the limit of 50
  // stops a tour that keeps waiting.
  for (size_t i = 0; i < later.size() && i < 50; ++i) {
    // Leaves out the first entry, the ordinary start delay, so the limit covers the wait for the
    // status alone.
    if (i > 0) waited += later[i].first;
    later[i].second();
  }
  EXPECT_TRUE(bare.running());
  EXPECT_LE(waited, 3.0);
  bare.coachSkip();
}

TEST_F(Tour, ATwoLineTitleKeepsClearOfTheText) {
  target = "/shoots/Gala";
  tour->startCoachTour();
  goTo("Import Folders — bring photos in after the fact");
  OrvantaLabel* title = tour->_coachTitleLbl;
  OrvantaLabel* body = tour->_coachBodyLbl;
  // Makes sure the case is really tested: if the title fitted on one line of 22 with this font,
  // the checks below would prove nothing.
  ASSERT_GT(title->heightForWidth(title->width()), 22) << "the title takes two lines at this width";
  EXPECT_GE(title->height(), title->heightForWidth(title->width()));
  EXPECT_LE(title->geometry().bottom(), body->geometry().top());
}

TEST_F(Tour, AQuitTakesBackTheWaitingFirstStart) {
  tour->showOnboardingOnFirstLaunch();
  tour->cancelPendingStart();
  // The entry is still in the list because cancelling empties its function, which the next check
  // looks for.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_FALSE(later[0].second);
  tour->cancelPendingStart();  // nothing left to take back
}

TEST_F(Tour, NothingStartsWithoutAWindow) {
  // All hooks are empty here, and calling an empty std::function throws, so the tour has to test a
  // hook before using it.
  OrvantaCoachTour bare({}, prefs, center);
  bare.startCoachTour();
  EXPECT_FALSE(bare.running());
  // Advancing and drawing without a running tour must do nothing; the test passes by getting past
  // both calls.
  bare.coachAdvance();
  bare.renderCoachTour();
}

}  // namespace
