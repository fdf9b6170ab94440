/*
 * Feeds a real voice controller prepared join messages and times how fast it takes them, playing
 * both the server and the main thread. Work the controller wants done on the main thread lands in
 * a queue that this thread drains. The connection is first brought up step by step, each step
 * settled before the next. The joins then pass through that same queue, so the work they cause
 * there is timed with them. Results are read before the controller is torn down.
 */
#include "bench/voice/voice_joins.h"

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/audio/fake_backend.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "voice/voice_controller.h"

namespace orvanta::bench {
namespace {

using nlohmann::json;

// The server's side of one connection, played by the benchmark.
class Transport : public OrvantaVoiceTransport {
 public:
  void connectTo(const std::string&, const std::string&) override {}
  void sendText(const std::string&) override {}
  void sendData(const std::string&) override {}
  void close() override {}
  std::weak_ptr<OrvantaVoiceTransportDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::weak_ptr<OrvantaVoiceTransportDelegate> d) override { delegate_ = std::move(d); }
  // The delegate is held weakly, so it is locked for the length of the call; once it is gone the
  // message is dropped.
  void text(const std::string& message) {
    if (auto d = delegate_.lock()) d->voiceTransportDidReceiveText(message, this);
  }

 private:
  std::weak_ptr<OrvantaVoiceTransportDelegate> delegate_;
};

class MainQueue {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> l(mu_);
    work_.push_back(std::move(fn));
  }
  // Drains until the queue is empty, including work that the running functions post, and returns
  // how many ran; 0 means nothing was waiting.
  int run() {
    int n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        // The lock covers only the taking. Each function runs unlocked, because one that posts
        // again would otherwise deadlock on this mutex.
        std::lock_guard<std::mutex> l(mu_);
        if (work_.empty()) return n;
        fn = std::move(work_.front());
        work_.pop_front();
      }
      fn();
      ++n;
    }
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> work_;
};

}  // namespace

JoinRun runJoins(int count, bool burst, const std::function<void(const JoinWindow&)>& shown) {
  // Must come before QApplication is built, which picks its platform from this variable; a value
  // already set is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv, so they are static like the application, which
  // later calls reuse.
  static int argc = 1;
  static char name[] = "bench_voice";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;

  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("bench-voice-joins-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  OrvantaNotificationCenter center;
  OrvantaPreferences prefs(QString::fromStdString((home / "preferences.json").string()));
  prefs.setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
  ManualExecutor clock;
  MainQueue main;
  const QVariantMap context = {{"signedIn", true},    {"token", "tok-1"},   {"apiBase", "https://media.orvanta.test/api/v1"},
                               {"albumId", ""},       {"albumName", ""},    {"offered", true},
                               {"offerKnown", true},  {"lapsed", false},    {"installId", "station-1"}};
  center.addObserver(QStringLiteral("OrvantaOnlineVoiceContextRequest"), &center,
                     [&](const OrvantaNotification&) { center.post(QStringLiteral("OrvantaOnlineVoiceContext"), context); });
  std::shared_ptr<Transport> transport;
  OrvantaVoiceDeps d;
  d.center = &center;
  d.preferences = &prefs;
  d.clock = &clock;
  d.executor = &clock;
  d.toMain = [&](std::function<void()> fn) { main.post(std::move(fn)); };
  d.audio = std::make_shared<audio::FakeBackend>();
  // The benchmark keeps its own hold on the newest transport, to speak through it as the server.
  d.makeTransport = [&] {
    transport = std::make_shared<Transport>();
    return transport;
  };
  d.computerName = [] { return QStringLiteral("Bench Desk"); };
  d.sessionGet = [](const std::string&, const std::string&, int* status, std::string* body) {
    *status = 200;
    *body = json{{"account", {{"name", "Studio"}}}, {"roster", json::array()},
                 {"relay_url", "wss://media.orvanta.test/voice/v1/relay"}}
                .dump();
    return true;
  };
  d.envId = "prod";
  d.startMainWatch = [](const orvanta_voice::MainWatch&) {};
  // The added 1 keeps the value above zero when the clock reads 0; a reading of 1.5 gives 1501.
  d.pipelineClock = [&clock] { return static_cast<int64_t>(clock.now() * 1000) + 1; };
  auto voice = std::make_unique<OrvantaVoiceController>(std::move(d));
  // Work in one place can start work in another, so the rounds repeat until the main queue had
  // nothing to run after the other waits. The cap of 100 ends a chain that keeps refilling itself.
  auto settle = [&] {
    for (int round = 0; round < 100; ++round) {
      QCoreApplication::processEvents();
      globalAsyncIdleWithin(10);
      voice->waitForAudioQueue();
      if (main.run() == 0) return;
    }
  };
  voice->start();
  settle();
  voice->setAvailable(true);
  // If the controller has asked for no transport by now, the welcome is skipped; joins are too,
  // unless one is made later.
  settle();
  // Welcomed, online with the microphone on, the bar on the window.
  if (transport)
    transport->text(json{{"t", "welcome"}, {"id", 7}, {"peers", json::array()}, {"account", {{"name", "Studio"}, {"id", 42}}},
                         {"verified", true}, {"me", {{"identity", "station-1"}, {"name", "Ann"}, {"kind", "station"}}}}
                        .dump());
  settle();
  voice->setEnabled(true);
  settle();
  voice->setMuted(false);
  settle();
  QWidget window;
  window.resize(900, 80);
  QWidget* bar = new QWidget(&window);
  bar->resize(600, 42);
  window.show();
  voice->embedBarInView(bar);
  settle();

  // Every joiner is of this station's team, so each one is shown.
  std::vector<std::string> joins;
  // Messages are built before the timing starts, so making the JSON costs the run nothing. The
  // third has id 1003 and is muted; the fiftieth has its hand up.
  joins.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i)
    joins.push_back(json{{"t", "join"},
                         {"peer",
                          {{"id", 1000 + i},
                           {"identity", "station-" + std::to_string(1000 + i)},
                           {"name", "Photographer " + std::to_string(i)},
                           {"label", "Desk " + std::to_string(i)},
                           {"kind", "station"},
                           {"team", {{"key", "name:team a"}, {"name", "Team A"}}},
                           {"muted", i % 3 == 0},
                           {"scope", "team"},
                           {"hand", i % 50 == 0},
                           {"verified", true},
                           {"via", "internet"}}}}
                        .dump());

  JoinRun run;
  const int marks[] = {1000, 2000, 5000, 10000, 20000};
  using Clock = std::chrono::steady_clock;
  Clock::time_point windowStart;
  int handled = 0;
  // One join as the main queue runs it, with the count and the windows kept.
  auto handle = [&](int i) {
    // Restarts at joins 1, 1001, 2001 and so on, so the mark at 5000 times joins 4001 to 5000,
    // along with whatever else this thread runs between them.
    if (i % 1000 == 1) windowStart = Clock::now();
    if (transport) transport->text(joins[static_cast<std::size_t>(i - 1)]);
    // A plain int is enough: the socket thread only posts, and this runs inside main.run() on the
    // calling thread.
    handled = i;
    run.mostMembers = std::max(run.mostMembers, voice->members().size());
    for (int m : marks)
      if (i == m) {
        JoinWindow w;
        w.from = m == 1000 ? 0 : m - 1000;
        w.to = m;
        w.seconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
        run.windows.push_back(w);
        // The window's time is already taken, so a slow callback adds to the run's total but not
        // to any window.
        if (shown) shown(w);
      }
  };
  const auto start = Clock::now();
  if (burst) {
    std::thread socket([&] {
      for (int i = 1; i <= count; ++i) main.post([&handle, i] { handle(i); });
    });
    int turns = 0;
    // Joins run in the order posted, so handled reaches count only with the last one. An empty
    // queue returns at once, and such idle passes count as turns too.
    while (handled < count) {
      main.run();
      // The window's events between turns, as the main loop runs them.
      if (++turns % 16 == 0) QCoreApplication::processEvents();
    }
    // The thread holds references to locals here, so it must end before they go out of scope.
    socket.join();
    main.run();
  } else {
    for (int i = 1; i <= count; ++i) {
      // Only one join is ever queued, and what it posts to the queue is drained before the next is
      // posted.
      main.post([&handle, i] { handle(i); });
      main.run();
      if (i % 16 == 0) QCoreApplication::processEvents();
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.members = voice->members().size();
  run.state = voice->state();
  voice->tearDown();
  settle();
  // The controller is destroyed while the queue, clock and center it was given still exist; the
  // last run takes whatever is left in the queue.
  voice.reset();
  main.run();
  std::filesystem::remove_all(home);
  return run;
}

}  // namespace orvanta::bench
