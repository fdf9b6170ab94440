// orvanta-simcam: the simulated camera's control tool. Writes one command file
// and waits for its result; with no process owning the camera it runs the
// command itself (the camera is "offline").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/simcam/control.h"
#include "platform/simcam/core.h"

using namespace orvanta::simcam;

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: orvanta-simcam [--dir D] <verb> [args...]\n"
               "       orvanta-simcam [--dir D] status\n"
               "       orvanta-simcam [--dir D] trace [--since MS]\n"
               "       orvanta-simcam [--dir D] hold-session\n");
  return 2;
}

// Returns the done/ text once the command has run, or empty after the timeout.
std::string waitForDone(const std::string& dir, const std::string& name, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (auto text = readFile(dir + "/done/" + name)) return *text;
    Core::instance().runOffline();
    if (auto text = readFile(dir + "/done/" + name)) return *text;
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int runCommand(const std::string& dir, const std::string& line, bool quiet = false) {
  std::string name = submitCommand(dir, line + "\n");
  if (name.empty()) {
    std::fprintf(stderr, "orvanta-simcam: cannot write to %s/inbox\n", dir.c_str());
    return 1;
  }
  std::string done = waitForDone(dir, name, 10.0);
  if (done.empty()) {
    std::printf("error no result within 10 s\n");
    return 1;
  }
  size_t pos = done.rfind("# result: ");
  std::string result = pos == std::string::npos ? "error no result" : done.substr(pos + 10);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  if (!quiet || result != "ok") std::printf("%s\n", result.c_str());
  return result == "ok" ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--dir") {
    setenv("ORVANTA_SIMCAM_DIR", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  std::string dir = controlDir();
  if (std::string err = ensureControlDir(dir); !err.empty()) {
    std::fprintf(stderr, "orvanta-simcam: %s\n", err.c_str());
    return 1;
  }
  if (args[0] == "status") {
    int rc = runCommand(dir, "status", true);
    if (rc != 0) return rc;
    std::fputs(readFile(dir + "/status").value_or("").c_str(), stdout);
    return 0;
  }
  if (args[0] == "hold-session") {
    // Stands in for a desktop camera daemon: holds the camera's session and
    // burns CPU "cataloguing" until it is terminated. Start it through a link
    // named like the daemon (gvfsd-gphoto2) so process listings see that name.
    FileLock session;
    if (!session.acquire(dir + "/session.lock", true)) return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    volatile unsigned long spin = 0;
    for (;;) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < until) spin = spin + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (args[0] == "trace") {
    unsigned long long since = 0;
    if (args.size() >= 3 && args[1] == "--since") since = std::strtoull(args[2].c_str(), nullptr, 10);
    std::string text = readFile(dir + "/trace.log").value_or("");
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      start = nl == std::string::npos ? text.size() : nl + 1;
      if (std::strtoull(line.c_str(), nullptr, 10) >= since) std::printf("%s\n", line.c_str());
    }
    return 0;
  }
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
  return runCommand(dir, line);
}
