#pragma once
// The online side of the station: one object that owns the service
// environment, the upload queue database and its engine queue, the sign-in
// and its tokens, the account and its albums and the online displays. It is
// created when launching finishes and meets the rest of the application only
// through notifications and shared preferences: it never calls the
// application controller and is never called by it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <vector>

#include "online/account/core/device_auth.h"
#include "online/account/core/json_form.h"
#include "online/account/core/env_config.h"
#include "online/account/core/tokens.h"
#include "online/account/online_engine.h"
#include "online/account/core/event_stream.h"
#include "platform/discovery/discovery.h"
#include "platform/websocket/websocket.h"
#include "stagecall/core/decision.h"
#include "stagecall/core/hubs.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/default_mode_timer.h"
#include "platform/netpath/network_path.h"
#include "platform/notifications/notification_center.h"
#include "platform/power/power.h"

class OrvantaLabel;
class QAction;
class QMenu;
class OrvantaPaneButton;
class OrvantaPreferences;
class OrvantaSpinner;
class QLineEdit;
class QWidget;

namespace orvanta {
class Clock;
class SerialQueue;
namespace online {
class Db;
}
}  // namespace orvanta

// Notification names of the online side.
inline const QString kNSApplicationDidFinishLaunchingNotification =
    QStringLiteral("NSApplicationDidFinishLaunchingNotification");
// Its payload: "held", "refused" (another station runs) or "none" (no lock file).
inline const QString kOrvantaLaunchStationLock = QStringLiteral("stationLock");
inline const QString kOrvantaOnlineStatus = QStringLiteral("OrvantaOnlineStatus");
inline const QString kOrvantaOnlineSignedIn = QStringLiteral("OrvantaOnlineSignedIn");
inline const QString kOrvantaOnlineShowSettingsTab = QStringLiteral("OrvantaOnlineShowSettingsTab");
inline const QString kOrvantaStageCallSetTurnedOn = QStringLiteral("OrvantaStageCallSetTurnedOn");
inline const QString kOrvantaStageCallState = QStringLiteral("OrvantaStageCallState");
inline const QString kOrvantaStageCallOnNow = QStringLiteral("OrvantaStageCallOnNow");
inline const QString kOrvantaStageCallStatus = QStringLiteral("OrvantaStageCallStatus");
inline const QString kOrvantaOnlineCardClicked = QStringLiteral("OrvantaOnlineCardClicked");
inline const QString kOrvantaOnlineSignInRequest = QStringLiteral("OrvantaOnlineSignInRequest");

// The lines of the uploads needing attention: stuck uploads, and notices of
// photos uploaded that need the photographer all the same; -1 when unknown.
struct OrvantaAttentionCounts {
  int32_t stuck = -1, notices = -1;
};

// What the controller takes from its surroundings; every member has the
// application's default, and tests replace what they need.
struct OrvantaOnlineDeps {
  // The application's sheet (1000 + the clicked button's index).
  std::function<long(const QString& title, const QString& message, const QStringList& buttons,
                     long destructiveIndex)>
      runSheet;
  // The secret store under the token store (the Secret Service).
  std::shared_ptr<orvanta::online::SecretStore> secrets;
  // The device sign-in's HTTP side.
  std::function<std::unique_ptr<orvanta::online::DeviceAuthTransport>()> makeTransport;
  // Opens an address in the default browser; true when the system took it.
  std::function<bool(const QString& url)> openURL;
  // The modifier keys held at this moment.
  std::function<Qt::KeyboardModifiers()> modifiers;
  // The application's short version, as the release gate sends it.
  std::function<std::string()> shortVersion;
  // Wall-clock seconds since 1970 (token expiry, storage of tokens).
  orvanta::Clock* wallClock = nullptr;
  OrvantaPreferences* preferences = nullptr;
  // The network path, sleep and wake, and the hold on idle sleep; empty:
  // the system's (logind and NetworkManager on the system bus).
  std::function<std::unique_ptr<orvanta::netpath::NetworkPath>()> makeNetworkPath;
  std::function<std::unique_ptr<orvanta::power::SleepWatch>()> makeSleepWatch;
  std::shared_ptr<orvanta::power::KeepAwake> keepAwake;
  // Makes the upload engine; empty: the factory installed for the process
  // (the program installs the upload engine's), else no engine.
  OrvantaOnlineEngineFactory makeEngine;
  // A uniform random fraction in [0, 1] (Veriz Arad's poll and reconnect jitter).
  std::function<double()> randomFraction;
  // Veriz Arad opens no relay connection (tests of the poll alone).
  bool stageRelayOff = false;
};

class OrvantaOnlineController : public QObject {
  Q_OBJECT
 public:
  explicit OrvantaOnlineController(OrvantaOnlineDeps deps = {});
  ~OrvantaOnlineController() override;

  // ---- creation at launch
  // Registers the one observer of NSApplicationDidFinishLaunchingNotification
  // whose handler creates and starts the controller once.
  static void registerForLaunch();
  static OrvantaOnlineController* shared();
  // Tests: how the launch observer makes its controller, and forgetting it.
  static void setLaunchFactoryForTesting(std::function<OrvantaOnlineController*()> factory);
  static void forgetSharedForTesting();
  // How controllers made from now on get their upload engine.
  static void setEngineFactory(OrvantaOnlineEngineFactory factory);

  void start();
  bool started() const { return _started; }
  // Set before start when this launch holds the station's single-instance
  // lock: the upload leases left in the database are then a gone run's.
  bool _launchHoldsStationLock = false;

  // ---- Veriz Arad: activation (stage_call.cpp)
  void setStageCallTurnedOn(bool on);
  std::optional<QString> stageAlbumId() const;
  bool stageCallActive() const;
  void stageCallReconsider();
  void noteStageGate(const QString& note);
  // ---- Veriz Arad: the state poll
  void stageScheduleIn(double seconds) { stageScheduleIn(seconds, false); }
  void stageScheduleIn(double seconds, bool slow);
  void stagePoll();
  // Takes back the pending poll (a push polls at once instead).
  void cancelStagePoll();
  void stageSourceChanged();
  double stagePollInterval(bool viaHub) const;
  double stageSafetyPollInterval(bool viaHub, bool* slow);
  // ---- Veriz Arad: taking a state in, and the status
  bool stageApplyState(const nlohmann::json& state, bool viaHub, bool pushed);
  void stagePostStatus();
  // A source just taken over answered that it holds no state (no show here,
  // or its event ended): nobody is on stage there, nobody calls there.
  void stageNewSourceHasNoState();
  // ---- Veriz Arad: the relay's connection ladder (stage_relay.cpp)
  void stageConnectIn(double seconds);
  void stageConnect();
  void restartStageSocket(const QString& reason);
  void closeStageSocket();
  void closeStageStream();
  std::string stageRelayURL(int kind) const;
  void stageOpenSocket(bool probe);
  void stageSocketOpened();
  void stageSocketFailedWithStatus(int status);
  void startStagePing();
  void armStagePingTimer();
  void stopStagePing();
  void stagePingTick(double now);
  void stageDropped();
  void stageScheduleProbe();
  void stageProbeSocket();
  void stageOpenStream(bool sse);
  void stageStreamEnded(bool sse, int status, const QString& error, bool gotMessage);
  // ---- Veriz Arad: relay messages and presence
  void stageRelayMessage(const std::string& text);
  void stagePushedVersion(int64_t version, const QString& from);
  bool stagePresenceHealthyAt(double now) const;
  void startStagePresenceTick();
  void armStagePresenceTimer();
  void stagePresenceTick(double now);
  void stagePresenceReset();
  nlohmann::json stageCallerAgedNow(const nlohmann::json& caller, double wallSeconds) const;
  void stagePresenceMessage(const nlohmann::json& frame);
  // ---- Veriz Arad: venue hubs (stage_hubs.cpp)
  bool hubServesSelectedAlbum() const;
  void startHubBrowsing();
  void stopHubBrowsing();
  void hubAdvertised(const std::optional<QString>& album, const std::optional<QString>& key,
                     std::optional<int> wait);
  void hubGone(const QString& reason);
  void hubResolveAgain(double timeout);
  void hubServiceFound(const std::shared_ptr<orvanta::discovery::Service>& service);
  void hubServiceRemoved(const std::shared_ptr<orvanta::discovery::Service>& service);
  void hubServiceResolved(const std::shared_ptr<orvanta::discovery::Service>& service,
                          const orvanta::discovery::Resolved& resolved);
  void hubTxtChanged(const std::shared_ptr<orvanta::discovery::Service>& service, const std::string& txt);
  void chooseHub(const QString& reason);

  // ---- the upload engine's part that the online side reaches (its phases,
  // transfers and requests come with the upload engine)
  void setUpControlPlane();
  void startNetworkWatch();
  void networkChanged(bool usable);
  void wokeFromSleep();
  void resumeUploadsNow(const QString& reason);
  void engineTick();
  void refresh();
  void refreshQueueCountsThen(std::function<void()> block);
  int32_t leftOutCountOnEngineQueue();
  std::vector<std::string> uploadsInHandOnEngineQueue(const QStringList& activeKeys);
  void postCardStatus();
  QVariantMap cardStatusInfo();
  // The card's text while uploads wait, or none; detail, state and countdown
  // are written only with a text.
  std::optional<QString> waitingCardText(QString* detail, QString* state, bool* countdown);
  void statusTick();
  void updateKeepAwake();
  void scheduleInstantIngest();
  void kickUploadPump();
  void watchdogUploads(const QString& reason);
  void publishFolderSyncStatus();
  void dropQueuedUploadsForLocalOnlyNames();
  // Whether a person's folder of that name stays on this computer (any thread).
  bool isLocalOnlyFolderName(const std::string& folderName) const;
  void resendCheckPaths(const QVariantList& paths, OrvantaReply reply);
  void resendRequeue(const QVariantList& requeue, const QVariantList& ingest, OrvantaReply reply);
  std::string galleryIdForName(const std::string& folderName, const std::string& albumId, const std::string& token);
  void syncRelocates(const std::string& token, const std::string& albumId);
  void cleanupEmptyGalleries(const std::string& token);
  void applyFavorite(const std::string& pathBytes, bool desired);
  // Engine queue, after every ingest: the wishes waiting for their photo.
  void retryPendingFavoriteToggles();
  void clearUploadQueue();
  void confirmClearUploads(int uploads, int renames, int favorites, bool inHand, int alreadyLeftOut);
  void clearOrvantaMediaQueueAndReport(bool report);
  void setSyncEnabled(bool on);
  void enableToggled(int senderTag);
  void toggleSyncFromMenu();
  void togglePaused();
  void restartUploads();
  void verifySync();
  // The sync audit's result, on the main thread.
  void syncAuditFinished(const QString& report, const QVariantList& missing, bool authDead, int32_t queued,
                         int32_t reloc);
  void showAuditReport(const QString& report);
  void confirmRequeueMissing();
  void requeueMissingItems(const QVariantList& items);

  // ---- uploads needing attention (main thread unless noted)
  void reviewStuck();
  void retryStuck();
  void dismissStuck();
  // The row buttons: the capture uuid is the sender's "identifier" property.
  void retryStuckOne(QObject* sender);
  void dismissStuckOne(QObject* sender);
  void actOnStuckItem(QObject* sender, bool retry);
  void closeStuckList();
  void rebuildStuckRows();
  // Engine queue: {uuid, name, why} of at most 200 rows, the stuck uploads
  // oldest first, then the notices ({"notice": "local_only" | "needs_id"}).
  QVariantList attentionLinesOnEngineQueue();
  // Engine queue: how many stuck uploads and notices there are; main thread:
  // those counts shown (`_needsAttentionCount` holds both).
  OrvantaAttentionCounts attentionCountsOnEngineQueue();
  void applyAttentionCounts(const OrvantaAttentionCounts& counts);

  // ---- re-send (main thread unless noted)
  // nil (empty optional) when re-sending online is possible now.
  std::optional<QString> resendUnavailableReason() const;

  // ---- account, albums, storage, handshake and sign-out
  QString accountDefaultsKey() const;
  void setAccountKey(const std::optional<QString>& key);
  void keepAccountForSignIn();
  bool signInLapsed() const;
  void forgetSignInBecause(const QString& reason);
  void accessRevoked();
  QVariantMap voiceContext() const;
  void fetchAccountAndAlbumsAllowingFirstPick(bool allowFirstPick, std::function<void()> completion);
  void fetchAccountAndAlbums();
  void refreshRemoteAlbums();
  bool applyAccountResponse(bool answered, int status, const std::string& body);
  void applyAlbumsResponse(int status, const std::string& body, bool allowFirstRunPick);
  void fetchStorageForSelectedAlbum();
  void fetchStorageForSelectedAlbumAsync();
  void applyStorageResponse(bool answered, int status, const std::string& body);
  void handshakeTick();
  void handshakeThen(std::function<void()> completion);
  void signOut();
  void accountButtonClicked();

  // ---- token renewal
  void handleAuthExpired();
  void sessionLapsed();
  void sessionLapsedWithMessage(const QString& message);
  bool storedTokensAreNewer(orvanta::online::Tokens* out = nullptr);
  bool adoptNewerStoredTokens();

  // ---- the settings pane
  void embedSettingsInPane(QWidget* view);
  void applySyncEnabledStyling();
  void updateQueueRow();

  // ---- the album picker
  std::optional<QVariantMap> selectedAlbum() const;
  QString selectedAlbumName() const;
  void updateAlbumButton();
  void albumButtonClicked();
  void openAlbumList();
  void closeAlbumList();
  static double albumListHeightForRows(int rows);
  std::vector<int> filteredAlbumIndexes() const;
  void rebuildAlbumRows();
  void albumRowPicked(int tag);
  void settingsPickedAlbumAtIndex(int index);
  void selectAlbumAtIndex(int index);
  void deselectAlbum();

  // ---- the Orvanta Media menu
  void installMenu();
  void reinstallMenuSoon();
  void startNewShootFromMenu();
  void splitFolderFromMenu();
  void resumeShoot();
  void uploadShootNow();
  void askWhichAlbumThen(std::function<void()> completion);
  void uploadExcludedPhotos();
  void sendLeftOutPhotosThen(std::function<void(int)> completion);
  void openWebInterface();

  // ---- the notification interface
  void registerApplicationObservers();
  void pauseToggled();
  void selectAlbumById(const QVariantMap& payload);
  void answerMediaNames(const QVariantMap& payload);
  void filesRelocated(const QVariantMap& payload);
  void resetForNewShoot();
  void favoriteMarked(const QVariantMap& payload);

  // ---- shoot sessions
  QString sessionKey() const;
  void setSessionId(int64_t id);
  void setSessionId(int64_t id, const std::optional<QString>& album);
  void adoptRememberedSession();
  // The album of the shoot session still open ("" without one).
  QString openShootAlbumId() const;
  // Main thread; answered from main-thread values only, never by waiting
  // for the engine queue.
  QVariantMap eventInfo();
  // Engine queue: the uploads still waiting in `albumId`, copied to the main
  // thread for `eventInfo`.
  void publishAlbumWaitingCount(const QString& albumId);
  // Engine queue: the same for the album the engine snapshot names.
  void publishAlbumWaitingCount();
  void closeEvent();
  void resumeSession(int64_t id);

  // ---- the release gate
  void checkReleaseGate();
  bool applyReleaseGateBody(const std::string& body);
  void presentUpdateRequiredAlert();
  static std::string stringFromJson(const std::string& body, const std::string& key);

  // ---- event data: the kept copy, the pulls, the record of delivered lists
  QString stageLineupKey() const;
  int64_t stageLineupId() const;
  QString stageLineupQuery() const;
  static bool lineupGet(const std::string& url, const std::string& token, int* status, std::string* body);
  QString lineupCachePath() const;
  std::optional<QVariantMap> cachedLineupsForAlbum(const QString& albumId) const;
  bool keptLineupsStaleForAlbum(const QString& albumId) const;
  void saveCachedLineups(const QVariantMap& entry, const QString& albumId);
  void preloadLineupsForSelectedAlbum();
  void preloadLineupsForSelectedAlbumThen(std::function<void(std::optional<QVariantMap>)> completion);
  void eventDataKept(const QVariantMap& entry, const QString& albumId);
  void offerEventDataPullForSelectedAlbum(const QString& reason);
  void eventDataAlbumChangingTo(const std::optional<QString>& albumId);
  QList<QStringList> eventDataListsIn(const QVariantMap& kept) const;
  void pullPreorderList();
  void pullFromOrvantaMedia();
  void chooseLineupFrom(const QVariantList& lineups, std::function<void()> continuation);
  void pullPreorderListChosen();
  void listPullFailed(const QString& message);
  void deliverPulledList(const QStringList& names, const std::optional<QVariantList>& rows, const QString& source,
                         const QString& albumId);
  void eventDataPulled(const QStringList& names, const QString& albumId);
  void refreshFromOrvantaMedia();
  void refreshEventDataOfSelectedAlbum();
  void refreshDecide(const QVariantMap& entry, const QString& albumId);
  void refreshDoneSaying(const QString& message, const QString& kind, bool pulling);
  void considerEventDataOffer();
  bool eventDataAlreadyHere(const QList<QStringList>& lists, const QString& albumId);
  bool eventDataOfferMustWait() const;
  void refreshLineupRowsQuietly();
  bool patchKeptRows(const nlohmann::json& rows, int64_t lineupId, const QString& albumId);

  // ---- neighbours built later

  // ---- the sign-in window
  void signIn();
  // Orvanta Media ▸ Sign in…: the sign-in window, or who is signed in already.
  void signInFromMenu();
  void showWindow();
  void applyLoginMode(int mode);
  void toggleLoginMode();
  void cancelLogin();
  void copySignInCode();
  void submitLogin();
  void submitDeviceCode(const QString& code);
  void startBrowserSignIn();
  bool openSignInPage();
  QString signInAddressForDisplay(const QString& address) const;
  void schedulePollIn(double seconds);
  void pollTick();
  void finishInteractiveSignIn(const orvanta::online::Tokens& tokens);
  // The text change of the window's field (upper-cases a device code) or of
  // the album search field (filters the album list).
  void controlTextDidChange(QLineEdit* field);

  // ---- state (main thread; see the engine snapshot below for other threads)
  orvanta::online::EnvConfig _env;
  std::unique_ptr<orvanta::online::Db> _db;
  bool _dbOk = false;
  std::unique_ptr<orvanta::SerialQueue> _engineQueue;
  // The upload engine (none in tests of the controller alone).
  std::unique_ptr<OrvantaOnlineEngine> _engine;
  std::unique_ptr<orvanta::online::DeviceAuthTransport> _transport;
  std::unique_ptr<orvanta::online::TokenStore> _store;
  std::unique_ptr<orvanta::online::DeviceAuthClient> _auth;
  orvanta::online::Tokens _tokens;
  std::optional<double> _tokenExpiresAt;  // Unix seconds; none when unknown
  bool _signedIn = false;
  std::optional<QString> _accountKey;
  QString _accountLine;
  std::optional<QString> _accountName;
  std::optional<QVariantList> _albums;
  QString _selectedAlbumId;  // empty for none
  std::atomic<int64_t> _sessionId{0};
  bool _syncEnabled = true;
  bool _uploadsPaused = false;
  std::atomic<int64_t> _storageRemainingBytes{-1};
  std::atomic<int32_t> _storagePercentUsed{0};
  std::atomic<bool> _storageFull{false};
  std::atomic<int32_t> _voiceOffered{-1};
  std::atomic<int32_t> _batchOffered{-1};
  std::optional<QString> _updateMessage;
  std::optional<QString> _updateDownloadURL;
  bool _updateAlertShown = false;
  bool _signInQuiet = false;
  bool _refreshPullPending = false;
  double _lastCaptureSavedAt = 0;

  std::optional<QString> _albumsBlockedReason;
  bool _updateBlocked = false;
  bool _updateAvailable = false;
  bool _offline = false;
  bool _networkDown = false;  // the network path is not usable
  // The same for the engine queue's pump (written on the main thread).
  std::atomic<int> _networkDownFlag{0};
  std::optional<QString> _signedOutWhy;
  int32_t _excludedCount = 0;
  bool _askingWhichAlbum = false;
  bool _refreshSkipsAutoPreload = false;
  std::optional<QString> _eventDataOfferAlbum;
  std::optional<QVariantMap> _eventDataOfferEntry;
  bool _eventDataOfferRetryScheduled = false;
  std::optional<QString> _stageOnNow;

  // The upload engine's counters and notes.
  int32_t _queuedCount = 0, _needsAttentionCount = 0, _relocPendingCount = 0, _favPendingCount = 0;
  // Of _needsAttentionCount, the notices (not uploads waiting).
  int32_t _noticeCount = 0;
  int32_t _ingestedTotal = 0, _uploadedTotal = 0, _waitingOnDisk = 0;
  // The waiting uploads of an album as last counted on the engine queue
  // (`eventInfo` answers from it); the album is none until a count came.
  std::optional<QString> _albumWaitingFor;
  int32_t _albumWaiting = 0;
  QString _lastUploadNote;
  bool _announcedCatchUp = false;
  double _waitingScanAt = 0;
  bool _engineBusy = false;
  QVariantMap _galleryIds;  // engine queue only
  double _releaseGateAskedAt = 0;
  bool _controlPlaneSetUp = false;
  std::unique_ptr<orvanta::netpath::NetworkPath> _pathMonitor;
  std::unique_ptr<orvanta::power::SleepWatch> _sleepWatch;
  // Held while photos wait for the service (idle sleep held off).
  std::unique_ptr<orvanta::power::AwakeHold> _keepAwake;
  orvanta::DefaultModeTimer _ingestTimer;
  orvanta::DefaultModeTimer _handshakeTimer;
  // Re-posts the card once a second while it shows a countdown.
  orvanta::DefaultModeTimer _statusTimer;

  // Veriz Arad: the held state's versions (start sets them), activation.
  int64_t _stageVersion = -1, _stageContentVersion = -1, _stageRelayVersion = -1, _stageSeenLineup = -1;
  bool _stageTurnedOn = false;
  bool _stageActive = false;
  bool _stageSawSignIn = false;
  std::optional<QString> _stageGateNote;
  // The state poll: one pending timer, one request at a time, the generation
  // that drops stale answers.
  orvanta::Executor::TaskId _stageTimer = 0;
  uint64_t _stageTimerGen = 0;
  bool _stageBusy = false;
  bool _stagePollAgain = false;
  int64_t _stagePollGen = 0;
  bool _stagePollSlow = false;
  double _stageLimitedUntil = 0;  // the main executor's clock
  int _stageVersionFrom = 0;      // 1 the service, 2 a venue hub
  // The source changed and has not yet told what is on stage: its first
  // answer is announced whatever the old source had on stage.
  bool _stageSourceNew = false;
  bool _stageReachable = false;
  int _stageHTTP = 0;
  bool _stageViaHubNow = false;
  // Taking states in and the status.
  std::optional<nlohmann::json> _stageCallerNow;
  bool _stagePresencePush = false;
  int64_t _stageHubPending = 0;
  QString _stageDiag;
  orvanta::online::stage::DelayStats _stageDelay;
  double _stagePushAt = 0;  // the main executor's clock; 0: no push waits for a fetch
  int64_t _stagePushVersion = -1;
  // The relay's rung and whether it is open; the album its connection is for.
  struct StageLadder {
    int channel = 0;
    int socketFails = 0, sseFails = 0, longPollFails = 0;
    bool open = false;
    double lastProbeAt = 0;
  } _stageLadder;
  std::optional<QString> _stageSocketAlbum;
  std::shared_ptr<orvanta::ws::WebSocket> _stageSocket;
  uint64_t _stageSocketGen = 0;  // the current socket's; its callbacks check it
  bool _stageSocketOpen = false;
  bool _stageSocketProbe = false;
  double _stageSocketHeardAt = 0;  // the main executor's clock; 0 without a socket
  std::shared_ptr<orvanta::online::EventStream> _stageStream;
  uint64_t _stageStreamGen = 0;
  bool _stageStreamGotMessage = false;
  int _stageFailures = 0;
  double _stageFrameAt = 0;        // the main executor's clock
  double _stageDelayLoggedAt = 0;  // Unix milliseconds
  // One pending timer each; a generation makes a replaced one harmless.
  struct StageTimer {
    orvanta::Executor::TaskId id = 0;
    uint64_t gen = 0;
    bool armed = false;
  };
  StageTimer _stageOpenWatch, _stagePingTimer, _stageProbeTimer, _stagePresenceTimer;
  void armStageTimer(StageTimer& timer, double seconds, std::function<void()> fire);
  void cancelStageTimer(StageTimer& timer);
  // Venue hubs: the browser, the services found, their candidates, the one followed.
  std::unique_ptr<orvanta::discovery::Browser> _hubBrowser;
  bool _hubBrowsing = false;
  std::map<std::string, std::shared_ptr<orvanta::discovery::Service>> _hubServices;
  std::map<std::string, orvanta::online::stage::HubCandidate> _hubCandidates;
  std::shared_ptr<orvanta::discovery::Service> _hubService;
  QString _hubBase, _hubKey, _hubAlbum;
  int _hubFailures = 0;
  int _hubWait = 0;

  bool _refreshInFlight = false;
  // Engine queue only: favourite wishes for photos the database does not know yet.
  std::map<std::string, bool> _pendingFavoriteToggles;
  QVariantMap _activeUploads;
  QVariantList _attentionLines;
  // The review popover of uploads needing attention.
  QPointer<QWidget> _stuckWindow;
  QWidget* _stuckRowsHost = nullptr;
  std::unique_ptr<QObject> _stuckClickMonitor;
  bool _auditRunning = false;
  // The photos the last audit found missing online: {"uuid", "name"}.
  QVariantList _missingRequeueable;

  // The settings pane.
  QPointer<QWidget> _settingsPane;
  OrvantaLabel* _paneTitle = nullptr;
  OrvantaLabel* _syncHeader = nullptr;
  std::vector<OrvantaPaneButton*> _enableButtons;
  OrvantaPaneButton* _verifyButton = nullptr;
  OrvantaLabel* _accountHeader = nullptr;
  OrvantaLabel* _accountNameLabel = nullptr;
  OrvantaPaneButton* _openWebButton = nullptr;
  OrvantaLabel* _albumHeader = nullptr;
  OrvantaPaneButton* _albumButton = nullptr;
  OrvantaLabel* _queueHeader = nullptr;
  OrvantaLabel* _queueCountLabel = nullptr;
  OrvantaPaneButton* _clearQueueButton = nullptr;
  OrvantaPaneButton* _reviewStuckButton = nullptr;
  OrvantaPaneButton* _retryStuckButton = nullptr;
  OrvantaPaneButton* _dismissStuckButton = nullptr;
  QPointer<QAction> _syncMenuItem;
  QPointer<QMenu> _onlineMenu;

  // The album list.
  QPointer<QWidget> _albumWindow;
  QWidget* _albumRowsHost = nullptr;
  QLineEdit* _albumSearchField = nullptr;
  QString _albumFilter;
  bool _albumSearchable = false;
  std::unique_ptr<QObject> _albumClickMonitor;

  // Account requests.
  bool _accountFetchInFlight = false;
  bool _handshakeInFlight = false;
  double _handshakeHoldUntil = 0;  // seconds of the main executor's clock

  // The sign-in window.
  QPointer<QWidget> _loginWindow;
  OrvantaLabel* _signInTitle = nullptr;
  OrvantaLabel* _signInLead = nullptr;
  OrvantaLabel* _signInCodeLabel = nullptr;
  OrvantaPaneButton* _copyCodeButton = nullptr;
  OrvantaLabel* _signInHint = nullptr;
  OrvantaSpinner* _signInSpinner = nullptr;
  OrvantaLabel* _emailLbl = nullptr;
  QWidget* _emailBox = nullptr;
  QLineEdit* _emailField = nullptr;
  OrvantaLabel* _pwLbl = nullptr;
  QWidget* _passwordBox = nullptr;
  QLineEdit* _passwordField = nullptr;
  OrvantaLabel* _loginStatus = nullptr;
  OrvantaPaneButton* _modeButton = nullptr;
  OrvantaPaneButton* _cancelButton = nullptr;
  OrvantaPaneButton* _loginButton = nullptr;
  int _loginMode = 0;
  bool _codeMode = false;
  orvanta::DefaultModeTimer _pollTimer;
  std::optional<QString> _signInUserCode;
  std::optional<QString> _signInURL;
  int64_t _signInGeneration = 0;
  bool _signInNeedsRestart = false;
  // The settings pane's account button (built with the pane).
  QPointer<OrvantaPaneButton> _signInButton;

  OrvantaPreferences& prefs() const;
  double wallNow() const;

 private:
  void registerObserver(const QString& name, std::function<void(const QVariantMap&)> handler);
  void buildLoginWindow();
  void dropLoginWindow();
  void styleLoginButtons(const QString& modeTitle, const QString& mainTitle);
  void setLoginStatus(const QString& text, bool problem);
  // Values the engine queue may read: the sign-in, album and token.
  void publishEngineSnapshot();
  // The selected album as the calling thread may read it.
  QString snapshotAlbumId();

  OrvantaOnlineDeps _deps;
  bool _started = false;
  std::unique_ptr<orvanta::SerialQueue> _signInQueue;
  std::mutex _snapshotMu;
 public:
  // The object lock: the kept line-ups file and the engine's phase text.
  // Shared, so background work that still runs after the controller holds it.
  std::shared_ptr<std::mutex> _objectLock = std::make_shared<std::mutex>();
  // Event Data and release-gate requests on the global queues, counted so
  // that a controller ending (tests) waits for them.
  void runInBackground(orvanta::QoS qos, std::function<void()> work);
  std::shared_ptr<orvanta::Group> _backgroundWork = std::make_shared<orvanta::Group>();
 private:
  struct EngineSnapshot {
    bool signedIn = false;
    QString albumId;
    std::string token;
  } _snapshot;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// The installation's id: an upper-case UUID kept under OrvantaOnlineInstallId.
std::string orvanta_install_id();
std::string orvanta_install_id(OrvantaPreferences& prefs);
// Path bytes for the database: the text's file-system form; empty for none.
std::string orvanta_disk_path(const QVariant& text);
// An album id as text (JSON numbers and texts alike); empty when neither.
QString orvanta_album_id_text(const QVariant& id);
// The web interface link of a web-session answer ("url", slashes unescaped).
std::string orvanta_web_session_link(const std::string& body);
// A size as a number and a unit: "1023 B", "1.0 KB", "10 KB", "1.5 GB".
QString orvanta_human_bytes(int64_t bytes);
// An attention line as text: "name — why", or the name alone without a why.
QString orvanta_attention_line(const QVariantMap& line);
// Line-up rows from a JSON value: folder trimmed and never empty, uid and
// section as texts (else empty).
QVariantList orvanta_clean_rows(const nlohmann::json& value);
// SHA-256 of a list's names, lower-cased, trimmed, sorted, one per line.
QString orvanta_names_fingerprint(const QVariantList& names);
// "OrvantaEventData<word>-<env_id>".
QString orvanta_event_data_key(const std::string& envId, const QString& word);
// A JSON value as a Qt value, integers kept whole; null gives an invalid value.
QVariant orvanta_json_variant(const nlohmann::json& value);
// A JSON object's text as Qt values, integers kept whole.
std::optional<QVariantMap> orvanta_json_object_variant(const std::string& body);
