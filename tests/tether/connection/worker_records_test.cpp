/*
 * Feeds single lines of worker output to the tether object and checks what each one changes:
 * connection flags, status line, log, alerts, filed photos and commands sent back. Rows of a table
 * carry a setup, one record and its expected effects. For each row run() rebuilds a connecting
 * station with fresh(), applies the setup, empties the status and log recorders, feeds the record
 * and then checks. The recorders and the tether object belong to the fixture and are shared by the
 * rows, so a row is independent of its neighbours through that reset alone. Two further tests
 * cover the connect itself and the delayed hint after a slow open, which need more than one record
 * or a moving clock.
 */
#include <functional>

#include "tether_fixture.h"

namespace {

// One record in a given situation, and what it must change.
struct RecordCase {
  const char* name;
  // May be null when the state left by fresh() is enough; run() tests for that. It may feed
  // records of its own, which is how rows build up a sequence such as a card listing.
  std::function<void(TetherTest&)> before;
  const char* line;
  // Called without a null test, so a row must supply it. An ASSERT inside returns from this
  // function alone, and the remaining rows still run.
  std::function<void(TetherTest&)> expect;
};

class WorkerRecords : public TetherTest {
 public:
  // A connect request answered by a started worker (CONNECT already sent).
  void fresh() {
    // The table is one test, so the fixture is set up once for all its rows and the recorders must
    // be emptied by hand. A recorder that a row reads needs its reset here, or it still holds what
    // earlier rows left in it.
    statuses.clear();
    alerts.clear();
    logs.clear();
    filed.clear();
    modalStops.clear();
    unavailable.clear();
    openWatch.clear();
    announced = settled = owedResets = watchdogArms = watchdogDisarms = 0;
    owed = false;
    // With no value set, a storage failure is handled as one with room to spare. Rows about a full
    // target put in a number themselves.
    freeBytes.reset();
    measuredFolderState = 1;
    cardOnly.clear();
    announcedFrames.clear();
    listed.clear();
    leftOnCard.clear();
    leftOnCardAtListing = 0;
    toldWithNotices.clear();
    // Comes after the resets so that whatever the new object reports is recorded from empty. Flags
    // set directly by one row, such as _manualDisconnect, must not reach the next.
    make();
    connectToReadyWorker();
    // Reading the commands also uses them up. This drops the CONNECT already sent, so a row's own
    // commands() call returns just what its records caused.
    commands();
    logs.clear();
    statuses.clear();
  }
  void run(const RecordCase& c) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.before) c.before(*this);
    // Statuses and logs of the setup are dropped, so the expectations see those of the record
    // under test. Alerts, commands, filed photos and counters are kept, and a setup that touches
    // them shows up in the checks.
    statuses.clear();
    logs.clear();
    feed(c.line);
    c.expect(*this);
  }
  // Sets the flags directly instead of feeding CONNECTED, which would also send SET_DOWNLOAD_DIR
  // and PUMP_ACTIVE and disturb rows that compare commands exactly.
  static void connected(TetherTest& f) {
    f.t->_cameraConnected = true;
    f.t->_watching = true;
  }
};

// A macro rather than a function, so that a failure points at the row's own line and the ASSERT
// leaves the calling lambda before an absent status is read. The do/while makes it one statement.
#define EXPECT_STATUS(f, text, kind)          \
  do {                                        \
    ASSERT_FALSE((f).statuses.empty());       \
    EXPECT_EQ((f).lastStatus(), text);        \
    EXPECT_EQ((f).lastKind(), kind);          \
  } while (0)

TEST_F(WorkerRecords, Table) {
  const RecordCase cases[] = {
      {"diagnostics change nothing", nullptr, "LOG|[CPP_WORKER] COMMAND CONNECT|both",
       [](TetherTest& f) {
         // The quoted text contains "COMMAND CONNECT", yet the LOG prefix decides: it is neither
         // acted on nor copied to the station's log.
         EXPECT_TRUE(f.statuses.empty());
         EXPECT_TRUE(f.logs.empty());
       }},
      {"file type while connected", connected, "FILE_TYPE|RAW",
       [](TetherTest& f) {
         // The value is stored and logged in lower case, while the status line shows it in
         // capitals.
         EXPECT_EQ(f.t->_cameraFileType, "raw");
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] the camera is shooting: raw"));
         EXPECT_STATUS(f, "Camera is shooting RAW.", "good");
       }},
      {"same file type again",
       [](TetherTest& f) {
         connected(f);
         // This first record is news and may be reported; run() clears that. The second carries
         // the same value and must add nothing.
         f.feed("FILE_TYPE|both");
       },
       "FILE_TYPE|both",
       [](TetherTest& f) {
         EXPECT_TRUE(f.statuses.empty());
         EXPECT_TRUE(f.logs.empty());
       }},
      {"unknown file type only logs", connected, "FILE_TYPE|other",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] the camera is shooting: other"));
         EXPECT_TRUE(f.statuses.empty());
       }},
      {"save destination confirmed", nullptr, "SAVE_DEST|disk|for_now=1",
       [](TetherTest& f) {
         // Everything after the record name is logged as it came, further bars included.
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] the camera confirmed save destination: disk|for_now=1"));
       }},
      {"ready with a connect and a preload pending sends only the connect",
       [](TetherTest& f) {
         // Puts the worker back to not ready with both wishes open, so that one READY has to
         // choose between them.
         f.t->_workerReady = false;
         f.t->_pendingConnect = true;
         f.t->_preloadAfterReady = true;
       },
       "READY|OK",
       [](TetherTest& f) {
         EXPECT_EQ(f.commands(), std::vector<std::string>{"CONNECT|both|exp=0"});
         // The connect wins and the preload stays marked as wanted; it is not silently dropped.
         EXPECT_TRUE(f.t->_preloadAfterReady);
         EXPECT_FALSE(f.t->_pendingConnect);
         EXPECT_TRUE(f.t->_connectCommandInFlight);
       }},
      {"ready of a staged worker preloads", [](TetherTest& f) { f.t->_preloadAfterReady = true; }, "READY|OK",
       [](TetherTest& f) {
         // Same record with no connect pending: now the preload is sent and its mark cleared, so
         // another READY would not send it for this wish again.
         EXPECT_EQ(f.commands(), std::vector<std::string>{"PRELOAD"});
         EXPECT_FALSE(f.t->_preloadAfterReady);
       }},
      {"only the exact ready line counts", [](TetherTest& f) { f.t->_workerReady = false; }, "READY|OK|extra",
       [](TetherTest& f) { EXPECT_FALSE(f.t->_workerReady); }},
      {"failed preload", nullptr, "PRELOADED|FAILED",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][SWAP] SDK preload: FAILED (CONNECT will retry the load)"));
       }},
      {"progress while connecting", nullptr, "STATUS|Opening camera session...",
       [](TetherTest& f) { EXPECT_EQ(f.t->_cameraConnectDetail, "Camera found…"); }},
      {"opening clears the not-detected mark", [](TetherTest& f) { f.t->_cameraNotDetected = true; },
       "STATUS|Opening camera session...",
       [](TetherTest& f) {
         // The opening text means a camera was found, so it lifts the mark and sets the detail.
         // Other progress, like the SDK loading text in the next row, leaves the detail null while
         // the mark is up.
         EXPECT_FALSE(f.t->_cameraNotDetected);
         EXPECT_EQ(f.t->_cameraConnectDetail, "Camera found…");
       }},
      {"other progress is ignored while not detected", [](TetherTest& f) { f.t->_cameraNotDetected = true; },
       "STATUS|Loading Canon SDK...", [](TetherTest& f) { EXPECT_TRUE(f.t->_cameraConnectDetail.isNull()); }},
      {"progress while connected goes to the status line", connected, "STATUS|Downloaded: IMG_0001.JPG",
       [](TetherTest& f) { EXPECT_STATUS(f, "Downloaded: IMG_0001.JPG", "busy"); }},
      {"open timing", nullptr, "CONNECT_TIMING|open=25.30|replay_n=0|replay_s=0.00|total=26.00",
       [](TetherTest& f) {
         // Fields are found by name, not by place. The next row has no open field and starts from
         // 30, which shows that a missing field overwrites the old value with 0.
         EXPECT_DOUBLE_EQ(f.t->_lastOpenSeconds, 25.30);
         EXPECT_TRUE(f.logged("[Orvanta][SWAP] CONNECT_TIMING|open=25.30|replay_n=0|replay_s=0.00|total=26.00"));
       }},
      {"timing without open reads 0", [](TetherTest& f) { f.t->_lastOpenSeconds = 30; }, "CONNECT_TIMING|total=1.00",
       [](TetherTest& f) { EXPECT_EQ(f.t->_lastOpenSeconds, 0); }},
      {"session open arms the watchdog", nullptr, "CONNECT_OPENING|i=1",
       [](TetherTest& f) { EXPECT_EQ(f.watchdogArms, 1); }},
      {"failed connect ends the card-read question", [](TetherTest& f) { f.t->_readGuardUp = true; },
       "CONNECT_FAILED|attempts=10|last=0x00000081|open_total=40.00s",
       [](TetherTest& f) {
         // A failed connect has nothing left to wait for, so the question is closed from code,
         // with -1000 as its result, and the watchdog is disarmed.
         EXPECT_FALSE(f.t->_readGuardUp);
         EXPECT_EQ(f.modalStops, std::vector<int>{-1000});
         EXPECT_GE(f.watchdogDisarms, 1);
       }},
      {"open watch samples", nullptr, "OPEN_WATCH|i=1|t=5|gvfsd-gphoto2=-",
       [](TetherTest& f) { EXPECT_EQ(f.openWatch, QStringList{"OPEN_WATCH|i=1|t=5|gvfsd-gphoto2=-"}); }},
      {"operator's disconnect confirmed",
       [](TetherTest& f) {
         connected(f);
         f.t->_manualDisconnect = true;
       },
       "DISCONNECTED|OK",
       [](TetherTest& f) {
         // The same record name ends in two ways. With _manualDisconnect set the status is
         // neutral; in the next row, where the camera went away by itself, it is an error and a
         // reconnect is scheduled.
         EXPECT_FALSE(f.t->_cameraConnected);
         EXPECT_FALSE(f.t->_watching);
         EXPECT_EQ(f.commands(), std::vector<std::string>{"PUMP_IDLE"});
         EXPECT_STATUS(f, "Camera disconnected.", "neutral");
         EXPECT_GE(f.owedResets, 1);
       }},
      {"camera shut down while wanted", connected,
       "DISCONNECTED|Camera shutdown/disconnect detected by the camera worker",
       [](TetherTest& f) {
         EXPECT_FALSE(f.t->_cameraConnected);
         EXPECT_STATUS(f, "Camera disconnected. Retrying automatically...", "error");
         EXPECT_TRUE(f.t->_autoReconnectScheduled);
         EXPECT_TRUE(f.t->_disconnectWarningShown);
       }},
      {"frames the drain left on the card are told at the connect",
       [](TetherTest& f) { f.feed("REPLAY|n=3|rescued=1|secs=0.80|on_card=2"); }, "CONNECTED|OK",
       [](TetherTest& f) {
         // Of 3 replayed photos 1 was rescued, which leaves the 2 of on_card. The count waits from
         // REPLAY until CONNECTED, because the status of the connect would otherwise replace it.
         EXPECT_STATUS(f, "Camera connected. 2 photos from before stayed on the camera's card.", "warn");
         // Taken back to 0 once told, so a later connect does not report the same photos.
         EXPECT_EQ(f.t->_photosLeftOnCard, 0);
       }},
      {"the drain's count goes to the field log at the connect",
       [](TetherTest& f) { f.feed("REPLAY|n=1|rescued=0|secs=0.10|on_card=1"); }, "CONNECTED|OK",
       [](TetherTest& f) {
         // No file names were reported, so the log can give just the count. Rows further down,
         // where names are known, log those instead.
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] 1 photo stayed on the camera's card: the card holds them, so the "
                              "connect did not download them"));
       }},
      {"the card's listing is handed on whole",
       [](TetherTest& f) {
         // The listing is built up: CARD_FILE records are gathered one by one, and nothing is
         // handed on until CARD_FILES closes the list.
         f.feed("CARD|present=1");
         f.feed("CARD_FILE|IMG_0001.JPG|size=120|time=1700000000");
         // Two edge values in one name and size: %7C becomes a bar only after the line is split at
         // its bars, and 9000000000 is above 4294967295, so a 32-bit size would cut it. A time of
         // 0 does not drop the entry.
         f.feed("CARD_FILE|A%7CB.CR3|size=9000000000|time=0");
       },
       "CARD_FILES|n=2",
       [](TetherTest& f) {
         ASSERT_EQ(f.listed.size(), 2u);
         EXPECT_EQ(f.listed[0].name, "IMG_0001.JPG");
         EXPECT_EQ(f.listed[0].size, 120u);
         EXPECT_EQ(f.listed[0].time, 1700000000u);
         EXPECT_EQ(f.listed[1].name, "A|B.CR3");
         EXPECT_EQ(f.listed[1].size, 9000000000u);
         EXPECT_TRUE(f.logs.isEmpty()) << "told at the connect";
       }},
      {"frames only on the card are named at the connect, the drain's count with them",
       [](TetherTest& f) {
         // Stands for the station's answer to which frames exist on the card alone. The notice
         // takes its names from here: IMG_0004.JPG is named below though no CARD_FILE record
         // mentions it.
         f.cardOnly = {"IMG_0004.JPG", "IMG_0005.CR3"};
         f.feed("CARD|present=1");
         f.feed("REPLAY|n=1|rescued=0|secs=0.10|on_card=1");
         f.feed("CARD_FILE|IMG_0005.CR3|size=120|time=1700000000");
         f.feed("CARD_FILES|n=1");
       },
       "CONNECTED|OK",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] 2 photos stayed on the camera's card and never reached this "
                              "station (IMG_0004.JPG, IMG_0005.CR3): Import Folders… brings them in from the card"));
         // The drain's on_card=1 is covered by the 2 named frames. It must neither raise the
         // number to 3 nor bring a second line of its own.
         EXPECT_EQ(f.logs.filter("stayed on the camera's card").size(), 1);
         EXPECT_EQ(f.toldWithNotices, std::vector<qsizetype>{1}) << "told once the notice is logged";
         EXPECT_STATUS(f, "2 photos stayed on the camera's card: Import Folders… brings them in from the card.", "warn");
         f.logs.clear();
         // cardOnly still holds both names at this second CONNECTED, so the silence comes from the
         // notice having been told, not from an empty answer.
         f.feed("CONNECTED|OK");
         EXPECT_TRUE(f.logs.filter("stayed on the camera's card").isEmpty()) << "once per connect";
       }},
      {"what the drain left on the card goes to filing before the listing is judged",
       [](TetherTest& f) {
         f.feed("CARD|present=1");
         f.feed("LEFT_ON_CARD|IMG_0007.CR3|size=900|time=1700000000");
         f.feed("LEFT_ON_CARD|A%7CB.JPG|size=300|time=1700000001");
         f.feed("REPLAY|n=2|rescued=0|secs=0.10|on_card=2");
         f.feed("CARD_FILE|IMG_0007.CR3|size=900|time=1700000000");
       },
       "CARD_FILES|n=1",
       [](TetherTest& f) {
         ASSERT_EQ(f.leftOnCard.size(), 2u);
         // Both frames had reached filing by the time the listing was judged. In the other order
         // filing would judge the listing without knowing of them.
         EXPECT_EQ(f.leftOnCardAtListing, 2u);
         EXPECT_EQ(f.leftOnCard[0].name, "IMG_0007.CR3");
         EXPECT_EQ(f.leftOnCard[0].size, 900u);
         EXPECT_EQ(f.leftOnCard[0].time, 1700000000u);
         EXPECT_EQ(f.leftOnCard[1].name, "A|B.JPG");
         // Runs work already due without moving the clock. Frames are otherwise handed on at the
         // next pass of the main loop, so this would expose a second delivery.
         f.clock.advance(0);
         EXPECT_EQ(f.leftOnCard.size(), 2u) << "handed on once";
       }},
      {"without a listing, what the drain left on the card is named at the connect",
       [](TetherTest& f) {
         f.feed("CARD|present=1");
         f.feed("LEFT_ON_CARD|IMG_0007.CR3|size=900|time=1");
         f.feed("LEFT_ON_CARD|IMG_0007.JPG|size=300|time=1");
         // No CARD_FILES follows, so the names gathered from LEFT_ON_CARD have to serve for the
         // notice.
         f.feed("REPLAY|n=2|rescued=0|secs=0.10|on_card=2");
       },
       "CONNECTED|OK",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] 1 photo stayed on the camera's card and never reached this "
                              "station (IMG_0007.CR3, IMG_0007.JPG): Import Folders… brings them in from the card"))
             << f.logs.join("\n").toStdString();
         // Filing gets both files, although the notice counts them as 1 photo because they share
         // the name IMG_0007.
         EXPECT_EQ(f.leftOnCard.size(), 2u);
         f.logs.clear();
         f.feed("CARD|present=1");
         f.feed("CONNECTED|OK");
         EXPECT_TRUE(f.logs.filter("stayed on the camera's card").isEmpty()) << "told once";
       }},
      {"what a drain cut short left on the card goes to filing at once",
       [](TetherTest& f) { f.feed("CARD|present=1"); }, "LEFT_ON_CARD|IMG_0004.JPG|size=300|time=5",
       [](TetherTest& f) {
         EXPECT_TRUE(f.leftOnCard.empty()) << "on the next pass of the main loop";
         // Neither REPLAY nor CARD_FILES has come, as when a drain breaks off. The pass of the
         // main loop alone is enough to deliver the frame.
         f.clock.advance(0);
         ASSERT_EQ(f.leftOnCard.size(), 1u) << "a station killed now tells it when started again";
         EXPECT_EQ(f.leftOnCard[0].name, "IMG_0004.JPG");
       }},
      {"the card notice counts frames: the RAW and the JPEG of a shot are one photo",
       [](TetherTest& f) {
         // Five files with three base names: 0004 and 0005 have a RAW and a JPEG each, 0006 a JPEG
         // alone. The notice therefore says 3 photos but lists all five names.
         f.cardOnly = {"IMG_0004.CR3", "IMG_0004.JPG", "IMG_0005.CR3", "IMG_0005.JPG", "IMG_0006.JPG"};
         f.feed("CARD|present=1");
         f.feed("CARD_FILE|IMG_0004.CR3|size=120|time=1700000000");
         f.feed("CARD_FILES|n=1");
       },
       "CONNECTED|OK",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] 3 photos stayed on the camera's card and never reached this "
                              "station (IMG_0004.CR3, IMG_0004.JPG, IMG_0005.CR3, IMG_0005.JPG, IMG_0006.JPG): "
                              "Import Folders… brings them in from the card"))
             << f.logs.join("\n").toStdString();
         EXPECT_STATUS(f, "3 photos stayed on the camera's card: Import Folders… brings them in from the card.", "warn");
       }},
      {"the camera's file type after the connect leaves the card notice standing",
       [](TetherTest& f) {
         f.cardOnly = {"IMG_0004.JPG"};
         f.feed("CARD|present=1");
         f.feed("CARD_FILE|IMG_0004.JPG|size=120|time=1700000000");
         f.feed("CARD_FILES|n=1");
         f.feed("CONNECTED|OK");
       },
       "FILE_TYPE|jpeg",
       [](TetherTest& f) {
         // The type is stored, but its status is held back, since it would replace the card notice
         // before the operator could read it.
         EXPECT_TRUE(f.statuses.empty()) << f.lastStatus().toStdString();
         EXPECT_EQ(f.t->_cameraFileType, "jpeg");
         // A later change of type is real news, and the status line is free for it again.
         f.feed("FILE_TYPE|raw");
         EXPECT_STATUS(f, "Camera is shooting RAW.", "good");
       }},
      {"a listing with nothing missing says nothing more",
       [](TetherTest& f) {
         f.feed("CARD|present=1");
         f.feed("CARD_FILE|IMG_0005.CR3|size=120|time=1700000000");
         f.feed("CARD_FILES|n=1");
       },
       "CONNECTED|OK",
       [](TetherTest& f) {
         // cardOnly is empty here, so a listed file by itself is no cause for a notice; the plain
         // connect status stands.
         EXPECT_STATUS(f, "Camera connected.", "good");
         EXPECT_TRUE(f.toldWithNotices.empty());
       }},
      {"a drain that left nothing says nothing more",
       [](TetherTest& f) { f.feed("REPLAY|n=2|rescued=2|secs=0.50|on_card=0"); }, "CONNECTED|OK",
       [](TetherTest& f) { EXPECT_STATUS(f, "Camera connected.", "good"); }},
      {"watching confirmed", nullptr, "PUMP_ACTIVE_READY|OK", [](TetherTest& f) { EXPECT_TRUE(f.t->_watching); }},
      {"idle confirmed", connected, "PUMP_IDLE_READY|OK", [](TetherTest& f) { EXPECT_FALSE(f.t->_watching); }},
      {"missing card", nullptr,
       "WARN|CARD_MISSING|Camera card is not detected. Insert a memory card when using Card or Both mode.",
       [](TetherTest& f) {
         // Alerts are recorded as title, bar, text, so one string checks both.
         ASSERT_EQ(f.alerts.size(), 1);
         EXPECT_TRUE(f.alerts[0].startsWith("Memory Card Required|The camera does not appear"));
         EXPECT_STATUS(f, "No camera memory card detected.", "error");
       }},
      {"missing card alert shows once per connect", [](TetherTest& f) { f.t->_cardWarningShownThisConnect = true; },
       "WARN|CARD_MISSING|x",
       [](TetherTest& f) {
         EXPECT_TRUE(f.alerts.isEmpty());
         // The flag holds back the alert alone; the status line still says that the card is
         // missing.
         EXPECT_STATUS(f, "No camera memory card detected.", "error");
       }},
      {"missing card after the operator disconnected", [](TetherTest& f) { f.t->_manualDisconnect = true; },
       "WARN|CARD_MISSING|x", [](TetherTest& f) { EXPECT_TRUE(f.statuses.empty()); }},
      {"photo announced while watching", connected, "CAPTURE_EVENT|event=0x00000208|id=7",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] photo announced #7"));
         // The counter goes up because the station is watching. The next row feeds the same event
         // without watching, where it is logged but not counted.
         EXPECT_EQ(f.announced, 1);
       }},
      {"photo announced without id, not watching", nullptr, "CAPTURE_EVENT|event=0x00000208",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] photo announced #?"));
         EXPECT_EQ(f.announced, 0);
         // Without a name and size the entry is an empty name and 0, hence the leading space. It
         // still reaches filing, marked as part of a connect.
         EXPECT_EQ(f.announcedFrames, QStringList{" 0 in a connect"});
       }},
      {"a photo announced with its name goes to filing", connected,
       "CAPTURE_EVENT|event=0x00000208|id=7|name=IMG%7C1.JPG|size=4096",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] photo announced #7"));
         EXPECT_EQ(f.announcedFrames, QStringList{"IMG|1.JPG 4096 watching"});
       }},
      {"a photo announced in the replay of a connect asked for to take in what the camera held",
       [](TetherTest& f) { f.t->_rescueHeldAtConnect = true; }, "CAPTURE_EVENT|event=0x00000208|id=2|name=IMG_2.JPG|size=9",
       [](TetherTest& f) { EXPECT_EQ(f.announcedFrames, QStringList{"IMG_2.JPG 9 in a connect rescue"}); }},
      {"a connect asked for to take in what the camera held goes on counting the recovered photos",
       [](TetherTest& f) {
         f.t->_rescueHeldAtConnect = true;
         // CARD normally starts the count of recovered photos again from 0, as the row for a
         // connect without a card shows. With the rescue flag up, the 4 must survive it.
         f.t->_recoveredThisConnect = 4;
       },
       "CARD|present=1", [](TetherTest& f) { EXPECT_EQ(f.t->_recoveredThisConnect, 4); }},
      {"slow transfer", nullptr, "TRANSFER_STALL|download_elapsed=9.00|filename=IMG_1.CR3|count=1",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] transfer slow: download_elapsed=9.00|filename=IMG_1.CR3|count=1"));
       }},
      {"camera event", nullptr, "CAMERA_EVENT|event=0x00000204|name=other|id=3|watching=1",
       [](TetherTest& f) {
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] CAMERA_EVENT|event=0x00000204|name=other|id=3|watching=1"));
       }},
      {"host-only saving while connected", connected, "CARD_HOST_ONLY|1",
       [](TetherTest& f) {
         EXPECT_TRUE(f.t->_cameraNoCardMacOnly);
         EXPECT_STATUS(f, "No card in the camera: photos save to this computer only.", "good");
       }},
      {"second host-only record changes nothing", [](TetherTest& f) { f.feed("CARD_HOST_ONLY|1"); }, "CARD_HOST_ONLY|1",
       [](TetherTest& f) {
         // The first record, fed in the setup, made the change; a repeat finds the flag already
         // set and stays quiet.
         EXPECT_TRUE(f.logs.empty());
         EXPECT_TRUE(f.statuses.empty());
       }},
      {"card taken out", nullptr, "CARD_CHANGED|present=0",
       [](TetherTest& f) {
         EXPECT_FALSE(f.t->_cameraHasCard);
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] memory card taken out while connected"));
       }},
      {"held photos while watching", connected, "HELD|n=3|shots=0|created=3|secs=12.00",
       [](TetherTest& f) {
         // The count is taken while connected and watching. The next row leaves _watching unset,
         // and the same record counts 0.
         EXPECT_EQ(f.t->_cameraHoldingPhotos, 3);
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] CAMERA HOLDING PHOTOS: n=3|shots=0|created=3|secs=12.00"));
       }},
      {"held photos while not watching count 0", [](TetherTest& f) { f.t->_cameraConnected = true; },
       "HELD|n=3|shots=0|created=3|secs=12.00", [](TetherTest& f) { EXPECT_EQ(f.t->_cameraHoldingPhotos, 0); }},
      {"held photos cleared",
       [](TetherTest& f) {
         connected(f);
         f.t->_cameraHoldingPhotos = 2;
       },
       "HELD|n=0|cleared=1",
       [](TetherTest& f) {
         EXPECT_EQ(f.t->_cameraHoldingPhotos, 0);
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] the camera is sending photos again (it had been holding some)"));
       }},
      {"no card at connect",
       [](TetherTest& f) {
         // Both values play leftovers of an earlier connect. The CARD record opens a new one and
         // must clear them.
         f.t->_cameraNoCardMacOnly = true;
         f.t->_recoveredThisConnect = 4;
       },
       "CARD|present=0",
       [](TetherTest& f) {
         EXPECT_FALSE(f.t->_cameraHasCard);
         EXPECT_FALSE(f.t->_cameraNoCardMacOnly);
         EXPECT_EQ(f.t->_recoveredThisConnect, 0);
         EXPECT_TRUE(f.logged("[Orvanta][CAMERA] memory card in the camera: NO (this Mac is the only copy)"));
       }},
      {"downloaded photo goes to filing", nullptr, "DOWNLOADED|/t/Card%7C1/100%25/IMG_0001.JPG",
       [](TetherTest& f) {
         // Escapes are decoded in the path: %7C gives the bar and %25 the percent sign, so
         // "Card%7C1/100%25" becomes "Card|1/100%". The D: marks a download, where a recovered
         // photo gets R:.
         EXPECT_EQ(f.filed, QStringList{"D:/t/Card|1/100%/IMG_0001.JPG"});
         EXPECT_EQ(f.settled, 1);
       }},
      {"recovered photo", nullptr, "RECOVERED|/t/IMG_0002.JPG",
       [](TetherTest& f) { EXPECT_EQ(f.filed, QStringList{"R:/t/IMG_0002.JPG"}); }},
      {"photo needs recovery", nullptr,
       "RECOVERY_REQUIRED|/t/Orvanta Recovery/IMG_0003.JPG|final rename failed; photo parked in Orvanta Recovery",
       [](TetherTest& f) {
         // The status has room for the file name only; the alert gives the whole path, so the
         // operator can find the photo.
         EXPECT_STATUS(f, "Photo saved but not filed — kept at IMG_0003.JPG", "error");
         ASSERT_EQ(f.alerts.size(), 1);
         EXPECT_TRUE(f.alerts[0].contains("It is safe on this computer at:\n/t/Orvanta Recovery/IMG_0003.JPG\n\n"));
         // A parked photo is not passed to filing as a download would be.
         EXPECT_TRUE(f.filed.isEmpty());
       }},
      {"storage failure with a nearly full target", [](TetherTest& f) { f.freeBytes = 262'143'999; },
       "ERROR|Camera download failed: IMG_1.CR3 err=0x00000022",
       [](TetherTest& f) {
         // 262143999 is one byte under the limit of 262144000 (250 x 1024 x 1024). The failure is
         // put down to a full target, so capture pauses with 5 and no alert is raised.
         EXPECT_EQ(f.unavailable, std::vector<int>{5});
         EXPECT_TRUE(f.alerts.isEmpty());
         EXPECT_STATUS(f, "Storage write failed. Check laptop free space and camera memory card space.", "error");
         EXPECT_TRUE(f.t->_autoReconnectScheduled);
       }},
      {"storage failure on a target that cannot be written", [](TetherTest& f) { f.measuredFolderState = 4; },
       "ERROR|EdsCreateFileStream failed: 0x00000022",
       [](TetherTest& f) {
         EXPECT_EQ(f.unavailable, std::vector<int>{4}) << "capture pauses with the target problem's own words";
         EXPECT_TRUE(f.alerts.isEmpty());
         // The folder problem has its own report, so the storage warning is not used up and can
         // still appear for a later failure.
         EXPECT_FALSE(f.t->_storageWriteWarningShown);
         EXPECT_TRUE(f.statuses.empty()) << f.statuses.front().text.toStdString();
       }},
      {"storage failure with room: alert once", [](TetherTest& f) { f.freeBytes = 262'144'000; },
       "ERROR|EdsCreateFileStream failed: 0x00000022",
       [](TetherTest& f) {
         // Exactly at the limit counts as enough room, so the target is not blamed and the general
         // storage alert is shown.
         EXPECT_TRUE(f.unavailable.empty());
         ASSERT_EQ(f.alerts.size(), 1);
         EXPECT_TRUE(f.alerts[0].startsWith("Storage Write Failed|"));
         // A second storage error in the same state: the alert is not repeated.
         f.feed("ERROR|storage");
         EXPECT_EQ(f.alerts.size(), 1);
       }},
      {"a path on a volume named Disk counts as storage", nullptr,
       "ERROR|Photo saved but could not be filed — kept at: /media/Disk/x",
       [](TetherTest& f) { EXPECT_TRUE(f.t->_storageWriteWarningShown); }},
      {"camera busy retries", nullptr,
       "ERROR|Camera busy (EdsOpenSession 0x000000C0). Close EOS Utility, Photos, or Image Capture if open — or unplug "
       "and replug the camera.",
       [](TetherTest& f) {
         EXPECT_STATUS(f, "Camera busy — close EOS Utility / Photos / Image Capture, or replug the camera. Retrying…",
                       "error");
         EXPECT_TRUE(f.t->_autoReconnectScheduled);
         // The attempt is over. The mark has to go down, as the scheduled retry will send a
         // connect of its own.
         EXPECT_FALSE(f.t->_connectCommandInFlight);
       }},
      {"camera not detected", nullptr,
       "ERROR|Camera not detected by the camera worker. LastErr=0x00000080 camera_added_seen=0 detect_strategy=matrix",
       [](TetherTest& f) {
         EXPECT_TRUE(f.t->_cameraNotDetected);
         // A camera that is not plugged in yet is a state to wait in, not an error: the text stays
         // null and the status is busy while retries go on.
         EXPECT_TRUE(f.t->_cameraError.isNull());
         EXPECT_STATUS(f, "Looking for camera... (plug in and power on your camera)", "busy");
         EXPECT_TRUE(f.t->_autoReconnectScheduled);
       }},
      {"any other error", [](TetherTest& f) { f.owed = true; }, "ERROR|EdsOpenSession failed: 0x00000002",
       [](TetherTest& f) {
         EXPECT_EQ(f.t->_cameraError, "EdsOpenSession failed: 0x00000002");
         EXPECT_STATUS(f, "EdsOpenSession failed: 0x00000002", "error");
         // owed was raised in the setup; the error settles it exactly once.
         EXPECT_EQ(f.settled, 1);
       }},
      {"an error while connected does not retry", connected, "ERROR|Remote capture failed: 0x00000001",
       [](TetherTest& f) { EXPECT_FALSE(f.t->_autoReconnectScheduled); }},
      {"ignored capture warning", nullptr,
       "WARN|CAPTURE_IGNORED_NOT_WATCHING|Start Watching is not active. Transfer object canceled/released without "
       "download.",
       [](TetherTest& f) {
         EXPECT_TRUE(f.statuses.empty());
         EXPECT_TRUE(f.logs.empty());
       }},
      {"a record name without its bar is no record", nullptr, "CONNECTED",
       [](TetherTest& f) {
         // Record names are matched with their bar. Without that rule a bare or cut line would
         // pass for a finished connect.
         EXPECT_FALSE(f.t->_cameraConnected);
         EXPECT_TRUE(f.statuses.empty());
       }},
      {"the card warning needs the bar after its kind", nullptr, "WARN|CARD_MISSING",
       [](TetherTest& f) {
         EXPECT_TRUE(f.alerts.isEmpty());
         EXPECT_TRUE(f.statuses.empty());
       }},
      {"an error quoting another record stays an error", nullptr, "ERROR|WARN|CARD_MISSING|x",
       [](TetherTest& f) {
         EXPECT_TRUE(f.alerts.isEmpty());
         // The kind is decided at the start of the line, and the rest is shown whole, bars
         // included.
         EXPECT_STATUS(f, "WARN|CARD_MISSING|x", "error");
       }},
      {"probe records fall through", nullptr, "USB_DIAG|reason=x|y",
       [](TetherTest& f) {
         EXPECT_TRUE(f.statuses.empty());
         EXPECT_TRUE(f.logs.empty());
       }},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(WorkerRecords, ConnectedStartsWatchingAndResetsTheAttempt) {
  fresh();
  // Each value set here is the opposite of what is expected after the connect, so a reset that did
  // not happen cannot go unnoticed.
  t->_cameraNotDetected = true;
  t->_cameraError = "old";
  t->_autoInitiatedConnect = true;
  t->_autoReconnectScheduled = true;
  t->_readGuardUp = true;
  feed("CONNECTED|OK");
  EXPECT_TRUE(logged("[Orvanta][SWAP] CONNECTED"));
  EXPECT_TRUE(t->_cameraConnected);
  EXPECT_TRUE(t->_workerHadSession);
  EXPECT_FALSE(t->_connectCommandInFlight);
  EXPECT_FALSE(t->_cameraNotDetected);
  EXPECT_TRUE(t->_cameraError.isNull());
  EXPECT_FALSE(t->_autoInitiatedConnect);
  EXPECT_FALSE(t->_autoReconnectScheduled);
  EXPECT_EQ(modalStops, std::vector<int>{-1000});
  // The comparison includes the order: the worker gets its folder before it is told to watch, so
  // that the first photo has a place to go.
  EXPECT_EQ(commands(), (std::vector<std::string>{"SET_DOWNLOAD_DIR|" + target.toStdString(), "PUMP_ACTIVE"}));
  // Already true without PUMP_ACTIVE_READY: the station counts itself as watching as soon as it
  // has sent the command.
  EXPECT_TRUE(t->_watching);
  EXPECT_STATUS(*this, "Camera connected.", "good");
}

TEST_F(WorkerRecords, SlowOpenHintFollowsOneAndAHalfSecondsLater) {
  for (const char* mode : {"both", "disk"}) {
    fresh();
    // Set after fresh(), which has already sent the CONNECT; the hint goes by the mode in force
    // when the connect completes.
    saveMode = mode;
    feed("CONNECT_TIMING|open=31.60|replay_n=0|replay_s=0.00|total=32.00");
    feed("CONNECTED|OK");
    // 31.60 s is rounded to 32. The log line is written at the connect, while the status line
    // still shows the plain connect text until the delay has passed.
    EXPECT_TRUE(logged(QString("[Orvanta][SWAP] slow-open hint shown: open=32s mode=") + mode));
    EXPECT_EQ(lastStatus(), "Camera connected.");
    clock.advance(1.5);
    EXPECT_EQ(lastKind(), "neutral");
    if (QString(mode) == "disk")
      EXPECT_EQ(lastStatus(),
                "Connected after 32s — the system was reading the card's photos. A freshly formatted card makes this "
                "instant.");
    else
      EXPECT_TRUE(
          lastStatus().startsWith("Connected after 32s — the system was reading the card's new photos. Settings ▸"));
  }
  fresh();
  // No open field reads as 0 s, which is not slow. Waiting 2 s goes past the 1.5 s delay, so a
  // hint would have shown by then.
  feed("CONNECT_TIMING|total=1.00");
  feed("CONNECTED|OK");
  clock.advance(2);
  EXPECT_EQ(lastStatus(), "Camera connected.");
}

}  // namespace
