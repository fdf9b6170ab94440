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
#include <optional>

#include "online/account/core/device_auth.h"
#include "online/account/core/env_config.h"
#include "online/account/core/tokens.h"
#include "platform/mainloop/default_mode_timer.h"

class OrvantaLabel;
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
inline const QString kOrvantaOnlineStatus = QStringLiteral("OrvantaOnlineStatus");
inline const QString kOrvantaOnlineSignedIn = QStringLiteral("OrvantaOnlineSignedIn");
inline const QString kOrvantaOnlineShowSettingsTab = QStringLiteral("OrvantaOnlineShowSettingsTab");
inline const QString kOrvantaStageCallSetTurnedOn = QStringLiteral("OrvantaStageCallSetTurnedOn");
inline const QString kOrvantaOnlineCardClicked = QStringLiteral("OrvantaOnlineCardClicked");
inline const QString kOrvantaOnlineSignInRequest = QStringLiteral("OrvantaOnlineSignInRequest");

// What the controller takes from its surroundings; every member has the
// application's default, and tests replace what they need.
struct OrvantaOnlineDeps {
  // The secret store under the token store (the Secret Service).
  std::shared_ptr<orvanta::online::SecretStore> secrets;
  // The device sign-in's HTTP side.
  std::function<std::unique_ptr<orvanta::online::DeviceAuthTransport>()> makeTransport;
  // Opens an address in the default browser; true when the system took it.
  std::function<bool(const QString& url)> openURL;
  // The modifier keys held at this moment.
  std::function<Qt::KeyboardModifiers()> modifiers;
  // Wall-clock seconds since 1970 (token expiry, storage of tokens).
  orvanta::Clock* wallClock = nullptr;
  OrvantaPreferences* preferences = nullptr;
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

  void start();
  bool started() const { return _started; }

  // ---- the veriz arad client's part that start and the account use
  void stageScheduleIn(double seconds);
  void stageConnectIn(double seconds);
  void setStageCallTurnedOn(bool on);
  std::optional<QString> stageAlbumId() const;
  bool hubServesSelectedAlbum() const;
  void stageSourceChanged();
  void restartStageSocket(const QString& reason);
  void closeStageSocket();
  void stageCallReconsider();
  bool stageCallActive() const;

  // ---- the upload engine's part that start and the account use
  void setUpControlPlane();
  void startNetworkWatch();
  void engineTick();
  void refresh();
  void refreshQueueCountsThen(std::function<void()> block);
  void postCardStatus();
  QVariantMap cardStatusInfo();
  void updateKeepAwake();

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

  // ---- the album
  std::optional<QVariantMap> selectedAlbum() const;
  QString selectedAlbumName() const;
  void updateAlbumButton();
  void rebuildAlbumRows();
  void askWhichAlbumThen(std::function<void()> completion);

  // ---- neighbours built later
  void handleAuthExpired();
  void sessionLapsedWithMessage(const QString& message);
  void checkReleaseGate();
  void adoptRememberedSession();
  bool keptLineupsStaleForAlbum(const QString& albumId) const;
  void preloadLineupsForSelectedAlbum();
  void installMenu();
  void reinstallMenuSoon();

  // ---- the sign-in window
  void signIn();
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
  // The text change of the window's field (upper-cases a device code).
  void controlTextDidChange(QLineEdit* field);

  // ---- state (main thread; see the engine snapshot below for other threads)
  orvanta::online::EnvConfig _env;
  std::unique_ptr<orvanta::online::Db> _db;
  bool _dbOk = false;
  std::unique_ptr<orvanta::SerialQueue> _engineQueue;
  std::unique_ptr<orvanta::online::DeviceAuthTransport> _transport;
  std::unique_ptr<orvanta::online::TokenStore> _store;
  std::unique_ptr<orvanta::online::DeviceAuthClient> _auth;
  orvanta::online::Tokens _tokens;
  double _tokenExpiresAt = 0;  // Unix seconds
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
  bool _signInQuiet = false;
  bool _refreshPullPending = false;
  double _lastCaptureSavedAt = 0;

  std::optional<QString> _albumsBlockedReason;
  bool _updateBlocked = false;
  bool _updateAvailable = false;
  bool _offline = false;
  std::optional<QString> _signedOutWhy;
  int32_t _excludedCount = 0;
  bool _askingWhichAlbum = false;
  bool _refreshSkipsAutoPreload = false;
  std::optional<QString> _eventDataOfferAlbum;
  std::optional<QVariantMap> _eventDataOfferEntry;
  std::optional<QString> _stageOnNow;

  // The upload engine's counters and notes.
  int32_t _queuedCount = 0, _needsAttentionCount = 0, _relocPendingCount = 0, _favPendingCount = 0;
  int32_t _ingestedTotal = 0, _uploadedTotal = 0, _waitingOnDisk = 0;
  QString _lastUploadNote;
  bool _announcedCatchUp = false;
  double _waitingScanAt = 0;
  bool _engineBusy = false;
  QVariantMap _galleryIds;  // engine queue only
  double _releaseGateAskedAt = 0;
  bool _controlPlaneSetUp = false;
  bool _networkWatchStarted = false;
  orvanta::DefaultModeTimer _ingestTimer;
  orvanta::DefaultModeTimer _handshakeTimer;

  // Veriz Arad's fields that start sets.
  int64_t _stageVersion = -1, _stageContentVersion = -1, _stageRelayVersion = -1, _stageSeenLineup = -1;
  bool _stageTurnedOn = false;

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

  OrvantaOnlineDeps _deps;
  bool _started = false;
  std::unique_ptr<orvanta::SerialQueue> _signInQueue;
  std::mutex _snapshotMu;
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
// A JSON object's text as Qt values, integers kept whole.
std::optional<QVariantMap> orvanta_json_object_variant(const std::string& body);
