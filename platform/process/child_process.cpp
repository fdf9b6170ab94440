/*
 * Starts programs with posix_spawn and ties their pipes to the Qt event loop. One ChildState is
 * shared by the object the caller holds, the waiting thread and the closure that thread posts, so
 * it lasts until the child's end has been handled even if the caller drops the object. Output
 * flows from the socket notifier through drain to the data handler. When the child ends, the
 * waiting thread sets ended and posts finishOnMain, which drains the rest, reaps, closes the pipes
 * and calls the exit handler last.
 */
#include "platform/process/child_process.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/mainloop/main_queue.h"

extern char** environ;

namespace orvanta {

// On Linux a status of 256 means exit code 1, and a status of 9 means ended by signal 9.
bool ChildExit::exited() const { return WIFEXITED(status); }
int ChildExit::exitCode() const { return WEXITSTATUS(status); }
bool ChildExit::signaled() const { return WIFSIGNALED(status); }
int ChildExit::signal() const { return WTERMSIG(status); }

namespace {

void ignoreSigpipeOnce() {
  static std::once_flag once;
  // A worker that dies while we write must not take the application with it.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Everything the reaper and the main thread share. Main-thread only except
// `ended`.
struct ChildState {
  pid_t pid = -1;
  int inFd = -1;
  int outFd = -1;
  // Set on the waiting thread and read by isRunning, hence atomic. It turns true before reaped
  // does.
  std::atomic<bool> ended{false};
  bool reaped = false;
  QSocketNotifier* notifier = nullptr;
  ChildDataHandler onData;
  ChildExitHandler onExit;

  void closeInput() {
    if (inFd >= 0) ::close(inFd);
    inFd = -1;
  }
  void stopReading() {
    if (notifier) {
      // Disabled before the descriptor is closed, so it does not watch a closed one. deleteLater
      // is needed because a data handler can get here from inside the notifier's own signal.
      notifier->setEnabled(false);
      notifier->deleteLater();
      notifier = nullptr;
    }
    if (outFd >= 0) ::close(outFd);
    outFd = -1;
    onData = nullptr;
  }
  // Reads what is there now; false at end of stream.
  void drain() {
    if (outFd < 0) return;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(outFd, buf, sizeof buf);
      if (n > 0) {
        // Without a handler the bytes are still read and dropped, so the child does not block on a
        // full pipe.
        if (onData) {
          ChildDataHandler h = onData;  // a handler may stop reading
          h(std::string(buf, static_cast<size_t>(n)));
          if (outFd < 0) return;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The pipe is non-blocking, so this means empty for now; the notifier reports the next
      // bytes.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of stream (or a read error): nothing more will come.
      if (notifier) notifier->setEnabled(false);
      return;
    }
  }
};

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(std::shared_ptr<ChildState> s) : s_(std::move(s)) {}
  ~PosixChild() override {
    // Never waits: the reaper thread collects the child whenever it ends.
    s_->closeInput();
    s_->stopReading();
  }
  int pid() const override { return s_->pid; }
  bool isRunning() const override { return !s_->ended.load(); }
  // Loops because write(2) may take only part of the bytes, and waits while the pipe is full.
  // False can come after some bytes were already sent. With SIGPIPE ignored, a closed reader shows
  // up here as a failed write.
  bool write(std::string_view bytes) override {
    if (s_->inFd < 0 || !isRunning()) return false;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(s_->inFd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }
  // The child stays a zombie until the main thread reaps it, so its pid
  // cannot be reused while `reaped` is false.
  void terminate() override {
    if (!s_->reaped) ::kill(s_->pid, SIGTERM);
  }
  void kill() override {
    if (!s_->reaped) ::kill(s_->pid, SIGKILL);
  }
  void stopReading() override { s_->stopReading(); }

 private:
  std::shared_ptr<ChildState> s_;
};

void finishOnMain(const std::shared_ptr<ChildState>& s) {
  s->drain();  // output written just before the end comes first
  int status = 0;
  // The child has already ended, so this does not wait for it; it collects the status and frees
  // the pid. From here on terminate and kill must do nothing, which reaped ensures.
  while (::waitpid(s->pid, &status, 0) < 0 && errno == EINTR) {
  }
  s->reaped = true;
  s->stopReading();
  s->closeInput();
  // Moved out of the state first, so the handler runs at most once and its captures are released
  // when this function returns.
  ChildExitHandler h = std::move(s->onExit);
  s->onExit = nullptr;
  if (h) h(ChildExit{status});
}

class SystemLauncher : public ProcessLauncher {
 public:
  std::shared_ptr<ChildProcess> launch(const ChildSpec& launchSpec, ChildDataHandler onData, ChildExitHandler onExit,
                                       std::string* error) override {
    ignoreSigpipeOnce();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(error, "pipe", errno);
    if (::pipe2(out, O_CLOEXEC) != 0) {
      // close may change errno, so the reason is saved first.
      int e = errno;
      ::close(in[0]);
      ::close(in[1]);
      return fail(error, "pipe", e);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 leaves its copies without close-on-exec, so 0, 1 and 2 survive into the program while
    // the pipes' own descriptors close.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    if (!launchSpec.workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&fa, launchSpec.workingDirectory.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // we ignore it; the child must not inherit that
    // An empty mask, so signals blocked in the launching thread are not blocked in the child.
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launchSpec.program.c_str()));
    for (const auto& a : launchSpec.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The child gets exactly these entries and inherits none of ours; an empty list means an empty
    // environment.
    for (const auto& e : launchSpec.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, launchSpec.program.c_str(), &fa, &attr, argv.data(), envp.data());
    // The parent then closes the child's ends. If out[1] stayed open here, reading out[0] would
    // never reach end of stream.
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      // posix_spawn returns the error number itself, so rc is used and not errno.
      return fail(error, "spawn", rc);
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);

    auto s = std::make_shared<ChildState>();
    s->pid = pid;
    s->inFd = in[1];
    s->outFd = out[0];
    s->onData = std::move(onData);
    s->onExit = std::move(onExit);
    s->notifier = new QSocketNotifier(out[0], QSocketNotifier::Read);
    // A strong pointer in the connection would let the notifier keep alive the state that holds
    // it.
    std::weak_ptr<ChildState> weak = s;
    QObject::connect(s->notifier, &QSocketNotifier::activated, [weak] {
      if (auto st = weak.lock()) st->drain();
    });

    // Waits without reaping, so the pid stays ours until the main thread
    // has handled the end.
    std::thread([s] {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      // Set before posting, so isRunning is already false when the exit handler runs.
      s->ended.store(true);
      mainAsync([s] { finishOnMain(s); });
    }).detach();

    return std::make_shared<PosixChild>(s);
  }

 private:
  static std::shared_ptr<ChildProcess> fail(std::string* error, const char* what, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    return nullptr;
  }
};

}  // namespace

ProcessLauncher& systemProcessLauncher() {
  static SystemLauncher launcher;
  return launcher;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // Split at the first "=", so "A=b=c" gives the name A and the value "b=c". Entries without a
    // name are skipped. The map keeps one value per name, which lets an override replace the
    // inherited one.
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace orvanta
