#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Child processes driven over pipes: standard input is ours to write, standard
// output and standard error arrive as one byte stream. The data and exit
// callbacks always run on the main thread. Dropping a process object never
// waits for the child; it only closes our ends of the pipes.
namespace orvanta {

struct ChildSpec {
  std::string program;                  // absolute path, run directly (no shell)
  std::vector<std::string> arguments;   // argv[1..]
  std::string workingDirectory;         // empty: the caller's
  std::vector<std::string> environment; // complete "NAME=value" list
};

// The raw wait status of a finished child (see waitpid).
struct ChildExit {
  int status = 0;
  bool exited() const;
  int exitCode() const;  // valid when exited()
  bool signaled() const;
  int signal() const;    // valid when signaled()
};

using ChildDataHandler = std::function<void(const std::string& bytes)>;
using ChildExitHandler = std::function<void(ChildExit)>;

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  // False once the child has ended (it may not have been reaped yet).
  virtual bool isRunning() const = 0;
  // Writes all bytes to the child's standard input; false when it cannot.
  virtual bool write(std::string_view bytes) = 0;
  virtual void terminate() = 0;  // SIGTERM, only while the child is ours
  virtual void kill() = 0;       // SIGKILL, only while the child is ours
  // No further data callbacks; the exit callback stays.
  virtual void stopReading() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts the child, or returns null with the reason in *error.
  virtual std::shared_ptr<ChildProcess> launch(const ChildSpec& launchSpec, ChildDataHandler onData,
                                               ChildExitHandler onExit, std::string* error) = 0;
};

// posix_spawn with pipes; the callbacks reach the main thread through the Qt
// event loop.
ProcessLauncher& systemProcessLauncher();

// This process's environment with the given names set (replacing inherited
// values), sorted by name.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace orvanta
