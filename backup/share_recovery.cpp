// A leg's network share reached again: how its folder was mounted is noted
// (address, host, hardware address); when the folder is gone the NAS is woken
// and the share mounted again without asking, once a minute at most; the
// operator's reconnect may ask for a log-in in our own sheet.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "backup/backup.h"
#include "backup/core/share_info.h"
#include "base/qt/qt_text.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

using namespace orvanta;

namespace {

constexpr double kRecoveryGate = 60.0;
// Seconds until the card stops showing a reconnect as running, should the mount or log-in still be
// waiting.
constexpr double kReconnectGuard = 300.0;

std::string S(const QString& s) { return ns_to_std(s); }
QString Q(const std::string& s) { return std_to_ns(s); }

// A stat on a mount whose server is gone can block for a long time, so this is called inside the
// blocking jobs.
bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void sleepFor(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

struct OutcomeClass {
  const char* logWord;
  const char* kind;
  const char* mountProblem;  // null: none
};
// Indexed by the value of reconnectOutcomeClass, 0 to 6: the order here must match its return
// values, and a new class needs a row.
constexpr OutcomeClass kOutcomes[] = {
    {"connected", "good", nullptr},
    {"mounted, folder not at its saved path", "error", "Folder not found"},
    {"login cancelled", "neutral", "Login needed"},
    {"login refused", "error", "Login needed"},
    {"NAS not reachable", "error", "NAS not reachable"},
    {"share not found", "error", "Share not found"},
    {"failed", "error", nullptr},
};

}  // namespace

QString OrvantaBackup::pref(const QString& key) const {
  const QString v = _prefs.stringForKey(key);
  return v.isNull() ? QString() : v;
}

// Returned by reference and kept as a plain pointer by running jobs, so an injected mounter must
// outlive them.
netfs::ShareMounter& OrvantaBackup::mounter() {
  return _options.mounter ? *_options.mounter : netfs::systemShareMounter();
}

void OrvantaBackup::runBlockingUser(std::function<void()> fn) {
  if (_options.runBlockingUser)
    _options.runBlockingUser(std::move(fn));
  else
    runBlocking(std::move(fn));
}

// Captures copies and a weak reference instead of this, so a job can call it after the object has
// gone; fn is then skipped and the caller must cope with it not having run.
std::function<void(std::function<void()>)> OrvantaBackup::mainWaiter() const {
  return [to = _options.toMainAndWait, alive = std::weak_ptr<int>(_alive)](std::function<void()> fn) {
    if (alive.expired()) return;
    if (to)
      to(std::move(fn));
    else
      mainSync(std::move(fn));
  };
}

// Notes how to reach the leg's share while it is mounted. The job works on copies taken here and
// writes preferences through post. The leg pointer is used only once alive has been checked, since
// the job may outlast this object.
void OrvantaBackup::captureBackupShareInfoForLeg(Leg& leg) {
  if (leg.dir.isEmpty()) return;
  const std::string dir = S(leg.dir);
  auto env = _options.env;
  auto net = _options.net;
  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  auto post = mainPoster();
  runBlocking([this, alive, l, dir, env, net, post] {
    auto table = tether::mountEntriesOf(env);
    // An unreadable table or an unmatched path proves nothing, so the saved values stay.
    if (!table) return;
    auto mount = mounts::mountEntryForPath(dir, *table);
    if (!mount) return;
    auto share = backup::shareForFolder(dir, *mount);
    // A mount that is known but is no share makes the saved address, hardware address and host
    // stale; left in place they would have recovery mount a share the folder is no longer on.
    if (!share) {
      post([this, alive, l] {
        if (!alive.lock()) return;
        _prefs.removeObjectForKey(l->keyShareURL());
        _prefs.removeObjectForKey(l->keyMAC());
        _prefs.removeObjectForKey(l->keyHost());
      });
      return;
    }
    // Posted before the probe, which can take seconds, so the address is saved even when no
    // hardware address is found.
    post([this, alive, l, share] {
      if (!alive.lock()) return;
      _prefs.setString(l->keyShareURL(), Q(share->url));
      if (!share->host.empty()) _prefs.setString(l->keyHost(), Q(share->host));
    });
    if (share->host.empty()) return;
    if (auto mac = backup::probeMacAddress(share->host, net))
      post([this, alive, l, mac] {
        if (alive.lock()) _prefs.setString(l->keyMAC(), Q(*mac));
      });
  });
}

bool OrvantaBackup::sendWakeOnLANToMAC(const QString& mac) { return backup::sendWakeOnLan(S(mac), _options.net); }

// Wakes the NAS, waits, mounts the share silently and restarts the queue if the folder is back.
// Without a hardware address no packet is sent, and without a saved URL it ends after the wake
// step.
void OrvantaBackup::attemptBackupDriveRecoveryForLeg(Leg& leg, bool force) {
  if (!leg.active()) return;
  const double t = now();
  // With a last attempt at 100, an unforced call at 130 returns and one at 160 goes on.
  if (!force && leg.lastRecovery && t - *leg.lastRecovery < kRecoveryGate) return;
  // Set before the work, so a failed attempt also holds off the next.
  leg.lastRecovery = t;
  const QString mac = pref(leg.keyMAC()), url = pref(leg.keyShareURL());
  bool woken = false;
  if (!mac.isEmpty()) {
    woken = sendWakeOnLANToMAC(mac);
    if (woken)
      _hooks.setStatus(QStringLiteral("Sent wake signal to the %1 drive…").arg(leg.label.toLower()),
                       QStringLiteral("busy"));
  }
  if (url.isEmpty()) return;
  const std::string dir = S(leg.dir), stored = S(url);
  const double wait = _options.wakeWaitSeconds;
  netfs::ShareMounter* m = &mounter();
  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  auto post = mainPoster();
  runBlocking([this, alive, l, dir, stored, woken, wait, m, post] {
    if (woken) sleepFor(wait);
    if (isFolder(dir)) {
      post([this, alive, l] {
        if (alive.lock()) processBackupQueueForLeg(*l);
      });
      return;
    }
    auto mountUrl = backup::shareUrlForMounting(stored);
    if (!mountUrl) return;
    m->mount(*mountUrl, nullptr);  // silent: every question is aborted
    // Only a folder that is there again counts: a share that mounts without
    // it (back under another name) has not reconnected this leg.
    if (!isFolder(dir)) return;
    post([this, alive, l] {
      if (!alive.lock()) return;
      _hooks.setStatus(QStringLiteral("%1 drive reconnected — resuming backups.").arg(l->label),
                       QStringLiteral("good"));
      processBackupQueueForLeg(*l);
    });
  });
}

void OrvantaBackup::wakeAndReconnectBackup() {
  for (Leg* leg : _backupLegs) {
    leg->lastRecovery.reset();
    leg->warnedThisSession = false;
    if (legOffersReconnect(leg))
      reconnectBackupLegWithLogin(*leg);
    else
      attemptBackupDriveRecoveryForLeg(*leg, true);
  }
}

bool OrvantaBackup::legOffersReconnect(const Leg* leg) const {
  if (!leg || !leg->active()) return false;
  const bool problem = leg->offline || leg->writableState == 2 || leg->dirState == 2 || leg->dirState == 3 ||
                       leg->dirState == 4;
  if (!problem || leg->offlineReason == QLatin1String("Drive full")) return false;
  return backup::shareUrlForMounting(S(pref(leg->keyShareURL()))).has_value();
}

void OrvantaBackup::backupReconnectClicked(std::optional<long> tag, const void* control) {
  Leg& leg = legForSender(tag, control);
  if (legOffersReconnect(&leg)) reconnectBackupLegWithLogin(leg);
}

// Starts a reconnect that may ask for a log-in: prepares the leg here, wakes and mounts in a
// blocking job, and ends in backupReconnectFinishedForLeg. The reconnecting flag turns away a
// second call while one runs.
void OrvantaBackup::reconnectBackupLegWithLogin(Leg& leg) {
  if (leg.reconnecting) return;
  const auto url = backup::shareUrlForMounting(S(pref(leg.keyShareURL())));
  if (!url) return;
  const QString mac = pref(leg.keyMAC()), host = pref(leg.keyHost()), dir = leg.dir, label = leg.label;
  leg.reconnecting = true;
  leg.mountProblem.clear();
  leg.mountProblemDetail.clear();
  // Also restarts the automatic recovery's minute, which holds off an unforced attempt alongside
  // this one.
  leg.lastRecovery = now();
  // Tells this attempt from later ones: if attempt 1 is still waiting when the guard frees the
  // card, attempt 2 can start, and attempt 1 ending must not clear its flag.
  const long generation = ++leg.reconnectGen;
  const bool woken = !mac.isEmpty() && sendWakeOnLANToMAC(mac);
  orvanta_field_log(Q(fmt::format("[Orvanta][BACKUP] {}: reconnect asked for ({}{})", S(label),
                                  host.isEmpty() ? std::string("share") : S(host), woken ? ", wake signal sent" : "")));
  _hooks.setStatus(orvantaLinuxWords(QStringLiteral("Reconnecting the %1 drive… if macOS asks, log in to the NAS."))
                       .arg(label.toLower()),
                   QStringLiteral("busy"));
  updateBackupCard();

  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  // The card leaves its reconnecting look even while the log-in waits.
  after(kReconnectGuard, [this, alive, l, generation] {
    if (!alive.lock() || l->reconnectGen != generation || !l->reconnecting) return;
    l->reconnecting = false;
    updateBackupCard();
  });

  const double wait = _options.wakeWaitSeconds;
  netfs::ShareMounter* m = &mounter();
  auto env = _options.env;
  auto post = mainPoster();
  auto waitOnMain = mainWaiter();
  // dir and host go along as they were at the start, so the finish can tell whether the leg's
  // folder was changed meanwhile.
  runBlockingUser([this, alive, l, generation, woken, wait, m, env, u = *url, dir, host, post, waitOnMain] {
    if (woken) sleepFor(wait);
    // The log-in is asked on the main thread, in our own sheet; the password
    // goes from there to the mount and nowhere else.
    netfs::LoginAnswerer answer = [this, alive, waitOnMain](const netfs::LoginQuestion& q) {
      std::optional<netfs::Login> login;
      // login is captured by reference, so this call must not return before the closure has run or
      // been skipped; when skipped, login stays empty and the mount gets no answer.
      waitOnMain([&] {
        if (alive.lock()) login = _hooks.askLogin(q);
      });
      return login;
    };
    const netfs::MountResult r = m->mount(u, answer);
    if (alive.expired()) return;
    const std::string d = S(dir);
    // A folder alone is not enough: an empty mount point left on the local disk would pass
    // isFolder.
    const bool there = tether::volumeIsMountedForPath(d, env) && isFolder(d);
    post([this, alive, l, generation, r, there, dir, host] {
      if (alive.lock())
        backupReconnectFinishedForLeg(*l, generation, r.status, there, Q(r.mountPoint), dir, host);
    });
  });
}

void OrvantaBackup::backupReconnectFinishedForLeg(Leg& leg, long generation, int status, bool folderThere,
                                                  const QString& mountedAt, const QString& dir, const QString& host) {
  // Only the newest attempt clears the flag; an older one ending late leaves the running one
  // alone.
  if (generation == leg.reconnectGen) leg.reconnecting = false;
  const int cls = backup::reconnectOutcomeClass(status, folderThere);
  const OutcomeClass& c = kOutcomes[cls];
  orvanta_field_log(Q(fmt::format("[Orvanta][BACKUP] {}: reconnect ended — {} (status {}, mounted at {}, folder {})",
                                  S(leg.label), c.logWord, status, mountedAt.isEmpty() ? std::string("—") : S(mountedAt),
                                  folderThere ? "there" : "not there")));
  // The leg has been given another folder since: the outcome is logged, but it says nothing about
  // the new folder.
  if (leg.dir != dir) {
    updateBackupCard();
    return;
  }
  const QString nas = host.isEmpty() ? QStringLiteral("the NAS") : host;
  const QString nasFirst = host.isEmpty() ? QStringLiteral("The NAS") : host;
  const QString lower = leg.label.toLower();
  QString sentence;
  switch (cls) {
    case 0: sentence = QStringLiteral("%1 drive reconnected — resuming backups.").arg(leg.label); break;
    case 1:
      // One arg call with three values replaces in a single pass, so a "%1" inside the path is not
      // expanded.
      sentence = QStringLiteral(
                     "Connected to %1, but the %2 folder is not at %3. If the share came back under another name, "
                     "choose the folder again from the Backup menu.")
                     .arg(nas, lower, dir);
      break;
    case 2: sentence = QStringLiteral("Login cancelled — the %1 drive is still disconnected. Photos stay queued.").arg(lower); break;
    case 3: sentence = QStringLiteral("%1 did not accept that name and password. Click reconnect to try again.").arg(nasFirst); break;
    case 4:
      // The wording is adapted before the host name goes in, so the name itself stays untouched.
      sentence =
          orvantaLinuxWords(
              QStringLiteral(
                  "Could not reach %1. Check it is switched on and this Mac is on its network, then click reconnect "
                  "again."))
              .arg(nas);
      break;
    case 5: sentence = QStringLiteral("%1 answered, but the shared folder for %2 is not on it any more.").arg(nasFirst, lower); break;
    default:
      sentence = QStringLiteral("Could not reconnect the %1 drive (error %2). Photos stay queued.").arg(lower).arg(status);
  }
  _hooks.setStatus(sentence, QString::fromLatin1(c.kind));
  if (cls == 0) {
    leg.stallUntil.reset();
    leg.warnedThisSession = false;
    leg.mountProblem.clear();
    leg.mountProblemDetail.clear();
    verifyFolderWritability();
    processBackupQueueForLeg(leg);
  } else if (c.mountProblem) {
    // Class 6 has no problem text and skips this, so the fields stay as they were.
    leg.mountProblem = QString::fromLatin1(c.mountProblem);
    leg.mountProblemDetail = sentence;
    if (leg.offline) markLegOffline(leg, leg.mountProblem, sentence);
  }
  updateBackupCard();
}

// Says once that photos are queueing; unavailHandled keeps repeated checks from writing the status
// again. States other than 3 and 4 do nothing.
void OrvantaBackup::handleBackupUnavailable(int state, Leg& leg) {
  if ((state != 3 && state != 4) || leg.unavailHandled) return;
  leg.unavailHandled = true;
  _hooks.setStatus(
      QStringLiteral("%1 folder unavailable — capture continues; photos are queued and will back up once it returns.")
          .arg(leg.label),
      QStringLiteral("error"));
}
