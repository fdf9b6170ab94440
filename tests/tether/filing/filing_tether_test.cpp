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

}  // namespace
