// The real worker and the simulated camera: a shot lands numbered in the
// selected person's folder.
#include "../connection/simcam_cli.h"
#include "filing_tether_fixture.h"

#include <QDir>
#include <QFile>
#include <csignal>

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
// folder, before it reported it: the photo is filed at once, and the camera's
// offer of the frame at the next connect (dismissed with a card, saved again
// without one) never files the same bytes twice.
TEST_F(FilingEndToEnd, APhotoAKilledWorkerNeverReportedIsFiledOnce) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    if (t->workerRunning()) t->disconnectCamera();
    ASSERT_TRUE(waitUntil([&] { return !t->workerRunning(); }));
    saved.clear();
    ASSERT_TRUE(simcam({"card", card ? "insert" : "none"}));
    ASSERT_TRUE(simcam({"delay", "EdsDownloadComplete", "30"}));
    ASSERT_TRUE(connectAndWatchRealWorker()) << lastStatus().toStdString();
    ASSERT_TRUE(simcam({"shoot"}));
    const QString name = card ? "IMG_0001.JPG" : "IMG_0002.JPG";
    ASSERT_TRUE(waitUntil([&] { return cameraTrace().count("EdsDownloadComplete delayed") == (card ? 1 : 2); }));
    ASSERT_TRUE(QFileInfo::exists(target + "/" + name));
    ASSERT_TRUE(killWorkerAndReconnect()) << lastStatus().toStdString();
    ASSERT_TRUE(waitUntil([&] { return saved.size() == 1 && leftInRoot().isEmpty(); }))
        << lastStatus().toStdString() << " " << leftInRoot().join(", ").toStdString();
    EXPECT_TRUE(saved[0].startsWith(target + "/Recovered from camera/")) << saved[0].toStdString();
    // The camera's offer of the frame at the connect has been dealt with.
    ASSERT_TRUE(waitUntil([&] { return simcam({"status"}) && cameraStatus("frames_pending") == "0"; }));
    EXPECT_EQ(saved.size(), 1);
  }
  EXPECT_EQ(QDir(target + "/Recovered from camera").entryList(QDir::Files).size(), 2);
}

}  // namespace
