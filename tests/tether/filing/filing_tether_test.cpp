// The worker's lines from a fake worker end as numbered files.
#include "filing_tether_fixture.h"

#include <QFile>
#include <algorithm>

#include "base/field_log.h"

using namespace filing_tether;

namespace {

TEST_F(FilingBehindTether, DownloadedLinesFileIntoTheSelectedPersonsFolder) {
  wire();
  connectAndWatch();
  ASSERT_TRUE(t->_watching);
  app.counter = "7";
  feed("DOWNLOADED|" + s(orvanta_proto_escape(shoot("IMG_0001.JPG"))));
  feed("DOWNLOADED|" + s(orvanta_proto_escape(shoot("IMG_0002.JPG"))));
  queues.drain();
  EXPECT_TRUE(QFileInfo(target + "/Anna/Anna_0007.JPG").isFile());
  EXPECT_TRUE(QFileInfo(target + "/Anna/Anna_0008.JPG").isFile());
  EXPECT_EQ(app.rows[0][2], "2");
  EXPECT_EQ(saved.size(), 2);
}

TEST_F(FilingBehindTether, RecoveredLinesCountPerConnection) {
  wire();
  connectAndWatch();
  feed("RECOVERED|" + s(orvanta_proto_escape(shoot("IMG_0001.JPG"))));
  queues.drain();
  EXPECT_EQ(t->_recoveredThisConnect, 1);
  EXPECT_TRUE(QFileInfo(target + "/Recovered from camera/Recovered from camera_0001.JPG").isFile());
  feed("CARD|present=1");
  EXPECT_EQ(t->_recoveredThisConnect, 0);
}

TEST_F(FilingBehindTether, UnusableTargetIdlesTheWorkerOnce) {
  wire();
  connectAndWatch();
  QString a = shoot("IMG_0001.JPG"), b = shoot("IMG_0002.JPG");
  QString kept = target;
  app.target = target + "/gone";
  target = app.target;  // the connection sees the same missing target
  feed("DOWNLOADED|" + s(orvanta_proto_escape(a)));
  feed("DOWNLOADED|" + s(orvanta_proto_escape(b)));
  queues.drain();
  auto sent = commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUMP_IDLE"), 1);
  EXPECT_FALSE(t->_watching);
  EXPECT_EQ(app.sheets.size(), 1u);
  EXPECT_TRUE(QFileInfo(a).isFile() && QFileInfo(b).isFile());
  EXPECT_TRUE(saved.isEmpty());
  (void)kept;
}

// A small target drive fills during a burst: the worker cannot write and
// capture pauses as "drive full". Once space is freed, the 15 s look at the
// target finds it usable and the camera is told to download again.
TEST_F(FilingBehindTether, CaptureResumesOnceAFullTargetDriveHasRoomAgain) {
  quint64 freeBytes = 2ull << 30;
  space = [&](const std::string&) { return std::optional(orvanta::tether::VolumeSpace{freeBytes, 4ull << 30}); };
  wire();
  connectAndWatch();
  feed("DOWNLOADED|" + s(orvanta_proto_escape(shoot("IMG_0001.JPG"))));
  queues.drain();
  ASSERT_TRUE(QFileInfo(target + "/Anna/Anna_0001.JPG").isFile());

  freeBytes = 40ull << 20;  // the drive is full
  feed("ERROR|Camera download failed: IMG_0002.JPG err=0x0000E006");
  queues.drain();
  EXPECT_EQ(commands(), std::vector<std::string>{"PUMP_IDLE"});
  EXPECT_FALSE(t->_watching);
  EXPECT_EQ(filing->targetProblems()._targetDirState, 5);

  queues.fireLater();  // still full
  queues.drain();
  EXPECT_TRUE(commands().empty());

  freeBytes = 2ull << 30;  // photos deleted from the drive
  queues.fireLater();
  queues.drain();
  EXPECT_EQ(commands(), (std::vector<std::string>{"SET_DOWNLOAD_DIR|" + s(orvanta_proto_escape(target)), "PUMP_ACTIVE"}));
  feed("PUMP_ACTIVE_READY|OK");
  EXPECT_TRUE(t->_watching);
  EXPECT_EQ(filing->targetProblems()._targetDirState, 1);

  feed("DOWNLOADED|" + s(orvanta_proto_escape(shoot("IMG_0002.JPG"))));
  queues.drain();
  EXPECT_TRUE(QFileInfo(target + "/Anna/Anna_0002.JPG").isFile());
}

}  // namespace

namespace {
QString fieldLogText() {
  orvanta_field_log_flush();
  QFile f(QString::fromStdString(orvanta_field_log_path()));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
bool statusShown(const FilingFakeApp& app, const QString& text) {
  return std::any_of(app.statuses.begin(), app.statuses.end(), [&](const auto& s) { return s.text == text; });
}
}  // namespace

// The target drive fills: a photo the worker got in is refused by filing and
// stays in the target's root, and capture pauses; a frame shot meanwhile stays
// with the camera. When the folder check finds the drive usable again the
// station says so and asks the camera for what it kept, as at a connect that
// saves every frame it holds. Each frame goes to whom it was for: the
// refused photo and the frame announced while paused to Anna, selected then,
// numbered in her run; a frame new in that connect's replay was shot since,
// for Ben, selected now; only what the station never saw announced is a
// recovered photo.
TEST_F(FilingBehindTether, ResumingCaptureBringsInWhatThePauseLeftBehind) {
  quint64 freeBytes = 2ull << 30;
  space = [&](const std::string&) { return std::optional(orvanta::tether::VolumeSpace{freeBytes, 4ull << 30}); };
  wire();
  connectAndWatch();
  auto announce = [&](int id, const QString& path) {
    feed("CAPTURE_EVENT|event=0x00000208|id=" + std::to_string(id) + "|name=" + s(QFileInfo(path).fileName()) +
         "|size=" + std::to_string(QFileInfo(path).size()));
  };
  freeBytes = 100ull << 20;
  const QString refused = shoot("IMG_0001.JPG");
  announce(1, refused);
  feed("DOWNLOADED|" + s(orvanta_proto_escape(refused)));
  queues.drain();
  ASSERT_TRUE(QFileInfo(refused).isFile());
  filing->targetProblems().handleTargetUnavailable(5);  // the folder check's verdict
  queues.drain();
  EXPECT_EQ(commands(), std::vector<std::string>{"PUMP_IDLE"});
  feed("PUMP_IDLE_READY|OK");
  const QString held = target + "/IMG_0002.JPG";  // where the rescue puts it
  filing_test::writeFile(s(held), "held");
  announce(2, held);
  ::unlink(s(held).c_str());  // still with the camera
  feed("WARN|CAPTURE_IGNORED_NOT_WATCHING|Start Watching is not active. Transfer left with the camera without "
       "download.");

  app.selected = 1;  // Ben
  freeBytes = 2ull << 30;
  filing->targetProblems()._targetDirState = 1;  // the folder check again, which then resumes
  filing->targetProblems()._targetWritableState = 1;
  filing->targetProblems().clearTargetUnavailableAndResume();
  queues.drain();
  EXPECT_TRUE(fieldLogText().contains("[Orvanta] Target Folder takes photos again — capture resumes"));
  EXPECT_TRUE(statusShown(app, "The Target Folder is back — capture resumed."));
  EXPECT_TRUE(statusShown(app, "Bringing in the photos the camera held — the Target Folder is back."));
  EXPECT_FALSE(QFileInfo::exists(refused));
  EXPECT_TRUE(QFileInfo(target + "/Anna/Anna_0001.JPG").isFile());

  // The session starts again; its connect asks for every frame the camera holds.
  EXPECT_EQ(commands(), std::vector<std::string>{"QUIT"});
  clock.advance(1.8);
  ASSERT_EQ(launcher.children.size(), 2u);
  feed("READY|OK");
  EXPECT_EQ(commands(), std::vector<std::string>{"CONNECT|both|exp=0|rescue=1"});
  feed("CARD|present=0");
  filing_test::writeFile(s(held), "held");
  announce(1, held);
  feed("RECOVERED|" + s(orvanta_proto_escape(held)));
  const QString since = shoot("IMG_0003.JPG");
  announce(2, since);
  feed("RECOVERED|" + s(orvanta_proto_escape(since)));
  feed("RECOVERED|" + s(orvanta_proto_escape(shoot("IMG_0099.JPG"))));  // never announced to this station
  feed("CONNECTED|OK");
  queues.drain();
  EXPECT_EQ(filing_test::readFile(s(target + "/Anna/Anna_0002.JPG")), "held");
  EXPECT_TRUE(QFileInfo(target + "/Ben/Ben_0003.JPG").isFile());
  EXPECT_TRUE(QFileInfo(target + "/Recovered from camera/Recovered from camera_0004.JPG").isFile());
  EXPECT_EQ(app.rows.size(), 3u) << "a row for the recovered photos only";
  EXPECT_EQ(app.rows[0][2], "2");
  EXPECT_TRUE(t->_watching);
}

// Nothing was kept back: resuming only starts watching again.
TEST_F(FilingBehindTether, ResumingWithNothingHeldOnlyWatchesAgain) {
  wire();
  connectAndWatch();
  filing->targetProblems().handleTargetUnavailable(4);
  queues.drain();
  EXPECT_EQ(commands(), std::vector<std::string>{"PUMP_IDLE"});
  filing->targetProblems()._targetDirState = 1;
  filing->targetProblems().clearTargetUnavailableAndResume();
  queues.drain();
  EXPECT_EQ(commands(), (std::vector<std::string>{"SET_DOWNLOAD_DIR|" + s(orvanta_proto_escape(target)), "PUMP_ACTIVE"}));
  EXPECT_EQ(app.lastStatus(), "The Target Folder is back — capture resumed.");
}
