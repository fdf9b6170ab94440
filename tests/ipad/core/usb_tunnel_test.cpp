// The USB tunnel against the fake usbmuxd, relaying to a share on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "base/field_log.h"
#include "bplist.h"
#include "child_wait.h"
#include "fake_usbmuxd.h"
#include "ipad/core/usb_tunnel.h"
#include "share_fixture.h"
#include "field_log_lines.h"

using namespace orvanta::test;

namespace {


// Joins a fake usbmuxd on a socket in a temporary directory, a share on loopback, and a tunnel
// object between them. Time is moved by hand, so a test first waits until a thread sleeps for a
// known length and then advances past it. That makes retries happen at chosen moments and lets a
// test prove that nothing happened before them.
class Tunnel : public ShareFixture {
 protected:
  // Lines of this test only (a process may run several).
  int logged(const std::string& text) { return orvanta::test::fieldLogLinesWith(text) - (baseline.count(text) ? baseline[text] : 0); }
  // The log counts are taken before the tunnel exists, so lines from earlier tests in this process
  // are subtracted by logged(). The fake has to be listening on muxPath before a test starts
  // relaying.
  void SetUp() override {
    ShareFixture::SetUp();
    for (const char* t : {"[Orvanta][IPAD]", "linked by USB", "[Orvanta][IPAD] 1 iPad device linked by USB",
                          "[Orvanta][IPAD] 0 iPad devices linked by USB"})
      baseline[t] = orvanta::test::fieldLogLinesWith(t);
    muxPath = makeTempDir("mux") + "/usbmuxd";
    mux = std::make_unique<FakeUsbmuxd>(muxPath);
    usb = OrvantaIPadUSB::create(muxPath, 47816, 3, main.deliver(), time);
    usb->setOnChange([this] { ++changes; });
  }
  void TearDown() override {
    // All tunnel threads have to end while the fake and the clock still exist, since those threads
    // may be waiting on either. The tunnel is dropped before the fake for the same reason.
    finish();
    usb.reset();
    mux.reset();
    ShareFixture::TearDown();
  }
  // Stops, and lets every thread of the tunnel see it and end.
  void finish() {
    usb->stop();
    ASSERT_TRUE(waitUntil([&] {
      // Time is moved on at each poll, not once, because a thread may go to sleep after an advance
      // and would then wait forever. Three seconds covers the longest sleep these tests wait for.
      time->advance(3);
      return usb->state()->threads == 0;
    }, 10)) << usb->state()->threads << " threads still running";
  }
  // The device thread has opened its spare tunnels and waits.
  void sparesOpen(int connects) {
    // The number is the total of connects since the fake was made, refused and closed ones
    // included, not the number open now. It is awaited before the sleeper because a sleep that an
    // advance has just ended can still be registered for a moment.
    ASSERT_TRUE(mux->waitForConnects(connects));
    // A sleep of 0.2 s marks the end of a round of the device thread. The next advance of 0.2 then
    // wakes it for another look.
    ASSERT_TRUE(time->waitForSleeper(0.2));
  }
  std::size_t devices() {
    std::lock_guard<std::mutex> l(usb->state()->lock);
    return usb->state()->devices.size();
  }

  std::string muxPath;
  std::unique_ptr<FakeUsbmuxd> mux;
  std::shared_ptr<OrvantaIPadUSB> usb;
  int changes = 0;
  std::map<std::string, int> baseline;
};

TEST_F(Tunnel, AnAttachedIPadGetsThreeSpareTunnelsAndOneInUseOpensAFourth) {
  start();
  usb->relayToLocalPort(share->port());
  usb->relayToLocalPort(share->port());  // once running, only the port changes
  ASSERT_TRUE(mux->waitForListens(1));
  ASSERT_TRUE(mux->attach(7));
  sparesOpen(3);
  EXPECT_EQ(usb->openConnections(), 3u);
  // In hexadecimal 47816 is BA C8, and swapped it is C8 BA, which is 200 * 256 + 186 = 51386.
  for (const auto& c : mux->connectsSeen()) {
    EXPECT_EQ(c.device, 7);
    EXPECT_EQ(c.port, 51386) << "47816 with its bytes swapped";
    EXPECT_EQ(c.client, "OrvantaPhotoTether");
  }
  // Three tunnels to one iPad still count as one linked device and one change.
  ASSERT_TRUE(main.runUntil([&] { return usb->linkedCount() == 1 && changes == 1; }));
  EXPECT_EQ(logged("[Orvanta][IPAD] 1 iPad device linked by USB"), 1);

  // The iPad sends a request through one: it reaches the share.
  IPadClient ipad = IPadClient::adopt(mux->takeTunnel());
  auto hello = ipad.send(IPadClient::get("/v1/hello"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  // The clock has not moved since the spares were opened, so the device thread is still asleep
  // although one tunnel is now in use.
  EXPECT_EQ(mux->connects(), 3) << "no new tunnel before the device thread looks again";
  time->advance(0.2);
  sparesOpen(4);
  EXPECT_EQ(usb->openConnections(), 4u);

  // A tunnel the iPad closes unused frees its place too.
  ::close(mux->takeTunnel());
  // The close is noticed by another thread in real time, hence the wait. One tunnel in use and two
  // spares remain, which makes 3.
  ASSERT_TRUE(waitUntil([&] { return usb->openConnections() == 3; }, 10));
  time->advance(0.2);
  // Five connects in all by now: three at first, one for the tunnel in use and one for the closed
  // spare. Four of them are open.
  sparesOpen(5);
  EXPECT_EQ(mux->listens(), 1) << "one listen thread";

  usb->relayToLocalPort(0);
  ASSERT_TRUE(waitUntil([&] { return usb->openConnections() == 0; }, 10)) << "stop ends every tunnel";
  EXPECT_TRUE(ipad.closedWithin(10));
  ASSERT_TRUE(main.runUntil([&] { return usb->linkedCount() == 0 && changes == 2; }));
  EXPECT_EQ(logged("[Orvanta][IPAD] 0 iPad devices linked by USB"), 1);
}

TEST_F(Tunnel, NetworkIPadsAreIgnoredAndOnesWithoutPropertiesAreTakenAsUSB) {
  start();
  usb->relayToLocalPort(share->port());
  ASSERT_TRUE(mux->attach(8, std::string("Network")));
  ASSERT_TRUE(mux->attach(9, std::nullopt));
  ASSERT_TRUE(mux->attach(9));  // known ids are skipped
  // Exactly three connects are expected for three Attached messages. The ids checked below show
  // that they all belong to device 9.
  sparesOpen(3);
  for (const auto& c : mux->connectsSeen()) EXPECT_EQ(c.device, 9);
  EXPECT_EQ(devices(), 1u);
  // A Detached of an unknown id still asks, and nothing changes.
  ASSERT_TRUE(main.runUntil([&] { return changes == 1; }));
  // The unknown id goes first and the known one second on the same connection, so the change that
  // follows comes after both reports were sent. Running what is still delivered afterwards would
  // show a surplus change.
  ASSERT_TRUE(mux->detach(42));
  ASSERT_TRUE(mux->detach(9));
  ASSERT_TRUE(main.runUntil([&] { return changes == 2; }));
  main.runDelivered();
  EXPECT_EQ(changes, 2) << "the unknown id's report changed nothing";
  EXPECT_EQ(usb->linkedCount(), 0u);
  // The count goes from 0 to 1 and back to 0. The shared part of both log lines is searched for,
  // so a repeated line of either kind would raise the total above 2.
  EXPECT_EQ(logged("linked by USB"), 2) << "one line per change of the count";
}

TEST_F(Tunnel, ARefusedConnectShowsNotLinkedAndIsTriedAgainAfterTwoSeconds) {
  start();
  mux->answerConnectsWith(3);
  usb->relayToLocalPort(share->port());
  ASSERT_TRUE(mux->attach(7));
  ASSERT_TRUE(mux->waitForConnects(1));
  // The 2 s sleep shows that the refusal has been handled, so the zero counts below are results
  // and not just the state before the answer came.
  ASSERT_TRUE(time->waitForSleeper(2));
  EXPECT_EQ(usb->linkedCount(), 0u);
  EXPECT_EQ(usb->openConnections(), 0u);
  // The answer has to change before time moves, or the retry could be refused as well.
  mux->answerConnectsWith(0);
  EXPECT_EQ(mux->connects(), 1);
  time->advance(2);
  // One refused connect and three successful ones make 4.
  sparesOpen(4);
  ASSERT_TRUE(main.runUntil([&] { return usb->linkedCount() == 1; }));
}

TEST_F(Tunnel, ABrokenLengthEndsTheListenConnectionWhichOpensAgainAfterTwoSeconds) {
  start();
  usb->relayToLocalPort(share->port());
  int listens = 1;
  // A length of 8 is less than the 16-byte header it has to include, and 1048577 is one byte more
  // than 1 MiB.
  for (uint32_t length : {8u, 1048577u}) {
    ASSERT_TRUE(mux->waitForListens(listens));
    ASSERT_TRUE(mux->sendBrokenLength(length));
    ASSERT_TRUE(time->waitForSleeper(2)) << length;
    EXPECT_EQ(mux->listens(), listens) << "not before 2 s";
    time->advance(2);
    ASSERT_TRUE(mux->waitForListens(++listens)) << length;
  }
}

TEST_F(Tunnel, AnUnreadableMessageEndsTheListenConnectionAndTheFirstIsLogged) {
  start();
  usb->relayToLocalPort(share->port());
  // Built by count, because a "\0" literal converted to a string would end at once and come out
  // empty.
  const std::string nul(1, '\0');
  BinaryPlist nulKey;
  const auto nulTop = nulKey.dict();
  const auto nulName = nulKey.ascii("Message" + nul + "Type");
  nulKey.set(nulTop, nulName, nulKey.ascii("Attached"));
  BinaryPlist deep;
  const auto deepTop = deep.dict();
  std::size_t outer = deep.array();
  deep.set(deepTop, deep.ascii("a"), outer);
  // One outer array, 60,000 inner ones, the dictionary and its key make 60,003 objects, which
  // still fit the 2-byte references that BinaryPlist writes.
  for (int i = 0; i < 60000; ++i) {
    const auto inner = deep.array();
    deep.push(outer, inner);
    outer = inner;
  }
  const std::string payloads[] = {
      "<plist version=\"1.0\"><dict><key>MessageType</key><string>A" + nul + "B</string></dict></plist>",
      nulKey.bytes(nulTop),
      deep.bytes(deepTop),
  };
  int listens = 1;
  // Each payload has to cost exactly one connection: the listen count goes from 1 to 4 over the
  // three rounds.
  for (const auto& payload : payloads) {
    ASSERT_TRUE(mux->waitForListens(listens));
    ASSERT_TRUE(mux->sendPayload(payload));
    ASSERT_TRUE(time->waitForSleeper(2)) << "message " << listens;
    time->advance(2);
    ASSERT_TRUE(mux->waitForListens(++listens));
  }
  // The connection opened again reads messages as before.
  ASSERT_TRUE(mux->attach(7));
  sparesOpen(3);
  EXPECT_EQ(logged("[Orvanta][IPAD] usbmuxd sent a message that cannot be read (a NUL inside a text or key); "
                   "its connection is closed"),
            1);
  // The shorter text matches a line with any reason, so a count of 1 shows that the second and
  // third payloads added none.
  EXPECT_EQ(logged("usbmuxd sent a message that cannot be read"), 1) << "only the first is logged";
}

TEST_F(Tunnel, ADeviceIdBeyondAnIntIsIgnoredNotCutToAnother) {
  start();
  usb->relayToLocalPort(share->port());
  ASSERT_TRUE(mux->attach(4294967303));  // 2^32 + 7
  // Attached after the oversized id to give the test something to wait for. Once device 9 has its
  // spares, the three connects seen must all be its own.
  ASSERT_TRUE(mux->attach(9));
  sparesOpen(3);
  for (const auto& c : mux->connectsSeen()) EXPECT_EQ(c.device, 9);
  EXPECT_EQ(devices(), 1u);
}

TEST_F(Tunnel, WithoutUsbmuxdNothingIsLinkedAndNothingIsLogged) {
  // With the fake gone before relaying starts, there is nobody to answer at the socket path.
  mux.reset();
  start();
  usb->relayToLocalPort(share->port());
  ASSERT_TRUE(time->waitForSleeper(3));
  time->advance(3);
  ASSERT_TRUE(time->waitForSleeper(3)) << "it tries again every 3 s";
  EXPECT_EQ(usb->linkedCount(), 0u);
  EXPECT_EQ(usb->openConnections(), 0u);
  main.runDelivered();
  EXPECT_EQ(logged("[Orvanta][IPAD]"), 0);
}

TEST_F(Tunnel, AConnectThatCompletesAfterStopIsShutAtOnce) {
  start();
  usb->relayToLocalPort(share->port());
  // Connects are held before the iPad is attached, so the first one is surely still pending when
  // stop() is called. Releasing it afterwards produces the late success this test is about.
  mux->holdConnects(true);
  ASSERT_TRUE(mux->attach(7));
  ASSERT_TRUE(mux->waitForConnects(1));
  usb->stop();
  mux->holdConnects(false);
  const int fd = mux->takeTunnel();
  ASSERT_GE(fd, 0);
  IPadClient late = IPadClient::adopt(fd);
  EXPECT_TRUE(late.closedWithin(10));
  EXPECT_EQ(usb->openConnections(), 0u);
}

}  // namespace
