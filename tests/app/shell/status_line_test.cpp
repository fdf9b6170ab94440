// The status line, the readiness verdict and the Camera card.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <thread>

#include "kit/cells.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "app/shell/status_line.h"
#include "backup/backup.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tether/connection/tether.h"

// GoogleTest looks up `PrintTo` through the namespace of the argument's type, so it has to stand
// where `QString` does, which is a namespace of its own when Qt is built with one. With it, a
// failed comparison prints readable text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using C = OrvantaStatusColor;

// A kind the function does not know, such as "anything", looks like a warning, while an absent one
// looks like "neutral". The tones follow the dots: 0 for help, 1 for good, 2 for a warning and 3
// for a problem.
TEST(StatusLine, KindsGiveTheDotColourAndTheCardTone) {
  struct Case {
    const char* kind;  // nullptr: absent
    C dot;
    int tone;
  } cases[] = {{"good", C::Good, 1},     {"watching", C::Good, 1}, {"error", C::Problem, 3},
               {"neutral", C::Help, 0},  {nullptr, C::Help, 0},    {"busy", C::Warning, 2},
               {"warn", C::Warning, 2},  {"anything", C::Warning, 2}};
  for (const auto& c : cases) {
    const auto look = orvantaStatusKindLook(c.kind ? QString::fromLatin1(c.kind) : QString());
    EXPECT_EQ(look.dot, c.dot) << (c.kind ? c.kind : "absent");
    EXPECT_EQ(look.tone, c.tone) << (c.kind ? c.kind : "absent");
  }
}

// Several rows differ in one input to pin down what decides. "Setup needed" becomes "No folder"
// when the last input, the names, turns true, and "No names" becomes "Waiting on camera…" the same
// way. The drive and folder errors come from the fourth input: 2 for offline, 3 for missing, 5 for
// full.
TEST(StatusLine, ReadinessVerdictTable) {
  struct Case {
    const char* what;
    OrvantaReadinessInputs in;
    const char* text;
    const char* kind;
    // Whether the verdict also asks for a check that the folder can be written to. The rows that
    // expect it have 0 as the fifth input, yet "ready without a folder" has 0 too and does not
    // ask.
    bool verify;
  } cases[] = {
      {"ready", {true, true, true, 0, 1, true}, "Ready", "watching", false},
      {"ready without a folder", {true, true, false, 0, 0, false}, "Ready", "watching", false},
      {"setup needed", {false, false, false, 0, 0, false}, "Setup needed", "busy", true},
      {"a name but no folder", {false, false, false, 0, 0, true}, "No folder", "busy", true},
      {"connected, not watching", {true, false, false, 0, 1, true}, "No folder", "busy", false},
      {"drive offline", {false, false, true, 2, 1, true}, "Drive offline", "error", false},
      {"drive full", {false, false, true, 5, 1, true}, "Drive full", "error", false},
      {"folder missing", {false, false, true, 3, 0, true}, "No folder", "error", true},
      {"not writable", {false, false, true, 0, 2, true}, "Folder not writable", "error", false},
      {"no names", {false, false, true, 0, 1, false}, "No names", "busy", false},
      {"waiting", {false, false, true, 0, 1, true}, "Waiting on camera…", "busy", false},
  };
  for (const auto& c : cases) {
    const auto v = orvantaReadinessVerdict(c.in);
    EXPECT_EQ(v.text, QString::fromUtf8(c.text)) << c.what;
    EXPECT_EQ(v.kind, QString::fromLatin1(c.kind)) << c.what;
    EXPECT_EQ(v.verifyWritability, c.verify) << c.what;
  }
}

// Many rows set more than one condition to fix which wins. Late photos beat held ones, an error
// beats "not detected", and a connection under way beats an old error. A missing camera is
// reported even with no target folder, so that check comes before "No folder".
TEST(StatusLine, CameraCardTable) {
  const QString plugIn = QString::fromUtf8("Plug in and power on the camera, then press ⟳ to retry");
  struct Case {
    const char* what;
    // Changes only what the row is about; the rest keeps its default. The "auto off" row has to
    // switch `autoConnect` off, and the "nothing" row relies on it being on.
    std::function<void(OrvantaCameraCardInputs&)> set;
    const char* word;
    C color;
    int tone;
    QString tooltip;
  } cases[] = {
      {"arriving late", [](auto& i) { i.connected = true, i.photosNotArriving = true, i.holdingPhotos = 2; },
       "Photos not arriving", C::Problem, 3,
       "Camera: The camera took a photo that has not reached this computer in 20 seconds. Check the cable; if this "
       "stays "
       "red, switch the camera off and on."},
      {"holding one", [](auto& i) { i.connected = true, i.holdingPhotos = 1; }, "Camera holding photos", C::Warning, 2,
       "Camera: The camera took 1 photo it has not sent to this computer. If it does not arrive in a few seconds, "
       "unplug "
       "the camera's cable and plug it back in: Tether saves what the camera was holding."},
      {"holding three", [](auto& i) { i.connected = true, i.holdingPhotos = 3; }, "Camera holding photos", C::Warning,
       2,
       "Camera: The camera took 3 photos it has not sent to this computer. If they do not arrive in a few seconds, "
       "unplug "
       "the camera's cable and plug it back in: Tether saves what the camera was holding."},
      {"connected", [](auto& i) { i.connected = true; }, "Connected", C::Good, 1, "Camera: Connected"},
      {"no card", [](auto& i) { i.connected = true, i.noCardMacOnly = true; }, "Connected", C::Good, 1,
       "Camera: No card in the camera: photos save to this computer only. Both comes back when a card goes in."},
      {"watch sees no camera", [](auto& i) { i.usbWatchArmed = true, i.connectRequested = true; }, "No camera detected",
       C::Warning, 2, "Camera: " + plugIn},
      {"watch sees the camera", [](auto& i) { i.usbWatchArmed = true, i.canonUsbPresent = true, i.targetSet = true; },
       "No camera", C::Warning, 2, "Camera: Waiting for a camera"},
      {"not detected", [](auto& i) { i.cameraNotDetected = true, i.targetSet = true; }, "No camera detected",
       C::Warning, 2, "Camera: " + plugIn},
      {"not detected with an error", [](auto& i) { i.cameraNotDetected = true, i.cameraError = "EdsOpenSession"; },
       "Error", C::Problem, 3, "Camera: EdsOpenSession"},
      {"detail: session", [](auto& i) { i.pendingConnect = true, i.connectDetail = "Opening camera session (2)"; },
       "Camera found — waiting…", C::Warning, 2, "Camera: Opening camera session (2)"},
      {"detail: respond", [](auto& i) { i.connectRequested = true, i.connectDetail = "Waiting for it to respond"; },
       "Camera found — waiting…", C::Warning, 2, "Camera: Waiting for it to respond"},
      {"detail: sdk", [](auto& i) { i.connectRequested = true, i.connectDetail = "Loading Canon SDK"; },
       "Starting camera link…", C::Warning, 2, "Camera: Loading Canon SDK"},
      {"detail: looking", [](auto& i) { i.connectRequested = true, i.connectDetail = "Looking for camera"; },
       "Looking for camera…", C::Warning, 2, "Camera: Looking for camera"},
      {"detail: other", [](auto& i) { i.connectRequested = true, i.connectDetail = "Step 4"; }, "Connecting…",
       C::Warning, 2, "Camera: Step 4"},
      {"automatic search", [](auto& i) { i.pendingConnect = true, i.autoInitiatedConnect = true; }, "Searching…",
       C::Warning, 2, "Camera: Searching…"},
      {"connecting", [](auto& i) { i.connectRequested = true; }, "Connecting…", C::Warning, 2, "Camera: Connecting…"},
      {"connecting past an error", [](auto& i) { i.connectRequested = true, i.cameraError = "busy"; }, "Connecting…",
       C::Warning, 2, "Camera: Connecting…"},
      {"error", [](auto& i) { i.cameraError = "The camera is busy"; }, "Error", C::Problem, 3,
       "Camera: The camera is busy"},
      {"no folder", [](auto&) {}, "No folder", C::Help, 0, "Camera: Set a Target Folder to connect"},
      {"auto off", [](auto& i) { i.targetSet = true, i.autoConnect = false; }, "Auto off", C::Help, 0,
       "Camera: Auto-connect off — use the Camera menu"},
      {"suppressed", [](auto& i) { i.targetSet = true, i.autoConnectSuppressed = true; }, "Disconnected", C::Help, 0,
       "Camera: Unplug and replug to reconnect"},
      {"detecting", [](auto& i) { i.targetSet = true, i.detectRunning = true; }, "Searching…", C::Warning, 2,
       "Camera: Searching…"},
      {"nothing", [](auto& i) { i.targetSet = true; }, "No camera", C::Warning, 2, "Camera: Waiting for a camera"},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so no condition leaks from one row into the next.
    OrvantaCameraCardInputs in;
    c.set(in);
    const auto st = orvantaCameraCardState(in);
    EXPECT_EQ(st.word, QString::fromUtf8(c.word)) << c.what;
    EXPECT_EQ(st.color, c.color) << c.what;
    EXPECT_EQ(st.tone, c.tone) << c.what;
    // The tooltip carries more than the word: for an error it gives the camera's own message, and
    // for held photos it gives the count, with the wording changed between 1 and 3.
    EXPECT_EQ(st.tooltip(), c.tooltip) << c.what;
  }
}

// Builds the real main window on a clock that moves only when a test advances it, so delays of
// seconds are checked exactly and without waiting. A test changes the shell, calls `settle` to let
// queued work reach the label, and reads the label through `shown`. Sheets are answered with 1000
// and their titles kept.
class StatusLineShown : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the application is built, so that whatever it schedules from the start lands on
    // the manual clock and not on real time.
    orvanta::setMainExecutorForTesting(&clock);
    OrvantaPreferences::standard().setBool(QStringLiteral("OrvantaOnboardingShown"), true);
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets.push_back(r.title);
      return 1000L;
    };
    // The presenter is already in place at this point, so a sheet raised while the window is built
    // is recorded instead of shown.
    app->shell().buildUI();
    // The status line alone: no camera search runs while the clock moves.
    app->tether().stopAutoDetectTimer();
    settle();
  }
  void TearDown() override {
    // The application goes first, while the clock it scheduled its tasks on is still installed;
    // only then is the executor put back.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  // Brings the window to rest without moving the clock. Queued Qt events go first, as they may
  // start a folder check; then the check is waited for, then the tasks already due are run, and
  // last the events those tasks posted are handled.
  void settle() {
    QApplication::processEvents();
    // The folder check runs on a thread of its own and answers through the
    // Qt queue; one still running would answer after any look.
    QDeadlineTimer deadline(10000);
    // Waits in slices of 20 ms, so the deadline is looked at even when no event arrives. After ten
    // seconds the loop gives up and the expectation below reports it.
    while (app->backup()._writableCheckInFlight && !deadline.hasExpired())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(app->backup()._writableCheckInFlight);
    clock.runReady();
    QApplication::processEvents();
  }
  QString shown() { return app->shell().statusLineText(); }
  // Declared before `app`, so it is destroyed after it and outlives the tasks that the application
  // put on it.
  orvanta::ManualExecutor clock;
  std::unique_ptr<OrvantaAppDelegate> app;
  std::vector<QString> sheets;
};

// The statuses are set at 0, 0.3 and 0.6 s, so their returns to readiness fall due at 3.5, 3.8 and
// 4.1 s. Only the last one may act, since the first two belong to statuses already replaced.
TEST_F(StatusLineShown, ABurstEndsOnItsLastStatusAndReadinessReturnsAfterIt) {
  auto& shell = app->shell();
  shell.setStatus(QStringLiteral("one"), QStringLiteral("good"));
  clock.advance(0.3);
  shell.setStatus(QStringLiteral("two"), QStringLiteral("error"));
  clock.advance(0.3);
  shell.setStatus(QStringLiteral("Saved: Ann_0001.jpg"), QStringLiteral("watching"));
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● Saved: Ann_0001.jpg"));
  EXPECT_EQ(app->shell().mainWindow()->_statusLabel->toolTip(), QStringLiteral("Saved: Ann_0001.jpg"));
  // The dot takes the kind's colour, the text the ink.
  const auto& runs = app->shell().mainWindow()->_statusLabel->styledText().runs();
  ASSERT_EQ(runs.size(), 2);
  // Compares the identity of the colour object and not its value, so another theme colour that
  // happens to look the same would not pass.
  EXPECT_TRUE(runs[0].color.isSameObject(OrvantaTheme::greenColor()));
  EXPECT_DOUBLE_EQ(runs[0].baselineOffset, 1.5);
  EXPECT_TRUE(runs[1].color.isSameObject(OrvantaTheme::primaryTextColor()));
  // The first two returns are stale; readiness comes 3.5 s after the third.
  clock.advance(3.49);
  // The clock stands at 4.09 s: the two stale returns have passed without effect and the valid one
  // is 0.01 s away. The next step of 0.02 s takes it to 4.11 s.
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● Saved: Ann_0001.jpg"));
  clock.advance(0.02);
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● Setup needed"));
  // The verdict never schedules a return to itself; it only asks for the
  // folder check, whose watchdog is the one new task.
  const std::size_t pending = clock.pending();
  shell.refreshReadyStatusIfIdle();
  settle();
  EXPECT_EQ(clock.pending(), pending + 1);
  // None of this should raise a sheet; if one came up, the test fails and names its title.
  for (const auto& t : sheets) ADD_FAILURE() << t.toStdString();
}

TEST_F(StatusLineShown, NoTextNoKindAndOtherThreads) {
  auto& shell = app->shell();
  // A null text still draws the dot with its space, and a null kind is stored as "neutral" and not
  // left empty.
  shell.setStatus(QString(), QString());
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● "));
  EXPECT_EQ(shell._lastStatusKind, QStringLiteral("neutral"));
  // The thread is joined before anything is checked, and no events run in between, so the next
  // line sees the state before the main thread has taken up the request.
  std::thread([&] { shell.setStatus(QStringLiteral("from afar"), QStringLiteral("busy")); }).join();
  EXPECT_EQ(shell._lastFriendlyStatus, QString(QLatin1String("")));  // only the main thread changes it
  settle();
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● from afar"));
}

TEST_F(StatusLineShown, SetupNeededUntilANameIsAdded) {
  auto& shell = app->shell();
  // No status was set before, so the line counts as idle and the verdict may be shown straight
  // away.
  shell.refreshReadyStatusIfIdle();
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● Setup needed"));
  // Writes to the list's data directly, which tells nobody, so the verdict has to be asked for
  // again. With a name present the missing folder becomes the reason, as in the verdict table.
  app->list()._listData._rows.push_back({"Ann", ""});
  shell.refreshReadyStatusIfIdle();
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● No folder"));
  EXPECT_EQ(shell._lastStatusKind, QStringLiteral("busy"));
}

TEST_F(StatusLineShown, TheCounterWarningRestoresItselfAndANewerOneRestartsItsTime) {
  auto& shell = app->shell();
  auto* w = shell.mainWindow();
  // The long text goes to the status line and the card's tooltip, the short one to the card's
  // title, where space is small. The number field turns orange as well, so the end of the warning
  // has three things on the card to put back.
  shell.flashCounterWarning(QStringLiteral("Image numbers cap at 99999"), QString::fromUtf8("⚠ Max 99999"));
  settle();
  EXPECT_EQ(w->_counterCardTitle->text(), QString::fromUtf8("⚠ Max 99999"));
  EXPECT_EQ(w->_counterCardTitle->toolTip(), QStringLiteral("Image numbers cap at 99999"));
  EXPECT_EQ(shown(), QString::fromUtf8("● Image numbers cap at 99999"));
  EXPECT_EQ(w->_counterField->palette().color(QPalette::Text), OrvantaTheme::orangeColor().color());
  // The second warning comes at 2 s. At 4 s it is 2 s old and must still stand, although the first
  // one's time is over; at 5.6 s it is 3.6 s old and the card is back to normal.
  clock.advance(2);
  shell.flashCounterWarning(QString::fromUtf8("This is the last number — numbering resets to 1 after the next photo"),
                            QString::fromUtf8("⚠ Resets next"));
  clock.advance(2);  // the first warning's end is stale
  EXPECT_EQ(w->_counterCardTitle->text(), QString::fromUtf8("⚠ Resets next"));
  clock.advance(1.6);
  // No `settle` is needed here, because advancing the clock runs the restoring task itself and
  // that task sets the title directly.
  EXPECT_EQ(w->_counterCardTitle->text(), QString::fromUtf8("✎ Next Image #"));
  EXPECT_EQ(w->_counterCardTitle->toolTip(), QString::fromUtf8("Editable — click the number to set it"));
  EXPECT_EQ(w->_counterField->palette().color(QPalette::Text), OrvantaTheme::brandTextColor().color());
}

TEST_F(StatusLineShown, TheCameraCardFollowsTheConnection) {
  auto& shell = app->shell();
  auto* w = shell.mainWindow();
  OrvantaTether& t = app->connection();
  // The connection's state is set by hand, with no camera attached, so the card learns of it only
  // through the explicit refresh.
  t._cameraConnected = true;
  t._cameraHoldingPhotos = 3;
  shell.refreshCameraStatus();
  // The label puts a dot and two spaces before the word, while `cameraCardStatusText` at the end
  // gives the word alone. The dot is the first run of the styled text, and it is the run that
  // carries the warning colour.
  EXPECT_EQ(w->_cameraStatusLabel->text(), QString::fromUtf8("●  Camera holding photos"));
  EXPECT_TRUE(w->_cameraStatusLabel->toolTip().contains(QStringLiteral("3 photos")));
  EXPECT_TRUE(w->_cameraStatusLabel->styledText().runs()[0].color.isSameObject(OrvantaTheme::orangeColor()));
  EXPECT_EQ(shell.cameraCardStatusText(), QStringLiteral("Camera holding photos"));
}

}  // namespace

namespace {

TEST_F(StatusLineShown, TheControlRefreshFromAnotherThreadRunsLaterOnTheMainOne) {
  auto* w = app->shell().mainWindow();
  // Gives a known starting point on the main thread. The tooltip names the mode a click would
  // switch to, so "Dark mode" here means that the light look is on.
  app->shell().updateControls();
  ASSERT_EQ(w->_appearanceToggleButton->toolTip(), QStringLiteral("Dark mode"));
  OrvantaPreferences::standard().setString(QStringLiteral("OrvantaAppearanceMode"), QStringLiteral("dark"));
  // Joining proves that the call has returned, and the tooltip must still be the old one: the
  // other thread may only queue the refresh, as widgets belong to the main thread.
  std::thread([&] { app->shell().updateControls(); }).join();
  EXPECT_EQ(w->_appearanceToggleButton->toolTip(), QStringLiteral("Dark mode")) << "nothing changed yet";
  // Delivers the queued refresh, which reads the preference now and so finds "dark".
  QApplication::processEvents();
  EXPECT_EQ(w->_appearanceToggleButton->toolTip(), QStringLiteral("Light mode"));
}

}  // namespace

namespace {

// A verdict asked for while a reported status is still within its time
// leaves the status to be read; the status's own return brings the verdict.
TEST_F(StatusLineShown, ReadinessWaitsUntilTheLastStatusHasHadItsTime) {
  // The error is set at time 0 and has 3.5 s to be read. The request for a verdict right after it
  // is held back and not lost, because the return due at 3.5 s brings the same verdict.
  auto& shell = app->shell();
  shell.setStatus(QStringLiteral("Could not save the name list — check disk space."), QStringLiteral("error"));
  shell.refreshReadyStatusIfIdle();  // as a click or a camera record asks
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● Could not save the name list — check disk space."));
  clock.advance(3.5);
  settle();
  EXPECT_EQ(shown(), QString::fromUtf8("● Setup needed"));
  shell.refreshReadyStatusIfIdle();  // idle now: at once
  // Read without `settle`, which shows that the idle path stores the verdict within the call
  // itself; the label would follow later.
  EXPECT_EQ(shell._lastFriendlyStatus, QStringLiteral("Setup needed"));
}

}  // namespace

namespace {

// The main window's alerts (the low-space one among them) come up through the
// shell's sheets like every other sheet, a moment after they are raised.
TEST_F(StatusLineShown, WindowAlertsComeUpThroughTheShellsSheets) {
  // Taken as a starting count, so the test does not depend on whether building the window raised
  // sheets of its own.
  const std::size_t before = sheets.size();
  app->shell()._windowHost->showAlert(QStringLiteral("Laptop Storage Critical"), QStringLiteral("Free up space."));
  EXPECT_EQ(sheets.size(), before) << "the alert returns at once";
  // The alert is only queued by the call above, so the presenter hears of it once the pending work
  // has run.
  settle();
  // Stops the test if no sheet came, since `back` on an empty vector is undefined.
  ASSERT_EQ(sheets.size(), before + 1);
  EXPECT_EQ(sheets.back(), QStringLiteral("Laptop Storage Critical"));
}

}  // namespace
