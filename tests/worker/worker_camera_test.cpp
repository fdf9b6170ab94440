// Discovery, connect, settings, card check, replay drain and the handshake
// strategy, with the worker in this process on a manual clock and the real
// simulated camera library.
#include <filesystem>

#include "in_process_worker.h"
#include "worker/command_loop.h"

using namespace orvanta::test;
using orvanta::worker::CanonCppWorker;

class WorkerCamera : public InProcessWorkerTest {
 protected:
  void SetUp() override {
    InProcessWorkerTest::SetUp();
    // Environment changes outlast a test within the process, so the variables changed by several
    // tests are put back here. A test that sets another one has to unset it itself.
    setenv("ORVANTA_CPP_DETECT_STRATEGY", "v21", 1);
    unsetenv("ORVANTA_CPP_USB_DIAG");
    unsetenv("ORVANTA_CPP_PUMP_MODE");
    unsetenv("ORVANTA_CPP_REGISTER_STATE_HANDLER");
  }
};

// Compares the complete list of records, so an added, missing or reordered one fails. The times
// can be exact because the manual clock moves only by the worker's own waits: opening the camera
// costs 0.00 and the waits of the whole connect add up to 0.06.
TEST_F(WorkerCamera, ConnectSequenceEndsConnected) {
  auto& w = make("both");
  ASSERT_TRUE(w.connect("Computer"));
  // The field of the connect wins over the "both" given to make(), and "Computer" is stored as
  // "disk".
  EXPECT_EQ(w.save_destination, "disk");
  auto r = records();
  std::vector<std::string> expected = {
      "STATUS|Loading Canon SDK...",
      "CONNECT_SDK|init=0.00s|ok=1",
      "STATUS|Waiting for camera USB connection...",
      "STATUS|Connecting to camera......",
      "STATUS|Opening camera session...",
      "CONNECT_OPENING|i=1",
      "CONNECT_ATTEMPT|i=1|err=0x00000000|took=0.00s",
      "CARD_SLOT|i=0|err=0x00000000|type=1|cap_mb=32768|free_mb=30000|label=EOS_DIGITAL|card=1",
      "CARD|present=1",
      // Where to save is set before the drain, so a frame shot during it
      // is offered to the station.
      "STATUS|Setting save destination...",
      "SAVE_DEST|disk",
      "CARD_FILES|n=0",
      "CAMERA_PROP|AvailableShots=1200|at=connect",
      "CONNECT_TIMING|open=0.00|replay_n=0|replay_s=0.00|total=0.06",
      "STATUS|Connected (disk)",
      "CONNECTED|OK",
  };
  EXPECT_EQ(r, expected);
  EXPECT_TRUE(w.connected);
  EXPECT_TRUE(w.pump_enabled);
  EXPECT_FALSE(w.capture_enabled);
  EXPECT_EQ(w.pump_interval_ms, 250);
  EXPECT_NE(trace().find("EdsSetPropertyData"), std::string::npos);
  // The camera now saves to the computer and knows the host has room.
  ASSERT_TRUE(command("status"));
  EXPECT_EQ(simcamStatus("saveto"), "2");
  EXPECT_EQ(simcamStatus("host_capacity_set"), "1");

  // Already connected: three lines, no SDK call, the new destination only reported.
  size_t before = mark();
  // Calls leave their result in the trace in this form, so an equal count after the second connect
  // shows that the library was not used.
  size_t calls = count(trace(), " -> 0x");
  ASSERT_TRUE(w.connect("card"));
  EXPECT_EQ(records(before),
            (std::vector<std::string>{"CONNECT_TIMING|open=0.00|replay_n=0|replay_s=0.00|total=0.00|already_connected=1",
                                      "STATUS|Connected (card)", "CONNECTED|OK"}));
  EXPECT_EQ(count(trace(), " -> 0x"), calls);
  EXPECT_EQ(w.save_destination, "card");
}

// The worker starts with "camera", which is what the empty field in the last case falls back to.
// Each case follows one word through both stages: "card+disk" is stored as "both" and reaches the
// camera as 3.
TEST_F(WorkerCamera, DestinationMappingOnConnect) {
  struct Case {
    const char* field;
    const char* stored;
    const char* saveto;
  } cases[] = {{"card+disk", "both", "3"}, {"camera", "card", "1"}, {"", "card", "1"}};
  auto& w = make("camera");
  for (const auto& c : cases) {
    ASSERT_TRUE(w.connect(c.field)) << c.field;
    EXPECT_EQ(w.save_destination, c.stored) << c.field;
    ASSERT_TRUE(command("status"));
    EXPECT_EQ(simcamStatus("saveto"), c.saveto) << c.field;
    // Without the reset the next connect would take the short path for a connected camera, which
    // only reports the destination, and saveto would stay at 3 from the first case.
    w.full_sdk_reset(true);
  }
}

TEST_F(WorkerCamera, NoCameraGivesTheNotDetectedErrorAfterTheWholePass) {
  setenv("ORVANTA_CPP_USB_DIAG", "1", 1);
  ASSERT_TRUE(simcam("detach"));
  auto& w = make();
  EXPECT_FALSE(w.connect("both"));
  auto progress = withPrefix("CONNECT_DISCOVERY|");
  // Only the first and every tenth of the 30 attempts are reported, which keeps a long search
  // readable in the output.
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "CONNECT_DISCOVERY|pass=v21|attempt=1/30|err=0x00000080|count=0",
                          "CONNECT_DISCOVERY|pass=v21|attempt=10/30|err=0x00000080|count=0",
                          "CONNECT_DISCOVERY|pass=v21|attempt=20/30|err=0x00000080|count=0",
                          "CONNECT_DISCOVERY|pass=v21|attempt=30/30|err=0x00000080|count=0"}));
  EXPECT_TRUE(hasPrefix("USB_DIAG|reason=before discovery|"));
  EXPECT_TRUE(hasPrefix("USB_DIAG|reason=after discovery failed|"));
  EXPECT_TRUE(has("ERROR|Camera not detected by the camera worker. LastErr=0x00000080 camera_added_seen=0 "
                  "detect_strategy=v21"));
  EXPECT_TRUE(hasPrefix("LOG|[CPP_WORKER] Failed-enumeration EdsTerminateSDK=0x00000000"));
  // The failed search also shut the library down, so a later connect has to load it again. The
  // next test covers the switch that prevents this.
  EXPECT_FALSE(w.sdk_initialized);
  // 30 attempts, each followed by a 120 ms pump and a 250 ms wait.
  EXPECT_GE(clock.slept_ms(), 30 * 250 + 30 * 120);
  EXPECT_FALSE(hasPrefix("CONNECTED|"));
}

TEST_F(WorkerCamera, FailedEnumerationResetCanBeSwitchedOff) {
  setenv("ORVANTA_CPP_TERMINATE_ON_FAILED_ENUM_MAC", "0", 1);
  ASSERT_TRUE(simcam("detach"));
  auto& w = make();
  EXPECT_FALSE(w.connect("both"));
  // SetUp does not clear this variable, so it is removed as soon as connect() has used it.
  unsetenv("ORVANTA_CPP_TERMINATE_ON_FAILED_ENUM_MAC");
  EXPECT_TRUE(has("LOG|[CPP_WORKER] Failed-enumeration SDK reset skipped by ORVANTA_CPP_TERMINATE_ON_FAILED_ENUM_MAC=0."));
  // With the reset skipped, the library stays loaded and initialised although no camera was found.
  EXPECT_TRUE(w.sdk_initialized);
}

TEST_F(WorkerCamera, CameraFoundAfterSeveralEmptyListings) {
  // Eleven listings come back empty, so the twelfth is the first to show the camera. Progress is
  // printed for attempts 1 and 10, and the search ends before 20 is reached.
  ASSERT_TRUE(simcam("list_empty 11"));
  auto& w = make();
  ASSERT_TRUE(w.connect("disk"));
  EXPECT_EQ(withPrefix("CONNECT_DISCOVERY|"),
            (std::vector<std::string>{"CONNECT_DISCOVERY|pass=v21|attempt=1/30|err=0x00000080|count=0",
                                      "CONNECT_DISCOVERY|pass=v21|attempt=10/30|err=0x00000080|count=0",
                                      "CONNECT_DISCOVERY|pass=v21|found_at=12"}));
}

TEST_F(WorkerCamera, MatrixRunsItsPassesInOrder) {
  setenv("ORVANTA_CPP_DETECT_STRATEGY", "matrix", 1);
  // Turns on the USB_DIAG records that are expected below after each failed pass.
  setenv("ORVANTA_CPP_USB_DIAG", "1", 1);
  ASSERT_TRUE(simcam("list_empty 60"));
  auto& w = make();
  ASSERT_TRUE(w.connect("disk"));
  // 20 + 30 listings fail; the tenth listing of pass 3 finds it.
  EXPECT_TRUE(has("CONNECT_DISCOVERY|pass=matrix-01-v21-cf-fast|attempt=20/20|err=0x00000080|count=0"));
  EXPECT_TRUE(has("CONNECT_DISCOVERY|pass=matrix-02-delayed-list-only|attempt=30/30|err=0x00000080|count=0"));
  // The first two passes use up 50 of the 60 empty listings. Ten are left for this one, so its
  // eleventh listing succeeds.
  EXPECT_TRUE(has("CONNECT_DISCOVERY|pass=matrix-03-long-cf-warm|found_at=11"));
  EXPECT_TRUE(hasPrefix("USB_DIAG|reason=after matrix-01-v21-cf-fast failed|"));
  EXPECT_TRUE(hasPrefix("USB_DIAG|reason=after matrix-02-delayed-list-only failed|"));
  EXPECT_TRUE(has("LOG|[CPP_WORKER] Detect matrix pass 03: long CFRunLoop warmup then list polling."));
  // A camera found in pass 3 ends the matrix, so the fourth pass must not even announce itself.
  EXPECT_FALSE(hasPrefix("LOG|[CPP_WORKER] Detect matrix pass 04"));
}

TEST_F(WorkerCamera, BusyCameraFailsAfterTenOpens) {
  // While the claim is on, every open is refused with 0x000000C0, the code the worker reports as a
  // busy camera.
  ASSERT_TRUE(simcam("claim on"));
  auto& w = make();
  EXPECT_FALSE(w.connect("both"));
  auto attempts = withPrefix("CONNECT_ATTEMPT|");
  ASSERT_EQ(attempts.size(), 10u);
  // The failed opens take 0.00s because the simulated call does not move the manual clock; the
  // time goes into the waits between them.
  EXPECT_EQ(attempts[9], "CONNECT_ATTEMPT|i=10|err=0x000000C0|took=0.00s");
  EXPECT_EQ(withPrefix("CONNECT_OPENING|").size(), 10u);
  EXPECT_TRUE(has("CONNECT_FAILED|attempts=10|last=0x000000C0|open_total=0.00s"));
  EXPECT_TRUE(has("ERROR|Camera busy (EdsOpenSession 0x000000C0). Close EOS Utility, Photos, or Image Capture if "
                  "open \xE2\x80\x94 or unplug and replug the camera."));
  // 10 × (700 ms pump + 900 ms wait) after device-busy results.
  EXPECT_GE(clock.slept_ms(), 10 * 1600);
  // Giving up must release the camera and shut the library down. The trace is then searched for
  // the marks of a wrong call order and of objects left unreleased.
  EXPECT_EQ(w.camera, nullptr);
  EXPECT_FALSE(w.sdk_initialized);
  EXPECT_EQ(trace().find("VIOLATION"), std::string::npos);
  EXPECT_EQ(trace().find("LEAK"), std::string::npos);
}

TEST_F(WorkerCamera, OtherOpenFailuresWaitLessAndReportTheCode) {
  // The failure is set for ten calls, which covers all the opens the worker tries, so none
  // succeeds and the last code is the one reported.
  ASSERT_TRUE(simcam("fail EdsOpenSession 0x00000081 n=10"));
  auto& w = make();
  EXPECT_FALSE(w.connect("both"));
  EXPECT_TRUE(has("ERROR|EdsOpenSession failed: 0x00000081"));
  // The limit is the 16,000 ms that ten busy results cost in the test above; other codes must stay
  // below it.
  EXPECT_LT(clock.slept_ms(), 10 * 1600);
}

TEST_F(WorkerCamera, TwoSlotsWithOneCard) {
  ASSERT_TRUE(simcam("slots 2"));
  ASSERT_TRUE(simcam("card slot=2 none"));
  auto& w = make();
  ASSERT_TRUE(w.connect("disk"));  // "both" would run the card warning's check again
  EXPECT_EQ(withPrefix("CARD_SLOT|"),
            (std::vector<std::string>{
                "CARD_SLOT|i=0|err=0x00000000|type=1|cap_mb=32768|free_mb=30000|label=EOS_DIGITAL|card=1",
                "CARD_SLOT|i=1|err=0x00000000|type=0|cap_mb=0|free_mb=0|label=|card=0"}));
  // One filled slot is enough: slot 0 holds a card and slot 1 is empty, and the camera as a whole
  // counts as having one.
  EXPECT_TRUE(has("CARD|present=1"));
  EXPECT_TRUE(has("SAVE_DEST|disk"));
}

TEST_F(WorkerCamera, BothWithoutACardSavesToTheComputerForNow) {
  ASSERT_TRUE(simcam("card none"));
  auto& w = make();
  ASSERT_TRUE(w.connect("both"));
  EXPECT_TRUE(has("CARD|present=0"));
  EXPECT_TRUE(has("CARD_HOST_ONLY|1"));
  // Without a card the camera is set to the computer for the time being, so frames have somewhere
  // to go. The stored destination stays "both", which lets the worker return to it once a card
  // appears.
  EXPECT_TRUE(has("SAVE_DEST|disk|for_now=1"));
  EXPECT_TRUE(has("STATUS|Connected (both)"));
  // No warning here, because the computer takes the files.
  EXPECT_FALSE(hasPrefix("WARN|CARD_MISSING"));
  EXPECT_EQ(w.save_destination, "both");
  EXPECT_TRUE(w.card_host_only);
}

TEST_F(WorkerCamera, CardWithoutACardWarnsOnce) {
  ASSERT_TRUE(simcam("card none"));
  auto& w = make();
  ASSERT_TRUE(w.connect("card"));
  EXPECT_TRUE(has("CARD|present=0"));
  EXPECT_TRUE(has("STATUS|Checking camera memory card..."));
  EXPECT_EQ(withPrefix("WARN|CARD_MISSING|").size(), 1u);
  EXPECT_TRUE(has("WARN|CARD_MISSING|Camera card is not detected. Insert a memory card when using Card or Both mode."));
  // Called directly a second time: the count below must stay at one, since the warning is given
  // once per connect and not once per check.
  w.warn_once_if_card_missing_for_connect();
  EXPECT_EQ(withPrefix("WARN|CARD_MISSING|").size(), 1u);
  // Unlike "both", an explicit "card" is not redirected to the computer. The user gets the warning
  // and the setting stands.
  EXPECT_TRUE(has("SAVE_DEST|card"));
}

TEST_F(WorkerCamera, VolumeCountOnlyWithoutVolumeInfo) {
  // This library variant lacks EdsGetVolumeInfo, so the worker cannot ask about a slot's type or
  // space. It falls back to the number of volumes and takes one volume as a card present.
  auto& w = make("both", simcamLibrary("EdsGetVolumeInfo"));
  ASSERT_TRUE(w.connect("disk"));
  EXPECT_TRUE(has("CARD_SLOT|method=count|volumes=1"));
  EXPECT_TRUE(has("CARD|present=1"));
}

TEST_F(WorkerCamera, ReplayedRequestsWithoutACardAreRescued) {
  ASSERT_TRUE(simcam("card none"));
  ASSERT_TRUE(simcam("set replay_spacing_ms=0"));
  ASSERT_TRUE(simcam("shoot count=2"));  // offline: the camera holds both frames
  ASSERT_EQ(simcamStatus("frames_pending"), "2");
  auto& w = make();
  ASSERT_TRUE(w.connect("both"));
  auto recovered = withPrefix("RECOVERED|");
  // With no card, the two held frames exist only in the camera, so the worker has to download them
  // during the connect instead of turning them down.
  EXPECT_EQ(recovered.size(), 2u);
  EXPECT_TRUE(hasPrefix("REPLAY|n=2|rescued=2|secs="));
  EXPECT_TRUE(hasPrefix("CONNECT_TIMING|open=0.00|replay_n=2|replay_s="));
  // The drain ends before CONNECTED|OK.
  auto all = lines();
  auto pos = [&](const std::string& prefix) {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) return i;
    // A missing line gives the size of the list, so an absent REPLAY record fails the comparison
    // instead of passing as early.
    return all.size();
  };
  EXPECT_LT(pos("REPLAY|"), pos("CONNECTED|OK"));
  // The camera is let go before the counters are read. Both frames must have moved from pending to
  // delivered, with none lost on the way.
  w.full_sdk_reset(false);
  EXPECT_EQ(simcamStatus("frames_lost"), "0");
  EXPECT_EQ(simcamStatus("frames_delivered"), "2");
  EXPECT_EQ(simcamStatus("frames_pending"), "0");
}

TEST_F(WorkerCamera, ReplayedRequestsWithACardAreDismissed) {
  // The second setting makes the camera offer frames again that are already on its card, which is
  // the case where turning them down is harmless.
  ASSERT_TRUE(simcam("set replay_spacing_ms=0 replay_card_frames=1"));
  ASSERT_TRUE(simcam("shoot count=3"));  // on the card, and still offered again
  auto& w = make();
  ASSERT_TRUE(w.connect("both"));
  EXPECT_TRUE(hasPrefix("REPLAY|n=3|rescued=0|secs="));
  // Each of the three gets its own warning, so the user learns that photos were taken while nobody
  // was watching.
  EXPECT_EQ(withPrefix("WARN|CAPTURE_IGNORED_NOT_WATCHING|").size(), 3u);
  EXPECT_FALSE(hasPrefix("RECOVERED|"));
  w.full_sdk_reset(false);
  // The simulator counts these as cancelled with a card copy, apart from lost ones, which shows
  // that the refusals cost no photo.
  EXPECT_EQ(simcamStatus("frames_cancelled_card"), "3");
  EXPECT_EQ(simcamStatus("frames_lost"), "0");
}

// A frame cut off while the camera saved to the computer only has no card copy:
// dismissing it in the next drain would lose it.
TEST_F(WorkerCamera, CutOffFramesOfTheComputerDestinationAreRescued) {
  ASSERT_TRUE(simcam("set replay_spacing_ms=0"));
  auto& w = make();
  ASSERT_TRUE(w.connect("disk"));
  // The shutter is fired by a command and nothing pumps the worker afterwards, so the request
  // stays open until the reset below.
  ASSERT_TRUE(command("shoot"));
  w.full_sdk_reset(false);  // the transfer request was never answered
  ASSERT_EQ(simcamStatus("frames_pending"), "1");
  size_t before = mark();
  ASSERT_TRUE(w.connect("disk"));
  // The camera has a card here, so a check for a card alone would dismiss this frame. What counts
  // is that it was shot for the computer only.
  EXPECT_EQ(withPrefix("RECOVERED|", before).size(), 1u);
  EXPECT_TRUE(hasPrefix("REPLAY|n=1|rescued=1|", before));
  w.full_sdk_reset(false);
  EXPECT_EQ(simcamStatus("frames_lost"), "0");
  EXPECT_EQ(simcamStatus("frames_delivered"), "1");
}

// A download folder on a drive that is not there is never made on the disk
// below its mount point: the photo would be hidden when the drive comes back.
TEST_F(WorkerCamera, ADownloadFolderOnAMissingDriveKeepsTheFrameWithTheCamera) {
  // A temporary folder serves as the root of an imitated file system, so the test touches no real
  // mount point.
  const std::string root = makeTempDir("sys");
  // Both tables report only "/" and "/proc" as mounted. The first names a folder under which
  // removable drives appear, the second lists the photo folder as a configured mount point. Either
  // one must be enough to tell that the drive is absent.
  struct Case {
    const char* name;
    std::string folder;
    orvanta::mounts::MountTable table;
  } cases[] = {
      {"a removable drive unplugged", root + "/media/anna/Drive/Event",
       {[] { return std::optional(std::vector<std::string>{"/", "/proc"}); }, [] { return std::vector<std::string>{}; },
        {root + "/media/anna"}, {}}},
      {"a listed mount point whose device is gone", root + "/srv/photos/Event",
       {[] { return std::optional(std::vector<std::string>{"/", "/proc"}); },
        [root] { return std::vector<std::string>{root + "/srv/photos"}; },
        {}, {}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the simulated camera, so the frame left pending by the first case does not add to the
    // count in the second.
    ASSERT_TRUE(simcam("reset"));
    auto& w = make("disk");
    // Replaced before any download, so the worker judges the folder by this table and not by the
    // mounts of the machine running the test.
    w.mount_table = c.table;
    ASSERT_TRUE(w.connect("disk"));
    w.set_download_dir(c.folder);
    // Turns watching on, so the new frame is treated as one to download and not as one to ignore.
    w.set_pump_active(true);
    size_t before = mark();
    ASSERT_TRUE(command("shoot"));
    ASSERT_TRUE(pumpUntil([&] { return hasPrefix("ERROR|Storage unavailable: ", before); }));
    EXPECT_FALSE(hasPrefix("DOWNLOADED|", before));
    // The folder must not have been created on the way to the error, as an empty directory would
    // already hide the problem.
    EXPECT_FALSE(std::filesystem::exists(c.folder));
    w.full_sdk_reset(false);
    // The frame is still pending, neither delivered nor cancelled, so a later connect can fetch it
    // once the drive is back.
    EXPECT_EQ(simcamStatus("frames_pending"), "1");
    EXPECT_EQ(simcamStatus("frames_lost"), "0");
  }
}

TEST_F(WorkerCamera, SaveDestinationCommand) {
  auto& w = make();
  size_t before = mark();
  EXPECT_FALSE(w.set_save_to("card", true));
  EXPECT_TRUE(has("ERROR|Cannot set save destination because camera is not connected.", before));
  ASSERT_TRUE(w.connect("disk"));
  struct Case {
    const char* word;
    const char* record;
    const char* saveto;
    size_t capacity_calls;
  } cases[] = {{"CARD", "SAVE_DEST|card", "1", 0}, {"elsewhere", "SAVE_DEST|both", "3", 2},
               {"host", "SAVE_DEST|disk", "2", 2}, {"Camera", "SAVE_DEST|card", "1", 0}};
  for (const auto& c : cases) {
    // The trace grows through the whole test, so each case compares the difference and not the
    // total.
    size_t calls = count(trace(), "EdsSetCapacity");
    before = mark();
    EXPECT_TRUE(w.set_save_to(c.word, true)) << c.word;
    EXPECT_TRUE(has(c.record, before)) << c.word;
    EXPECT_EQ(count(trace(), "EdsSetCapacity") - calls, c.capacity_calls) << c.word;
    ASSERT_TRUE(command("status"));
    EXPECT_EQ(simcamStatus("saveto"), c.saveto) << c.word;
  }
  // A busy camera gets its retries: 12 more calls after the first.
  ASSERT_TRUE(command("busy EdsSetPropertyData 3"));
  before = mark();
  EXPECT_TRUE(w.set_save_to("card", true));
  EXPECT_TRUE(has("SAVE_DEST|card", before));
  // Twenty busy answers outlast all 13 calls, so the command fails with the code of the last one.
  ASSERT_TRUE(command("busy EdsSetPropertyData 20"));
  before = mark();
  EXPECT_FALSE(w.set_save_to("card", true));
  EXPECT_TRUE(has("ERROR|EdsSetPropertyData(SaveTo) failed: 0x00000081", before));
}

TEST_F(WorkerCamera, HostOnlyFollowsTheCard) {
  auto& w = make();
  ASSERT_TRUE(w.connect("both"));
  size_t before = mark();
  // Tells the worker that the card is gone. Only the setting in the camera changes to the
  // computer, and the record is marked for_now because the choice of the user still holds.
  EXPECT_TRUE(w.apply_save_for_card(false));
  EXPECT_EQ(records(before), (std::vector<std::string>{"CARD_HOST_ONLY|1", "SAVE_DEST|disk|for_now=1"}));
  before = mark();
  EXPECT_TRUE(w.apply_save_for_card(true));
  EXPECT_EQ(records(before), (std::vector<std::string>{"CARD_HOST_ONLY|0", "SAVE_DEST|both|for_now=1"}));
  EXPECT_EQ(w.save_destination, "both");
  before = mark();
  // The same card state again changes nothing and must print nothing; otherwise each repeated
  // check would add records.
  EXPECT_TRUE(w.apply_save_for_card(true));
  EXPECT_TRUE(records(before).empty());
}

TEST_F(WorkerCamera, FileTypeCommand) {
  ASSERT_TRUE(simcam("quality 0x0164FF0F"));  // RAW, medium
  auto& w = make();
  size_t before = mark();
  EXPECT_FALSE(w.set_file_type("jpeg"));
  EXPECT_TRUE(has("ERROR|Cannot set the file type because camera is not connected.", before));
  ASSERT_TRUE(w.connect("disk"));
  // The file type is printed here and not by the command itself, so a test has to call this to see
  // a change the camera reported.
  w.report_file_type_if_dirty();
  EXPECT_TRUE(has("FILE_TYPE|raw"));
  before = mark();
  EXPECT_FALSE(w.set_file_type("Tiff"));
  EXPECT_TRUE(has("ERROR|Unknown file type: Tiff", before));
  before = mark();
  EXPECT_TRUE(w.set_file_type("RAW"));  // already RAW: no change
  // Asking for the type already set still answers with a record, so the sender of the command is
  // not left waiting.
  EXPECT_EQ(records(before), (std::vector<std::string>{"FILE_TYPE|raw"}));
  before = mark();
  EXPECT_TRUE(w.set_file_type("jpeg"));
  EXPECT_TRUE(has("LOG|[CPP_WORKER] EdsSetPropertyData(ImageQuality=0x0013FF0F for jpeg)=0x00000000", before));
  w.report_file_type_if_dirty();
  EXPECT_TRUE(has("FILE_TYPE|jpeg", before));
  // The camera refuses: the error, and the class it kept is reported.
  ASSERT_TRUE(command("refuse_quality code=0x000000C0"));
  before = mark();
  EXPECT_FALSE(w.set_file_type("both"));
  EXPECT_TRUE(has("ERROR|The camera would not change its file type (0x000000C0) \xE2\x80\x94 set it on the camera", before));
  w.report_file_type_if_dirty();
  // Starting at the last line means that this record must be the newest one; the earlier
  // FILE_TYPE|jpeg from the accepted change does not count.
  EXPECT_TRUE(has("FILE_TYPE|jpeg", mark() - 1));
  // One call only: 0xC0 is not retried for the quality.
  EXPECT_EQ(count(trace(), "EdsSetPropertyData 0x") - count(trace(), "prop=11"), 2u);
}

TEST_F(WorkerCamera, FileTypeFallsBackWithoutADescription) {
  // Without EdsGetPropertyDesc the worker cannot ask which qualities the camera offers, so it has
  // to send a fixed code for the type.
  auto& w = make("both", simcamLibrary("EdsGetPropertyDesc"));
  ASSERT_TRUE(w.connect("disk"));
  size_t before = mark();
  EXPECT_TRUE(w.set_file_type("both"));
  EXPECT_TRUE(has("LOG|[CPP_WORKER] EdsSetPropertyData(ImageQuality=0x00640013 for both)=0x00000000", before));
}

TEST_F(WorkerCamera, RemoteShutter) {
  auto& w = make();
  size_t before = mark();
  EXPECT_FALSE(w.remote_capture(false));
  EXPECT_TRUE(has("ERROR|Camera is not connected.", before));
  ASSERT_TRUE(w.connect("disk"));
  before = mark();
  EXPECT_TRUE(w.remote_capture(true));
  EXPECT_TRUE(has("REMOTE_CAPTURED|OK", before));
  EXPECT_NE(trace().find("EdsSendCommand " ), std::string::npos);
  // The press fails: no release follows.
  ASSERT_TRUE(command("fail EdsSendCommand 0x00008D01"));
  size_t sends = count(trace(), "EdsSendCommand ");
  before = mark();
  EXPECT_FALSE(w.remote_capture(false));
  EXPECT_TRUE(has("ERROR|Remote capture failed: 0x00008D01", before));
  // Exactly one more send: a release after a failed press would make it two.
  EXPECT_EQ(count(trace(), "EdsSendCommand "), sends + 1);
}

TEST_F(WorkerCamera, DownloadFolderCommand) {
  auto& w = make();
  size_t before = mark();
  // An empty folder is ignored without any output and leaves the current one in place.
  w.set_download_dir("");
  EXPECT_TRUE(since(before).empty());
  w.set_download_dir("/tmp/a|b%c");
  // The record escapes "|" because it separates fields, and "%" because it starts an escape, so a
  // reader can restore the path exactly. The log line and the stored folder keep the plain text.
  EXPECT_EQ(since(before), (std::vector<std::string>{"LOG|[CPP_WORKER] download_dir updated to: /tmp/a|b%c",
                                                     "DOWNLOAD_DIR|/tmp/a%7Cb%25c"}));
  EXPECT_EQ(w.download_dir, "/tmp/a|b%c");
}

TEST_F(WorkerCamera, StaleCameraAfterAShutdownIsReleasedAtTheNextConnect) {
  // SetUp leaves this handler off. The test needs it, because the loss of the camera reaches the
  // worker as a state event.
  setenv("ORVANTA_CPP_REGISTER_STATE_HANDLER", "1", 1);
  auto& w = make();
  ASSERT_TRUE(w.connect("disk"));
  ASSERT_TRUE(command("detach"));
  // The event is handled only while the worker is pumped, so the test pumps until the flag drops.
  ASSERT_TRUE(pumpUntil([&] { return !w.connected; }));
  EXPECT_TRUE(has("DISCONNECTED|Camera shutdown/disconnect detected by the camera worker."));
  // The shutdown marks the worker as disconnected but keeps the camera reference. The next connect
  // has to release it before opening the camera anew, or the trace would show a leak.
  EXPECT_NE(w.camera, nullptr);
  ASSERT_TRUE(command("attach"));
  ASSERT_TRUE(w.connect("disk"));
  w.full_sdk_reset(false);
  EXPECT_EQ(trace().find("LEAK"), std::string::npos);
  EXPECT_EQ(trace().find("VIOLATION"), std::string::npos);
}

TEST_F(WorkerCamera, HandshakeReloadsTheLibraryBetweenPasses) {
  setenv("ORVANTA_CPP_DETECT_STRATEGY", "handshake", 1);
  setenv("ORVANTA_CPP_USB_DIAG", "1", 1);
  // Eight is the length of the first pass, so the camera can only be found in the second, after
  // the library was shut down, unloaded and opened again.
  ASSERT_TRUE(simcam("list_empty 8"));  // the whole first pass sees nothing
  auto& w = make();
  ASSERT_TRUE(w.connect("disk"));
  EXPECT_TRUE(has("HANDSHAKE_PING|phase=start|note=No EdsSendCommand is possible until EdsGetCameraList returns a "
                  "camera object."));
  EXPECT_TRUE(has("CONNECT_DISCOVERY|pass=handshake-01-existing-sdk-cf|attempt=1/8|err=0x00000080|count=0"));
  EXPECT_TRUE(has("HANDSHAKE_PING|reason=cycle-1:handshake-02-cold-reinit-cf|action=edsdk_terminate_dlclose_reopen_"
                  "cycle_start"));
  EXPECT_TRUE(has("LOG|[CPP_WORKER] handshake EdsTerminateSDK=0x00000000"));
  EXPECT_TRUE(has("LOG|[CPP_WORKER] handshake dlclose rc=0"));
  EXPECT_TRUE(hasPrefix("USB_PING|reason=cycle-1:handshake-02-cold-reinit-cf:after-dlclose|"));
  EXPECT_TRUE(has("HANDSHAKE_PING|phase=success|label=handshake-02-cold-reinit-cf|camera_added_seen=0"));
  // The reloaded library is fully usable.
  w.full_sdk_reset(true);
  EXPECT_EQ(trace().find("VIOLATION"), std::string::npos);
  EXPECT_EQ(trace().find("LEAK"), std::string::npos);
}

TEST_F(WorkerCamera, HandshakeExhaustedWithoutACamera) {
  // "ping" selects the same handshake passes as "handshake" in the test above.
  setenv("ORVANTA_CPP_DETECT_STRATEGY", "ping", 1);
  setenv("ORVANTA_CPP_HANDSHAKE_TERMINATE_SDK", "off", 1);
  ASSERT_TRUE(simcam("detach"));
  auto& w = make();
  EXPECT_FALSE(w.connect("disk"));
  unsetenv("ORVANTA_CPP_HANDSHAKE_TERMINATE_SDK");
  EXPECT_EQ(withPrefix("HANDSHAKE_PING|phase=failed|").size(), 5u);
  // The switch leaves out only the shutdown call. The count matches the five failed passes, so it
  // is respected every time.
  EXPECT_EQ(withPrefix("LOG|[CPP_WORKER] handshake skipping EdsTerminateSDK by env.").size(), 5u);
  EXPECT_TRUE(has("HANDSHAKE_PING|phase=exhausted|last=0x00000080|usb_seen_check_follows=1"));
  EXPECT_TRUE(has("LOG|[CPP_WORKER] handshake CameraAdded handler disabled for label=handshake-03-cold-reinit-list-only-no-added"));
  EXPECT_TRUE(hasPrefix("ERROR|Camera not detected by the camera worker. LastErr=0x00000080"));
}

TEST_F(WorkerCamera, AFailingChildCountKeepsItsOwnCode) {
  // The failure applies to one call, so the second attempt finds the camera. The first must report
  // 0x00000061 and not the 0x00000080 that an empty listing gives.
  ASSERT_TRUE(simcam("fail EdsGetChildCount 0x00000061"));
  auto& w = make();
  ASSERT_TRUE(w.connect("disk"));
  // The first listing's count call fails although it wrote a count of 1.
  EXPECT_TRUE(has("CONNECT_DISCOVERY|pass=v21|attempt=1/30|err=0x00000061|count=1"));
  EXPECT_TRUE(has("CONNECT_DISCOVERY|pass=v21|found_at=2"));
}

TEST_F(WorkerCamera, ConnectFieldsSetTheExperiment) {
  auto& w = make("camera");
  orvanta::worker::CommandQueue queue;
  struct Case {
    const char* line;
    int experiment;
    bool printed;
  } cases[] = {{"connect|both|exp=1", 1, true},
               {"CONNECT|both|exp=abc", 0, false},
               {"CONNECT|both|exp=2|x|exp=-3z", -3, true},
               {"CONNECT", 0, false}};
  for (const auto& c : cases) {
    size_t before = mark();
    // False means that the command loop goes on. Only the first case opens the camera; the later
    // ones find it connected and still answer CONNECTED|OK.
    EXPECT_FALSE(orvanta::worker::dispatch_command(w, queue, c.line, "camera"));
    // The last case expects 0 after the -3 before it, so a CONNECT without the field clears the
    // earlier value.
    EXPECT_EQ(w.connect_experiment, c.experiment) << c.line;
    EXPECT_EQ(hasPrefix("LOG|[CPP_WORKER] connect experiment=", before), c.printed) << c.line;
    EXPECT_TRUE(has("CONNECTED|OK", before)) << c.line;
  }
  EXPECT_EQ(w.save_destination, "card");  // the last CONNECT had no field
  // SET_DOWNLOAD_DIR decodes its argument; a NUL in it is refused.
  size_t before = mark();
  orvanta::worker::dispatch_command(w, queue, "SET_DOWNLOAD_DIR|/tmp/a%7Cb", "camera");
  EXPECT_EQ(w.download_dir, "/tmp/a|b");
  // A decoded NUL would end the path early wherever it is used as a C string. The folder stays as
  // it was, and no second DOWNLOAD_DIR record appears.
  orvanta::worker::dispatch_command(w, queue, "SET_DOWNLOAD_DIR|/tmp/x%00/etc", "camera");
  EXPECT_EQ(w.download_dir, "/tmp/a|b");
  EXPECT_EQ(withPrefix("DOWNLOAD_DIR|", before), (std::vector<std::string>{"DOWNLOAD_DIR|/tmp/a%7Cb"}));
  // True tells the loop to stop. The extra field after "reset" does not keep the command from
  // being recognised.
  EXPECT_TRUE(orvanta::worker::dispatch_command(w, queue, "reset|now", "camera"));
  EXPECT_TRUE(has("RESET|Worker exiting"));
}
