#pragma once
// The guided tour: a step at a time it dims the main window, lights up one
// control and explains it in a bubble with Skip and Next. Some steps act:
// they ask for the sign-in window, open Settings with two sample tags, or
// insist on a target folder. Main thread only.
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <vector>

#include "list/core/suffix_tags.h"

class OrvantaButton;
class OrvantaCoachView;
class OrvantaLabel;
class OrvantaNotificationCenter;
class OrvantaPreferences;
class QLabel;
class QWidget;

struct OrvantaCoachStep {
  QString title, body;
  QPointer<QWidget> view;  // none: a centred bubble without spotlight
  bool requireFolder = false, showSignIn = false, revealImport = false, openSettings = false;
  int settingsSection = 1;
  bool seedTags = false, highlightTags = false, closeSettings = false;
};

// Where the bubble, its pointer and its contents go, from the content's
// bottom-left corner (y up).
struct OrvantaCoachPlacement {
  QRectF bubble;
  bool hasPointer = false;
  QPointF apex, b1, b2;
  QRectF stepLabel, titleLabel, bodyLabel, skipButton, nextButton;
};
// `target` is the spotlight (ignored when centred); `bodyHeight` the body's
// height B; `wideNext` the 200-point "Choose Target Folder…"; `titleHeight`
// the title's, 22 for one line (a title that wraps pushes the body down).
OrvantaCoachPlacement orvantaPlaceCoachBubble(QSizeF content, bool centred, bool openSettings, const QRectF& target,
                                              double bodyHeight, bool wideNext, double titleHeight = 22);

// What the tour reaches in the rest of the application. Every entry may be
// left empty.
struct OrvantaCoachHooks {
  std::function<QWidget*()> mainWindow, content;
  // The controls by name: "backupCard", "cameraCard", "albumLine", "emptyDrop",
  // "tableScroll", "addButton", "stageCard", "favoriteButton",
  // "importFoldersButton", "importAddButton", "firstTagChip", "cloudCard",
  // "cloudPauseButton", "voiceButton".
  std::function<QWidget*(const QString& name)> view;
  std::function<bool()> statusSeen, signedIn, stageCallOn;
  // What a click on the Orvanta Media card does now: nothing (its pause
  // button is offered instead), its menu, or the sign-in.
  enum class CloudCardClick { None, Menu, SignIn };
  std::function<CloudCardClick()> cloudCardClick;
  // Settings ▸ Voda Zozur's Enabled can be clicked (signed in where voice is offered).
  std::function<bool()> voiceAllowed;
  // The list has no names (the album menu's Export This List… is disabled).
  std::function<bool()> listEmpty;
  std::function<QString()> targetDir;
  std::function<void()> selectFolder;
  std::function<QString()> settingsSectionList;
  std::function<std::vector<OrvantaSuffixTag>()> tags;
  // Stores the tags, rebuilds their buttons and chips and lays the window out.
  std::function<void(const std::vector<OrvantaSuffixTag>&)> setTags;
  std::function<void(int section)> openSettingsWindowAt;
  std::function<QWidget*()> settingsWindow;  // null until made
  std::function<void()> closeSettingsWindow;
  std::function<void(int section)> selectSettingsTab;
  // The tag buttons of Settings and its tag-editing button.
  std::function<std::vector<QWidget*>()> settingsTagButtons;
  std::function<void()> buildImportControlsIfNeeded, layoutImportControls;
  std::function<QLabel*()> importBannerLabel;
  // Runs fn once on the main queue later; answers a function that takes it back.
  std::function<std::function<void()>(double seconds, std::function<void()> fn)> after;
  std::function<void()> activateApplication;
  void fillDefaults();
};

class OrvantaCoachTour {
 public:
  OrvantaCoachTour(OrvantaCoachHooks hooks, OrvantaPreferences& prefs, OrvantaNotificationCenter& center);
  ~OrvantaCoachTour();

  void showOnboardingOnFirstLaunch();
  // The quit: a first-launch start still waiting is taken back.
  void cancelPendingStart();
  void startCoachTour();
  void renderCoachTour();
  void coachAdvance();
  void coachSkip();
  void endCoachTour(bool flag = false);
  std::vector<OrvantaCoachStep> coachTourSteps();
  bool coachTargetUsable(QWidget* view) const;
  void openSettingsForCoachAt(int section);
  // A target folder was applied: a running tour redraws its step.
  void targetFolderApplied();
  bool running() const;

  QPointer<OrvantaCoachView> _coachOverlay;
  OrvantaLabel *_coachStepLbl = nullptr, *_coachTitleLbl = nullptr, *_coachBodyLbl = nullptr;
  OrvantaButton *_coachNextBtn = nullptr, *_coachSkipBtn = nullptr;
  long long _coachIndex = 0;
  bool _coachSignInShown = false;
  bool _coachSeededTags = false;
  bool _coachTagsWereSeeded = false;
  bool _coachImportDemo = false;
  QPointer<QWidget> _coachTagsHighlightBox;

 private:
  OrvantaLabel* coachTextField(double size, bool bold, bool brand);
  // The first launch's start: once the online side's first status is in
  // (the steps it decides are then there from the first one), or after
  // `waited` seconds at most.
  void startWhenStatusSeen(double waited);
  bool folderSet() const;
  void removeSampleTags();

  OrvantaCoachHooks _hooks;
  std::function<void()> _cancelPendingStart;
  OrvantaPreferences& _prefs;
  OrvantaNotificationCenter& _center;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
