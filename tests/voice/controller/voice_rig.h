#pragma once
// One station's voice controller with everything around it in the test's
// hands: its own notification centre and preferences, a manual clock, the
// fake audio backend, fake transports, a scripted online context and
// session answers. Work the controller hands to "the main thread" waits in
// an inbox the test drains.
#include <QCoreApplication>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/field_log.h"
#include "child_wait.h"
#include "deliver_inbox.h"
#include "platform/audio/fake_backend.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "voice/voice_controller.h"

namespace orvanta::test {

using nlohmann::json;

// A connection the test plays the server for.
class FakeVoiceTransport : public OrvantaVoiceTransport {
 public:
  std::string url, token;
  bool connected = false, closed = false;
  std::vector<json> sent;
  std::atomic<int> data{0};
  std::weak_ptr<OrvantaVoiceTransportDelegate> delegate_;

  void connectTo(const std::string& u, const std::string& t) override {
    url = u;
    token = t;
    connected = true;
  }
  void sendText(const std::string& text) override {
    if (!closed) sent.push_back(json::parse(text));
  }
  void sendData(const std::string&) override {
    if (!closed) ++data;
  }
  void close() override { closed = true; }
  std::weak_ptr<OrvantaVoiceTransportDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::weak_ptr<OrvantaVoiceTransportDelegate> d) override { delegate_ = std::move(d); }

  // The server's side.
  void text(const json& message) {
    if (auto d = delegate_.lock()) d->voiceTransportDidReceiveText(message.dump(), this);
  }
  void rawText(const std::string& message) {
    if (auto d = delegate_.lock()) d->voiceTransportDidReceiveText(message, this);
  }
  void audio(const std::string& bytes) {
    if (auto d = delegate_.lock()) d->voiceTransportDidReceiveData(bytes, this);
  }
  void closeWith(int status) {
    if (auto d = delegate_.lock()) d->voiceTransportDidCloseWithHTTPStatus(status, this);
  }
  std::vector<json> sentOfType(const std::string& t) const {
    std::vector<json> out;
    for (const auto& m : sent)
      if (m.value("t", std::string()) == t) out.push_back(m);
    return out;
  }
};

struct SessionCall {
  std::string url, token;
};

class VoiceRig {
 public:
  // `network`: the real WebSocket transport and session request instead of
  // the fakes.
  explicit VoiceRig(bool start = true, bool network = false) : network(network) {
    prefs = std::make_unique<OrvantaPreferences>(QString::fromStdString(makeTempDir("voice-prefs")) +
                                                 "/preferences.json");
    audio = std::make_shared<audio::FakeBackend>();
    context = {{"signedIn", true},   {"token", "tok-1"},  {"apiBase", "https://media.orvanta.test/api/v1"},
               {"albumId", ""},     {"albumName", ""},   {"offered", true},
               {"offerKnown", true}, {"lapsed", false},   {"installId", "station-1"}};
    center.addObserver(QStringLiteral("OrvantaOnlineVoiceContextRequest"), this, [this](const OrvantaNotification&) {
      if (answerContext) center.post(QStringLiteral("OrvantaOnlineVoiceContext"), context);
    });
    center.addObserver(QStringLiteral("OrvantaVoiceStatus"), this, [this](const OrvantaNotification& n) {
      statuses.push_back(n.userInfo);
    });
    if (start) make();
  }
  ~VoiceRig() {
    voice.reset();
    inbox.runDelivered();
  }

  void make() {
    OrvantaVoiceDeps d;
    d.center = &center;
    d.preferences = prefs.get();
    d.clock = &clock;
    d.executor = &clock;
    d.toMain = inbox.deliver();
    d.audio = audio;
    if (!network)
      d.makeTransport = [this] {
        auto t = std::make_shared<FakeVoiceTransport>();
        transports.push_back(t);
        return t;
      };
    d.computerName = [this] { return computerName; };
    d.micPermission = [this] { return permission; };
    d.requestMicAccess = [this](std::function<void(bool)> answer) { pendingPermission = std::move(answer); };
    if (!network || scriptedSession) d.sessionGet = [this](const std::string& url, const std::string& token, int* status, std::string* body) {
      std::lock_guard<std::mutex> l(sessionMu);
      sessionCalls.push_back({url, token});
      if (sessionAnswers.empty()) {
        *status = 200;
        *body = json{{"account", {{"name", "Studio"}}}, {"roster", json::array()},
                     {"relay_url", "wss://media.orvanta.test/voice/v1/relay"}}
                    .dump();
        return true;
      }
      auto [answered, st, b] = sessionAnswers.front();
      sessionAnswers.pop_front();
      *status = st;
      *body = b;
      return answered;
    };
    d.envId = "prod";
    d.startMainWatch = [this](const orvanta_voice::MainWatch&) { ++watchdogs; };
    d.pipelineClock = [this] { return static_cast<int64_t>(clock.now() * 1000) + 1; };
    voice = std::make_unique<OrvantaVoiceController>(std::move(d));
    voice->start();
    settle();
  }

  // Runs what the session request, the audio queue and the main-thread hops
  // have handed back, until a round brings nothing more.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      QCoreApplication::processEvents();
      globalAsyncIdleWithin(10);
      voice->waitForAudioQueue();
      if (inbox.runDelivered() == 0) {
        globalAsyncIdleWithin(10);
        voice->waitForAudioQueue();
        if (inbox.runDelivered() == 0) return;
      }
    }
  }
  // Time passes on the manual clock; the controller's timers run.
  void advance(double seconds) {
    const double start = clock.now();
    const long steps = std::max(1L, std::lround(seconds / 0.1));
    for (long i = 1; i <= steps; ++i) {
      const double target = i == steps ? start + seconds : start + static_cast<double>(i) * 0.1;
      clock.advance(std::max(0.0, target - clock.now()));
      settle();
    }
  }

  FakeVoiceTransport& transport() { return *transports.back(); }
  // The connection's "welcome" from the relay.
  void welcome(uint32_t id = 7, json peers = json::array(), json extra = json::object()) {
    json w = {{"t", "welcome"}, {"id", id}, {"peers", peers}, {"account", {{"name", "Studio"}, {"id", 42}}},
              {"verified", true}, {"me", {{"identity", "station-1"}, {"name", "Ann"}, {"kind", "station"}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) w[it.key()] = it.value();
    transport().text(w);
    settle();
  }
  // Voda Zozur on in Settings, to state 9 on the relay.
  void restOffline() {
    prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
    if (!voice) make();
    voice->setAvailable(true);
    settle();
    welcome();
  }
  void goLiveUnmuted() {
    restOffline();
    voice->setEnabled(true);
    settle();
    voice->setMuted(false);
    settle();
  }
  // An audio message from another station, as the server forwards it.
  static std::string audioFrom(uint32_t id) {
    orvanta_voice::VoicePipeline p;
    std::vector<float> loud(960, 0.1f);
    p.feed_mic_frame(loud.data());
    const std::string m = p.feed_mic_frame(loud.data());
    std::string in = m.substr(0, 4);
    for (int shift : {24, 16, 8, 0}) in.push_back(static_cast<char>((id >> shift) & 0xff));
    return in + m.substr(4);
  }
  std::string log() {
    orvanta_field_log_flush();
    return readText(orvanta_field_log_path());
  }

  // Settles until `pred` holds while real sockets work; false after `seconds`.
  bool until(const std::function<bool()>& pred, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      settle();
      inbox.runUntil([] { return false; }, 0.02);
    }
    return true;
  }

  bool network = false;
  // With `network`: the session answers still scripted (the relay's address
  // from them), the connections real.
  bool scriptedSession = false;
  OrvantaNotificationCenter center;
  std::unique_ptr<OrvantaPreferences> prefs;
  ManualExecutor clock;
  Inbox inbox;
  std::shared_ptr<audio::FakeBackend> audio;
  std::vector<std::shared_ptr<FakeVoiceTransport>> transports;
  QVariantMap context;
  bool answerContext = true;
  QString computerName = QStringLiteral("Studio Mac 2");
  int permission = 1;
  std::function<void(bool)> pendingPermission;
  std::mutex sessionMu;
  std::vector<SessionCall> sessionCalls;
  std::deque<std::tuple<bool, int, std::string>> sessionAnswers;
  std::vector<QVariantMap> statuses;
  int watchdogs = 0;
  std::unique_ptr<OrvantaVoiceController> voice;
};

}  // namespace orvanta::test
