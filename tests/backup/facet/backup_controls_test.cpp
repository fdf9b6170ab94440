// What the legs show (cards, bars, buttons, the Backup menu, Settings rows,
// state texts) and what the operator's controls and queue actions do.
#include <gmock/gmock.h>

#include "backup_rig.h"

using namespace backup_rig;
using ::testing::HasSubstr;

namespace {

// Fixture for the tests of what each leg shows and what its controls do. A table row describes a
// leg as a Snap, shape() writes it onto the rig's real leg, and the facet from make() is then
// asked for its texts, colours and button states. Tests that need real folders and files use
// activeLeg() instead.
class BackupControls : public BackupRig {
 protected:
  // A leg as the tables describe it.
  struct Snap {
    // The defaults describe a healthy leg with a folder and an empty queue, which shows as "Up to
    // date", so a row names just what differs. Designated initialisers must follow declaration
    // order, so moving a field here breaks rows that set it together with its neighbours.
    bool on = true, enabled = true;
    const char* dir = "/Volumes/NAS/Event";
    long queued = 0, done = 0, total = 0;
    long frames = 0;  // RAW+JPEG frames queued: two files each
    double bps = 0;
    bool offline = false;
    const char* reason = "";
    const char* detail = "";
    // The pair 1/1 is a folder that passed its check and 0/0 one not checked yet. With writable at
    // 2, state picks the text: 2 gives "Drive not found", 3 gives "No folder" and 4 gives "Not
    // writable".
    long writable = 1, state = 1;
    quint64 freeBytes = 0, totalBytes = 0;
    // A non-empty problem replaces "Drive not found" as the card's value, and mountDetail then
    // opens the tooltip.
    const char* mountProblem = "";
    const char* mountDetail = "";
    bool reconnecting = false, busy = false, slow = false;
    // Any non-zero value here stands for a mirror update under way, which the card shows ahead of
    // an offline leg or a waiting queue.
    long mirror = 0;
  };
  // Overwrites the fields a Snap covers and returns the live leg, not a copy, so a test can go on
  // changing it. Fields outside Snap, such as drain pins, the timer and the controls, keep what
  // the test gave them before.
  OrvantaBackupLeg& shape(long i, const Snap& s) {
    OrvantaBackupLeg& l = leg(i);
    l.on = s.on;
    l.enabled = s.enabled;
    l.dir = s.dir;
    // The queue is emptied first because the loops below append; without this the paths of the
    // previous row would add to the count.
    l.queue.clear();
    // Single JPEGs go under /T/A and the RAW+JPEG pairs under /T/B, so the two groups never merge
    // into one photo. With queued = 1 and frames = 2 the queue holds five paths but counts as
    // three photos, hence "3 queued".
    for (long k = 0; k < s.queued; ++k) l.queue << QStringLiteral("/T/A/A_%1.JPG").arg(k);
    for (long k = 0; k < s.frames; ++k)
      l.queue << QStringLiteral("/T/B/B_%1.CR3").arg(k) << QStringLiteral("/T/B/B_%1.JPG").arg(k);
    l.batchDone = s.done;
    l.batchTotal = s.total;
    l.bps = s.bps;
    l.offline = s.offline;
    l.offlineReason = s.reason;
    l.offlineDetail = s.detail;
    l.writableState = s.writable;
    l.dirState = s.state;
    l.freeBytes = s.freeBytes;
    l.totalBytes = s.totalBytes;
    l.mountProblem = s.mountProblem;
    l.mountProblemDetail = s.mountDetail;
    l.reconnecting = s.reconnecting;
    l.busy = s.busy;
    l.slow = s.slow;
    l.mirrorBusy = s.mirror;
    return l;
  }
};

// The rows also fix which state wins when several apply: a mirror update hides offline, and a
// pause hides the waiting count's usual "queued" text. Tone runs from 0 for off, unset or
// unchecked, through 1 for up to date and 2 for attention, to 3 for a folder that cannot be
// written.
TEST_F(BackupControls, CardValuesColoursTonesAndTooltips) {
  // Sizes are shown in binary units though labelled GB and MB: 100 * GiB reads "100 GB", and a
  // speed of 2,000,000 bytes per second divided by 1,048,576 gives 1.907, shown as "1.9 MB/s".
  const quint64 GiB = 1ull << 30;
  struct Case {
    const char* name;
    long leg;
    Snap s;
    const char* value;
    const char* colour;
    int tone;
    const char* tip;
  } cases[] = {
      {"mirror",
       1,
       {.queued = 3, .offline = true, .mirror = 1},
       "Updating · mirror",
       "blue",
       2,
       "Re-pointing the backup copy after a move/rename."},
      {"reconnecting",
       1,
       {.reconnecting = true},
       "Reconnecting…",
       "blue",
       2,
       "Connecting to the NAS again. If Orvanta Tether shows a login window, enter the NAS name and password there."},
      {"not writable", 1, {.writable = 2, .state = 4}, "Not writable", "red", 3, ""},
      {"drive gone",
       1,
       {.queued = 1, .writable = 2, .state = 2},
       "Drive not found",
       "orange",
       2,
       "No drive is mounted at the saved path. Capture continues; 1 photo will back up when the folder is back."},
      {"folder gone",
       1,
       {.queued = 2, .writable = 2, .state = 3},
       "No folder",
       "orange",
       2,
       "The drive is there, but the backup folder is not. Capture continues; 2 photos will back up when the folder "
       "is back."},
      {"mount problem",
       1,
       {.writable = 2, .state = 2, .mountProblem = "Login needed", .mountDetail = "Login cancelled."},
       "Login needed",
       "orange",
       2,
       "Login cancelled. Capture continues; 0 photos will back up when the folder is back."},
      {"offline with detail",
       1,
       {.queued = 4, .offline = true, .reason = "Drive full", .detail = "No space (x.JPG)"},
       "Drive full",
       "orange",
       2,
       "Drive full: No space (x.JPG). Capture continues; 4 photos will back up when the drive answers."},
      {"offline, no reason", 1, {.offline = true}, "Drive offline", "orange", 2, ""},
      {"copying at speed",
       1,
       {.queued = 18, .done = 12, .total = 30, .bps = 2'000'000},
       "18 left · 1.9 MB/s",
       "orange",
       2,
       ""},
      {"queued, size known",
       1,
       {.queued = 2, .freeBytes = 100 * GiB, .totalBytes = 500 * GiB},
       "2 queued",
       "orange",
       2,
       "Backing up · 100 GB free of 500 GB on the backup drive"},
      {"up to date, size known",
       2,
       {.freeBytes = 100 * GiB, .totalBytes = 500 * GiB},
       "100 GB free",
       "green",
       1,
       "Backup 2 up to date · 100 GB free of 500 GB on the backup 2 drive"},
      {"up to date", 1, {}, "Up to date", "green", 1, "Backup up to date"},
      {"untested", 1, {.writable = 0, .state = 0}, "Checking…", "orange", 0, ""},
      {"paused, empty", 1, {.enabled = false}, "Paused", "orange", 2, "Backup paused — the ▶ button resumes it"},
      {"paused with photos",
       1,
       {.enabled = false, .queued = 5},
       "Paused · 5",
       "orange",
       2,
       "Backup paused — the ▶ button resumes it"},
      // A RAW and its JPEG are one photo, as the list and the sheets count them.
      {"paused with RAW+JPEG frames",
       1,
       {.enabled = false, .frames = 2},
       "Paused · 2",
       "orange",
       2,
       "Backup paused — the ▶ button resumes it"},
      {"RAW+JPEG frames queued", 1, {.queued = 1, .frames = 2}, "3 queued", "orange", 2, ""},
      {"RAW+JPEG frames offline",
       1,
       {.frames = 2, .offline = true, .reason = "Drive full", .detail = "No space (x.JPG)"},
       "Drive full",
       "orange",
       2,
       "Drive full: No space (x.JPG). Capture continues; 2 photos will back up when the drive answers."},
      {"on without a folder",
       2,
       {.dir = ""},
       "No folder",
       "OrvantaHelp",
       0,
       "Choose a backup 2 folder from the Backup menu."},
      {"off", 1, {.on = false}, "Off", "OrvantaHelp", 0, ""},
  };
  for (const auto& c : cases) {
    OrvantaBackupLeg& l = shape(c.leg, c.s);
    QString colour, tip;
    // No row expects -1, so a call that fails to set the tone cannot pass by luck. The two strings
    // start empty, which is also what rows without a tooltip expect.
    int tone = -1;
    EXPECT_EQ(make().backupCardValueForLeg(l, &colour, &tone, &tip), c.value) << c.name;
    EXPECT_EQ(colour, c.colour) << c.name;
    EXPECT_EQ(tone, c.tone) << c.name;
    EXPECT_EQ(tip, c.tip) << c.name;
  }
  // The card of a new, untested folder starts the check.
  OrvantaBackupLeg& untested = shape(1, {.writable = 0, .state = 0});
  blocking.clear();
  // Unlike the value call in the loop, which is checked for what it returns, updating the card has
  // a side effect: an unchecked folder gets its writable check started, and the card reads
  // "Checking…" until there is an answer.
  make().updateBackupCardForLeg(untested);
  EXPECT_TRUE(make()._writableCheckInFlight);
  EXPECT_EQ(cards[1].value, "Checking…");
}

// The bar shows done / total while photos wait: 12 of 30 gives 0.4. It is held at 1.0 when done
// passes total (5 of 2), and is 0.0 rather than a division by zero when no batch is counted. An up
// to date or paused leg has a full bar, told apart by colour, and a leg whose folder cannot be
// used has none.
TEST_F(BackupControls, BarsFollowTheLeg) {
  struct Case {
    const char* name;
    Snap s;
    bool shown;
    double fraction;
    const char* colour;
  } cases[] = {
      {"copying", {.queued = 18, .done = 12, .total = 30}, true, 0.4, "blue"},
      {"copying while offline", {.queued = 2, .done = 1, .total = 4, .offline = true, .reason = "Copy failed"}, true,
       0.25, "orange"},
      {"more done than queued", {.queued = 1, .done = 5, .total = 2}, true, 1.0, "blue"},
      {"no batch", {.queued = 1}, true, 0.0, "blue"},
      {"up to date", {}, true, 1.0, "green"},
      {"paused", {.enabled = false, .queued = 5}, true, 1.0, "tertiary"},
      {"drive not found", {.queued = 2, .offline = true, .reason = "Drive not found"}, false, 0, ""},
      {"folder missing", {.queued = 2, .state = 3}, false, 0, ""},
      {"not writable", {.writable = 2, .state = 4}, false, 0, ""},
      {"no folder", {.dir = ""}, false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto v = make().cardViewForLeg(shape(1, c.s));
    EXPECT_EQ(v.barShown, c.shown) << c.name;
    // A hidden bar has no meaningful length or colour, so the 0 and the empty string in those rows
    // are fillers and are not compared.
    if (!c.shown) continue;
    // Fractions such as 0.4 have no exact binary form, so the comparison allows for the last
    // digits of rounding.
    EXPECT_DOUBLE_EQ(v.barFraction, c.fraction) << c.name;
    EXPECT_EQ(v.barColour, c.colour) << c.name;
  }
}

// Pause and Reconnect share the card but do not appear together: a leg that has lost its share
// offers Reconnect in place of Pause. A full drive still answers, so it keeps Pause. While a
// reconnection runs, the button stays visible but disabled, which prevents a second start.
TEST_F(BackupControls, CardButtons) {
  // Set once for the whole table, so the differences between rows come from the leg and the host
  // name alone.
  prefs->setString("OrvantaBackupShareURL", "smb://nas/Photos");
  struct Case {
    const char* name;
    Snap s;
    const char* host;
    bool pause, running, reconnect, reconnectEnabled;
    const char* pauseTip;
    const char* reconnectTip;
  } cases[] = {
      {"running", {}, "", true, true, false, false, "Pause backup copying", nullptr},
      {"paused", {.enabled = false}, "", true, false, false, false, "Resume backup copying", nullptr},
      {"no folder", {.dir = ""}, "", false, false, false, false, nullptr, nullptr},
      {"off", {.on = false}, "", false, true, false, false, nullptr, nullptr},
      {"share gone, no host",
       {.offline = true, .reason = "Drive not found"},
       "",
       false,
       true,
       true,
       true,
       nullptr,
       "Reconnect to the NAS — Orvanta Tether asks for the name and password if the NAS needs them"},
      {"share gone",
       {.state = 3},
       "nas.local",
       false,
       true,
       true,
       true,
       nullptr,
       "Reconnect to nas.local — Orvanta Tether asks for the name and password if the NAS needs them"},
      {"reconnecting",
       {.offline = true, .reason = "Copy failed", .reconnecting = true},
       "nas",
       false,
       true,
       true,
       false,
       nullptr,
       "Reconnecting… answer the login window if Orvanta Tether shows one"},
      {"drive full offers none",
       {.offline = true, .reason = "Drive full"},
       "nas",
       true,
       true,
       false,
       false,
       nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    // Preferences outlive a row, so an empty host has to remove the key; otherwise the tooltip
    // could name the host of an earlier row.
    if (*c.host) prefs->setString("OrvantaBackupHost", c.host);
    else prefs->removeObjectForKey("OrvantaBackupHost");
    const auto v = make().buttonsViewForLeg(shape(1, c.s));
    EXPECT_EQ(v.pauseShown, c.pause) << c.name;
    EXPECT_EQ(v.running, c.running) << c.name;
    EXPECT_EQ(v.reconnectShown, c.reconnect) << c.name;
    EXPECT_EQ(v.reconnectEnabled, c.reconnectEnabled) << c.name;
    // A null tip means the row makes no claim about it, which differs from an empty string, a
    // claim that the tip is empty. The guard also keeps a null pointer out of the string
    // comparison.
    if (c.pauseTip) {
      EXPECT_EQ(v.pauseTip, c.pauseTip) << c.name;
    }
    if (c.reconnectTip) {
      EXPECT_EQ(v.reconnectTip, c.reconnectTip) << c.name;
    }
  }
}

// One leg is described in three places: the Settings button, the state text and the queue row. The
// percentage comes from the batch, not the queue: 4 of 12 gives 33% while 8 wait, and 1 of 8 is
// 12.5, shown as 13%. With no batch counted, the button falls back to the number waiting. The name
// in brackets is the last part of the folder's path.
TEST_F(BackupControls, SettingsRowsLegButtonsAndStateTexts) {
  struct Case {
    const char* name;
    long leg;
    Snap s;
    const char* button;
    const char* colour;
    const char* state;
    const char* row;
  } cases[] = {
      {"off", 1, {.on = false}, "Backup: Off", "gray", "up to date", "Backup (Event): nothing waiting"},
      {"no folder", 2, {.dir = ""}, "Backup 2: No folder", "gray", "up to date", "Backup 2: no folder chosen"},
      {"paused", 1, {.enabled = false, .queued = 1}, "Backup: Paused", "gray", "1 waiting",
       "Backup (Event): 1 photo waiting to copy"},
      {"up to date", 1, {}, "Backup ✓", "green", "up to date", "Backup (Event): nothing waiting"},
      {"offline", 1, {.queued = 4, .offline = true, .reason = "Drive not found"}, "Backup ⚠ 4", "red",
       "4 waiting — drive not found", "Backup (Event): 4 photos waiting to copy"},
      {"no batch", 1, {.queued = 3}, "Backup 3⏳", "orange", "3 waiting", "Backup (Event): 3 photos waiting to copy"},
      {"a third done", 1, {.queued = 8, .done = 4, .total = 12}, "Backup 33%", "orange", "33% (4/12) · 8 waiting",
       "Backup (Event): 8 photos waiting to copy"},
      {"half rounds up", 1, {.queued = 1, .done = 1, .total = 8}, "Backup 13%", "orange", "13% (1/8) · 1 waiting", nullptr},
      {"copying", 1, {.queued = 2, .busy = true}, "Backup 2⏳", "orange", "copying…", nullptr},
      {"copying slowly", 1, {.queued = 2, .busy = true, .slow = true}, nullptr, nullptr, "2 left — slow network", nullptr},
      {"offline, no reason", 1, {.queued = 1, .offline = true}, nullptr, nullptr, "1 waiting — drive offline", nullptr},
      {"RAW+JPEG frames", 1, {.enabled = false, .frames = 2}, "Backup: Paused", "gray", "2 waiting",
       "Backup (Event): 2 photos waiting to copy"},
  };
  for (const auto& c : cases) {
    OrvantaBackupLeg& l = shape(c.leg, c.s);
    const auto v = make().settingsViewForLeg(l);
    // A null column is not checked for that row. The state column has no such guard below, so a
    // new row must fill it in.
    if (c.button) {
      EXPECT_EQ(v.buttonTitle, c.button) << c.name;
    }
    if (c.colour) {
      EXPECT_EQ(v.buttonColour, c.colour) << c.name;
    }
    EXPECT_EQ(make().backupStateTextForLeg(l), c.state) << c.name;
    if (c.row) {
      EXPECT_EQ(v.queueText, c.row) << c.name;
    }
  }
  // One leg with a photo waiting and one without a folder give both sides of the tips, paths and
  // enabled states checked next.
  OrvantaBackupLeg& b1 = shape(1, {.queued = 1});
  OrvantaBackupLeg& b2 = shape(2, {.dir = ""});
  auto v1 = make().settingsViewForLeg(b1), v2 = make().settingsViewForLeg(b2);
  EXPECT_EQ(v1.buttonTip, "Backup to /Volumes/NAS/Event — 1 waiting\nClick to change folder, pause, or turn off.");
  EXPECT_EQ(v2.buttonTip,
            "Optional second backup copy of every photo (an SSD next to a NAS, say). Click to choose a folder.");
  EXPECT_EQ(v2.pathText, "No second backup folder (optional)");
  EXPECT_EQ(v1.pathText, "/Volumes/NAS/Event");
  EXPECT_EQ(v1.clearTitle, "Clear Backup Queue…");
  // Clearing needs something in the queue: the first leg has one photo waiting and the second has
  // none. Opening needs a folder, which the second leg lacks too.
  EXPECT_TRUE(v1.clearEnabled);
  EXPECT_FALSE(v2.clearEnabled);
  EXPECT_FALSE(v2.openEnabled);
  // A folder under the home directory is shortened to "~" for display; the leg's own dir keeps the
  // full path.
  b1.dir = QString::fromStdString(orvanta::folders::home()) + "/Backup";
  EXPECT_EQ(make().settingsViewForLeg(b1).pathText, "~/Backup");
  // The folder and the waiting photo are still there, so this shows that being off decides the tip
  // ahead of both.
  b1.on = false;
  EXPECT_EQ(make().settingsViewForLeg(b1).buttonTip, "Backup is off — its card is off the row. Click to turn it back on.");
  // Both legs on the summary line.
  shape(1, {.queued = 8, .done = 4, .total = 12});
  shape(2, {.dir = "/media/ssd/E"});
  // The second leg's part is joined on with "2nd:", and the first leg's text is the same one the
  // leg gives by itself.
  EXPECT_EQ(make().backupStateText(), "33% (4/12) · 8 waiting · 2nd: up to date");
  shape(1, {.on = false});
  shape(2, {.enabled = false});
  // With the first leg off and the second paused, the line is the single word "off"; the paused
  // leg adds no part of its own.
  EXPECT_EQ(make().backupStateText(), "off");
}

// Retry adds up the photos of both legs, so 2 and 3 waiting read "(5 waiting)". The count and the
// enabled state are separate: a paused leg's 5 photos are still counted in the title, but the item
// is disabled because no running leg could copy them.
TEST_F(BackupControls, TheBackupMenuTitlesMarksAndEnabledStates) {
  struct Case {
    const char* name;
    Snap one, two;
    const char* enable1;
    bool checked1;
    const char* pause1;
    bool pauseEnabled1;
    const char* retry;
    bool retryEnabled;
  } cases[] = {
      {"nothing waiting", {}, {.dir = ""}, "Backup Copy: On", true, "Pause Backup Copying", true, "Retry Backup Now", false},
      {"paused with 5, the other off", {.enabled = false, .queued = 5}, {.on = false}, "Backup Copy: On", true,
       "Resume Backup Copying", true, "Retry Backup Now (5 waiting)", false},
      {"both waiting", {.queued = 2}, {.dir = "/B2", .queued = 3}, "Backup Copy: On", true, "Pause Backup Copying", true,
       "Retry Backup Now (5 waiting)", true},
      {"off", {.on = false}, {.dir = ""}, "Backup Copy: Off", false, "Pause Backup Copying", false, "Retry Backup Now",
       false},
      {"on without a folder", {.dir = ""}, {.dir = ""}, "Backup Copy: On (choose a folder)", true, "Pause Backup Copying",
       false, "Retry Backup Now", false},
  };
  for (const auto& c : cases) {
    shape(1, c.one);
    shape(2, c.two);
    make().refreshBackupMenu();
    // The checks below index into the list, so a wrong size has to end the test here instead of
    // reading past the end.
    ASSERT_EQ(menu.legs.size(), 2u);
    EXPECT_EQ(menu.legs[0].enableTitle, c.enable1) << c.name;
    EXPECT_EQ(menu.legs[0].checked, c.checked1) << c.name;
    EXPECT_EQ(menu.legs[0].pauseTitle, c.pause1) << c.name;
    EXPECT_EQ(menu.legs[0].pauseEnabled, c.pauseEnabled1) << c.name;
    EXPECT_EQ(menu.retryTitle, c.retry) << c.name;
    EXPECT_EQ(menu.retryEnabled, c.retryEnabled) << c.name;
    EXPECT_EQ(settingsRows.size(), 2u) << "the Settings rows come first";
  }
}

// The leg is looked up by tag first, then by the control that sent the action, and falls back to
// leg 1 when neither matches. Unknown numbers such as 7 and 5 also end at leg 1, so callers get a
// usable leg in each of these cases.
TEST_F(BackupControls, ControlsFindTheirLeg) {
  int pause2 = 0, other = 0;
  make();
  // The two local variables serve purely as addresses: one is registered as a control of leg 2 and
  // the other belongs to no leg.
  leg(2).controls = {&pause2};
  EXPECT_EQ(make().legForSender(2, &other).index, 2);
  EXPECT_EQ(make().legForSender(1, &pause2).index, 1) << "a tag wins";
  EXPECT_EQ(make().legForSender(std::nullopt, &pause2).index, 2);
  EXPECT_EQ(make().legForSender(std::nullopt, &other).index, 1);
  EXPECT_EQ(make().legForSender(7).index, 1);
  EXPECT_EQ(make().legForIndex(2).index, 2);
  EXPECT_EQ(make().legForIndex(5).index, 1);
}

// A photo's pin in drain names the folder it must go to when that is not the leg's current one.
// Finishing in the old folder adds pins, copying to the new one removes them, and any other answer
// must leave the folder and the pins as they were.
TEST_F(BackupControls, ChangingAFolderAsksWhereTheWaitingPhotosGo) {
  const QString gala = base + "/NAS/Gala", spare = base + "/SSD/Spare", third = base + "/Third";
  for (const auto& d : {gala, spare, third}) QDir().mkpath(d);
  struct Case {
    const char* name;
    // Answers count from 1000 in button order, so 1000 is "Finish in", 1001 is "Copy to" and 1002
    // is "Cancel". A sheet closed without a button reports -1000, which has to be taken as a
    // cancel.
    long answer;
    long waiting;
  } cases[] = {{"finish in the old folder", 1000, 3}, {"copy to the new one", 1001, 3}, {"cancel", 1002, 1},
               {"closed from outside", -1000, 1}};
  for (const auto& c : cases) {
    // Each row starts from a new facet, because the queue is filled by appending and the message
    // depends on its length. The recorded sheets and statuses belong to the fixture and would add
    // up across rows, so they are emptied as well.
    facet.reset();
    sheets.clear();
    statuses.clear();
    OrvantaBackupLeg& b1 = activeLeg(1, "NAS/Gala");
    folderMoves = 1;  // no copies start
    for (long i = 0; i < c.waiting; ++i) b1.queue << target + QStringLiteral("/A/A_%1.JPG").arg(i);
    // The pinned photo is still counted in the question: the rows with one waiting photo have just
    // this one and read "1 photo is still waiting".
    b1.drain[b1.queue[0]] = third;  // pinned by an event hand-off
    sheetAnswer = c.answer;
    const bool changed = make().changeBackupFolderOfLeg(b1, spare);
    ASSERT_EQ(sheets.size(), 1u) << c.name;
    EXPECT_EQ(sheets[0].title, "Change the Backup folder?");
    EXPECT_EQ(sheets[0].buttons, (QStringList{"Finish in “Gala”", "Copy to “Spare”", "Cancel"}));
    if (c.waiting == 3)
      EXPECT_EQ(sheets[0].message,
                "Every new photo will be copied to “Spare”.\n\n3 photos are still waiting to be copied to “Gala”. Where "
                "should they go?\n\nNothing already in “Gala” is moved or deleted.");
    else
      EXPECT_EQ(sheets[0].message,
                "Every new photo will be copied to “Spare”.\n\n1 photo is still waiting to be copied to “Gala”. Where "
                "should it go?\n\nNothing already in “Gala” is moved or deleted.");
    // Photos without a pin now get one to the old folder, because the leg's dir is about to change
    // under them. The first photo was already promised to another folder and must not be
    // redirected.
    if (c.answer == 1000) {
      EXPECT_TRUE(changed);
      EXPECT_EQ(b1.drain.value(b1.queue[0]), third) << "an earlier pin stays";
      EXPECT_EQ(b1.drain.value(b1.queue[1]), gala);
      EXPECT_EQ(b1.drain.value(b1.queue[2]), gala);
      EXPECT_THAT(fieldLog(), HasSubstr("Backup: folder changed to " + spare.toStdString() + "; 3 waiting photos finish in " +
                                        gala.toStdString()));
      // All three pins are saved, so the photos still have their destination after a restart.
      EXPECT_EQ(prefs->dictionaryForKey("OrvantaBackupDrain").size(), 3);
    } else if (c.answer == 1001) {
      EXPECT_TRUE(changed);
      // Choosing the new folder drops the earlier hand-off pin too, not just the tie to the old
      // folder, so all three photos go to the new one. The stored copy is removed with them, or
      // the pins could come back later.
      EXPECT_TRUE(b1.drain.isEmpty());
      EXPECT_FALSE(prefs->hasStoredValue("OrvantaBackupDrain"));
    } else {
      EXPECT_FALSE(changed) << c.name;
      EXPECT_EQ(b1.dir, gala) << c.name;
      EXPECT_EQ(b1.drain.size(), 1) << c.name;
      EXPECT_EQ(lastStatus(), "Backup folder unchanged — still \"Gala\".") << c.name;
      EXPECT_EQ(statuses.back().second, "neutral");
      // The checks after the branches describe a change that took place, so the two cancelled rows
      // stop here.
      continue;
    }
    // Both accepted answers end the same way: the folder is stored, the leg is on and enabled, and
    // the new folder is checked for writing.
    EXPECT_EQ(b1.dir, spare);
    EXPECT_EQ(prefs->stringForKey("OrvantaBackupDir"), spare);
    EXPECT_TRUE(prefs->boolForKey("OrvantaBackupOn"));
    EXPECT_TRUE(prefs->boolForKey("OrvantaBackupEnabled"));
    EXPECT_TRUE(make()._writableCheckInFlight) << "the check starts";
    EXPECT_EQ(lastStatus(), "Backup ON → " + spare);
    EXPECT_EQ(statuses.back().second, "good");
  }
}

// The question is skipped when it would have no meaning: the folder is refused, it is the same
// one, or nothing is waiting. Each case still has its own effect on the pins and the leg's state.
TEST_F(BackupControls, FolderChangesThatAskNothing) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  folderMoves = 1;
  b1.queue << target + "/A/A_1.JPG" << target + "/A/A_2.JPG";
  const QString other = base + "/Other";
  b1.drain[b1.queue[0]] = other;
  b1.drain[b1.queue[1]] = base + "/Elsewhere";
  // The other leg's folder: "Same folder", nothing changes.
  EXPECT_FALSE(make().changeBackupFolderOfLeg(b1, b2.dir + "/"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "Same folder");
  EXPECT_EQ(alerts[0].second, "That is already the backup 2 folder. Choose a different drive or folder for this copy.");
  // The same folder again: no question; the queue and its pins stay; the leg
  // comes on, enabled, and its share is looked at again.
  b1.enabled = false;
  b1.offline = true;
  // Emptied here so that the count below covers the work this call starts and nothing from the
  // setup.
  blocking.clear();
  // Choosing the current folder again reports success although dir does not change, since it
  // serves as a way to bring a paused or offline leg back.
  EXPECT_TRUE(make().changeBackupFolderOfLeg(b1, b1.dir));
  EXPECT_TRUE(sheets.empty());
  EXPECT_EQ(b1.drain.size(), 2);
  EXPECT_TRUE(b1.enabled);
  EXPECT_FALSE(b1.offline);
  EXPECT_GE(blocking.size(), 1u) << "share capture and the check";
  // A folder some waiting photos are pinned to: their pins go.
  b1.queue.clear();
  // The pin to this folder says nothing more once it is the leg's own, so it goes, while the pin
  // to Elsewhere still matters and stays. The path is again given with a trailing slash, which has
  // to match the pin stored without one.
  EXPECT_TRUE(make().changeBackupFolderOfLeg(b1, other + "/"));
  EXPECT_FALSE(b1.drain.contains(target + "/A/A_1.JPG"));
  EXPECT_TRUE(b1.drain.contains(target + "/A/A_2.JPG"));
  // An empty path is refused, so a chooser that returns nothing cannot wipe the leg's folder.
  EXPECT_FALSE(make().changeBackupFolderOfLeg(b1, ""));
  // The chooser: leg 2's own message; a cancelled panel changes nothing.
  chosenFolder.clear();
  // The empty chosenFolder stands for a cancelled panel, so the chooser has to be shown and the
  // leg's folder left alone.
  make().chooseBackupFolderForLeg(b2);
  EXPECT_THAT(chooserMessages.last().toStdString(), HasSubstr("Choose a SECOND backup folder"));
  // The window's title is the few words of the Backup menu's item; the
  // sentence is the chooser's message.
  EXPECT_EQ(chooserTitles.last(), "Choose Backup 2 Folder");
  EXPECT_EQ(b2.dir, base + "/B2");
}

// Being on and being enabled are separate: off hides the card and stops the retry timer, while
// paused keeps the card and its ▶ button. Neither touches the queue. A leg without a folder cannot
// do its work, so switching it on or resuming it opens the chooser.
TEST_F(BackupControls, SwitchingPausingAndRevealing) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = leg(2);
  folderMoves = 1;
  b1.queue << target + "/A/A_1.JPG";
  // A retry is set up first so that there is a timer for switching off to stop. If it kept
  // running, a leg that is off would try to copy.
  make().scheduleBackupRetryForLeg(b1);
  make().setBackupOn(false, &b1);
  EXPECT_EQ(lastStatus(), "Backup off — its card is hidden. Backup ▸ Backup Copy turns it back on.");
  EXPECT_FALSE(b1.timer);
  EXPECT_EQ(b1.queue.size(), 1) << "the queue stays";
  EXPECT_FALSE(prefs->boolForKey("OrvantaBackupOn"));
  make().toggleBackupOnForLeg(b1);
  EXPECT_EQ(lastStatus(), "Backup on → " + b1.dir);
  make().toggleBackupEnabledForLeg(b1);
  EXPECT_EQ(lastStatus(), "Backup paused — the ▶ button on its card resumes it.");
  EXPECT_FALSE(prefs->boolForKey("OrvantaBackupEnabled"));
  make().backupPauseClicked(1);
  EXPECT_EQ(lastStatus(), "Backup resumed → " + b1.dir);
  // Leg 2 without a folder: switching it on opens the chooser; its pause
  // button does nothing.
  b2.on = false;
  chosenFolder.clear();
  // The leg goes on before a folder is known, and the cancelled chooser does not take that back;
  // the status asks for a folder.
  make().toggleBackupOn(2);
  EXPECT_EQ(lastStatus(), "Backup 2 on — choose a folder.");
  EXPECT_EQ(chooserMessages.size(), 1);
  // The number of statuses is kept because a click that does nothing can be seen just by the
  // absence of a new one.
  const auto before = statuses.size();
  make().backupPauseClicked(2);
  EXPECT_EQ(statuses.size(), before);
  b2.enabled = false;
  make().toggleBackupEnabledForLeg(b2);
  EXPECT_EQ(chooserMessages.size(), 2) << "resuming a leg without a folder asks for one";
  // Revealing.
  make().openBackupFolder(1);
  EXPECT_EQ(revealed, QStringList{b1.dir});
  // Without a folder there is nothing to reveal, so the operator gets a status instead.
  make().openBackupFolder(2);
  EXPECT_EQ(lastStatus(), "No backup 2 folder set");
}

// The entries depend on the leg: with a folder and switched on it offers pausing, turning off and
// opening. Off and without a folder, it offers just choosing a folder and turning on.
TEST_F(BackupControls, TheLegPopUpMenu) {
  OrvantaBackupLeg& b1 = activeLeg(1, "Event");
  make().backupButtonClicked(1);
  EXPECT_EQ(menuLeg, 1);
  QStringList titles;
  for (const auto& e : menuEntries) titles << e.title;
  EXPECT_EQ(titles, (QStringList{"Change Backup Folder…  (now: Event)", "Pause Copying",
                                 "Turn Backup Off (hides its card)", "Open in File Manager"}));
  // Entry 3 is "Open in File Manager" in the order checked above. Running its action shows that
  // the entry is tied to this leg's folder and not merely titled for it.
  menuEntries[3].action();
  EXPECT_EQ(revealed, QStringList{b1.dir});
  leg(2).on = false;
  titles.clear();
  for (const auto& e : make().legMenuEntries(leg(2))) titles << e.title;
  EXPECT_EQ(titles, (QStringList{"Choose Backup 2 Folder…", "Turn Backup 2 On"}));
}

// Copies are held back by folderMoves, so the queue keeps its files between calls and the status
// can be checked for none, one and two.
TEST_F(BackupControls, RetryNow) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  folderMoves = 1;
  make().retryBackupNow();
  EXPECT_EQ(lastStatus(), "Backup is already up to date.");
  b1.queue << target + "/a.JPG";
  // Set as if the operator had already been warned; asking for a retry clears it, so a new failure
  // can be reported again.
  b1.warnedThisSession = true;
  make().retryBackupNow();
  EXPECT_EQ(lastStatus(), "Retrying backup of 1 file…");
  EXPECT_FALSE(b1.warnedThisSession);
  b1.queue << target + "/b.JPG";
  make().retryBackupNow();
  EXPECT_EQ(lastStatus(), "Retrying backup of 2 files…");
  EXPECT_EQ(statuses.back().second, "busy");
}

// A scan compares the Target Folder with each active leg and queues what the leg lacks. It reads
// and queues but does not write to the backup, which the short copy left in place shows at the
// end.
TEST_F(BackupControls, MissingFilesAreQueuedAndNothingIsDeleted) {
  OrvantaBackupLeg& b1 = activeLeg(1, "B1");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  folderMoves = 1;  // only queueing here
  for (int i = 1; i <= 40; ++i) {
    const QString rel = QStringLiteral("P%1/P%1_0001.JPG").arg(i % 4);
    // The first number fills both places of %1 and the second is padded to four digits: i = 5
    // gives P1/P1_0005.JPG, a file used again further down.
    const QString r = QStringLiteral("P%1/P%1_%2.JPG").arg(i % 4).arg(i, 4, 10, QChar('0'));
    photo(r, "photo " + std::to_string(i));
    for (auto* l : {&b1, &b2}) {
      // Leg 2 misses exactly these three photos, while leg 1 gets all forty, so one scan has to
      // give a different result for each leg.
      if (l == &b2 && (i == 3 || i == 17 || i == 29)) continue;
      // QFile::copy does not create folders, so the one for this person has to exist first.
      QDir().mkpath(QFileInfo(l->dir + "/" + r).absolutePath());
      QFile::copy(target + "/" + r, l->dir + "/" + r);
    }
    (void)rel;
  }
  // Neither leg has this file, so leg 1's empty queue below also proves that files which are not
  // photos are passed over.
  backup_test::writeFile((target + "/P1/notes.txt").toStdString(), "not a photo");
  // If the scan followed the link, the photos of P1 would appear a second time under Link, where
  // no leg has them, and leg 1's queue would not be empty.
  ASSERT_TRUE(QFile::link(target + "/P1", target + "/Link")) << "a link into the tree is not followed twice";
  make().backupMissingNow();
  EXPECT_EQ(statuses.front().first, "Checking backup for missing files…");
  // The comparison runs as jobs the rig holds until told, which is why the "Checking" status is
  // seen before any result.
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
  EXPECT_EQ(b2.queue.size(), 3);
  EXPECT_EQ(b2.batchTotal, 3);
  EXPECT_EQ(lastStatus(), "Backup is already complete — nothing missing.") << "only the first leg speaks";
  EXPECT_EQ(queueFile(2).size(), 0) << "written later, coalesced";
  // The queue file is written after a short delay, so adding many photos leads to one write; the
  // fixture's clock has to move on before the three entries are there.
  clock.advance(1);
  EXPECT_EQ(queueFile(2).size(), 3);

  // A shorter copy counts as missing; with RAW only, a JPEG does not; a
  // person kept off the leg does not.
  b2.queue.clear();
  statuses.clear();
  const QString shortCopy = "P1/P1_0005.JPG";
  // Two bytes stand in for the seven of "photo 5". A file of the right name is not enough; a
  // cut-off copy has to be queued again.
  backup_test::writeFile((b1.dir + "/" + shortCopy).toStdString(), "ph");
  make().backupMissingNowForLeg(b1, true);
  runAllJobs();
  EXPECT_EQ(b1.queue, QStringList{target + "/" + shortCopy});
  EXPECT_EQ(lastStatus(), "Queued 1 missing file for backup.");
  // The short copy stays on the leg through the next two scans, so an empty queue there comes from
  // the format or the skipped person and not from a complete backup.
  b1.queue.clear();
  format = "raw";
  make().backupMissingNowForLeg(b1, true);
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
  format = "both";
  // The skipped name is the photo's folder, P1, which is the one holding the short copy.
  skipping["b1"] = {"P1"};
  make().backupMissingNowForLeg(b1, true);
  runAllJobs();
  EXPECT_TRUE(b1.queue.isEmpty());
  EXPECT_EQ(backup_test::readFile((b1.dir + "/" + shortCopy).toStdString()), "ph") << "nothing is replaced by a scan";

  // Without an active leg or a target: the alerts.
  b1.on = b2.on = false;
  make().backupMissingNow();
  EXPECT_EQ(alerts.back().first, "Backup Not Set Up");
  // One leg is active again, so the missing target is now what stops the scan.
  b1.on = true;
  target.clear();
  make().backupMissingNow();
  EXPECT_EQ(alerts.back().first, "No Target Folder");
  EXPECT_EQ(alerts.back().second, "Choose a Target Folder first.");
}

// Clearing shortens the list of photos to copy and touches no file. The photo in flight has to
// stay queued, since its copy is still running and will finish.
TEST_F(BackupControls, ClearingTakesWaitingPhotosOffButKeepsTheCopyInFlight) {
  OrvantaBackupLeg& b1 = activeLeg(1, "Event");
  OrvantaBackupLeg& b2 = activeLeg(2, "B2");
  for (int i = 1; i <= 10; ++i) b1.queue << photo(QStringLiteral("A/A_%1.JPG").arg(i));
  // Two photos are bound for an earlier folder. Their pins have to go with them, and the field log
  // counts them separately.
  b1.drain[b1.queue[4]] = base + "/Old";
  b1.drain[b1.queue[5]] = base + "/Old";
  b1.batchTotal = 10;
  make().processBackupQueueForLeg(b1);  // the first photo is being copied
  // The numbers below depend on a copy being in flight: ten queued less this one gives the nine
  // the sheet offers to clear.
  ASSERT_TRUE(b1.inflight);
  // Here Cancel is the first button and "Clear All" the second, so 1001 confirms and 1000 cancels,
  // unlike the folder sheet, where 1000 is an acceptance.
  sheetAnswer = 1001;
  // Both legs are passed, but the message lists just the first, since the second has nothing
  // waiting.
  EXPECT_TRUE(make().askClearBackupQueueForLegs(make()._backupLegs));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Clear all pending Backup copies?");
  EXPECT_EQ(
      sheets[0].message,
      "This clears 9 photos waiting to be copied: 9 for Backup (Event).\n\nNothing is deleted. The photos stay in "
      "the Target Folder on this computer, and every copy already on the backup drive stays. To copy them later, "
      "choose Backup ▸ Back Up Missing Files Now…\n\nA photo being copied right now finishes.");
  EXPECT_EQ(sheets[0].buttons, (QStringList{"Cancel", "Clear All"}));
  EXPECT_EQ(b1.queue.size(), 1) << "the photo in flight stays";
  EXPECT_TRUE(b1.drain.isEmpty());
  // The batch shrinks with the queue to the one photo being copied; a total left at 10 would keep
  // the progress from reaching its end.
  EXPECT_EQ(b1.batchTotal, 1);
  EXPECT_EQ(lastStatus(),
            "Backup queue cleared: 9 photos will not be copied. Back Up Missing Files Now… copies them later.");
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: queue cleared by the operator: 9 photos taken off the list (2 bound for a "
                                    "previous folder); the copy in flight finishes; no file deleted"));
  // No clock step is needed here, unlike after a scan: a delayed write could bring the cleared
  // photos back after a restart.
  EXPECT_EQ(queueFile(1).size(), 1) << "written at once";
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(QFile::exists(target + QStringLiteral("/A/A_%1.JPG").arg(i)));

  // Only the copy in flight left: nothing to clear.
  sheets.clear();
  // The photo in flight still counts in the queue but cannot be cleared, so this leg gets a notice
  // instead of a question.
  make().clearBackupQueueOfLeg(1);
  EXPECT_EQ(sheets[0].title, "Nothing waiting for Backup");
  EXPECT_EQ(sheets[0].message, "Every photo has been copied, or is being copied now.");
  // Cancel changes nothing.
  b2.queue << target + "/A/A_1.JPG";
  sheets.clear();
  sheetAnswer = 1000;
  EXPECT_FALSE(make().askClearBackupQueueForLegs({&b2}));
  EXPECT_EQ(sheets[0].title, "Clear all pending Backup 2 copies?");
  EXPECT_EQ(b2.queue.size(), 1);
  // The last photos of an offline leg: back online, timer stopped, counters 0.
  b2.offline = true;
  // A speed other than zero, and the retry set up next, give the clearing something to reset.
  b2.bps = 5;
  make().scheduleBackupRetryForLeg(b2);
  // This call asks nothing and returns the number of photos taken off. With the queue empty there
  // is nothing left to retry, so the offline state and its timer have no further purpose.
  EXPECT_EQ(make().clearBackupQueueForLeg(b2), 1);
  EXPECT_FALSE(b2.offline);
  EXPECT_FALSE(b2.timer);
  EXPECT_EQ(b2.bps, 0);
  EXPECT_EQ(b2.batchTotal, 0);
}

}  // namespace

// The count kept between changes follows the queue through every way it changes.
TEST(BackupLegWaiting, CountFollowsEveryChangeOfTheQueue) {
  OrvantaBackupLeg l(1, QStringLiteral("Backup"));
  // Compares the leg's own count with one made afresh from the queue. It asks twice because the
  // first call may have to count again while the second can answer from the kept number, and both
  // have to be right.
  const auto expectTrue = [&](const char* after) {
    EXPECT_EQ(l.waitingPhotos(), orvantaPhotosAmong(l.queue)) << after;
    EXPECT_EQ(l.waitingPhotos(), orvantaPhotosAmong(l.queue)) << after << ", asked again";
  };
  expectTrue("nothing queued");
  l.queue << QStringLiteral("/T/A/A_1.CR3");
  expectTrue("a RAW");
  // The JPEG joins the RAW of the same name as one photo and A_2 is the second, so three paths
  // count as two.
  l.queue << QStringLiteral("/T/A/A_1.JPG") << QStringLiteral("/T/A/A_2.JPG");
  EXPECT_EQ(l.waitingPhotos(), 2);
  l.queue.removeAll(QStringLiteral("/T/A/A_1.JPG"));
  EXPECT_EQ(l.waitingPhotos(), 2) << "its JPEG copied, the RAW is a photo of its own";
  // Writing through an index changes a path without changing the queue's length, a kind of change
  // that a check of the size alone would not notice.
  l.queue[0] = QStringLiteral("/T/B/B_1.JPG");
  expectTrue("a path renamed in place");
  l.queue.removeAt(0);
  expectTrue("one removed");
  // Replaces the whole list at once: C_1 as RAW and JPEG plus C_2 makes three paths and two
  // photos.
  l.queue = QStringList{QStringLiteral("/T/C/C_1.CR3"), QStringLiteral("/T/C/C_1.JPG"), QStringLiteral("/T/C/C_2.CR3")};
  EXPECT_EQ(l.waitingPhotos(), 2);
  l.queue.clear();
  EXPECT_EQ(l.waitingPhotos(), 0);
}
