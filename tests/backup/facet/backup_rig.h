/*
 * Surrounds one OrvantaBackup with fakes for the window, the mount table, the network and the file
 * copy. A test sets fields of the fixture, make() builds the facet from hooks() and options(), and
 * what the facet does is recorded in other fields such as statuses, sheets and calls. Hook lambdas
 * read the fields when called, so answers may change in mid-test, but options() copies wakePort,
 * media and queueFolder, which must be set before the first make(), leg() or activeLeg().
 * Background work passes from blocking through runJob() to the clock, all on the test's thread.
 */
#pragma once
// The backup facet on a manual clock, with copies the test drives: each
// blocking job waits in a list until the test runs it, and the copy it makes
// answers as the test scripted.
#include <gtest/gtest.h>

#include <QDir>
#include <cerrno>
#include <QFile>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/core/queue_file.h"
#include "platform/folders/folders.h"
#include "tether/core/paths.h"
#include "base/field_log.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tests/backup/core/backup_test_util.h"

namespace backup_rig {

using orvanta::tether::MountEntry;

// What a fake copy reports. Result 0 is success; the tests use 1 for a copy that failed, with its
// error text, and 2 for a source that is gone. bytes reaches the facet with result 0 alone,
// otherwise 0 is reported.
struct ScriptedCopy {
  int result = 0;
  std::string error;
  std::uint64_t bytes = 1'000'000;
};

// Mounts nothing: answers as scripted, and may make the folder appear as a
// share coming back would.
struct FakeMounter : orvanta::netfs::ShareMounter {
  struct Call {
    std::string url;
    // Whether an answerer came with the call: this is how a test tells the operator's reconnect
    // from the silent one.
    bool canAsk = false;
  };
  std::vector<Call> calls;
  // A status, 0 or an errno value, and the path of the mount.
  orvanta::netfs::MountResult result;
  std::string makesFolder;  // created when the mount "succeeds"
  bool asks = false;        // asks the answerer one question
  // Stays empty while no question was asked, and also when it was asked and not answered.
  std::optional<orvanta::netfs::Login> answered;
  // The call is recorded first, so a cancelled mount counts too. A question without an answerer or
  // an answer ends in ECANCELED before the folder is made. Past that point makesFolder is created
  // whatever status result holds, so a test of a failed mount leaves it empty.
  orvanta::netfs::MountResult mount(const std::string& url, const orvanta::netfs::LoginAnswerer& answer) override {
    calls.push_back({url, static_cast<bool>(answer)});
    if (asks) {
      answered = answer ? answer(orvanta::netfs::LoginQuestion{"Password required for share photos on nas", "", "",
                                                               true, false, true})
                        : std::nullopt;
      if (!answered) return {ECANCELED, ""};
    }
    if (!makesFolder.empty()) QDir().mkpath(QString::fromStdString(makesFolder));
    return result;
  }
};

// The arguments of one copy as the facet gave them; progress is the facet's own pointer and is not
// owned here.
struct CopyCall {
  std::string source, dest, root;
  bool firstUse = false;
  OrvantaCopyProgress* progress = nullptr;
};

// Flushes first, so that lines still buffered are in the file when it is read. Returns the whole
// log so far, not just what is new; a file that cannot be opened gives an empty string.
inline std::string fieldLog() {
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BackupRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before anything can build the facet, so that its main-thread work lands on the manual
    // clock from the start.
    orvanta::setMainExecutorForTesting(&clock);
    base = QString::fromStdString(orvanta::test::makeTempDir("rig"));
    target = base + "/T";
    QDir().mkpath(target);
    media = base + "/media";
    QDir().mkpath(media);
    prefs = std::make_unique<OrvantaPreferences>(base + "/prefs.json");
    // Named but not created: a test that puts a queue file there beforehand makes the folder
    // itself.
    queueFolder = base + "/queues";
  }
  void TearDown() override {
    // The facet goes while the clock is still the main executor; the other way round its
    // destructor could meet an executor already taken away.
    facet.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  OrvantaBackupHooks hooks() {
    OrvantaBackupHooks h;
    h.targetDir = [this] { return target; };
    h.targetBeforeBackupOnly = [this] { return targetBefore; };
    // A key without an entry yields an empty list, as operator[] adds one.
    h.baseNamesSkippingDestination = [this](const QString& key) { return skipping[key]; };
    h.baseNameByStrippingTags = [this](const QString& n) {
      QString s = n;
      // Each tag is tried once, in list order. With tags "_A", "_B" the name "x_A_B" becomes
      // "x_A"; with "_B", "_A" it becomes "x".
      for (const QString& t : tags)
        if (s.endsWith(t)) s.chop(t.size());
      return s;
    };
    h.syncViewActive = [this] { return syncView; };
    h.refreshSyncTabData = [this] { ++syncRefreshes; };
    h.backupFormatPref = [this] { return format; };
    h.folderMovesInFlight = [this] { return folderMoves; };
    h.setStatus = [this](const QString& t, const QString& k) { statuses.push_back({t, k}); };
    h.updatePathLabels = [this] { ++pathLabelRefreshes; };
    h.layoutUI = [this] { ++layouts; };
    h.refreshReadyStatusIfIdle = [this] { ++readyRefreshes; };
    h.showAlert = [this](const QString& t, const QString& m) { alerts.push_back({t, m}); };
    // Recorded without buttons, which sets it apart from a sheet that runSheet put up for an
    // answer.
    h.showSheet = [this](const QString& t, const QString& m) { sheets.push_back({t, m, {}}); };
    // Answers at once with sheetAnswer, so a test sets that before the step that asks.
    h.runSheet = [this](const QString& t, const QString& m, const QStringList& b, long) {
      sheets.push_back({t, m, b});
      return sheetAnswer;
    };
    h.chooseFolder = [this](const QString& title, const QString& m) {
      chooserTitles << title;
      chooserMessages << m;
      return chosenFolder;
    };
    h.revealInFileManager = [this](const QString& p) { revealed << p; };
    h.showLegMenu = [this](long leg, const std::vector<OrvantaMenuEntry>& e) {
      menuLeg = leg;
      menuEntries = e;
    };
    h.askLogin = [this](const orvanta::netfs::LoginQuestion& q) {
      loginQuestions.push_back(q);
      return loginAnswer;
    };
    h.showBackupCard = [this](long leg, const OrvantaBackupCardView& v) { cards[leg] = v; };
    h.showBackupMenu = [this](const OrvantaBackupMenuView& v) { menu = v; };
    h.showBackupSettings = [this](long leg, const OrvantaBackupSettingsView& v) { settingsRows[leg] = v; };
    h.targetWritableState = [this] { return targetWritable; };
    h.targetDirState = [this] { return targetState; };
    // Writes the same fields the two hooks above read, so the facet gets back the states it set
    // last.
    h.setTargetStates = [this](int w, int st) {
      targetWritable = w;
      targetState = st;
    };
    h.clearTargetUnavailHandled = [this] { ++targetUnavailCleared; };
    h.handleTargetUnavailable = [this](int st) { targetUnavailable.push_back(st); };
    h.clearTargetUnavailableAndResume = [this] { ++targetResumed; };
    h.favoritesDir = [this] { return favorites; };
    return h;
  }
  OrvantaBackupOptions options() {
    OrvantaBackupOptions o;
    o.env.removableRoots = {media.toStdString()};
    o.env.mountEntries = [this] {
      if (onMountRead) onMountRead();
      // An unreadable table is nullopt, not an empty list: the facet has to tell "unknown" from
      // "nothing mounted".
      return mountTableReadable ? std::optional(mounts) : std::nullopt;
    };
    o.env.space = [this](const std::string& p) {
      return spaceFor ? spaceFor(p) : std::optional(orvanta::tether::VolumeSpace{1ull << 40, 2ull << 40});
    };
    // Only stored here; nothing runs until the test calls runJob() or runAllJobs().
    o.runBlocking = [this](std::function<void()> fn) { blocking.push_back(std::move(fn)); };
    o.toMain = [this](std::function<void()> fn) { clock.post(std::move(fn)); };
    o.copy = [this](const std::string& s, const std::string& d, const std::string& r, bool first,
                    OrvantaCopyProgress* p, std::string* e, std::uint64_t* b) {
      calls.push_back({s, d, r, first, p});
      // An entry is not used up: the same source gets the same answer on every attempt until the
      // test changes the script.
      ScriptedCopy c = script.count(s) ? script[s] : defaultCopy;
      // Files appear in the backup only with realCopies set and a scripted success. QFile::copy
      // does not replace a file that exists.
      if (realCopies && c.result == 0) {
        QDir().mkpath(QString::fromStdString(orvanta::tether::deletingLastPathComponent(d)));
        QFile::copy(QString::fromStdString(s), QString::fromStdString(d));
      }
      *e = c.error;
      *b = c.result == 0 ? c.bytes : 0;
      return c.result;
    };
    o.queueFolder = queueFolder;
    // Both kinds of job share one list, so they run in the order in which they were handed over.
    o.runBlockingUser = o.runBlocking;
    // Runs in place: jobs already run on the test's thread, and waiting there for the clock would
    // never end, since the same thread drives it.
    o.toMainAndWait = [](std::function<void()> fn) { fn(); };
    o.net.arpTablePath = (base + "/arp").toStdString();
    o.net.arpWaitSeconds = 0;
    // Every host name that is not empty leads to the loopback address, so no lookup leaves the
    // machine.
    o.net.resolveIPv4 = [](const std::string& h) -> std::optional<std::string> {
      if (h.empty()) return std::nullopt;
      return std::string("127.0.0.1");
    };
    o.net.wakeTarget = orvanta::backup::Endpoint{"127.0.0.1", wakePort};
    // Passed by address, so a test may assign a new FakeMounter to the field without building the
    // facet again.
    o.mounter = &mounter;
    o.wakeWaitSeconds = 0;
    return o;
  }
  // Builds the facet on first use, legs included. After facet.reset() the next call builds another
  // over the same preferences and queue folder, much as a new launch would find them.
  OrvantaBackup& make() {
    if (!facet) {
      facet = std::make_unique<OrvantaBackup>(hooks(), *prefs, options());
      facet->ensureBackupLegs();
    }
    return *facet;
  }
  OrvantaBackupLeg& leg(long i) { return make().legForIndex(i); }
  // An active leg on a folder of the local disk.
  OrvantaBackupLeg& activeLeg(long i, const QString& folderName) {
    OrvantaBackupLeg& l = leg(i);
    l.dir = base + "/" + folderName;
    QDir().mkpath(l.dir);
    l.on = l.enabled = true;
    l.writableState = 1;  // checked already: no folder check joins the jobs
    // Without these flags the leg counts as not having read its files, and a save would leave the
    // queue file untouched.
    l.queueLoaded = l.drainLoaded = true;  // as the launch leaves it
    return l;
  }
  QString photo(const QString& rel, const std::string& bytes = "jpeg") {
    const QString p = target + "/" + rel;
    QDir().mkpath(QFileInfo(p).absolutePath());
    backup_test::writeFile(p.toStdString(), bytes);
    return p;
  }
  // Runs the oldest waiting blocking job (a copy or a relocation), then
  // delivers what it posted to the main thread.
  bool runJob() {
    if (blocking.empty()) return false;
    // Taken off the list before it runs, because a job or what it posts may add further jobs.
    auto fn = std::move(blocking.front());
    blocking.pop_front();
    fn();
    clock.runReady();
    return true;
  }
  // Also runs the jobs that earlier ones add, until the list is empty. Work that is due later on
  // the clock stays there until the test advances it.
  void runAllJobs() {
    while (runJob()) {
    }
  }
  QString lastStatus() const { return statuses.empty() ? QString() : statuses.back().first; }
  // Reads the file on the disk, not the leg's queue in memory, so it shows what has really been
  // saved.
  QStringList queueFile(long i) {
    QStringList out;
    for (const auto& p : orvanta::backup::readQueueFile(make().backupQueuePathForLeg(leg(i)).toStdString()))
      out << QString::fromStdString(p);
    return out;
  }

  orvanta::ManualExecutor clock;
  QString base, target, targetBefore, media, queueFolder;
  QString format = "both";
  QStringList tags;
  std::map<QString, QStringList> skipping;
  bool syncView = false;
  int syncRefreshes = 0;
  long folderMoves = 0;
  int pathLabelRefreshes = 0;
  std::vector<std::pair<QString, QString>> statuses;
  std::vector<MountEntry> mounts{{"/", "ext4", "/dev/vda"}};
  bool mountTableReadable = true;
  std::function<void()> onMountRead;  // any thread
  std::deque<std::function<void()>> blocking;
  std::vector<CopyCall> calls;
  std::map<std::string, ScriptedCopy> script;
  ScriptedCopy defaultCopy;
  bool realCopies = false;
  int layouts = 0, readyRefreshes = 0;
  struct Sheet {
    QString title, message;
    QStringList buttons;
  };
  std::vector<std::pair<QString, QString>> alerts;
  std::vector<Sheet> sheets;
  long sheetAnswer = 1000;
  QString chosenFolder;
  QStringList chooserTitles, chooserMessages, revealed;
  long menuLeg = 0;
  std::vector<OrvantaMenuEntry> menuEntries;
  std::vector<orvanta::netfs::LoginQuestion> loginQuestions;
  // Empty stands for a log-in window closed without an answer.
  std::optional<orvanta::netfs::Login> loginAnswer;
  std::map<long, OrvantaBackupCardView> cards;
  OrvantaBackupMenuView menu;
  std::map<long, OrvantaBackupSettingsView> settingsRows;
  int targetWritable = 0, targetState = 0, targetUnavailCleared = 0, targetResumed = 0;
  std::vector<int> targetUnavailable;
  QString favorites;
  int wakePort = 9;  // a test that listens for the packet sets its port
  FakeMounter mounter;
  std::function<std::optional<orvanta::tether::VolumeSpace>(const std::string&)> spaceFor;
  std::unique_ptr<OrvantaPreferences> prefs;
  // Declared last and so destroyed first: it holds references to prefs, the mounter and, through
  // the lambdas, the fields above.
  std::unique_ptr<OrvantaBackup> facet;
};

}  // namespace backup_rig
