// Resuming a kept shoot, switching the event to another album and opening a
// list as a new event.
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/core/grid_store.h"
#include "list/core/list_file.h"
#include "list/shoot_list.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/core/shoot_texts.h"
#include "sessions/shoot/shoot_sessions.h"
#include "sessions/shoot/shoot_values.h"

using namespace orvanta::shootvalues;
using orvanta::sessions::plural;

namespace {

QString quoted(const QString& s) { return QStringLiteral("“%1”").arg(s); }
// The result is placed directly after "name" in the log and status texts, so it has to be the bare
// ending, without a space.
QString pl(long long n) { return QString::fromUtf8(plural(n)); }

}  // namespace

// ---------------------------------------------------------------- resuming

QString OrvantaShootSessions::resumeMessageReplacingList(bool replacing) {
  return std_to_ns(orvanta::sessions::resumeMessage(replacing));
}

// Lets the user pick one of the kept shoots. The ids and the titles run in parallel: the loop adds
// one title per id, falling back to the id itself when the stored value is not a map, so the index
// chosen in the popup is also the index into ids.
void OrvantaShootSessions::resumePreviousShoot() {
  const QStringList ids = shootArchiveIdsNewestFirst();
  QStringList titles;
  for (const QString& id : ids) {
    const QVariant v = _prefs.objectForKey(QStringLiteral("OrvantaShootArchive.") + id);
    titles << (v.metaType().id() == QMetaType::QVariantMap ? titleForShootArchive(v.toMap()) : id);
  }
  if (ids.isEmpty()) {
    _hooks.runSheet(QStringLiteral("No previous shoots yet"),
                    QStringLiteral("A list is kept in History when you start a new shoot, switch album and pull its "
                                   "Event Data, or open another list. The last 5 are kept."),
                    {QStringLiteral("OK")}, -1, nullptr);
    return;
  }
  // Asked before any sheet is built. When it returns true, the change is refused and nothing has
  // been touched yet.
  if (refuseBlockedEventChange()) return;
  auto* popup = new QComboBox();
  popup->resize(420, 26);
  popup->addItems(titles);
  popup->setCurrentIndex(0);
  popup->setAccessibleName(QStringLiteral("Previous shoot"));
  // Guarded pointers, because the sheet may delete the accessory and the popup inside it. If the
  // popup is gone, the index becomes -1 and nothing is resumed.
  QPointer<QComboBox> keep = popup;
  QPointer<QWidget> accessory = eventSheetAccessory(false, popup);
  const long answer = _hooks.runSheet(QStringLiteral("Resume a previous shoot?"),
                                      resumeMessageReplacingList(listOrTargetOnScreen()),
                                      {QStringLiteral("Resume"), QStringLiteral("Cancel")}, -1, accessory);
  const int index = keep ? keep->currentIndex() : -1;
  _sheetExportNote = nullptr;
  // An accessory without a parent still belongs to this method and is deleted here; with a parent,
  // Qt deletes it.
  if (accessory && !accessory->parent()) delete accessory.data();
  // runSheet() numbers the buttons from 1000 in the order given, so 1000 is Resume and 1001 is
  // Cancel.
  if (answer == 1000 && index >= 0 && index < ids.size()) resumeShootArchive(ids[index]);
}

// The same question for a shoot that is already chosen, so no popup is needed. An id without an
// archive returns silently, before any sheet appears.
void OrvantaShootSessions::confirmResumeArchive(const QString& id) {
  const QVariantMap a = archive(id);
  if (a.isEmpty()) return;
  if (refuseBlockedEventChange()) return;
  QPointer<QWidget> accessory = eventSheetAccessory(false, nullptr);
  const long answer = _hooks.runSheet(QStringLiteral("Resume “%1”?").arg(titleForShootArchive(a)),
                                      resumeMessageReplacingList(listOrTargetOnScreen()),
                                      {QStringLiteral("Resume"), QStringLiteral("Cancel")}, -1, accessory);
  _sheetExportNote = nullptr;
  if (accessory && !accessory->parent()) delete accessory.data();
  if (answer == 1000) resumeShootArchive(id);
}

// Replaces the shoot on screen with a kept one. The order carries the work: take the archive out
// of History, keep the current shoot, leave it, restore the preferences and the list file, then
// load the rows, folders, album and session from them. Returns false only if the archive is empty;
// an album that has disappeared still counts as resumed and is reported in the status line.
bool OrvantaShootSessions::resumeShootArchive(const QString& id) {
  const QString key = QStringLiteral("OrvantaShootArchive.") + id;
  const QVariantMap a = archive(id);
  if (a.isEmpty()) return false;
  // The values live on in the local copy a. Taking the entry out first means that the resumed
  // shoot does not count in History when the current one is added: of 5 kept shoots, 4 remain, and
  // the one being left makes 5 again.
  _prefs.removeObjectForKey(key);
  const QString archivedTarget = text(a.value(QStringLiteral("OrvantaLastTargetDir")));

  // Has to run before the loop below, which overwrites the preferences that describe the current
  // shoot. It returns nothing when there was nothing worth keeping.
  const std::optional<QString> kept = archiveCurrentShootSetupWithInfo(onlineEventInfo());
  leaveCurrentEventFor(archivedTarget);

  for (const QString& k : shootSetupKeys()) {
    // Keys that the archive lacks are removed and not skipped; otherwise a value of the shoot just
    // left would leak into the resumed one.
    if (a.contains(k)) _prefs.setObject(k, a.value(k));
    else _prefs.removeObjectForKey(k);
  }
  const QVariant grid = a.value(QStringLiteral("grid"));
  if (grid.metaType().id() == QMetaType::QByteArray) {
    // QSaveFile writes to a temporary file, and only commit() puts it in place. The byte count is
    // compared first, so a short write is never committed.
    QSaveFile out(gridFilePath());
    const QByteArray bytes = grid.toByteArray();
    const bool written = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
    if (!written) {
      // The archive holds the only copy of that list: keep it in History.
      _prefs.setDictionary(key, a);
      log(QStringLiteral("[Orvanta][SHOOT] could not write the resumed list file; the shoot stays in History as %1")
              .arg(id));
    }
  } else {
    // No stored list means that the resumed shoot has none, so the file of the shoot just left
    // must go before the rows are loaded below.
    QFile::remove(gridFilePath());
  }
  const QString csv = text(a.value(QStringLiteral("OrvantaLastCSVPath")));
  // The CSV may have been moved or deleted since; a path that no longer exists is dropped and not
  // remembered.
  _list._csvPath = !csv.isEmpty() && QFileInfo::exists(csv) ? ns_to_std(csv) : std::string();

  const qint64 counter = integer(a.value(QStringLiteral("OrvantaLastCounterValue"))).value_or(1);
  // Values below 2, including zero and negatives, become 1, as does a missing counter. A stored 57
  // stays 57.
  _hooks.setCounterText(QString::number(counter < 2 ? 1 : counter));

  QStringList favorites;
  for (const QVariant& v : a.value(QStringLiteral("OrvantaFavoritedPaths")).toList())
    if (!text(v).isEmpty()) favorites << text(v);
  const QVariant copies = a.value(QStringLiteral("OrvantaFavoriteCopies"));
  // Called even when the archive holds no favourites, so that empty values replace the marks of
  // the shoot just left.
  _hooks.setFavorites(a.value(QStringLiteral("OrvantaFavoritedPaths")).metaType().id() == QMetaType::QVariantList
                          ? favorites
                          : QStringList(),
                      copies.metaType().id() == QMetaType::QVariantMap ? copies.toMap() : QVariantMap());

  // Reads the folders and switches from the preferences, so it has to follow the loop that
  // restores them.
  for (OrvantaBackupLeg* leg : _backup._backupLegs)
    pointBackupLeg(*leg, _prefs.stringForKey(leg->keyDir()), _prefs.boolForKey(leg->keyEnabled()));

  _list._rows.clear();
  _list.loadGridFromDisk();
  if (!archivedTarget.isEmpty()) {
    _hooks.setTargetDir(archivedTarget);
    _hooks.targetFolderDidChange();
  }
  _list.publishLocalOnlyNames();
  _hooks.rebuildTableColumns();
  _hooks.reloadTable();
  _hooks.selectSavedOrFirstCSVRow();

  const QString albumId = text(a.value(QStringLiteral("album_id")));
  const QString albumName = text(a.value(QStringLiteral("album_name")));
  bool keptWithoutAlbum = false;
  OrvantaAnswer albumAnswer;
  // Three cases. With an album id, the album is selected and its name shown only if the answer
  // says "switched". With no id but a names entry, the list was kept without an album, and the
  // current one is deselected. With neither, the album is left as it is. The answer is read right
  // after the post, so observers have to fill it in during the call.
  if (!albumId.isEmpty()) {
    albumAnswer = orvanta_make_answer();
    _center.post(QStringLiteral("OrvantaOnlineSelectAlbumById"),
                 {{QStringLiteral("id"), albumId}, {QStringLiteral("answer"), orvanta_answer_variant(albumAnswer)}});
    if (boolean(albumAnswer->value(QStringLiteral("switched")))) _hooks.setCloudAlbum(albumName, albumId);
  } else if (a.contains(QStringLiteral("names"))) {
    keptWithoutAlbum = true;
    _center.post(QStringLiteral("OrvantaOnlineDeselectAlbum"));
    _hooks.setCloudAlbum(QString(), QString());
  }
  const qint64 session = integer(a.value(QStringLiteral("session"))).value_or(0);
  if (session > 0)
    _center.post(QStringLiteral("OrvantaOnlineResumeSession"),
                 {{QStringLiteral("session"), QVariant::fromValue(session)}});
  // Following is switched on again only after the rows are loaded, since the check looks for Event
  // Data ids in them. Both the preference and the running state are set, so they agree.
  if (!keptWithoutAlbum && boolean(a.value(QStringLiteral("follow"))) && _hooks.rowsHaveEventDataIDs()) {
    _prefs.setBool(QStringLiteral("OrvantaFollowStageCall"), true);
    _hooks.setFollowStageCall(true);
  }
  _hooks.clearFirstRunThisLaunch();

  refreshScreensAndBackups();

  const long rows = rowCount();
  log(QStringLiteral("[Orvanta][SHOOT] resumed %1 (%2 name%3, album \"%4\", shoot %5); the shoot left is kept as %6")
          .arg(archivedTarget.isEmpty() ? QStringLiteral("(no folder)") : archivedTarget)
          .arg(rows)
          .arg(pl(rows), albumName)
          .arg(session)
          .arg(kept ? *kept : QStringLiteral("nothing")));
  if (keptWithoutAlbum)
    log(QStringLiteral("[Orvanta][SHOOT] the resumed list has no album: on this Mac only, nothing new uploads until "
                       "an album is picked"));

  // The best name available: the album, then the target folder, then a general word. cleanPath()
  // drops a trailing slash, without which fileName() would be empty: "/photos/Spring/" gives
  // "Spring".
  const QString shoot = !albumName.isEmpty()        ? quoted(albumName)
                        : !archivedTarget.isEmpty() ? quoted(QFileInfo(QDir::cleanPath(archivedTarget)).fileName())
                                                    : QStringLiteral("the shoot");
  // albumAnswer is null when the shoot had no album id, so the pointer is tested before its value.
  if (albumAnswer && boolean(albumAnswer->value(QStringLiteral("missing"))))
    _hooks.setStatus(QStringLiteral("Resumed %1 — but that album is no longer on this Orvanta Media account; pick one "
                                    "from the album menu under the title.")
                         .arg(shoot),
                     QStringLiteral("error"));
  else
    _hooks.setStatus(QStringLiteral("Resumed %1 — %2 name%3, folders and settings are back.").arg(shoot).arg(rows).arg(pl(rows)),
                     QStringLiteral("good"));
  return true;
}

// ---------------------------------------------------------------- switching album

void OrvantaShootSessions::requestAlbumSwitchTo(const QString& id, const QString& name) {
  if (id.isEmpty()) return;
  const QVariantMap info = onlineEventInfo();
  const QVariant infoId = info.value(QStringLiteral("albumId"));
  // Falls back to the screen's album only if the id is not a string. An empty string is taken as
  // it is and means that no album is selected, whereas the name below falls back when it is empty.
  const QString currentId = infoId.metaType().id() == QMetaType::QString ? infoId.toString() : _hooks.cloudAlbumId();
  QString currentName = text(info.value(QStringLiteral("albumName")));
  if (currentName.isEmpty()) currentName = _hooks.cloudAlbumName();
  if (id == currentId) return;
  if (refuseBlockedEventChange()) return;

  const QString target = targetDir();
  const auto proposed = target.isEmpty() ? std::nullopt : folderForNewEvent(name, target, {});
  // A member and not a local, because it is read again after the sheet has closed: a choice
  // changed while the sheet is open is the one that gets used. Empty means that no new folder is
  // proposed.
  _switchTargetChoice = proposed.value_or(QString());

  orvanta::sessions::AlbumSwitchText t;
  t.currentName = ns_to_std(currentName);
  t.newName = ns_to_std(name);
  t.waiting = integer(info.value(QStringLiteral("waiting"))).value_or(0);
  t.renames = integer(info.value(QStringLiteral("renames"))).value_or(0);
  t.listHasRows = rowCount() > 0;
  t.newTargetProposed = !_switchTargetChoice.isEmpty();
  t.listOrTarget = listOrTargetOnScreen();
  QPointer<QWidget> accessory = eventSheetAccessory(!target.isEmpty(), nullptr);
  const long answer = _hooks.runSheet(
      QStringLiteral("Switch to “%1”?").arg(name), std_to_ns(orvanta::sessions::albumSwitchMessage(t)),
      {QStringLiteral("Switch Album"), QStringLiteral("Switch and Pull Event Data"), QStringLiteral("Cancel")}, -1,
      accessory);
  _switchTargetValue = nullptr;
  _sheetExportNote = nullptr;
  if (accessory && !accessory->parent()) delete accessory.data();

  if (answer == 1000) {
    switchEventToAlbum(id, name, _switchTargetChoice, false, info);
    return;
  }
  // Pulling replaces the list, so names added by hand need a second confirmation. Declining it
  // falls through to the "Album unchanged" status, just like Cancel.
  if (answer == 1001 && _hooks.confirmReplacingHandAddedNames(_hooks.handAddedNames())) {
    switchEventToAlbum(id, name, _switchTargetChoice, true, info);
    return;
  }
  _hooks.setStatus(QStringLiteral("Album unchanged — still %1.")
                       .arg(currentName.isEmpty() ? QStringLiteral("the current album") : quoted(currentName)),
                   QStringLiteral("neutral"));
  _hooks.refreshPathChips();
}

// Carries out the switch in one of two ways. Without pull, the waiting work is handed off and the
// list stays on screen; with pull, the shoot is archived first and then left. Both then move to
// the new folders, select the album and refresh. The follow state and the backup folders are
// worked out at the top, while the old event is still in place.
void OrvantaShootSessions::switchEventToAlbum(const QString& id, const QString& name, const QString& newTarget,
                                              bool pull, const QVariantMap& info) {
  const bool wasFollowing = _hooks.followStageCall();
  const QString oldTarget = targetDir();
  const auto legDirs = newBackupFoldersNamed(name, {oldTarget, newTarget});
  std::optional<QString> kept;
  if (!pull) {
    handOffWaitingWorkFor(newTarget);
    _hooks.resetStageCallKeepingFollow(true);
  } else {
    kept = archiveCurrentShootSetupWithInfo(info);
    leaveCurrentEventFor(newTarget);
  }
  const QString inUse = moveToNewFoldersNamed(name, newTarget, oldTarget, legDirs);
  _center.post(QStringLiteral("OrvantaOnlineSelectAlbumById"),
               {{QStringLiteral("id"), id}, {QStringLiteral("answer"), orvanta_answer_variant(orvanta_make_answer())}});
  _hooks.setCloudAlbum(name, id);
  refreshAfterEventChange();
  log(QStringLiteral("[Orvanta][SHOOT] album switched to \"%1\" (list %2); target %3%4")
          .arg(name,
               kept ? QStringLiteral("kept in History as %1").arg(*kept) : QStringLiteral("kept on screen"),
               inUse.isEmpty() ? QStringLiteral("(none)") : inUse,
               pull ? QStringLiteral("; pulling Event Data") : QString()));
  QString tail;
  const QString oldAlbum = text(info.value(QStringLiteral("albumName")));
  // kept is set only after a pull that had something to archive. In the other cases the text says
  // where the earlier photos go, provided the old album has a name.
  if (kept) tail = QStringLiteral(" The previous list is kept in History, in the menu under the title.");
  else if (!oldAlbum.isEmpty()) tail = QStringLiteral(" Photos already taken finish in %1.").arg(quoted(oldAlbum));
  if (!inUse.isEmpty())
    _hooks.setStatus(QStringLiteral("Now shooting into %1.%2").arg(quoted(name), tail), QStringLiteral("good"));
  else
    _hooks.setStatus(QStringLiteral("Now shooting into %1 — choose a target folder to begin.%2").arg(quoted(name), tail),
                     QStringLiteral("neutral"));
  if (pull) {
    // Set before the post, so that it is already there if the pull is handled during the call.
    _followAfterPull = wasFollowing;
    _center.post(QStringLiteral("OrvantaPullPreorderListRequested"));
  }
}

// Only decides on names and creates nothing. Each chosen folder joins the avoid list, so two
// backups on the same drive cannot end up in one folder, and besides keeps them out of the target
// folders. Backups without a folder, or without a proposal, have no entry in the result.
std::map<long, QString> OrvantaShootSessions::newBackupFoldersNamed(const QString& name,
                                                                    const QStringList& besides) const {
  QStringList avoid = besides;
  std::map<long, QString> map;
  for (OrvantaBackupLeg* leg : _backup._backupLegs) {
    if (leg->dir.isEmpty()) continue;
    avoid << leg->dir;
    if (auto f = folderForNewEvent(name, leg->dir, avoid)) {
      map[leg->index] = *f;
      avoid << *f;
    }
  }
  return map;
}

// Makes the new folders where needed and switches to them. Returns the target now in use, or an
// empty string if none was given or it could not be made; the callers then ask the user to choose
// one.
QString OrvantaShootSessions::moveToNewFoldersNamed(const QString& /*name*/, const QString& target,
                                                    const QString& /*oldTarget*/,
                                                    const std::map<long, QString>& legDirs) {
  QString t = target;
  // mkdir() creates only the last level, so the parent folder has to exist. On failure the target
  // is left out, but the backups below are still moved.
  if (!t.isEmpty() && !QFileInfo::exists(t) && !QDir().mkdir(t)) {
    log(QStringLiteral("[Orvanta][SHOOT] could not make the new target folder %1").arg(t));
    t.clear();
  }
  for (OrvantaBackupLeg* leg : _backup._backupLegs) {
    auto it = legDirs.find(leg->index);
    // A backup without an entry keeps its present folder, and the ones that move keep their on/off
    // state.
    if (it == legDirs.end()) continue;
    if (!QFileInfo::exists(it->second)) QDir().mkdir(it->second);
    pointBackupLeg(*leg, it->second, leg->enabled);
  }
  if (!t.isEmpty()) {
    // Photos already in the folder have to be decided on before it becomes the target and the
    // change is announced.
    if (_hooks.existingPhotoCountUnder(t) > 0) _hooks.askUploadBaselineForNewTarget(t);
    _hooks.setTargetDir(t);
    _hooks.clearTargetBeforeBackupOnly();
    _prefs.removeObjectForKey(QStringLiteral("OrvantaTargetBeforeBackupOnly"));
    _hooks.targetFolderDidChange();
  }
  return t;
}

// For a switched album or an opened list. Resuming does not come through here: it rebuilds the
// table itself and calls only the second half.
void OrvantaShootSessions::refreshAfterEventChange() {
  _hooks.savePersistentPaths();
  _hooks.rebuildTableColumns();
  _hooks.reloadTable();
  refreshScreensAndBackups();
}

// The labels, cards and controls of the new event, its backups and the camera watch.
void OrvantaShootSessions::refreshScreensAndBackups() {
  _hooks.updatePathLabels();
  _hooks.updateStorageLabel();
  _hooks.refreshBackupViews();
  _hooks.layoutUI();
  _hooks.refreshPathChips();
  _hooks.updateControls();
  // The callers have pointed the backups at their folders by now, so waiting copies are taken up
  // with the new settings.
  _backup.processBackupQueue();
  _hooks.updateAutoWatch();
}

// ---------------------------------------------------------------- opening a list

void OrvantaShootSessions::openListFromFile() {
  const QString path = _hooks.chooseListFile(QStringLiteral(
      "Open a list exported from Orvanta Tether or Orvanta Live, or any CSV with the names in its first column."));
  // An empty path means that no file was chosen.
  if (!path.isEmpty()) requestOpenListAtPath(path);
}

void OrvantaShootSessions::requestOpenListAtPath(const QString& path) {
  const auto reading = readListFile(ns_to_std(path));
  // An unreadable file and one without rows are treated alike, before anything of the current
  // shoot is touched.
  if (!reading || reading->rows.empty()) {
    _hooks.runSheet(QStringLiteral("No names in that file"),
                    QStringLiteral("Choose a list exported from Orvanta Tether or Orvanta Live, or a CSV with the "
                                   "names in its first column."),
                    {QStringLiteral("OK")}, -1, nullptr);
    return;
  }
  if (refuseBlockedEventChange()) return;

  const QString fileAlbumId = std_to_ns(reading->albumId);
  std::optional<QString> offer;
  // An album is offered only if the file names one, it is not the current one, and the signed-in
  // account has it. Otherwise offer stays empty and the list opens without a word about albums.
  if (!fileAlbumId.isEmpty() && fileAlbumId != _hooks.cloudAlbumId()) {
    QVariantList albums;
    bool signedIn = false;
    // A temporary observer collects the reply in local variables captured by reference. It is
    // removed right after the request, so only a reply given during the post is seen, and no later
    // one can write to variables that are gone.
    const auto token = _center.addObserver(QStringLiteral("OrvantaOnlineAlbums"), this, [&](const OrvantaNotification& n) {
      albums = n.userInfo.value(QStringLiteral("albums")).toList();
      signedIn = boolean(n.userInfo.value(QStringLiteral("signedIn")));
    });
    _center.post(QStringLiteral("OrvantaOnlineAlbumsRequest"));
    _center.removeObserver(token);
    if (signedIn)
      for (const QVariant& v : albums) {
        const QVariantMap album = v.toMap();
        if (asText(album.value(QStringLiteral("id"))) != fileAlbumId) continue;
        const QVariant n = album.value(QStringLiteral("name"));
        // The account's present name for the album comes first; the name stored in the file is the
        // substitute.
        offer = n.metaType().id() == QMetaType::QString ? n.toString() : std_to_ns(reading->album);
        break;
      }
  }
  const QString fileName = QFileInfo(path).fileName();
  const long rows = static_cast<long>(reading->rows.size());
  const std::optional<std::string> offerText = offer ? std::optional<std::string>(ns_to_std(*offer)) : std::nullopt;
  QStringList buttons = offer ? QStringList{QStringLiteral("Open and Use “%1”").arg(*offer),
                                            QStringLiteral("Open, Keep Album"), QStringLiteral("Cancel")}
                              : QStringList{QStringLiteral("Open List"), QStringLiteral("Cancel")};
  QPointer<QWidget> accessory = eventSheetAccessory(false, nullptr);
  const long answer = _hooks.runSheet(
      QStringLiteral("Open this list?"),
      std_to_ns(orvanta::sessions::openListMessage(ns_to_std(fileName), rows, offerText, listOrTargetOnScreen())),
      buttons, -1, accessory);
  _sheetExportNote = nullptr;
  if (accessory && !accessory->parent()) delete accessory.data();
  // The same number means different buttons: with an offer, 1001 is "Open, Keep Album"; without
  // one, it is Cancel. That is why each test checks offer as well.
  if (offer && answer == 1000) openList(*reading, path, fileAlbumId, *offer);
  else if (offer && answer == 1001) openList(*reading, path, QString(), QString());
  else if (!offer && answer == 1000) openList(*reading, path, QString(), QString());
}

// Opens a list as a new event. The current shoot has to be archived before its rows are replaced,
// and the new rows are saved before the move to the new folders announces the change. An empty
// albumId means that no album is selected here.
void OrvantaShootSessions::openList(const OrvantaListReading& reading, const QString& path, const QString& albumId,
                                    const QString& albumName) {
  const QVariantMap info = onlineEventInfo();
  // Without an album, the file name names the event and its folders. completeBaseName() cuts only
  // the last extension: "Spring.Gala.csv" gives "Spring.Gala".
  const QString eventName = !albumName.isEmpty() ? albumName : QFileInfo(path).completeBaseName();
  const QString oldTarget = targetDir();
  const QString newTarget = oldTarget.isEmpty() ? QString() : folderForNewEvent(eventName, oldTarget, {}).value_or(QString());
  const auto legDirs = newBackupFoldersNamed(eventName, {oldTarget, newTarget});
  const std::optional<QString> kept = archiveCurrentShootSetupWithInfo(info);
  leaveCurrentEventFor(newTarget);
  _list._rows = gridRowsFromList(reading);
  _list.saveGridToDisk();
  const QString inUse = moveToNewFoldersNamed(eventName, newTarget, oldTarget, legDirs);
  if (!albumId.isEmpty()) {
    OrvantaAnswer answer = orvanta_make_answer();
    _center.post(QStringLiteral("OrvantaOnlineSelectAlbumById"),
                 {{QStringLiteral("id"), albumId}, {QStringLiteral("answer"), orvanta_answer_variant(answer)}});
    // The new album is shown only if the switch was confirmed, so the title does not name an album
    // that was not selected.
    if (boolean(answer->value(QStringLiteral("switched")))) _hooks.setCloudAlbum(albumName, albumId);
  }
  _list.publishLocalOnlyNames();
  _hooks.selectSavedOrFirstCSVRow();
  refreshAfterEventChange();
  const QString fileName = QFileInfo(path).fileName();
  const long rows = rowCount();
  log(QStringLiteral("[Orvanta][SHOOT] opened list %1 (%2 names); the list left is %3")
          .arg(fileName)
          .arg(rows)
          .arg(kept ? QStringLiteral("kept in History") : QStringLiteral("(nothing to keep)")));
  // Opening succeeds even without a target folder; the status is then neutral and asks for one.
  _hooks.setStatus(QStringLiteral("Opened “%1” — %2 name%3.%4")
                       .arg(fileName)
                       .arg(rows)
                       .arg(pl(rows), inUse.isEmpty() ? QStringLiteral(" Choose a target folder to begin.") : QString()),
                   inUse.isEmpty() ? QStringLiteral("neutral") : QStringLiteral("good"));
}
