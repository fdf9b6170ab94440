// The worker program through its real binary: arguments, start-up lines,
// command loop, exits, SDK loading and its watchdog, and the event pump.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "worker_fixture.h"

using namespace orvanta::test;

namespace {
std::string traceText() { return readText(simcamDir() + "/trace.log"); }
// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Pick needles that cannot overlap themselves when an exact count matters.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}
}  // namespace

using WorkerFrame = WorkerFixture;

TEST_F(WorkerFrame, TooFewArgumentsPrintOnlyTheUsage) {
  // Two arguments are given where three are needed. The exact line count below means that not even
  // CPP_WORKER|START may be printed before the argument check.
  auto r = runProgram(workerBinary(), {downloads, simcamLibrary()});
  EXPECT_EQ(r.status, 2);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "ERROR|Usage: orvanta_cpp_worker <download_dir> <sdk_path> <save_destination>");
}

TEST_F(WorkerFrame, StartupLinesInOrder) {
  // The pump mode and the destination are passed in mixed case on purpose: the lines below expect
  // runloop and both in lower case, while the register value is shown as given.
  auto& w = start({"ORVANTA_CPP_PUMP_MODE=RunLoop", "ORVANTA_CPP_REGISTER_STATE_HANDLER=yes"}, "BOTH");
  auto lines = w.lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "CPP_WORKER|START");
  EXPECT_EQ(lines[1], "LOG|[CPP_WORKER] v7.27 TERMINATE_ON_FAILED_ENUM_MULTI_STRATEGY");
  // Only the start of this line is fixed, since the parent's id varies. rfind with position 0 can
  // match nowhere but at the start, so comparing it with 0 is a starts-with test.
  EXPECT_EQ(lines[2].rfind("LOG|[CPP_WORKER] pid=" + std::to_string(w.pid()) + " ppid=", 0), 0u);
  EXPECT_EQ(lines[3], "LOG|[CPP_WORKER] download_dir=" + downloads);
  EXPECT_EQ(lines[4], "LOG|[CPP_WORKER] sdk_path=" + simcamLibrary());
  EXPECT_EQ(lines[5], "LOG|[CPP_WORKER] save_destination=both");
  EXPECT_EQ(lines[6], "LOG|[CPP_WORKER] pump_mode=runloop register_state=yes detect_strategy=v21");
  EXPECT_EQ(lines[7], "READY|OK");
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, StartupLineShowsMatrixWhenNoStrategyIsSet) {
  // Built directly rather than through start(), so that the strategy variable reaches the worker
  // empty. quit() is not told about this child, so the test closes its input and waits for the
  // exit itself.
  auto w = ChildProcess(workerBinary(), {downloads, simcamLibrary(), "disk"},
                        {"ORVANTA_CPP_DETECT_STRATEGY="});
  ASSERT_TRUE(w.waitForPrefix("READY|OK"));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] pump_mode=cf register_state=0 detect_strategy=matrix"));
  w.closeInput();
  EXPECT_EQ(w.waitExit(5), 0);
}

TEST_F(WorkerFrame, AnswersPrimeAndRejectsUnknownCommands) {
  auto& w = start();
  w.send("prime");
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "PRIME_DONE|OK"; }));
  w.send("FROB|x|y");
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "ERROR|Unknown command: FROB|x|y"; }));
  // A name followed by a carriage return is not a known command; the CR is
  // written escaped so it cannot break the record.
  w.sendRaw("PRIME\r\n");
  // Only the line feed ends a command, so the carriage return stays part of the name and makes it
  // differ from PRIME.
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "ERROR|Unknown command: PRIME%0D"; }));
  // Commands without their argument are ignored without a reply.
  size_t before = w.lines().size();
  w.send("SET_FILE_TYPE");
  w.send("SET_DOWNLOAD_DIR|");
  w.send("PRIME");
  ASSERT_TRUE(w.waitFor([&](auto& l) { return l == "PRIME_DONE|OK"; }));
  // Only lines after the mark are checked, because the unknown commands above have already put
  // ERROR lines into the full output.
  for (auto& l : linesSince(before)) {
    EXPECT_EQ(l.rfind("ERROR|", 0), std::string::npos) << l;
    EXPECT_EQ(l.rfind("DOWNLOAD_DIR|", 0), std::string::npos) << l;
  }
  // Two rules in one command: the name is matched without regard to case, and an argument after
  // QUIT does not stop it from working.
  w.send("quit|now");
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "QUIT|Worker exiting"; }));
  EXPECT_EQ(w.waitExit(5), 0);
}

// Bad input gets a clear error and changes nothing.
TEST_F(WorkerFrame, BadInputIsRefusedAndNeverEchoedRaw) {
  auto& w = start();
  // A relative folder would put photos under the SDK's own folder.
  w.send("SET_DOWNLOAD_DIR|photos/today");
  EXPECT_TRUE(w.waitFor(
      [](auto& l) { return l == "ERROR|SET_DOWNLOAD_DIR refused: the folder must be a full path: photos/today"; }));
  // Control bytes are written escaped in the echo and in the error.
  w.sendRaw(std::string("FROB\x01|a\x00" "b\x1b[2J\n", 14));
  // Each control byte becomes a percent sign and two upper-case hex digits: 0x01 gives %01, 0x00
  // gives %00, 0x1B gives %1B. The zero byte in the middle must not cut the line short, so the
  // text after it is expected too.
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "ERROR|Unknown command: FROB%01|a%00b%1B[2J"; }));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] COMMAND FROB%01|a%00b%1B[2J"));
  // A line longer than 1 MiB is answered once and dropped whole; the next
  // line is read as usual.
  const size_t before = w.lines().size();
  // The long line is three times the limit and begins with a valid command name. If its head or
  // any later piece were run as a command, there would be a second PRIME_DONE, which the count of
  // one below rules out.
  w.sendRaw("PRIME|" + std::string(3u << 20, 'x') + "\nPRIME\n");
  ASSERT_TRUE(w.waitForPrefix("PRIME_DONE|OK"));
  const auto after = linesSince(before);
  size_t errors = 0, longest = 0;
  for (const auto& l : after) {
    if (l == "ERROR|Command line longer than 1 MiB dropped") ++errors;
    // The longest line shows whether the dropped text leaked into a log or error line. With three
    // million characters sent, any full echo would be far over the bound of 1000.
    longest = std::max(longest, l.size());
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_LT(longest, 1000u);
  EXPECT_EQ(w.linesWithPrefix("PRIME_DONE|OK").size(), 1u);
  EXPECT_EQ(w.linesWithPrefix("DOWNLOAD_DIR|").size(), 0u);
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, EveryExitPathEndsPromptlyWithStatusZero) {
  // how is sent as the command, except for EOF, which closes the input instead. A null last marks
  // the path that must end without any closing record.
  struct Case {
    const char* how;
    const char* last;
  } cases[] = {{"QUIT", "QUIT|Worker exiting"}, {"RESET", "RESET|Worker exiting"}, {"EOF", nullptr}};
  for (const auto& c : cases) {
    auto& w = start();
    // The SDK has to be up before the exit, otherwise there would be nothing to terminate and the
    // trace count below would be zero.
    w.send("PRELOAD");
    ASSERT_TRUE(w.waitForPrefix("PRELOADED|OK"));
    auto t0 = std::chrono::steady_clock::now();
    if (std::string(c.how) == "EOF") w.closeInput();
    else w.send(c.how);
    EXPECT_EQ(w.waitExit(5), 0) << c.how;
    // waitExit allows five seconds so that a slow exit is still seen as an exit; this tighter
    // bound is what checks promptness.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0) << c.how;
    auto lines = w.lines();
    if (c.last) {
      // Guards the indexing from the end: with fewer than three lines, size() - 3 would wrap round
      // to a huge index.
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[lines.size() - 3], "STATUS|Disconnected");
      EXPECT_EQ(lines[lines.size() - 2], "DISCONNECTED|OK");
      EXPECT_EQ(lines.back(), c.last);
    } else {
      // End of input releases the SDK quietly.
      EXPECT_FALSE(contains(lines, "DISCONNECTED|OK"));
    }
    // Exactly one call per exit path, so neither a missed nor a repeated termination passes. The
    // simulator and the trace are cleared after each case, or the second worker's call would make
    // this count 2.
    EXPECT_EQ(countOf(traceText(), "EdsTerminateSDK -> 0x00000000"), 1u) << c.how;
    simcam("reset");
    std::remove((simcamDir() + "/trace.log").c_str());
  }
}

TEST_F(WorkerFrame, CommandsArrivingTogetherAreHandledInOrder) {
  auto& w = start();
  // One write carries all four commands, so later ones can be waiting while an earlier one runs.
  // The two PRIMEs at the ends make a swapped or lost command visible in the sequence.
  w.sendRaw("PRIME\nDIAG\nPUMP_IDLE\nPRIME\n");
  ASSERT_TRUE(w.waitForPrefix("PUMP_IDLE_READY|OK"));
  ASSERT_TRUE(w.waitFor([&](auto&) { return w.linesWithPrefix("PRIME_DONE|OK").size() == 2; }));
  std::vector<std::string> records;
  // Reduces the output to record names in order: log lines and the start-up records are dropped,
  // and the rest is cut at its first bar, so "DIAG|connected=0|..." becomes "DIAG".
  for (auto& l : w.lines())
    if (l.rfind("LOG|", 0) != 0 && l.rfind("CPP_WORKER", 0) != 0 && l != "READY|OK") records.push_back(l.substr(0, l.find('|')));
  EXPECT_EQ(records, (std::vector<std::string>{"PRIME_DONE", "DIAG", "PUMP_IDLE_READY", "PRIME_DONE"}));
  // The compared text stops before the queue size, because how many commands are still waiting at
  // that moment depends on timing.
  EXPECT_TRUE(containsPrefix(w.lines(), "DIAG|connected=0|pump_enabled=0|capture_enabled=0|pump_mode=cf|downloads=0|cmd_qsize="));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] pump_enabled=0 capture_enabled=0 mode=cf interval_ms=120"));
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, PreloadTwiceReusesTheLoadedSdk) {
  auto& w = start();
  w.send("PRELOAD");
  // Waits for the bare prefix, so that a failed load also ends the wait and shows up in the next
  // check rather than as a timeout.
  ASSERT_TRUE(w.waitForPrefix("PRELOADED|"));
  EXPECT_TRUE(contains(w.lines(), "PRELOADED|OK"));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] EdsInitializeSDK=0x00000000"));
  size_t before = w.lines().size();
  w.send("PRELOAD");
  // The first PRELOADED|OK is still in the full output, so the answer to the second command is
  // looked for only among lines that came after the mark.
  ASSERT_TRUE(w.waitFor([&](auto&) { return w.lines().size() > before && contains(linesSince(before), "PRELOADED|OK"); }));
  auto second = linesSince(before);
  EXPECT_TRUE(contains(second, "LOG|[CPP_WORKER] SDK_CHECKPOINT already-loaded lib handle exists"));
  EXPECT_TRUE(contains(second, "LOG|[CPP_WORKER] SDK_CHECKPOINT already-initialized SDK"));
  // DISCONNECT with the SDK up and no camera terminates it.
  w.send("DISCONNECT");
  ASSERT_TRUE(w.waitForPrefix("DISCONNECTED|OK"));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] EdsTerminateSDK=0x00000000 reason=safe_no_open_session"));
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, DisconnectBeforeAnythingLoadedPrintsOnlyTheRecords) {
  auto& w = start();
  size_t before = w.lines().size();
  w.send("DISCONNECT");
  ASSERT_TRUE(w.waitForPrefix("DISCONNECTED|OK"));
  auto after = linesSince(before);
  // The whole list is compared, so any extra line, such as one about terminating an SDK that was
  // never loaded, fails the test.
  EXPECT_EQ(after, (std::vector<std::string>{"LOG|[CPP_WORKER] COMMAND DISCONNECT", "STATUS|Disconnected",
                                             "DISCONNECTED|OK"}));
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, LibrariesThatCannotBeUsedFailThePreload) {
  std::string not_elf = downloads + "/not-a-library.so";
  std::ofstream(not_elf) << "this is text, not a shared object\n";
  // loads tells whether PRELOAD still succeeds after expected_line is printed. The log wording
  // alone does not decide it: EdsTerminateSDK and EdsDownloadCancel are logged as optional, yet
  // without them the preload fails, while the last three rows load.
  struct Case {
    std::string sdk;
    std::string expected_line;
    bool loads;
  } cases[] = {
      {not_elf, "ERROR|dlopen failed: ", false},
      {downloads + "/missing.so", "ERROR|dlopen failed: ", false},
      {simcamLibrary("EdsGetChildAtIndex"), "ERROR|Missing EDSDK symbol: EdsGetChildAtIndex", false},
      {simcamLibrary("EdsTerminateSDK"), "LOG|[CPP_WORKER] Optional EDSDK symbol unavailable: EdsTerminateSDK", false},
      {simcamLibrary("EdsDownloadCancel"), "LOG|[CPP_WORKER] Optional EDSDK symbol unavailable: EdsDownloadCancel", false},
      {simcamLibrary("EdsSetCameraStateEventHandler"),
       "LOG|[CPP_WORKER] Optional EDSDK symbol unavailable: EdsSetCameraStateEventHandler", true},
      {simcamLibrary("EdsGetVolumeInfo"), "LOG|[CPP_WORKER] Optional EDSDK symbol unavailable: EdsGetVolumeInfo", true},
      {simcamLibrary("EdsGetPropertyDesc"), "LOG|[CPP_WORKER] Optional EDSDK symbol unavailable: EdsGetPropertyDesc", true},
  };
  for (const auto& c : cases) {
    auto& w = start({}, "both", c.sdk);
    w.send("PRELOAD");
    ASSERT_TRUE(w.waitForPrefix("PRELOADED|")) << c.sdk;
    EXPECT_TRUE(containsPrefix(w.lines(), c.expected_line)) << c.sdk;
    EXPECT_TRUE(contains(w.lines(), c.loads ? "PRELOADED|OK" : "PRELOADED|FAILED")) << c.sdk;
    if (!c.loads) {
      // The failed load left nothing half-resolved: the next attempt loads again
      // and reports the same failure instead of pretending to be loaded.
      size_t before = w.lines().size();
      // A second attempt in the same process is what shows that the first one was undone: state
      // kept from it would skip the load and print the already-loaded checkpoint.
      w.send("PRELOAD");
      ASSERT_TRUE(w.waitFor([&](auto&) { return containsPrefix(linesSince(before), "PRELOADED|"); })) << c.sdk;
      auto second = linesSince(before);
      EXPECT_TRUE(containsPrefix(second, c.expected_line)) << c.sdk;
      EXPECT_FALSE(contains(second, "LOG|[CPP_WORKER] SDK_CHECKPOINT already-loaded lib handle exists")) << c.sdk;
      EXPECT_TRUE(contains(second, "PRELOADED|FAILED")) << c.sdk;
      // A connect after it fails the same way and does not crash.
      w.send("CONNECT|disk");
      ASSERT_TRUE(w.waitForPrefix("CONNECT_SDK|")) << c.sdk;
      EXPECT_TRUE(contains(w.lines(), "CONNECT_SDK|init=0.00s|ok=0") || containsPrefix(w.lines(), "CONNECT_SDK|init=")) << c.sdk;
      // back() on an empty list is undefined, so the prefix check has to come first; && stops
      // there when no such record exists.
      EXPECT_TRUE(containsPrefix(w.lines(), "CONNECT_SDK|") &&
                  w.linesWithPrefix("CONNECT_SDK|").back().find("|ok=0") != std::string::npos) << c.sdk;
    }
    EXPECT_TRUE(quit()) << c.sdk;
  }
}

TEST_F(WorkerFrame, HangingInitialisationEndsTheProcessWithStatus92) {
  // The delay of 30 s is longer than the 15 s allowed for the exit below, so the test cannot pass
  // by the call simply returning.
  ASSERT_TRUE(simcam("delay EdsInitializeSDK 30"));
  auto& w = start({"ORVANTA_CPP_SDK_STARTUP_TIMEOUT=2"});
  auto t0 = std::chrono::steady_clock::now();
  w.send("PRELOAD");
  // The variable asks for 2 s but the watchdog is armed with 4 s, the lowest value it accepts. The
  // time bounds below follow the 4 s, not the 2 s.
  ASSERT_TRUE(w.waitForPrefix("LOG|[CPP_WORKER] SDK watchdog armed label=preload timeout=4s"));
  auto status = w.waitExit(15);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // An empty status means the process was still running after 15 s; it must be ruled out before
  // the value is read.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 92);
  EXPECT_GE(took, 3.9);
  EXPECT_LT(took, 8.0);
  EXPECT_TRUE(contains(w.lines(), "ERROR|Canon SDK startup timed out while preload. Worker will exit so the app can "
                                  "restart cleanly."));
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] FATAL SDK startup watchdog timeout label=preload"));
  EXPECT_FALSE(contains(w.lines(), "PRELOADED|OK"));
  // The one-shot hang was used up: the next worker initialises at once.
  auto& again = start();
  again.send("PRELOAD");
  ASSERT_TRUE(again.waitForPrefix("PRELOADED|", 10));
  EXPECT_TRUE(contains(again.lines(), "PRELOADED|OK"));
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, WatchdogTimeoutFollowsTheVariable) {
  // The rows cover each way the value is read: 3 is raised to the minimum of 4 s, text that is no
  // number also gives 4 s, 30 is taken as it is, and an empty value gives the default of 12 s.
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {{"3", "4s"}, {"abc", "4s"}, {"30", "30s"}, {"", "12s"}};
  for (const auto& c : cases) {
    auto& w = start({std::string("ORVANTA_CPP_SDK_STARTUP_TIMEOUT=") + c.value});
    w.send("PRELOAD");
    ASSERT_TRUE(w.waitForPrefix("PRELOADED|"));
    EXPECT_TRUE(contains(w.lines(), std::string("LOG|[CPP_WORKER] SDK watchdog armed label=preload timeout=") + c.shown))
        << c.value;
    EXPECT_TRUE(quit());
  }
}

// The event pump: a camera event reaches the handler on the worker's main
// thread, through the run loop in "cf" and through EdsGetEvent in
// "edsgetevent", and each mode never uses the other path.
TEST_F(WorkerFrame, PumpModesDeliverEventsOnThePumpingThread) {
  for (std::string mode : {"cf", "edsgetevent"}) {
    auto& w = start({"ORVANTA_CPP_PUMP_MODE=" + mode});
    ASSERT_TRUE(connect("disk")) << mode;
    ASSERT_TRUE(simcam("event object 0x20B with=volume"));
    auto ev = w.waitForPrefix("CAMERA_EVENT|event=0x0000020B|name=other|id=", 10);
    ASSERT_TRUE(ev) << mode;
    // This test sends no PUMP_ACTIVE, so the event shows that a connected camera is pumped even
    // while the worker is not watching for photos.
    EXPECT_NE(ev->find("|watching=0"), std::string::npos);
    EXPECT_TRUE(simcam("sync"));
    std::string trace = traceText();
    // The trace line holds the process id and then the thread id. On Linux the main thread's id
    // equals the process id, so the same number twice means the handler ran on the main thread.
    std::string tid = " " + std::to_string(w.pid()) + " " + std::to_string(w.pid()) + " EVENT object 0x0000020B";
    EXPECT_NE(trace.find(tid), std::string::npos) << "event dispatched off the main thread in " << mode;
    size_t get_events = countOf(trace, " EdsGetEvent -> ");
    if (mode == "cf") EXPECT_EQ(get_events, 0u);
    else EXPECT_GT(get_events, 0u);
    EXPECT_TRUE(quit());
    // Read after the worker has quit, so that references released during shutdown are counted as
    // released.
    EXPECT_EQ(simcamStatus("violations"), "0") << mode;
    EXPECT_EQ(simcamStatus("live_refs"), "0") << mode;
    std::remove((simcamDir() + "/trace.log").c_str());
  }
}

TEST_F(WorkerFrame, PumpActiveBeforeConnectOnlySetsTheInterval) {
  auto& w = start();
  w.send("PUMP_ACTIVE");
  ASSERT_TRUE(w.waitForPrefix("PUMP_ACTIVE_READY|OK"));
  // Watching shortens the pump interval to 12 ms; the idle setting logs 120 ms.
  EXPECT_TRUE(w.waitFor([](auto& l) { return l == "LOG|[CPP_WORKER] pump_enabled=1 capture_enabled=0 mode=cf interval_ms=12"; }));
  w.send("DIAG");
  auto d = w.waitForPrefix("DIAG|");
  ASSERT_TRUE(d);
  // The log line above reports what was asked for, whereas DIAG still shows pump_enabled=0 while
  // no camera is connected.
  EXPECT_EQ(d->rfind("DIAG|connected=0|pump_enabled=0|capture_enabled=0|", 0), 0u);
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, ClosedOutputPipeDoesNotKillTheWorkerBeforeItReleases) {
  auto& w = start();
  ASSERT_TRUE(connect("disk"));
  // The application side goes away: writes then fail with EPIPE, and the
  // worker must still release the camera and exit normally.
  w.closeOutput();
  // Both commands are answered, so the worker is made to write into the closed pipe before the end
  // of its input tells it to stop.
  w.send("DIAG");
  w.send("PRIME");
  w.closeInput();
  EXPECT_EQ(w.waitExit(10), 0);
  // With the output gone there are no lines to check, so the proof comes from the simulator's
  // trace and status instead.
  EXPECT_EQ(countOf(traceText(), "EdsCloseSession"), 1u);
  EXPECT_EQ(simcamStatus("session_open"), "0");
}

TEST_F(WorkerFrame, AHangInsideTheLibraryLoadIsCaughtToo) {
  ASSERT_TRUE(simcam("set load_delay_s=30"));
  auto& w = start({"ORVANTA_CPP_SDK_STARTUP_TIMEOUT=4"});
  // CONNECT is used instead of PRELOAD, so this also covers the other watchdog label, which
  // appears in the error text as "while connect".
  w.send("CONNECT|disk");
  auto status = w.waitExit(15);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 92);
  EXPECT_TRUE(contains(w.lines(), "ERROR|Canon SDK startup timed out while connect. Worker will exit so the app can "
                                  "restart cleanly."));
  // Checkpoint 2 without checkpoint 3 places the hang inside dlopen itself, before any SDK
  // function could be called.
  EXPECT_TRUE(contains(w.lines(), "LOG|[CPP_WORKER] SDK_CHECKPOINT 2 calling dlopen"));
  EXPECT_FALSE(contains(w.lines(), "LOG|[CPP_WORKER] SDK_CHECKPOINT 3 dlopen returned"));
}

// One pump blocked in EdsGetEvent for `secs`: the EXIT log line from 1 s on, the
// stall record from 2 s on.
static void slowPump(WorkerFixture& f, ChildProcess& w, const char* secs, bool stall) {
  ASSERT_TRUE(simcam(std::string("delay EdsGetEvent ") + secs));
  auto exit_line = w.waitForPrefix("LOG|[CPP_WORKER] CanonPump EXIT pump_id=", 10);
  ASSERT_TRUE(exit_line) << secs;
  EXPECT_NE(exit_line->find(" err=0x00000000 downloads=0"), std::string::npos) << *exit_line;
  // Once PRIME is answered the worker has moved past the slow pump, so a stall record written
  // after the EXIT line has arrived too and its absence means something.
  w.send("PRIME");
  ASSERT_TRUE(w.waitFor([](auto& l) { return l == "PRIME_DONE|OK"; }));
  auto stalls = w.linesWithPrefix("TRANSFER_STALL|elapsed=");
  if (stall) {
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_NE(stalls[0].find("|mode=edsgetevent|downloads=0"), std::string::npos) << stalls[0];
  } else {
    EXPECT_TRUE(stalls.empty()) << secs;
  }
  // Pumps under a second write no EXIT line, so the ordinary ones before and after the slow one
  // must not add to the count.
  EXPECT_EQ(w.linesWithPrefix("LOG|[CPP_WORKER] CanonPump EXIT").size(), 1u);
  (void)f;
}

TEST_F(WorkerFrame, APumpOfOverASecondIsLogged) {
  // The delay is placed on EdsGetEvent, which the cf mode never calls, so the slow pump can be
  // produced only in this mode.
  auto& w = start({"ORVANTA_CPP_PUMP_MODE=edsgetevent", "ORVANTA_DIAG=0"});
  ASSERT_TRUE(connect("disk"));
  // 1.3 s lies between the two limits: over the 1 s that logs the EXIT line and under the 2 s that
  // makes a stall.
  slowPump(*this, w, "1.3", false);
  EXPECT_TRUE(quit());
}

TEST_F(WorkerFrame, APumpOfOverTwoSecondsIsAStall) {
  auto& w = start({"ORVANTA_CPP_PUMP_MODE=edsgetevent", "ORVANTA_DIAG=0"});
  ASSERT_TRUE(connect("disk"));
  slowPump(*this, w, "2.3", true);
  EXPECT_TRUE(quit());
}
