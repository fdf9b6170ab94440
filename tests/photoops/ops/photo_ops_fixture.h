/*
 * Gives each test a fresh OrvantaPhotoOps whose hooks are lambdas over plain members of the
 * fixture: a test sets inputs such as target, root, selected and answers before a call, then reads
 * what was recorded in lists such as statuses, steps and sheets. Three queues hold work back:
 * renameQueue, background (when deferBackground is set) and clock, the main queue. Background work
 * may post to the main queue, so a test drains background first and then calls clock.runReady().
 */
#pragma once
// Photo operations over a list model, a target folder on disk, a right pane
// and a menu bar of their own, with the copy run in place and its reports
// on a manual main queue.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/qt/qt_text.h"
#include "list/core/list_model.h"
#include "list/display/row_selection.h"
#include "photoops/ops/photo_ops.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "sandbox_home.h"
#include "tether/core/folder_rename.h"

// Has to stay in the global namespace beside QString: gtest finds PrintTo by argument-dependent
// lookup, and would otherwise print a string in failures as a list of characters.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace orvanta::test {

// One recorded runSheet call. accessory is the pointer as handed over, neither owned nor kept
// alive by this record.
struct Sheet {
  QString title, message;
  QStringList buttons;
  long destructive;
  QWidget* accessory;
};

class PhotoOpsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before ops is built, so that anything it posts to the main queue already lands on
    // clock.
    orvanta::setMainExecutorForTesting(&clock);
    dir = QString::fromStdString(makeTempDir("ops"));
    target = dir + "/Pictures/Gala";
    std::filesystem::create_directories(ns_to_std(target));
    pane.resize(640, 700);
    window.resize(900, 700);
    buildMenus();
    // posted also receives "backup …" entries from the backupSavedFile hook, so a test can check
    // the order of backups and notifications. After such an entry the indexes of posted and
    // payloads no longer match.
    center.addObserver(QString(), this, [this](const OrvantaNotification& n) {
      posted << n.name;
      payloads.push_back(n.userInfo);
    });

    OrvantaPhotoOpsHooks h;
    h.setStatus = [this](const QString& text, const QString& kind) { statuses << kind + ": " + text; };
    h.showAlert = [this](const QString& title, const QString& message) { alerts << title + " | " + message; };
    h.runSheet = [this](const QString& title, const QString& message, const QStringList& buttons, long destructive,
                        QWidget* accessory) {
      sheets.push_back({title, message, buttons, destructive, accessory});
      // The sheet is recorded before the callback runs, and the callback gets a reference into the
      // vector. Opening another sheet from inside it may reallocate sheets and leave that
      // reference dangling.
      if (onSheet) onSheet(sheets.back());
      // Answers are used first in, first out: {1000, 1001} gives 1000 to the first sheet and 1001
      // to the second. With none left the result is 1001, which the re-send tests use for Cancel.
      return answers.empty() ? 1001L : long(answers.takeFirst());
    };
    h.fieldLog = [this](const QString& m) { logs << m; };
    h.chooseImportRoot = [this](const QString&, const QString&) { return root; };
    h.mainWindow = [this] { return &window; };
    h.rangeBarParent = [this] { return &pane; };
    h.mainMenuBar = [this] { return &bar; };
    h.holdWindowButtons = [this](bool held) { buttonsHeld = held; };
    h.targetDir = [this] { return target; };
    // The explicit long& matters: without it the lambda would return a copy, and a row written
    // through the hook would never reach selected.
    h.selectedRow = [this]() -> long& { return selected; };
    h.saveGridToDisk = [this] { ++gridSaves; };
    h.applySearchFilter = [this] { steps << "applySearchFilter"; };
    h.reloadTable = [this] { steps << "reloadTable"; };
    h.selectModelRowIfVisible = [this](long row, bool) { steps << QString("select %1").arg(row); };
    h.afterRowMutationSelect = [this](long row) {
      selected = row;
      steps << QString("afterRowMutationSelect %1").arg(row);
    };
    h.foldersForRowName = [this](const QString& name) {
      QStringList out;
      for (const auto& f : orvantaFoldersForRowName(ns_to_std(target), ns_to_std(name),
                                                    [this](std::string_view n, std::set<std::string>* c) {
                                                      return list.orvantaBaseName(n, c);
                                                    }))
        out << std_to_ns(f);
      return out;
    };
    h.previewSelectedRowFolder = [this] { steps << "previewSelectedRowFolder"; };
    h.clearPreview = [this] {
      shown.clear();
      steps << "clearPreview";
    };
    h.previewImagePaths = [this] { return &previewPaths; };
    h.previewIndex = [this] { return &previewIndex; };
    h.currentPreviewPath = [this] { return shown; };
    h.showPreviewPath = [this](const QString& path, bool refresh) {
      shown = path;
      EXPECT_FALSE(refresh);
    };
    h.importJumpBy = [this](long step) {
      // Clamps to the list: with 40 paths, 30 + 50 stops at 39 and 30 − 50 at 0. With no paths the
      // index becomes 0, and value() then yields an empty string instead of reading out of range.
      previewIndex = std::max(0L, std::min(previewIndex + step, long(previewPaths.size()) - 1));
      shown = previewPaths.value(previewIndex);
      // Comes after the index and the shown path are set, so that the tile borders are worked out
      // for the new photo.
      ops->updateRangeBarControls();
    };
    h.markCaptureForRow = [this](long row, const QString& path) { marked << QString("%1 %2").arg(row).arg(path); };
    h.noteFolderWithImage = [this](const QString& path) { steps << "noteFolderWithImage " + path; };
    h.syncCapturedCountsFromDisk = [this] { steps << "syncCapturedCountsFromDisk"; };
    h.rescanOutputFolders = [this] { steps << "rescanOutputFolders"; };
    h.updateAutoWatch = [this] { steps << "updateAutoWatch"; };
    h.perFolderNumbering = [this] { return perFolder; };
    h.counterText = [this] { return counter; };
    h.setCounterText = [this](const QString& t) { counter = t; };
    h.renameAsync = [this](std::function<void()> job) { renameQueue.push_back(std::move(job)); };
    h.addRenameQueuedToken = [this](const QString& t) { tokens << t; };
    h.removeRenameQueuedToken = [this](const QString& t) { tokens.removeAll(t); };
    h.carryOutOperation = [](const orvanta::tether::OperationJournal& plan) {
      return orvanta::tether::carryOutOperationJournal(plan);
    };
    h.backupSavedFile = [this](const QString& p) {
      backups << p;
      posted << "backup " + p;
    };
    h.relocateBackupForPairs = [this](const OrvantaRelocationPairs& p, std::function<void()> mirrored) {
      relocated.push_back(p);
      // Runs at once, as if the backup had been moved already. The check is needed because calling
      // an empty std::function throws.
      if (mirrored) mirrored();
    };
    h.processBackupQueue = [this] { steps << "processBackupQueue"; };
    h.anyBackupLegActive = [this] { return legActive; };
    h.runInBackground = [this](std::function<void()> fn) {
      // When not deferred, the job finishes inside the hook call, but what it posts to the main
      // queue still waits for clock.
      if (deferBackground)
        background.push_back(std::move(fn));
      else
        fn();
    };
    h.toMain = [this](std::function<void()> fn) { clock.post(std::move(fn)); };
    h.markThumbnailForPath = [this](const QString& path) {
      decoded << path;
      // The path is stored in the image's text, so a test can tell which file a tile's image came
      // from. The width differs per decode as well: 11 for the first, 12 for the second.
      QImage img(10 + int(decoded.size()), 8, QImage::Format_RGB32);
      img.setText("path", path);
      return img;
    };
    ops = std::make_unique<OrvantaPhotoOps>(h, list, center);
  }
  void TearDown() override {
    // Destroyed here and not with the fixture: members declared after ops, such as steps and
    // statuses, die before it, and its hooks still point at them. The executor is taken off
    // afterwards, while clock still exists.
    ops.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  void buildMenus() {
    for (const char* title : {"Edit", "List", "Camera", "Backup"}) {
      QMenu* m = bar.addMenu(QString::fromLatin1(title));
      m->addAction(QString::fromLatin1(title) + " item");
      if (QString(title) == "Camera") m->addAction("Import Folders…");
    }
  }
  // The title must be one that is on the bar, such as those from buildMenus(), because the item
  // found is dereferenced without a check.
  QMenu* menu(const char* title) const { return orvanta::menu::topLevelItem(&bar, title)->menu(); }

  static void touch(const QString& path, const std::string& bytes = "jpeg") {
    std::filesystem::create_directories(std::filesystem::path(ns_to_std(path)).parent_path());
    // Replaces an existing file, and the temporary stream closes at the end of the statement, so
    // the full size is on disk on return. The default content is 4 bytes long, which counts where
    // copies are compared by size.
    std::ofstream(ns_to_std(path), std::ios::binary) << bytes;
  }
  // A card folder with photos named IMG_0001.JPG … and anything else given.
  QString card(const QString& folder, int photos, const QStringList& others = {}) {
    const QString path = dir + "/Card/DCIM/" + folder;
    // Contents differ per photo ("photo 1", "photo 2"). With no photos and no others, nothing is
    // written and the folder itself does not come into being.
    for (int i = 1; i <= photos; ++i) touch(path + QString::asprintf("/IMG_%04d.JPG", i), "photo " + std::to_string(i));
    for (const QString& o : others) touch(path + "/" + o);
    return path;
  }
  void runRenameQueue() {
    while (!renameQueue.empty()) {
      // Moved out and popped before it runs, so a job may queue another one; the loop runs that
      // too.
      auto job = std::move(renameQueue.front());
      renameQueue.pop_front();
      job();
    }
  }
  void runBackground() {
    while (!background.empty()) {
      auto job = std::move(background.front());
      background.pop_front();
      job();
    }
  }
  QStringList entries(const QString& folder) const {
    QStringList out;
    std::error_code ec;
    // The error_code form makes a folder that does not exist give an empty list instead of an
    // exception. Hidden files and subfolders are listed too; sorting is needed because directory
    // order is unspecified.
    for (const auto& e : std::filesystem::directory_iterator(ns_to_std(folder), ec))
      out << std_to_ns(e.path().filename().string());
    out.sort();
    return out;
  }

  orvanta::ManualExecutor clock;
  OrvantaNotificationCenter center;
  OrvantaListModel list;
  QWidget pane, window;
  QMenuBar bar;
  std::unique_ptr<OrvantaPhotoOps> ops;

  // root is what the folder chooser hook returns, and shown is the path the preview currently
  // displays.
  QString dir, target, root, shown, counter = "1";
  long selected = -1, previewIndex = -1;
  QStringList previewPaths;
  bool perFolder = false, legActive = false, buttonsHeld = false, deferBackground = false;
  int gridSaves = 0;
  std::vector<Sheet> sheets;
  std::function<void(const Sheet&)> onSheet;
  QList<int> answers;
  QStringList statuses, alerts, logs, steps, posted, backups, marked, tokens, decoded;
  std::vector<QVariantMap> payloads;
  std::vector<OrvantaRelocationPairs> relocated;
  std::deque<std::function<void()>> renameQueue, background;
};

}  // namespace orvanta::test
