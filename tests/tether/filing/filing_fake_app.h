/*
 * Stands in for the application and its queues so that filing can be tested on one thread without
 * a window or a camera. Filing reads and changes the fake's plain fields through the hooks, and a
 * test sets those fields beforehand and inspects the recorded calls afterwards. Work that filing
 * posts stays in lists until the test calls drain() or fireLater(), so the test decides when each
 * step happens. Both structs hand out lambdas that hold their address, so they must stay in place
 * and outlive the filing that uses them.
 */
#pragma once
#include <QDir>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "tether/core/folder_state.h"
#include "tether/core/photo_formats.h"
#include "tether/filing/filing_hooks.h"
#include "tether/filing/filing_queues.h"

// The rest of the application as filing sees it: rows, selection, target,
// suffix tags, status line, sheets and the worker, all recorded for checks.
struct FilingFakeApp {
  QString target;
  QStringList roots;
  // Cell 0 holds the name and cell 2 the captured count as text; a row may be shorter, and the
  // hooks check for that.
  std::vector<QStringList> rows;
  long selected = -1;
  long tableSelected = -1;  // model row of the table's selection; -1: none
  QStringList suffixes;     // known tag suffixes
  QStringList enabledSuffixes;
  QString counter = "1";
  QString startNumber;
  bool watching = true;
  bool testShot = false;
  bool connected = false;
  QString fileType;
  bool stageHolding = false;
  QString holdingName;
  long recovered = 0;
  int sheetAnswer = -1;  // -1: the last (dismiss) button
  std::vector<orvanta::tether::ContinueLeg> legs;
  bool chipsBefore = false;

  struct Status {
    QString text, kind;
  };
  std::vector<Status> statuses;
  std::vector<std::pair<QString, QString>> alerts;
  std::vector<std::pair<QString, QStringList>> sheets;
  QStringList sentLines, testShots, previews, backups, warnings;
  int gridSaves = 0, reloads = 0, selectFolderCalls = 0, targetChanges = 0, autoWatch = 0, saveModeChanges = 0;
  QString cardTitle, cardColour, cardTooltip;

  // Passes repeat until one removes nothing, so the order of the suffixes does not matter. With
  // "_A" and "_B" known, "Anna_A_B" loses "_B" in the first pass and "_A" in the second. An empty
  // suffix is skipped because every name ends with it and the loop would never stop. A name made
  // up of tags alone comes back empty.
  QString strip(QString name) const {
    for (bool again = true; again;) {
      again = false;
      for (const QString& s : suffixes)
        if (!s.isEmpty() && name.endsWith(s)) {
          name.chop(s.size());
          again = true;
        }
    }
    return name;
  }

  OrvantaFilingHooks hooks() {
    OrvantaFilingHooks h;
    h.targetDir = [this] { return target; };
    h.setTargetDir = [this](const QString& t) { target = t; };
    h.selectedQueueItemName = [this]() -> QString {
      // Reading the name also changes state: with selected 0 and tableSelected 2, selected is 2
      // afterwards. A row set through setSelectedRow is therefore overridden at the next read
      // while the table has a selection.
      if (tableSelected >= 0) selected = tableSelected;
      if (selected < 0 || selected >= long(rows.size()) || rows[selected].isEmpty() || rows[selected][0].isEmpty())
        return {};
      return std_to_ns(sanitize_filename(ns_to_std(rows[selected][0])));
    };
    h.suffixedFolderNameFor = [this](const QString& n) {
      QString base = strip(n);
      // A name that is nothing but tags would strip to an empty folder name, so it is kept whole.
      // Otherwise old tags are dropped first, and the enabled ones replace them instead of piling
      // up.
      if (base.isEmpty()) base = n;
      return base + enabledSuffixes.join(QString());
    };
    h.baseNameByStrippingTags = [this](const QString& n) { return strip(n); };
    h.tableSelectedModelRow = [this] { return tableSelected; };
    h.selectedRow = [this] { return selected; };
    h.setSelectedRow = [this](long r) { selected = r; };
    h.rowCount = [this] { return long(rows.size()); };
    h.rowFileName = [this](long r) -> std::optional<QString> {
      if (r < 0 || r >= long(rows.size()) || rows[r].isEmpty()) return std::nullopt;
      return rows[r][0];
    };
    // The position must lie between 0 and the row count. Neither selection index moves with the
    // insertion, so a row selected below it needs its index raised by the caller.
    h.insertRow = [this](long at, const QStringList& cells) { rows.insert(rows.begin() + at, cells); };
    h.capturedForModelRow = [this](long r) -> long {
      if (r < 0 || r >= long(rows.size()) || rows[r].size() < 3) return 0;
      return rows[r][2].toLong();
    };
    h.setCapturedForModelRow = [this](long count, long r) {
      if (r < 0 || r >= long(rows.size())) return;
      while (rows[r].size() < 3) rows[r] << QString();
      rows[r][2] = QString::number(count < 0 ? 0 : count);
    };
    h.foldersForRowName = [this](const QString& name) {
      QStringList out;
      // An empty target would make QDir list the current directory.
      if (target.isEmpty() || name.isEmpty()) return out;
      for (const QString& e : QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (e == name || strip(e) == name) out << target + "/" + e;
      return out;
    };
    h.hasRowTagChips = [this] { return chipsBefore; };
    h.clearRowTagChips = [this] { chipsBefore = false; };
    h.saveGridToDisk = [this] { ++gridSaves; };
    h.reloadTable = [this] { ++reloads; };
    h.selectFolder = [this] { ++selectFolderCalls; };
    h.targetFolderDidChange = [this] { ++targetChanges; };
    h.setStatus = [this](const QString& t, const QString& k) { statuses.push_back({t, k}); };
    h.showAlert = [this](const QString& t, const QString& m) { alerts.push_back({t, m}); };
    h.runSheetWithTitle = [this](const QString& title, const QString& message, const QStringList& buttons, int) {
      sheets.push_back({title + "\n" + message, buttons});
      // Buttons are numbered from 1000, so a sheet with three buttons is dismissed with 1002. A
      // set sheetAnswer is returned unchanged, so a test that picks the first button stores 1000,
      // not 0.
      return sheetAnswer >= 0 ? sheetAnswer : 1000 + int(buttons.size()) - 1;
    };
    h.flashCounterWarning = [this](const QString& t, const QString&) { warnings << t; };
    h.counterText = [this] { return counter; };
    h.setCounterText = [this](const QString& t) { counter = t; };
    h.startNumberText = [this] { return startNumber; };
    h.setStartNumberText = [this](const QString& t) { startNumber = t; };
    h.hasCounterCardTitle = [] { return true; };
    h.setCounterCardTitle = [this](const QString& t, const QString& c, const QString& tip) {
      cardTitle = t;
      cardColour = c;
      cardTooltip = tip;
    };
    h.workerDownloadRoots = [this] { return roots; };
    h.watching = [this] { return watching; };
    h.stopWatching = [this] { watching = false; };
    h.sendWorkerLine = [this](const QString& l) { sentLines << l; };
    h.updateAutoWatch = [this] { ++autoWatch; };
    h.saveModeChanged = [this] { ++saveModeChanges; };
    h.cameraConnected = [this] { return connected; };
    h.cameraFileType = [this] { return fileType; };
    // Returns the count after the increment: the first call gives 1.
    h.incrementRecoveredThisConnect = [this] { return ++recovered; };
    h.testShotMode = [this] { return testShot; };
    h.fileTestShot = [this](const QString& p) { testShots << p; };
    h.scheduleLatestCapturePreviewAtPath = [this](const QString& p) { previews << p; };
    h.stageHolding = [this] { return stageHolding; };
    h.stageHoldingFolderName = [this] { return stageHolding ? holdingName : QString(); };
    h.backupSavedFile = [this](const QString& p) { backups << p; };
    h.backupLegs = [this] { return legs; };
    return h;
  }

  QString lastStatus() const { return statuses.empty() ? QString() : statuses.back().text; }
};

// Queues the test runs by hand on its own thread: the rename queue and the
// main queue are two lists; a synchronous hop runs inline.
struct ManualFilingQueues {
  std::deque<std::function<void()>> rename, main;
  std::vector<std::pair<double, std::function<void()>>> later;  // delayed main-thread calls
  // Runs the delayed calls that were waiting (not those they post).
  void fireLater() {
    // The list is taken out first because a call may post another delayed one, which would disturb
    // the loop and belongs to the next round. The delays are ignored, and calls run in the order
    // they were posted.
    auto due = std::move(later);
    later.clear();
    for (auto& [seconds, fn] : due) fn();
  }
  OrvantaFilingQueues queues() {
    OrvantaFilingQueues q;
    q.mainAsync = [this](std::function<void()> fn) { main.push_back(std::move(fn)); };
    q.mainAfter = [this](double seconds, std::function<void()> fn) { later.emplace_back(seconds, std::move(fn)); };
    // Runs in place: queueing the work and waiting for it would never return, as this same thread
    // empties the queue.
    q.mainSync = [](std::function<void()> fn) { fn(); };
    q.isMainThread = [] { return true; };
    q.renameAsync = [this](std::function<void()> fn) { rename.push_back(std::move(fn)); };
    return q;
  }
  // Runs everything queued, the rename queue first, until both are empty.
  void drain() {
    // The outer loop is needed because each queue can feed the other: a rename task that posts
    // main work, which posts another rename, runs as rename, main, rename. Delayed calls are left
    // for fireLater(), and a task that keeps posting itself would never let this end.
    while (!rename.empty() || !main.empty()) {
      while (!rename.empty()) {
        // Taken off the queue before it runs, so a nested drain() cannot run it twice.
        auto fn = std::move(rename.front());
        rename.pop_front();
        fn();
      }
      while (!main.empty()) {
        auto fn = std::move(main.front());
        main.pop_front();
        fn();
      }
    }
  }
};
