/*
 * Feeds OPEN_WATCH lines carrying the camera daemon's CPU seconds to a station on a test clock and
 * checks what an unanswered connect leads to: waiting while the CPU total grows, a restart once it
 * stands still or the cap is reached. The first two tests pass explicit times and read the
 * station's state directly; the later ones go through feed() and clock.advance(), so the timers
 * take part. A sample has to be fed before the clock passes the check that should see it. Outcomes
 * are read from logs, status texts and recorded sheets.
 */
#include "station_fixture.h"

namespace {

// Two decimals are kept, so 0.4 arrives as 0.40 and the expected log texts can be matched exactly.
std::string sample(double cpu) {
  return QString::asprintf("OPEN_WATCH|i=1|t=40|gvfsd-gphoto2=812:cpu+%.2fs|gvfs-gphoto2-volume-monitor=-|gvfsd-mtp=-",
                           cpu)
      .toStdString();
}

}  // namespace

class OpenWatchdogTest : public StationTest {
 public:
  // A connect in flight whose open began now.
  void opening() {
    connectToReadyWorker();
    commands();
    feed("CONNECT_OPENING|i=1");
  }
  // The restart is recognised by its log text, which is the same for an idle daemon and for the
  // cap.
  bool restarted() const { return logs.filter("doing what a relaunch does").size() > 0; }
};

TEST_F(OpenWatchdogTest, SamplesDecideBetweenWaitingAndRestarting) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> samples;  // (seconds into the open, cpu)
    double at;
    QString verdict;
    // Asked apart from the verdict, because the two can differ: a single sample of 2.00 s counts
    // as a card read, yet the verdict calls the daemon idle.
    bool cardRead;
  };
  // A rise of 0.30 s between two samples means work, 0.05 s means idle. A sample from second 74 is
  // 46 s old at second 120 and no longer counts. At 490 s even a rise of a full second does not
  // earn more waiting.
  const std::vector<Case> cases = {
      {"growing", {{100, 0.10}, {115, 0.40}}, 120, "wait", true},
      {"too little growth", {{100, 0.40}, {115, 0.45}}, 120, "the daemon idle (cpu 0.40→0.45)", false},
      {"one sample only", {{115, 2.0}}, 120, "the daemon idle (cpu 0.00→2.00)", true},
      {"latest sample 46 s old", {{60, 0.1}, {74, 1.0}}, 120, "no daemon samples", false},
      {"no sample", {}, 120, "no daemon samples", false},
      {"still growing past the cap", {{470, 1.0}, {485, 2.0}}, 490, "490s is past the cap", false},
  };
  for (const auto& c : cases) {
    make();
    makeStation();
    // No connect is sent here, so the flag that marks one in flight is set by hand.
    t->_connectCommandInFlight = true;
    const double t0 = 1000;
    station->armOpenWatchdogAt(t0);
    for (const auto& [when, cpu] : c.samples)
      station->noteDaemonCpuFromOpenWatch(QString::fromStdString(sample(cpu)), t0 + when);
    EXPECT_EQ(station->openWatchdogVerdictAt(t0 + c.at), c.verdict) << c.name;
    EXPECT_EQ(station->cardReadInProgressAt(t0 + c.at), c.cardRead) << c.name;
  }
}

TEST_F(OpenWatchdogTest, BadOpenWatchLinesAreIgnored) {
  // In turn: no figure for the camera daemon although another daemon has one, text instead of a
  // number, a letter after the unit, no CPU part, a different message, and a key that merely ends
  // in the right name.
  const std::vector<std::string> lines = {
      "OPEN_WATCH|i=1|t=3|gvfsd-gphoto2=-|gvfs-gphoto2-volume-monitor=90:cpu+3.00s|gvfsd-mtp=-",
      "OPEN_WATCH|i=1|t=3|gvfsd-gphoto2=812:cpu+junk",
      "OPEN_WATCH|i=1|t=3|gvfsd-gphoto2=812:cpu+1.5sx",
      "OPEN_WATCH|i=1|t=3|gvfsd-gphoto2=812",
      "OPEN_WATCH|i=1|t=5|exp1: killed camera daemons mid-open",
      "OPEN_WATCH|i=1|t=3|xgvfsd-gphoto2=812:cpu+1.00s",
  };
  for (const auto& l : lines) station->noteDaemonCpuFromOpenWatch(QString::fromStdString(l), 10);
  // The lines came in at time 10, so a last-sample time still at 0 shows that none was stored.
  EXPECT_EQ(station->_daemonCpuLastAt, 0);
  station->noteDaemonCpuFromOpenWatch(QString::fromStdString(sample(1.25)), 10);
  EXPECT_DOUBLE_EQ(station->_daemonCpuLast, 1.25);
  EXPECT_DOUBLE_EQ(station->_daemonCpuLastAt, 10);
}

TEST_F(OpenWatchdogTest, AHangWithAnIdleDaemonRestartsAtTwoMinutes) {
  opening();
  clock.advance(100);
  feed(sample(0.40));
  clock.advance(15);
  feed(sample(0.45));
  // The clock now stands at 119.9 s, just short of the check; the next 0.2 s carry it to 120.1.
  clock.advance(4.9);
  EXPECT_FALSE(restarted());
  clock.advance(0.2);
  EXPECT_TRUE(logged("[Orvanta][SWAP] open watchdog: 120s with no result and the daemon idle (cpu 0.40→0.45) — doing "
                     "what a relaunch does"));
  EXPECT_EQ(lastStatus(), "Forcing camera session restart…");
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const Shown& s) {
    return s.text == "Camera connection stalled — restarting it (what quitting and relaunching did).";
  }));
}

TEST_F(OpenWatchdogTest, ACardReadIsWaitedForUntilTheCap) {
  opening();
  double cpu = 0;
  // The daemon keeps working: a sample every 15 s, each 1 s more.
  for (int s = 0; s < 520; s += 15) {
    // The sample at second 15k reads k + 1. The check at 120 s runs inside the advance from 105,
    // before the next sample, so it compares 7.00 from second 90 with 8.00 from second 105.
    feed(sample(cpu += 1.0));
    clock.advance(15);
    if (restarted()) break;
  }
  EXPECT_TRUE(logged("[Orvanta][SWAP] open watchdog: 120s, camera daemon still cataloguing (cpu 7.00→8.00) — waiting"));
  EXPECT_EQ(logs.filter("still cataloguing").size(), 12);  // 120, 150 … 450
  EXPECT_TRUE(logged("[Orvanta][SWAP] open watchdog: 480s with no result and 480s is past the cap — doing what a "
                     "relaunch does"));
}

TEST_F(OpenWatchdogTest, AnAnsweredConnectLeavesNoTimer) {
  opening();
  feed("CONNECTED|OK");
  EXPECT_FALSE(station->openWatchdogArmed());
  // A check that still fires finds nothing in flight and does nothing.
  t->_connectCommandInFlight = false;
  // Armed by hand with no connect in flight, so that the check does run at 120 s and has to find
  // this out itself.
  station->armOpenWatchdogAt(clock.now());
  clock.advance(121);
  EXPECT_FALSE(restarted());
  EXPECT_FALSE(station->openWatchdogArmed());
}

TEST_F(OpenWatchdogTest, NoWatchdogFiresUnderAnOpenSheet) {
  opening();
  modalUp = true;
  // The check falls due while the sheet is up and is held back, not dropped: it acts within 0.1 s
  // of the sheet closing.
  clock.advance(300);
  EXPECT_FALSE(restarted());
  modalUp = false;
  clock.advance(0.1);
  EXPECT_TRUE(restarted()) << logs.join("\n").toStdString();
}

TEST_F(OpenWatchdogTest, TheOperatorsRestartDuringACardReadAsksFirst) {
  opening();
  // Fourteen samples, the last at second 195, leave the clock at 210, the figure the sheet then
  // shows. The steady growth keeps the watchdog from restarting on the way.
  for (int s = 0; s < 200; s += 15) {
    feed(sample(1.0 + s));
    clock.advance(15);
  }
  ASSERT_TRUE(station->cardReadInProgressAt(clock.now()));
  const int launches = static_cast<int>(launcher.children.size());

  // "Keep Waiting": nothing changes.
  answerSheet = [] { return 1001L; };
  station->forceCameraReconnectFromOperator();
  ASSERT_EQ(sheetRequests.size(), 1u);
  EXPECT_EQ(sheetRequests[0].title, "Still reading the card");
  EXPECT_EQ(sheetRequests[0].message,
            "The system is reading the card's photos — 210 seconds so far. The camera opens the moment it finishes.\n\n"
            "Restarting now starts the read over from zero and can make the camera drop off USB.");
  EXPECT_EQ(sheetRequests[0].buttons, (QStringList{"Restart Anyway", "Keep Waiting"}));
  EXPECT_EQ(sheetRequests[0].destructive, 0);
  EXPECT_TRUE(logged("[Orvanta][SWAP] ⟳ during a card read (210s) — asking"));
  EXPECT_TRUE(logged("[Orvanta][SWAP] ⟳ during a card read — kept waiting"));
  EXPECT_FALSE(t->_readGuardUp);
  EXPECT_TRUE(t->_connectCommandInFlight);

  // The camera connects while the question is open: the line closes the sheet.
  answerSheet = [this] {
    EXPECT_TRUE(t->_readGuardUp);
    feed("CONNECTED|OK");
    return static_cast<long>(modalStops.empty() ? 1001 : modalStops.back());
  };
  station->forceCameraReconnectFromOperator();
  EXPECT_EQ(modalStops.back(), -1000);
  EXPECT_TRUE(logged("[Orvanta][SWAP] ⟳ during a card read — connected while asking"));
  EXPECT_EQ(static_cast<int>(launcher.children.size()), launches);

  // "Restart Anyway" while still opening restarts; without a card read there is no question.
  make();
  makeStation();
  sheetRequests.clear();
  opening();
  // Two growing samples are enough for the question, 15 s into the open and long before the
  // watchdog's first check.
  feed(sample(0.5));
  clock.advance(15);
  feed(sample(2.5));
  answerSheet = [] { return 1000L; };
  station->forceCameraReconnectFromOperator();
  EXPECT_TRUE(logged("[Orvanta][SWAP] ⟳ during a card read — restarting anyway"));
  EXPECT_EQ(lastStatus(), "Forcing camera session restart…");

  make();
  makeStation();
  sheetRequests.clear();
  opening();
  station->forceCameraReconnectFromOperator();
  EXPECT_TRUE(sheetRequests.empty());
  EXPECT_EQ(lastStatus(), "Forcing camera session restart…");
}
