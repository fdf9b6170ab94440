// Event handlers' bookkeeping, the health tick and the keep-alive, with the
// worker in this process on a manual clock and the real simulated camera.
#include "in_process_worker.h"

using namespace orvanta::test;

// The tests read the worker's counters and flags directly. Camera events reach the handlers only
// while the worker is pumped, so a test has to pump before it checks what an event changed.
class WorkerHealth : public InProcessWorkerTest {
 protected:
  void SetUp() override {
    InProcessWorkerTest::SetUp();
    setenv("ORVANTA_CPP_DETECT_STRATEGY", "v21", 1);
    setenv("ORVANTA_SIMCAM_STRICT", "1", 1);
    // The shutdown-warning test sets this variable in its body, and TearDown leaves it alone.
    // Clearing it here keeps it from reaching the next test.
    unsetenv("ORVANTA_CPP_REGISTER_STATE_HANDLER");
  }
  void TearDown() override {
    InProcessWorkerTest::TearDown();
    unsetenv("ORVANTA_SIMCAM_STRICT");
  }
  orvanta::worker::CanonCppWorker& connectedWatching(const std::string& destination) {
    auto& w = make(destination);
    // EXPECT is needed because ASSERT returns without a value and this function returns a
    // reference. A failed connect is therefore recorded, but the calling test runs on.
    EXPECT_TRUE(w.connect(destination));
    w.set_pump_active(true);
    return w;
  }
  // Runs a control command and pumps until its events were handled.
  bool camera(const std::string& line) {
    // False means either that the command was refused or that the queue did not empty in time, so
    // callers wrap this in ASSERT_TRUE.
    if (!command(line)) return false;
    return pumpUntil([&] { return simcamQueueEmpty(); });
  }
  bool simcamQueueEmpty() {
    // The line breaks on both sides make this match a whole line, so neither a longer key ending
    // in queue nor a longer number passes.
    std::string s = readText(simcamDir() + "/status");
    return s.find("\nqueue=0\n") != std::string::npos;
  }
};

TEST_F(WorkerHealth, HeldFrameIsReportedAfterFifteenSecondsAndClearedByTheNextRequest) {
  auto& w = connectedWatching("disk");
  ASSERT_TRUE(camera("shoot hold=1"));
  // One held photo leaves two signs, the created item and the drop in available shots from 1200 to
  // 1199. held_count adds them up, 1 + 1 = 2, so it counts signs and not photos.
  ASSERT_TRUE(pumpUntil([&] { return w.held_count == 2; }));
  EXPECT_EQ(w.held_created, 1u);
  EXPECT_EQ(w.held_shots, 1u);
  EXPECT_TRUE(has("CAMERA_PROP|AvailableShots=1199|was=1200"));
  clock.advance(14.0);
  w.camera_health_tick();
  EXPECT_FALSE(hasPrefix("HELD|"));
  // 14.0 + 1.5 = 15.5 s since the first sign, which is past the limit of 15 and is the figure in
  // the record. The tick after it must stay silent, as a held state is reported once.
  clock.advance(1.5);
  w.camera_health_tick();
  EXPECT_TRUE(has("HELD|n=2|shots=1|created=1|secs=15.50"));
  w.camera_health_tick();
  EXPECT_EQ(withPrefix("HELD|").size(), 1u);
  ASSERT_TRUE(camera("release_held"));
  ASSERT_TRUE(pumpUntil([&] { return hasPrefix("DOWNLOADED|"); }));
  EXPECT_TRUE(has("HELD|n=0|cleared=1"));
  EXPECT_EQ(w.held_count, 0u);
  w.full_sdk_reset(false);
  EXPECT_EQ(simcamStatus("frames_delivered"), "1");
  EXPECT_EQ(simcamStatus("violations"), "0");
}

TEST_F(WorkerHealth, SignsRightAfterATransferAreExplained) {
  auto& w = connectedWatching("both");
  ASSERT_TRUE(camera("shoot"));  // both: 0x208, then 0x204 within the window
  ASSERT_TRUE(pumpUntil([&] { return hasPrefix("DOWNLOADED|") && hasPrefix("CAMERA_EVENT|event=0x00000204"); }));
  EXPECT_EQ(w.held_count, 0u);
  // Six seconds put the next event outside the window after the transfer, so the same 0x204 that
  // was explained before now counts as a sign.
  clock.advance(6.0);
  ASSERT_TRUE(camera("event object 0x204 with=item"));
  ASSERT_TRUE(pumpUntil([&] { return w.held_created == 1; }));
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, TheCardDestinationCountsNoHeldPhotos) {
  auto& w = connectedWatching("card");
  ASSERT_TRUE(camera("shoot"));
  // The shot counter drops and an item is created just as with a held photo, but photos meant for
  // the card are never requested by the camera, so neither counts as a sign here.
  ASSERT_TRUE(pumpUntil([&] { return hasPrefix("CAMERA_PROP|AvailableShots=1199"); }));
  EXPECT_TRUE(hasPrefix("CAMERA_EVENT|event=0x00000204|name=DirItemCreated|"));
  EXPECT_EQ(w.held_count, 0u);
  clock.advance(20);
  w.camera_health_tick();
  EXPECT_FALSE(hasPrefix("HELD|"));
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, ShotDropsOfFourOrMoreAreNoSign) {
  auto& w = connectedWatching("disk");
  // From 1200 to 1190 is a drop of ten and is ignored; the later step from 1190 to 1189 is a drop
  // of one and counts. The base moves along even when a drop is ignored.
  ASSERT_TRUE(camera("shots 1190"));
  ASSERT_TRUE(pumpUntil([&] { return hasPrefix("CAMERA_PROP|AvailableShots=1190|was=1200"); }));
  EXPECT_EQ(w.held_count, 0u);
  ASSERT_TRUE(camera("shots 1189"));
  ASSERT_TRUE(pumpUntil([&] { return w.held_shots == 1; }));
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, AQuietCameraIsReportedOncePerMinute) {
  auto& w = connectedWatching("both");
  // Removing the card gives the report a known last event to measure from: 59 s later it is still
  // silent, and at 60.5 s it speaks.
  ASSERT_TRUE(camera("card remove"));
  ASSERT_TRUE(pumpUntil([&] { return has("CARD_CHANGED|present=0"); }));
  clock.advance(59.0);
  w.camera_health_tick();
  EXPECT_FALSE(hasPrefix("CAMERA_QUIET|"));
  clock.advance(1.5);
  w.camera_health_tick();
  auto quiet = withPrefix("CAMERA_QUIET|");
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0].rfind("CAMERA_QUIET|secs=60.50|pumps=0|keepalive=0x00000000|prop_events=", 0), 0u) << quiet[0];
  // The destination was set to both, but with the card gone the report shows that photos are saved
  // to disk only.
  EXPECT_NE(quiet[0].find("|object_events=VolumeRemoved=1|save=disk(no card)|unannounced=0"), std::string::npos)
      << quiet[0];
  clock.advance(30);
  w.camera_health_tick();
  EXPECT_EQ(withPrefix("CAMERA_QUIET|").size(), 1u);
  // 30 + 31 = 61 s since the last report, so a second one is due; at 30 s it was not.
  clock.advance(31);
  w.camera_health_tick();
  EXPECT_EQ(withPrefix("CAMERA_QUIET|").size(), 2u);
  // Not watching: never.
  w.set_pump_active(false);
  clock.advance(200);
  w.camera_health_tick();
  EXPECT_EQ(withPrefix("CAMERA_QUIET|").size(), 2u);
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, QuietReportWithoutEventsSaysNone) {
  auto& w = connectedWatching("disk");
  clock.advance(61);
  w.camera_health_tick();
  auto quiet = withPrefix("CAMERA_QUIET|");
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_NE(quiet[0].find("|object_events=none|save=disk|"), std::string::npos) << quiet[0];
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, CardRechecksAreSpacedTenSeconds) {
  auto& w = connectedWatching("disk");
  // The count so far is taken as a baseline, so that card checks made during the connect do not
  // matter.
  size_t checks = count(trace(), "EdsGetChildCount");
  ASSERT_TRUE(camera("card free_mb=1000"));  // 0x201 twice: the frame-free change
  ASSERT_TRUE(camera("card free_mb=900"));
  EXPECT_TRUE(w.card_recheck_pending);
  w.camera_health_tick();
  EXPECT_EQ(count(trace(), "EdsGetChildCount"), checks);
  clock.advance(10.5);
  // The pending recheck runs on the first tick after ten seconds and clears itself, so the second
  // tick adds nothing and two changes cost one check.
  w.camera_health_tick();
  w.camera_health_tick();
  EXPECT_EQ(count(trace(), "EdsGetChildCount"), checks + 1);
  // Only the free space changed and the card stayed in, so the recheck has nothing to announce.
  EXPECT_FALSE(hasPrefix("CARD_CHANGED|"));
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, KeepAliveReportsOnlyChanges) {
  auto& w = connectedWatching("disk");
  auto tick = [&] {
    clock.advance(20.5);
    w.keepalive_if_needed();
  };
  tick();
  tick();
  EXPECT_FALSE(hasPrefix("CAMERA_KEEPALIVE|"));
  // Two failures, then success: the first tick reports 0 to 0x81, the second sees the same error
  // and is silent, and the third reports the return to 0. Three ticks therefore give two records.
  ASSERT_TRUE(command("fail EdsSendCommand 0x00000081 n=2"));
  tick();
  tick();
  tick();
  EXPECT_EQ(withPrefix("CAMERA_KEEPALIVE|"),
            (std::vector<std::string>{"CAMERA_KEEPALIVE|err=0x00000081|was=0x00000000",
                                      "CAMERA_KEEPALIVE|err=0x00000000|was=0x00000081"}));
  // At most one command per 20 s.
  size_t sends = count(trace(), "EdsSendCommand ");
  clock.advance(5);
  w.keepalive_if_needed();
  EXPECT_EQ(count(trace(), "EdsSendCommand "), sends);
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, TheKeepAliveKeepsAnAutoPowerOffCameraAwake) {
  ASSERT_TRUE(simcam("set auto_power_off_s=1 warn_before_off_s=0"));
  auto& w = connectedWatching("disk");
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1600)) {
    // The camera's power-off timer runs on real time, the keep-alive on the manual clock. Moving
    // that clock 21 s each round makes a keep-alive due at every pump, about 50 ms apart in real
    // time.
    clock.advance(21);
    w.pump_once_timed(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(command("status"));
  EXPECT_EQ(simcamStatus("powered"), "1");
  EXPECT_TRUE(w.connected);
  // Without it the camera switches itself off.
  ASSERT_TRUE(pumpUntil([&] { return simcamStatus("powered") == "0"; }, 5));
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, AShutdownWarningExtendsTheTimer) {
  setenv("ORVANTA_CPP_REGISTER_STATE_HANDLER", "1", 1);
  // The warning comes a second after the last activity and leaves three to
  // answer it: a bound a loaded machine's pump stays within.
  ASSERT_TRUE(simcam("set auto_power_off_s=4 warn_before_off_s=3"));
  auto& w = connectedWatching("disk");
  // Pump without any keep-alive past the power-off time: the 0x303 warning
  // makes the worker extend.
  pumpUntil([] { return false; }, 5.0);
  // The pump above has a condition that is never true, so it ran its full five seconds, one more
  // than the power-off time. Being powered now means that the timer was extended.
  ASSERT_TRUE(command("status"));
  EXPECT_EQ(simcamStatus("powered"), "1");
  // The manual clock never moved in this test, so no keep-alive was due and this command must come
  // from the warning.
  EXPECT_NE(trace().find("EdsSendCommand 0x"), std::string::npos);
  EXPECT_FALSE(hasPrefix("DISCONNECTED|"));
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, PropertyEventsCountAndRaiseTheirFlags) {
  auto& w = connectedWatching("disk");
  ASSERT_TRUE(camera("status"));  // the connect's own property events first
  w.report_file_type_if_dirty();
  uint64_t before = w.prop_events;
  ASSERT_TRUE(camera("event property 0x00000006"));
  // The event is counted although it concerns another property, and the file type flag stays down.
  EXPECT_EQ(w.prop_events, before + 1);
  EXPECT_FALSE(w.file_type_dirty);
  // Only records after this mark count, so a file type already reported for the connect cannot
  // satisfy the check.
  size_t mk = mark();
  ASSERT_TRUE(camera("quality 0x0064FF0F"));
  EXPECT_TRUE(pumpUntil([&] { return has("FILE_TYPE|raw", mk); }));
  w.full_sdk_reset(false);
}

TEST_F(WorkerHealth, ObjectEventsAreNamedAndReleased) {
  auto& w = connectedWatching("disk");
  ASSERT_TRUE(camera("event object 0x20B with=item"));
  // The null item checks that a transfer request without an object is still named and counted,
  // with nothing to download or release.
  ASSERT_TRUE(camera("event object 0x208 with=null"));
  ASSERT_TRUE(camera("event object 0x301 with=volume"));
  EXPECT_TRUE(hasPrefix("CAMERA_EVENT|event=0x0000020B|name=other|"));
  EXPECT_TRUE(hasPrefix("CAMERA_EVENT|event=0x00000208|name=DirItemRequestTransfer|"));
  EXPECT_TRUE(hasPrefix("CAMERA_EVENT|event=0x00000301|name=other|"));
  EXPECT_EQ(w.object_event_counts[0x20B], 1u);
  EXPECT_EQ(w.object_event_counts[0x208], 1u);
  w.full_sdk_reset(false);
  EXPECT_EQ(simcamStatus("live_refs"), "0");
}

// Events waiting together (a burst's frames) are pumped one after another
// without the pump interval between them; once a pump finds none, the next
// waits the interval again.
TEST_F(WorkerHealth, EventsWaitingTogetherArePumpedWithoutTheIntervalBetween) {
  auto& w = connectedWatching("disk");
  ASSERT_TRUE(pumpUntil([&] {
    w.pump_once_timed(0);
    return !w.pump_handled_event;  // the connect's own events are all handled
  }));
  EXPECT_FALSE(w.pump_due(clock.now()));
  // 12 ms is the pump interval while watching, so this is the smallest step that makes a pump due
  // again.
  clock.advance(0.012);
  EXPECT_TRUE(w.pump_due(clock.now()));
  // All three events are sent as one command before any pump runs, so they are waiting together.
  ASSERT_TRUE(command("event object 0x20B with=volume\nevent object 0x20B with=volume\nevent object 0x20B with=volume"));
  const size_t from = mark();
  int pumps = 0;
  // The clock stands still here, so a further pump is due only because the last one handled an
  // event. The limit of ten ends the loop if that never stops.
  for (; pumps < 10 && w.pump_due(clock.now()); ++pumps) w.pump_once_timed(0);
  EXPECT_EQ(withPrefix("CAMERA_EVENT|event=0x0000020B|", from).size(), 3u);
  EXPECT_EQ(pumps, 4) << "three events, then one pump that found none";
  w.full_sdk_reset(false);
}
