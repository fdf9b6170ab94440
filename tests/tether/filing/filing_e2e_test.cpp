// The real worker and the simulated camera: a shot lands numbered in the
// selected person's folder.
#include "../connection/simcam_cli.h"
#include "filing_tether_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>

using namespace filing_tether;

namespace {

// The real worker and the simulated camera: a shot lands in the selected
// person's folder and the row's count rises.
class FilingEndToEnd : public FilingBehindTether {
 public:
  void SetUp() override {
    FilingBehindTether::SetUp();
    unsetenv("ORVANTA_SDK_LIBRARY");
    paths = OrvantaTetherPaths::installed(*prefs);
    // The worker runs from the test's private install, so sweeps of strays here
    // and in tests beside this one never meet.
    paths.workerProgram = QString::fromStdString(orvanta::test::installPrivateWorker());
    realLauncher = &orvanta::systemProcessLauncher();
    realTable = &sandboxedTable;
    make();
    wire(false);
  }
  void TearDown() override {
    if (t) t->stopWorkerForQuit();
    FilingBehindTether::TearDown();
  }
  bool simcam(std::vector<std::string> args) {
    return orvantaRunSimcam(std::move(args), [&](auto done) { return waitUntil(done); });
  }
  SandboxedProcessTable sandboxedTable{{orvanta::test::sandboxHome()}};

  bool connectAndWatchRealWorker() {
    t->connectCamera();
    return waitUntil([&] { return t->_cameraConnected && t->_watching; });
  }
  // SIGKILL of the worker, as a crash would end it; the station connects again.
  bool killWorkerAndReconnect() {
    if (!t->workerRunning()) return false;
    ::kill(t->_workerTask->pid(), SIGKILL);
    // Its end handled: the station knows the camera is gone.
    if (!waitUntil([&] { return !t->hasWorkerTask() && !t->_cameraConnected; })) return false;
    return connectAndWatchRealWorker();
  }
  // Disconnected, every worker gone, nothing saved yet, the card in or out.
  bool startOver(bool card) {
    if (t->workerRunning()) t->disconnectCamera();
    if (!waitUntil([&] { return !t->anyWorkerRunning(); })) return false;
    clock.advance(0.5);  // the disconnect's last step
    saved.clear();
    return simcam({"card", card ? "insert" : "none"});
  }
  // Every command sent so far has been read: the worker answered a PRIME.
  bool workerReadItsCommands() {
    t->_primeSentAt = clock.now();
    t->sendWorkerLine(QStringLiteral("PRIME"));
    return waitUntil([&] { return !t->_primeSentAt; });
  }
  qsizetype announced() const { return logs.filter(QStringLiteral("[Orvanta][CAMERA] photo announced #")).size(); }
  static QString cameraTrace() {
    QFile f(QString::fromLocal8Bit(qgetenv("ORVANTA_SIMCAM_DIR")) + "/trace.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // A value of the simulated camera's status file.
  static std::string cameraStatus(const std::string& key) {
    QFile f(QString::fromLocal8Bit(qgetenv("ORVANTA_SIMCAM_DIR")) + "/status");
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith(QByteArray::fromStdString(key + "="))) return line.mid(int(key.size()) + 1).toStdString();
    return {};
  }
  // Hidden files and camera-named photos left in the target folder's root.
  QStringList leftInRoot() const {
    return QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }
  // A file of random-looking bytes for the camera to shoot.
  QString sourceFile(const QString& name, qsizetype bytes) const {
    const QString path = QString::fromStdString(sources) + "/" + name;
    QByteArray data(bytes, '\0');
    for (qsizetype i = 0; i < bytes; ++i) data[i] = char((i * 131 + bytes) % 251);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
  }
  // The station's clock passes `perReport` seconds at each progress report of
  // the worker's download, until `done`: a transfer of a few seconds spans
  // minutes of the answer watch. Where no report comes within 3 s the clock
  // moves on all the same, as it would for a worker that is stuck.
  double stationTimeFollowsTheDownloads(const std::function<bool()>& done, double perReport = 15) {
    double passed = 0;
    QDeadlineTimer bound(90'000);
    while (!done() && !bound.hasExpired()) {
      t->_downloadProgressAt.reset();
      waitUntil([&] { return done() || t->_downloadProgressAt.has_value(); }, 3000);
      if (done()) break;
      clock.advance(perReport);
      passed += perReport;
    }
    return passed;
  }
  qsizetype endedForNotAnswering() const { return logs.filter(QStringLiteral("has not answered for")).size(); }
  std::string sources = orvanta::test::makeTempDir("sources");
};

TEST_F(FilingEndToEnd, ASimulatedShotIsFiledAndCounted) {
  ASSERT_TRUE(simcam({"attach"}));
  t->connectCamera();
  ASSERT_TRUE(waitUntil([&] { return t->_cameraConnected && t->_watching; })) << lastStatus().toStdString();
  ASSERT_TRUE(simcam({"shoot"}));
  ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; })) << lastStatus().toStdString();
  EXPECT_TRUE(saved[0].startsWith(target + "/Anna/Anna_0001.")) << saved[0].toStdString();
  EXPECT_TRUE(QFileInfo(saved[0]).isFile());
  EXPECT_EQ(app.rows[0][2], "1");
  t->disconnectCamera();
  ASSERT_TRUE(waitUntil([&] { return !t->workerRunning(); }));
}

// Frames shot while no worker holds the camera stay on its card (it offers
// them to nobody); at the next connect the station finds them in the card's
// listing and says so.
TEST_F(FilingEndToEnd, FramesShotWhileTheStationWasDownAreTold) {
  ASSERT_TRUE(simcam({"attach"}));
  ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
  ASSERT_TRUE(simcam({"shoot"}));
  ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; })) << lastStatus().toStdString();
  t->disconnectCamera();
  ASSERT_TRUE(waitUntil([&] { return !t->workerRunning(); }));

  ASSERT_TRUE(simcam({"shoot", "count=2"}));  // the station is down
  ASSERT_TRUE(connectAndWatchRealWorker());
  EXPECT_TRUE(logged("[Orvanta][CAMERA] 2 photos stayed on the camera's card and never reached this station "
                     "(IMG_0002.JPG, IMG_0003.JPG): Import Folders… brings them in from the card"))
      << logs.join("\n").toStdString();
  bool told = false;
  for (const auto& st : statuses)
    told |= st.text == "2 photos stayed on the camera's card: Import Folders… brings them in from the card.";
  EXPECT_TRUE(told);
  EXPECT_EQ(saved.size(), 1) << "nothing on the card is deleted or fetched";
}

// The worker is killed between the two files of a RAW+JPEG frame: the camera
// offers the JPEG again at the next connect, and it is filed beside its RAW
// under the same number.
TEST_F(FilingEndToEnd, AFrameCutInTwoByAKillIsFiledTogether) {
  ASSERT_TRUE(simcam({"card", "none"}));
  ASSERT_TRUE(simcam({"quality", "0x00640013"}));  // RAW + JPEG
  ASSERT_TRUE(simcam({"delay", "EdsDownload", "30", "skip=1"}));
  ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
  ASSERT_TRUE(simcam({"shoot"}));
  ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; })) << lastStatus().toStdString();
  EXPECT_EQ(saved[0], target + "/Anna/Anna_0001.CR3");
  ASSERT_TRUE(waitUntil([&] { return cameraTrace().contains("EdsDownload delayed"); }));
  ASSERT_TRUE(killWorkerAndReconnect()) << lastStatus().toStdString();
  ASSERT_TRUE(waitUntil([&] { return saved.size() == 2; })) << lastStatus().toStdString();
  EXPECT_EQ(saved[1], target + "/Anna/Anna_0001.JPG");
  EXPECT_FALSE(QFileInfo::exists(target + "/Recovered from camera"));
  EXPECT_EQ(leftInRoot(), QStringList());
}

// The worker is killed after a photo is under its name in the download
// folder, before it reported it: the photo is filed at once, for Anna whom
// it was announced for, and the camera's offer of the frame at the next
// connect (dismissed with a card, saved again without one) never files the
// same bytes twice.
TEST_F(FilingEndToEnd, APhotoAKilledWorkerNeverReportedIsFiledOnce) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    ASSERT_TRUE(simcam({"delay", "EdsDownloadComplete", "30"}));
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    ASSERT_TRUE(simcam({"shoot"}));
    const QString name = card ? "IMG_0001.JPG" : "IMG_0002.JPG";
    ASSERT_TRUE(waitUntil([&] { return cameraTrace().count("EdsDownloadComplete delayed") == (card ? 1 : 2); }));
    ASSERT_TRUE(QFileInfo::exists(target + "/" + name));
    ASSERT_TRUE(killWorkerAndReconnect()) << lastStatus().toStdString();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1 && leftInRoot().isEmpty(); }))
        << lastStatus().toStdString() << " " << leftInRoot().join(", ").toStdString();
    // It was announced while Anna was selected: hers, as it would have been.
    EXPECT_TRUE(saved[0].startsWith(target + "/Anna/Anna_")) << saved[0].toStdString();
    // The camera's offer of the frame at the connect has been dealt with.
    ASSERT_TRUE(waitUntil([&] { return simcam({"status"}) && cameraStatus("frames_pending") == "0"; }));
    EXPECT_EQ(saved.size(), 1);
  }
  EXPECT_EQ(QDir(target + "/Anna").entryList(QDir::Files).size(), 2);
  EXPECT_FALSE(QFileInfo::exists(target + "/Recovered from camera"));
}


// The target drive fills while Anna is selected: filing refuses a photo the
// worker got in, capture pauses, and frames shot meanwhile stay with the
// camera (on its card too when it has one). Ben is selected, the drive has
// room again and capture resumes: the camera is asked for what it held, as
// at a connect, and two frames are shot while its session starts again.
// Each is filed as it would have been without the pause: the refused photo
// and the frames announced while paused for Anna, the frames shot after the
// resume for Ben, all numbered in the run; nothing is a recovered photo.
TEST_F(FilingEndToEnd, FramesThePauseLeftGoToWhomTheyWereShotFor) {
  quint64 freeBytes = 1ull << 40;
  space = [&](const std::string&) { return std::optional(orvanta::tether::VolumeSpace{freeBytes, 2ull << 40}); };
  wire(false);
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    // Frames shot while no session is open wait to be offered, card or not.
    ASSERT_TRUE(simcam({"set", "replay_card_frames=1"}));
    app.selected = 0;
    freeBytes = 1ull << 40;
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    const long first = app.counter.toLong();
    ASSERT_TRUE(simcam({"shoot"}));
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; })) << lastStatus().toStdString();

    freeBytes = 100ull << 20;
    const auto alerts = app.alerts.size();
    ASSERT_TRUE(simcam({"shoot"}));
    ASSERT_TRUE(waitUntil([&] { return app.alerts.size() > alerts; })) << "the photo is refused";
    EXPECT_EQ(app.alerts.back().second, "Laptop storage is full or almost full. Free up space before continuing.");
    filing->targetProblems().handleTargetUnavailable(5);
    ASSERT_TRUE(workerReadItsCommands());
    const qsizetype before = announced();
    ASSERT_TRUE(simcam({"shoot", "count=2"}));
    ASSERT_TRUE(waitUntil([&] { return announced() == before + 2; })) << logs.join("\n").toStdString();
    ASSERT_TRUE(workerReadItsCommands());
    EXPECT_EQ(saved.size(), 1);

    app.selected = 1;
    freeBytes = 1ull << 40;
    filing->targetProblems()._targetDirState = 1;  // the folder check finds it usable
    filing->targetProblems().clearTargetUnavailableAndResume();
    ASSERT_TRUE(waitUntil([&] { return !t->anyWorkerRunning(); })) << "the session ends";
    ASSERT_TRUE(simcam({"shoot", "count=2"}));  // after the resume
    clock.advance(1.8);
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 6 && t->_watching; }))
        << lastStatus().toStdString() << " " << saved.join(", ").toStdString();
    QStringList expected;
    for (long n = first; n < first + 6; ++n)
      expected << QString::asprintf("%s/%s_%04ld.JPG", n < first + 4 ? "Anna" : "Ben", n < first + 4 ? "Anna" : "Ben", n);
    QStringList filed;
    for (const QString& p : saved) filed << p.mid(target.size() + 1);
    filed.sort();
    EXPECT_EQ(filed, expected);
    EXPECT_FALSE(QFileInfo::exists(target + "/Recovered from camera"));
    ASSERT_TRUE(simcam({"status"}));
    EXPECT_EQ(cameraStatus("frames_pending"), "0");
    EXPECT_EQ(cameraStatus("frames_lost"), "0");
    EXPECT_EQ(leftInRoot(), QStringList());
  }
}

// Capture pauses with Anna selected and frames shot meanwhile stay with the
// camera; the station then stops and starts again, and Ben is selected.
// Without a card the connect's replay brings the frames in, for Anna whom
// they were announced for. With a card the replay leaves on the card what
// the card holds, as at any connect, and the station names them there.
TEST_F(FilingEndToEnd, FramesAnnouncedBeforeTheStationStartedAgainAreStillForWhomTheyWereShot) {
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    app.selected = 0;
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    filing->targetProblems().handleTargetUnavailable(4);
    ASSERT_TRUE(workerReadItsCommands());
    const qsizetype before = announced();
    ASSERT_TRUE(simcam({"shoot", "count=2"}));
    ASSERT_TRUE(waitUntil([&] { return announced() == before + 2; })) << logs.join("\n").toStdString();
    ASSERT_TRUE(workerReadItsCommands());

    t->stopWorkerForQuit();
    ASSERT_TRUE(waitUntil([&] { return !t->anyWorkerRunning(); }));
    filing.reset();
    t.reset();
    make();
    wire(false);
    app.selected = 1;
    logs.clear();
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    if (!card) {
      ASSERT_TRUE(waitUntil([&] { return saved.size() == 2; })) << lastStatus().toStdString();
      for (const QString& p : saved) EXPECT_TRUE(p.startsWith(target + "/Anna/Anna_")) << p.toStdString();
    } else {
      EXPECT_EQ(logs.filter("stayed on the camera's card and never reached this station").size(), 1)
          << logs.join("\n").toStdString();
      EXPECT_TRUE(saved.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(target + "/Recovered from camera"));
  }
}

// A target that cannot be written: the worker cannot make the photo's file
// there (the camera library says so), and the station says the folder
// cannot be written, not that storage failed, and pauses capture; once the
// folder takes photos the frame comes in for Anna.
TEST_F(FilingEndToEnd, ATargetThatCannotBeWrittenIsSaidToBeSo) {
  bool canWrite = true;
  writable = [&](const std::string&) { return canWrite; };
  wire(false);
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    canWrite = false;
    ASSERT_TRUE(simcam({"fail", "EdsCreateFileStream", "0x00000022"}));  // as the folder refuses the file
    statuses.clear();
    app.statuses.clear();
    ASSERT_TRUE(simcam({"shoot"}));
    ASSERT_TRUE(waitUntil([&] { return filing->targetProblems()._targetUnavailHandled; })) << lastStatus().toStdString();
    EXPECT_EQ(app.lastStatus(), "Your Target Folder is not writable — capture paused.");
    for (const auto& st : statuses) EXPECT_FALSE(st.text.startsWith("Storage write failed")) << st.text.toStdString();
    EXPECT_FALSE(t->_storageWriteWarningShown);
    EXPECT_EQ(filing->targetProblems()._targetDirState, 4);

    canWrite = true;
    filing->targetProblems()._targetDirState = 1;
    filing->targetProblems().clearTargetUnavailableAndResume();
    ASSERT_TRUE(waitUntil([&] { return !t->anyWorkerRunning(); })) << "the session ends";
    clock.advance(1.8);
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1 && t->_watching; })) << lastStatus().toStdString();
    EXPECT_TRUE(saved[0].startsWith(target + "/Anna/Anna_")) << saved[0].toStdString();
  }
}

// A worker stops answering in the middle of a burst (stopped while a download
// hangs inside the camera library): the station ends it as after a crash and
// connects again, and every frame of the burst is filed once, card or not.
TEST_F(FilingEndToEnd, AWorkerThatStopsAnsweringIsReplacedAndNothingIsLost) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    ASSERT_TRUE(simcam({"delay", "EdsDownload", "60"}));
    const qsizetype delayed = cameraTrace().count("EdsDownload delayed");
    ASSERT_TRUE(simcam({"shoot", "count=2"}));
    ASSERT_TRUE(waitUntil([&] { return cameraTrace().count("EdsDownload delayed") > delayed; }));
    const int pid = t->_workerTask->pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);

    clock.advance(20);  // asked
    clock.advance(20);  // not answered
    EXPECT_TRUE(logged(QString::asprintf(
        "[Orvanta][SWAP] the camera worker (pid %d) has not answered for 20s — ending it as after a crash", pid)))
        << logs.join("\n").toStdString();
    ASSERT_TRUE(waitUntil([&] { return !t->hasWorkerTask(); })) << "its end handled";
    EXPECT_EQ(lastStatus(), "The camera was not answering — reconnecting it…");
    clock.advance(2);  // the reconnect cadence
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 2 && t->_watching && leftInRoot().isEmpty(); }))
        << lastStatus().toStdString() << " " << leftInRoot().join(", ").toStdString();
    ASSERT_TRUE(simcam({"status"}));
    EXPECT_EQ(cameraStatus("frames_pending"), "0");
    EXPECT_EQ(cameraStatus("frames_lost"), "0");
  }
}

// A transfer slower than the answer watch (a big RAW at a slow rate) holds
// the worker in the camera library; its progress is its answer, so it is not
// ended, the frame arrives whole and the small JPEG shot behind it too.
TEST_F(FilingEndToEnd, ADownloadLongerThanTheAnswerWatchArrivesAndSoDoesTheFrameBehindIt) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    ASSERT_TRUE(simcam({"set", "download_rate_kbps=800"}));
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    const int pid = t->_workerTask->pid();
    const qsizetype ended = endedForNotAnswering();
    const QString raw = sourceFile("big.cr3", 4 * 1024 * 1024), jpeg = sourceFile("big.jpg", 200 * 1024),
                  small = sourceFile("small.jpg", 300 * 1024);
    ASSERT_TRUE(simcam({"shoot", "raw=" + s(raw), "jpeg=" + s(jpeg)}));
    ASSERT_TRUE(simcam({"shoot", "jpeg=" + s(small)}));
    const double passed = stationTimeFollowsTheDownloads([&] { return saved.size() == 3; });
    EXPECT_GE(passed, 60) << "the RAW alone takes over a minute of the station's clock";
    ASSERT_EQ(saved.size(), 3) << lastStatus().toStdString() << "\n" << logs.join("\n").toStdString();
    EXPECT_EQ(endedForNotAnswering(), ended) << "no worker ended";
    EXPECT_EQ(t->_workerTask->pid(), pid);
    QStringList names;
    for (const QString& p : saved) names << QFileInfo(p).fileName();
    const QString first = names[0].left(names[0].lastIndexOf(u'.'));
    EXPECT_EQ(names[0], first + ".CR3");
    EXPECT_EQ(names[1], first + ".JPG");
    QFile r(saved[0]), j(saved[2]), source(raw), smallSource(small);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly) && j.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly) &&
                smallSource.open(QIODevice::ReadOnly));
    EXPECT_TRUE(r.readAll() == source.readAll()) << "whole";
    EXPECT_TRUE(j.readAll() == smallSource.readAll()) << "the frame behind it";
    for (const QString& p : saved) EXPECT_TRUE(p.startsWith(target + "/Anna/")) << p.toStdString();
    EXPECT_EQ(leftInRoot(), QStringList());
  }
}

// The camera stops sending the same frame to two workers in a row (each
// ended for not answering): the station does not fetch it a third time, says
// which frame it could not bring in and why, and the frame shot behind it
// comes in.
TEST_F(FilingEndToEnd, AFrameWhoseTransferStallsTwiceIsNotFetchedAgainInALoop) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    alerts.clear();
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    ASSERT_TRUE(simcam({"delay", "EdsDownload", "600", "n=2"}));
    const qsizetype delayed = cameraTrace().count("EdsDownload delayed");
    const qsizetype ended = endedForNotAnswering();
    ASSERT_TRUE(simcam({"shoot", "count=2"}));
    QString stuck;
    for (int stall = 1; stall <= 2; ++stall) {
      SCOPED_TRACE(stall);
      ASSERT_TRUE(waitUntil([&] { return cameraTrace().count("EdsDownload delayed") == delayed + stall; }));
      ASSERT_TRUE(waitUntil([&] { return t->_frameInDownload.has_value(); }));
      if (stuck.isEmpty()) stuck = t->_frameInDownload->name;
      EXPECT_EQ(t->_frameInDownload->name, stuck);
      clock.advance(2);   // asked
      clock.advance(20);  // not answered, nothing moved
      EXPECT_EQ(endedForNotAnswering(), ended + stall);
      ASSERT_TRUE(waitUntil([&] { return !t->hasWorkerTask(); })) << "its end handled";
      clock.advance(2);  // the reconnect cadence
    }
    ASSERT_EQ(alerts.size(), 1) << alerts.join("\n").toStdString();
    EXPECT_TRUE(alerts[0].startsWith("Photo Not Brought In|" + stuck +
                                     " could not be brought in: the camera stopped sending it twice"))
        << alerts[0].toStdString();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1 && t->_watching; })) << lastStatus().toStdString();
    EXPECT_TRUE(logged("[Orvanta][CAMERA] " + stuck + QStringLiteral(" was left with the camera%1: its transfer stalled twice")
                                                          .arg(card ? " (its card holds it)" : "")))
        << logs.join("\n").toStdString();
    if (card)
      EXPECT_TRUE(logs.filter(QStringLiteral("stayed on the camera's card and never reached this station (%1)").arg(stuck))
                      .size() > 0)
          << "named in the card notice";
    EXPECT_EQ(cameraTrace().count("EdsDownload delayed"), delayed + 2) << "not asked for a third time";
    EXPECT_EQ(endedForNotAnswering(), ended + 2);
    ASSERT_TRUE(simcam({"status"}));
    EXPECT_EQ(cameraStatus("frames_pending"), card ? "0" : "1") << "without a card the camera keeps it";
    EXPECT_EQ(cameraStatus("frames_lost"), "0");
    ASSERT_TRUE(simcam({"release_delays"}));
    t->_framesLeftWithCamera.clear();  // the next round's frame of that name is another
    t->_frameStalls.clear();
  }
}

// The photographer shoots while a connect drains what the camera still held:
// the shutter is taken (with a card and without) and the frame is filed, or
// named with the frames the card keeps.
TEST_F(FilingEndToEnd, AFrameShotDuringAConnectsReplayIsFiledOrNamed) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(startOver(card));
    ASSERT_TRUE(simcam({"reset"}));
    ASSERT_TRUE(simcam({"card", card ? "insert" : "none"}));
    // The station knows the card: it filed a frame from it.
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    ASSERT_TRUE(simcam({"shoot"}));
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1; })) << lastStatus().toStdString();
    t->disconnectCamera();
    ASSERT_TRUE(waitUntil([&] { return !t->anyWorkerRunning(); }));
    clock.advance(0.5);
    ASSERT_TRUE(simcam({"set", "replay_card_frames=1", "replay_spacing_ms=300"}));
    ASSERT_TRUE(simcam({"shoot", "count=3"}));  // nobody connected: waiting for the next session
    const qsizetype before = announced();
    t->connectCamera();
    ASSERT_TRUE(waitUntil([&] { return announced() > before; })) << "the drain has begun";
    ASSERT_FALSE(t->_cameraConnected);
    ASSERT_TRUE(simcam({"shoot"})) << "the shutter is taken during the connect";
    ASSERT_TRUE(waitUntil([&] { return t->_cameraConnected && t->_watching; })) << lastStatus().toStdString();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == (card ? 2 : 5); })) << lastStatus().toStdString();
    ASSERT_TRUE(workerReadItsCommands());
    EXPECT_EQ(saved.size(), card ? 2 : 5);
    if (card)
      EXPECT_TRUE(logged("[Orvanta][CAMERA] 3 photos stayed on the camera's card and never reached this station "
                         "(IMG_0002.JPG, IMG_0003.JPG, IMG_0004.JPG): Import Folders… brings them in from the card"))
          << logs.join("\n").toStdString();
    ASSERT_TRUE(simcam({"status"}));
    EXPECT_EQ(cameraStatus("frames_pending"), "0");
    EXPECT_EQ(cameraStatus("frames_lost"), "0");
    EXPECT_EQ(leftInRoot(), QStringList());
  }
}

}  // namespace
