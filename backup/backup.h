#pragma once
#include <QString>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_hooks.h"
#include "backup/backup_leg.h"
#include "backup/backup_views.h"
#include "backup/core/backup_copy.h"
#include "backup/core/destinations.h"
#include "backup/core/net_probe.h"
#include "platform/netfs/netfs.h"
#include "tether/core/folder_state.h"

class OrvantaPreferences;

// What the legs need of the system; tests replace each piece.
struct OrvantaBackupOptions {
  orvanta::tether::FolderStateEnv env = orvanta::tether::systemFolderStateEnv();
  // Work that may block as long as its file system does (copies, relocation
  // moves): each job on a thread of its own, so a hung share never holds up
  // the other leg. Empty: a new thread per job.
  std::function<void(std::function<void()>)> runBlocking;
  // Back to the main thread. Empty: the main queue.
  std::function<void(std::function<void()>)> toMain;
  // One copy (orvanta_backup_copy's contract). Empty: the real copy over env.
  std::function<int(const std::string& source, const std::string& dest, const std::string& root, bool firstUse,
                    OrvantaCopyProgress* progress, std::string* error, std::uint64_t* bytes)>
      copy;
  // Where the queue files live. Empty: Application Support/Orvanta Tether.
  QString queueFolder;
  // The operator's reconnect may wait for a log-in: its own kind of job.
  // Empty: as runBlocking.
  std::function<void(std::function<void()>)> runBlockingUser;
  // Runs on the main thread and waits (a log-in question). Empty: mainSync.
  std::function<void(std::function<void()>)> toMainAndWait;
  // The neighbour table, resolver and wake-on-LAN target.
  orvanta::backup::NetEnv net = orvanta::backup::systemNetEnv();
  // Mounts shares again. Null: the system's.
  orvanta::netfs::ShareMounter* mounter = nullptr;
  // How long a woken NAS is given before its share is mounted.
  double wakeWaitSeconds = 3.0;
};

// The backup subsystem's facet of the application controller: the two legs,
// their queue files and drains, the copy engine with its side lanes and
// stall watch, relocation of copies and the Send To skips. Main thread.
class OrvantaBackup {
 public:
  using Options = OrvantaBackupOptions;
  using Leg = OrvantaBackupLeg;

  OrvantaBackup(OrvantaBackupHooks hooks, OrvantaPreferences& prefs, Options options = Options());
  ~OrvantaBackup();
  OrvantaBackup(const OrvantaBackup&) = delete;
  OrvantaBackup& operator=(const OrvantaBackup&) = delete;

  OrvantaBackupHooks& hooks() { return _hooks; }

  // Legs.
  void ensureBackupLegs();
  Leg& legForIndex(long index) { return index == 2 ? *_b2 : *_b1; }
  // Launch: each leg's switches and folder from the preferences (on a first
  // run neither folder nor copying), the queues and drains, and 2.0 s later
  // a step of every active leg with work.
  void restoreBackupLegs(bool firstRun = false);

  // Queue files and drains.
  QString backupQueuePathForLeg(const Leg& leg) const;
  // Where the queue files live (made when missing); the records of moves
  // between names are kept there too.
  QString queueFolder() const;
  void saveBackupQueueForLeg(Leg& leg);
  void flushBackupQueueSave();
  void loadBackupQueue();
  void saveDrainForLeg(Leg& leg);
  void forgetDrainOf(const QString& source, Leg& leg);
  QString backupRootForSource(const QString& source, const Leg& leg) const;

  // Engine.
  void backupSavedFile(const QString& path);
  void processBackupQueue();
  void processBackupQueueForLeg(Leg& leg);
  void markLegOffline(Leg& leg, const QString& reason, const QString& detail);
  void markLegBackOnline(Leg& leg);
  static QString backupFailureReasonForState(long state, const QString& detail);
  void scheduleBackupRetryForLeg(Leg& leg);
  void backupRetryTick(Leg* leg);
  void stopRetryTimer(Leg& leg);
  // The retry timers and every pending delay of the legs (quit); from then on
  // a queue change is written at once.
  void stopRetryTimers();

  // Side lanes and stall watch.
  long backupLanesForLeg(Leg& leg);
  bool backupHelperHolds(const QString& source, const Leg& leg) const;
  void startBackupHelpersForLeg(Leg& leg);
  void startBackupHelperFor(const QString& source, Leg& leg);
  static double backupStallTimeout() { return 90.0; }
  void watchBackupCopy(const std::shared_ptr<OrvantaCopyProgress>& record, Leg& leg, long generation);

  // Relocation and Send To.
  // `mirrored` runs on the main thread once the copies already made have
  // moved too (at once when none had to).
  void relocateBackupForPairs(const QVariantList& pairs, std::function<void()> mirrored = {});
  bool isBackupSkippedForSource(const QString& source, const Leg& leg) const;
  bool isBackupSkippedForPath(const std::string& source, const Leg& leg) const;  // the same in UTF-8
  void dropQueuedBackupsForLocalOnlyNames();

  // What the folder tests say (tether's rules, over this facet's system view).
  bool volumeIsMountedForPath(const QString& path) const;
  int stateOfDirectory(const QString& path) const;
  static QString phraseForDirState(long state, const QString& noun);

  // What the target-problem sheet needs of the legs.
  std::vector<orvanta::tether::ContinueLeg> continueLegs() const;

  // Leg controls and the Backup menu. A sender is a control's tag (the leg
  // index) or, without one, the control itself.
  Leg& legForSender(std::optional<long> tag, const void* control = nullptr);
  void chooseBackupFolder(std::optional<long> tag) { chooseBackupFolderForLeg(legForSender(tag)); }
  void chooseBackupFolderForLeg(Leg& leg);
  bool changeBackupFolderOfLeg(Leg& leg, const QString& path);
  void setBackupOn(bool on, Leg* leg);
  void toggleBackupOn(std::optional<long> tag) { toggleBackupOnForLeg(legForSender(tag)); }
  void toggleBackupOnForLeg(Leg& leg);
  void toggleBackupEnabled(std::optional<long> tag) { toggleBackupEnabledForLeg(legForSender(tag)); }
  void toggleBackupEnabledForLeg(Leg& leg);
  void backupPauseClicked(std::optional<long> tag, const void* control = nullptr);
  void openBackupFolder(std::optional<long> tag, const void* control = nullptr);
  void backupButtonClicked(std::optional<long> tag, const void* control = nullptr);
  std::vector<OrvantaMenuEntry> legMenuEntries(Leg& leg);
  void refreshBackupMenu();
  OrvantaBackupMenuView backupMenuView() const;
  void refreshBackupButton();
  OrvantaBackupSettingsView settingsViewForLeg(const Leg& leg) const;
  QString backupStateTextForLeg(const Leg& leg) const;
  QString backupStateText() const;

  // Cards, bars and queue rows.
  void updateBackupCard();  // takes effect on the next turn of the main loop
  void updateBackupCardForLeg(Leg& leg);
  QString backupCardValueForLeg(const Leg& leg, QString* colour, int* tone, QString* tip) const;
  OrvantaBackupCardView cardViewForLeg(const Leg& leg) const;
  OrvantaBackupButtonsView buttonsViewForLeg(const Leg& leg) const;
  void refreshBackupQueueSettings();
  // Whether a leg's card shows while it should not, or hides while it should;
  // cardShown answers for a leg's card, none when it has none.
  bool stripDisagreesWithState(const std::function<std::optional<bool>(long leg)>& cardShown) const;
  void setCardValueTooltip(Leg& leg, const QString& tip);
  // "<drive> | <folder>": the card title of a leg's folder.
  QString placeForFolder(const QString& path) const;

  // Operator queue actions.
  void retryBackupNow();
  void backupMissingNow();
  void backupMissingNowForLeg(Leg& leg, bool announce);
  // The missing-files check behind "Back Up Missing Files Now…", also run by
  // itself: once per launch, when a leg's folder is back, after a damaged
  // queue file. Off the main thread; a check of its own accord looks only at
  // a folder that is there, and says what it queued in the field log.
  enum class MissingScan { Operator, Launch, FolderBack, DamagedQueue };
  void scanLegForMissingFiles(Leg& leg, MissingScan why, bool announce = false);
  // The automatic check of every leg that wants one and can take photos.
  void runDueMissingScans();
  // Where a photo went that a move took from its queued path; empty when no
  // move of this run knows it.
  QString relocatedPathFor(const QString& source) const;
  QStringList backupQueueClearableForLeg(const Leg& leg) const;
  void clearBackupQueue();
  void clearBackupQueueOfLeg(std::optional<long> tag);
  bool askClearBackupQueueForLegs(const std::vector<Leg*>& legs);
  long clearBackupQueueForLeg(Leg& leg);

  // Folder writability check.
  void verifyFolderWritability();

  // Network-share recovery and wake-on-LAN.
  void captureBackupShareInfoForLeg(Leg& leg);
  void attemptBackupDriveRecoveryForLeg(Leg& leg, bool force);
  void wakeAndReconnectBackup();
  bool legOffersReconnect(const Leg* leg) const;
  void backupReconnectClicked(std::optional<long> tag, const void* control = nullptr);
  void reconnectBackupLegWithLogin(Leg& leg);
  void backupReconnectFinishedForLeg(Leg& leg, long generation, int status, bool folderThere, const QString& mountedAt,
                                     const QString& dir, const QString& host);
  bool sendWakeOnLANToMAC(const QString& mac);
  void handleBackupUnavailable(int state, Leg& leg);

  std::vector<Leg*> _backupLegs;  // leg 1, then leg 2
  Leg* _b1 = nullptr;
  Leg* _b2 = nullptr;
  bool _cloudSyncOn = false;
  // The writability check.
  bool _writableCheckInFlight = false;
  long _writableCheckGen = 0;
  int _favDirState = 0;

 private:
  struct MainCopy;
  double now() const;
  // One-shot on the main loop (common modes), taken back at quit.
  void after(double seconds, std::function<void()> fn);
  void cancelPendingTimers();
  bool sourceMayBeMoving() const;
  std::map<orvanta::Executor::TaskId, orvanta::Executor*> _pendingTimers;
  bool _quitting = false;
  void toMain(std::function<void()> fn);
  // Back to the main thread from a job that may outlive the facet: it holds
  // nothing of the facet but whether it is still there.
  std::function<void(std::function<void()>)> mainPoster() const;
  void runBlocking(std::function<void()> fn);
  bool writeQueueFile(Leg& leg);
  // A source found gone: re-pointed when a move knows its new path, else
  // taken off the queue with a field-log line. False when it stays queued.
  bool forgetGoneSource(Leg& leg, const QString& source);
  QHash<QString, QString> _relocations;  // old path -> new path, this run
  QSet<long> _damagedQueueLegs;           // legs whose queue file was set aside
  void applyMissingScan(Leg& leg, MissingScan why, bool announce, const std::vector<std::string>& missing,
                        long looked);
  void startMainCopy(Leg& leg, const QString& source);
  void completeMainCopy(const std::shared_ptr<MainCopy>& copy, int result, const QString& error, quint64 bytes,
                        int folderState);
  void completeSideCopy(Leg& leg, const std::shared_ptr<OrvantaCopyProgress>& record, const QString& startedDir,
                        int result, const QString& error, quint64 bytes);
  QString speedLine(const Leg& leg, const OrvantaCopyProgress& p, quint64 bytes, double elapsed,
                    const char* extra) const;
  orvanta::backup::TargetHistory targetHistory() const;
  bool hasDrainEntry(const QString& source, const Leg& leg) const;
  void refreshAfterQueueChange();
  void refreshLegViews();
  void runBlockingUser(std::function<void()> fn);
  std::function<void(std::function<void()>)> mainWaiter() const;
  orvanta::netfs::ShareMounter& mounter();
  QString pref(const QString& key) const;
  struct WritableCheck;
  void applyWritableCheck(const std::shared_ptr<WritableCheck>& check);
  void writableCheckTimedOut(const std::shared_ptr<WritableCheck>& check);
  // Folders a given-up check is still blocked on; later checks leave them be.
  QHash<QString, int> _stuckFolders;

  OrvantaBackupHooks _hooks;
  OrvantaPreferences& _prefs;
  Options _options;
  std::vector<std::unique_ptr<Leg>> _legs;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
