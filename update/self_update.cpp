/*
 * Carries the app's own update from feed check to relaunch as a state machine on the main queue.
 * _updPhase is its state: 0 not checked, 1 asking the feed, 2 up to date, 3 on offer, 4
 * downloading, 5 verifying, 6 ready, 7 failed. Slow work runs in the background on copied values
 * and posts its answer back, and the download and verification handlers drop an answer whose phase
 * or version no longer fits. Hooks show the sheets and settings text. Preferences carry a verified
 * image, and after an install the old copy's place, over to the next launch.
 */
#include "update/self_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "base/field_log.h"
#include "base/qt/qt_text.h"
#include "platform/bundle/bundle.h"
#include "platform/bundle/plist.h"
#include "platform/dispatch/dispatch.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "update/core/feed.h"
#include "update/core/manual.h"
#include "update/core/tree.h"
#include "update/core/url_rule.h"
#include "update/core/verify.h"
#include "update/core/versions.h"

namespace up = orvanta::update;

namespace {

// The first five are preference keys read again at a later launch: the time of the last check, the
// path and version of a verified image, and after an install the old copy and the version expected
// to run.
const QString kLastCheck = QStringLiteral("OrvantaLastUpdateCheck");
const QString kDownloadedPath = QStringLiteral("OrvantaUpdateDownloadedPath");
const QString kDownloadedVersion = QStringLiteral("OrvantaUpdateDownloadedVersion");
const QString kPreviousCopy = QStringLiteral("OrvantaUpdatePreviousCopy");
const QString kInstalledVersion = QStringLiteral("OrvantaUpdateInstalledVersion");
const QString kCaptureSaved = QStringLiteral("OrvantaOnlineCaptureSaved");

OrvantaPreferences& prefs() { return OrvantaPreferences::standard(); }

// None stays none instead of turning into an empty text, because handlers such as updateDownloadOf
// test for presence.
std::optional<std::string> toStd(const std::optional<QString>& s) {
  return s ? std::optional<std::string>(ns_to_std(*s)) : std::nullopt;
}
std::optional<QString> toQt(const std::optional<std::string>& s) {
  return s ? std::optional<QString>(std_to_ns(*s)) : std::nullopt;
}

// Goes by calendar days in local time, not by hours passed: a check at 23:50 reads "Yesterday"
// twenty minutes later.
QString relativeDateText(const QDateTime& when) {
  const QDateTime local = when.toLocalTime();
  const QDate today = QDate::currentDate();
  const QLocale locale;
  QString day;
  if (local.date() == today) day = QStringLiteral("Today");
  else if (local.date() == today.addDays(-1)) day = QStringLiteral("Yesterday");
  else day = locale.toString(local.date(), QStringLiteral("d MMM yyyy"));
  return day + QStringLiteral(" at ") + locale.toString(local.time(), QLocale::ShortFormat);
}

bool systemTrash(const QString& path, QString* error) {
  QFile f(path);
  if (f.moveToTrash()) return true;
  if (error) *error = f.errorString().isEmpty() ? QStringLiteral("?") : f.errorString();
  return false;
}

bool systemRelaunch(const std::vector<std::string>& argv, QString* error) {
  std::string why;
  if (up::startDetached(argv, &why)) return true;
  if (error) *error = std_to_ns(why);
  return false;
}

}  // namespace

OrvantaSelfUpdate::OrvantaSelfUpdate(OrvantaSelfUpdateHooks hooks, OrvantaNotificationCenter& center)
    : _hooks(std::move(hooks)), _center(center) {
  const std::string& v = orvanta::bundle::shortVersion();
  _displayVersion = std_to_ns(v);
  // Must be set before _tempDir below, because updateDownloadsFolder puts the bundle id in its
  // path. For an id "a.b" the image goes to .cache/a.b/Updates and the private folders go to
  // .cache/a.b.
  _bundleId = std_to_ns(orvanta::bundle::bundleIdentifier());
  _appPath = std_to_ns(up::standardizedPath(orvanta::bundle::prefix()));
  _pid = static_cast<long>(::getpid());
  _site = up::builtUpdateSite();
  std::string note;
  _makerKey = up::makerPublicKey(&note);
  if (!note.empty()) orvanta_field_log(note);
  // The private folders of a check lie in the user's cache: the per-user
  // temporary folder is a small RAM disk, and the shared /tmp is everyone's.
  _tempDir = QFileInfo(updateDownloadsFolder()).absolutePath();
  _files = up::systemInstallFiles();
  _routeProbe = up::probeRoute;
  _trash = systemTrash;
  _relaunchRunner = systemRelaunch;
  _dateText = relativeDateText;
}

// Posted blocks and timers may still be waiting; they test alive before using this object, on the
// main queue, so the object has to be destroyed there too.
OrvantaSelfUpdate::~OrvantaSelfUpdate() {
  if (_updDownload) _updDownload->cancel();
  _center.removeObservers(this);
}

void OrvantaSelfUpdate::log(const QString& line) const { orvanta_field_log(line.toStdString()); }

bool OrvantaSelfUpdate::trash(const QString& path) const {
  // An empty path or one that does not exist gives false without a log line; only a failed move is
  // logged.
  if (path.isEmpty() || !up::pathExists(ns_to_std(path))) return false;
  QString error;
  if (_trash && _trash(path, &error)) return true;
  log(QStringLiteral("[Orvanta][UPDATE] could not put %1 in the Trash: %2").arg(path, error.isEmpty() ? "?" : error));
  return false;
}

// ---------------------------------------------------------------- the check

QString OrvantaSelfUpdate::updateFeedURLString() const {
  return std_to_ns(up::updateFeedURLStringForSlug(up::kProductSlug, _site.host));
}

QString OrvantaSelfUpdate::updateUserAgent() const { return std_to_ns(up::updateUserAgent(ns_to_std(_displayVersion))); }

void OrvantaSelfUpdate::startUpdateChecks() {
  // Runs before a check can start: its sweep deletes private check folders by name, and a running
  // verification would lose its own.
  finishPreviousUpdate();
  const QDateTime last = prefs().dateForKey(kLastCheck);
  _updLastChecked = last.isValid() ? last : QDateTime();
  if (!_observing) {
    _observing = true;
    // The first saved capture turns update popups off for the rest of the run; nothing here clears
    // the flag again.
    _center.addObserver(kCaptureSaved, this, [this](const OrvantaNotification&) {
      if (_updShootStarted) return;
      _updShootStarted = true;
      log(QStringLiteral("[Orvanta][UPDATE] the shoot has started: no update popups until the next launch"));
    });
  }
  after(5, [this, alive = alive()] {
    if (alive.lock()) checkForUpdatesAtLaunch();
  });
}

void OrvantaSelfUpdate::checkForUpdatesAtLaunch() {
  // A phase other than 0 means a check was already begun, for example from the settings button
  // during the five seconds.
  if (_updPhase != 0) return;
  _updFromLaunch = true;
  checkForUpdatesShowingNoUpdate(false);
}

// interactive decides only whether the outcome raises an alert or an offer at once; a silent check
// still changes the phase and the settings text. Both early returns leave the phase alone, so the
// button can be used again.
void OrvantaSelfUpdate::checkForUpdatesShowingNoUpdate(bool interactive) {
  const QString url = updateFeedURLString();
  if (url.isEmpty()) {
    if (interactive)
      _hooks.showAlert(QStringLiteral("Updates"),
                       QStringLiteral("Updates for this app are not published yet. You will be told here when they are."));
    return;
  }
  if (!up::runningVersionCheckable(ns_to_std(_displayVersion))) {
    if (interactive)
      _hooks.showAlert(QStringLiteral("Updates"),
                       QStringLiteral("This is a development build with no version number, so it can't check for updates."));
    return;
  }
  // Stores when the check began, so a check that later fails also counts as the last one.
  _updLastChecked = QDateTime::currentDateTimeUtc();
  prefs().setDate(kLastCheck, _updLastChecked);
  setUpdatePhase(1);
  // The background block works on these copies, since the members belong to the main queue; this
  // is used again only after alive has been tested there.
  const up::UpdateSite site = _site;
  const std::string feed = ns_to_std(url), agent = ns_to_std(updateUserAgent()), slug = up::kProductSlug;
  auto cancel = _feedCancel;
  orvanta::globalAsync(orvanta::QoS::Utility, [this, alive = alive(), site, feed, agent, slug, interactive, cancel] {
    const auto answer = up::readFeedAnswer(up::fetchFeed(site, feed, agent, cancel.get()), site.host);
    if (cancel->load()) return;  // quitting
    orvanta::mainAsync([this, alive, answer, slug, interactive] {
      if (!alive.lock()) return;
      updateChecked(toQt(answer.version), toQt(answer.url), toQt(answer.notesUrl), std_to_ns(slug), toQt(answer.failure),
                    interactive);
    });
  });
}

void OrvantaSelfUpdate::updateChecked(const std::optional<QString>& version, const std::optional<QString>& dmgURL,
                                      const std::optional<QString>& notesURL, const QString& slug,
                                      const std::optional<QString>& failure, bool interactive) {
  up::FeedAnswer a{toStd(version), toStd(dmgURL), toStd(notesURL), toStd(failure)};
  const std::optional<std::string> running =
      _displayVersion.isEmpty() ? std::nullopt : std::optional<std::string>(ns_to_std(_displayVersion));
  const auto d = up::decideOnFeed(a, running, ns_to_std(slug), _site.host);
  orvanta_field_log(d.logLine);
  switch (d.kind) {
    case up::FeedDecision::Failed:
    case up::FeedDecision::Refused:
      // The text comes first, because setUpdatePhase redraws the status at once. Both are set for
      // a silent check as well, so the settings show the failure while the alert is kept for a
      // check the user asked for.
      _updFailText = std_to_ns(d.failText);
      setUpdatePhase(7);
      if (interactive) _hooks.showAlert(QStringLiteral("Update Check Failed"), _updFailText);
      return;
    case up::FeedDecision::UpToDate:
      setUpdatePhase(2);
      if (interactive)
        _hooks.showAlert(QStringLiteral("You're Up to Date"),
                         QStringLiteral("Orvanta Tether %1 is the latest version.").arg(std_to_ns(d.thisVersion)));
      return;
    case up::FeedDecision::Available: break;
  }
  _updVersion = std_to_ns(d.version);
  _updURL = std_to_ns(d.url);
  _updNotesURL = toQt(d.notesUrl);
  setUpdatePhase(3);

  // An image of this very version verified in an earlier launch is checked
  // again instead of fetched.
  const QString keptVersion = prefs().stringForKey(kDownloadedVersion);
  const QString keptPath = prefs().stringForKey(kDownloadedPath);
  // The kept image counts only if its version equals the offered one, it lies directly in the
  // downloads folder and it still exists. With 7.6 kept and 7.7 on offer the ordinary offer
  // follows. The folder test matters because updateOf deletes an image that fails.
  if (!keptPath.isEmpty() && keptVersion == _updVersion &&
      QFileInfo(keptPath).absolutePath() == QDir(updateDownloadsFolder()).absolutePath() && QFileInfo::exists(keptPath)) {
    log(QStringLiteral("[Orvanta][UPDATE] %1 was downloaded earlier: checking it again").arg(_updVersion));
    // No transfer runs here; phase 4 is set because updateDownloadOf takes an answer only in that
    // phase.
    setUpdatePhase(4);
    updateDownloadOf(_updVersion, keptPath, std::nullopt);
    return;
  }
  offerUpdate(interactive);
}

// ---------------------------------------------------------------- the download

bool OrvantaSelfUpdate::updateURLBelongsToProduct(const QString& url, const QString& slug) const {
  return up::orvanta_update_url_allowed(ns_to_std(url), ns_to_std(slug), _site.host);
}

QString OrvantaSelfUpdate::updateDownloadsFolder() const {
  // A relative XDG_CACHE_HOME is ignored, as the XDG rule asks. The call also asks for the folder
  // to be made, open to its owner alone, so callers need not create it.
  QString caches = qEnvironmentVariable("XDG_CACHE_HOME");
  if (caches.isEmpty() || !caches.startsWith('/')) caches = std_to_ns(orvanta::folders::home()) + QStringLiteral("/.cache");
  const QString folder = caches + QLatin1Char('/') + _bundleId + QStringLiteral("/Updates");
  orvanta::folders::makePath(ns_to_std(folder), 0700);
  return folder;
}

void OrvantaSelfUpdate::startUpdateDownload() {
  // Only an offer can start a download, so a second click during a transfer does nothing, and the
  // address is tested again just before use.
  if (_updPhase != 3 || !updateURLBelongsToProduct(_updURL, productSlug())) return;
  // Forgotten before the files go, so a quit in between leaves no preference naming a deleted
  // image.
  prefs().removeObjectForKey(kDownloadedPath);
  prefs().removeObjectForKey(kDownloadedVersion);
  const QString folder = updateDownloadsFolder();
  for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (f.suffix().toLower() == QStringLiteral("dmg")) QFile::remove(f.filePath());
  // Copies unpacked for an install by hand go too (on the pool: a whole
  // app), but the one this app runs from.
  std::vector<std::string> unpacked;
  // The added slashes make this a test of whole folder names: an app at /u/New2/T.app keeps
  // /u/New2 but not /u/New. Links are skipped as well.
  for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
    if (!f.isSymLink() && !(_appPath + QLatin1Char('/')).startsWith(f.filePath() + QLatin1Char('/')))
      unpacked.push_back(ns_to_std(f.filePath()));
  if (!unpacked.empty())
    orvanta::globalAsync(orvanta::QoS::Utility, [unpacked] {
      for (const auto& p : unpacked) up::removeTree(p);
    });
  const QString destination = folder + QLatin1Char('/') + std_to_ns(up::downloadFileName(ns_to_std(_updURL)));
  log(QStringLiteral("[Orvanta][UPDATE] downloading %1 from %2").arg(_updVersion, _updURL));
  // A value below zero means that no share is known yet, and the status text then shows no
  // percentage.
  _updFraction = -1;
  setUpdatePhase(4);
  if (_hooks.openSettingsWindowAt) _hooks.openSettingsWindowAt(0);

  auto dl = std::make_shared<up::UpdateDownload>(_site);
  const std::string slug = up::kProductSlug, host = _site.host;
  // Holds copies instead of this, so the test does not depend on the object being alive or on the
  // thread that calls it.
  dl->allowed = [slug, host](const std::string& u) { return up::orvanta_update_url_allowed(u, slug, host); };
  dl->destination = ns_to_std(destination);
  dl->userAgent = ns_to_std(updateUserAgent());
  dl->log = [](const std::string& line) { orvanta_field_log(line); };
  const QString version = _updVersion;
  dl->onProgress = [this, alive = alive(), version](double fraction) {
    orvanta::mainAsync([this, alive, version, fraction] {
      if (!alive.lock() || _updPhase != 4 || _updVersion != version) return;
      const double before = _updFraction;
      _updFraction = fraction;
      const bool signChanged = (before < 0) != (fraction < 0);
      // Redraws only when the whole percent changes: 0.421 to 0.428 stays at 42 and draws nothing,
      // 0.431 draws. The sign test covers the switch between unknown and known share.
      if (signChanged || static_cast<long>(before * 100) != static_cast<long>(fraction * 100)) refreshUpdateSettings();
    });
  };
  dl->onDone = [this, alive = alive(), version](const std::optional<std::string>& path,
                                                 const std::optional<std::string>& error) {
    orvanta::mainAsync([this, alive, version, path, error] {
      if (alive.lock()) updateDownloadOf(version, toQt(path), toQt(error));
    });
  };
  _updDownload = dl;
  dl->start(ns_to_std(_updURL));
}

void OrvantaSelfUpdate::cancelUpdateDownload() {
  if (_updPhase != 4) return;
  if (_updDownload) _updDownload->cancel();
  _updDownload.reset();
  log(QStringLiteral("[Orvanta][UPDATE] download of %1 cancelled").arg(_updVersion));
  // Back to an offer, so the button starts the same version again.
  setUpdatePhase(3);
}

void OrvantaSelfUpdate::after(double seconds, std::function<void()> fn) {
  auto& ex = orvanta::mainExecutor();
  // The id is kept so that stopTimers can cancel a task that is still waiting.
  _timers.push_back(ex.postAfterCancellable(seconds, std::move(fn)));
  // Fired ones are dropped now and then; cancelling a gone task does nothing.
  if (_timers.size() > 64) _timers.erase(_timers.begin(), _timers.begin() + 32);
}

void OrvantaSelfUpdate::stopTimers() {
  auto& ex = orvanta::mainExecutor();
  for (auto id : _timers) ex.cancel(id);
  _timers.clear();
}

// Covers the feed check and the transfer but not the verification: updateDownloadOf has already
// reset _updDownload when phase 5 begins.
bool OrvantaSelfUpdate::transferRunning() const { return _updDownload != nullptr || _updPhase == 1; }

void OrvantaSelfUpdate::stopForQuit() {
  // Nothing here clears the flag again, so later checks would end without an answer; the call fits
  // only a quit.
  _feedCancel->store(true);
  if (_updDownload) _updDownload->cancel();
  _updDownload.reset();
}

// ---------------------------------------------------------------- verification

std::optional<QString> OrvantaSelfUpdate::updateRouteForApp(const QString& appPath) const {
  // None means the app can replace itself; a text is the reason it cannot and is later shown to
  // the user.
  const std::string p = ns_to_std(appPath);
  return toQt(up::routeReasonForApp(p, _routeProbe ? _routeProbe(p) : up::probeRoute(p)));
}

void OrvantaSelfUpdate::updateDownloadOf(const QString& version, const std::optional<QString>& path,
                                         const std::optional<QString>& error) {
  // Also entered directly from updateChecked for a kept image, so the phase and version tests
  // guard both ways in.
  if (_updPhase != 4 || _updVersion != version) return;
  _updDownload.reset();
  // A failed transfer returns to the offer, not to phase 7, so the user can try again; the popup
  // can lead to the browser instead.
  if (error || !path) {
    log(QStringLiteral("[Orvanta][UPDATE] download of %1 failed: %2").arg(version, error.value_or(QStringLiteral("no file"))));
    _updFailText = error.value_or(QStringLiteral("The download ended without a file."));
    setUpdatePhase(3);
    // Copied because the popup may wait, and _updFailText may hold another message by then.
    const QString text = _updFailText;
    whenUpdatePopupMayShow([this, text] { showUpdateDownloadFailed(text); });
    return;
  }
  log(QStringLiteral("[Orvanta][UPDATE] downloaded %1 to %2; checking it").arg(version, *path));
  _updDMG = *path;
  // Drops the path of an earlier staged copy, so installUpdate cannot pick it up for this version.
  _updStaged.clear();
  setUpdatePhase(5);

  const QString appPath = _appPath;
  // Decided once and sent along with the verification, so updateOf acts on the same answer that
  // determined whether a copy was staged.
  const std::optional<QString> route = updateRouteForApp(appPath);
  up::VerifyRequest rq;
  rq.imagePath = ns_to_std(*path);
  rq.version = ns_to_std(version);
  rq.bundleId = _bundleId.isEmpty() ? std::nullopt : std::optional<std::string>(ns_to_std(_bundleId));
  rq.environment = up::kEnvName;
  rq.appName = up::lastComponent(ns_to_std(appPath));
  if (!route) rq.appPath = ns_to_std(appPath);
  up::VerifyEnv env;
  env.key = _makerKey;
  env.tempDir = ns_to_std(_tempDir);
  env.limits = _limits;
  auto trashFn = _trash;
  // Runs on the background pool, so it holds a copy of the function instead of calling the member
  // trash.
  env.trash = [trashFn](const std::string& p) {
    QString err;
    if (trashFn && trashFn(std_to_ns(p), &err)) return true;
    orvanta_field_logf("[Orvanta][UPDATE] could not put {} in the Trash: {}", p, err.isEmpty() ? "?" : ns_to_std(err));
    return false;
  };
  env.log = [](const std::string& line) { orvanta_field_log(line); };
  orvanta::globalAsync(orvanta::QoS::Utility, [this, alive = alive(), rq, env, route, version] {
    const auto r = up::verifyUpdate(rq, env);
    orvanta::mainAsync([this, alive, r, route, version] {
      if (alive.lock()) updateOf(version, toQt(r.failure), toQt(r.staged), route);
    });
  });
}

void OrvantaSelfUpdate::updateOf(const QString& version, const std::optional<QString>& failure,
                                 const std::optional<QString>& staged, const std::optional<QString>& route) {
  if (_updPhase != 5 || _updVersion != version) return;
  if (failure) {
    log(QStringLiteral("[Orvanta][UPDATE] %1 refused after download: %2").arg(version, *failure));
    // A refused image is deleted and its preferences are dropped below, so the next check fetches
    // a new one instead of testing this file again.
    if (!_updDMG.isEmpty()) {
      QFile::remove(_updDMG);
      _updDMG.clear();
    }
    _updFailText = QStringLiteral("The update was not installed. %1").arg(*failure);
    setUpdatePhase(7);
    prefs().removeObjectForKey(kDownloadedPath);
    prefs().removeObjectForKey(kDownloadedVersion);
    const QString text = *failure + orvantaLinuxWords(QStringLiteral("\n\nNothing on this Mac was changed."));
    whenUpdatePopupMayShow([this, text] { _hooks.showAlert(QStringLiteral("The update was not installed"), text); });
    return;
  }
  const QString signer = _makerKey ? std_to_ns(up::keyFingerprint(*_makerKey)) : QStringLiteral("?");
  log(QStringLiteral("[Orvanta][UPDATE] %1 downloaded and checked (signed by %2, %3, %4); %5")
          .arg(version, signer, _bundleId, updateEnvName(),
               route ? QStringLiteral("opening the DMG: ") + *route : QStringLiteral("replaces itself in place")));
  // Empty when the app is to be installed by hand; installUpdate reads that as a reason to unpack
  // instead.
  _updStaged = staged.value_or(QString());
  _updRouteReason = route;
  // Written only after the checks passed, so an interrupted or refused download is not offered for
  // reuse.
  prefs().setString(kDownloadedVersion, version);
  if (!_updDMG.isEmpty()) prefs().setString(kDownloadedPath, _updDMG);
  setUpdatePhase(6);
  showUpdateReady(false);
}

// ---------------------------------------------------------------- install

std::optional<QString> OrvantaSelfUpdate::updateInstallBlockedReason() const {
  // Each hook may be unset, which counts as not busy. The first busy one supplies the text, and
  // none means the install may go on.
  if (_hooks.renameQueuedCount && _hooks.renameQueuedCount() > 0)
    return QStringLiteral("A photo is still being saved. Try again in a moment, once it has landed.");
  if (_hooks.importActive && _hooks.importActive())
    return QStringLiteral("An import is still running. Finish or cancel it first, then install the update.");
  if (_hooks.splitActive && _hooks.splitActive())
    return QStringLiteral("A split is still open. Finish or cancel it first, then install the update.");
  return std::nullopt;
}

void OrvantaSelfUpdate::installUpdate() {
  if (_updPhase != 6) return;
  // The phase stays 6, so the same button works again once the other work is done.
  if (auto refusal = updateInstallBlockedReason()) {
    _hooks.runSheet(QStringLiteral("Not just yet"), *refusal, {QStringLiteral("OK")});
    return;
  }
  if (_updRouteReason || _updStaged.isEmpty()) {
    openUpdateDMG(_updRouteReason);
    return;
  }
  const QString appPath = _appPath;
  const QString previous = std_to_ns(up::previousCopyPath(ns_to_std(appPath)));
  // A leftover from an earlier install would occupy the name that the running copy is about to be
  // moved to.
  if (up::pathExists(ns_to_std(previous))) trash(previous);
  const auto o = up::installInPlace(ns_to_std(appPath), ns_to_std(_updStaged), ns_to_std(previous), _files);
  const QString err = o.error.empty() ? QStringLiteral("?") : std_to_ns(o.error);
  if (o.kind == up::InstallOutcome::AsideFailed) {
    log(QStringLiteral("[Orvanta][UPDATE] install of %1 failed moving this copy aside (%2); opening the DMG instead")
            .arg(_updVersion, err));
    openUpdateDMG(QStringLiteral("Orvanta Tether could not replace itself (%1).").arg(err));
    return;
  }
  if (o.kind == up::InstallOutcome::IntoPlaceFailed) {
    // Tells a restored old copy from one still at the previous path, since in the second case the
    // user may have to find it from this log line.
    const QString where =
        o.rolledBack ? QStringLiteral("is back in place")
                     : QStringLiteral("could NOT be put back (%1): it is at %2")
                           .arg(o.rollBackError.empty() ? QStringLiteral("?") : std_to_ns(o.rollBackError), previous);
    log(QStringLiteral("[Orvanta][UPDATE] install of %1 failed (%2); the old copy %3; opening the DMG instead")
            .arg(_updVersion, err, where));
    openUpdateDMG(QStringLiteral("Orvanta Tether could not replace itself (%1).").arg(err));
    return;
  }
  const QString oldCopy = std_to_ns(o.previousAt);
  // These two let finishPreviousUpdate clear the old copy and confirm the version at the next
  // launch, so they are stored before the app quits.
  prefs().setString(kPreviousCopy, oldCopy);
  prefs().setString(kInstalledVersion, _updVersion);
  prefs().removeObjectForKey(kDownloadedVersion);
  prefs().removeObjectForKey(kDownloadedPath);
  // The image is no longer needed. The rmdir after it removes the staging folder, which is empty
  // once the app has been moved out of it.
  if (!_updDMG.isEmpty()) QFile::remove(_updDMG);
  ::rmdir(up::parentFolder(ns_to_std(_updStaged)).c_str());
  if (_hooks.listHasRows && _hooks.listHasRows() && _hooks.saveGridToDisk) _hooks.saveGridToDisk();
  if (_hooks.savePersistentPaths) _hooks.savePersistentPaths();
  log(QStringLiteral("[Orvanta][UPDATE] installed %1 at %2 (the old copy is %3); relaunching")
          .arg(_updVersion, appPath, oldCopy));
  relaunchUpdatedApp(appPath);
}

void OrvantaSelfUpdate::relaunchUpdatedApp(const QString& appPath) {
  QString error;
  // The app quits even when the relaunch could not be started, since the new version already
  // stands at appPath; the log then asks for a start by hand.
  if (!_relaunchRunner || !_relaunchRunner(up::relaunchCommand(_pid, ns_to_std(appPath)), &error))
    log(QStringLiteral("[Orvanta][UPDATE] could not start the relaunch (%1); open the app again by hand")
            .arg(error.isEmpty() ? QStringLiteral("?") : error));
  if (_hooks.terminate) _hooks.terminate();
}

// No tool on Linux opens the signed image: the verified app is unpacked
// beside it and shown in the file manager, with how to put it in place.
void OrvantaSelfUpdate::openUpdateDMG(const std::optional<QString>& reason) {
  log(QStringLiteral("[Orvanta][UPDATE] unpacking %1 beside the download to put in place by hand").arg(_updVersion));
  // Recognises a failed install by its wording: installUpdate's two messages say "could not
  // replace itself". Changing that phrase there changes the title and lead text here.
  const bool couldNotReplace = reason && reason->contains(QStringLiteral("could not replace"));
  const QString failedTitle = QStringLiteral("Orvanta Tether could not update itself");
  const QString lead = couldNotReplace ? *reason + QStringLiteral("\n\n") : QString();
  // The offer comes back at once, before the unpacking ends, so a new download can start; the
  // version test in the answer then drops this one if another version is on offer.
  setUpdatePhase(3);
  if (_updDMG.isEmpty() || !_makerKey) {
    if (couldNotReplace) _hooks.showAlert(failedTitle, *reason);
    return;
  }
  const QString version = _updVersion, appPath = _appPath;
  const std::string image = ns_to_std(_updDMG), app = ns_to_std(appPath);
  const bool writable = (_routeProbe ? _routeProbe(app) : up::probeRoute(app)).parentWritable;
  const up::PublicKey key = *_makerKey;
  const up::ExtractLimits limits = _limits;
  orvanta::globalAsync(orvanta::QoS::Utility, [this, alive = alive(), image, app, key, limits, version, appPath,
                                               writable, couldNotReplace, failedTitle, lead] {
    std::string why;
    // Verification has removed its own unpacked tree, so the app is taken out of the image once
    // more.
    const auto unpacked = up::unpackBesideImage(image, up::lastComponent(app), key, limits, &why);
    orvanta::mainAsync([this, alive, unpacked, why, app, version, appPath, writable, couldNotReplace, failedTitle,
                        lead] {
      if (!alive.lock() || _updVersion != version) return;
      if (!unpacked) {
        log(QStringLiteral("[Orvanta][UPDATE] could not unpack %1 beside the download: %2").arg(version, std_to_ns(why)));
        _hooks.showAlert(failedTitle, lead + QStringLiteral("The new version could not be unpacked beside the download "
                                                            "(%1).")
                                                 .arg(std_to_ns(why)));
        return;
      }
      log(QStringLiteral("[Orvanta][UPDATE] %1 unpacked to put in place by hand: %2").arg(version, std_to_ns(*unpacked)));
      if (_hooks.revealFile) _hooks.revealFile(std_to_ns(*unpacked));
      const QString steps = std_to_ns(up::manualInstallSteps(*unpacked, app, writable));
      _hooks.showAlert(couldNotReplace ? failedTitle : QStringLiteral("Orvanta Tether %1 is unpacked").arg(version),
                       lead + steps);
    });
  });
}

void OrvantaSelfUpdate::finishPreviousUpdate() {
  sweepUnfinishedWork();
  const QString previous = prefs().stringForKey(kPreviousCopy);
  if (!previous.isEmpty()) {
    // Removed before anything is tried, so the old copy is handled once; a failure is logged and
    // not repeated at each launch.
    prefs().removeObjectForKey(kPreviousCopy);
    const auto info = orvanta::bundle::readPlistStrings(ns_to_std(previous) + "/Contents/Info.plist");
    QString id;
    if (info)
      if (auto it = info->find("CFBundleIdentifier"); it != info->end()) id = std_to_ns(it->second);
    const QString name = QFileInfo(previous).fileName();
    // The stored path alone is not enough to throw a folder away: the name must be hidden and end
    // in ".previous", and its Info.plist must carry this app's id. An unreadable Info.plist leaves
    // id empty, and the folder stays.
    if (name.startsWith('.') && name.endsWith(QStringLiteral(".previous")) && !id.isEmpty() && id == _bundleId) {
      QString error;
      if (_trash && _trash(previous, &error))
        log(QStringLiteral("[Orvanta][UPDATE] the previous copy went to the Trash: %1").arg(previous));
      else
        log(QStringLiteral("[Orvanta][UPDATE] could not put the previous copy in the Trash (%1): %2")
                .arg(error.isEmpty() ? QStringLiteral("?") : error, previous));
    } else {
      log(QStringLiteral("[Orvanta][UPDATE] left alone (not an update's hidden copy of this app): %1").arg(previous));
    }
  }
  const QString installed = prefs().stringForKey(kInstalledVersion);
  if (!installed.isEmpty()) {
    prefs().removeObjectForKey(kInstalledVersion);
    // The message appears only when the running version equals the installed one, so starting
    // another copy does not claim success.
    if (up::compare_versions(ns_to_std(installed), ns_to_std(_displayVersion)) == 0) {
      log(QStringLiteral("[Orvanta][UPDATE] updated to %1").arg(installed));
      after(2, [this, alive = alive(), installed] {
        if (!alive.lock() || !_hooks.setStatus) return;
        const QString text = QStringLiteral("Orvanta Tether is updated to %1.").arg(installed);
        log(QStringLiteral("[Orvanta][UPDATE] status: ") + text);
        _hooks.setStatus(text, QStringLiteral("good"));
      });
    }
  }
}

// A verification cut short by a quit leaves its private folder and, beside
// the app, a staging folder; neither was installed, so both go.
void OrvantaSelfUpdate::sweepUnfinishedWork() {
  // Entries that are links, or belong to another user, are left alone. The name pattern has to
  // match the one verifyUpdate builds from env.tempDir.
  for (const QFileInfo& f : QDir(_tempDir).entryInfoList({QStringLiteral("OrvantaTetherUpdate-*")},
                                                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (f.isSymLink() || !f.isDir() || f.ownerId() != ::getuid()) continue;
    up::removeTree(ns_to_std(f.filePath()));
    log(QStringLiteral("[Orvanta][UPDATE] removed an unfinished check's folder: %1").arg(f.filePath()));
  }
  // Staging folders are looked for only beside an app folder; with another prefix the parent is
  // not searched.
  if (!_appPath.endsWith(QStringLiteral(".app"), Qt::CaseInsensitive)) return;
  const QString parent = QFileInfo(_appPath).absolutePath();
  // Matches the mkdtemp template in verifyUpdate, so the two names have to change together. These
  // folders go to the Trash, unlike the private ones above, which are deleted outright.
  for (const QFileInfo& f : QDir(parent).entryInfoList({QStringLiteral(".orvanta-update-*")},
                                                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (f.isSymLink() || !f.isDir() || f.ownerId() != ::getuid()) continue;
    if (trash(f.filePath()))
      log(QStringLiteral("[Orvanta][UPDATE] an unfinished staging folder went to the Trash: %1").arg(f.filePath()));
  }
}

// ---------------------------------------------------------------- phases, gate, prompts

void OrvantaSelfUpdate::setUpdatePhase(int phase) {
  // Texts and fraction that a phase shows must be set before this call, because the redraw reads
  // them immediately.
  _updPhase = phase;
  refreshUpdateSettings();
}

bool OrvantaSelfUpdate::updatePopupAllowed() {
  // Asking has a side effect: work found in progress sets _updShootStarted, so popups stay off for
  // the rest of the run even after that work ends. A check begun from checkForUpdatesInteractive
  // clears _updFromLaunch, and popups that pass through this gate then give way to the settings
  // text.
  if (!_updFromLaunch || _updShootStarted) return false;
  const bool busy = (_hooks.renameQueuedCount && _hooks.renameQueuedCount() > 0) ||
                    (_hooks.importActive && _hooks.importActive()) || (_hooks.splitActive && _hooks.splitActive());
  if (busy) {
    _updShootStarted = true;
    return false;
  }
  return true;
}

void OrvantaSelfUpdate::whenUpdatePopupMayShow(std::function<void()> show) {
  if (!updatePopupAllowed()) {
    refreshUpdateSettings();
    return;
  }
  if (!(_hooks.screenBusy && _hooks.screenBusy())) {
    _updSheetWaits = 0;
    show();
    return;
  }
  // A busy screen is asked again every 2 seconds, up to 90 times, which is about 3 minutes. After
  // that the popup is dropped and the settings alone tell the news. Each retry also repeats the
  // updatePopupAllowed test.
  const int before = _updSheetWaits++;
  if (before < 90) {
    after(2, [this, alive = alive(), show] {
      if (alive.lock()) whenUpdatePopupMayShow(show);
    });
    return;
  }
  _updSheetWaits = 0;
  refreshUpdateSettings();
}

void OrvantaSelfUpdate::offerUpdate(bool interactive) {
  if (_updPhase != 3) return;
  if (interactive) showUpdateOffer();
  else whenUpdatePopupMayShow([this] { showUpdateOffer(); });
}

void OrvantaSelfUpdate::showUpdateOffer() {
  // The sheet may have waited for the screen, and the phase can have changed meanwhile.
  if (_updPhase != 3) return;
  QStringList buttons{QStringLiteral("Download")};
  if (_updNotesURL) buttons << QStringLiteral("What's New");
  buttons << QStringLiteral("Later");
  const long r = _hooks.runSheet(
      QStringLiteral("Update available: %1").arg(_updVersion),
      QStringLiteral("You have %1. Orvanta Tether downloads the new version, checks that it is signed by Orvanta, and "
                     "asks before installing it.")
          .arg(_displayVersion.isEmpty() ? QStringLiteral("?") : _displayVersion),
      buttons);
  // The sheet returns 1000 for the first button. The label is looked up because the positions
  // shift: 1001 is "What's New" with a notes address and "Later" without one. A value outside the
  // list chooses nothing.
  const long index = r - 1000;
  const QString chosen = index >= 0 && index < buttons.size() ? buttons[index] : QString();
  if (chosen == QStringLiteral("Download")) startUpdateDownload();
  else if (chosen == QStringLiteral("What's New") && _updNotesURL && _hooks.openUrl) _hooks.openUrl(*_updNotesURL);
  else if (chosen == QStringLiteral("Later")) log(QStringLiteral("[Orvanta][UPDATE] %1: Later").arg(_updVersion));
}

void OrvantaSelfUpdate::showUpdateDownloadFailed(const QString& text) {
  const long r = _hooks.runSheet(
      QStringLiteral("The download didn't finish"),
      QStringLiteral("%1\n\nYou can download Orvanta Tether %2 in your browser instead, then drag it to Applications.")
          .arg(text, _updVersion),
      {QStringLiteral("Open in Browser"), QStringLiteral("Cancel")});
  if (r == 1000 && updateURLBelongsToProduct(_updURL, productSlug()) && _hooks.openUrl) _hooks.openUrl(_updURL);
}

void OrvantaSelfUpdate::showUpdateReady(bool now) {
  if (_updPhase != 6) return;
  // The first call asks the gate and comes back with now set; the settings button passes true and
  // skips the gate.
  if (!now) {
    whenUpdatePopupMayShow([this] { showUpdateReady(true); });
    return;
  }
  long r = 0;
  if (_updRouteReason) {
    r = _hooks.runSheet(QStringLiteral("Orvanta Tether %1 is ready").arg(_updVersion),
                        QStringLiteral("It is signed by Orvanta and checked. %1\n\nOpen the Download unpacks it beside the "
                                       "download and shows it in the file manager; then quit Orvanta Tether, put the "
                                       "new one in place of the old one and open it again.")
                            .arg(*_updRouteReason),
                        {QStringLiteral("Open the Download"), QStringLiteral("Later")});
  } else {
    r = _hooks.runSheet(QStringLiteral("Orvanta Tether %1 is ready to install").arg(_updVersion),
                        QStringLiteral("It is signed by Orvanta and checked. Orvanta Tether will quit, replace itself "
                                       "with the new version and open again. Your settings, lists and photos stay as "
                                       "they are."),
                        {QStringLiteral("Install and Relaunch"), QStringLiteral("Later")});
  }
  if (r == 1000) installUpdate();
  else if (r == 1001) log(QStringLiteral("[Orvanta][UPDATE] %1 ready: Later").arg(_updVersion));
}

// Has to agree with generalUpdateButtonClicked phase by phase: the disabled phases 1 and 5 do
// nothing there, and the default covers 0, 2 and 7 in both.
OrvantaSelfUpdate::ButtonLook OrvantaSelfUpdate::updateButtonLook() const {
  switch (_updPhase) {
    case 1:
    case 5: return {QStringLiteral("Checking…"), OrvantaUpdateTint::Gray, false};
    case 3: return {QStringLiteral("Download Update"), OrvantaUpdateTint::Brand, true};
    case 4: return {QStringLiteral("Cancel Download"), OrvantaUpdateTint::Gray, true};
    case 6:
      return {_updRouteReason ? QStringLiteral("Open the Download") : QStringLiteral("Install and Relaunch…"),
              OrvantaUpdateTint::Brand, true};
    default: return {QStringLiteral("Check for Updates…"), OrvantaUpdateTint::Gray, true};
  }
}

QString OrvantaSelfUpdate::updateStatusText() const {
  // Added only for phases 3 and 6, where a prompt may have been held back.
  const QString suffix = _updFromLaunch && _updShootStarted
                             ? QStringLiteral(" Not shown during the shoot; use the button when you are ready.")
                             : QString();
  switch (_updPhase) {
    case 0:
      return _updLastChecked.isValid() ? QStringLiteral("Last checked %1.").arg(_dateText(_updLastChecked))
                                       : QStringLiteral("Not checked yet.");
    case 1: return QStringLiteral("Checking for updates…");
    case 2:
      return QStringLiteral("Orvanta Tether %1 is the latest version. Checked %2.")
          .arg(_displayVersion, _updLastChecked.isValid() ? _dateText(_updLastChecked) : QStringLiteral("just now"));
    case 3: return QStringLiteral("Version %1 is available.%2").arg(_updVersion, suffix);
    case 4:
      if (_updFraction < 0) return QStringLiteral("Downloading %1…").arg(_updVersion);
      // 0.426 becomes 42.6 and shows as 43%.
      return QStringLiteral("Downloading %1… %2%").arg(_updVersion).arg(static_cast<long>(std::lround(_updFraction * 100)));
    case 5: return QStringLiteral("Checking the download of %1…").arg(_updVersion);
    case 6: return QStringLiteral("Version %1 is downloaded and ready to install.%2").arg(_updVersion, suffix);
    default: return _updFailText.isEmpty() ? QStringLiteral("The update check did not finish.") : _updFailText;
  }
}

OrvantaUpdateTint OrvantaSelfUpdate::updateStatusTint() const {
  // A failed download does not colour the text, because it goes back to phase 3.
  return _updPhase == 7 ? OrvantaUpdateTint::Problem : OrvantaUpdateTint::Help;
}

void OrvantaSelfUpdate::refreshUpdateSettings() {
  // Nothing is lost when the settings do not exist yet: title and text are computed from the
  // members at each refresh.
  if (!_hooks.settingsBuilt || !_hooks.settingsBuilt()) return;
  const ButtonLook look = updateButtonLook();
  if (_hooks.styleButton) _hooks.styleButton(look.title, look.tint, look.enabled);
  if (_hooks.setStatusNote) _hooks.setStatusNote(updateStatusText(), updateStatusTint());
}

void OrvantaSelfUpdate::generalUpdateButtonClicked() {
  switch (_updPhase) {
    case 1:
    case 5: return;
    case 3: startUpdateDownload(); return;
    case 4: cancelUpdateDownload(); return;
    case 6: showUpdateReady(true); return;
    default: checkForUpdatesShowingNoUpdate(true);
  }
}

void OrvantaSelfUpdate::checkForUpdatesInteractive() {
  switch (_updPhase) {
    case 1:
    case 4:
    case 5:
      if (_hooks.openSettingsWindowAt) _hooks.openSettingsWindowAt(0);
      return;
    case 6: showUpdateReady(true); return;
    // Unlike with the settings button, phase 3 lands here too, so the feed is asked again before
    // the version is offered anew. Clearing _updFromLaunch closes the popup gate for what follows.
    default:
      _updFromLaunch = false;
      checkForUpdatesShowingNoUpdate(true);
  }
}
