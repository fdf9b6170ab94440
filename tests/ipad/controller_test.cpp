// The iPad controller created by a test: its section in a pane of the size
// the toolbar's popover gives (clicked through the window), the share and
// the tunnel it drives, its status notification, the announcement and the
// photos it passes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "fake_usbmuxd.h"
#include "ipad/core/share.h"
#include "ipad/core/usb_tunnel.h"
#include "ipad/ipad_controller.h"
#include "ipad/ipad_share_host.h"
#include "ipad_client.h"
#include "kit/alerts.h"
#include "kit/control_factory.h"
#include "kit/theme.h"
#include "manual_time.h"
#include "platform/discovery/discovery.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "qt_loop.h"
#include "sandbox_home.h"

using namespace orvanta::test;

namespace {

// Keeps the Qt loop running while it waits, because the share and the tunnel hand their results
// back to the main thread. A plain sleep would hold back the very change being waited for. It
// gives up after ms milliseconds and returns false, so callers assert on the result.
template <class Pred>
bool until(Pred pred, int ms = 10000) {
  return runLoopUntil(pred, ms, [] {});
}

// Joins a real controller, share and tunnel, with a fake usbmuxd on the far side and a hand-moved
// clock. The tests press buttons in the pane and read the outcome from the labels, the share, the
// tunnel's state and the recorded status notifications.
class IPadSection : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the share is created, so that its announcements land in a services folder
    // belonging to this test alone. TearDown unsets it again.
    setenv("ORVANTA_SERVICE_DIRECTORY", (makeTempDir("services") + "/services").c_str(), 1);
    target = makeTempDir("target");
    // A fresh start also when one process runs several of these.
    std::filesystem::remove(orvanta_ipad_keys_path());
    for (const char* key : {"OrvantaIPadShareEnabled", "OrvantaIPadShareCode", "OrvantaIPadShareId"})
      OrvantaPreferences::standard().removeObjectForKey(QString::fromLatin1(key));
    // The function given to the share reads this preference back when it is called, so photos
    // count as lying under target. The summary test relies on that when it expects a path relative
    // to this folder.
    OrvantaPreferences::standard().setString(QStringLiteral("OrvantaLastTargetDir"), QString::fromStdString(target));
    // Port "0" lets the system pick a free port, so tests have to ask share->port() for the real
    // one. The fixed computer name makes the expected texts predictable, such as "Orvanta Tether
    // on studio".
    auto setup = orvanta_ipad_share_setup();
    setup.bindAddress = "127.0.0.1";
    setup.port = "0";
    setup.computerName = [] { return std::string("studio"); };
    share = OrvantaIPadShare::create(
        [] {
          return std::optional<std::string>(
              OrvantaPreferences::standard().stringForKey(QStringLiteral("OrvantaLastTargetDir")).toStdString());
        },
        orvanta_ipad_keys_path(), orvanta_ipad_preferences(OrvantaPreferences::standard()), std::nullopt, setup);
    muxPath = makeTempDir("mux") + "/usbmuxd";
    mux = std::make_unique<FakeUsbmuxd>(muxPath);
    // The tunnel works on threads of its own, so its callbacks are queued to the main thread
    // through mainAsync. Its clock is the manual one, which moves only when a test advances it.
    usb = OrvantaIPadUSB::create(muxPath, 47816, 3, [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); },
                                 time);
    // Registered before the controller exists so that its first status is caught too. That is why
    // the handler checks both the controller and its label before reading the text.
    OrvantaNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("OrvantaIPadStatus"), this, [this](const OrvantaNotification& n) {
          statuses.push_back(n.userInfo);
          // Keeps the label's text as it stood when this status was posted. Short-lived texts such
          // as "Starting…" would be gone by the time a waiting test looks at the label.
          shownAtStatus.push_back(controller && controller->_statusLabel ? controller->_statusLabel->text() : QString());
        });
    controller = std::make_unique<OrvantaIPadController>(share, usb);
    // The pane reaches the controller through a notification, so the controller has to be started
    // before openPane posts it.
    controller->start();
    openPane();
  }
  void TearDown() override {
    // The unpair test installs a runner that captures its local variables by reference, so it must
    // not outlive that test.
    OrvantaAlerts::setRunnerForTesting({});
    // The observer reads the controller through this fixture, so it goes before the controller
    // does.
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    delete window;
    controller.reset();
    usb->stop();
    // A tunnel thread waiting on the manual clock wakes only when time moves, so each pass
    // advances it by 3 until no thread is left. Without the advance, stopping could hang until the
    // timeout.
    ASSERT_TRUE(until([&] {
      time->advance(3);
      return usb->state()->threads == 0;
    }));
    usb.reset();
    share.reset();
    mux.reset();
    // Runs what is still queued for the main thread, so that it does not spill into the next test.
    QApplication::processEvents();
    unsetenv("ORVANTA_SERVICE_DIRECTORY");
  }

  // The popover's pane in a window of its own, handed over as the shell would.
  void openPane() {
    // Opening the pane again replaces the earlier window. On the first call window is null, and
    // deleting null does nothing.
    delete window;
    window = new QWidget;
    window->resize(360, 390);
    pane = orvanta_pane_popover_surface(window, 360, 390);
    window->show();
    // Clicks are sent to the native window, so it has to be on screen before a test uses it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    embed(pane);
  }
  void embed(QWidget* view) {
    // Observers run before post returns, which is why tests can check the result of embed on the
    // next line without waiting.
    OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaIPadEmbedSettings"),
                                                    {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(view)}});
  }
  // Sends the click to the window at the widget's centre rather than to the widget itself. A
  // button that is covered, misplaced or disabled therefore does not react, just as for a user.
  void click(QWidget* w) {
    ASSERT_TRUE(w->isVisible());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window, w->rect().center()));
  }
  QString status() const { return controller->_statusLabel->text(); }
  // Builds the whole status text shown while the share is on; summary is the closing part that
  // counts devices.
  QString instruction(const QString& summary) const {
    return QStringLiteral("On the iPad: Station settings › Server › Change, tap “Orvanta Tether on studio”, and enter "
                          "this code. ") +
           summary;
  }
  // Waits twice because the port can be open before the label has caught up. Tests that go on to
  // pair or compare texts need both.
  void turnOn() {
    click(controller->_onButtons[0]);
    ASSERT_TRUE(until([&] { return share->port() != 0; }));
    ASSERT_TRUE(until([&] { return status().startsWith("On the iPad"); }));
  }
  // Pairs over HTTP as an iPad would and returns the token, or an empty string on failure. The
  // device name goes into the JSON unescaped, so pass names without quotes or backslashes.
  std::string pair(const std::string& device) {
    IPadClient c(share->port());
    auto r = c.send(IPadClient::request("POST", "/v1/pair", {},
                                        "{\"code\":\"" + share->code() + "\",\"device\":\"" + device + "\"}"));
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(r && r->status == 200);
    // Skips the 10 characters before the token in the reply and takes the 64 of the token itself.
    return r && r->status == 200 ? r->body.substr(10, 64) : std::string();
  }

  std::string target, muxPath;
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
  std::shared_ptr<OrvantaIPadShare> share;
  std::unique_ptr<FakeUsbmuxd> mux;
  std::shared_ptr<OrvantaIPadUSB> usb;
  std::unique_ptr<OrvantaIPadController> controller;
  // A raw pointer owned by the fixture: openPane and TearDown delete it.
  QWidget* window = nullptr;
  QWidget* pane = nullptr;
  std::vector<QVariantMap> statuses;
  // Grows in step with statuses, so the same index in both belongs to one notification.
  std::vector<QString> shownAtStatus;
};

TEST_F(IPadSection, TheSameViewIsBuiltOnceAndAnotherIsRebuiltWithoutItsOldViews) {
  // The list holds pointers, so equal lists mean the very same child objects and not merely
  // similar new ones.
  const QObjectList built = pane->children();
  const std::size_t before = statuses.size();
  embed(pane);
  EXPECT_EQ(pane->children(), built) << "the same view: no rebuild";
  EXPECT_EQ(statuses.size(), before + 1) << "but a refresh";

  auto* other = new QWidget(window);
  other->setGeometry(0, 0, 360, 390);
  auto* stale = new QWidget(other);
  // A QPointer turns null when its object is destroyed, so the test can ask about the view without
  // touching freed memory.
  QPointer<QWidget> staleWatch = stale;
  embed(other);
  // Widgets released with deleteLater go only when their deferred delete event is handled, so
  // those events are sent here by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(staleWatch.isNull()) << "every view it held is removed";
  EXPECT_EQ(controller->_statusLabel->parentWidget(), other);
  EXPECT_EQ(controller->_pane, other);

  // A payload without a view is ignored.
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaIPadEmbedSettings"),
                                                  {{QStringLiteral("view"), QStringLiteral("not a view")}});
  EXPECT_EQ(controller->_pane, other);
}

TEST_F(IPadSection, OffShowsDashesADisabledNewCodeAndTheOffText) {
  EXPECT_EQ(controller->_codeLabel->text(), "——— ———");
  EXPECT_FALSE(controller->_newCodeButton->isEnabled());
  EXPECT_EQ(status(), "Off. No iPad device can find or reach this computer.");
  EXPECT_EQ(controller->_unpairButton->text(), "Unpair all devices");
  EXPECT_FALSE(controller->_unpairButton->isEnabled());
  EXPECT_EQ(controller->_onButtons[0]->text(), "On");
  EXPECT_EQ(controller->_onButtons[1]->text(), "Off");
  // The current state is the filled pill: Off (white title on brand blue).
  EXPECT_EQ(controller->_onButtons[1]->titleColor(), QColor(Qt::white));
  // The pill that is not chosen has its title in blue instead of white.
  EXPECT_EQ(controller->_onButtons[0]->titleColor(), QColor(51, 102, 153));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().value("on").toBool(), false);
  EXPECT_EQ(statuses.back().value("usb").toULongLong(), 0u);
  // A local port of 0 means the tunnel has no share to lead to.
  EXPECT_EQ(usb->state()->local_port, 0);
}

TEST_F(IPadSection, TurningOnMakesACodeSaysStartingThenHowToPair) {
  click(controller->_onButtons[0]);
  // Read straight after the click with no waiting: the code exists before the listener is ready. A
  // code such as 483920 is shown as "483 920".
  const QString code = QString::fromStdString(share->code());
  ASSERT_EQ(code.size(), 6);
  EXPECT_EQ(controller->_codeLabel->text(), code.left(3) + " " + code.mid(3));
  EXPECT_TRUE(controller->_newCodeButton->isEnabled());
  ASSERT_TRUE(until([&] { return status().startsWith("On the iPad"); }));
  EXPECT_EQ(status(), instruction("No iPad device paired yet."));
  // Searches the recorded texts, because the label has already moved on to the pairing
  // instruction.
  EXPECT_NE(std::find(shownAtStatus.begin(), shownAtStatus.end(), QStringLiteral("Starting…")), shownAtStatus.end())
      << "“Starting…” until the listener is ready";
  EXPECT_EQ(controller->_onButtons[0]->titleColor(), QColor(Qt::white)) << "On is the filled pill now";
  // The tunnel is steered to the share's port.
  EXPECT_EQ(usb->state()->local_port, share->port());
  EXPECT_EQ(statuses.back().value("on").toBool(), true);

  const std::string before = share->code();
  click(controller->_newCodeButton);
  EXPECT_NE(share->code(), before);
  // The space in the middle is taken out of a copy of the text; the label keeps it.
  EXPECT_EQ(controller->_codeLabel->text().remove(' ').toStdString(), share->code());

  click(controller->_onButtons[1]);
  EXPECT_EQ(status(), "Off. No iPad device can find or reach this computer.");
  // The text changes at once, but the port drops to 0 only after the loop has run for a while.
  ASSERT_TRUE(until([&] { return share->port() == 0; }));
  EXPECT_EQ(usb->state()->local_port, 0);
  EXPECT_EQ(controller->_codeLabel->text(), "——— ———");
}

TEST_F(IPadSection, TheSummaryCountsPairedWatchingAndUSBDevices) {
  turnOn();
  pair("Anna's iPad");
  // One device reads "iPad device" and two read "iPad devices", so both counts are checked.
  ASSERT_TRUE(until([&] { return status() == instruction("1 iPad device paired · 0 watching now."); })) << status().toStdString();
  const std::string token = pair("Ben's iPad");
  ASSERT_TRUE(until([&] { return status() == instruction("2 iPad devices paired · 0 watching now."); }));
  EXPECT_EQ(controller->_unpairButton->text(), "Unpair all devices (2)");
  EXPECT_TRUE(controller->_unpairButton->isEnabled());

  // An open event stream is what counts as watching. This client has to stay in scope for the
  // count to remain 1.
  IPadClient events(share->port());
  ASSERT_TRUE(events.write(IPadClient::get("/v1/events", token)));
  ASSERT_TRUE(events.readStreamHead());
  ASSERT_TRUE(until([&] { return status() == instruction("2 iPad devices paired · 1 watching now."); }));

  // The tunnel has to be listening before the fake attaches device 7, so that it hears of it.
  ASSERT_TRUE(mux->waitForListens(1));
  ASSERT_TRUE(mux->attach(7));
  ASSERT_TRUE(until([&] {
    return status() == instruction("2 iPad devices paired · 1 watching now. 1 connected by USB-C.");
  })) << status().toStdString();
  const QVariantMap last = statuses.back();
  EXPECT_EQ(last.value("on").toBool(), true);
  EXPECT_EQ(last.value("paired").toULongLong(), 2u);
  EXPECT_EQ(last.value("connected").toULongLong(), 1u);
  EXPECT_EQ(last.value("usb").toULongLong(), 1u);

  // Asked for, the status comes again.
  const std::size_t n = statuses.size();
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaIPadStatusRequest"));
  EXPECT_EQ(statuses.size(), n + 1);

  // A filed photo reaches the stream; a payload without a text path does nothing.
  std::filesystem::create_directories(target + "/Anna");
  std::ofstream(target + "/Anna/IMG_0001.JPG") << "x";
  auto& center = OrvantaNotificationCenter::defaultCenter();
  // The number 42 goes first on purpose: had it produced an event, that event would arrive before
  // the photo's and fail the last check.
  center.post(QStringLiteral("OrvantaOnlineCaptureSaved"), {{QStringLiteral("path"), 42}});
  center.post(QStringLiteral("OrvantaOnlineCaptureSaved"),
              {{QStringLiteral("path"), QString::fromStdString(target + "/Anna/IMG_0001.JPG")}});
  // The stream opens with a comment line, which has to be read before the first real event.
  EXPECT_EQ(events.readEvent(), ": hello\n\n");
  EXPECT_EQ(events.readEvent(), "event: photo\ndata: {\"path\":\"Anna/IMG_0001.JPG\"}\n\n");
}

TEST_F(IPadSection, CancelInTheUnpairAlertChangesNothingAndUnpairAllUnpairs) {
  turnOn();
  pair("Anna's iPad");
  // The share can know of the device before the button is enabled, and a click on a disabled
  // button does nothing, so both are awaited.
  ASSERT_TRUE(until([&] { return share->pairedCount() == 1 && controller->_unpairButton->isEnabled(); }));
  std::vector<OrvantaAlertRequest> asked;
  // 1000 answers with the first button, "Unpair all", and 1001 with the second, "Cancel". The
  // runner captures answer by reference, so changing it later changes the next reply.
  long answer = 1001;
  OrvantaAlerts::setRunnerForTesting([&](const OrvantaAlertRequest& r) {
    asked.push_back(r);
    return answer;
  });
  click(controller->_unpairButton);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, "Unpair every iPad device?");
  EXPECT_EQ(asked[0].informative,
            "Each iPad device will need the pairing code again before it can show this computer's photos.");
  EXPECT_EQ(asked[0].buttons, (QStringList{"Unpair all", "Cancel"}));
  // Passes through the share's queue and then the main thread, so an unpairing started by mistake
  // would have had its effect before the count is read.
  share->syncOnQueueForTesting([] {});
  QApplication::processEvents();
  EXPECT_EQ(share->pairedCount(), 1u) << "Cancel changes nothing";

  answer = 1000;
  click(controller->_unpairButton);
  ASSERT_TRUE(until([&] { return share->pairedCount() == 0; }));
  ASSERT_TRUE(until([&] { return !controller->_unpairButton->isEnabled(); }));
  EXPECT_EQ(controller->_unpairButton->text(), "Unpair all devices");
}

TEST_F(IPadSection, TheShareIsAnnouncedWithItsTXTRecordWhileOn) {
  // Declared before the browser, whose callbacks write into them, so they are destroyed after it.
  std::vector<std::shared_ptr<orvanta::discovery::Service>> found, removed;
  auto browser = orvanta::discovery::browse(
      "_orvanta-tether._tcp", {[&](const auto& s) { found.push_back(s); }, [&](const auto& s) { removed.push_back(s); }});
  turnOn();
  orvanta::discovery::rescan_service_folder();
  ASSERT_TRUE(until([&] { return !found.empty(); }));
  EXPECT_EQ(found[0]->name(), "Orvanta Tether on studio");
  std::optional<orvanta::discovery::Resolved> r;
  // The failure callback is empty: a failed resolve leaves r unset and shows up as a timeout
  // below.
  found[0]->resolve(10, [&](const orvanta::discovery::Resolved& got) { r = got; }, [](const std::string&) {});
  ASSERT_TRUE(until([&] { return r.has_value(); }));
  EXPECT_EQ(r->port, share->port());
  const auto txt = orvanta::discovery::txt_entries(r->txt);
  // The entries are compared by position, so their order (v, id, host, port) is part of what is
  // tested.
  ASSERT_EQ(txt.size(), 4u);
  EXPECT_EQ(txt[0], (std::pair<std::string, std::string>{"v", "1"}));
  EXPECT_EQ(txt[1].first, "id");
  EXPECT_EQ(QString::fromStdString(txt[1].second),
            OrvantaPreferences::standard().stringForKey(QStringLiteral("OrvantaIPadShareId")));
  EXPECT_EQ(txt[2], (std::pair<std::string, std::string>{"host", orvanta::discovery::local_host_name() + ".local"}));
  EXPECT_EQ(txt[3], (std::pair<std::string, std::string>{"port", std::to_string(share->port())}));

  click(controller->_onButtons[1]);
  // The withdrawal takes effect some time after the click, so the folder is scanned again on each
  // pass.
  ASSERT_TRUE(until([&] {
    orvanta::discovery::rescan_service_folder();
    return !removed.empty();
  }));
}

TEST_F(IPadSection, ScreenshotsOfBothLooks) {
  const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR");
  if (!out) GTEST_SKIP() << "ORVANTA_SCREENSHOT_DIR names where the pictures go";
  turnOn();
  pair("Anna's iPad");
  pair("Ben's iPad");
  ASSERT_TRUE(mux->waitForListens(1));
  ASSERT_TRUE(mux->attach(7));
  ASSERT_TRUE(until([&] { return status().contains("connected by USB-C"); }));
  for (bool dark : {false, true}) {
    orvanta_theme_set_application_dark(dark);
    // On comes first and off second, each in a newly opened pane built under the current theme.
    // The last step turns the share on again for the next theme. File names look like
    // ipad-section-off-dark.png.
    for (bool on : {true, false}) {
      openPane();
      if (!on) click(controller->_onButtons[1]);
      QApplication::processEvents();
      window->grab().save(QString::fromLocal8Bit(out) + "/ipad-section-" + (on ? "on" : "off") +
                          (dark ? "-dark" : "-light") + ".png");
      if (!on) turnOn();
    }
  }
  // The theme belongs to the whole application, so it is put back to light for tests that follow
  // in this process.
  orvanta_theme_set_application_dark(false);
}

}  // namespace
