// The worker's lines from a fake worker end as numbered files.
#include "filing_tether_fixture.h"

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
