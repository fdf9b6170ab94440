// The operator's side of the backup legs: folder choice and change, on/off
// and pause, the Backup menu's titles, the cards and their bars, the
// Settings rows, and the queue actions (retry, back up missing files, clear).
#include <QDir>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "backup/backup.h"
#include "backup/core/share_info.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

using namespace orvanta;

namespace {

// The explicit string_view picks the plain-text form of the log call; other places in these
// methods hand it a QString instead.
void logLine(const std::string& line) { orvanta_field_log(std::string_view(line)); }

std::string S(const QString& s) { return ns_to_std(s); }
QString Q(const std::string& s) { return std_to_ns(s); }
// Path helpers work on UTF-8 std::string, so these two convert there and back. Comparisons between
// folders go through standardized(), never through the raw text.
QString last(const QString& path) { return Q(tether::lastPathComponent(S(path))); }
QString standardized(const QString& path) { return Q(tether::standardizePath(S(path))); }
QString plural(long n) { return n == 1 ? QString() : QStringLiteral("s"); }
QString sizeText(quint64 bytes) { return Q(compactStorageString(bytes)); }
// Rounded to the nearest whole number: 1 of 3 gives 33, 2 of 3 gives 67. A total of zero or less
// gives 0 instead of a division by zero. The result is not capped, so a done count above the total
// would read over 100.
long percent(long done, long total) {
  return total > 0 ? std::lround(100.0 * static_cast<double>(done) / static_cast<double>(total)) : 0;
}

}  // namespace

// ---------------------------------------------------------------- leg controls

OrvantaBackup::Leg& OrvantaBackup::legForSender(std::optional<long> tag, const void* control) {
  // _b1 and _b2 start out null, so the legs have to exist before either is dereferenced below.
  ensureBackupLegs();
  if (tag && *tag == 1) return *_b1;
  if (tag && *tag == 2) return *_b2;
  // Without a usable tag the sender is recognised by its address among the controls each leg has
  // recorded. The pointer is only compared, never followed.
  if (control)
    for (Leg* leg : _backupLegs)
      for (const void* c : leg->controls)
        if (c == control) return *leg;
  // Leg 1 is the answer for everything unrecognised, such as a tag of 3 with no control, so
  // callers always get a valid leg.
  return *_b1;
}

void OrvantaBackup::chooseBackupFolderForLeg(Leg& leg) {
  const QString message =
      leg.first() ? orvantaLinuxWords(QStringLiteral(
                        "Choose a backup folder. A network drive already mounted in Finder works here too."))
                  : QStringLiteral(
                        "Choose a SECOND backup folder — an SSD or a mounted network drive. Every photo goes "
                        "to both backups; a slow one never holds the other back.");
  const QString chosen = _hooks.chooseFolder(QStringLiteral("Choose %1 Folder").arg(leg.label), message);
  // An empty answer means nothing was chosen; the leg keeps its folder, queue and switches.
  if (chosen.isEmpty()) return;
  changeBackupFolderOfLeg(leg, chosen);
}

// Returns true only once the leg has been switched. Each refusal comes before the first change to
// the leg, so false means that its folder, queue and drain are as they were.
bool OrvantaBackup::changeBackupFolderOfLeg(Leg& leg, const QString& path) {
  if (path.isEmpty()) return false;
  const QString p = standardized(path);
  // The two legs may not share a folder. Both sides are standardized first, so two spellings of
  // one path still count as the same, and a leg without a folder cannot clash.
  for (Leg* other : _backupLegs) {
    if (other == &leg || other->dir.isEmpty()) continue;
    if (standardized(other->dir) == p) {
      _hooks.showAlert(QStringLiteral("Same folder"),
                       QStringLiteral("That is already the %1 folder. Choose a different drive or folder for this copy.")
                           .arg(other->label.toLower()));
      return false;
    }
  }
  // Kept before leg.dir is overwritten: the question, the drain entries and the log lines all need
  // the previous folder.
  const QString old = leg.dir;
  const long n = leg.waitingPhotos();
  // The question comes up only when photos are waiting and the folder really differs. Choosing the
  // current folder again skips it and goes on to the reset below, which also turns the leg on and
  // resumes it.
  if (!old.isEmpty() && n >= 1 && p != standardized(old)) {
    const QString message =
        QStringLiteral(
            "Every new photo will be copied to “%1”.\n\n%2 photo%3 still waiting to be copied to “%4”. Where should %5 "
            "go?\n\nNothing already in “%6” is moved or deleted.")
            .arg(last(path))
            .arg(n)
            .arg(n == 1 ? QStringLiteral(" is") : QStringLiteral("s are"), last(old),
                 n == 1 ? QStringLiteral("it") : QStringLiteral("they"), last(old));
    // The answer is 1000 plus the position of the button: 1000 finishes in the old folder, 1001
    // copies to the new one, and anything else is taken as Cancel.
    const long code = _hooks.runSheet(QStringLiteral("Change the %1 folder?").arg(leg.label), message,
                                      {QStringLiteral("Finish in “%1”").arg(last(old)),
                                       QStringLiteral("Copy to “%1”").arg(last(path)), QStringLiteral("Cancel")},
                                      -1);
    // A drain entry ties a queued photo to the folder it must still reach. Photos that already
    // have one keep it: queued for A, then changed to B and later to C, a photo still finishes in
    // A, while those queued under B get B.
    if (code == 1000) {
      for (const QString& s : leg.queue)
        if (leg.drain.value(s).isEmpty()) leg.drain.insert(s, old);
      orvanta_field_log(Q(fmt::format("[Orvanta][BACKUP] {}: folder changed to {}; {} waiting photo{} finish in {}",
                                      S(leg.label), S(path), n, n == 1 ? "" : "s", S(old))));
    } else if (code == 1001) {
      // This drops every entry, also those left from earlier folder changes, so all waiting photos
      // go to the new folder.
      leg.drain.clear();
      orvanta_field_log(
          Q(fmt::format("[Orvanta][BACKUP] {}: folder changed to {}; {} waiting photo{} copied there instead of {}",
                        S(leg.label), S(path), n, n == 1 ? "" : "s", S(old))));
    } else {
      _hooks.setStatus(QStringLiteral("%1 folder unchanged — still \"%2\".").arg(leg.label, last(old)),
                       QStringLiteral("neutral"));
      return false;
    }
  }
  leg.dir = path;
  // An entry that names the new folder is redundant, since the leg's own folder now says the same.
  // This happens when the operator goes back from B to A while photos were still finishing in A.
  // erase() returns the next valid iterator, so the loop must not advance again after it.
  for (auto it = leg.drain.begin(); it != leg.drain.end();)
    it = standardized(it.value()) == p ? leg.drain.erase(it) : std::next(it);
  saveDrainForLeg(leg);
  // Everything learned about the old folder is forgotten: hold and stall times, offline mark and
  // check results. A writableState of 0 means not checked yet and makes the card say "Checking…"
  // until a result is in, so the reset has to come before the new check is started.
  leg.drainHoldUntil.reset();
  leg.writableState = 0;
  leg.dirState = 0;
  leg.unavailHandled = false;
  leg.offline = false;
  leg.stallUntil.reset();
  // Choosing a folder also switches the leg on and ends a pause; both switches are stored below
  // together with the path.
  leg.on = leg.enabled = true;
  leg.warnedThisSession = false;
  verifyFolderWritability();
  // The path is stored as it was given; the standardized form serves comparison only.
  _prefs.setString(leg.keyDir(), path);
  _prefs.setBool(leg.keyOn(), true);
  _prefs.setBool(leg.keyEnabled(), true);
  captureBackupShareInfoForLeg(leg);
  refreshBackupMenu();
  refreshBackupButton();
  _hooks.updatePathLabels();
  _hooks.layoutUI();
  updateBackupCard();
  // The queue is stepped last, when folder, switches and drain already describe the new state.
  processBackupQueue();
  _hooks.setStatus(QStringLiteral("%1 ON → %2").arg(leg.label, path), QStringLiteral("good"));
  return true;
}

void OrvantaBackup::refreshLegViews() {
  refreshBackupMenu();
  refreshBackupButton();
  _hooks.updatePathLabels();
  _hooks.layoutUI();
  updateBackupCard();
}

void OrvantaBackup::setBackupOn(bool on, Leg* leg) {
  // Asking for the state the leg already has does nothing: no preference is written and no status
  // line appears.
  if (!leg || leg->on == on) return;
  leg->on = on;
  _prefs.setBool(leg->keyOn(), on);
  leg->warnedThisSession = false;
  // Turning off ends the retries and clears the offline and stall marks, but leaves the queue
  // alone. Photos that were waiting are still there when the leg is turned on again.
  if (!on) {
    stopRetryTimer(*leg);
    leg->offline = false;
    leg->stallUntil.reset();
  }
  refreshLegViews();
  // Turning on is not enough to start copying; a leg that is paused or has no folder must not be
  // stepped.
  if (leg->active()) processBackupQueueForLeg(*leg);
  QString text;
  if (!on)
    text = QStringLiteral("%1 off — its card is hidden. Backup ▸ %1 Copy turns it back on.").arg(leg->label);
  else if (leg->dir.isEmpty())
    text = QStringLiteral("%1 on — choose a folder.").arg(leg->label);
  else
    text = QStringLiteral("%1 on → %2").arg(leg->label, leg->dir);
  _hooks.setStatus(text, QStringLiteral("neutral"));
}

void OrvantaBackup::toggleBackupOnForLeg(Leg& leg) {
  // Read before setBackupOn flips the switch; afterwards the old state could no longer be told.
  const bool wasOff = !leg.on;
  setBackupOn(!leg.on, &leg);
  if (wasOff && leg.dir.isEmpty()) chooseBackupFolderForLeg(leg);
}

void OrvantaBackup::toggleBackupEnabledForLeg(Leg& leg) {
  if (!leg.on) return;
  // Resuming makes no sense without a folder, so the chooser opens instead. A successful choice
  // sets enabled, saves it and starts the queue itself, which is why the toggle below is skipped.
  if (!leg.enabled && leg.dir.isEmpty()) {
    chooseBackupFolderForLeg(leg);
    return;
  }
  leg.enabled = !leg.enabled;
  leg.warnedThisSession = false;
  _prefs.setBool(leg.keyEnabled(), leg.enabled);
  refreshBackupMenu();
  refreshBackupButton();
  _hooks.updatePathLabels();
  updateBackupCard();
  // Only resuming steps the queue. Pausing just flips the switch and leaves the waiting photos
  // queued.
  if (leg.enabled) processBackupQueueForLeg(leg);
  _hooks.setStatus(leg.enabled ? QStringLiteral("%1 resumed → %2").arg(leg.label, leg.dir)
                               : QStringLiteral("%1 paused — the ▶ button on its card resumes it.").arg(leg.label),
                   QStringLiteral("neutral"));
}

void OrvantaBackup::backupPauseClicked(std::optional<long> tag, const void* control) {
  Leg& leg = legForSender(tag, control);
  // A leg without a folder has nothing to pause, and the click must not fall through to the folder
  // chooser that the toggle would open.
  if (!leg.dir.isEmpty()) toggleBackupEnabledForLeg(leg);
}

void OrvantaBackup::openBackupFolder(std::optional<long> tag, const void* control) {
  Leg& leg = legForSender(tag, control);
  if (leg.dir.isEmpty()) {
    _hooks.setStatus(QStringLiteral("No %1 folder set").arg(leg.label.toLower()), QStringLiteral("neutral"));
    return;
  }
  _hooks.revealInFileManager(leg.dir);
}

// Builds the entries from the leg's state at this moment, so the titles are right only for a menu
// shown now. The folder entry and the on/off entry are there in every state; pausing needs a
// folder and a leg that is on, opening needs a folder.
std::vector<OrvantaMenuEntry> OrvantaBackup::legMenuEntries(Leg& leg) {
  std::vector<OrvantaMenuEntry> out;
  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  // Wraps a leg method as a menu action. The menu may outlive the facet, so the action first asks
  // the weak _alive token and does nothing once that is gone. The leg pointer needs no check of
  // its own, because the facet owns the legs.
  auto guarded = [this, alive, l](void (OrvantaBackup::*fn)(Leg&)) {
    return [this, alive, l, fn] {
      if (alive.lock()) (this->*fn)(*l);
    };
  };
  if (!leg.dir.isEmpty())
    out.push_back({QStringLiteral("Change %1 Folder…  (now: %2)").arg(leg.label, last(leg.dir)),
                   guarded(&OrvantaBackup::chooseBackupFolderForLeg)});
  else
    out.push_back({QStringLiteral("Choose %1 Folder…").arg(leg.label), guarded(&OrvantaBackup::chooseBackupFolderForLeg)});
  if (!leg.dir.isEmpty() && leg.on)
    out.push_back({leg.enabled ? QStringLiteral("Pause Copying") : QStringLiteral("Resume Copying"),
                   guarded(&OrvantaBackup::toggleBackupEnabledForLeg)});
  // A leg without a card of its own (Backup 2 without a folder) hides none.
  out.push_back({leg.on ? (leg.showsCard() ? QStringLiteral("Turn %1 Off (hides its card)").arg(leg.label)
                                           : QStringLiteral("Turn %1 Off").arg(leg.label))
                        : QStringLiteral("Turn %1 On").arg(leg.label),
                 guarded(&OrvantaBackup::toggleBackupOnForLeg)});
  if (!leg.dir.isEmpty())
    out.push_back({orvantaLinuxWords(QStringLiteral("Open in Finder")), [this, alive, l] {
                     // Handing over the index as a tag sends this through legForSender, which
                     // finds the same leg again.
                     if (alive.lock()) openBackupFolder(l->index);
                   }});
  return out;
}

void OrvantaBackup::backupButtonClicked(std::optional<long> tag, const void* control) {
  Leg& leg = legForSender(tag, control);
  _hooks.showLegMenu(leg.index, legMenuEntries(leg));
}

OrvantaBackupMenuView OrvantaBackup::backupMenuView() const {
  OrvantaBackupMenuView v;
  long waiting = 0;
  bool anyActive = false;
  for (const Leg* leg : _backupLegs) {
    OrvantaBackupMenuView::Leg m;
    m.index = leg->index;
    m.checked = leg->on;
    // The off state is tested first, so a leg that is off says so whether or not it has a folder.
    m.enableTitle = !leg->on           ? QStringLiteral("%1 Copy: Off").arg(leg->label)
                    : leg->dir.isEmpty() ? QStringLiteral("%1 Copy: On (choose a folder)").arg(leg->label)
                                         : QStringLiteral("%1 Copy: On").arg(leg->label);
    m.pauseTitle = leg->enabled ? QStringLiteral("Pause %1 Copying").arg(leg->label)
                                : QStringLiteral("Resume %1 Copying").arg(leg->label);
    m.pauseEnabled = leg->on && !leg->dir.isEmpty();
    v.legs.push_back(m);
    // Waiting photos are added up over both legs, so one photo that neither backup has yet counts
    // twice: 3 photos missing on both give "(6 waiting)".
    waiting += leg->waitingPhotos();
    anyActive = anyActive || leg->active();
  }
  v.retryTitle = waiting >= 1 ? QStringLiteral("Retry Backup Now (%1 waiting)").arg(waiting)
                              : QStringLiteral("Retry Backup Now");
  v.retryEnabled = waiting >= 1 && anyActive;
  return v;
}

void OrvantaBackup::refreshBackupMenu() {
  // The Settings rows show the same counts as the menu, so they are redrawn along with it.
  refreshBackupQueueSettings();
  _hooks.showBackupMenu(backupMenuView());
}

// The order of the tests decides the text: an offline leg says so even while a copy is marked
// busy. With 2 of 8 done and 6 waiting on an offline drive without a stated reason, the result is
// "25% (2/8) · 6 waiting — drive offline".
QString OrvantaBackup::backupStateTextForLeg(const Leg& leg) const {
  const long q = leg.waitingPhotos();
  if (q == 0) return QStringLiteral("up to date");
  // Without a running batch there is no sensible percentage, so the prefix stays empty and the
  // text begins with the count.
  const QString prefix = leg.batchTotal > 0 ? QStringLiteral("%1% (%2/%3) · ")
                                                  .arg(percent(leg.batchDone, leg.batchTotal))
                                                  .arg(leg.batchDone)
                                                  .arg(leg.batchTotal)
                                            : QString();
  if (leg.offline)
    return QStringLiteral("%1%2 waiting — %3")
        .arg(prefix)
        .arg(q)
        .arg(leg.offlineReason.isEmpty() ? QStringLiteral("drive offline") : leg.offlineReason.toLower());
  if (leg.busy && leg.slow) return QStringLiteral("%1%2 left — slow network").arg(prefix).arg(q);
  if (leg.busy) return QStringLiteral("%1copying…").arg(prefix);
  return QStringLiteral("%1%2 waiting").arg(prefix).arg(q);
}

// Inactive legs are left out, and leg 2 is marked so that the two can be told apart: "up to date ·
// 2nd: 4 waiting". With no active leg the text is "off".
QString OrvantaBackup::backupStateText() const {
  QStringList parts;
  for (const Leg* leg : _backupLegs) {
    if (!leg->active()) continue;
    const QString t = backupStateTextForLeg(*leg);
    parts << (leg->first() ? t : QStringLiteral("2nd: %1").arg(t));
  }
  return parts.isEmpty() ? QStringLiteral("off") : parts.join(QStringLiteral(" · "));
}

OrvantaBackupSettingsView OrvantaBackup::settingsViewForLeg(const Leg& leg) const {
  OrvantaBackupSettingsView v;
  const long q = leg.waitingPhotos();
  // The first matching state wins: off, no folder, paused, nothing waiting, offline, then
  // progress. An offline leg with an empty queue therefore still shows the tick, and red appears
  // only when photos are actually held up.
  if (!leg.on) {
    v.buttonTitle = leg.label + QStringLiteral(": Off");
    v.buttonColour = QStringLiteral("gray");
  } else if (leg.dir.isEmpty()) {
    v.buttonTitle = leg.label + QStringLiteral(": No folder");
    v.buttonColour = QStringLiteral("gray");
  } else if (!leg.enabled) {
    v.buttonTitle = leg.label + QStringLiteral(": Paused");
    v.buttonColour = QStringLiteral("gray");
  } else if (q == 0) {
    v.buttonTitle = leg.label + QStringLiteral(" ✓");
    v.buttonColour = QStringLiteral("green");
  } else if (leg.offline) {
    v.buttonTitle = QStringLiteral("%1 ⚠ %2").arg(leg.label).arg(q);
    v.buttonColour = QStringLiteral("red");
  } else if (leg.batchTotal <= 0) {
    // No batch total to measure against, so the button gives the number waiting instead of a
    // percentage.
    v.buttonTitle = QStringLiteral("%1 %2⏳").arg(leg.label).arg(q);
    v.buttonColour = QStringLiteral("orange");
  } else {
    v.buttonTitle = QStringLiteral("%1 %2%").arg(leg.label).arg(percent(leg.batchDone, leg.batchTotal));
    v.buttonColour = QStringLiteral("orange");
  }
  if (leg.active())
    v.buttonTip = QStringLiteral("%1 to %2 — %3\nClick to change folder, pause, or turn off.")
                      .arg(leg.label, leg.dir, backupStateTextForLeg(leg));
  else if (leg.on)
    v.buttonTip = leg.first() ? QStringLiteral("Optional backup copy of every photo. Click to choose a folder.")
                              : QStringLiteral("Optional second backup copy of every photo (an SSD next to a NAS, say). "
                                               "Click to choose a folder.");
  else
    v.buttonTip = QStringLiteral("%1 is off — its card is off the row. Click to turn it back on.").arg(leg.label);
  if (leg.dir.isEmpty()) {
    v.pathText = leg.first() ? QStringLiteral("No backup folder") : QStringLiteral("No second backup folder (optional)");
  } else {
    const QString home = Q(folders::home());
    // The home folder is shortened to "~". The slash in the test matters: with a home of /home/ab,
    // the folder /home/abc/x must stay as it is, while /home/ab/x becomes ~/x. The full path goes
    // into the tip.
    v.pathText = !home.isEmpty() && (leg.dir == home || leg.dir.startsWith(home + QLatin1Char('/')))
                     ? QStringLiteral("~") + leg.dir.mid(home.size())
                     : leg.dir;
    v.pathTip = leg.dir;
  }
  v.openEnabled = !leg.dir.isEmpty();
  if (leg.dir.isEmpty()) {
    v.queueText = QStringLiteral("%1: no folder chosen").arg(leg.label);
  } else if (q > 0) {
    v.queueText = QStringLiteral("%1 (%2): %3 photo%4 waiting to copy").arg(leg.label, leg.shortName()).arg(q).arg(plural(q));
    v.queueShortText = QStringLiteral("%1: %2 photo%3 waiting to copy").arg(leg.label).arg(q).arg(plural(q));
  } else {
    v.queueText = QStringLiteral("%1 (%2): nothing waiting").arg(leg.label, leg.shortName());
    v.queueShortText = QStringLiteral("%1: nothing waiting").arg(leg.label);
  }
  v.clearTitle = QStringLiteral("Clear %1 Queue…").arg(leg.label);
  // Depends on the folder alone, not on the count: with an empty queue the clear action answers
  // with a sheet saying that nothing is waiting.
  v.clearEnabled = !leg.dir.isEmpty();
  return v;
}

void OrvantaBackup::refreshBackupButton() {
  for (const Leg* leg : _backupLegs) _hooks.showBackupSettings(leg->index, settingsViewForLeg(*leg));
}

void OrvantaBackup::refreshBackupQueueSettings() { refreshBackupButton(); }

// ---------------------------------------------------------------- cards

QString OrvantaBackup::backupCardValueForLeg(const Leg& leg, QString* colourOut, int* toneOut, QString* tipOut) const {
  // Works out the card's text, colour, tone and tip in one pass, so they cannot disagree. The
  // first matching branch wins: work on the folder itself, then folder trouble, then an offline
  // drive, then progress, and last the inactive states. Each of the three output pointers may be
  // null.
  const long count = leg.waitingPhotos();
  // A total of 0 means that no size is known for the drive; the free space is then left out of
  // both value and tip.
  const bool hasStorage = leg.totalBytes != 0;
  const QString shortFree = hasStorage ? sizeText(leg.freeBytes) + QStringLiteral(" free") : QString();
  const QString storageTip = hasStorage ? QStringLiteral("%1 free of %2 on the %3 drive")
                                              .arg(sizeText(leg.freeBytes), sizeText(leg.totalBytes), leg.label.toLower())
                                        : QString();
  QString value, colour, tip;
  int tone = 0;
  const bool active = leg.active();
  const long ws = leg.writableState;
  if (leg.mirrorBusy > 0 && active) {
    // Ranks above every fault, because copies under the folder are being moved and other readings
    // may be passing ones.
    value = QStringLiteral("Updating · mirror");
    colour = QStringLiteral("blue");
    tone = 2;
    tip = QStringLiteral("Re-pointing the backup copy after a move/rename.");
  } else if (leg.reconnecting && active) {
    value = QStringLiteral("Reconnecting…");
    colour = QStringLiteral("blue");
    tone = 2;
    tip = orvantaLinuxWords(QStringLiteral(
        "Connecting to the NAS again. If macOS shows a login window, enter the NAS name and password there."));
  } else if (active && ws == 2 && leg.dirState != 2 && leg.dirState != 3) {
    // The folder can be reached but does not take files. This is the one red state; a missing
    // drive (dirState 2) or a missing folder (3) goes to the orange branch below.
    value = QStringLiteral("Not writable");
    colour = QStringLiteral("red");
    tone = 3;
  } else if (active && ws == 2) {
    // A recorded mount problem says more than the general phrase, but it applies only when the
    // drive is missing. With the drive there and the folder gone, the phrase for the state is
    // used.
    value = leg.dirState == 2 && !leg.mountProblem.isEmpty() ? leg.mountProblem
                                                             : backupFailureReasonForState(leg.dirState, QString());
    colour = QStringLiteral("orange");
    tone = 2;
    const QString detail = leg.dirState == 2 && !leg.mountProblemDetail.isEmpty() ? leg.mountProblemDetail
                           : leg.dirState == 2 ? QStringLiteral("No drive is mounted at the saved path.")
                                               : QStringLiteral("The drive is there, but the backup folder is not.");
    const QString hint = legOffersReconnect(&leg)
                             ? QStringLiteral(" Click the reconnect button to connect to the NAS again.")
                             : QString();
    tip = QStringLiteral("%1 Capture continues; %2 photo%3 will back up when the folder is back.%4")
              .arg(detail)
              .arg(count)
              .arg(plural(count), hint);
  } else if (active && ws != 0 && leg.offline) {
    // Reached only after a writability check that did not fail: the folder looked fine, yet
    // copying to it has stopped.
    value = leg.offlineReason.isEmpty() ? QStringLiteral("Drive offline") : leg.offlineReason;
    colour = QStringLiteral("orange");
    tone = 2;
    if (!leg.offlineDetail.isEmpty())
      tip = QStringLiteral("%1: %2. Capture continues; %3 photo%4 will back up when the drive answers.")
                .arg(value, leg.offlineDetail)
                .arg(count)
                .arg(plural(count));
  } else if (active && ws != 0 && count > 0) {
    // The speed is shown from 1024 bytes a second upwards. Below that the card gives only the
    // count, as "12 queued" instead of "12 left · …".
    value = leg.bps >= 1024 ? QStringLiteral("%1 left · %2").arg(count).arg(Q(orvantaFmtSpeed(leg.bps)))
                            : QStringLiteral("%1 queued").arg(count);
    colour = QStringLiteral("orange");
    tone = 2;
    if (hasStorage) tip = QStringLiteral("Backing up · %1").arg(storageTip);
  } else if (active && ws != 0) {
    value = hasStorage ? shortFree : QStringLiteral("Up to date");
    colour = QStringLiteral("green");
    tone = 1;
    tip = hasStorage ? QStringLiteral("%1 up to date · %2").arg(leg.label, storageTip)
                     : QStringLiteral("%1 up to date").arg(leg.label);
  } else if (active) {
    // Active but without a check result yet. The tone stays 0 and there is no tip until the check
    // reports.
    value = QStringLiteral("Checking…");
    colour = QStringLiteral("orange");
  } else if (!leg.dir.isEmpty() && !leg.enabled) {
    value = count == 0 ? QStringLiteral("Paused") : QStringLiteral("Paused · %1").arg(count);
    colour = QStringLiteral("orange");
    tone = 2;
    tip = QStringLiteral("Backup paused — the ▶ button resumes it");
  } else {
    value = leg.on ? QStringLiteral("No folder") : QStringLiteral("Off");
    colour = QStringLiteral("OrvantaHelp");
    if (leg.on) tip = QStringLiteral("Choose a %1 folder from the Backup menu.").arg(leg.label.toLower());
  }
  if (colourOut) *colourOut = colour;
  if (toneOut) *toneOut = tone;
  if (tipOut) *tipOut = tip;
  return value;
}

OrvantaBackupCardView OrvantaBackup::cardViewForLeg(const Leg& leg) const {
  OrvantaBackupCardView v;
  v.shown = leg.showsCard();
  v.title = leg.dir.isEmpty() ? leg.label : placeForFolder(leg.dir);
  v.cardTip = leg.dir.isEmpty()
                  ? QStringLiteral("No %1 folder set — click to choose one.").arg(leg.label.toLower())
                  : QStringLiteral("%1: %2\n\nClick to choose a different %3 folder.")
                        .arg(leg.label, leg.dir, leg.label.toLower());
  v.value = backupCardValueForLeg(leg, &v.colour, &v.tone, &v.tip);
  // The bar goes by the entries in the queue, while the value text goes by waitingPhotos().
  const long count = static_cast<long>(leg.queue.size());
  // Two of the offline reasons also count as folder trouble. They are recognised by their exact
  // words, so whoever rewords them where the reason is set must change them here as well, or the
  // bar comes back.
  const bool folderProblem = leg.dirState == 2 || leg.dirState == 3 || leg.writableState == 2 ||
                             (leg.offline && (leg.offlineReason == QLatin1String("No folder") ||
                                              leg.offlineReason == QLatin1String("Drive not found")));
  if (leg.dir.isEmpty() || folderProblem) {
    v.barShown = false;
  } else if (!leg.enabled) {
    // A paused leg keeps a full bar in a muted colour, which says "standing still" rather than how
    // far it got.
    v.barShown = true;
    v.barFraction = 1;
    v.barColour = QStringLiteral("tertiary");
  } else if (count > 0) {
    v.barShown = true;
    // 3 of 12 done fills a quarter. The cap keeps the bar within its frame if more is done than
    // the total says, and a total of 0 gives an empty bar instead of a division by zero.
    v.barFraction = leg.batchTotal > 0
                        ? std::min(1.0, static_cast<double>(leg.batchDone) / static_cast<double>(leg.batchTotal))
                        : 0.0;
    v.barColour = leg.offline ? QStringLiteral("orange") : QStringLiteral("blue");
  } else {
    v.barShown = true;
    v.barFraction = 1;
    v.barColour = QStringLiteral("green");
  }
  return v;
}

OrvantaBackupButtonsView OrvantaBackup::buttonsViewForLeg(const Leg& leg) const {
  OrvantaBackupButtonsView v;
  const bool offers = legOffersReconnect(&leg);
  v.running = !leg.dir.isEmpty() && leg.enabled;
  // Pause gives way to reconnect: while the leg offers a reconnect, pausing is hidden, so the card
  // shows at most one of the two.
  v.pauseShown = !leg.dir.isEmpty() && leg.on && !offers;
  v.pauseTip = v.running ? QStringLiteral("Pause %1 copying").arg(leg.label.toLower())
                         : QStringLiteral("Resume %1 copying").arg(leg.label.toLower());
  v.reconnectShown = offers;
  // During a reconnect the button stays visible but cannot be pressed, so a second attempt cannot
  // be started from it.
  v.reconnectEnabled = offers && !leg.reconnecting;
  const QString host = pref(leg.keyHost());
  v.reconnectTip =
      leg.reconnecting
          ? orvantaLinuxWords(QStringLiteral("Reconnecting… answer the login window if macOS shows one"))
          : orvantaLinuxWords(
                QStringLiteral("Reconnect to %1 — macOS asks for the name and password if the NAS needs them"))
                .arg(host.isEmpty() ? QStringLiteral("the NAS") : host);
  return v;
}

void OrvantaBackup::setCardValueTooltip(Leg& leg, const QString& tip) {
  // The card is built afresh from the leg's state and only its tip is replaced. The tip is not
  // stored anywhere, so the next ordinary card update puts the usual one back.
  OrvantaBackupCardView v = cardViewForLeg(leg);
  v.tip = tip;
  _hooks.showBackupCard(leg.index, v);
}

QString OrvantaBackup::placeForFolder(const QString& path) const {
  if (path.isEmpty()) return {};
  // The volume's name for a folder on a drive or share of its own; the
  // computer's own disk is "Computer".
  QString place = QStringLiteral("Computer");
  // Without a mount table, or for a folder on the root file system, the place stays "Computer". A
  // drive mounted at /mnt/ssd gives "ssd | Backup" for the folder /mnt/ssd/Photos/Backup.
  if (auto table = tether::mountEntriesOf(_options.env))
    if (auto m = mounts::mountEntryForPath(S(standardized(path)), *table); m && m->mountPoint != "/") {
      // A separate partition for /home is still the computer's own disk, not a drive to name.
      // rfind with position 0 is a plain "starts with" test.
      const bool systemArea = m->mountPoint == "/home" || m->mountPoint.rfind("/home/", 0) == 0;
      if (auto share = backup::shareForFolder(S(path), *m))
        place = last(Q(share->url));  // gvfs keeps every share under one mount
      else if (!systemArea)
        place = last(Q(m->mountPoint));
    }
  return QStringLiteral("%1 | %2").arg(place, last(path));
}

void OrvantaBackup::updateBackupCard() {
  std::weak_ptr<int> alive = _alive;
  toMain([this, alive] {
    if (!alive.lock()) return;
    // The cards are built from the state found when this runs, not from the state at the call. A
    // method may therefore ask for the update first and finish its changes afterwards in the same
    // turn.
    for (Leg* leg : _backupLegs) updateBackupCardForLeg(*leg);
    _hooks.refreshPauseButtons();
  });
}

void OrvantaBackup::updateBackupCardForLeg(Leg& leg) {
  // An active leg that has no check result starts one, which is how "Checking…" gets resolved.
  // During a reconnect or while copies are being moved the check is left out, since the folder may
  // be unreachable for the moment.
  if (leg.active() && leg.writableState == 0 && !leg.reconnecting && leg.mirrorBusy <= 0) verifyFolderWritability();
  _hooks.showBackupCard(leg.index, cardViewForLeg(leg));
}

bool OrvantaBackup::stripDisagreesWithState(const std::function<std::optional<bool>(long leg)>& cardShown) const {
  for (const Leg* leg : _backupLegs) {
    const auto shown = cardShown(leg->index);
    // A leg for which the caller reports no card at all is passed over; only a card that exists
    // can disagree.
    if (shown && *shown != leg->showsCard()) return true;
  }
  return false;
}

// ---------------------------------------------------------------- queue actions

void OrvantaBackup::retryBackupNow() {
  // Counted before the queues are stepped, because stepping may change them. Clearing
  // warnedThisSession lets a leg that fails again give its warning anew.
  long w = 0;
  for (Leg* leg : _backupLegs) {
    leg->warnedThisSession = false;
    w += static_cast<long>(leg->queue.size());
  }
  processBackupQueue();
  _hooks.setStatus(w >= 1 ? QStringLiteral("Retrying backup of %1 file%2…").arg(w).arg(plural(w))
                          : QStringLiteral("Backup is already up to date."),
                   QStringLiteral("busy"));
}

void OrvantaBackup::backupMissingNow() {
  bool anyActive = false;
  for (const Leg* leg : _backupLegs) anyActive = anyActive || leg->active();
  if (!anyActive) {
    _hooks.showAlert(QStringLiteral("Backup Not Set Up"), QStringLiteral("Choose a backup folder and turn Backup on first."));
    return;
  }
  if (_hooks.targetDir().isEmpty()) {
    _hooks.showAlert(QStringLiteral("No Target Folder"), QStringLiteral("Choose a Target Folder first."));
    return;
  }
  _hooks.setStatus(QStringLiteral("Checking backup for missing files…"), QStringLiteral("busy"));
  // Only the first active leg announces its result, so two legs finishing one after the other do
  // not overwrite each other's status line.
  bool announced = false;
  for (Leg* leg : _backupLegs) {
    if (!leg->active()) continue;
    backupMissingNowForLeg(*leg, !announced);
    announced = true;
  }
}

void OrvantaBackup::backupMissingNowForLeg(Leg& leg, bool announce) {
  scanLegForMissingFiles(leg, MissingScan::Operator, announce);
}

namespace {

// The photos of the target whose copy under the leg's folder is missing, empty
// or of another size, in walking order's sort. Hidden files (temporaries) and
// hidden folders are no photos of the station's; links are not followed, so
// the walk stays inside the target.
std::vector<std::string> photosTheFolderLacks(const std::string& t, const std::string& l, long* looked) {
  namespace fs = std::filesystem;
  std::vector<std::string> missing;
  // An error while stepping through the folders ends the walk with what was found so far. Errors
  // on a single entry go to e2 instead, so one unreadable file does not stop the rest.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(t, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      // Skipping the hidden folder's own entry is not enough: without this call the walk would go
      // on into it and take up the ordinary names inside.
      if (it->is_directory(e2)) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file looks through a link to what it points at, so links have to be ruled out
    // separately.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    if (!tether::isImageFileName(name)) continue;
    // Counts each photo examined, whether or not its copy is fine; the log line sets the number
    // queued against it.
    ++*looked;
    // The copy is expected at the same relative path: /T/day1/a.jpg is looked for as
    // /L/day1/a.jpg.
    const std::string rel = fs::path(it->path()).lexically_relative(t).string();
    const std::string s = tether::appendingPathComponent(t, rel), b = tether::appendingPathComponent(l, rel);
    const long long ss = tether::fileSize(s), bs = tether::fileSize(b);
    // Only sizes are compared, the contents are not read. A 5,000-byte photo whose copy has 3,200
    // bytes is listed, which catches copies that broke off midway.
    if (!tether::fileExists(b) || ss <= 0 || ss != bs) missing.push_back(s);
  }
  // Directory order is not defined, so sorting gives the queue the same order on each run.
  std::sort(missing.begin(), missing.end());
  return missing;
}

const char* scanReason(OrvantaBackup::MissingScan why) {
  switch (why) {
    case OrvantaBackup::MissingScan::Operator: return "asked for";
    case OrvantaBackup::MissingScan::Launch: return "at launch";
    case OrvantaBackup::MissingScan::FolderBack: return "the folder is back";
    case OrvantaBackup::MissingScan::DamagedQueue: return "after a damaged queue file";
  }
  return "";
}

}  // namespace

// Runs in three steps: conditions on the main thread, the walk on a blocking job, and the result
// back on the main thread in applyMissingScan. The operator's check skips the early returns and
// the test for the folder, so it also queues photos for a drive that is away.
void OrvantaBackup::scanLegForMissingFiles(Leg& leg, MissingScan why, bool announce) {
  const bool automatic = why != MissingScan::Operator;
  if (automatic) {
    // One at a time; a wish that comes meanwhile runs once this one is done.
    if (_quitting || _hooks.targetDir().isEmpty() || !leg.on || leg.dir.isEmpty()) return;
    if (leg.missingScans > 0) {
      leg.missingScanDue = true;
      return;
    }
  }
  // This run answers the wish. One that arrives while it is under way sets the flag again and is
  // taken up at the end of applyMissingScan.
  leg.missingScanDue = false;
  // A count, not a flag, because an operator's check may run beside an automatic one.
  leg.missingScans += 1;
  // Both paths are copied here, since the job runs on another thread and must not read the leg or
  // the hooks. The leg pointer travels along but is used only after the return to the main thread.
  const std::string t = S(_hooks.targetDir()), l = S(leg.dir);
  std::weak_ptr<int> alive = _alive;
  Leg* lp = &leg;
  auto post = mainPoster();
  auto env = _options.env;
  runBlocking([this, alive, lp, t, l, why, announce, automatic, post, env] {
    // A check of its own accord looks only at a folder that is there: on a
    // drive that is gone every photo would count as missing.
    const bool there = !automatic || (tether::stateOfDirectory(l, env) == tether::FolderStateOk &&
                                      tether::volumeIsMountedForPath(l, env));
    long looked = 0;
    std::vector<std::string> missing;
    if (there) missing = photosTheFolderLacks(t, l, &looked);
    // Gone while it was walked: nothing it found counts.
    const bool stillThere = !automatic || tether::isFolder(l);
    post([this, alive, lp, missing, looked, why, announce, there, stillThere, l] {
      if (!alive.lock()) return;
      Leg& leg = *lp;
      leg.missingScans = std::max(0L, leg.missingScans - 1);
      // If the folder was changed during the walk, the list describes the old one and is dropped.
      // For an operator's check this is the only reason to end here, as the other two tests pass
      // by definition.
      if (!there || !stillThere || S(leg.dir) != l) {
        // Asked again when the folder is back.
        leg.missingScanDue = true;
        logLine(fmt::format("[Orvanta][BACKUP] {}: missing-files check ({}) waits — {} is not reachable",
                            S(leg.label), scanReason(why), l));
        return;
      }
      applyMissingScan(leg, why, announce, missing, looked);
    });
  });
}

void OrvantaBackup::applyMissingScan(Leg& leg, MissingScan why, bool announce, const std::vector<std::string>& missing,
                                     long looked) {
  // A null preference means no restriction by format; it is passed on as "no value", which is
  // different from an empty text.
  const QString format = _hooks.backupFormatPref();
  long added = 0;
  for (const auto& m : missing) {
    const QString s = Q(m);
    if (isBackupSkippedForSource(s, leg)) continue;
    if (!tether::pathMatchesFormat(m, format.isNull() ? std::nullopt : std::optional(S(format)))) continue;
    // The same photo must not stand in the queue twice, and it may have been queued by a normal
    // save during the walk.
    if (leg.queue.contains(s)) continue;
    // Moved or removed since the walk saw it.
    if (!tether::fileExists(m)) continue;
    leg.queue << s;
    ++added;
  }
  // The running batch grows with what was added, so the percentage falls instead of passing 100: 2
  // of 5 done with 3 more queued turns 40% into 25%.
  leg.batchTotal += added;
  saveBackupQueueForLeg(leg);
  refreshAfterQueueChange();
  // An automatic check is logged even when it adds nothing; the operator's is logged only when it
  // queued something.
  if (why != MissingScan::Operator || added > 0)
    logLine(fmt::format("[Orvanta][BACKUP] {}: missing-files check ({}): {} photo{} queued that {} lacks, of {} looked "
                        "at",
                        S(leg.label), scanReason(why), added, added == 1 ? "" : "s", S(leg.dir), looked));
  if (added >= 1) {
    if (announce)
      _hooks.setStatus(QStringLiteral("Queued %1 missing file%2 for %3.").arg(added).arg(plural(added), leg.label.toLower()),
                       QStringLiteral("busy"));
    processBackupQueueForLeg(leg);
  } else if (announce) {
    _hooks.setStatus(QStringLiteral("%1 is already complete — nothing missing.").arg(leg.label), QStringLiteral("good"));
  }
  // A wish that came while this one ran.
  if (leg.missingScanDue) runDueMissingScans();
}

void OrvantaBackup::runDueMissingScans() {
  // The flag is cleared by the scan, not here. If the scan turns back early, for instance because
  // no target folder is set, the wish stays for the next call.
  for (Leg* leg : _backupLegs) {
    if (!leg->missingScanDue) continue;
    const MissingScan why = _damagedQueueLegs.contains(leg->index) ? MissingScan::DamagedQueue : MissingScan::Launch;
    _damagedQueueLegs.remove(leg->index);
    scanLegForMissingFiles(*leg, why);
  }
}

// Leaves out each photo that a copy is holding at the moment: the main copy, the orphan record and
// the side lanes. Those entries stay queued while the copy finishes, and the clear question relies
// on this when it says so.
QStringList OrvantaBackup::backupQueueClearableForLeg(const Leg& leg) const {
  QStringList out;
  for (const QString& s : leg.queue) {
    if (leg.inflight && leg.inflight->source == S(s)) continue;
    if (leg.orphan && leg.orphan->source == S(s)) continue;
    if (backupHelperHolds(s, leg)) continue;
    out << s;
  }
  return out;
}

void OrvantaBackup::clearBackupQueue() { askClearBackupQueueForLegs(_backupLegs); }

void OrvantaBackup::clearBackupQueueOfLeg(std::optional<long> tag) {
  askClearBackupQueueForLegs({tag && *tag == 2 ? _b2 : _b1});
}

// Returns true only when the operator confirmed and the queues were cleared. One question covers
// all the legs passed in; a leg with no photo to clear is not mentioned in it.
bool OrvantaBackup::askClearBackupQueueForLegs(const std::vector<Leg*>& legs) {
  QStringList parts;
  long total = 0;
  bool inFlight = false;
  for (const Leg* leg : legs) {
    const long n = orvantaPhotosAmong(backupQueueClearableForLeg(*leg));
    if (n < 1) continue;
    parts << QStringLiteral("%1 for %2 (%3)").arg(n).arg(leg->label, leg->shortName());
    total += n;
    // Decides whether the message adds that a running copy will finish.
    inFlight = inFlight || leg->inflight || leg->orphan || !leg->helpers.empty();
  }
  const QString name = legs.size() == 1 ? legs.front()->label : QStringLiteral("Backup");
  if (total == 0) {
    _hooks.showSheet(QStringLiteral("Nothing waiting for %1").arg(name),
                     QStringLiteral("Every photo has been copied, or is being copied now."));
    return false;
  }
  QString message = QStringLiteral("This clears %1 photo%2 waiting to be copied: %3.")
                        .arg(total)
                        .arg(plural(total), parts.join(QStringLiteral(", ")));
  message += orvantaLinuxWords(QStringLiteral(
      "\n\nNothing is deleted. The photos stay in the Target Folder on this Mac, and every copy already on the backup "
      "drive stays. To copy them later, choose Backup ▸ Back Up Missing Files Now…"));
  if (inFlight) message += QStringLiteral("\n\nA photo being copied right now finishes.");
  const long code = _hooks.runSheet(QStringLiteral("Clear all pending %1 copies?").arg(name), message,
                                    {QStringLiteral("Cancel"), QStringLiteral("Clear All")}, 1);
  // "Clear All" is the second button, hence 1001. Cancel and any other answer leave the queues
  // alone.
  if (code != 1001) return false;
  long k = 0;
  for (Leg* leg : legs) {
    // Counted again for the closing message, since copies may have finished while the question was
    // open. It has to happen before the clear, after which there is nothing left to count.
    k += orvantaPhotosAmong(backupQueueClearableForLeg(*leg));
    clearBackupQueueForLeg(*leg);
  }
  // One flush after the loop covers the changes to all the legs.
  flushBackupQueueSave();
  refreshBackupMenu();
  refreshBackupButton();
  _hooks.updatePathLabels();
  updateBackupCard();
  _hooks.setStatus(
      QStringLiteral("%1 queue cleared: %2 photo%3 will not be copied. Back Up Missing Files Now… copies them later.")
          .arg(name)
          .arg(k)
          .arg(plural(k)),
      QStringLiteral("neutral"));
  return true;
}

// Takes off whatever no copy is holding and returns the number of queue entries removed. No file
// is touched. Saving is left to the queue's normal path; a caller that needs it on disk now
// flushes afterwards.
long OrvantaBackup::clearBackupQueueForLeg(Leg& leg) {
  const QStringList x = backupQueueClearableForLeg(leg);
  if (x.isEmpty()) return 0;
  // A set keeps the lookup quick for each entry when a long queue is filtered. The remaining
  // entries keep their order.
  const QSet<QString> gone(x.begin(), x.end());
  QStringList kept;
  for (const QString& s : leg.queue)
    if (!gone.contains(s)) kept << s;
  leg.queue = kept;
  long d = 0;
  // The drain entries go with their photos; otherwise a photo queued again later would be sent to
  // the old folder. d counts them for the log and decides whether the drain needs saving.
  for (const QString& s : x)
    if (leg.drain.remove(s) > 0) ++d;
  if (d >= 1) saveDrainForLeg(leg);
  leg.offline = false;
  // The retry timer is kept while a held photo is still queued, because its copy may yet fail and
  // need the retry.
  if (leg.timer && leg.queue.isEmpty()) stopRetryTimer(leg);
  const long n = static_cast<long>(x.size());
  if (!leg.queue.isEmpty()) {
    // The cleared entries leave the total, but it never drops below what is done: 4 of 10 with 5
    // cleared becomes 4 of 5, and 4 of 6 with 3 cleared becomes 4 of 4.
    leg.batchTotal = std::max(leg.batchDone, leg.batchTotal - n);
  } else {
    // With nothing left the batch is over. Zeroing the counts lets the next one start from 0%, and
    // zeroing the speed keeps an old figure off the card.
    leg.batchDone = leg.batchTotal = 0;
    leg.bps = 0;
  }
  saveBackupQueueForLeg(leg);
  orvanta_field_log(Q(fmt::format(
      "[Orvanta][BACKUP] {}: queue cleared by the operator: {} photo{} taken off the list ({} bound for a previous "
      "folder){}; no file deleted",
      S(leg.label), n, n == 1 ? "" : "s", d, leg.queue.isEmpty() ? "" : "; the copy in flight finishes")));
  return n;
}
