// Test-shot mode: frames that go to the preview only, never to the event.
#include <QFileInfo>
#include <QUuid>
#include <mutex>
#include <unistd.h>

#include "base/qt/qt_text.h"
#include "platform/mainloop/main_queue.h"
#include "tether/core/test_shots.h"
#include "tether/filing/capture_filing.h"
#include "tether/station/station.h"

namespace {
const char* plural(long n) { return n == 1 ? "" : "s"; }
}  // namespace

QString OrvantaTetherStation::testShotRoot() const { return std_to_ns(orvanta::tether::testShotRoot()); }

// The folder name is chosen once and kept in _testShotDir until removeTestShotFolder clears it, so
// the shots in between share one folder. It joins the process id and eight characters of a UUID,
// for example "4711-1a2b3c4d". An empty result means the root was refused, and callers have to
// handle it.
QString OrvantaTetherStation::testShotFolder() {
  if (_testShotDir.isEmpty())
    _testShotDir = testShotRoot() + QStringLiteral("/%1-%2").arg(static_cast<long>(::getpid())).arg(
                                        QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
  // A root that is not our own private folder is never written into.
  if (!orvanta::tether::ensurePrivateFolder(ns_to_std(testShotRoot())).empty()) return {};
  orvanta::tether::ensurePrivateFolder(ns_to_std(_testShotDir));
  return _testShotDir;
}

// Asking for the mode that is already set does nothing, so a repeated "on" does not reset the
// count. The flag changes before the hooks run, so a hook that reads it sees the new mode.
void OrvantaTetherStation::setTestShotMode(bool on, const QString& reason) {
  if (on == _testShotMode) return;
  _testShotMode = on;
  if (on) {
    _testShotCount = 0;
    _hooks.clearRowSelection();
    _hooks.syncNoteFieldToSelection();
    _hooks.updatePathLabels();
    _hooks.refreshCounterDisplayForSelection();
    const QString folder = testShotFolder();
    log(QStringLiteral("[Orvanta][TEST] on (%1): camera photos go to the preview and %2 only — no name, no count, no "
                       "backup, no upload")
            .arg(reason, folder));
    status(QStringLiteral("TEST MODE — shots are not saved to the event. Click a name to end it."), "busy");
  } else {
    // The count is read here, not cleared. It goes back to 0 at the next switch to on.
    log(QString::asprintf("[Orvanta][TEST] off (%s) after %ld test shot%s", reason.toUtf8().constData(),
                          static_cast<long>(_testShotCount), plural(static_cast<long>(_testShotCount))));
    const std::optional<QString> name = _hooks.selectedRowFileName();
    status(name ? QStringLiteral("Test mode off — photos file to %1.").arg(*name)
                : QStringLiteral("Test mode off — select a name to file photos."),
           "neutral");
  }
  _hooks.refreshPauseButtons();
  layoutTestShotBanner();
}

// Moves one camera file into the test folder on the filing queue, then reports on the main queue.
// Without a filing object nothing happens and the file stays where it is.
void OrvantaTetherStation::fileTestShot(const QString& source) {
  if (!_filing) return;
  {
    // Check and insert happen under one lock, so a path reported twice while its move is still
    // waiting is queued once.
    std::lock_guard<std::recursive_mutex> lock(_filing->controllerLock());
    if (_filing->_renameQueuedPaths.contains(source)) return;
    _filing->_renameQueuedPaths.insert(source);
  }
  // Resolved before the job is queued, so the job works on its own copy of the path and never
  // touches _testShotDir.
  const QString folder = testShotFolder();
  OrvantaCaptureFiling* filing = _filing;
  std::weak_ptr<int> alive = _alive;
  // Behind every photo queued before it.
  filing->renameAsync([this, alive, filing, source, folder] {
    const QString name = QFileInfo(source).fileName();
    QString dest;
    // This failure text stands when the folder came back empty, because the move is then not
    // tried.
    orvanta::tether::TestShotMove moved{false, "no private test folder"};
    if (!folder.isEmpty()) {
      dest = std_to_ns(orvanta::tether::testShotDestination(ns_to_std(folder), ns_to_std(name)));
      moved = orvanta::tether::moveTestShot(ns_to_std(source), ns_to_std(dest));
    }
    {
      // The path is released whether the move worked or not, so a later report of the same file
      // can be queued again.
      std::lock_guard<std::recursive_mutex> lock(filing->controllerLock());
      filing->_renameQueuedPaths.remove(source);
    }
    // The count, the log and the status line are changed on the main queue, not in the filing job.
    orvanta::mainAsync([this, alive, name, dest, moved] {
      // The station may be gone by the time this runs, so the token is tested before any member is
      // used.
      if (!alive.lock()) return;
      if (moved.ok) {
        ++_testShotCount;
        const QString destName = QFileInfo(dest).fileName();
        log(QStringLiteral("[Orvanta][TEST] test shot %1: %2 -> preview only (%3)")
                .arg(static_cast<long>(_testShotCount))
                .arg(name, destName));
        scheduleLatestCapturePreviewAtPath(dest);
        status(QStringLiteral("TEST MODE — %1 is in the preview only, not saved to the event.").arg(destName), "busy");
        return;
      }
      log(QStringLiteral("[Orvanta][TEST] test shot %1 could not be moved to the temp folder (%2) — left where it "
                         "landed")
              .arg(name, moved.error.empty() ? QStringLiteral("?") : std_to_ns(moved.error)));
      status(QStringLiteral("Test shot %1 could not be moved to the test folder — it is still in the Target Folder.")
                 .arg(name),
             "error");
    });
  });
}

// Folder names start with the id of the process that made them, so the sweep gets this process's
// id and a check for which processes still run.
long OrvantaTetherStation::sweepStaleTestShotFolders() {
  const long removed = orvanta::tether::sweepStaleTestShotFolders(ns_to_std(testShotRoot()), static_cast<long>(::getpid()),
                                                                  _hooks.processRuns);
  if (removed > 0)
    log(QString::asprintf("[Orvanta][TEST] removed %ld temp folder%s left by an earlier run", removed, plural(removed)));
  return removed;
}

void OrvantaTetherStation::removeTestShotFolder() {
  if (!_testShotDir.isEmpty()) {
    // The path is copied before the member is cleared. A later testShotFolder call then picks a
    // new name instead of returning the removed folder.
    const std::string dir = ns_to_std(_testShotDir);
    _testShotDir.clear();
    long entries = 0;
    if (orvanta::tether::removeFolderTree(dir, &entries))
      log(QString::asprintf("[Orvanta][TEST] temp folder removed (%ld file%s)", entries, plural(entries)));
  }
  // The root is shared with other runs, so it goes only when nothing is left in it. This is tried
  // even if this run never made a folder.
  orvanta::tether::removeFolderIfEmpty(ns_to_std(testShotRoot()));
}
