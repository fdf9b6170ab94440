#pragma once
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "backup/core/backup_copy.h"
#include "platform/mainloop/default_mode_timer.h"


using OrvantaCopyProgress = orvanta::backup::CopyProgress;

// The photos among queued paths as the list and the sheets count them: a RAW
// file with its JPEG beside it is one photo (a queue holds each file).
long orvantaPhotosAmong(const QStringList& paths);

// One backup destination: its configuration, its queue of pending copies,
// the state of its copy engine, its health as last seen, and the handles of
// the views that show it. Exactly two exist for the whole run; every field is
// main-thread state except the progress records' counters.
class OrvantaBackupLeg {
 public:
  OrvantaBackupLeg(long index, QString label) : index(index), label(std::move(label)) {}
  OrvantaBackupLeg(const OrvantaBackupLeg&) = delete;
  OrvantaBackupLeg& operator=(const OrvantaBackupLeg&) = delete;

  // Configuration.
  long index;
  QString label;
  QString dir;  // empty: none
  bool on = false;
  bool enabled = false;

  // Queue and copy engine.
  QStringList queue;               // oldest first, no path twice
  QMap<QString, QString> drain;    // source path -> earlier backup folder
  std::optional<double> drainHoldUntil;
  bool queueSaveScheduled = false;
  // The queue file was read this run (or set aside as damaged): until then it
  // is never written over.
  bool queueLoaded = false;
  bool unreadQueueLogged = false;
  bool drainLoaded = false;  // the same for the drain in the preferences
  // The missing-files check: wanted once per launch and when the folder comes
  // back; scans of this leg running now.
  bool missingScanDue = false;
  long missingScans = 0;
  bool busy = false;
  bool slow = false;
  long opGen = 0;
  std::shared_ptr<OrvantaCopyProgress> inflight;
  std::shared_ptr<OrvantaCopyProgress> orphan;
  std::optional<double> stallUntil;
  std::vector<std::shared_ptr<OrvantaCopyProgress>> helpers;
  long lanes = 0;
  QString lanesDir;
  std::optional<double> helperHoldUntil;
  QSet<QString> sweptDirs;
  long batchDone = 0;
  long batchTotal = 0;
  double bps = 0;
  std::unique_ptr<orvanta::DefaultModeTimer> timer;  // the 20 s retry timer; none when not armed
  long mirrorBusy = 0;

  // Health.
  bool offline = false;
  QString offlineReason;
  QString offlineDetail;
  bool warnedThisSession = false;
  bool unavailHandled = false;
  long writableState = 0;
  long dirState = 0;
  quint64 freeBytes = 0;
  quint64 totalBytes = 0;
  QString mountProblem;
  QString mountProblemDetail;
  bool reconnecting = false;
  long reconnectGen = 0;
  std::optional<double> lastRecovery;
  bool shareInfoCaptured = false;

  // The leg's controls (pause, reconnect, Settings and Open buttons), by
  // identity, for the controls that carry no tag.
  std::vector<const void*> controls;

  // Derived values.
  bool first() const { return index == 1; }
  QString keyDir() const { return first() ? "OrvantaBackupDir" : "OrvantaBackup2Dir"; }
  QString keyOn() const { return first() ? "OrvantaBackupOn" : "OrvantaBackup2On"; }
  QString keyEnabled() const { return first() ? "OrvantaBackupEnabled" : "OrvantaBackup2Enabled"; }
  QString keyMAC() const { return first() ? "OrvantaBackupMAC" : "OrvantaBackup2MAC"; }
  QString keyHost() const { return first() ? "OrvantaBackupHost" : "OrvantaBackup2Host"; }
  QString keyShareURL() const { return first() ? "OrvantaBackupShareURL" : "OrvantaBackup2ShareURL"; }
  QString keyDrain() const { return first() ? "OrvantaBackupDrain" : "OrvantaBackup2Drain"; }
  QString queueFileName() const { return first() ? "backup_queue.plist" : "backup2_queue.plist"; }
  QString skipToken() const { return QStringLiteral("b%1").arg(index); }
  QString shortName() const;
  // Counted again only once the queue changed: the cards, the menu and
  // Settings ask after every copy, and a drive away for an hour leaves
  // thousands of files queued. The copy kept makes any change to the queue
  // detach from it.
  long waitingPhotos() const {
    if (!queue.isSharedWith(countedQueue_)) {
      countedQueue_ = queue;
      countedPhotos_ = orvantaPhotosAmong(queue);
    }
    return countedPhotos_;
  }
  bool configured() const { return !dir.isEmpty(); }
  bool active() const { return on && enabled && !dir.isEmpty(); }
  bool showsCard() const { return on && (first() || !dir.isEmpty()); }

 private:
  mutable QStringList countedQueue_;  // the queue as waitingPhotos() last counted it
  mutable long countedPhotos_ = 0;
};
