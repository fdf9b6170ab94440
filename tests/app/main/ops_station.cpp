// The station with one photo operation started by itself once it is
// entered, for the crash test of operations, which kills it at random
// moments of the operation and starts the real application after it.
//   orvanta_ops_station move <from> <to>        the photos of a name to another name
//   orvanta_ops_station rename <from> <to>      Rename Photo Folder… on the person's folder
//   orvanta_ops_station split <from> <to> <n>   the first n shots of a name to another
//   orvanta_ops_station import <folder> <name>  every photo of a folder added to a name
// Prints "OPERATION BEGINS" just before it starts and "OPERATION ENDS" once
// the station is idle again.
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell/app_delegate.h"
#include "app/shell/app_entry.h"
#include "base/qt/qt_text.h"
#include "online/account/online_controller.h"
#include "online/engine/upload_engine.h"
#include "photoops/ops/photo_ops.h"
#include "platform/mainloop/main_queue.h"
#include "tether/core/photo_formats.h"

namespace {

long rowOf(OrvantaAppDelegate& app, const std::string& name) {
  const auto& rows = app.list()._listData._rows;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].empty() && rows[i][0] == name) return long(i);
  return -1;
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void whenIdle(OrvantaAppDelegate& app, std::function<bool()> busy) {
  orvanta::mainAfter(0.05, [&app, busy] {
    if (busy()) {
      whenIdle(app, busy);
      return;
    }
    say("OPERATION ENDS");
  });
}

void run(OrvantaAppDelegate& app, int argc, char** argv) {
  const std::string op = argv[1], a = argv[2], b = argv[3];
  const QString target = app.shell()._targetDir;
  // Said just before the operation's own call, once what opens it is open.
  if (op == "move") {
    say("OPERATION BEGINS");
    app.photoOps().movePhotosFromRow(rowOf(app, a), std_to_ns(b), {});
  } else if (op == "rename") {
    QString error;
    say("OPERATION BEGINS");
    app.tether().renameFolderAt(target + "/" + std_to_ns(a), std_to_ns(b), &error);
  } else if (op == "split") {
    const long row = rowOf(app, a);
    const int count = argc > 4 ? std::atoi(argv[4]) : 1;
    app.photoOps().beginSplitForModelRow(row);
    QStringList shots;
    for (const QString& f : QDir(target + "/" + std_to_ns(a)).entryList(QDir::Files, QDir::Name))
      if (shots.size() < count && orvanta::tether::isImageFileName(ns_to_std(f)))
        shots << target + "/" + std_to_ns(a) + "/" + f;
    say("OPERATION BEGINS");
    app.photoOps().performSplitOfFrames(shots, std_to_ns(b));
  } else if (op == "import") {
    app.list()._selectedRow = rowOf(app, b);
    auto& ops = app.photoOps();
    ops.beginImportSessionWithFolders({std_to_ns(a)});
    ops._importRangeFirst = 0;
    ops._importRangeLast = long(ops._importCurrentFiles.size()) - 1;
    say("OPERATION BEGINS");
    ops.performImportWithMode(0);
  }
  whenIdle(app, [&app] { return !app.photoOps().idle(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s move|rename|split|import <a> <b> [n]\n", argv[0]);
    return 2;
  }
  OrvantaUploadEngine::install();
  OrvantaOnlineController::registerForLaunch();
  return orvanta_application_main(1, argv, [argc, argv](OrvantaAppDelegate& app) {
    // Once entered: the window is built, the saved shoot restored.
    auto started = std::make_shared<bool>(false);
    app._stepObserver = [&app, argc, argv, started](const char* step) {
      if (*started || std::string(step) != "kickCameraConnectNow") return;
      *started = true;
      orvanta::mainAfter(0.3, [&app, argc, argv] { run(app, argc, argv); });
    };
  });
}
