// Photo download end to end: the worker binary, the simulated camera in strict
// mode (every SDK object released exactly once, or the camera aborts).
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include "worker_fixture.h"

using namespace orvanta::test;

namespace {
// Returns the names directly inside a folder, hidden files and subfolders included, without
// descending. A folder that cannot be opened gives an empty set, so a check that nothing was saved
// also holds when the folder was never created. The set makes comparisons independent of the order
// readdir returns.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}
// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is handed back. The path can therefore go straight into a shoot command.
std::string writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}
// Builds n bytes that differ from place to place, so a lost, repeated or shifted block shows up in
// a comparison. The product is reduced modulo 251 before the seed is added: with seed 'J' (74),
// byte 0 is 74, byte 1 is 105 and byte 9 is 74 + 279 % 251 = 102. The pattern repeats after 251
// bytes, which does not line up with power-of-two buffer sizes.
std::string patterned(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
  return s;
}
}  // namespace

// Adds to the common fixture a folder for source pictures, a start-up that ends with the worker
// watching, and a closing check of the camera's own counters. Tests drive the camera through
// simcam and judge the result by the worker's output lines, the files on disk and those counters.
class WorkerDownload : public WorkerFixture {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, so it has to call it explicitly.
    WorkerFixture::SetUp();
    source = makeTempDir("src");
  }
  // Starts the worker in strict mode, connects, and returns once PUMP_ACTIVE is acknowledged; a
  // shot fired before that could be treated as not watched and left with the camera. The checks
  // are EXPECT because ASSERT needs a function returning void, so a failed start is recorded and
  // the test goes on.
  ChildProcess& watching(const std::string& destination = "disk", std::vector<std::string> env = {}) {
    // The list is taken by value, so strict mode is added to the caller's entries without changing
    // the caller's list.
    env.push_back("ORVANTA_SIMCAM_STRICT=1");
    auto& w = start(env);
    EXPECT_TRUE(connect(destination));
    w.send("PUMP_ACTIVE");
    EXPECT_TRUE(w.waitForPrefix("PUMP_ACTIVE_READY|OK"));
    return w;
  }
  // Meant for after the worker has quit, when no camera reference should remain. It leaves
  // frames_pending out, because several tests rightly end with a frame still waiting in the
  // camera; they check that count themselves.
  void expectCleanCamera() {
    EXPECT_EQ(simcamStatus("violations"), "0");
    EXPECT_EQ(simcamStatus("live_refs"), "0");
    EXPECT_EQ(simcamStatus("frames_lost"), "0");
  }
  // Kept apart from the download folder, so a listing of downloads shows nothing but what the
  // worker put there and what a test placed there on purpose.
  std::string source;
};

TEST_F(WorkerDownload, JpegAndRawPlusJpegArriveByteForByte) {
  auto& w = watching("disk");
  std::string jpeg = writeBytes(source + "/a.jpg", patterned(200000, 'J'));
  ASSERT_TRUE(simcam("shoot jpeg=" + jpeg));
  ASSERT_TRUE(w.waitForPrefix("DOWNLOADED|", 10));
  // The announcement names the frame as the camera does, with its size.
  EXPECT_TRUE(contains(w.lines(), "CAPTURE_EVENT|event=0x00000208|id=1|name=IMG_0001.JPG|size=200000"));
  EXPECT_TRUE(contains(w.lines(), "STATUS|Downloaded: IMG_0001.JPG"));
  EXPECT_TRUE(contains(w.lines(), "DOWNLOADED|" + downloads + "/IMG_0001.JPG"));
  EXPECT_EQ(readText(downloads + "/IMG_0001.JPG"), readText(jpeg));

  ASSERT_TRUE(simcam("quality 0x00640013"));
  std::string raw = writeBytes(source + "/b.cr3", patterned(700000, 'R'));
  std::string jpeg2 = writeBytes(source + "/b.jpg", patterned(90000, 'K'));
  ASSERT_TRUE(simcam("shoot raw=" + raw + " jpeg=" + jpeg2));
  // Output lines accumulate over the whole run: one from the first shot plus two from this one
  // make three.
  ASSERT_TRUE(w.waitFor([&](auto&) { return w.linesWithPrefix("DOWNLOADED|").size() == 3; }, 10));
  auto downloaded = w.linesWithPrefix("DOWNLOADED|");
  // Both files of one shot share the number 0002, and the raw file is expected first.
  EXPECT_EQ(downloaded[1], "DOWNLOADED|" + downloads + "/IMG_0002.CR3");
  EXPECT_EQ(downloaded[2], "DOWNLOADED|" + downloads + "/IMG_0002.JPG");
  EXPECT_EQ(readText(downloads + "/IMG_0002.CR3"), readText(raw));
  EXPECT_EQ(readText(downloads + "/IMG_0002.JPG"), readText(jpeg2));
  // Comparing the whole set also proves that no temporary file or extra copy was left behind.
  EXPECT_EQ(listing(downloads), (std::set<std::string>{"IMG_0001.JPG", "IMG_0002.CR3", "IMG_0002.JPG"}));
  EXPECT_TRUE(simcam("sync"));
  EXPECT_TRUE(quit());
  expectCleanCamera();
  // The camera counts shots here, not files: three files arrived from two frames.
  EXPECT_EQ(simcamStatus("frames_delivered"), "2");
}

// A shot while the application is not watching stays with the camera: the
// next connect saves it, or dismisses it when the card holds it (and says so),
// unless that connect asks for every frame the camera holds.
TEST_F(WorkerDownload, NotWatchingLeavesTheFrameWithTheCamera) {
  // One row is a shot taken while idle, followed by a second session. With disk there is no card
  // copy, so the frame is saved; with both the card holds it, so it is dismissed; with rescue=1 it
  // is saved in spite of the card copy.
  struct Case {
    const char* destination;
    const char* next;    // the next connect's fields
    const char* replay;  // its drain
    bool recovered;
  } cases[] = {
      {"disk", "disk", "|rescued=1|", true},
      {"both", "both", "|rescued=0|", false},
      {"both", "both|exp=0|rescue=1", "|rescued=1|", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    // The camera outlives the worker processes, so its counters and waiting frames are cleared
    // before each row. The new download folder does the same for the files, which the
    // empty-listing check relies on.
    ASSERT_TRUE(simcam("reset"));
    downloads = makeTempDir("dl");
    auto& w = start({"ORVANTA_SIMCAM_STRICT=1"});
    ASSERT_TRUE(connect(c.destination));
    w.send("PUMP_IDLE");
    ASSERT_TRUE(w.waitForPrefix("PUMP_IDLE_READY|OK"));
    ASSERT_TRUE(simcam("shoot"));
    ASSERT_TRUE(w.waitForPrefix("WARN|CAPTURE_IGNORED_NOT_WATCHING|"));
    EXPECT_TRUE(contains(w.lines(), "WARN|CAPTURE_IGNORED_NOT_WATCHING|Start Watching is not active. Transfer left "
                                    "with the camera without download."));
    // A cancel here would make the camera give up the frame, and the second session would have
    // nothing to offer.
    EXPECT_FALSE(containsPrefix(w.lines(), "LOG|[CPP_WORKER] Calling EdsDownloadCancel"));
    EXPECT_TRUE(simcam("sync"));
    EXPECT_TRUE(listing(downloads).empty());
    EXPECT_TRUE(quit());
    // The frame must still be waiting after the first worker has gone; the second half of the row
    // depends on it.
    EXPECT_EQ(simcamStatus("frames_pending"), "1");
    expectCleanCamera();

    // This starts a second worker process. The checks from here on go through worker, since w was
    // bound to the first one.
    start({"ORVANTA_SIMCAM_STRICT=1"});
    ASSERT_TRUE(connect(c.next));
    const auto replay = worker->linesWithPrefix("REPLAY|");
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_NE(replay[0].find(c.replay), std::string::npos) << replay[0];
    // The on_card count is the mirror of the rescue: the single frame is either saved (0) or
    // dismissed because the card holds it (1).
    EXPECT_NE(replay[0].find(c.recovered ? "|on_card=0" : "|on_card=1"), std::string::npos) << replay[0];
    EXPECT_EQ(worker->linesWithPrefix("RECOVERED|").size(), c.recovered ? 1u : 0u);
    EXPECT_TRUE(quit());
    expectCleanCamera();
    EXPECT_EQ(simcamStatus("frames_pending"), "0");
    // The camera must agree with the worker's report: a saved frame counts as delivered, a
    // dismissed one as cancelled with a card copy.
    EXPECT_EQ(simcamStatus(c.recovered ? "frames_delivered" : "frames_cancelled_card"), "1");
  }
}

TEST_F(WorkerDownload, AwkwardCameraNamesStayInsideTheDownloadFolder) {
  // Each row pairs a camera name with the file name it must become. Folder parts are dropped at
  // both kinds of slash, even when the slash arrives escaped. A bar, a control character or a byte
  // such as FF becomes one underscore, so "bytes%FF%80.JPG" ends as "bytes__.JPG". The longest
  // name, 246 + 4 = 250 bytes, must survive uncut.
  struct Case {
    std::string escaped;  // as the shoot command takes it
    std::string expected;
  } cases[] = {
      {"DCIM/100CANON/IMG_0002.JPG", "IMG_0002.JPG"},
      {"..\\..\\x.JPG", "x.JPG"},
      {"A%7CB.JPG", "A_B.JPG"},
      {"tab%09name.JPG", "tab_name.JPG"},
      {"line%0Afeed.JPG", "line_feed.JPG"},
      {"NODOT", "NODOT"},
      {".hidden", ".hidden"},
      {"bytes%FF%80.JPG", "bytes__.JPG"},
      {"..%2F..%2Fescape.JPG", "escape.JPG"},
      {std::string(246, 'L') + ".JPG", std::string(246, 'L') + ".JPG"},
  };
  auto& w = watching("disk");
  // The folder above the downloads is listed before and after the shots, so a name that climbs out
  // of the download folder shows up as a new entry.
  std::string parent = downloads.substr(0, downloads.rfind('/'));
  auto parent_before = listing(parent);
  size_t n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(simcam("shoot file=" + c.escaped)) << c.escaped;
    ++n;
    // Waiting for exactly n reports before the next shot ensures that the last line read below
    // belongs to this row.
    ASSERT_TRUE(w.waitFor([&](auto&) { return w.linesWithPrefix("DOWNLOADED|").size() == n; }, 10)) << c.escaped;
    EXPECT_EQ(w.linesWithPrefix("DOWNLOADED|").back(), "DOWNLOADED|" + downloads + "/" + c.expected) << c.escaped;
    EXPECT_TRUE(contains(w.lines(), "STATUS|Downloaded: " + c.expected)) << c.escaped;
  }
  // Empty, "." and "..": a capture name of its own.
  for (std::string odd : {"", ".", ".."}) {
    // The empty name is sent as %00, a single NUL byte, which ends a C string before its first
    // character.
    ASSERT_TRUE(simcam("shoot file=" + (odd.empty() ? std::string("%00") : odd))) << odd;
    ++n;
    ASSERT_TRUE(w.waitFor([&](auto&) { return w.linesWithPrefix("DOWNLOADED|").size() == n; }, 10)) << odd;
    std::string last = w.linesWithPrefix("DOWNLOADED|").back();
    // Only the start of the made-up name is fixed; the rest is left open by the test.
    EXPECT_EQ(last.rfind("DOWNLOADED|" + downloads + "/capture_", 0), 0u) << last;
  }
  EXPECT_TRUE(simcam("sync"));
  EXPECT_EQ(listing(parent), parent_before);
  for (const auto& name : listing(downloads)) EXPECT_EQ(name.find(".orvanta_tmp_"), std::string::npos) << name;
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

TEST_F(WorkerDownload, TakenNamesGetTheNextNumber) {
  // With the plain name and number 2 both taken, the photo must become number 3. The status line
  // still shows the camera's name, while the DOWNLOADED line carries the path really used. The two
  // older files must keep their contents.
  writeBytes(downloads + "/IMG_0001.JPG", "first");
  writeBytes(downloads + "/IMG_0001 (2).JPG", "second");
  auto& w = watching("disk");
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_TRUE(w.waitForPrefix("DOWNLOADED|"));
  EXPECT_TRUE(contains(w.lines(), "DOWNLOADED|" + downloads + "/IMG_0001 (3).JPG"));
  EXPECT_TRUE(contains(w.lines(), "STATUS|Downloaded: IMG_0001.JPG"));
  EXPECT_EQ(readText(downloads + "/IMG_0001.JPG"), "first");
  EXPECT_EQ(readText(downloads + "/IMG_0001 (2).JPG"), "second");
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

TEST_F(WorkerDownload, NoFreeNumberParksThePhotoInRecovery) {
  writeBytes(downloads + "/IMG_0001.JPG", "x");
  // Together with the plain name this occupies numbers 2 to 9999, that is 9998 numbered files, so
  // the search for a free number has to run out.
  for (int n = 2; n < 10000; ++n) writeBytes(downloads + "/IMG_0001 (" + std::to_string(n) + ").JPG", "");
  auto& w = watching("disk");
  ASSERT_TRUE(simcam("shoot"));
  auto parked = w.waitForPrefix("RECOVERY_REQUIRED|", 20);
  ASSERT_TRUE(parked);
  std::string prefix = "RECOVERY_REQUIRED|" + downloads + "/Orvanta Recovery/IMG_0001_recovered_1_";
  EXPECT_EQ(parked->rfind(prefix, 0), 0u) << *parked;
  EXPECT_NE(parked->find(".JPG|final rename failed; photo parked in Orvanta Recovery"), std::string::npos);
  // The three escaped bytes are a long dash in UTF-8. The space after them matters: a hex escape
  // swallows any hex digits that follow it directly.
  EXPECT_TRUE(w.waitForPrefix("ERROR|Photo saved but could not be filed \xE2\x80\x94 kept at: " + downloads +
                              "/Orvanta Recovery/IMG_0001_recovered_1_"));
  // A parked photo must not be announced as an ordinary download, or the receiver would look for
  // it under a name it does not have.
  EXPECT_FALSE(containsPrefix(w.lines(), "DOWNLOADED|"));
  EXPECT_FALSE(containsPrefix(w.lines(), "STATUS|Downloaded: "));
  EXPECT_EQ(readText(downloads + "/IMG_0001.JPG"), "x");
  EXPECT_EQ(listing(downloads + "/Orvanta Recovery").size(), 1u);
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

TEST_F(WorkerDownload, AFailedTransferLeavesNoFile) {
  // The failure comes at 1000 of 300000 bytes, so the transfer breaks off partway and the test can
  // tell whether the partial file is removed.
  ASSERT_TRUE(simcam("download_fail at=1000"));
  auto& w = watching("both");
  std::string jpeg = writeBytes(source + "/big.jpg", patterned(300000, 'Q'));
  ASSERT_TRUE(simcam("shoot jpeg=" + jpeg));
  ASSERT_TRUE(w.waitForPrefix("ERROR|Camera download failed: "));
  EXPECT_TRUE(contains(w.lines(), "ERROR|Camera download failed: IMG_0001.JPG err=0x0000E009"));
  // The destination is both and the card holds the frame, so the camera may be told to let it go.
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] Calling EdsDownloadCancel."));
  EXPECT_TRUE(simcam("sync"));
  EXPECT_TRUE(listing(downloads).empty());
  w.send("DIAG");
  auto d = w.waitForPrefix("DIAG|");
  ASSERT_TRUE(d);
  EXPECT_NE(d->find("|downloads=0|"), std::string::npos);
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("frames_cancelled_card"), "1");
  expectCleanCamera();
}

TEST_F(WorkerDownload, AFailedTransferWithoutACardCopyStaysWithTheCamera) {
  ASSERT_TRUE(simcam("download_fail at=1000"));
  auto& w = watching("disk");
  std::string jpeg = writeBytes(source + "/big.jpg", patterned(300000, 'Q'));
  ASSERT_TRUE(simcam("shoot jpeg=" + jpeg));
  ASSERT_TRUE(w.waitForPrefix("ERROR|Camera download failed: "));
  // With disk as the destination there is no card copy. Cancelling would discard the sole
  // remaining copy, so the frame has to stay pending.
  EXPECT_FALSE(contains(w.lines(), "LOG|[CPP_WORKER] Calling EdsDownloadCancel."));
  EXPECT_TRUE(simcam("sync"));
  EXPECT_TRUE(listing(downloads).empty());
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("frames_pending"), "1");  // offered again at the next session
  expectCleanCamera();
}

// A failed transfer is given up only when the camera's own card listing holds
// the frame; every guess that the card "should" hold it lost one.
TEST_F(WorkerDownload, AFailedTransferIsCancelledOnlyWhenTheCardHoldsTheFrame) {
  // The last two rows send a second CONNECT during the session, yet the expected result follows
  // the first destination: disk then both must not cancel, both then disk must. The full-card row
  // shows that asking for a card copy is not enough either.
  struct Case {
    const char* name;
    const char* destination;
    std::vector<std::string> before;  // camera commands before the shot
    std::string reconnect;            // a second CONNECT while connected
    bool cancelled;
  } cases[] = {
      {"both, card with room: the card holds it", "both", {}, "", true},
      {"both, full card", "both", {"card full"}, "", false},
      {"disk, then a CONNECT for both while connected", "disk", {}, "both", false},
      {"both, then a CONNECT for disk while connected", "both", {}, "disk", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(simcam("reset"));
    downloads = makeTempDir("dl");
    for (const auto& cmd : c.before) ASSERT_TRUE(simcam(cmd));
    ASSERT_TRUE(simcam("download_fail at=1000"));
    auto& w = watching(c.destination);
    if (!c.reconnect.empty()) {
      w.send("CONNECT|" + c.reconnect);
      // The first connect prints a CONNECT_TIMING line as well, so already_connected=1 is what
      // identifies the answer to the second one.
      ASSERT_TRUE(w.waitFor([](auto& l) { return l.rfind("CONNECT_TIMING|", 0) == 0 && l.find("already_connected=1") != std::string::npos; }));
    }
    std::string jpeg = writeBytes(source + "/big.jpg", patterned(300000, 'Q'));
    ASSERT_TRUE(simcam("shoot jpeg=" + jpeg));
    ASSERT_TRUE(w.waitForPrefix("ERROR|Camera download failed: "));
    EXPECT_EQ(contains(w.lines(), "LOG|[CPP_WORKER] Calling EdsDownloadCancel."), c.cancelled);
    EXPECT_TRUE(simcam("sync"));
    EXPECT_TRUE(listing(downloads).empty());
    EXPECT_TRUE(quit());
    expectCleanCamera();
    // The frame ends in one of two places: cancelled with a card copy, or still pending for a
    // later session.
    EXPECT_EQ(simcamStatus(c.cancelled ? "frames_cancelled_card" : "frames_pending"), "1");
  }
}

// No card, a failed transfer kept with the camera, then a card goes in: the
// next connect finds the frame is not on that card and saves it.
TEST_F(WorkerDownload, AFrameKeptWithoutACardIsSavedAfterACardGoesIn) {
  ASSERT_TRUE(simcam("card none"));
  ASSERT_TRUE(simcam("download_fail at=1000"));
  auto& w = watching("both");
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_TRUE(w.waitForPrefix("ERROR|Camera download failed: "));
  EXPECT_TRUE(quit());
  // An ASSERT, because the second session proves nothing unless the frame really stayed with the
  // camera.
  ASSERT_EQ(simcamStatus("frames_pending"), "1");
  // The card goes in between the two sessions, after the shot, so a card is present that does not
  // hold the frame. Treating its presence as proof of a copy would lose the photo.
  ASSERT_TRUE(simcam("card insert"));
  start({"ORVANTA_SIMCAM_STRICT=1"});
  ASSERT_TRUE(connect("both"));
  EXPECT_EQ(worker->linesWithPrefix("RECOVERED|").size(), 1u);
  EXPECT_TRUE(containsPrefix(worker->lines(), "REPLAY|n=1|rescued=1|"));
  EXPECT_TRUE(quit());
  expectCleanCamera();
  EXPECT_EQ(simcamStatus("frames_delivered"), "1");
}

// The camera is told the transfer is complete only once the photo has its
// name: a kill at that moment leaves the photo named and the frame offered.
TEST_F(WorkerDownload, ThePhotoHasItsNameBeforeTheCameraLetsTheFrameGo) {
  auto& w = watching("disk");
  // Holds the worker inside the completion call for 20 seconds, which opens a window between
  // naming the photo and releasing the frame.
  ASSERT_TRUE(simcam("delay EdsDownloadComplete 20"));
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_TRUE(w.waitForPrefix("LOG|[CPP_WORKER] EdsDownload=0x00000000"));
  // While the completion waits, the photo is already whole under its name.
  bool named = false;
  // Polls for at most 500 x 10 ms, about 5 seconds, well inside the 20-second delay. The log line
  // awaited above reports the end of the transfer, and the rename may come slightly later.
  for (int i = 0; i < 500 && !named; ++i) {
    named = listing(downloads) == std::set<std::string>{"IMG_0001.JPG"};
    if (!named) usleep(10000);
  }
  EXPECT_TRUE(named);
  EXPECT_FALSE(containsPrefix(w.lines(), "LOG|[CPP_WORKER] EdsDownloadComplete="));
  // SIGKILL cannot be caught, so the worker gets no chance to tidy up or finish the call. What is
  // on disk now is what a crash would leave.
  w.kill(SIGKILL);
  EXPECT_TRUE(w.waitExit(10).has_value());
  ASSERT_TRUE(simcam("release_delays"));
  EXPECT_EQ(listing(downloads), std::set<std::string>{"IMG_0001.JPG"});
  EXPECT_FALSE(readText(downloads + "/IMG_0001.JPG").empty());
  // The completion never went through, so the camera still counts the frame as waiting although
  // the photo is already on disk.
  EXPECT_EQ(simcamStatus("frames_pending"), "1");
  EXPECT_EQ(simcamStatus("frames_lost"), "0");

  // Offered again, it is the photo already there: reported, not saved twice.
  start({"ORVANTA_SIMCAM_STRICT=1"});
  ASSERT_TRUE(connect("disk"));
  EXPECT_EQ(worker->linesWithPrefix("RECOVERED|"), std::vector<std::string>{"RECOVERED|" + downloads + "/IMG_0001.JPG"});
  // A second copy would appear as "IMG_0001 (2).JPG" and make this comparison fail.
  EXPECT_EQ(listing(downloads), std::set<std::string>{"IMG_0001.JPG"});
  EXPECT_TRUE(quit());
  expectCleanCamera();
  EXPECT_EQ(simcamStatus("frames_delivered"), "1");
}

TEST_F(WorkerDownload, SlowTransfersAreReportedAsStalls) {
  ASSERT_TRUE(simcam("set download_rate_kbps=400"));
  auto& w = watching("disk");
  // At 400 KiB a second, 560 KiB take about 1.4 seconds: long enough to be reported as a stall,
  // and exactly one report is expected.
  std::string jpeg = writeBytes(source + "/slow.jpg", patterned(560 * 1024, 'S'));
  ASSERT_TRUE(simcam("shoot jpeg=" + jpeg));
  ASSERT_TRUE(w.waitForPrefix("DOWNLOADED|", 10));
  auto stall = w.linesWithPrefix("TRANSFER_STALL|download_elapsed=");
  ASSERT_EQ(stall.size(), 1u);
  EXPECT_NE(stall[0].find("|filename=IMG_0001.JPG|count=1"), std::string::npos);
  EXPECT_EQ(readText(downloads + "/IMG_0001.JPG"), readText(jpeg));
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

TEST_F(WorkerDownload, CardRemovalAndInsertion) {
  auto& w = watching("both");
  ASSERT_TRUE(simcam("card remove"));
  ASSERT_TRUE(w.waitFor([](auto& l) { return l == "CARD_CHANGED|present=0"; }, 10));
  // Without a card the destination falls back from both to disk, marked for_now=1. Putting a card
  // back restores both, again with that mark.
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "SAVE_DEST|disk|for_now=1"; }));
  EXPECT_TRUE(contains(w.lines(), "CARD_HOST_ONLY|1"));
  EXPECT_TRUE(containsPrefix(w.lines(), "CAMERA_EVENT|event=0x0000020D|name=VolumeRemoved|"));
  ASSERT_TRUE(simcam("card insert"));
  ASSERT_TRUE(w.waitFor([](auto& l) { return l == "CARD_CHANGED|present=1"; }, 10));
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "SAVE_DEST|both|for_now=1"; }));
  EXPECT_TRUE(contains(w.lines(), "CARD_HOST_ONLY|0"));
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

TEST_F(WorkerDownload, UnpluggingReportsTheShutdown) {
  // The extra environment entry is passed on to the worker; this is the one test here that sets
  // it.
  auto& w = watching("disk", {"ORVANTA_CPP_REGISTER_STATE_HANDLER=1"});
  ASSERT_TRUE(simcam("detach"));
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "DISCONNECTED|Camera shutdown/disconnect detected by the camera worker."; }, 10));
  w.send("DIAG");
  auto d = w.waitForPrefix("DIAG|");
  // Losing the camera must not end the worker: it still answers DIAG, now with connected=0, and
  // quits on request.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rfind("DIAG|connected=0|", 0), 0u);
  EXPECT_TRUE(quit());
  EXPECT_EQ(simcamStatus("violations"), "0");
  EXPECT_EQ(simcamStatus("live_refs"), "0");
}

TEST_F(WorkerDownload, QuittingDuringADownloadLeavesNoHiddenFile) {
  ASSERT_TRUE(simcam("set download_rate_kbps=300"));
  auto& w = watching("disk");
  std::string jpeg = writeBytes(source + "/q.jpg", patterned(300 * 1024, 'T'));
  ASSERT_TRUE(simcam("shoot jpeg=" + jpeg));
  // Waits until the file stream has been created, so that the signal arrives during the transfer.
  // At 300 KiB a second the 300 KiB last about one second.
  ASSERT_TRUE(w.waitForPrefix("LOG|[CPP_WORKER] EdsCreateFileStream=", 10));
  w.kill(SIGTERM);
  // Compares with the exit status itself, so a timeout or a non-zero status fails here. The next
  // check shows that the running transfer is finished and announced before the worker ends.
  EXPECT_EQ(w.waitExit(10), 0);
  EXPECT_TRUE(contains(w.lines(), "DOWNLOADED|" + downloads + "/IMG_0001.JPG"));
  for (const auto& name : listing(downloads)) EXPECT_EQ(name.find(".orvanta_tmp_"), std::string::npos) << name;
  EXPECT_EQ(simcamStatus("violations"), "0");
  EXPECT_EQ(simcamStatus("frames_lost"), "0");
}

TEST_F(WorkerDownload, PathsWithBarsAndPercentAreEscaped) {
  // Set before the worker starts, because that is when it is given its folder. The last part of
  // the path does not exist yet, so the worker has to create it.
  downloads = makeTempDir("dl") + "/shoot|50%";
  auto& w = watching("disk");
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_TRUE(w.waitForPrefix("DOWNLOADED|"));
  // The bar separates fields in the output lines and the percent sign introduces an escape, so
  // "shoot|50%" is announced as "shoot%7C50%25". On disk the folder keeps its plain name, as the
  // read below checks.
  std::string escaped = downloads.substr(0, downloads.rfind('/')) + "/shoot%7C50%25/IMG_0001.JPG";
  EXPECT_TRUE(contains(w.lines(), "DOWNLOADED|" + escaped));
  EXPECT_FALSE(readText(downloads + "/IMG_0001.JPG").empty());
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

// A camera name whose part after the first dot is long: the hidden temporary
// name must still fit the file system's 255-byte limit, or the frame is never
// taken.
TEST_F(WorkerDownload, ALongExtensionStillGetsThePhoto) {
  // This makes 242 bytes, a legal name that leaves just 13 bytes of the limit for anything a
  // temporary name adds.
  std::string name = "a." + std::string(240, 'x');
  auto& w = watching("disk");
  ASSERT_TRUE(simcam("shoot file=" + name));
  // An ERROR line ends the wait as well, so a failure shows at once in the checks below instead of
  // after the full timeout.
  ASSERT_TRUE(w.waitFor([](auto& l) { return l.rfind("DOWNLOADED|", 0) == 0 || l.rfind("ERROR|", 0) == 0; }, 10));
  EXPECT_TRUE(contains(w.lines(), "DOWNLOADED|" + downloads + "/" + name));
  EXPECT_FALSE(containsPrefix(w.lines(), "ERROR|"));
  EXPECT_FALSE(readText(downloads + "/" + name).empty());
  for (const auto& n : listing(downloads)) EXPECT_EQ(n.find(".orvanta_tmp_"), std::string::npos) << n;
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

// A transfer slower than the station's answer watch holds the worker's main
// thread, which answers no command meanwhile; a thread beside it says how far
// the file got, each time it has grown, until the photo is whole.
TEST_F(WorkerDownload, ASlowTransferSaysHowFarItGot) {
  ASSERT_TRUE(simcam("set download_rate_kbps=600"));
  auto& w = watching("disk");
  // 1800 x 1024 = 1843200 bytes, the size expected in the progress lines. At 600 KiB a second the
  // transfer lasts about three seconds.
  std::string jpeg = writeBytes(source + "/slow.jpg", patterned(1800 * 1024, 'P'));
  ASSERT_TRUE(simcam("shoot jpeg=" + jpeg));
  ASSERT_TRUE(w.waitForPrefix("DOWNLOADING|IMG_0001.JPG|bytes=0|size=1843200", 10));
  // Sent while the transfer is running; the answer must still come once the main thread is free
  // again.
  w.send("PRIME");
  ASSERT_TRUE(w.waitForPrefix("DOWNLOADED|", 20));
  ASSERT_TRUE(w.waitForPrefix("PRIME_DONE|OK")) << "answered once the transfer is over";
  const auto all = w.lines();
  std::vector<long long> progress;
  size_t downloaded = 0, lastProgress = 0;
  // Collects the byte counts in output order and remembers where the last progress line and the
  // DOWNLOADED line stand, so their order can be compared afterwards.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind("DOWNLOADED|", 0) == 0) downloaded = i;
    const std::string prefix = "DOWNLOADING|IMG_0001.JPG|bytes=";
    if (all[i].rfind(prefix, 0) != 0) continue;
    EXPECT_NE(all[i].find("|size=1843200"), std::string::npos) << all[i];
    // The conversion stops at the first character that is not a digit, so "0|size=1843200" yields
    // 0.
    progress.push_back(std::stoll(all[i].substr(prefix.size())));
    lastProgress = i;
  }
  ASSERT_GE(progress.size(), 3u) << "about one a second over three seconds";
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]) << "only when it has grown";
  EXPECT_LE(progress.back(), 1843200);
  EXPECT_LT(lastProgress, downloaded) << "nothing said of it once it is reported";
  EXPECT_EQ(readText(downloads + "/IMG_0001.JPG"), readText(jpeg));
  EXPECT_TRUE(quit());
  expectCleanCamera();
}

// A transfer stuck inside the camera library moves no byte: nothing is said
// beyond its start, so the station can tell it from a slow one.
TEST_F(WorkerDownload, AStuckTransferSaysNothingMore) {
  auto& w = watching("disk");
  // The delay sits inside the transfer call for 3 seconds. At about one progress line a second, a
  // watcher that repeated an unchanged size would have spoken again by then.
  ASSERT_TRUE(simcam("delay EdsDownload 3"));
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_TRUE(w.waitForPrefix("DOWNLOADED|", 20));
  // The one line allowed is the announcement at the start; the transfer itself still completes
  // after the delay.
  EXPECT_EQ(w.linesWithPrefix("DOWNLOADING|").size(), 1u);
  EXPECT_TRUE(quit());
  expectCleanCamera();
}
