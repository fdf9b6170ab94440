#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/child_process.h"
#include "tether/connection/worker_process_table.h"

// A child process the test drives by hand.
class FakeChild : public orvanta::ChildProcess {
 public:
  FakeChild(int pid, orvanta::ChildDataHandler onData, orvanta::ChildExitHandler onExit)
      : pid_(pid), onData_(std::move(onData)), onExit_(std::move(onExit)) {}
  int pid() const override { return pid_; }
  bool isRunning() const override { return running; }
  bool write(std::string_view bytes) override {
    if (!running) return false;
    // A live worker answers the station's "PRIME" at once; tests of the
    // answer watch turn this off and see the command.
    if (answersPrime && bytes == "PRIME\n") {
      deliverLine("PRIME_DONE|OK");
      return true;
    }
    written += bytes;
    return true;
  }
  void terminate() override { ++terms; }
  void kill() override { ++kills; }
  void stopReading() override { reading = false; }

  // What the worker prints; delivered only while we still read.
  void deliver(const std::string& bytes) {
    if (reading && onData_) onData_(bytes);
  }
  void deliverLine(const std::string& line) { deliver(line + "\n"); }
  // The child ends; its exit notice is delivered like the real one's.
  void exit(int status = 0) {
    running = false;
    if (onExit_) {
      auto h = onExit_;
      h(orvanta::ChildExit{status});
    }
  }
  // The commands written so far, one per line, and forgets them.
  std::vector<std::string> takeCommands() {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = written.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(written.substr(start, nl - start));
    written.clear();
    return out;
  }

  bool running = true;
  bool reading = true;
  bool answersPrime = true;
  int terms = 0;
  int kills = 0;
  std::string written;

 private:
  int pid_;
  orvanta::ChildDataHandler onData_;
  orvanta::ChildExitHandler onExit_;
};

class FakeLauncher : public orvanta::ProcessLauncher {
 public:
  std::shared_ptr<orvanta::ChildProcess> launch(const orvanta::ChildSpec& launchSpec, orvanta::ChildDataHandler onData,
                                                orvanta::ChildExitHandler onExit, std::string* error) override {
    if (failNext) {
      failNext = false;
      if (error) *error = "spawn: refused";
      return nullptr;
    }
    specs.push_back(launchSpec);
    auto c = std::make_shared<FakeChild>(nextPid++, std::move(onData), std::move(onExit));
    children.push_back(c);
    return c;
  }
  FakeChild& last() { return *children.back(); }

  std::vector<orvanta::ChildSpec> specs;
  std::vector<std::shared_ptr<FakeChild>> children;
  int nextPid = 4000;
  bool failNext = false;
};

class FakeProcessTable : public OrvantaWorkerProcessTable {
 public:
  struct Proc {
    std::string exe;
    std::string name;
  };
  std::vector<int> ownPids() const override {
    std::vector<int> out;
    for (const auto& [pid, p] : procs) out.push_back(pid);
    return out;
  }
  std::string executablePath(int pid) const override {
    auto it = procs.find(pid);
    return it == procs.end() ? std::string() : it->second.exe;
  }
  std::string programName(int pid) const override {
    auto it = procs.find(pid);
    return it == procs.end() ? std::string() : it->second.name;
  }
  bool signalPid(int pid, int signal) override {
    sent.emplace_back(pid, signal);
    return true;
  }

  std::map<int, Proc> procs;
  std::vector<std::pair<int, int>> sent;
};

// The real process table, except that signals reach only programs inside the
// given folders (the test's sandbox): tests must not stop the desktop's own
// camera daemons, nor programs that other tests run at the same time.
class SandboxedProcessTable : public OrvantaWorkerProcessTable {
 public:
  explicit SandboxedProcessTable(std::vector<std::string> allowedRoots) : roots_(std::move(allowedRoots)) {}
  std::vector<int> ownPids() const override { return real().ownPids(); }
  std::string executablePath(int pid) const override { return real().executablePath(pid); }
  std::string programName(int pid) const override { return real().programName(pid); }
  bool signalPid(int pid, int signal) override {
    const std::string exe = real().executablePath(pid);
    for (const auto& root : roots_)
      if (!root.empty() && exe.rfind(root, 0) == 0) return real().signalPid(pid, signal);
    refused.push_back(pid);
    return false;
  }
  std::vector<int> refused;

 private:
  static OrvantaWorkerProcessTable& real() { return orvanta_system_process_table(); }
  std::vector<std::string> roots_;
};
