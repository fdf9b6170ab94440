#pragma once
// The one object that owns Voda Zozur in the application: its settings, its
// copy of the online account's context, the connection state machine, the
// relay session, the venue-hub route, the control protocol, the audio
// pipeline and device, the people list and the views. It meets the rest of
// the application only through notifications and preferences, and never
// calls the application controller.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio/audio.h"
#include "platform/dispatch/dispatch.h"
#include "voice/core/bar_people.h"
#include "voice/core/devices.h"
#include "voice/core/hubs.h"
#include "voice/core/members.h"
#include "voice/core/people.h"
#include "voice/core/pipeline.h"
#include "voice/core/voice_device.h"
#include "voice/core/voice_transport.h"
#include "voice/core/watchdog.h"
#include "voice/voice_views.h"
#include "kit/control_factory.h"
#include "platform/discovery/discovery.h"
#include <QLineEdit>

class OrvantaNotificationCenter;
class OrvantaPreferences;
class QLineEdit;
class QWidget;

// The controller's record of one venue hub's service on the Wi-Fi.
struct OrvantaVoiceHubSeen {
  orvanta_voice::VoiceHub hub;
  bool usable = false;
  bool present = false;
  double since = 0;
  double lastSeen = 0;
  std::string logged;
};

inline const QString kOrvantaVoiceStatus = QStringLiteral("OrvantaVoiceStatus");
inline const QString kOrvantaVoiceDeviceChanged = QStringLiteral("OrvantaVoiceDeviceChanged");

// What the controller takes from its surroundings; every member has the
// application's default, and a test replaces what it needs (two stations in
// one process each get their own centre, preferences, audio and transports).
struct OrvantaVoiceDeps {
  OrvantaNotificationCenter* center = nullptr;  // default: the application's centre
  OrvantaPreferences* preferences = nullptr;    // default: the standard preferences
  orvanta::Clock* clock = nullptr;              // `now`: wall-clock seconds
  orvanta::Executor* executor = nullptr;        // the timers and delays of the main thread
  // Hands work from another thread to the main thread (default mainAsync).
  std::function<void(std::function<void()>)> toMain;
  // The audio hardware; default from ORVANTA_VOICE_AUDIO ("fake"; else
  // PortAudio) made on the audio queue.
  std::shared_ptr<orvanta::audio::Backend> audio;
  // A new connection for every attempt; default OrvantaVoiceSocket.
  std::function<std::shared_ptr<OrvantaVoiceTransport>()> makeTransport;
  // The computer's name for the station's label; default the host name.
  std::function<QString()> computerName;
  // Microphone permission: 0 not determined, 1 authorised, 2 denied or
  // restricted. Linux has none: authorised. The request may answer on any thread.
  std::function<int()> micPermission;
  std::function<void(std::function<void(bool)>)> requestMicAccess;
  // The session request, blocking, off the main thread (default authed_get).
  std::function<bool(const std::string& url, const std::string& token, int* status, std::string* body)> sessionGet;
  // The build environment's id in preference keys and sent to hubs ("prod").
  std::string envId;
  // The pipeline's clock, steady milliseconds (who was heard lately).
  orvanta_voice::MillisClock pipelineClock;
  // Starts the main-thread watchdog's loop (default: on the shared pool).
  std::function<void(const orvanta_voice::MainWatch&)> startMainWatch;
};

class OrvantaVoiceController : public QObject {
  Q_OBJECT
 public:
  explicit OrvantaVoiceController(OrvantaVoiceDeps deps = {});
  ~OrvantaVoiceController() override;

  // Registers the observer of NSApplicationDidFinishLaunchingNotification
  // that creates and starts the one controller of the application.
  static void registerForLaunch();
  static OrvantaVoiceController* shared();
  // Tests: ends the application's controller; the next launch makes another.
  static void forgetSharedForTesting();

  void start();
  void readContext();
  void tearDown();

  // ---- state machine
  bool voiceAllowed() const { return (_signedIn || _lapsed) && _offered; }
  void evaluate();
  void settle(int s);
  void dropConnection();
  void reconnectSoon(double delay, const std::optional<QString>& note);
  double backoff();
  void tick();
  void talkTick();

  // ---- session
  void askAboutAccount();
  void accountAnswered(int status, const std::string& body, const QString& album);
  void connect();
  void openTransport(const std::string& url, const QString& token);
  void welcomed(const nlohmann::json& welcome);
  void goLiveAfterWelcome();
  void goLive();
  QString meKey() const;
  QVariantMap savedMe() const;

  // ---- protocol
  void sendJSON(const nlohmann::json& message);
  nlohmann::json statePayload(const std::string& t) const;
  void sendState();
  void voiceTransportDidReceiveText(const std::string& text, OrvantaVoiceTransport* from);
  void voiceTransportDidReceiveData(const std::string& data, OrvantaVoiceTransport* from);
  void voiceTransportDidCloseWithHTTPStatus(int status, OrvantaVoiceTransport* from);
  void storeMember(orvanta_voice::Member member);
  void refreshPaneSoon();

  // ---- venue hubs
  void startHubBrowsing();
  void stopHubBrowsing();
  void hubRecord(const std::string& name, const std::map<std::string, std::string>& txt, const std::string& host);
  void hubLeft(const std::string& name);
  bool usableHub(orvanta_voice::VoiceHub* hub, double* since);
  std::optional<orvanta_voice::VoiceHub> pickFrom(const std::vector<orvanta_voice::VoiceHub>& hubs) const;
  void checkRoute();
  void connectHub(const orvanta_voice::VoiceHub& hub);
  QString routeHubName() const;
  bool onHub() const { return _onHub; }
  bool hubBrowsing() const { return _hubBrowsing; }
  const std::map<std::string, OrvantaVoiceHubSeen>& hubs() const { return _hubs; }
  double hubBlockedUntil() const { return _hubBlockedUntil; }
  std::optional<QString> viaHubName() const { return _viaHubName; }

  // ---- audio
  void startDevice();
  void startDeviceWithMicrophone(bool microphone);
  void stopAudio();
  void audioConfigurationChanged();
  void watchMainThread();
  std::vector<orvanta_voice::DeviceChoice> deviceChoices(bool microphone);
  void fillDevicePicker(bool microphone);
  void styleDevicePicker(bool microphone);
  void devicePickerClicked(OrvantaVoiceButton* sender);
  void pickDeviceUID(const QString& uid, const QString& title, bool microphone);

  // ---- teams and people
  bool teamIsAlbum() const { return !_albumId.isEmpty(); }
  std::string teamKey() const;
  QString teamDisplayName() const;
  nlohmann::json teamPayload() const;
  QString stationLabel() const;
  bool mayShowMember(const orvanta_voice::Member& m) const;
  bool mayShowMember(const orvanta_voice::Member& m, const std::string& ownTeamKey) const;
  unsigned long visibleOthers() const;
  unsigned long visibleHands() const;
  std::vector<orvanta_voice::Member> shownMembers() const;
  QString shortNameOf(const orvanta_voice::Member& m) const;

  // ---- controls
  void setAvailable(bool on);
  void setEnabled(bool on);
  void setMuted(bool on);
  void setHandUp(bool on);
  void setSpeakersOff(bool on);
  void setToAll(bool on);
  void setTeamName(const QString& text);
  void closeMicAfter(double seconds, int64_t token);
  void onOffClicked(int tag);
  void barOnlineClicked();
  void barMuteClicked();
  void barSpeakersClicked();
  void barHandClicked();
  void barScopeClicked();
  void muteKeyPressed();
  std::shared_ptr<OrvantaVoiceTransport> liveTransport() const;
  void setLiveTransport(std::shared_ptr<OrvantaVoiceTransport> t);

  // ---- status
  QString statusText() const;
  QString barStatusText() const;
  bool meTalkingNow() const;
  bool othersTalkingNow() const;
  int talkIconNow();
  void postStatus();

  // ---- views: the voice bar and the settings section
  void refreshPane();
  void refreshBar();
  void refreshPeople();
  void embedSettingsInPane(QWidget* pane);
  void embedBarInView(QWidget* view);
  orvanta_voice::Runs barPeopleTextAtLevel(int level, std::size_t keep) const;
  orvanta_voice::Runs barPeopleTextFitting(double width, const orvanta_voice::RunsWidth& measure) const;
  QString peopleText() const;
  void controlTextDidEndEditing(QObject* field);
  // What tests look at.
  QWidget* barView() const { return _bar; }
  OrvantaVoiceButton* barButton(int i) const;  // online, microphone, speakers, hand, scope
  QWidget* barPeopleLabel() const { return _barPeople; }
  OrvantaVoiceButton* onButton(int tag) const { return _onButtons[tag]; }
  OrvantaLabel* statusLabel() const { return _statusLabel; }
  OrvantaVoiceButton* devicePicker(bool microphone) const { return microphone ? _inputPopup : _outputPopup; }
  QLineEdit* teamField() const { return _teamField; }
  OrvantaLabel* teamLabel() const { return _teamLabel; }
  OrvantaLabel* teamHint() const { return _teamHint; }
  OrvantaLabel* closingHint() const { return _closingHint; }
  const std::vector<orvanta_voice::DeviceChoice>& deviceChoicesShown(bool microphone) const {
    return _deviceChoicesShown[microphone ? 1 : 0];
  }

  double now() const;

  // ---- what tests read
  int state() const { return _state; }
  bool available() const { return _available; }
  bool enabled() const { return _enabled; }
  bool muted() const { return _muted; }
  bool handUp() const { return _handUp; }
  bool speakersOff() const { return _speakersOff; }
  bool toAll() const { return _toAll; }
  QString teamName() const { return _teamName; }
  int failures() const { return _failures; }
  std::optional<QString> note() const { return _note; }
  std::optional<QString> deviceNote() const { return _deviceNote; }
  bool signedIn() const { return _signedIn; }
  bool lapsed() const { return _lapsed; }
  bool offered() const { return _offered; }
  int64_t generation() const { return _generation; }
  uint32_t myId() const { return _myId; }
  const orvanta_voice::MemberTable& members() const { return _members; }
  const std::vector<orvanta_voice::RosterEntry>& roster() const { return _roster; }
  QString accountName() const { return _accountName; }
  int relayPortWorked() const { return _relayPortWorked; }
  std::string connectURL() const { return _connectURL; }
  std::shared_ptr<OrvantaVoiceTransport> transport() const { return _transport; }
  std::shared_ptr<OrvantaVoiceDevice> device() const { return _device; }
  std::shared_ptr<orvanta_voice::VoicePipeline> pipeline() const { return _pipeline; }
  orvanta::audio::Backend& audio() { return *_audio; }
  bool micRunning() const { return _micRunning; }
  bool micDenied() const { return _micDenied; }
  double mutedWhileOpenAt() const { return _mutedWhileOpenAt; }
  int audioRestarts() const { return _audioRestarts; }
  long audioReceived() const { return _audioReceived->load(); }
  // Runs every audio-queue job queued so far, then the main-thread hops they made.
  void waitForAudioQueue();

 private:
  class TransportDelegate;
  struct TalkIconHold {
    double hold_s = 0.3;
    double me_seen_ = -1e300;
    double others_seen_ = -1e300;
  };

  OrvantaNotificationCenter& center() const;
  OrvantaPreferences& prefs() const;
  orvanta::Executor& executor() const;
  void toMain(std::function<void()> fn) const;
  void observe(const QString& name, std::function<void(const QVariantMap&, const void*)> handler);
  void scheduleRepeating(double seconds, std::function<void()> fn, orvanta::Executor::TaskId* slot,
                         std::shared_ptr<bool> running);
  void logf(const QString& line) const;

  OrvantaVoiceDeps _deps;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  bool _started = false;

  // Settings.
  bool _available = false;
  bool _enabled = false;
  bool _muted = true;
  bool _handUp = false;
  bool _speakersOff = false;
  std::shared_ptr<std::atomic<bool>> _speakersOffFlag = std::make_shared<std::atomic<bool>>(false);
  bool _toAll = true;
  QString _teamName = QStringLiteral("Team A");
  double _micHoldSeconds = 30;
  std::shared_ptr<orvanta_voice::VoicePipeline> _pipeline;
  std::unique_ptr<orvanta::SerialQueue> _audioQueue;
  std::shared_ptr<orvanta::audio::Backend> _audio;
  std::shared_ptr<std::atomic<double>> _mainPing = std::make_shared<std::atomic<double>>(0);
  int _state = 0;
  std::shared_ptr<bool> _ticking;
  orvanta::Executor::TaskId _tickTask = 0, _talkTickTask = 0;

  // Online context.
  bool _signedIn = false;
  std::optional<QString> _token;
  QString _apiBase;
  QString _albumId;
  QString _albumName;
  QString _installId;
  bool _lapsed = false;
  bool _offered = false;

  // Connection.
  int64_t _generation = 0;
  int _failures = 0;
  std::optional<QString> _note;
  std::shared_ptr<OrvantaVoiceTransport> _transport;
  // The transport audio goes out on while live, shared with the capture
  // thread's send path.
  struct LiveSlot {
    std::mutex mu;
    std::shared_ptr<OrvantaVoiceTransport> transport;
  };
  std::shared_ptr<LiveSlot> _live = std::make_shared<LiveSlot>();
  orvanta_voice::MemberTable _members;
  uint32_t _myId = 0;
  std::optional<std::string> _sentTeamKey;
  std::optional<QString> _sentToken;
  std::shared_ptr<std::atomic<long>> _audioReceived = std::make_shared<std::atomic<long>>(0);
  double _lastAudioReport = 0;
  std::shared_ptr<OrvantaVoiceTransportDelegate> _delegate;
  TransportDelegate* _delegateImpl = nullptr;

  // Session.
  std::optional<std::string> _relayURL;
  QString _sessionAlbumId;
  std::vector<orvanta_voice::RosterEntry> _roster;
  QString _accountName;
  std::string _connectURL;
  bool _welcomed = false;
  int _relayPortWorked = 0;
  bool _portRetried = false;
  std::optional<QString> _lastToken;

  // Venue hubs.
  bool _onHub = false;
  std::optional<QString> _viaHubName;
  double _hubBlockedUntil = 0;
  bool _hubBrowsing = false;
  std::unique_ptr<orvanta::discovery::Browser> _hubBrowser;
  std::vector<std::shared_ptr<orvanta::discovery::Service>> _hubServices;
  std::map<std::string, OrvantaVoiceHubSeen> _hubs;
  orvanta_voice::VoiceHub _routeHub;
  double _routeHubSeenAt = 0;

  // Views (the shell owns the bar and the pane; what is built in them is ours).
  QPointer<QWidget> _bar, _pane;
  QPointer<OrvantaVoiceButton> _barOnline, _barMute, _barSpeakers, _barHand, _barScope;
  QPointer<QWidget> _barPeople;
  std::string _peopleShown;
  QPointer<OrvantaVoiceButton> _onButtons[2];
  QPointer<OrvantaLabel> _statusLabel, _teamLabel, _teamHint, _closingHint;
  QPointer<QLineEdit> _teamField;
  QPointer<OrvantaVoiceButton> _inputPopup, _outputPopup;

  // Audio.
  std::shared_ptr<OrvantaVoiceDevice> _device;
  bool _micRunning = false;
  bool _micDenied = false;
  double _mutedWhileOpenAt = 0;
  int64_t _micCloseToken = 0;
  std::optional<QString> _deviceNote;
  double _lastAudioStart = 0;
  int _audioRestarts = 0;
  bool _restartPending = false;
  std::shared_ptr<std::atomic<bool>> _stallWatch = std::make_shared<std::atomic<bool>>(false);
  std::vector<orvanta_voice::DeviceChoice> _deviceChoicesShown[2];
  QString _deviceTitleShown[2];

  // Status.
  TalkIconHold _talkHold;
  int _talkIconPosted = 0;
  QString _statusPosted;
  bool _paneRefreshPending = false;
};
