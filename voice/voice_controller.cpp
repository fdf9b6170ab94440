// The voice controller's start, its online context, its timers and the
// connection state machine.
#include "voice/voice_controller.h"

#include <QCoreApplication>
#include <QWidget>
#include <cstdlib>

#include "base/field_log.h"
#include "base/linux_words.h"
#include "base/qt/qt_text.h"
#include "online/account/core/device_auth.h"
#include "online/account/core/env_config.h"
#include "online/account/core/http.h"
#include "platform/audio/fake_backend.h"
#include "platform/audio/portaudio_backend.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "voice/core/voice_socket.h"

namespace {

// Keeps a voice connection in step with the settings and the account. start() loads the stored
// settings, builds the pipeline and audio queue, subscribes to notifications and starts two
// timers. The one-second tick() runs evaluate(), which pulls a fresh context through readContext()
// and compares it with _state to settle, ask the account, go live or reconnect. settle(),
// reconnectSoon() and tearDown() end a connection through dropConnection(), whose raised
// _generation makes older delayed tasks give up. Delayed tasks also hold a weak _alive, so they do
// nothing once the controller is gone.
OrvantaVoiceController* g_voice = nullptr;

// An absent key gives an invalid QVariant and so false; a number converts, so 1 reads as true.
bool boolOf(const QVariantMap& m, const QString& key) {
  const QVariant v = m.value(key);
  return v.isValid() && v.canConvert<bool>() && v.toBool();
}

// Stricter than boolOf: a value of another type gives an empty string, not its converted text.
QString textOf(const QVariantMap& m, const QString& key) {
  const QVariant v = m.value(key);
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

// Forwards the transport's callbacks. Audio frames arrive on the socket's own
// queue and touch only the pipeline and the counter, never the controller.
class OrvantaVoiceController::TransportDelegate : public OrvantaVoiceTransportDelegate {
 public:
  // Shares ownership of the pipeline and the counter, so both last as long as this delegate even
  // when the controller has let go of them.
  TransportDelegate(OrvantaVoiceController* owner, std::shared_ptr<orvanta_voice::VoicePipeline> pipeline,
                    std::shared_ptr<std::atomic<long>> received)
      : owner_(owner), pipeline_(std::move(pipeline)), received_(std::move(received)) {}
  void voiceTransportDidReceiveText(const std::string& text, OrvantaVoiceTransport* from) override {
    if (owner_) owner_->voiceTransportDidReceiveText(text, from);
  }
  void voiceTransportDidReceiveData(const std::string& data, OrvantaVoiceTransport*) override {
    // Atomic because tick() swaps the count back to 0 from the main thread.
    ++*received_;
    pipeline_->receive(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  void voiceTransportDidCloseWithHTTPStatus(int status, OrvantaVoiceTransport* from) override {
    if (owner_) owner_->voiceTransportDidCloseWithHTTPStatus(status, from);
  }
  OrvantaVoiceController* owner_;  // main thread only; cleared when the controller goes

 private:
  std::shared_ptr<orvanta_voice::VoicePipeline> pipeline_;
  std::shared_ptr<std::atomic<long>> received_;
};

// Fills in only the empty members, so a test's replacements stay. A null centre, preferences or
// executor is left null here and resolved at each use by center(), prefs() and executor().
OrvantaVoiceController::OrvantaVoiceController(OrvantaVoiceDeps deps) : _deps(std::move(deps)) {
  if (!_deps.clock) _deps.clock = &orvanta::systemClock();
  if (!_deps.toMain) _deps.toMain = [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); };
  if (!_deps.computerName) _deps.computerName = [] { return QString::fromStdString(orvanta::online::this_mac_name()); };
  if (!_deps.micPermission) _deps.micPermission = [] { return 1; };
  if (!_deps.requestMicAccess) _deps.requestMicAccess = [](std::function<void(bool)> answer) { answer(true); };
  if (!_deps.sessionGet) {
    // libcurl and OpenSSL are set up on the main thread: set up on a pool
    // thread, OpenSSL's state would stay with that thread.
    orvanta::online::http_global_init();
    _deps.sessionGet = [](const std::string& url, const std::string& token, int* status, std::string* body) {
      return orvanta::online::authed_get(url, token, status, body);
    };
  }
  if (_deps.envId.empty()) _deps.envId = orvanta::online::current_build_env().env_id;
}

OrvantaVoiceController::~OrvantaVoiceController() {
  // Only tests end a controller; the application's lives until the process ends.
  if (_ticking) *_ticking = false;
  // Expires every weak copy, so delayed tasks still queued return before they touch the object.
  _alive.reset();
  center().removeObservers(this);
  // Cleared before close(), so a close report that comes during or after it finds no owner to
  // call.
  if (_delegateImpl) _delegateImpl->owner_ = nullptr;
  if (_transport) _transport->close();
  setLiveTransport(nullptr);
  _stallWatch->store(false);
  if (_audioQueue) {
    auto device = std::move(_device);
    // The lambda holds its own reference, so the device lives until stop() has run on the audio
    // queue although the member is already empty.
    _audioQueue->async([device] {
      if (device) device->stop();
    });
    _audioQueue.reset();  // runs what is queued, then stops
  }
}

// The address of g_voice serves as the observer's identity, as no controller exists yet. The
// registration outlasts forgetSharedForTesting(), which is why a later launch notification can
// create another controller.
void OrvantaVoiceController::registerForLaunch() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QStringLiteral("NSApplicationDidFinishLaunchingNotification"), &g_voice, [](const OrvantaNotification&) {
        if (g_voice) return;
        g_voice = new OrvantaVoiceController();
        g_voice->start();
      });
}

OrvantaVoiceController* OrvantaVoiceController::shared() { return g_voice; }

void OrvantaVoiceController::forgetSharedForTesting() {
  delete g_voice;
  g_voice = nullptr;
}

OrvantaNotificationCenter& OrvantaVoiceController::center() const {
  return _deps.center ? *_deps.center : OrvantaNotificationCenter::defaultCenter();
}

OrvantaPreferences& OrvantaVoiceController::prefs() const {
  return _deps.preferences ? *_deps.preferences : OrvantaPreferences::standard();
}

orvanta::Executor& OrvantaVoiceController::executor() const {
  return _deps.executor ? *_deps.executor : orvanta::mainExecutor();
}

void OrvantaVoiceController::toMain(std::function<void()> fn) const { _deps.toMain(std::move(fn)); }

double OrvantaVoiceController::now() const { return _deps.clock->wallNow(); }

void OrvantaVoiceController::logf(const QString& line) const { orvanta_field_log(line.toStdString()); }

// Registers under `this`, so the destructor's one removeObservers() call ends all of these
// together.
void OrvantaVoiceController::observe(const QString& name, std::function<void(const QVariantMap&, const void*)> handler) {
  std::weak_ptr<int> alive = _alive;
  center().addObserver(name, this, [alive, handler](const OrvantaNotification& n) {
    if (!alive.expired()) handler(n.userInfo, n.object);
  });
}

// Repeats by chaining one-shot tasks, each posting its successor. The chain ends when `running`
// turns false or the controller is gone. `slot` points into the controller, so the _alive check
// has to come before it is used.
void OrvantaVoiceController::scheduleRepeating(double seconds, std::function<void()> fn,
                                               orvanta::Executor::TaskId* slot, std::shared_ptr<bool> running) {
  std::weak_ptr<int> alive = _alive;
  *slot = executor().postAfterCancellable(seconds, [this, alive, seconds, fn, slot, running] {
    if (alive.expired() || !*running) return;
    // Re-armed before fn runs, so if fn leads to tearDown(), *slot already names the next task and
    // cancel() hits that one.
    scheduleRepeating(seconds, fn, slot, running);
    fn();
  });
}

// ---------------------------------------------------------------- start

void OrvantaVoiceController::start() {
  if (_started) return;
  _started = true;
  OrvantaPreferences& p = prefs();
  // Each start begins offline and muted whatever was stored last, and writes that back below.
  // Availability, speakers, scope and team name do carry over.
  _enabled = false;
  _muted = true;
  // This key is dropped unread; the user's choice is kept under OrvantaVoiceTurnedOn.
  p.removeObjectForKey(QStringLiteral("OrvantaVoiceAvailable"));
  _available = p.boolForKey(QStringLiteral("OrvantaVoiceTurnedOn"));
  p.setBool(QStringLiteral("OrvantaVoiceEnabled"), false);
  p.setBool(QStringLiteral("OrvantaVoiceMuted"), true);
  _speakersOff = p.boolForKey(QStringLiteral("OrvantaVoiceSpeakersOff"));
  _speakersOffFlag->store(_speakersOff);
  // hasStoredValue() tells a stored false from no value, so a station that has never chosen talks
  // to all teams.
  _toAll = p.hasStoredValue(QStringLiteral("OrvantaVoiceToAll")) ? p.boolForKey(QStringLiteral("OrvantaVoiceToAll")) : true;
  _teamName = p.stringForKey(QStringLiteral("OrvantaVoiceTeamName"));
  if (_teamName.isEmpty()) _teamName = QStringLiteral("Team A");
  _micHoldSeconds = 30;
  _pipeline = std::make_shared<orvanta_voice::VoicePipeline>(_deps.pipelineClock ? _deps.pipelineClock
                                                                                : orvanta_voice::MillisClock(orvanta_voice::steady_millis));
  // The pipeline keeps its own copies of these two flags, so setMuted() and setToAll() must change
  // both places.
  _pipeline->muted.store(_muted);
  _pipeline->to_all.store(_toAll);
  // Weak, so the member table's callback does not keep the pipeline alive; without a pipeline it
  // reports nobody as heard.
  std::weak_ptr<orvanta_voice::VoicePipeline> heard = _pipeline;
  _members = orvanta_voice::MemberTable(
      _deps.pipelineClock ? _deps.pipelineClock : orvanta_voice::MillisClock(orvanta_voice::steady_millis), [heard] {
        auto p = heard.lock();
        return p ? p->heard_times() : std::vector<std::pair<uint32_t, int64_t>>();
      });
  auto delegate = std::make_shared<TransportDelegate>(this, _pipeline, _audioReceived);
  // The same object as _delegate under its concrete type, kept so that the destructor can reach
  // owner_.
  _delegateImpl = delegate.get();
  _delegate = delegate;
  _state = 0;

  observe(QStringLiteral("OrvantaVoiceWantOnline"), [this](const QVariantMap& info, const void*) {
    setEnabled(boolOf(info, QStringLiteral("online")));
  });
  observe(QStringLiteral("OrvantaVoiceToggleMute"), [this](const QVariantMap&, const void*) { muteKeyPressed(); });
  observe(QStringLiteral("OrvantaOnlineResetForNewShoot"), [this](const QVariantMap&, const void*) {
    // Muted first, so that sendState() runs before setEnabled(false) can drop the connection.
    setMuted(true);
    setEnabled(false);
  });
  observe(QStringLiteral("OrvantaVoiceEmbedSettings"), [this](const QVariantMap& info, const void*) {
    // The cast gives null when "view" is absent or not a widget, and the request is then ignored.
    if (auto* v = qobject_cast<QWidget*>(info.value(QStringLiteral("view")).value<QObject*>())) embedSettingsInPane(v);
  });
  observe(QStringLiteral("OrvantaVoiceEmbedBar"), [this](const QVariantMap& info, const void*) {
    if (auto* v = qobject_cast<QWidget*>(info.value(QStringLiteral("view")).value<QObject*>())) embedBarInView(v);
  });
  observe(kOrvantaVoiceDeviceChanged, [this](const QVariantMap&, const void* object) {
    // A notice from a device that has since been replaced fails the pointer comparison and is
    // ignored.
    if (_device && object == _device.get() && _state == 6) audioConfigurationChanged();
  });
  if (QCoreApplication* app = QCoreApplication::instance()) {
    std::weak_ptr<int> alive = _alive;
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this, alive] {
      if (!alive.expired()) tearDown();
    });
  }

  _audioQueue = std::make_unique<orvanta::SerialQueue>("com.orvanta.voice.audio");
  _audio = _deps.audio;
  if (!_audio) {
    const char* kind = std::getenv("ORVANTA_VOICE_AUDIO");
    if (kind && std::string(kind) == "fake") {
      auto fake = std::make_shared<orvanta::audio::FakeBackend>();
      const char* mic = std::getenv("ORVANTA_VOICE_MIC_WAV");
      const char* spk = std::getenv("ORVANTA_VOICE_SPEAKERS_WAV");
      std::string error;
      // One path is enough; the other goes in as an empty string. If the files will not open, the
      // error is logged and the fake backend still starts.
      if ((mic && *mic) || (spk && *spk)) {
        if (!fake->open_wav(mic ? mic : "", spk ? spk : "", &error))
          orvanta_field_logf("[Orvanta][VOICE] the WAV mode of the fake audio would not start ({})", error);
      }
      fake->start_realtime();
      _audio = fake;
    } else {
      _audio = orvanta::audio::make_portaudio_backend(*_audioQueue);
    }
  }
  _mainPing->store(0);

  // Each queued timer task shares this flag, so clearing it once stops both chains.
  _ticking = std::make_shared<bool>(true);
  scheduleRepeating(1.0, [this] { tick(); }, &_tickTask, _ticking);
  scheduleRepeating(0.1, [this] { talkTick(); }, &_talkTickTask, _ticking);
  evaluate();
  // The first status: the window, Settings and the tour know from the start
  // whether voice can be turned on (a state that stays 0 posts nothing else).
  postStatus();
}

// Asks by notification and expects the answer during post() itself: the handler writes to locals
// by reference and is removed straight after. With no answer the map stays empty, so the station
// counts as signed out, not lapsed and not offered.
void OrvantaVoiceController::readContext() {
  QVariantMap ctx;
  bool answered = false;
  const auto token = center().addObserver(QStringLiteral("OrvantaOnlineVoiceContext"), this,
                                          [&](const OrvantaNotification& n) {
                                            ctx = n.userInfo;
                                            answered = true;
                                          });
  center().post(QStringLiteral("OrvantaOnlineVoiceContextRequest"));
  center().removeObserver(token);
  if (!answered) ctx.clear();
  const QVariant tokenValue = ctx.value(QStringLiteral("token"));
  _token = tokenValue.typeId() == QMetaType::QString ? std::optional<QString>(tokenValue.toString()) : std::nullopt;
  // A signedIn flag without a non-empty token does not count.
  _signedIn = boolOf(ctx, QStringLiteral("signedIn")) && _token && !_token->isEmpty();
  _apiBase = textOf(ctx, QStringLiteral("apiBase"));
  _albumId = textOf(ctx, QStringLiteral("albumId"));
  _albumName = textOf(ctx, QStringLiteral("albumName"));
  _installId = textOf(ctx, QStringLiteral("installId"));
  // Forced to false while signed in, so _signedIn and _lapsed are never both true; evaluate()
  // relies on this.
  _lapsed = _signedIn ? false : boolOf(ctx, QStringLiteral("lapsed"));
  // An explicit offerKnown of false lets the block below turn this to true for a signed-in or
  // lapsed account. If the key is absent, a false offer stands.
  _offered = boolOf(ctx, QStringLiteral("offered"));
  // A station does not lose voice only because the service has not said yet.
  if (ctx.contains(QStringLiteral("offerKnown")) && !boolOf(ctx, QStringLiteral("offerKnown")) && !_offered &&
      (_signedIn || _lapsed))
    _offered = true;
}

// Final for this object: only start() sets up the timers, and _started keeps it from running
// twice.
void OrvantaVoiceController::tearDown() {
  if (_ticking) *_ticking = false;
  executor().cancel(_tickTask);
  executor().cancel(_talkTickTask);
  _tickTask = _talkTickTask = 0;
  dropConnection();
}

void OrvantaVoiceController::waitForAudioQueue() {
  // The queue is serial, so the empty job finishes only after everything queued before it.
  if (_audioQueue) _audioQueue->sync([] {});
}

// ---------------------------------------------------------------- state machine

void OrvantaVoiceController::evaluate() {
  // Must come first, because voiceAllowed() reads the fields refreshed here.
  readContext();
  const bool allowed = _available && voiceAllowed();
  if (allowed) startHubBrowsing();
  else stopHubBrowsing();
  if (!allowed) return settle(0);
  // A lapsed account has _signedIn false, so without this branch the sign-in check below would
  // settle and drop a connection that is still up.
  if (_lapsed && (_state == 6 || _state == 9)) {
    if (_enabled && _state == 9) goLive();
    else if (!_enabled && _state == 6) reconnectSoon(0, std::nullopt);
    return;
  }
  if (!_signedIn) return settle(_enabled ? 1 : 0);
  if (!_enabled && _state == 6) return reconnectSoon(0, std::nullopt);
  // From 3 up, states other than 6 and 9 pass through untouched; in 7, for instance, the task
  // posted by reconnectSoon() makes the next move.
  if (_state < 3) return askAboutAccount();
  if (_state == 6) {
    if (teamKey() != _sentTeamKey.value_or(std::string())) {
      // A session belongs to one album, so moving from one album to another needs a new
      // connection. Leaving albums altogether is only sent as a state message.
      if (teamIsAlbum() && _sessionAlbumId != _albumId) return reconnectSoon(0, std::nullopt);
      sendState();
    }
    // A new token goes to the relay only, never to a hub.
    if (!_onHub && _token && !_token->isEmpty() && _token != _sentToken) {
      _sentToken = _token;
      sendJSON({{"t", "auth"}, {"token", _token->toStdString()}});
    }
    return;
  }
  if (_state == 9) {
    if (_enabled) return goLive();
    if (teamIsAlbum() && _sessionAlbumId != _albumId) reconnectSoon(0, std::nullopt);
  }
}

// Does nothing when the state is unchanged, so the call from each tick() does not clear the note
// or drop anything. A real change also resets _failures, and the next backoff() starts at 1 second
// again.
void OrvantaVoiceController::settle(int s) {
  if (s == _state) return;
  dropConnection();
  _state = s;
  _failures = 0;
  _note.reset();
  refreshPane();
}

// Leaves _failures alone, so that delays keep growing over repeated reconnects.
void OrvantaVoiceController::dropConnection() {
  ++_generation;
  // Emptied before close(), so the capture thread's send path no longer picks up this transport.
  setLiveTransport(nullptr);
  if (_transport) _transport->close();
  _transport.reset();
  stopAudio();
  _deviceNote.reset();
  _restartPending = false;
  _audioRestarts = 0;
  _stallWatch->store(false);
  if (_pipeline) _pipeline->forget_all();
  _members.clear();
  _myId = 0;
  _members.set_own(0);
  // Forgetting what was sent makes evaluate() compare the team and token afresh on the next
  // connection.
  _sentTeamKey.reset();
  _sentToken.reset();
}

void OrvantaVoiceController::reconnectSoon(double delay, const std::optional<QString>& note) {
  dropConnection();
  _state = 7;
  _note = note;
  // Read after dropConnection() has raised it; a number taken earlier would make the task below
  // always look stale.
  const int64_t gen = _generation;
  refreshPane();
  std::weak_ptr<int> alive = _alive;
  executor().postAfter(delay, [this, alive, gen] {
    if (alive.expired() || gen != _generation || _state != 7) return;
    readContext();
    // Asks directly because evaluate() takes no step out of state 7 for a signed-in account. In
    // the other cases evaluate() settles.
    if (_signedIn && _offered) askAboutAccount();
    else evaluate();
  });
}

// Successive calls give 1, 2, 5, 10, 20, 30 and then 30 again: the index stops at 5, the last
// entry, while _failures goes on counting.
double OrvantaVoiceController::backoff() {
  static const double table[] = {1, 2, 5, 10, 20, 30};
  const double d = table[std::min(_failures, 5)];
  ++_failures;
  return d;
}

void OrvantaVoiceController::tick() {
  evaluate();
  // A sign-in or an offer that changes what may be done, without a change of state.
  postStatus();
  checkRoute();
  // Checked only now, since evaluate() above may have just changed the state.
  if (_state != 6) return;
  const double t = now();
  // While _lastAudioReport is 0 this passes at once, but only clears the counter and stamps the
  // time; the first log line follows 60 seconds later.
  if (t - _lastAudioReport >= 60) {
    // Reads and clears in one step, so a frame arriving on the socket's queue in between is not
    // lost from the count.
    const long received = _audioReceived->exchange(0);
    if (_lastAudioReport > 0) {
      const orvanta_voice::PlayoutStats st = _pipeline->playout_stats();
      const std::string mic = _device ? _device->takeMicReport() : std::string("no audio running");
      orvanta_field_logf(
          "[Orvanta][VOICE] last minute — {}; {} audio messages received, ran dry {} time{} so far, {} ms dropped as "
          "too late, cushion {} ms; speakers {}, {}, talking to {}",
          mic, received, st.ran_dry, st.ran_dry == 1 ? "" : "s", st.dropped_ms, st.cushion_ms,
          _speakersOff ? "off" : "on", _muted ? "muted" : "unmuted", _toAll ? "all teams" : "my team");
    }
    _lastAudioReport = t;
  }
  refreshPeople();
}

void OrvantaVoiceController::talkTick() {
  // Outside state 6 it goes on while an icon is still posted, so that the icon can be withdrawn.
  if (_state != 6 && _talkIconPosted == 0) return;
  if (talkIconNow() != _talkIconPosted) postStatus();
}

