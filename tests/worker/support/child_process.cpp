/*
 * Forks a program with its stdin on one pipe and both output streams joined on another, and cuts
 * the output into lines. No thread reads in the background: bytes are taken only in readSome,
 * which the waiting and listing calls run, so a child that fills the pipe moves on only while one
 * of them is active. The pid and the stored status decide whether there is still a process to
 * signal or reap, and a descriptor of -1 means that side is closed. The free functions build on
 * this to run whole programs and question the camera simulator.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvanta::test {

namespace {
using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  int in[2], out[2];
  // The flag closes the pipe ends at execve, while the dup2 copies on 0, 1 and 2 stay open.
  // Otherwise the child would hold a writer of its own stdin and never see its end after
  // closeInput.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    bool replaced = false;
    for (const auto& add : env) {
      auto k = add.substr(0, add.find('='));
      // The "=" takes part in the comparison: adding "A=1" drops an inherited "A=0" but keeps
      // "AB=0".
      if (s.compare(0, k.size() + 1, k + "=") == 0) replaced = true;
    }
    if (!replaced) envs.push_back(s);
  }
  for (const auto& add : env) envs.push_back(add);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envs must be complete by now: another push_back could move the strings these pointers refer
  // to.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execve(program.c_str(), argv.data(), envp.data());
    // Leaves without running the parent's exit handlers or flushing its copied stdio buffers;
    // waitExit then reports 127.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, read would never report the end of the output.
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // Holds for the whole test process: writing to a child that is gone now fails in write instead
  // of killing the tests.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (in_ >= 0) close(in_);
  // A stored status means the child was already reaped and its pid may belong to another process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  if (out_ >= 0) close(out_);
}

void ChildProcess::sendRaw(const std::string& bytes) {
  if (in_ < 0) return;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + off, bytes.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void ChildProcess::send(const std::string& line) { sendRaw(line + "\n"); }

void ChildProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ChildProcess::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

bool ChildProcess::readSome(int timeout_ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  // False also covers a timeout, so callers look at out_ to recognise the end of output.
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) {
    close(out_);
    out_ = -1;
    // A last line without a line feed still counts as a line.
    if (!partial_.empty()) lines_.push_back(partial_);
    partial_.clear();
    return false;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == '\n') {
      lines_.push_back(partial_);
      partial_.clear();
    } else {
      partial_ += buf[i];
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::waitFor(const std::function<bool(const std::string&)>& match,
                                                 double seconds) {
  auto start = Clock::now();
  size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked)
      if (match(lines_[checked])) return lines_[checked];
    // Tested after the scan, so stored lines are matched even with zero seconds left or the pipe
    // closed.
    if (out_ < 0 || secondsSince(start) > seconds) return std::nullopt;
    readSome(20);
  }
}

std::optional<std::string> ChildProcess::waitForPrefix(const std::string& prefix, double seconds) {
  return waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, seconds);
}

std::optional<int> ChildProcess::waitExit(double seconds) {
  if (status_) return status_;
  auto start = Clock::now();
  for (;;) {
    // Emptying the pipe first lets a child blocked on a full pipe reach its exit.
    while (readSome(0)) {
    }
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      while (readSome(50)) {
      }
      // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (secondsSince(start) > seconds) return std::nullopt;
    readSome(20);
  }
}

const std::vector<std::string>& ChildProcess::lines() {
  while (readSome(0)) {
  }
  return lines_;
}

std::vector<std::string> ChildProcess::linesWithPrefix(const std::string& prefix) {
  std::vector<std::string> r;
  for (const auto& l : lines())
    if (l.rfind(prefix, 0) == 0) r.push_back(l);
  return r;
}

void ChildProcess::kill(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, double timeout) {
  ChildProcess p(program, args, env);
  // A program that reads stdin gets its end at once instead of waiting.
  p.closeInput();
  RunResult r;
  auto st = p.waitExit(timeout);
  r.status = st ? *st : -1;
  r.lines = p.lines();
  return r;
}

std::string workerBinary() { return std::string(ORVANTA_BUILD_DIR) + "/libexec/orvanta-tether/orvanta_cpp_worker"; }
std::string probeBinary() { return std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta_camera_detect"; }
std::string simcamTool() { return std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-simcam"; }
std::string simcamLibrary(const std::string& variant) {
  return std::string(ORVANTA_BUILD_DIR) + "/lib/libedsim" + (variant.empty() ? "" : "_no_" + variant) + ".so";
}

bool simcam(const std::string& command) {
  std::vector<std::string> args;
  std::istringstream ss(command);
  std::string w;
  while (ss >> w) args.push_back(w);
  auto r = runProgram(simcamTool(), args, {}, 15.0);
  return r.status == 0;
}

std::string simcamDir() {
  const char* d = std::getenv("ORVANTA_SIMCAM_DIR");
  return d ? d : "";
}

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // A file that cannot be opened gives an empty string, just like an empty file.
  return ss.str();
}

std::string simcamStatus(const std::string& key) {
  simcam("status");
  std::istringstream ss(readText(simcamDir() + "/status"));
  std::string line;
  while (std::getline(ss, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace orvanta::test
