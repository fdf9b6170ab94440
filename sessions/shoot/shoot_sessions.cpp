/*
 * Moves the app from one shoot to the next: it snapshots the current setup into preferences so it
 * can be resumed, then empties the list, target folder and backup state. Effects outside these
 * classes go through replaceable hooks, which the constructor fills with fallbacks so later code
 * can call them without checking. The list, backup, preferences and notification objects are
 * shared by reference, and online state is reached only by posting to the center. Order matters
 * throughout: the snapshot reads live state and the grid file, so it has to run before anything is
 * cleared. Leaving an event takes a second path, which hands waiting backup photos over to finish
 * in the old folder instead of archiving the setup.
 */
#include "sessions/shoot/shoot_sessions.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimeZone>

#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/core/grid_store.h"
#include "list/shoot_list.h"
#include "platform/mounts/mounts.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/core/event_folders.h"
#include "sessions/core/shoot_texts.h"
#include "sessions/shoot/shoot_values.h"

namespace {

// F is deduced from both arguments, so a fallback has to be spelled as the exact std::function
// type; a bare lambda would not compile. A hook the caller already supplied is kept.
template <typename F>
void orDefault(F& f, F fallback) {
  if (!f) f = std::move(fallback);
}

// Stored keys are this prefix plus the archive id, and listing strips it again by length. Changing
// it would orphan archives already saved.
const QString kArchivePrefix = QStringLiteral("OrvantaShootArchive.");

}  // namespace

void OrvantaShootHooks::fillDefaults() {
  orDefault(setStatus, std::function<void(const QString&, const QString&)>([](const QString&, const QString&) {}));
  orDefault(fieldLog, std::function<void(const QString&)>([](const QString& m) { orvanta_field_log(m); }));
  // 1000 is the answer confirmStartNewShoot reads as its first button, so without a real sheet a
  // question counts as agreed.
  orDefault(runSheet, std::function<long(const QString&, const QString&, const QStringList&, long, QWidget*)>(
                          [](const QString&, const QString&, const QStringList&, long, QWidget*) { return 1000L; }));
  // Pointers are used because a braced list cannot hold references; entries must share one type,
  // so a hook with another signature needs its own line.
  for (auto* f : {&savePersistentPaths, &updatePathLabels, &updateStorageLabel, &layoutUI, &refreshPathChips,
                  &updateControls, &rebuildTableColumns, &reloadTable, &deselectAll, &clearSearchField,
                  &selectSavedOrFirstCSVRow, &clearListViewState, &clearPreview, &targetFolderDidChange,
                  &selectFolder, &clearTargetBeforeBackupOnly, &stopWatching, &updateAutoWatch,
                  &clearFirstRunThisLaunch, &refreshBackupViews})
    orDefault(*f, std::function<void()>([] {}));
  orDefault(removableRoots, std::function<std::vector<std::string>()>(
                               [] { return orvanta::mounts::systemMountTable().removableRoots; }));
  // This fallback captures this and looks up removableRoots on each call, so a replaced roots hook
  // is honoured. It also ties the lambda to this object's address: fill the defaults only once the
  // struct is in its final place, not before copying or moving it.
  orDefault(placeForFolder, std::function<QString(const QString&)>([this](const QString& p) {
              return std_to_ns(orvanta::sessions::placeForFolder(ns_to_std(p), removableRoots()));
            }));
  orDefault(after, std::function<void(double, std::function<void()>)>(
                       [](double s, std::function<void()> fn) { orvanta_main_after(s, std::move(fn)); }));
  // Seconds since the epoch with a fractional part; the archive code multiplies by 1000 to get
  // milliseconds back.
  orDefault(now, std::function<double()>([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }));
  orDefault(counterText, std::function<QString()>([] { return QStringLiteral("1"); }));
  orDefault(setCounterText, std::function<void(const QString&)>([](const QString&) {}));
  for (auto* f : {&rowsHaveEventDataIDs, &watching, &importActive, &splitActive, &firstRunThisLaunch,
                  &followStageCall})
    orDefault(*f, std::function<bool()>([] { return false; }));
  orDefault(handAddedNames, std::function<QStringList()>([] { return QStringList(); }));
  orDefault(confirmReplacingHandAddedNames, std::function<bool(const QStringList&)>([](const QStringList&) {
              return true;
            }));
  orDefault(writeExportCSV, std::function<bool(const QString&)>([](const QString&) { return false; }));
  orDefault(setFavorites, std::function<void(const QStringList&, const QVariantMap&)>(
                              [](const QStringList&, const QVariantMap&) {}));
  orDefault(targetDir, std::function<QString()>([] { return QString(); }));
  for (auto* f : {&setTargetDir, &askUploadBaselineForNewTarget, &sendWorkerLine})
    orDefault(*f, std::function<void(const QString&)>([](const QString&) {}));
  orDefault(existingPhotoCountUnder, std::function<long(const QString&)>([](const QString&) { return 0L; }));
  orDefault(rememberEarlierTarget,
            std::function<void(const QString&, const QString&)>([](const QString&, const QString&) {}));
  orDefault(photosBeingFiled, std::function<std::size_t()>([] { return std::size_t(0); }));
  orDefault(resetStageCallKeepingFollow, std::function<void(bool)>([](bool) {}));
  orDefault(setFollowStageCall, std::function<void(bool)>([](bool) {}));
  for (auto* f : {&cloudAlbumName, &cloudAlbumId}) orDefault(*f, std::function<QString()>([] { return QString(); }));
  orDefault(setCloudAlbum, std::function<void(const QString&, const QString&)>([](const QString&, const QString&) {}));
  for (auto* f : {&captureBackupShareInfoForLeg, &chooseBackupFolderForLeg})
    orDefault(*f, std::function<void(OrvantaBackupLeg&)>([](OrvantaBackupLeg&) {}));
  orDefault(chooseFolder, std::function<QString(const QString&, const QString&)>(
                              [](const QString&, const QString&) { return QString(); }));
  for (auto* f : {&chooseListFile, &chooseSavePath})
    orDefault(*f, std::function<QString(const QString&)>([](const QString&) { return QString(); }));
}

// The fallbacks build plain Qt widgets. Each new widget is given the passed parent, which then
// owns it; with a null parent the caller does.
void OrvantaShootKit::fillDefaults() {
  orDefault(makeLabel, std::function<QLabel*(const QString&, QWidget*)>(
                           [](const QString& t, QWidget* p) { return new QLabel(t, p); }));
  orDefault(makeButton, std::function<QAbstractButton*(const QString&, QWidget*, std::function<void()>)>(
                            [](const QString& t, QWidget* p, std::function<void()> a) {
                              auto* b = new QPushButton(t, p);
                              // The button is also the connection's context object, so the handler
                              // goes away with it. The action is copied into the lambda and may be
                              // empty, hence the check inside.
                              QObject::connect(b, &QPushButton::clicked, b, [a] {
                                if (a) a();
                              });
                              return static_cast<QAbstractButton*>(b);
                            }));
  // Only the text and the enabled flag are applied here; the second string and the number are
  // ignored.
  orDefault(styleButton, std::function<void(QAbstractButton*, const QString&, const QString&, bool, double)>(
                             [](QAbstractButton* b, const QString& t, const QString&, bool on, double) {
                               b->setText(t);
                               b->setEnabled(on);
                             }));
  orDefault(setTextColor, std::function<void(QLabel*, const QString&)>([](QLabel*, const QString&) {}));
  orDefault(setElideMode, std::function<void(QLabel*, Qt::TextElideMode)>([](QLabel*, Qt::TextElideMode) {}));
  orDefault(font, std::function<QFont(double, QFont::Weight)>([](double points, QFont::Weight w) {
              QFont f;
              // Adding 0.5 before truncating rounds to the nearest whole size: 12.4 gives 12 and
              // 12.5 gives 13. The value is set in pixels, so Qt does not scale it by the screen's
              // DPI as it would a point size.
              f.setPixelSize(int(points + 0.5));
              f.setWeight(w);
              return f;
            }));
  orDefault(fillWithAppBackground, std::function<void(QWidget*)>([](QWidget*) {}));
}

// The list, backup, prefs and center are kept as references, so they must outlive this object.
OrvantaShootSessions::OrvantaShootSessions(OrvantaShootHooks hooks, OrvantaShootKit kit, OrvantaShootListData& list,
                                           OrvantaBackup& backup, OrvantaPreferences& prefs,
                                           OrvantaNotificationCenter& center)
    : _hooks(std::move(hooks)), _kit(std::move(kit)), _list(list), _backup(backup), _prefs(prefs), _center(center) {
  // Runs after the hooks were moved into the member, because one fallback keeps a pointer to the
  // struct it was filled in.
  _hooks.fillDefaults();
  _kit.fillDefaults();
  _backup.ensureBackupLegs();  // both legs exist for the whole run
}

// Unregisters by this object's address so the center cannot call into it afterwards; the center
// must therefore still exist here.
OrvantaShootSessions::~OrvantaShootSessions() { _center.removeObservers(this); }

long OrvantaShootSessions::rowCount() const { return static_cast<long>(_list._rows.size()); }

bool OrvantaShootSessions::listOrTargetOnScreen() const { return rowCount() > 0 || !targetDir().isEmpty(); }

QString OrvantaShootSessions::gridFilePath() const { return std_to_ns(gridStorePath()); }

// ---------------------------------------------------------------- archives

QStringList OrvantaShootSessions::shootSetupKeys() {
  // Preference keys that make up a shoot. performStartNewShoot and clearEventScreenState together
  // remove the same ten, so a new key has to be added here to be kept and there to be cleared.
  return {QStringLiteral("OrvantaLastCSVPath"),     QStringLiteral("OrvantaLastTargetDir"),
          QStringLiteral("OrvantaLastSelectedRowIndex"), QStringLiteral("OrvantaLastCounterValue"),
          QStringLiteral("OrvantaFavoritedPaths"),  QStringLiteral("OrvantaFavoriteCopies"),
          QStringLiteral("OrvantaBackupDir"),       QStringLiteral("OrvantaBackupEnabled"),
          QStringLiteral("OrvantaBackup2Dir"),      QStringLiteral("OrvantaBackup2Enabled")};
}

// Asks by notification: the shared answer object travels in the payload and an observer writes
// into it. It is read as soon as post returns, so a reply that arrives later is lost.
QVariantMap OrvantaShootSessions::onlineEventInfo() {
  OrvantaAnswer answer = orvanta_make_answer();
  _center.post(QStringLiteral("OrvantaOnlineEventInfoRequest"),
               {{QStringLiteral("answer"), orvanta_answer_variant(answer)}});
  return *answer;
}

std::optional<QString> OrvantaShootSessions::archiveCurrentShootSetup() {
  return archiveCurrentShootSetupWithInfo(onlineEventInfo());
}

// Returns the id of the stored archive, or nullopt when there is nothing worth resuming. It reads
// the live rows, target and legs, so call it before clearing any of them.
std::optional<QString> OrvantaShootSessions::archiveCurrentShootSetupWithInfo(const QVariantMap& info) {
  using namespace orvanta::shootvalues;
  const long rows = rowCount();
  // The grid is archived from its file further down, so the rows in memory have to be written out
  // first.
  if (rows > 0) _list.saveGridToDisk();
  // Runs before the keys are copied so that whatever it stores is part of the snapshot.
  _hooks.savePersistentPaths();

  QVariantMap a;
  for (const QString& key : shootSetupKeys())
    if (_prefs.hasStoredValue(key)) a.insert(key, _prefs.objectForKey(key));
  // The live target wins over the stored one. An empty live target also removes the copied key,
  // otherwise a stale folder would be resumed.
  const QString target = targetDir();
  if (!target.isEmpty()) a.insert(QStringLiteral("OrvantaLastTargetDir"), target);
  else a.remove(QStringLiteral("OrvantaLastTargetDir"));
  // Same rule for the backup legs: live values replace those copied from preferences, and the
  // enabled flag is written even for a leg with no folder.
  for (OrvantaBackupLeg* leg : _backup._backupLegs) {
    if (!leg->dir.isEmpty()) a.insert(leg->keyDir(), leg->dir);
    else a.remove(leg->keyDir());
    a.insert(leg->keyEnabled(), leg->enabled);
  }
  if (rows > 0) {
    QFile f(gridFilePath());
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray grid = f.readAll();
      // A read error or an empty file leaves the grid out instead of storing a partial one; the
      // archive can still be saved on the strength of its target folder.
      if (f.error() == QFileDevice::NoError && !grid.isEmpty()) a.insert(QStringLiteral("grid"), grid);
    }
  }
  // Without a grid and without a target there is nothing to return to, so nothing is written and
  // older archives stay untouched.
  if (!a.contains(QStringLiteral("grid")) && !a.contains(QStringLiteral("OrvantaLastTargetDir"))) return std::nullopt;

  const QString albumId = text(info.value(QStringLiteral("albumId")));
  QString albumName;
  // The name is stored only alongside an id. If the online side gave an id without a name, the
  // hook's album name fills in.
  if (!albumId.isEmpty()) {
    albumName = text(info.value(QStringLiteral("albumName")));
    if (albumName.isEmpty()) albumName = _hooks.cloudAlbumName();
    a.insert(QStringLiteral("album_id"), albumId);
    a.insert(QStringLiteral("album_name"), albumName);
  }
  // A missing or non-integer session becomes 0, and only positive values are stored, so the key's
  // absence means no session.
  const qint64 session = integer(info.value(QStringLiteral("session"))).value_or(0);
  if (session > 0) a.insert(QStringLiteral("session"), QVariant::fromValue(session));
  a.insert(QStringLiteral("follow"), _hooks.followStageCall());
  a.insert(QStringLiteral("names"), QVariant::fromValue(qint64(rows)));
  const double now = _hooks.now();
  // Converts seconds to milliseconds: 1700000000.25 becomes 1700000000250. Stored as a real
  // QDateTime because titleForShootArchive checks for that type.
  a.insert(QStringLiteral("archived_at"), QDateTime::fromMSecsSinceEpoch(qint64(now * 1000.0), Qt::UTC));

  // The callback tells archiveIdFor whether an id already has an archive stored under the prefix.
  const std::string id = orvanta::sessions::archiveIdFor(
      now, [this](const std::string& id) { return _prefs.hasStoredValue(kArchivePrefix + std_to_ns(id)); });
  _prefs.setDictionary(kArchivePrefix + std_to_ns(id), a);
  QStringList ids = shootArchiveIdsNewestFirst();
  // The new archive is already stored and so is counted. With five older ones the list holds six,
  // the last and oldest is removed, and five remain.
  while (ids.size() >= 6) {
    _prefs.removeObjectForKey(kArchivePrefix + ids.takeLast());
  }
  log(QStringLiteral("[Orvanta][SHOOT] saved for Resume: %1 (%2 name%3, album \"%4\", shoot %5)")
          .arg(target.isEmpty() ? QStringLiteral("no folder") : QFileInfo(target).fileName())
          .arg(rows)
          .arg(QString::fromUtf8(orvanta::sessions::plural(rows)), albumName)
          .arg(session));
  return std_to_ns(id);
}

// Ids are the stored keys with the prefix cut off. The order comes from the id sorter, and the
// trimming above relies on the oldest being last.
QStringList OrvantaShootSessions::shootArchiveIdsNewestFirst() const {
  std::vector<std::string> ids;
  for (const QString& key : _prefs.keysWithPrefix(kArchivePrefix)) ids.push_back(ns_to_std(key.mid(kArchivePrefix.size())));
  orvanta::sessions::sortArchiveIdsNewestFirst(ids);
  QStringList out;
  for (const auto& id : ids) out << std_to_ns(id);
  return out;
}

QVariantMap OrvantaShootSessions::archive(const QString& id) const {
  return _prefs.dictionaryForKey(kArchivePrefix + id);
}

QString OrvantaShootSessions::titleForShootArchive(const QVariantMap& a) const {
  using namespace orvanta::shootvalues;
  // Left unset when no count was stored, which keeps "unknown" apart from a count of zero.
  std::optional<long long> names;
  if (auto n = integer(a.value(QStringLiteral("names")))) names = *n;
  const QString target = text(a.value(QStringLiteral("OrvantaLastTargetDir")));
  QString date;
  const QVariant at = a.value(QStringLiteral("archived_at"));
  // Only a value stored as QDateTime is formatted; anything else leaves the date part empty.
  if (at.metaType().id() == QMetaType::QDateTime) date = mediumDateShortTime(at.toDateTime());
  return std_to_ns(orvanta::sessions::archiveTitle(ns_to_std(text(a.value(QStringLiteral("album_name")))), names,
                                                   target.isEmpty() ? std::string() : ns_to_std(_hooks.placeForFolder(target)),
                                                   ns_to_std(date)));
}

// ---------------------------------------------------------------- new shoot

void OrvantaShootSessions::startNewShoot() {
  // A new shoot is a change of event: never while a photo is being filed or
  // an import or split is open.
  if (refuseBlockedEventChange()) return;
  // Watching stops before the question is asked, so it is not running while the sheet is open.
  if (_hooks.watching()) {
    _hooks.stopWatching();
    _hooks.sendWorkerLine(QStringLiteral("PUMP_IDLE"));
  }
  // On Cancel nothing has been archived or cleared. Only watching was stopped, so the auto-watch
  // hook is run again before returning.
  if (!confirmStartNewShoot()) {
    _hooks.updateAutoWatch();
    return;
  }
  performStartNewShoot();
  runNewShootSetup();
}

bool OrvantaShootSessions::confirmStartNewShoot() {
  // 1000 stands for the first button, Start New Shoot; any other result counts as Cancel.
  return _hooks.runSheet(QStringLiteral("Start a new shoot?"), std_to_ns(orvanta::sessions::startNewShootMessage()),
                         {QStringLiteral("Start New Shoot"), QStringLiteral("Cancel")}, 0, nullptr) == 1000;
}

void OrvantaShootSessions::performStartNewShoot() {
  // Must come first: the steps below empty the rows, target and legs and delete the grid file that
  // the archive reads. It may be empty, and the reset goes ahead regardless.
  const std::optional<QString> kept = archiveCurrentShootSetup();
  _hooks.setTargetDir(QString());
  _prefs.removeObjectForKey(QStringLiteral("OrvantaLastTargetDir"));
  clearEventScreenState();
  // Each leg is switched off and its emptied queue saved, so the stored queue matches memory. The
  // drain entries are not touched here, so photos assigned to an earlier folder keep that
  // assignment.
  for (OrvantaBackupLeg* leg : _backup._backupLegs) {
    leg->queue.clear();
    leg->dir.clear();
    leg->enabled = false;
    _backup.saveBackupQueueForLeg(*leg);
  }
  for (const char* key : {"OrvantaBackupDir", "OrvantaBackupEnabled", "OrvantaBackup2Dir", "OrvantaBackup2Enabled"})
    _prefs.removeObjectForKey(QString::fromLatin1(key));
  QVariantMap payload;
  // The id is added only if an archive was saved, so observers can tell the two cases apart by
  // whether the key is present.
  if (kept) payload.insert(QStringLiteral("archive"), *kept);
  _center.post(QStringLiteral("OrvantaOnlineResetForNewShoot"), payload);
  _hooks.updatePathLabels();
  _hooks.updateStorageLabel();
  _hooks.refreshBackupViews();
  _hooks.setStatus(QStringLiteral("New shoot — choose a target folder to begin."), QStringLiteral("neutral"));
  _hooks.updateAutoWatch();
}

// Shared by starting a new shoot and leaving an event. It does not touch the target folder or the
// backup legs; both callers deal with the target themselves.
void OrvantaShootSessions::clearEventScreenState() {
  _list._csvPath.clear();
  _list._rows.clear();
  _hooks.clearListViewState();
  // Removes the saved grid along with the rows, so the old list does not stay on disk. A file that
  // does not exist is fine, as the result is ignored.
  QFile::remove(gridFilePath());
  _hooks.reloadTable();
  _hooks.deselectAll();
  _hooks.clearSearchField();
  _hooks.setCounterText(QStringLiteral("1"));
  _hooks.setFavorites({}, {});
  _hooks.clearPreview();
  for (const char* key : {"OrvantaLastCSVPath", "OrvantaLastSelectedRowIndex", "OrvantaLastCounterValue",
                          "OrvantaFavoritedPaths", "OrvantaFavoriteCopies"})
    _prefs.removeObjectForKey(QString::fromLatin1(key));
  // Comes last so that it publishes from the emptied list.
  _list.publishLocalOnlyNames();
}

// ---------------------------------------------------------------- leaving an event

std::optional<QString> OrvantaShootSessions::eventChangeBlockedReason() const {
  auto reason = orvanta::sessions::eventChangeBlockedReason(_hooks.photosBeingFiled(), _hooks.importActive(),
                                                            _hooks.splitActive());
  if (!reason) return std::nullopt;
  return std_to_ns(*reason);
}

// Returns true when the change was refused and the user has been told why; the caller must then
// stop. The sheet has a single button, so its answer is not used.
bool OrvantaShootSessions::refuseBlockedEventChange() {
  const auto reason = eventChangeBlockedReason();
  if (!reason) return false;
  _hooks.runSheet(QStringLiteral("Not just yet"), *reason, {QStringLiteral("OK")}, -1, nullptr);
  return true;
}

// Waiting work is handed off first, while the old target is still known. No archive is made here,
// so a caller that wants the setup resumable has to archive it beforehand.
void OrvantaShootSessions::leaveCurrentEventFor(const QString& newTarget) {
  handOffWaitingWorkFor(newTarget);
  clearEventScreenState();
  _hooks.resetStageCallKeepingFollow(false);
}

void OrvantaShootSessions::handOffWaitingWorkFor(const QString& newTarget) {
  // Needs the old target, so it runs before the target is cleared at the end of this method.
  _hooks.rememberEarlierTarget(targetDir(), newTarget);
  for (OrvantaBackupLeg* leg : _backup._backupLegs) {
    if (leg->dir.isEmpty() || leg->queue.isEmpty()) continue;
    // Pins each waiting photo to the folder it was queued for, so the leg can be pointed
    // elsewhere. Existing assignments win: with a.jpg and b.jpg queued for /Event and a.jpg
    // already assigned to /Old, a.jpg keeps /Old and b.jpg gets /Event. The queue itself is left
    // as it is.
    for (const QString& source : leg->queue)
      if (leg->drain.value(source).isEmpty()) leg->drain.insert(source, leg->dir);
    _backup.saveDrainForLeg(*leg);
    log(QStringLiteral("[Orvanta][BACKUP] %1: event closed; %2 waiting photo%3 finish in %4")
            .arg(leg->label)
            .arg(leg->queue.size())
            .arg(QString::fromUtf8(orvanta::sessions::plural(leg->queue.size())), leg->dir));
  }
  // Posted before the target is cleared, so observers can still see which event is closing.
  _center.post(QStringLiteral("OrvantaOnlineCloseEvent"));
  _hooks.setTargetDir(QString());
  _prefs.removeObjectForKey(QStringLiteral("OrvantaLastTargetDir"));
}

// Gives a leg a new folder, or none, and stores the choice. An empty folder forces the leg off
// even when enabled is true, so an enabled leg always has a folder when this returns.
void OrvantaShootSessions::pointBackupLeg(OrvantaBackupLeg& leg, const QString& folder, bool enabled) {
  leg.dir = folder.isEmpty() ? QString() : folder;
  if (!leg.dir.isEmpty()) {
    const QString mine = QDir::cleanPath(leg.dir);
    // Drops drain entries that point at the folder the leg now uses, since it is the current
    // destination again. Paths are cleaned first so that /Vol/A/ matches /Vol/A. Erasing continues
    // from the returned iterator, because the erased one is no longer valid.
    for (auto it = leg.drain.begin(); it != leg.drain.end();) {
      if (QDir::cleanPath(it.value()) == mine) it = leg.drain.erase(it);
      else ++it;
    }
  }
  _backup.saveDrainForLeg(leg);
  // These fields describe the previous folder. Carried over, an old offline, stalled or
  // already-warned state would be applied to the new one.
  leg.drainHoldUntil.reset();
  leg.writableState = 0;
  leg.dirState = 0;
  leg.unavailHandled = false;
  leg.offline = false;
  leg.stallUntil.reset();
  leg.warnedThisSession = false;
  leg.enabled = enabled && !leg.dir.isEmpty();
  if (leg.dir.isEmpty()) _prefs.removeObjectForKey(leg.keyDir());
  else _prefs.setString(leg.keyDir(), leg.dir);
  _prefs.setBool(leg.keyEnabled(), leg.enabled);
  // Runs after dir is set, since the hook receives only the leg.
  if (!leg.dir.isEmpty()) _hooks.captureBackupShareInfoForLeg(leg);
}

// Converts between Qt and standard strings around the shared folder rule and passes the removable
// roots as they are at this moment. Callers must handle nullopt, which means no folder was
// proposed.
std::optional<QString> OrvantaShootSessions::folderForNewEvent(const QString& name, const QString& nextTo,
                                                               const QStringList& avoid) const {
  std::vector<std::string> a;
  for (const QString& p : avoid) a.push_back(ns_to_std(p));
  auto f = orvanta::sessions::folderForNewEvent(ns_to_std(name), ns_to_std(nextTo), a, _hooks.removableRoots());
  if (!f) return std::nullopt;
  return std_to_ns(*f);
}
