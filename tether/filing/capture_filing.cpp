#include "tether/filing/capture_filing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/person_folder.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/grid_store.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

using namespace orvanta::tether;

namespace {

QString cleaned(const QString& name) { return std_to_ns(sanitize_filename(ns_to_std(name))); }
std::optional<std::string> opt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The file and its folder entry flushed to the disk.
bool durable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced && syncFolder(deletingLastPathComponent(path)) == 0;
}

}  // namespace

std::string OrvantaFilingOptions::defaultJournalFolder() {
  return orvanta::folders::applicationSupport() + "/Orvanta Tether";
}

OrvantaFilingQueues OrvantaFilingQueues::system() {
  OrvantaFilingQueues q;
  q.mainAsync = [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); };
  q.mainSync = [](std::function<void()> fn) { orvanta::mainSync(std::move(fn)); };
  q.isMainThread = [] { return orvanta::isMainThread(); };
  q.mainAfter = [](double seconds, std::function<void()> fn) { orvanta::mainAfter(seconds, std::move(fn)); };
  return q;
}

// The file operation's view of the application: each main-thread question
// is one synchronous hop.
class OrvantaCaptureFiling::RenameHost : public CaptureRenameHost {
 public:
  RenameHost(OrvantaCaptureFiling& f, std::optional<std::string> target, std::string pairBase, const std::string& source)
      : _f(f),
        _target(std::move(target)),
        _pairBase(std::move(pairBase)),
        _cameraName(cameraNameOfDownload(lastPathComponent(source))),
        _extension(captureExtension(source)),
        _size(static_cast<std::uint64_t>(std::max<long long>(fileSize(source), 0))) {}

  std::uint64_t freeLaptopBytes() override {
    // The volume the photo is written to: the target it was taken for.
    return orvanta::tether::freeLaptopBytes(_target, _f._targetProblems.env());
  }
  int stateOfDirectory(const std::optional<std::string>& t) override {
    return orvanta::tether::stateOfDirectory(t, _f._targetProblems.env());
  }
  bool previousTargetHoldsFile(const std::string& file, const std::string& folder) override {
    return _f._targetProblems.previousTargetHoldsFile(std_to_ns(file), std_to_ns(folder));
  }
  bool targetIsCurrent(const std::optional<std::string>& t) override {
    bool current = true;
    _f._queues.mainSync([&] { current = !t || std_to_ns(*t) == _f._hooks.targetDir(); });
    return current;
  }
  void postTargetUnavailable(int state) override {
    _f.mainAsyncGuarded([f = &_f, state] { f->_targetProblems.handleTargetUnavailable(state); });
  }
  NumberingInputs numberingInputs() override {
    NumberingInputs in;
    _f._queues.mainSync([&] { in = numberingOnMain(); });
    return in;
  }
  std::optional<std::string> pairNameFor(const std::string& stem, const std::string& folder) override {
    if (!_pairBase.empty()) return _pairBase;
    std::optional<std::string> out;
    _f._queues.mainSync([&] { out = pairOnMain(stem, folder); });
    return out;
  }
  FrameInputs frameInputs(const std::string& stem, const std::string& folder) override {
    FrameInputs in;
    _f._queues.mainSync([&] {
      in.numbering = numberingOnMain();
      in.pair = _pairBase.empty() ? pairOnMain(stem, folder) : std::optional<std::string>(_pairBase);
    });
    return in;
  }
  void advanceCounter(bool perFolder, const std::string& stem, const std::string& folder, const std::string& base,
                      long used) override {
    _f._queues.mainSync([&] {
      const long next = nextImageNumber(used);
      const bool wrapped = used >= kMaxImageNumber;
      const long before = static_cast<long>(integerValue(ns_to_std(_f._hooks.counterText())));
      const bool moves = perFolder || wrapped || before < next;
      // Journaled before the move: a station stopped right after it still
      // knows the photo (a partner for its frame's other file, a copy), and
      // the counter it moves on, which the preferences get at the next save
      // of the paths (no preferences write for every photo).
      _f._journal.noteFiled(_cameraName, _size, appendingPathComponent(folder, base + "." + _extension),
                            moves ? std::optional(std::pair(before, next)) : std::nullopt);
      _f._lastCaptureOrigBase = stem;
      _f._lastCaptureFolder = folder;
      _f._lastCaptureAssignedBase = base;
      if (moves) _f._hooks.setCounterText(QString::number(next));
      if (wrapped)
        _f._hooks.flashCounterWarning(QStringLiteral("Image number reached 99999 — reset to 1"),
                                      QStringLiteral("⚠ Reset to 1"));
    });
  }

 private:
  NumberingInputs numberingOnMain() const {
    return {_f._settings.perFolderNumbering(), counterNumberFromText(ns_to_std(_f._hooks.counterText()))};
  }
  std::optional<std::string> pairOnMain(const std::string& stem, const std::string& folder) const {
    if (stem.empty()) return std::nullopt;
    if (_f._lastCaptureOrigBase && stem == *_f._lastCaptureOrigBase &&
        folder == _f._lastCaptureFolder.value_or(std::string()) && _f._lastCaptureAssignedBase)
      return *_f._lastCaptureAssignedBase;
    // The last capture may be another photo since (one the camera still held,
    // a leftover, or the station started anew between the frame's files): the
    // frame's other file filed lately in this folder.
    constexpr std::size_t kLatelyFiled = 50;
    if (auto partner = _f._journal.partnerOf(_cameraName, kLatelyFiled);
        partner && standardizePath(deletingLastPathComponent(partner->path)) == standardizePath(folder))
      return deletingPathExtension(lastPathComponent(partner->path));
    return std::nullopt;
  }

  OrvantaCaptureFiling& _f;
  std::optional<std::string> _target;
  std::string _pairBase;
  std::string _cameraName, _extension;
  std::uint64_t _size;
};

OrvantaCaptureFiling::OrvantaCaptureFiling(OrvantaFilingHooks hooks, OrvantaPreferences& prefs, Options options)
    : _hooks(std::move(hooks)),
      _prefs(prefs),
      _fileOps(std::move(options.fileOps)),
      _queues(std::move(options.queues)),
      _targetProblems(_hooks, _prefs, std::move(options.env),
                      [this](std::function<void()> fn) { mainAsyncGuarded(std::move(fn)); }, _queues.mainAfter),
      _settings(_hooks, _prefs),
      _journal(std::move(options.journalFolder)) {
  _hooks.fillDefaults();
  _targetProblems.onResume = [this] { takeUpWhatThePauseLeft(); };
  _journal.open();
  if (!_queues.renameAsync) _renameSerialQueue = std::make_unique<orvanta::SerialQueue>(kOrvantaRenameQueueLabel);
}

OrvantaCaptureFiling::~OrvantaCaptureFiling() {
  _closing = true;
  // Jobs still running may wait on the main thread; serve them until done.
  if (_renameSerialQueue && _queues.isMainThread() && QCoreApplication::instance())
    while (_jobsInFlight.load() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  _renameSerialQueue.reset();
}

void OrvantaCaptureFiling::mainAsyncGuarded(std::function<void()> fn) {
  std::weak_ptr<int> alive = _alive;
  _queues.mainAsync([this, alive, fn = std::move(fn)] {
    if (alive.expired() || _closing) return;
    fn();
  });
}

void OrvantaCaptureFiling::renameAsync(std::function<void()> job) {
  if (_queues.renameAsync)
    _queues.renameAsync(std::move(job));
  else
    _renameSerialQueue->async(std::move(job));
}

std::size_t OrvantaCaptureFiling::renameQueuedCount() {
  std::lock_guard<std::recursive_mutex> lock(_lock);
  return static_cast<std::size_t>(_renameQueuedPaths.size());
}

long OrvantaCaptureFiling::maxNumberedIndexInFolder(const QString& folder, const QString& prefix) {
  return orvanta::tether::maxNumberedIndexInFolder(ns_to_std(folder),
                                                   prefix.isNull() ? std::nullopt : std::optional(ns_to_std(prefix)));
}

QString OrvantaCaptureFiling::selectedPersonName() {
  QString name = _hooks.selectedQueueItemName();
  if (name.isEmpty()) {
    if (_hooks.stageHolding()) name = _hooks.stageHoldingFolderName();
    if (name.isEmpty()) name = QStringLiteral("untitled");
  }
  return name;
}

void OrvantaCaptureFiling::photoAnnounced(const QString& cameraName, quint64 size, Announcement when) {
  if (!_queues.isMainThread()) {
    mainAsyncGuarded([this, cameraName, size, when] { photoAnnounced(cameraName, size, when); });
    return;
  }
  const std::string name = ns_to_std(cameraName);
  if (name.empty()) return;
  const bool known = _journal.announcedFor(name, size).has_value();
  CaptureJournal::Announced frame;
  frame.cameraName = name;
  frame.size = size;
  switch (when) {
    case Announcement::ConnectDrain:
      // Held from before this connect: nobody's, unless it was announced before.
      if (!known) _journal.noteAnnounced(std::move(frame));
      return;
    case Announcement::RescueDrain:
      // The station was taking this camera's frames until it asked for what
      // the camera held: one it never saw was shot since, for whoever is
      // selected now.
      if (known) return;
      break;
    case Announcement::Watching:
    case Announcement::NotWatching:
      break;
  }
  // A test shot that cannot come in now is nobody's when it does.
  if (_hooks.testShotMode()) return;
  const QString person = selectedPersonName();
  frame.name = ns_to_std(person);
  frame.folderName = ns_to_std(cleaned(_hooks.suffixedFolderNameFor(person)));
  frame.row = _hooks.tableSelectedModelRow();
  if (frame.row < 0) frame.row = _hooks.selectedRow();
  frame.couldFile = when != Announcement::NotWatching;
  _journal.noteAnnounced(std::move(frame));
}

// The photo's path is UTF-8 from here on, as the cores take it; the
// application's Qt side is handed it once it is filed.
void OrvantaCaptureFiling::handleDownloadedPath(const QString& rawPath, bool recovered) {
  fileArrival(ns_to_std(NSTrim(rawPath)), recovered, false);
}

void OrvantaCaptureFiling::fileArrival(const std::string& trimmed, bool recovered, bool leftover) {
  if (!_queues.isMainThread()) {
    mainAsyncGuarded([this, trimmed, recovered, leftover] { fileArrival(trimmed, recovered, leftover); });
    return;
  }
  if (trimmed.empty()) return;
  const std::string path = standardizePath(trimmed);

  std::vector<std::string> roots;
  for (const QString& root : _hooks.workerDownloadRoots()) roots.push_back(ns_to_std(root));
  if (roots.empty()) {
    const QString target = _hooks.targetDir();
    if (!target.isEmpty()) roots.push_back(standardizePath(ns_to_std(target)));
  }
  bool admitted = false;
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    const std::string prefix = root.back() == '/' ? root : root + '/';
    if (path.starts_with(prefix)) {
      admitted = true;
      break;
    }
  }
  if (!admitted) {
    orvanta_field_logf("[Orvanta] Refusing DOWNLOADED path outside every known download root: {}", path);
    _hooks.setStatus(QStringLiteral("Ignored a photo event outside the target folder."), QStringLiteral("error"));
    return;
  }

  // The frame the file belongs to, as the camera's card lists it.
  const std::string cameraName = cameraNameOfDownload(lastPathComponent(path));
  const long long size = fileSize(path);
  const std::uint64_t bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;

  if (!recovered && _hooks.testShotMode()) {
    // The station had it: the card's copy is no frame that never arrived.
    _journal.noteFiled(cameraName, bytes, path);
    _journal.settleAnnounced(cameraName, bytes);
    _hooks.fileTestShot(std_to_ns(path));
    return;
  }

  // The rename queue's paths are kept as the test shots and photo moves that
  // share the queue keep theirs.
  const QString queued = std_to_ns(path);
  {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (_renameQueuedPaths.contains(queued)) return;
    _renameQueuedPaths.insert(queued);
  }

  // A frame that comes in late is filed for the person it was announced
  // for, as it would have been had it come in then: one the camera held
  // while the target could not take it, one a stopped worker or station
  // left, one the target refused. Only a frame the station never saw
  // announced is a recovered photo.
  std::optional<CaptureJournal::Announced> person;
  if (auto a = _journal.announcedFor(cameraName, bytes); a && !a->name.empty() && (recovered || !a->couldFile))
    person = std::move(a);
  else if (auto it = _refusedFor.find(queued); recovered && it != _refusedFor.end())
    person = it->second;
  const bool forPerson = person.has_value();
  if (forPerson) recovered = false;
  QString name = forPerson ? std_to_ns(person->name) : selectedPersonName();
  QString folderName = forPerson ? std_to_ns(person->folderName)
                                 : cleaned(recovered ? QStringLiteral("Recovered from camera")
                                                     : _hooks.suffixedFolderNameFor(name));
  const QString target = _hooks.targetDir();
  // The other file of a frame cut in two by a stop goes beside the one filed
  // already, under its number, rather than to the recovered photos.
  std::string pairBase, partnerName;
  if (recovered && !target.isEmpty()) {
    if (auto partner = _journal.partnerOf(cameraName)) {
      const std::string folder = deletingLastPathComponent(partner->path);
      const std::string base = deletingPathExtension(lastPathComponent(partner->path));
      const std::string beside = appendingPathComponent(folder, base + "." + captureExtension(path));
      if (standardizePath(deletingLastPathComponent(folder)) == standardizePath(ns_to_std(target)) && !base.empty() &&
          !fileExists(beside)) {
        folderName = std_to_ns(lastPathComponent(folder));
        pairBase = base;
        partnerName = lastPathComponent(partner->path);
      }
    }
  }
  orvanta_field_logf("[Orvanta][CAMERA] photo {} {} -> {}{}",
                     recovered ? "recovered" : forPerson ? "announced earlier" : "arrived", lastPathComponent(path),
                     ns_to_std(folderName), pairBase.empty() ? std::string() : " beside " + partnerName);

  long row = forPerson ? person->row : _hooks.tableSelectedModelRow();
  if (row < 0 && !forPerson) row = _hooks.selectedRow();

  // A name too long for a folder with a photo's number and a temporary name
  // beside it: its cut form, tags kept after it (tags changed since its
  // announcement: the whole name).
  QString fittedFolderName;
  if (!recovered && pairBase.empty() && (!forPerson || folderName == cleaned(_hooks.suffixedFolderNameFor(name)))) {
    const QString fitted = cleaned(_hooks.suffixedFolderNameFor(std_to_ns(orvanta_fitted_folder_name(ns_to_std(name)))));
    if (fitted != folderName) fittedFolderName = fitted;
  }

  Job job{path,  queued, ns_to_std(folderName), ns_to_std(target), row, recovered, leftover, cameraName,
          bytes, pairBase, {}, ns_to_std(fittedFolderName), ns_to_std(name)};
  if (bytes > 0) job.copies = _journal.filedCopiesOf(cameraName, bytes);
  _arriving.insert({cameraName, bytes});
  if (leftover) ++_leftoversPending;
  ++_jobsInFlight;
  ++_unfinished;
  renameAsync([this, job] { runJob(job); });
}

orvanta::tether::RenameOutcome OrvantaCaptureFiling::renameDownloadedFile(const std::string& source,
                                                                         const std::string& folderName,
                                                                         const std::string& target,
                                                                         const std::string& pairBase) {
  RenameHost host(*this, opt(target), pairBase, source);
  return orvanta::tether::renameDownloadedFile(source, folderName, opt(target), host, _fileOps);
}

void OrvantaCaptureFiling::runJob(const Job& job) {
  RenameOutcome outcome;
  std::string duplicateOf;
  if (!_closing) {
    // The camera offered a frame again that is filed already: the same bytes
    // are not filed a second time.
    const std::string& source = job.source;
    for (const std::string& filed : job.copies) {
      if (fileSize(filed) != fileSize(source) || !fileIsPrefixOf(source, filed) || !durable(filed)) continue;
      if (::unlink(source.c_str()) == 0) {
        duplicateOf = filed;
        break;
      }
    }
    if (duplicateOf.empty()) {
      // The whole name is kept where a folder of it holds the person's photos already.
      const bool whole = job.fittedFolderName.empty() || job.target.empty() ||
                         isFolder(job.target + '/' + job.folderName);
      outcome = renameDownloadedFile(job.source, whole ? job.folderName : job.fittedFolderName, job.target,
                                     job.pairBase);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _renameQueuedPaths.remove(job.queued);
  }
  mainAsyncGuarded([this, job, outcome, duplicateOf] {
    completeJob(job, outcome, duplicateOf);
    --_unfinished;
  });
  --_jobsInFlight;
}

void OrvantaCaptureFiling::completeJob(const Job& job, const RenameOutcome& outcome, const std::string& duplicateOf) {
  if (auto it = _arriving.find({job.cameraName, job.size}); it != _arriving.end()) _arriving.erase(it);
  if (!duplicateOf.empty())
    orvanta_field_logf("[Orvanta][CAMERA] {} is filed already as {}: the second copy was not kept", job.cameraName,
                       duplicateOf);
  if (outcome.path || !duplicateOf.empty()) {
    _journal.settleAnnounced(job.cameraName, job.size, outcome.path.has_value());
    _refusedFor.erase(job.queued);
  }
  if (outcome.path) {
    // What the rest of the application takes the filed photo by.
    const QString saved = std_to_ns(*outcome.path);
    _journal.noteFiled(job.cameraName, job.size, *outcome.path);
    removeRedundantTemporaries(job.cameraName);
    const QString folder = std_to_ns(outcome.folderName);
    if (outcome.fileInTheWay)
      orvanta_field_log(QStringLiteral("[Orvanta][CAMERA] a file named \"%1\" lies where the folder would be: %2 is "
                                       "filed beside it in \"%3\"")
                            .arg(std_to_ns(*outcome.fileInTheWay), std_to_ns(lastPathComponent(*outcome.path)), folder));
    else if (!job.fittedFolderName.empty() && outcome.folderName == job.fittedFolderName)
      orvanta_field_log(QStringLiteral("[Orvanta][CAMERA] the name is too long for a folder: %1 is filed in \"%2\"")
                            .arg(std_to_ns(lastPathComponent(*outcome.path)), folder));
    markCaptureForRow(job.row, *outcome.path);
    noteFolderWithImage(*outcome.path);
    _hooks.scheduleLatestCapturePreviewAtPath(saved);
    if (job.leftover && job.recovered) {
      if (job.pairBase.empty()) ++_leftoversFiled;
    } else if (job.recovered && job.pairBase.empty()) {
      const long count = _hooks.incrementRecoveredThisConnect();
      _hooks.setStatus(QStringLiteral("Recovered %1 photo%2 the camera was still holding. They are in \"%3\": move "
                                      "them to the right name.")
                           .arg(count)
                           .arg(count == 1 ? QString() : QStringLiteral("s"), folder),
                       QStringLiteral("error"));
    } else if (outcome.fileInTheWay) {
      const QString inTheWay = std_to_ns(*outcome.fileInTheWay);
      _hooks.setStatus(QStringLiteral("Saved: %1 — a file named \"%2\" lies where its folder would be, so it is in "
                                      "\"%3\".")
                           .arg(std_to_ns(lastPathComponent(*outcome.path)), inTheWay, folder),
                       QStringLiteral("warn"));
      // The status line moves on with the next message: the notice waits
      // for the operator, once per name.
      if (!_toldFileInTheWay.contains(inTheWay)) {
        _toldFileInTheWay.insert(inTheWay);
        _hooks.showAlert(QStringLiteral("A File Is Where a Folder Should Be"),
                         QStringLiteral("A file named \"%1\" lies in the Target Folder where the folder \"%1\" would "
                                        "be, so the photos for \"%1\" are filed beside it in \"%2\". While the file "
                                        "is there, \"%2\" counts as that folder: the list counts its photos for "
                                        "\"%1\", and the backups and Orvanta Media take them as the photos of "
                                        "\"%1\".\n\nOnce the file is moved away, new photos go to \"%1\" again and "
                                        "\"%2\" is a folder of its own: move its photos into \"%1\" then.")
                             .arg(inTheWay, folder));
      }
    } else if (!job.fittedFolderName.empty() && outcome.folderName == job.fittedFolderName) {
      _hooks.setStatus(QStringLiteral("Saved: %1 — the name is too long for a folder, so it is in \"%2\".")
                           .arg(std_to_ns(lastPathComponent(*outcome.path)), folder),
                       QStringLiteral("warn"));
    } else {
      _hooks.setStatus(QStringLiteral("Saved: %1").arg(std_to_ns(lastPathComponent(*outcome.path))),
                       _hooks.watching() ? QStringLiteral("watching") : QStringLiteral("good"));
    }
    _hooks.updateStorageLabel();
    _hooks.scheduleReadyStatusRefresh();
    _hooks.backupSavedFile(saved);
    OrvantaNotificationCenter::defaultCenter().post(kOrvantaOnlineCaptureSaved, QVariantMap{{"path", saved}});
  }
  if (job.leftover && --_leftoversPending == 0) {
    if (_leftoversFiled > 0 && !outcome.error)
      _hooks.setStatus(QStringLiteral("%1 photo%2 an earlier run left unfiled %3 now in \"Recovered from camera\".")
                           .arg(_leftoversFiled)
                           .arg(_leftoversFiled == 1 ? QString() : QStringLiteral("s"),
                                _leftoversFiled == 1 ? QStringLiteral("is") : QStringLiteral("are")),
                       QStringLiteral("warn"));
    _leftoversFiled = 0;
  }
  if (outcome.path || !duplicateOf.empty()) return;
  _failedSources.insert(job.queued);
  // Taken up again when the target takes photos: still for that person.
  if (!job.recovered) {
    CaptureJournal::Announced refused;
    refused.cameraName = job.cameraName;
    refused.size = job.size;
    refused.name = job.personName;
    refused.folderName = job.folderName;
    refused.row = job.row;
    _refusedFor[job.queued] = std::move(refused);
  }
  if (outcome.error) {
    const QString error = std_to_ns(*outcome.error);
    orvanta_field_logf("[Orvanta][CAMERA] could not file {}: {}", lastPathComponent(job.source), *outcome.error);
    _hooks.showAlert(QStringLiteral("Write Error"), error);
    _hooks.setStatus(error, QStringLiteral("error"));
  }
}

namespace {

bool allDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Names the camera gives (four letters or digits and a four-digit number,
// IMG_0001, _MG_1234), the worker's fall-back capture_<time> and its numbered
// form for a taken name, "IMG_0001 (2)".
bool isCameraName(const QString& name) {
  if (name.startsWith(u'.') || !isImageFileName(ns_to_std(name))) return false;
  QString stem = name.left(name.lastIndexOf(u'.'));
  if (stem.endsWith(u')')) {
    const qsizetype open = stem.lastIndexOf(QStringLiteral(" ("));
    if (open < 0 || !allDigits(stem.mid(open + 2, stem.size() - open - 3))) return false;
    stem = stem.left(open);
  }
  if (stem.startsWith(QStringLiteral("capture_"))) return allDigits(stem.mid(8));
  if (stem.size() != 8 || !allDigits(stem.right(4))) return false;
  for (QChar c : stem.left(4))
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_') return false;
  return true;
}

// The worker's partial download: ".IMG_0001.orvanta_tmp_<id>_<ticks>.JPG".
bool isWorkerTemporary(const QString& name) {
  return name.startsWith(u'.') && name.contains(QStringLiteral(".orvanta_tmp_"));
}

// Filing's partial copy: ".Anna_0002.JPG.orvanta-<8 letters or digits>".
bool isCopyTemporary(const QString& name) {
  const qsizetype at = name.lastIndexOf(QStringLiteral(".orvanta-"));
  if (!name.startsWith(u'.') || at < 0 || name.size() - at - 9 != 8) return false;
  for (QChar c : name.mid(at + 9))
    if (!(c.isLetterOrNumber() && c.unicode() < 128)) return false;
  return true;
}

// The names in a folder that begin with "." and are not folders, in name order.
std::vector<std::string> hiddenFileNames(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.' || e->d_type == DT_DIR) continue;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (e->d_type == DT_UNKNOWN && ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

bool OrvantaCaptureFiling::temporaryIsRedundant(const QString& path) const {
  const auto name = cameraNameOfWorkerTemporary(std::string_view(ns_to_std(QFileInfo(path).fileName())));
  if (!name) return false;
  const long long size = fileSize(ns_to_std(path));
  if (size < 0) return false;
  if (size == 0) return true;  // holds nothing
  if (_journal.cardHolds(*name, static_cast<std::uint64_t>(size))) return true;
  for (const std::string& filed : _journal.filedPathsOf(*name))
    if (fileIsPrefixOf(ns_to_std(path), filed)) return true;
  return false;
}

void OrvantaCaptureFiling::removeRedundantTemporaries(const std::string& cameraName) {
  for (qsizetype i = 0; i < _keptTemporaries.size();) {
    const QString path = _keptTemporaries[i];
    const auto name = cameraNameOfWorkerTemporary(std::string_view(ns_to_std(QFileInfo(path).fileName())));
    if (!cameraName.empty() && name != cameraName) {
      ++i;
      continue;
    }
    if (!QFileInfo::exists(path)) {
      _keptTemporaries.removeAt(i);
      continue;
    }
    if (temporaryIsRedundant(path) && QFile::remove(path)) {
      orvanta_field_log(QStringLiteral("[Orvanta][CAMERA] removed the unfinished download %1: its photo is safe "
                                       "elsewhere")
                            .arg(QFileInfo(path).fileName()));
      _keptTemporaries.removeAt(i);
      continue;
    }
    ++i;
  }
}

OrvantaCaptureFiling::LaunchSweep OrvantaCaptureFiling::sweepTargetRoot(bool writersGone, bool atLaunch,
                                                                          const QString& leftBy, bool asLeftovers) {
  LaunchSweep sweep;
  QStringList leftovers, newlyKept;
  const QString target = _hooks.targetDir();
  if (target.isEmpty() || !QFileInfo(target).isDir()) return sweep;
  const QDir root(target);
  for (const QFileInfo& e : root.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    if (isWorkerTemporary(e.fileName())) {
      // A partial download's frame is still with the camera, but a whole one
      // may be the only copy: only what is safe elsewhere goes.
      if (writersGone && temporaryIsRedundant(e.filePath()) && QFile::remove(e.filePath())) {
        ++sweep.removed;
        continue;
      }
      sweep.kept << e.filePath();
      if (!writersGone) continue;
      if (!_keptTemporaries.contains(e.filePath())) {
        _keptTemporaries << e.filePath();
        newlyKept << e.filePath();
      }
    } else if (isCameraName(e.fileName()) && e.size() > 0 && (atLaunch || !_failedSources.contains(e.filePath()))) {
      leftovers << e.filePath();
    }
  }
  const QString tag = atLaunch ? QStringLiteral("[Orvanta][LAUNCH]") : QStringLiteral("[Orvanta][CAMERA]");
  if (!newlyKept.isEmpty())
    orvanta_field_log(QStringLiteral("%1 kept %2 unfinished download%3 until its photo is filed or seen on the "
                                     "camera's card: %4")
                          .arg(tag)
                          .arg(newlyKept.size())
                          .arg(newlyKept.size() == 1 ? QString() : QStringLiteral("s"), newlyKept.join(", ")));
  sweep.filed = static_cast<int>(leftovers.size());
  if (sweep.filed > 0)
    orvanta_field_log(QStringLiteral("%1 %2 photo%3 %4 left unfiled in the target folder: filing into \"Recovered "
                                     "from camera\"")
                          .arg(tag)
                          .arg(sweep.filed)
                          .arg(sweep.filed == 1 ? QString() : QStringLiteral("s"), leftBy));
  for (const QString& path : leftovers) fileArrival(ns_to_std(NSTrim(path)), true, asLeftovers);
  return sweep;
}

void OrvantaCaptureFiling::takeUpWhatThePauseLeft() {
  // Their filing failed because of the folder, which takes photos again; a
  // worker may still be writing, so its unfinished downloads stay.
  _failedSources.clear();
  sweepTargetRoot(false, false, QStringLiteral("the Target Folder's pause"), false);
}

OrvantaCaptureFiling::LaunchSweep OrvantaCaptureFiling::sweepAfterWorkerStopped() {
  LaunchSweep sweep = sweepTargetRoot(true, false, QStringLiteral("the stopped camera worker"));
  if (sweep.removed > 0)
    orvanta_field_log(QStringLiteral("[Orvanta][CAMERA] removed %1 unfinished download%2 the stopped camera worker "
                                     "left (what they held is safe elsewhere)")
                          .arg(sweep.removed)
                          .arg(sweep.removed == 1 ? QString() : QStringLiteral("s")));
  return sweep;
}

std::vector<CardFile> OrvantaCaptureFiling::cardOnlyFramesAtConnect(const std::vector<CardFile>& listing) {
  std::vector<CardFile> out = _journal.cardOnlyAtConnect(listing, _arriving);
  removeRedundantTemporaries({});
  return out;
}

OrvantaCaptureFiling::LaunchSweep OrvantaCaptureFiling::sweepLeftoversAtLaunch(bool writersGone,
                                                                               const QString& listFile) {
  LaunchSweep sweep;
  QStringList told;  // kept files the status line names
  auto removeTemporary = [&](const QString& path, bool safe) {
    if (safe && writersGone && QFile::remove(path)) {
      ++sweep.removed;
    } else {
      sweep.kept << path;
      told << path;
    }
  };
  // The list file is written beside itself and renamed into place: with the
  // file there, its unfinished write holds nothing else.
  const QString listWriting = listFile + QString::fromUtf8(kOrvantaGridWritingSuffix.data(),
                                                           qsizetype(kOrvantaGridWritingSuffix.size()));
  if (!listFile.isEmpty() && QFileInfo(listWriting).isFile())
    removeTemporary(listWriting, QFileInfo(listFile).isFile());

  const QString target = _hooks.targetDir();
  if (!target.isEmpty() && QFileInfo(target).isDir()) {
    // A copy is renamed into place before its source is removed, so a partial
    // copy's source is still where it was.
    // Only hidden names can be one, so a person's photos are not looked at
    // one by one.
    const QDir root(target);
    for (const QFileInfo& folder : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
      for (const std::string& name : hiddenFileNames(ns_to_std(folder.filePath())))
        if (const QString n = std_to_ns(name); isCopyTemporary(n)) removeTemporary(folder.filePath() + u'/' + n, true);
  }
  if (!told.isEmpty()) {
    orvanta_field_log(QStringLiteral("[Orvanta][LAUNCH] kept %1 temporary file%2 an earlier run left: %3")
                          .arg(told.size())
                          .arg(told.size() == 1 ? QString() : QStringLiteral("s"), told.join(", ")));
    _hooks.setStatus(QStringLiteral("Kept %1 unfinished file%2 an earlier run left: %3")
                         .arg(told.size())
                         .arg(told.size() == 1 ? QString() : QStringLiteral("s"), told.first()),
                     QStringLiteral("warn"));
  }
  const LaunchSweep root = sweepTargetRoot(writersGone, true, QStringLiteral("an earlier run"));
  sweep.filed = root.filed;
  sweep.removed += root.removed;
  sweep.kept << root.kept;
  if (sweep.removed > 0)
    orvanta_field_log(QStringLiteral("[Orvanta][LAUNCH] removed %1 unfinished temporary file%2 of an earlier run "
                                     "(what they held is safe elsewhere)")
                          .arg(sweep.removed)
                          .arg(sweep.removed == 1 ? QString() : QStringLiteral("s")));
  return sweep;
}

void OrvantaCaptureFiling::markCaptureForRow(long row, const QString& savedPath) {
  markCaptureForRow(row, ns_to_std(savedPath));
}

void OrvantaCaptureFiling::markCaptureForRow(long row, const std::string& savedPath) {
  const std::string folderPath = deletingLastPathComponent(savedPath);
  const QString folder = std_to_ns(lastPathComponent(folderPath));
  bool inPlace = false;
  if (!folder.isEmpty() && folderPath != "/") {
    // A folder beside a file lying where a person's folder would be is theirs.
    const QString owner =
        std_to_ns(orvanta_folder_owner(deletingLastPathComponent(folderPath), lastPathComponent(folderPath)));
    QString base = _hooks.baseNameByStrippingTags(owner);
    if (base.isEmpty()) base = owner;
    auto keyOf = [&](long r) -> std::optional<QString> {
      if (r < 0 || r >= _hooks.rowCount()) return std::nullopt;
      auto name = _hooks.rowFileName(r);
      if (!name) return std::nullopt;
      const QString clean = cleaned(*name);
      const QString stripped = _hooks.baseNameByStrippingTags(clean);
      return stripped.isEmpty() ? clean : stripped;
    };
    // A name too long for a folder owns the folder of its cut form.
    auto owns = [&](long r) {
      const auto key = keyOf(r);
      return key && (*key == base || std_to_ns(orvanta_fitted_folder_name(ns_to_std(*key))) == base);
    };
    long hit = -1;
    bool inserted = false;
    if (owns(row)) {
      hit = row;
    } else {
      for (long r = 0, n = _hooks.rowCount(); r < n; ++r)
        if (owns(r)) {
          hit = r;
          break;
        }
    }
    if (hit < 0) {
      const long count = _hooks.rowCount();
      const long at = row >= 0 && row < count ? row + 1 : count;
      _hooks.insertRow(at, {base, QString(), QStringLiteral("0"), QString()});
      const long selected = _hooks.selectedRow();
      if (selected >= at) _hooks.setSelectedRow(selected + 1);
      hit = at;
      inserted = true;
    }
    const QString name = cleaned(_hooks.rowFileName(hit).value_or(base));
    long total = 0;
    for (const QString& f : _hooks.foldersForRowName(name)) total += _hooks.photoCountInFolder(f);
    _hooks.setCapturedForModelRow(total, hit);
    _hooks.refreshTagChipsForRowSan(name);
    // A photo for a row the table has: only that row is drawn again.
    inPlace = !inserted && _hooks.showRowInPlace(hit);
  }
  _hooks.saveGridToDisk();
  if (!inPlace) {
    _hooks.applySearchFilter();
    _hooks.selectModelRowIfVisible(_hooks.selectedRow(), false);
  }
  _hooks.updatePathLabels();
}

void OrvantaCaptureFiling::syncCapturedCountsFromDisk() {
  if (_hooks.targetDir().isEmpty() || _hooks.rowCount() == 0) return;
  bool changed = _hooks.hasRowTagChips();
  _hooks.clearRowTagChips();
  for (long r = 0, n = _hooks.rowCount(); r < n; ++r) {
    auto fileName = _hooks.rowFileName(r);
    if (!fileName) continue;
    const QString name = cleaned(*fileName);
    long total = 0;
    for (const QString& f : _hooks.foldersForRowName(name)) total += _hooks.photoCountInFolder(f);
    if (_hooks.refreshTagChipsForRowSan(name)) changed = true;
    if (total != _hooks.capturedForModelRow(r)) {
      _hooks.setCapturedForModelRow(total, r);
      changed = true;
    }
  }
  if (changed) {
    _hooks.saveGridToDisk();
    _hooks.reloadTable();
  }
}

void OrvantaCaptureFiling::noteFolderWithImage(const QString& path) { noteFolderWithImage(ns_to_std(path)); }

void OrvantaCaptureFiling::noteFolderWithImage(const std::string& path) {
  const QString folder = std_to_ns(deletingLastPathComponent(path));
  if (folder.isEmpty() || _foldersWithImages.contains(folder)) return;
  _foldersWithImages.insert(folder);
  _hooks.updatePathLabels();
}
