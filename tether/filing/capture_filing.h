#pragma once
#include <QSet>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "tether/core/capture_journal.h"
#include "tether/core/capture_rename.h"
#include "tether/core/file_moves.h"
#include "tether/core/folder_state.h"
#include "tether/filing/capture_settings.h"
#include "tether/filing/filing_hooks.h"
#include "tether/filing/filing_queues.h"
#include "tether/filing/target_problems.h"

class OrvantaPreferences;

inline const QString kOrvantaOnlineCaptureSaved = QStringLiteral("OrvantaOnlineCaptureSaved");
inline const char* const kOrvantaRenameQueueLabel = "com.orvanta.tether.rename.serial";

// The system pieces filing uses; tests replace them.
struct OrvantaFilingOptions {
  orvanta::tether::FolderStateEnv env = orvanta::tether::systemFolderStateEnv();
  orvanta::tether::FileOps fileOps = orvanta::tether::systemFileOps();
  OrvantaFilingQueues queues = OrvantaFilingQueues::system();
  // Where the journal of filed frames and the card's last listing are kept
  // (empty: memory only); Application Support/Orvanta Tether by default.
  std::string journalFolder = defaultJournalFolder();
  static std::string defaultJournalFolder();
};

// Files every photo the camera worker reports: admission under a download
// root, the person's folder, the numbered move on the rename queue, and back
// on the main thread the row, its count, the preview, the status line, the
// backups and the online side.
class OrvantaCaptureFiling {
 public:
  using Options = OrvantaFilingOptions;
  OrvantaCaptureFiling(OrvantaFilingHooks hooks, OrvantaPreferences& prefs, Options options = Options());
  ~OrvantaCaptureFiling();
  OrvantaCaptureFiling(const OrvantaCaptureFiling&) = delete;
  OrvantaCaptureFiling& operator=(const OrvantaCaptureFiling&) = delete;

  OrvantaFilingHooks& hooks() { return _hooks; }
  OrvantaCaptureSettings& settings() { return _settings; }
  OrvantaTargetProblems& targetProblems() { return _targetProblems; }

  // Any thread; the work runs on the main thread.
  void handleDownloadedPath(const QString& path) { handleDownloadedPath(path, false); }
  void handleDownloadedPath(const QString& path, bool recovered);

  // The camera announced a frame (its name and size on the camera): while
  // the station was watching, while it was not (capture paused), or in a
  // connect's replay of what the camera held, a connect the station asked
  // for to take in what it held of this connection (a rescue) or any other.
  // A frame that comes in late is filed for whoever it was announced for.
  enum class Announcement { Watching, NotWatching, ConnectDrain, RescueDrain };
  void photoAnnounced(const QString& cameraName, quint64 size, Announcement when);

  // Main thread, at launch before any worker runs: what an earlier run left
  // half done. Camera-named photos lying in the target folder are filed into
  // "Recovered from camera"; our hidden temporaries (the worker's partial
  // downloads, filing's partial copies, the list file's unfinished write) are
  // removed where the photo is known to be safe elsewhere, else kept and
  // reported. writersGone: no worker of an earlier run can still be writing.
  struct LaunchSweep {
    int filed = 0;
    int removed = 0;
    QStringList kept;
  };
  LaunchSweep sweepLeftoversAtLaunch(bool writersGone, const QString& listFile);
  // Main thread, when no worker runs any more: what the last one left in the
  // target folder (a photo renamed into place but never reported, a partial
  // download) is taken up as the launch sweep takes it up.
  LaunchSweep sweepAfterWorkerStopped();

  // Main thread, at a connect: the card's listing. Returns the frames on the
  // card that never reached this station since it last saw the card.
  // They are found again at the next connect until `cardFramesTold`.
  std::vector<orvanta::tether::CardFile> cardOnlyFramesAtConnect(const std::vector<orvanta::tether::CardFile>& listing);
  // The operator's notice of them is in the field log.
  void cardFramesTold() { _journal.cardFramesTold(); }
  // Main thread: frames a connect's drain left on the card; told with them.
  void cardFramesLeftByDrain(const std::vector<orvanta::tether::CardFile>& files) { _journal.noteLeftOnCard(files); }
  const orvanta::tether::CaptureJournal& journal() const { return _journal; }

  // Main thread: finds or adds the row the photo's folder belongs to and
  // recounts it from disk.
  void markCaptureForRow(long row, const QString& savedPath);
  void markCaptureForRow(long row, const std::string& savedPath);

  // Rename queue only (it waits for the main thread).
  // pairBase: the numbered name of the frame's other file, which this one
  // takes when it is free.
  orvanta::tether::RenameOutcome renameDownloadedFile(const std::string& source, const std::string& folderName,
                                                      const std::string& target, const std::string& pairBase = {});

  // Main thread.
  void syncCapturedCountsFromDisk();
  void noteFolderWithImage(const QString& path);
  void noteFolderWithImage(const std::string& path);
  static long maxNumberedIndexInFolder(const QString& folder, const QString& prefix);

  // The rename queue, shared with test shots and folder moves.
  void renameAsync(std::function<void()> job);
  // The controller's lock over _renameQueuedPaths.
  std::recursive_mutex& controllerLock() { return _lock; }
  std::size_t renameQueuedCount();
  // No filing job is queued, running or waiting for its completion on the
  // main thread (quitting waits for this).
  bool idle() const { return _unfinished.load() == 0; }

  QSet<QString> _renameQueuedPaths;  // guarded by controllerLock()
  std::optional<std::string> _lastCaptureOrigBase;
  std::optional<std::string> _lastCaptureFolder;
  std::optional<std::string> _lastCaptureAssignedBase;
  QSet<QString> _foldersWithImages;
  std::unique_ptr<orvanta::SerialQueue> _renameSerialQueue;

 private:
  class RenameHost;
  // A photo's filing; paths and names in UTF-8.
  struct Job {
    std::string source;
    QString queued;  // the source as _renameQueuedPaths and _failedSources keep it
    std::string folderName;
    std::string target;
    long row;
    bool recovered;
    bool leftover = false;  // left unfiled by an earlier run
    std::string cameraName;  // the frame's file as the camera names it
    std::uint64_t size = 0;
    std::string pairBase;             // filed beside the frame's other file under its number
    std::vector<std::string> copies;  // filed photos of the same name and size
    // The folder of a name too long for one, cut to fit; empty when it fits.
    std::string fittedFolderName;
    std::string personName;  // the name it is filed for
  };
  // The selected row's name, the stage's holding folder or "untitled".
  QString selectedPersonName();
  // path: trimmed, as the worker reported it.
  void fileArrival(const std::string& path, bool recovered, bool leftover);
  void runJob(const Job& job);
  void completeJob(const Job& job, const orvanta::tether::RenameOutcome& outcome, const std::string& duplicateOf);
  // `leftBy` names who left the photos in the field log; `asLeftovers` tells
  // the operator of them as an earlier run's.
  LaunchSweep sweepTargetRoot(bool writersGone, bool atLaunch, const QString& leftBy, bool asLeftovers = true);
  // Capture resumes: the photos the target refused meanwhile are filed.
  void takeUpWhatThePauseLeft();
  // A worker's hidden temporary download whose bytes are safe elsewhere: in
  // a photo filed from the same camera name, or on the camera's card.
  bool temporaryIsRedundant(const QString& path) const;
  void removeRedundantTemporaries(const std::string& cameraName);
  void mainAsyncGuarded(std::function<void()> fn);

  OrvantaFilingHooks _hooks;
  OrvantaPreferences& _prefs;
  orvanta::tether::FileOps _fileOps;
  OrvantaFilingQueues _queues;
  OrvantaTargetProblems _targetProblems;
  OrvantaCaptureSettings _settings;
  std::recursive_mutex _lock;
  std::atomic<long> _jobsInFlight{0};
  std::atomic<long> _unfinished{0};  // arrival to the end of the completion
  int _leftoversPending = 0;          // main thread
  int _leftoversFiled = 0;
  orvanta::tether::CaptureJournal _journal;
  std::multiset<std::pair<std::string, std::uint64_t>> _arriving;  // main thread: camera name, size
  QStringList _keptTemporaries;  // worker temporaries a sweep found and kept
  QSet<QString> _failedSources;  // main thread: downloads whose filing failed this run
  // main thread: downloads the target refused, with whom they were for
  std::map<QString, orvanta::tether::CaptureJournal::Announced> _refusedFor;
  QSet<QString> _toldFileInTheWay;  // main thread: folder names whose file in the way the operator was told of
  std::atomic<bool> _closing{false};
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
