// The connect sequence through the worker binary and the simulated camera.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "worker_fixture.h"

using namespace orvanta::test;

using WorkerConnect = WorkerFixture;

TEST_F(WorkerConnect, ConnectThenReconnectThenDisconnect) {
  auto& w = start({}, "camera");
  w.send("CONNECT");  // no field: the start-up destination
  ASSERT_TRUE(w.waitFor([](auto& l) { return l == "CONNECTED|OK"; }, 20));
  EXPECT_TRUE(contains(w.lines(), "SAVE_DEST|card"));
  EXPECT_TRUE(contains(w.lines(), "STATUS|Connected (card)"));
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "FILE_TYPE|jpeg"; }));
  size_t before = w.lines().size();
  w.send("CONNECT|Computer|exp=1");
  ASSERT_TRUE(w.waitFor([&](auto&) { return contains(linesSince(before), "CONNECTED|OK"); }));
  auto again = linesSince(before);
  EXPECT_TRUE(contains(again, "LOG|[CPP_WORKER] connect experiment=1"));
  EXPECT_TRUE(contains(again, "CONNECT_TIMING|open=0.00|replay_n=0|replay_s=0.00|total=0.00|already_connected=1"));
  EXPECT_TRUE(contains(again, "STATUS|Connected (disk)"));
  w.send("DIAG");
  auto d = w.waitForPrefix("DIAG|");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rfind("DIAG|connected=1|pump_enabled=1|capture_enabled=0|pump_mode=cf|downloads=0|cmd_qsize=", 0), 0u);
  w.send("DISCONNECT");
  ASSERT_TRUE(w.waitForPrefix("DISCONNECTED|OK"));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] EdsCloseSession=0x00000000"));
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("violations"), "0");
  EXPECT_EQ(simcamStatus("live_refs"), "0");
  EXPECT_EQ(simcamStatus("session_open"), "0");
}

TEST_F(WorkerConnect, AHangingOpenIsWatched) {
  ASSERT_TRUE(simcam("delay EdsOpenSession 3.4"));
  auto& w = start();
  ASSERT_TRUE(connect("disk"));
  auto watch = w.linesWithPrefix("OPEN_WATCH|");
  ASSERT_EQ(watch.size(), 1u);
  EXPECT_EQ(watch[0].rfind("OPEN_WATCH|i=1|t=3|gvfsd-gphoto2=", 0), 0u) << watch[0];
  auto daemons = w.linesWithPrefix("CONNECT_DAEMONS|");
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(daemons[0].rfind("CONNECT_DAEMONS|i=1|during_open=gvfsd-gphoto2=", 0), 0u);
  EXPECT_NE(daemons[0].find("|gvfs-gphoto2-volume-monitor="), std::string::npos);
  EXPECT_NE(daemons[0].find("|gvfsd-mtp="), std::string::npos);
  EXPECT_TRUE(quit());
}

TEST_F(WorkerConnect, ReplayedRequestsAreDrainedBeforeConnected) {
  ASSERT_TRUE(simcam("card none"));
  ASSERT_TRUE(simcam("set replay_spacing_ms=60"));
  ASSERT_TRUE(simcam("shoot count=3"));
  auto& w = start({"ORVANTA_SIMCAM_STRICT=1"});
  ASSERT_TRUE(connect("both"));
  auto all = w.lines();
  size_t replay = all.size(), connected = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind("REPLAY|", 0) == 0) replay = i;
    if (all[i] == "CONNECTED|OK") connected = i;
  }
  ASSERT_LT(replay, connected);
  EXPECT_EQ(all[replay].rfind("REPLAY|n=3|rescued=3|secs=", 0), 0u) << all[replay];
  EXPECT_EQ(w.linesWithPrefix("RECOVERED|").size(), 3u);
  auto timing = w.linesWithPrefix("CONNECT_TIMING|");
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_NE(timing[0].find("|replay_n=3|replay_s="), std::string::npos);
  EXPECT_EQ(timing[0].find("|replay_s=0.00|"), std::string::npos);
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("frames_lost"), "0");
  EXPECT_EQ(simcamStatus("frames_delivered"), "3");
}

TEST_F(WorkerConnect, SettingsCommandsOverTheProtocol) {
  auto& w = start();
  ASSERT_TRUE(connect("disk"));
  w.send("SET_SAVE_DEST|camera");
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "SAVE_DEST|card"; }));
  w.send("SAVE_DEST");
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "SAVE_DEST|both"; }));
  w.send("SET_FILE_TYPE|RAW");
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "FILE_TYPE|raw"; }));
  w.send("SET_DOWNLOAD_DIR|" + downloads + "/sub%7Cdir%2550%");
  EXPECT_TRUE(w.waitFor([&](auto& l) { return l == "DOWNLOAD_DIR|" + downloads + "/sub%7Cdir%2550%25"; }));
  // A NUL would cut the folder short for every system call: ignored.
  w.send("SET_DOWNLOAD_DIR|/tmp/x%00y");
  w.send("PRIME");
  ASSERT_TRUE(w.waitFor([&](auto&) { return w.linesWithPrefix("PRIME_DONE|").size() == 1; }));
  EXPECT_EQ(w.linesWithPrefix("DOWNLOAD_DIR|").size(), 1u);
  w.send("CAPTURE");
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "REMOTE_CAPTURED|OK"; }));
  EXPECT_TRUE(quit());
}

// Connect experiment 1 stops the desktop's camera daemons by name for the whole
// user, so it runs only where that is harmless (CI, a scratch namespace):
// ORVANTA_TEST_KILL_CAMERA_DAEMONS=1.
TEST_F(WorkerConnect, ExperimentOneStopsTheDaemonHoldingTheCamera) {
  const char* allowed = std::getenv("ORVANTA_TEST_KILL_CAMERA_DAEMONS");
  if (!allowed || std::string(allowed) != "1") GTEST_SKIP() << "set ORVANTA_TEST_KILL_CAMERA_DAEMONS=1 to run";
  std::string bin = makeTempDir("daemon") + "/gvfsd-gphoto2";
  ASSERT_EQ(::symlink(simcamTool().c_str(), bin.c_str()), 0);
  ChildProcess daemon(bin, {"hold-session"});
  ASSERT_TRUE(daemon.waitForPrefix("holding", 5));
  ASSERT_TRUE(simcam("delay EdsOpenSession 6"));
  auto& w = start();
  ASSERT_TRUE(connect("disk|exp=1"));
  EXPECT_TRUE(contains(w.lines(), "OPEN_WATCH|i=1|t=5|exp1: killed camera daemons mid-open"));
  auto watch = w.linesWithPrefix("OPEN_WATCH|i=1|t=3|");
  ASSERT_EQ(watch.size(), 1u);
  EXPECT_NE(watch[0].find("gvfsd-gphoto2=" + std::to_string(daemon.pid()) + ":cpu+"), std::string::npos) << watch[0];
  EXPECT_TRUE(daemon.waitExit(5).has_value());
  EXPECT_TRUE(quit());
}

// A listing whose child call fails yet hands out a camera reference: the
// reference is released, and the next attempt connects.
TEST_F(WorkerConnect, AFailedChildCallWithAReferenceReleasesIt) {
  ASSERT_TRUE(simcam("fail EdsGetChildAtIndex 0x00000002 ref=1"));
  auto& w = start({"ORVANTA_SIMCAM_STRICT=1"});
  ASSERT_TRUE(connect("disk"));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] EdsGetChildAtIndex=0x00000002"));
  EXPECT_TRUE(contains(w.lines(), "CONNECT_DISCOVERY|pass=v21|found_at=2"));
  w.send("DISCONNECT");
  ASSERT_TRUE(w.waitForPrefix("DISCONNECTED|OK"));
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("violations"), "0");
  EXPECT_EQ(simcamStatus("live_refs"), "0");
}

// The same for a camera list handed out beside a failed listing.
TEST_F(WorkerConnect, AFailedListingWithAListReleasesIt) {
  ASSERT_TRUE(simcam("fail EdsGetCameraList 0x00000002 ref=1"));
  auto& w = start({"ORVANTA_SIMCAM_STRICT=1"});
  ASSERT_TRUE(connect("disk"));
  EXPECT_TRUE(containsPrefix(w.lines(), "LOG|[CPP_WORKER] Camera discovery v21 attempt 1/30 err=0x00000002 count=0"));
  EXPECT_TRUE(contains(w.lines(), "CONNECT_DISCOVERY|pass=v21|found_at=2"));
  w.send("DISCONNECT");
  ASSERT_TRUE(w.waitForPrefix("DISCONNECTED|OK"));
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("violations"), "0");
  EXPECT_EQ(simcamStatus("live_refs"), "0");
}

// Every way of telling the worker to stop ends it quickly, also in the middle
// of the long discovery of a camera that is not there, and lets the camera go.
TEST_F(WorkerConnect, AStopEndsTheWorkerWithinTwoSecondsEvenDuringADiscovery) {
  struct Case {
    const char* name;
    bool connecting;
    std::function<void(ChildProcess&)> stop;
  };
  const Case cases[] = {
      {"QUIT during a discovery", true, [](ChildProcess& w) { w.send("QUIT"); }},
      {"end of input during a discovery", true, [](ChildProcess& w) { w.closeInput(); }},
      {"SIGTERM during a discovery", true, [](ChildProcess& w) { w.kill(SIGTERM); }},
      {"SIGTERM while idle", false, [](ChildProcess& w) { w.kill(SIGTERM); }},
  };
  strategy = "matrix";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(simcam("detach"));
    auto& w = start();
    if (c.connecting) {
      w.send("CONNECT|disk");
      ASSERT_TRUE(w.waitForPrefix("CONNECT_DISCOVERY|pass=matrix-01-v21-cf-fast|attempt=1/"));
    }
    c.stop(w);
    EXPECT_TRUE(w.waitExit(2.0).has_value());
    EXPECT_FALSE(containsPrefix(w.lines(), "ERROR|Camera not detected"));
    worker.reset();
    EXPECT_EQ(simcamStatus("live_refs"), "0");
  }
}

namespace {
size_t indexOf(const std::vector<std::string>& lines, const std::function<bool(const std::string&)>& pred) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (pred(lines[i])) return i;
  return lines.size();
}
}  // namespace

// A connect can take a minute to find a camera; the commands that only read
// state are answered meanwhile, the others wait their turn.
TEST_F(WorkerConnect, ReadOnlyCommandsAreAnsweredWhileDiscoveryRuns) {
  ASSERT_TRUE(simcam("list_empty 8"));
  auto& w = start();
  w.send("CONNECT|disk");
  w.send("PRIME");
  w.send("SET_FILE_TYPE|RAW");
  w.send("DIAG");
  ASSERT_TRUE(w.waitFor([](auto& l) { return l == "FILE_TYPE|raw"; }, 30));
  const auto all = w.lines();
  const size_t found = indexOf(all, [](auto& l) { return l.rfind("CONNECT_DISCOVERY|pass=v21|found_at=", 0) == 0; });
  const size_t prime = indexOf(all, [](auto& l) { return l == "PRIME_DONE|OK"; });
  const size_t diag = indexOf(all, [](auto& l) { return l.rfind("DIAG|connected=0|", 0) == 0; });
  const size_t connected = indexOf(all, [](auto& l) { return l == "CONNECTED|OK"; });
  const size_t fileType = indexOf(all, [](auto& l) { return l == "FILE_TYPE|raw"; });
  ASSERT_LT(found, all.size());
  EXPECT_LT(prime, found);
  EXPECT_LT(diag, found);
  EXPECT_LT(connected, fileType) << "a command that changes the camera waits for the connect";
  EXPECT_EQ(w.linesWithPrefix("PRIME_DONE|").size(), 1u);
  EXPECT_TRUE(quit());
}

// At every connect with a card the worker lists what the card holds, so the
// station can tell which frames never reached it.
TEST_F(WorkerConnect, TheCardsFilesAreListedAtEveryConnect) {
  ASSERT_TRUE(simcam("shoot count=2"));  // nobody connected: the card keeps them
  auto& w = start({"ORVANTA_SIMCAM_STRICT=1"});
  ASSERT_TRUE(connect("both"));
  const auto files = w.linesWithPrefix("CARD_FILE|");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].rfind("CARD_FILE|IMG_0001.JPG|size=", 0), 0u) << files[0];
  EXPECT_EQ(files[1].rfind("CARD_FILE|IMG_0002.JPG|size=", 0), 0u) << files[1];
  const size_t at = files[0].find("|time=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stoll(files[0].substr(at + 6)), 1600000000LL) << "the capture time comes along";
  const auto all = w.lines();
  EXPECT_LT(indexOf(all, [](auto& l) { return l == "CARD_FILES|n=2"; }),
            indexOf(all, [](auto& l) { return l == "CONNECTED|OK"; }));
  // Without a card there is nothing to list.
  w.send("DISCONNECT");
  ASSERT_TRUE(w.waitForPrefix("DISCONNECTED|OK"));
  ASSERT_TRUE(simcam("card none"));
  const size_t before = w.lines().size();
  w.send("CONNECT|both");
  ASSERT_TRUE(w.waitFor([&](auto&) { return contains(linesSince(before), "CONNECTED|OK"); }, 30));
  for (const auto& l : linesSince(before)) EXPECT_NE(l.rfind("CARD_FILE", 0), 0u) << l;
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("live_refs"), "0");
}

// The photographer shoots while the connect drains what the camera still held
// from the last session. The camera forgets where to save at every session
// open; set before the drain, the frame is offered to this computer: never
// refused for want of a card, never kept on the card where nobody hears of it.
TEST_F(WorkerConnect, AFrameShotDuringTheDrainIsOfferedToTheComputer) {
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(simcam("reset"));
    downloads = makeTempDir("dl");
    ASSERT_TRUE(simcam(card ? "card insert" : "card none"));
    // Three frames waiting from before, offered 300 ms apart: a drain of a
    // second or more.
    ASSERT_TRUE(simcam("set replay_card_frames=1 replay_spacing_ms=300"));
    ASSERT_TRUE(simcam("shoot count=3"));
    auto& w = start({"ORVANTA_SIMCAM_STRICT=1"});
    w.send("CONNECT|both");
    ASSERT_TRUE(w.waitForPrefix("CAPTURE_EVENT|", 30)) << "the drain has begun";
    ASSERT_TRUE(simcam("shoot")) << "the shutter is taken";
    ASSERT_TRUE(w.waitForPrefix("CONNECTED|OK", 30));
    const auto all = w.lines();
    const bool saved = contains(all, "RECOVERED|" + downloads + "/IMG_0004.JPG");
    const bool listed = containsPrefix(all, "CARD_FILE|IMG_0004.JPG|");
    EXPECT_TRUE(saved || (card && listed)) << "saved, or on the card and in its listing";
    EXPECT_TRUE(quit());
    EXPECT_EQ(simcamStatus("frames_lost"), "0");
    EXPECT_EQ(simcamStatus("live_refs"), "0");
  }
}

// A frame the station gave up on (its transfer stalled again and again) is
// left with the camera when offered again; the frames behind it come in.
TEST_F(WorkerConnect, AFrameTheStationGaveUpOnIsLeftWithTheCamera) {
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "card in the camera" : "no card");
    ASSERT_TRUE(simcam("reset"));
    downloads = makeTempDir("dl");
    ASSERT_TRUE(simcam(card ? "card insert" : "card none"));
    const std::string src = makeTempDir("src");
    const std::string big = src + "/big.jpg";
    { std::ofstream(big, std::ios::binary) << std::string(123456, 'b'); }
    ASSERT_TRUE(simcam("set replay_card_frames=1"));
    ASSERT_TRUE(simcam("shoot jpeg=" + big));  // IMG_0001.JPG, waiting from before
    ASSERT_TRUE(simcam("shoot"));              // IMG_0002.JPG behind it
    auto& w = start({"ORVANTA_SIMCAM_STRICT=1"});
    ASSERT_TRUE(connect("both|exp=0|rescue=1|leave=123456:IMG_0001.JPG|leave=x:bad|leave=1:"));
    EXPECT_TRUE(contains(w.lines(), "LEFT_WITH_CAMERA|IMG_0001.JPG|size=123456|on_card=" + std::string(card ? "1" : "0")));
    EXPECT_FALSE(contains(w.lines(), "RECOVERED|" + downloads + "/IMG_0001.JPG"));
    EXPECT_TRUE(contains(w.lines(), "RECOVERED|" + downloads + "/IMG_0002.JPG"));
    EXPECT_TRUE(quit());
    // With a card the camera lets it go (the card holds it), else it keeps it.
    EXPECT_EQ(simcamStatus(card ? "frames_cancelled_card" : "frames_pending"), "1");
    EXPECT_EQ(simcamStatus("frames_lost"), "0");
    EXPECT_EQ(simcamStatus("live_refs"), "0");
  }
}
