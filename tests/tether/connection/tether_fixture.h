/*
 * Builds a camera connection whose surroundings are all in the test's hands: files in a temporary
 * folder, a manual clock as main executor, and by default a fake launcher and process table. Hooks
 * record what the connection asks of the application in plain fields, and answer its questions
 * from other fields that a test may change at any time. A test usually calls connectCamera, feeds
 * worker lines, advances the clock and then reads the records. SetUp already builds a connection;
 * a derived fixture that swaps in real parts sets its pointers afterwards and calls make() again.
 */
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tether/connection/tether.h"
#include "tether_fakes.h"

// The camera connection with a fake launcher, a fake process table, a manual
// clock and hooks that record what the rest of the application was asked.
class TetherTest : public ::testing::Test {
 public:
  // One setStatus call, kept in order in statuses.
  struct Shown {
    QString text;
    QString kind;
  };

  void SetUp() override {
    // The executor is in place before make() builds the connection, so nothing is scheduled on
    // another one.
    orvanta::setMainExecutorForTesting(&clock);
    root = QString::fromStdString(orvanta::test::makeTempDir("tether"));
    QDir().mkpath(root + "/libexec/orvanta-tether");
    QDir().mkpath(root + "/lib");
    paths.workerProgram = root + "/libexec/orvanta-tether/orvanta_cpp_worker";
    // A placeholder script: the fake launcher never runs it, so it only has to exist and be
    // executable.
    writeExecutable(paths.workerProgram);
    paths.sdkPath = root + "/lib/libedsim.so";
    QFile(paths.sdkPath).open(QIODevice::WriteOnly);
    paths.sdkFrameworkRoot = root + "/lib";
    // Only the path is set; the folder is not created here.
    paths.unsetDownloadFolder = root + "/tmp/OrvantaTether-unset";
    target = root + "/Target";
    QDir().mkpath(target);
    prefs = std::make_unique<OrvantaPreferences>(root + "/prefs.json");
    make();
  }

  void TearDown() override {
    // The connection goes first, while the clock is still installed. Its hooks also write to
    // fields declared after t, which would be destroyed before it if this were left to the
    // fixture's destructor.
    t.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  static void writeExecutable(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Builds the connection anew from the current paths, prefs and launcher choice. The new one is
  // constructed before the old one is destroyed, so for a moment both exist. The hooks read the
  // fields when called, so changing rows or folderState needs no new make().
  void make() {
    OrvantaTetherHooks h;
    h.setStatus = [this](const QString& text, const QString& kind) { statuses.push_back({text, kind}); };
    h.showAlert = [this](const QString& title, const QString& message) { alerts.push_back(title + "|" + message); };
    h.showSheetWithTitle = [this](const QString& title, const QString&) {
      sheets.push_back(title);
      // What happens while the modal sheet is open.
      if (whileSheetIsOpen) std::exchange(whileSheetIsOpen, {})();
    };
    h.stopModal = [this](int code) { modalStops.push_back(code); };
    h.fieldLog = [this](const QString& m) { logs.push_back(m); };
    h.targetDir = [this] { return target; };
    h.targetFolderState = [this] { return folderState; };
    h.measureTargetFolderState = [this] { return measuredFolderState; };
    h.verifyFolderWritability = [this] { ++writabilityChecks; };
    h.rowCount = [this] { return rows; };
    h.selectSavedOrFirstCSVRow = [this] { ++rowSelections; };
    h.targetFreeBytes = [this] { return freeBytes; };
    h.handleTargetUnavailable = [this](int state) { unavailable.push_back(state); };
    h.selectedSaveModeLower = [this] { return saveMode; };
    // The prefix keeps both kinds in one list, so a test can check their order too: "D:/t/a.jpg"
    // is a download, "R:/t/a.jpg" a recovered photo.
    h.handleDownloadedPath = [this](const QString& p, bool recovered) {
      filed.push_back((recovered ? QStringLiteral("R:") : QStringLiteral("D:")) + p);
    };
    h.notePhotoAnnouncedAt = [this](double) { ++announced; };
    h.notePhotoSettledAt = [this](double) { ++settled; };
    h.resetPhotosOwed = [this] { ++owedResets; };
    h.photosOwed = [this] { return owed; };
    h.armOpenWatchdog = [this] { ++watchdogArms; };
    h.disarmOpenWatchdog = [this] { ++watchdogDisarms; };
    h.noteDaemonCpuFromOpenWatch = [this](const QString& l) { openWatch.push_back(l); };
    h.usbWatchArmed = [this] { return usbArmed; };
    h.usbSeenCanonOnce = [this] { return usbSeen; };
    h.usbCanonPresent = [this] { return usbPresent; };
    h.stageFreshWorkerForCameraReturn = [this] { ++stagings; };
    // Notes how many left-over frames had been handed on by now, so a test can tell whether they
    // came before or after the listing.
    h.cardFilesListed = [this](const std::vector<OrvantaCardFile>& l) {
      listed = l;
      leftOnCardAtListing = leftOnCard.size();
      return cardOnly;
    };
    h.framesLeftOnCard = [this](const std::vector<OrvantaCardFile>& l) {
      leftOnCard.insert(leftOnCard.end(), l.begin(), l.end());
    };
    // Records how many card notices were in the log at this moment, which shows whether the
    // notices came before this call.
    h.cardFramesTold = [this] { toldWithNotices.push_back(logs.filter(QStringLiteral("stayed on the camera's card")).size()); };
    h.workersStopped = [this] { ++workersStopped; };
    // For example, name IMG_1.JPG with size 100, in a connect and while watching, gives "IMG_1.JPG
    // 100 in a connect watching".
    h.photoAnnounced = [this](const QString& name, quint64 size, bool inConnect, bool rescue, bool watching) {
      announcedFrames << QStringLiteral("%1 %2%3%4%5")
                             .arg(name)
                             .arg(size)
                             .arg(inConnect ? " in a connect" : "", rescue ? " rescue" : "", watching ? " watching" : "");
    };
    // A real launcher or table wins when its pointer is set. The choice is made once, here, so
    // setting a pointer later changes nothing until the next make().
    t = std::make_unique<OrvantaTether>(h, paths, realLauncher ? *realLauncher : static_cast<orvanta::ProcessLauncher&>(launcher),
                                       realTable ? *realTable : static_cast<OrvantaWorkerProcessTable&>(procs), *prefs);
  }

  // The worker launched last. There must have been a launch through the fake launcher; with
  // realLauncher set, its list of children stays empty.
  FakeChild& worker() { return launcher.last(); }
  void feed(const std::string& line) { worker().deliverLine(line); }
  // Reading also forgets: a second call returns only what was written in between.
  std::vector<std::string> commands() { return worker().takeCommands(); }
  QString lastStatus() const { return statuses.empty() ? QString() : statuses.back().text; }
  QString lastKind() const { return statuses.empty() ? QString() : statuses.back().kind; }
  bool logged(const QString& m) const { return logs.contains(m); }

  // A worker that answered READY|OK to a connect request, with CONNECT sent.
  void connectToReadyWorker() {
    // CONNECT stays in the fake worker's buffer, so the test can still read it with commands().
    t->connectCamera();
    feed("READY|OK");
  }
  // A connected camera, watching the target folder.
  void connectAndWatch() {
    connectToReadyWorker();
    feed("CONNECTED|OK");
    feed("PUMP_ACTIVE_READY|OK");
    // Throws away the commands of the connect itself, so that the test sees only those it causes.
    commands();
  }

  // The clock, the fakes and prefs are declared before t because the connection is built on them
  // and must not outlive them.
  orvanta::ManualExecutor clock;
  FakeLauncher launcher;
  orvanta::ProcessLauncher* realLauncher = nullptr;  // set for tests over real pipes
  OrvantaWorkerProcessTable* realTable = nullptr;
  FakeProcessTable procs;
  std::unique_ptr<OrvantaPreferences> prefs;
  OrvantaTetherPaths paths;
  std::unique_ptr<OrvantaTether> t;
  QString root;

  QString target;
  int folderState = 1;
  int measuredFolderState = 1;  // the target looked at now
  int rows = 3;
  // Empty until a test gives a number.
  std::optional<qint64> freeBytes;
  QString saveMode = QStringLiteral("both");
  bool owed = false;
  bool usbArmed = false, usbSeen = false, usbPresent = false;

  std::vector<Shown> statuses;
  QStringList alerts, sheets, logs, filed, openWatch;
  std::function<void()> whileSheetIsOpen;
  QStringList announcedFrames;  // "<camera name> <size>[ in a connect][ rescue][ watching]"
  std::vector<int> modalStops, unavailable;
  int writabilityChecks = 0, rowSelections = 0, announced = 0, settled = 0, owedResets = 0;
  int watchdogArms = 0, watchdogDisarms = 0, stagings = 0, workersStopped = 0;
  std::vector<OrvantaCardFile> listed;  // the last card listing handed on
  std::vector<OrvantaCardFile> leftOnCard;  // what the drains left on the card, handed on
  size_t leftOnCardAtListing = 0;           // how much of it before the last listing
  QStringList cardOnly;                 // what filing answers for it
  std::vector<qsizetype> toldWithNotices;  // per cardFramesTold: card notices logged by then
};
