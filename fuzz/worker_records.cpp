// The worker's output as the application reads it: bytes cut into lines
// (split at chosen points, as pipe reads split them) and each record handled
// by the camera connection, then the connection's timers run. The worker is a
// fake child; the rest of the application is the hooks' defaults.
//
// Input: one byte of situation (bit 0: a target folder exists, bit 1: the
// camera is already connected), one byte giving the read size, then the bytes.
#include <QDir>
#include <QFile>
#include <QString>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tests/tether/connection/tether_fakes.h"
#include "tether/connection/tether.h"
#include "tether/connection/worker_protocol.h"

namespace {

using orvanta::fuzz::require;

struct Install {
  OrvantaTetherPaths paths;
  QString target;
  QString prefsFile;
};

const Install& install() {
  static const Install i = [] {
    Install in;
    const QString root = QString::fromStdString(orvanta::fuzz::scratchDir());
    QDir().mkpath(root + "/libexec/orvanta-tether");
    QDir().mkpath(root + "/lib");
    in.paths.workerProgram = root + "/libexec/orvanta-tether/orvanta_cpp_worker";
    QFile w(in.paths.workerProgram);
    w.open(QIODevice::WriteOnly);
    w.write("#!/bin/sh\n");
    w.close();
    w.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    in.paths.sdkPath = root + "/lib/libedsim.so";
    QFile(in.paths.sdkPath).open(QIODevice::WriteOnly);
    in.paths.sdkFrameworkRoot = root + "/lib";
    in.paths.unsetDownloadFolder = root + "/runtime/OrvantaTether-unset";
    in.target = root + "/Target";
    QDir().mkpath(in.target);
    in.prefsFile = root + "/prefs.json";
    return in;
  }();
  return i;
}

// Every command the application writes is one the worker knows, one per line:
// no record text may reach the worker as a command of its own.
void checkCommands(const std::string& written) {
  static const std::set<std::string> known = {"CONNECT",   "DISCONNECT",       "QUIT",
                                              "PRELOAD",   "PRIME",            "PUMP_ACTIVE",
                                              "PUMP_IDLE", "SET_DOWNLOAD_DIR", "SET_FILE_TYPE",
                                              "SET_SAVE_DEST"};
  require(written.empty() || written.back() == '\n', "a command without its line feed");
  for (const std::string& line : orvanta::fuzz::lines(written)) {
    require(line.find('\r') == std::string::npos, "a command holds a carriage return: " + line);
    require(known.count(line.substr(0, line.find('|'))) == 1, "the worker was sent: " + line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Install& in = install();
  const bool targetExists = data[0] & 1;
  const bool connected = data[0] & 2;
  const size_t chunk = 1 + data[1];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

  orvanta::ManualExecutor clock;
  orvanta::setMainExecutorForTesting(&clock);
  {
    FakeLauncher launcher;
    FakeProcessTable procs;
    OrvantaPreferences prefs(in.prefsFile);
    OrvantaTetherHooks hooks;
    hooks.targetDir = [&] { return targetExists ? in.target : QString(); };
    hooks.targetFolderState = [&] { return targetExists ? 1 : 0; };
    hooks.rowCount = [] { return 3; };
    OrvantaTether tether(hooks, in.paths, launcher, procs, prefs);
    tether.connectCamera();
    if (!launcher.children.empty()) {
      FakeChild& worker = launcher.last();
      worker.deliverLine("READY|OK");
      if (connected) worker.deliverLine("CONNECTED|OK");
      for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(chunk))
        worker.deliver(bytes.mid(at, static_cast<qsizetype>(chunk)).toStdString());
      clock.advance(30);
    }
    for (const auto& child : launcher.children) checkCommands(child->written);
  }
  orvanta::setMainExecutorForTesting(nullptr);

  // The path field's escaping reads back what it wrote.
  const QString text = QString::fromUtf8(bytes);
  require(orvanta_proto_unescape(orvanta_proto_escape(text)) == text, "orvanta_proto_escape does not read back");
  return 0;
}
