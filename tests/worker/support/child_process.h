#pragma once
// Runs a real program of the build with pipes for stdin and stdout+stderr, so
// process tests can talk to it line by line and wait on what it prints.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

class ChildProcess {
 public:
  // env entries "K=V" are added to (or replace) the inherited environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void send(const std::string& line);  // adds the line feed
  void sendRaw(const std::string& bytes);
  void closeInput();
  void closeOutput();  // the reading side goes away (the program then sees EPIPE)

  // Waits until a line for which `match` is true has been printed (lines seen
  // before count too); returns it, or nothing after the timeout.
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                     double seconds = 10.0);
  std::optional<std::string> waitForPrefix(const std::string& prefix, double seconds = 10.0);
  // Waits for the exit; the status, or nothing after the timeout.
  std::optional<int> waitExit(double seconds = 10.0);
  // Every line printed so far (reads what is available first).
  const std::vector<std::string>& lines();
  // The lines starting with prefix.
  std::vector<std::string> linesWithPrefix(const std::string& prefix);
  void kill(int sig);

 private:
  bool readSome(int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// Runs a program to its end and returns its exit status and output.
struct RunResult {
  int status = -1;
  std::vector<std::string> lines;
};
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, double timeout = 20.0);

// Paths in the build tree.
std::string workerBinary();
std::string probeBinary();
std::string simcamTool();
std::string simcamLibrary(const std::string& variant = {});

// Runs one control command through orvanta-simcam; true when it answered ok.
bool simcam(const std::string& command);
std::string simcamDir();
std::string readText(const std::string& path);
// The status file as key=value pairs.
std::string simcamStatus(const std::string& key);

}  // namespace orvanta::test
