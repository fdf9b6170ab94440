#pragma once
#include <functional>
#include <memory>

#include "app/shell/placeholder_facets.h"
#include "app/shell/shell.h"
#include "tether/station/station.h"

class OrvantaBackup;
class OrvantaTether;
class OrvantaCaptureFiling;
class OrvantaHelp;
class OrvantaCoachTour;
class OrvantaEventDataList;
class OrvantaPhotoOps;
class OrvantaSelfUpdate;
class OrvantaShootSessions;
class OrvantaStageCall;
class OrvantaTargetChoice;
class OrvantaWorkerProcessTable;

// The one application controller. It owns one facet per subsystem; facets
// reach each other through it. Created by the entry point and never released.
class OrvantaAppDelegate {
 public:
  OrvantaAppDelegate();
  ~OrvantaAppDelegate();
  OrvantaAppDelegate(const OrvantaAppDelegate&) = delete;
  OrvantaAppDelegate& operator=(const OrvantaAppDelegate&) = delete;

  // Once per process before the controller is made: registers the defaults.
  static void initialize();

  OrvantaShell& shell() { return *_shell; }
  OrvantaListPlaceholder& list() { return *_list; }
  // Auto-detect, the USB watch, the arrival watch and the open watchdog.
  OrvantaTetherStation& tether() { return *_tether; }
  // The backup legs and their copy engine.
  OrvantaBackup& backup() { return *_backup; }
  // The camera connection: worker, records, connection control.
  OrvantaTether& connection();
  // Capture filing, wired to the connection both ways.
  OrvantaCaptureFiling& filing();
  // The how-to guide and the manual (Help menu: showHowToGuide, showFullManual).
  OrvantaHelp& help();
  // The guided tour (Help ▸ Show Setup Tour: startCoachTour; once on the first launch).
  OrvantaCoachTour& tour();
  // Shoot sessions: History, new shoots, resuming, album switches, lists.
  OrvantaShootSessions& sessions();
  // The target folder's choice and refresh.
  OrvantaTargetChoice& targetChoice();
  // Photo operations: import, split, renames and moves between names.
  OrvantaPhotoOps& photoOps();
  // Event Data in the list: pulled lists, the refresh, the line-up merge.
  OrvantaEventDataList& eventDataList();
  // Self-update: the feed, the download, verification, install and relaunch.
  OrvantaSelfUpdate& update();
  // Veriz Arad's list side: following the announcer, the holding, the card.
  OrvantaStageCall& stageCall();

  // The launch sequence, run once the event loop runs.
  void applicationDidFinishLaunching();
  // Tells the feature controllers that wait for the launch (online, voice,
  // iPad) that it finished, with whether this process holds the station's
  // lock. Until the licence is accepted nothing of theirs may ask or send
  // anything, so on a launch that asks for it the word waits for the
  // acceptance.
  void announceLaunchFinished();
  // Closing the last window quits only once the main or the EULA window exists.
  bool applicationShouldTerminateAfterLastWindowClosed() const;
  // The quit sequence; quitting is never refused.
  void applicationWillTerminate();

  // Asks the application to quit (the event loop ends, then the quit sequence).
  std::function<void()> _terminate;
  // Tests watch the order of the start-up and quit steps here.
  std::function<void(const char* step)> _stepObserver;
  void step(const char* name) {
    if (_stepObserver) _stepObserver(name);
  }

  // Runs the main loop until done() holds or `seconds` have passed; quitting
  // waits with it for the worker's last photos and the rename queue. Tests
  // replace it.
  std::function<void(const std::function<bool()>& done, double seconds)> _quitWait;
  // Whether the shared background pool has nothing queued or running; tests
  // replace it.
  std::function<bool()> _backgroundIdle;

  bool _lockRefused = false;
  // Expires with the controller; delayed work and menu rows hold it.
  std::weak_ptr<int> aliveToken() const { return _alive; }
  // The processes the connection may look at and signal (strays, camera
  // daemons); null: the system's. Tests narrow it to their sandbox.
  OrvantaWorkerProcessTable* _processTable = nullptr;

 private:
  void delayedStart();
  void setLaunchValues();
  void postLaunchFinished();

  std::unique_ptr<OrvantaShell> _shell;
  std::unique_ptr<OrvantaListPlaceholder> _list;
  // Made on first use; goes after the facets that ask it (backup, filing) and
  // before the list it works on.
  std::unique_ptr<OrvantaPhotoOps> _photoOps;
  std::unique_ptr<OrvantaTetherStation> _tether;
  std::unique_ptr<OrvantaBackup> _backup;
  std::unique_ptr<OrvantaCaptureFiling> _filing;  // made with the connection; outlives it
  std::unique_ptr<OrvantaTether> _connection;  // made on first use
  std::unique_ptr<OrvantaHelp> _help;          // made on first use
  std::unique_ptr<OrvantaCoachTour> _tour;     // made on first use
  std::unique_ptr<OrvantaTargetChoice> _targetChoice;  // made on first use
  std::unique_ptr<OrvantaShootSessions> _sessions;     // made on first use
  std::unique_ptr<OrvantaEventDataList> _eventDataList;  // made on first use
  std::unique_ptr<OrvantaSelfUpdate> _update;            // made on first use
  std::unique_ptr<OrvantaStageCall> _stageCall;          // made on first use
  bool _terminated = false;
  bool _launchAnnouncementWaits = false;  // for the licence's acceptance
  // Delayed work checks this so it does nothing once the controller is gone.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
