#pragma once
// An online controller on a manual clock with an in-memory secret store, a
// recording browser opener and the Orvanta Media double behind its requests.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <QDeadlineTimer>
#include <QStringList>
#include <fstream>

#include "qt_loop.h"
#include "kit/alerts.h"
#include "base/field_log.h"
#include "media_fixture.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "platform/folders/folders.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace orvanta::test {

class ControllerFixture : public MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    setMainExecutorForTesting(&clock);
    clock.setWallNow(1'750'000'000);
    auto& center = OrvantaNotificationCenter::defaultCenter();
    center.addObserver(kOrvantaOnlineStatus, this, [this](const OrvantaNotification& n) { statuses << n.userInfo; });
    center.addObserver(kOrvantaOnlineSignedIn, this, [this](const OrvantaNotification&) { ++signedInPosts; });
    media.addAlbum(7, "Gala", "owner");
    OrvantaAlerts::setRunnerForTesting([this](const OrvantaAlertRequest& r) {
      alerts << r;
      return answerAlert ? answerAlert(r) : 1000L;
    });
  }
  void TearDown() override {
    controller.reset();
    OrvantaAlerts::setRunnerForTesting({});
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    setMainExecutorForTesting(nullptr);
    MediaFixture::TearDown();
  }

  OrvantaOnlineDeps deps() {
    OrvantaOnlineDeps d;
    d.secrets = secrets;
    d.openURL = [this](const QString& url) {
      opened << url;
      return openerAccepts;
    };
    d.modifiers = [this] { return modifiers; };
    d.wallClock = &clock;
    d.runSheet = [this](const QString& title, const QString& message, const QStringList& buttons, long destructive) {
      sheetsShown << ShownSheet{title, message, buttons, destructive};
      return sheetAnswer;
    };
    d.makeNetworkPath = [this] {
      auto p = std::make_unique<netpath::ManualNetworkPath>();
      networkPath = p.get();
      return p;
    };
    d.makeSleepWatch = [this] {
      auto w = std::make_unique<power::ManualSleepWatch>();
      sleepWatch = w.get();
      return w;
    };
    d.keepAwake = keepAwake;
    d.stageRelayOff = stageRelayOff;
    d.randomFraction = [this] { return randomFraction; };
    return d;
  }
  OrvantaOnlineController& make() {
    controller = std::make_unique<OrvantaOnlineController>(deps());
    return *controller;
  }
  OrvantaOnlineController& startController() {
    make().start();
    return *controller;
  }
  // Stores a sign-in as an earlier run left it.
  void storeSignIn(const std::string& access, int64_t expiresAt, const std::string& refresh = "ref") {
    media.acceptToken(access, refresh);
    Tokens t{access, refresh, 3600, expiresAt, "tether.upload"};
    ASSERT_TRUE(secrets->write("com.orvanta.tether", "online-credentials-prod", online::tokens_to_json(t), nullptr));
  }
  using Tokens = online::Tokens;

  // Started with a stored sign-in; the remembered album is taken from the list.
  OrvantaOnlineController& signedIn(const std::string& remembered = "7") {
    storeSignIn("tok-1", int64_t(clock.wallNow() + 3600));
    if (!remembered.empty()) prefs().setString("OrvantaMediaAlbumId", QString::fromStdString(remembered));
    auto& c = startController();
    EXPECT_TRUE(waitUntil([&] { return c._albums.has_value() && !c._accountFetchInFlight; }));
    return c;
  }
  // Arranges rows in the controller's database before it starts.
  void seed(const std::function<void(online::Db&)>& arrange) {
    const std::string folder = folders::applicationSupport() + "/OrvantaPhotoTetherOnline";
    folders::makePath(folder);
    online::Db db;
    ASSERT_TRUE(db.open(folder + "/online-prod.db"));
    arrange(db);
  }
  // A photo's capture record with a queued upload.
  static online::Capture capture(const std::string& uuid, const std::string& path) {
    online::Capture cap;
    cap.capture_uuid = uuid;
    cap.asset_idem_key = "idem-" + uuid;
    cap.env = "prod";
    cap.final_path = path;
    cap.size_bytes = 1;
    return cap;
  }

  // Real network on the Qt loop; the controller's timers stay on the manual
  // clock, whose due tasks run as they come.
  template <class Pred>
  bool waitUntil(Pred pred, int ms = 10000) {
    return orvanta::test::runLoopUntil(pred, ms, [&] { clock.runReady(); });
  }
  // Lets queued main-thread work run without waiting for anything.
  void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      clock.runReady();
    }
  }
  // Runs the Qt loop for a while (late answers of a delayed double).
  void pumpFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      clock.runReady();
    }
  }
  // The requests besides the release gate's, which start sends on its own.
  std::vector<MediaRequest> accountRequests() const {
    std::vector<MediaRequest> out;
    for (const auto& r : media.requests())
      if (r.path != "/api/v1/app/version") out.push_back(r);
    return out;
  }
  QString cardText() const { return statuses.isEmpty() ? QString() : statuses.last().value("text").toString(); }
  OrvantaPreferences& prefs() { return OrvantaPreferences::standard(); }
  std::string fieldLog() {
    orvanta_field_log_flush();
    std::ifstream in(orvanta_field_log_path());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // How many times the field log holds the text.
  int logLines(const std::string& text) {
    const std::string log = fieldLog();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Moves the clock on by `step` at a time, at most `steps` times, until the condition holds.
  template <class Pred>
  bool stepUntil(Pred pred, double step, int steps) {
    for (int i = 0; i <= steps; ++i) {
      if (waitUntil(pred, 200)) return true;
      clock.advance(step);
    }
    return pred();
  }
  bool storeHolds(const std::string& access) {
    return secrets->data("com.orvanta.tether", "online-credentials-prod").find(access) != std::string::npos;
  }

  ManualExecutor clock;
  std::shared_ptr<online::MemorySecretStore> secrets = std::make_shared<online::MemorySecretStore>();
  QStringList opened;
  bool openerAccepts = true;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  QList<QVariantMap> statuses;
  int signedInPosts = 0;
  QList<OrvantaAlertRequest> alerts;
  std::function<long(const OrvantaAlertRequest&)> answerAlert;
  // The controller's sheets, answered with sheetAnswer (1000 + the button).
  struct ShownSheet {
    QString title, message;
    QStringList buttons;
    long destructive = -1;
  };
  QList<ShownSheet> sheetsShown;
  long sheetAnswer = 1000;
  // The controller's network path and sleep watch, moved by hand, and its
  // holds on idle sleep.
  netpath::ManualNetworkPath* networkPath = nullptr;
  power::ManualSleepWatch* sleepWatch = nullptr;
  std::shared_ptr<power::CountingKeepAwake> keepAwake = std::make_shared<power::CountingKeepAwake>();
  std::unique_ptr<OrvantaOnlineController> controller;
  bool stageRelayOff = false;  // Veriz Arad's poll alone, without its relay
  double randomFraction = 0.5;  // the controller's jitter
};

}  // namespace orvanta::test
