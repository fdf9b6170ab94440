#pragma once
// The backup facet on a manual clock, with copies the test drives: each
// blocking job waits in a list until the test runs it, and the copy it makes
// answers as the test scripted.
#include <gtest/gtest.h>

#include <QDir>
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
#include "tether/core/paths.h"
#include "base/field_log.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tests/backup/core/backup_test_util.h"

namespace backup_rig {

using orvanta::tether::MountEntry;

struct ScriptedCopy {
  int result = 0;
  std::string error;
  std::uint64_t bytes = 1'000'000;
};

struct CopyCall {
  std::string source, dest, root;
  bool firstUse = false;
  OrvantaCopyProgress* progress = nullptr;
};

inline std::string fieldLog() {
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BackupRig : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    base = QString::fromStdString(orvanta::test::makeTempDir("rig"));
    target = base + "/T";
    QDir().mkpath(target);
    media = base + "/media";
    QDir().mkpath(media);
    prefs = std::make_unique<OrvantaPreferences>(base + "/prefs.json");
    queueFolder = base + "/queues";
  }
  void TearDown() override {
    facet.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  OrvantaBackupHooks hooks() {
    OrvantaBackupHooks h;
    h.targetDir = [this] { return target; };
    h.targetBeforeBackupOnly = [this] { return targetBefore; };
    h.baseNamesSkippingDestination = [this](const QString& key) { return skipping[key]; };
    h.baseNameByStrippingTags = [this](const QString& n) {
      QString s = n;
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
    return h;
  }
  OrvantaBackupOptions options() {
    OrvantaBackupOptions o;
    o.env.removableRoots = {media.toStdString()};
    o.env.mountEntries = [this] { return mountTableReadable ? std::optional(mounts) : std::nullopt; };
    o.env.space = [](const std::string&) { return std::optional(orvanta::tether::VolumeSpace{1ull << 40, 2ull << 40}); };
    o.runBlocking = [this](std::function<void()> fn) { blocking.push_back(std::move(fn)); };
    o.toMain = [this](std::function<void()> fn) { clock.post(std::move(fn)); };
    o.copy = [this](const std::string& s, const std::string& d, const std::string& r, bool first,
                    OrvantaCopyProgress* p, std::string* e, std::uint64_t* b) {
      calls.push_back({s, d, r, first, p});
      ScriptedCopy c = script.count(s) ? script[s] : defaultCopy;
      if (realCopies && c.result == 0) {
        QDir().mkpath(QString::fromStdString(orvanta::tether::deletingLastPathComponent(d)));
        QFile::copy(QString::fromStdString(s), QString::fromStdString(d));
      }
      *e = c.error;
      *b = c.result == 0 ? c.bytes : 0;
      return c.result;
    };
    o.queueFolder = queueFolder;
    return o;
  }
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
    auto fn = std::move(blocking.front());
    blocking.pop_front();
    fn();
    clock.runReady();
    return true;
  }
  void runAllJobs() {
    while (runJob()) {
    }
  }
  QString lastStatus() const { return statuses.empty() ? QString() : statuses.back().first; }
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
  std::deque<std::function<void()>> blocking;
  std::vector<CopyCall> calls;
  std::map<std::string, ScriptedCopy> script;
  ScriptedCopy defaultCopy;
  bool realCopies = false;
  std::unique_ptr<OrvantaPreferences> prefs;
  std::unique_ptr<OrvantaBackup> facet;
};

}  // namespace backup_rig
