#include "worker/command_loop.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "worker/protocol.h"

namespace orvanta::worker {

namespace {
const char* const kLog = "LOG|[CPP_WORKER] ";
std::atomic<bool>* g_exit_flag = nullptr;
std::atomic<bool>* g_stop_flag = nullptr;
int g_wake_fd = -1;

void on_sigterm(int) {
  if (g_exit_flag) g_exit_flag->store(true);
  if (g_stop_flag) g_stop_flag->store(true);
  const char c = 1;
  if (g_wake_fd >= 0) [[maybe_unused]] ssize_t n = ::write(g_wake_fd, &c, 1);
}

// Control bytes of a command are written the way the record notation writes
// them, so an echo can never carry a raw NUL or escape sequence.
std::string printable(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  r.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

bool is_stop_command(const std::string& line) {
  const std::string name = ascii_upper(line.substr(0, line.find('|')));
  return name == "QUIT" || name == "RESET";
}

// Commands that only read state: answered even while a long command runs.
bool is_read_only_command(const std::string& line) {
  const std::string name = ascii_upper(line.substr(0, line.find('|')));
  return name == "PRIME" || name == "DIAG";
}
}  // namespace

namespace {

// What a command handler sees: the worker, the queue, the line's fields (the
// name first) and the destination given at start-up.
struct CommandCall {
  CanonCppWorker& w;
  CommandQueue& queue;
  const std::vector<std::string>& fields;
  const std::string& startup_destination;
  bool has_arg() const { return fields.size() >= 2; }
  const std::string& arg() const {
    static const std::string none;
    return has_arg() ? fields[1] : none;
  }
  const std::string& arg_or_startup() const { return has_arg() ? fields[1] : startup_destination; }
};

// Returns true when the worker should exit.
using CommandHandler = bool (*)(CommandCall& c);

void disconnect_camera(CanonCppWorker& w) {
  w.capture_enabled.exchange(false);
  w.pump_enabled.exchange(false);
  w.connected = false;
  w.full_sdk_reset(true);
}

// "<size>:<escaped camera name>", the frame's size first so any name reads.
void add_frame_to_leave(CanonCppWorker& w, const std::string& value) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 19 || value.find_first_not_of("0123456789") < colon) return;
  const std::string name = decode_field(value.substr(colon + 1));
  if (name.empty() || name.find('\0') != std::string::npos || w.frames_to_leave.size() >= 256) return;
  w.frames_to_leave.insert({name, std::stoull(value.substr(0, colon))});
  out(std::string(kLog) + "connect leaves with the camera: " + escape_field(name) + " (" + value.substr(0, colon) +
      " bytes)");
}

bool cmd_connect(CommandCall& c) {
  c.w.connect_experiment = 0;
  c.w.connect_rescue = false;
  c.w.frames_to_leave.clear();
  for (size_t i = 2; i < c.fields.size(); ++i) {
    const std::string& f = c.fields[i];
    if (f.rfind("exp=", 0) == 0)
      c.w.connect_experiment = static_cast<int32_t>(leading_int(f.substr(4)));
    else if (f == "rescue=1")
      c.w.connect_rescue = true;
    else if (f.rfind("leave=", 0) == 0)
      add_frame_to_leave(c.w, f.substr(6));
  }
  if (c.w.connect_experiment != 0)
    out(std::string(kLog) + "connect experiment=" + std::to_string(c.w.connect_experiment));
  c.w.connect(c.arg_or_startup());
  return false;
}

bool cmd_disconnect(CommandCall& c) {
  disconnect_camera(c.w);
  return false;
}

bool cmd_quit(CommandCall& c) {
  disconnect_camera(c.w);
  out("QUIT|Worker exiting");
  return true;
}

bool cmd_reset(CommandCall& c) {
  disconnect_camera(c.w);
  out("RESET|Worker exiting");
  return true;
}

bool cmd_prime(CommandCall&) {
  out("PRIME_DONE|OK");
  return false;
}

bool cmd_preload(CommandCall& c) {
  out(c.w.preload_sdk() ? "PRELOADED|OK" : "PRELOADED|FAILED");
  return false;
}

bool cmd_save_dest(CommandCall& c) {
  if (c.w.set_save_to(c.arg_or_startup(), true)) c.w.card_check_now.exchange(true);
  return false;
}

bool cmd_file_type(CommandCall& c) {
  if (c.has_arg()) c.w.set_file_type(c.arg());
  return false;
}

bool cmd_download_dir(CommandCall& c) {
  if (!c.has_arg()) return false;
  std::string folder = decode_field(c.arg());
  // A decoded NUL would make every system call see a shorter folder.
  if (folder.find('\0') != std::string::npos)
    out(std::string(kLog) + "SET_DOWNLOAD_DIR ignored: the folder holds a NUL byte");
  // A relative folder would be taken from the worker's working folder (the
  // SDK's), where nobody looks for photos.
  else if (folder[0] != '/')
    out("ERROR|SET_DOWNLOAD_DIR refused: the folder must be a full path: " + escape_field(folder));
  else
    c.w.set_download_dir(folder);
  return false;
}

bool cmd_capture(CommandCall& c) {
  c.w.remote_capture(false);
  return false;
}

bool cmd_capture_nonaf(CommandCall& c) {
  c.w.remote_capture(true);
  return false;
}

bool cmd_pump_active(CommandCall& c) {
  c.w.set_pump_active(true);
  return false;
}

bool cmd_pump_idle(CommandCall& c) {
  c.w.set_pump_active(false);
  return false;
}

bool cmd_diag(CommandCall& c) {
  c.w.diag(c.queue.size());
  return false;
}

// Command names (any case) and their handlers; one row per name.
const std::map<std::string, CommandHandler>& command_table() {
  static const std::map<std::string, CommandHandler> rows = {
      {"CONNECT", cmd_connect},
      {"DISCONNECT", cmd_disconnect},
      {"QUIT", cmd_quit},
      {"RESET", cmd_reset},
      {"PRIME", cmd_prime},
      {"PRELOAD", cmd_preload},
      {"SET_SAVE_DEST", cmd_save_dest},
      {"SET_SAVE_DESTINATION", cmd_save_dest},
      {"SAVE_DEST", cmd_save_dest},
      {"SET_FILE_TYPE", cmd_file_type},
      {"SET_DOWNLOAD_DIR", cmd_download_dir},
      {"REMOTE_CAPTURE", cmd_capture},
      {"CAPTURE", cmd_capture},
      {"REMOTE_CAPTURE_NONAF", cmd_capture_nonaf},
      {"CAPTURE_NONAF", cmd_capture_nonaf},
      {"PUMP_ACTIVE", cmd_pump_active},
      {"PUMP_IDLE", cmd_pump_idle},
      {"PUMP_PAUSE", cmd_pump_idle},
      {"PUMP_STOP", cmd_pump_idle},
      {"DIAG", cmd_diag},
  };
  return rows;
}

}  // namespace

bool dispatch_command(CanonCppWorker& w, CommandQueue& queue, const std::string& line,
                      const std::string& startup_destination) {
  out(std::string(kLog) + "COMMAND " + printable(line));
  const auto fields = split_fields(line);
  const std::string name = ascii_upper(fields.empty() ? std::string() : fields[0]);
  const auto& rows = command_table();
  const auto it = rows.find(name);
  if (it == rows.end()) {
    out("ERROR|Unknown command: " + printable(line));
    return false;
  }
  CommandCall call{w, queue, fields, startup_destination};
  return it->second(call);
}

void run_command_loop(CanonCppWorker& w, CommandQueue& queue, std::atomic<bool>& reader_running,
                      std::atomic<bool>& exit_flag, const std::string& startup_destination) {
  w.serve_reads = [&] {
    for (const std::string& line : queue.take_if(is_read_only_command, is_stop_command))
      dispatch_command(w, queue, line, startup_destination);
  };
  struct Unset {
    CanonCppWorker& w;
    ~Unset() { w.serve_reads = nullptr; }
  } unset{w};
  for (;;) {
    std::string line;
    while (!exit_flag && queue.pop(line)) {
      if (dispatch_command(w, queue, line, startup_destination)) exit_flag = true;
    }
    if (exit_flag) break;
    if (!reader_running && queue.empty()) break;
    w.report_file_type_if_dirty();
    w.camera_health_tick();
    auto now = w.clock.now();
    auto due = w.last_pump + std::chrono::milliseconds(w.pump_interval_ms);
    if (w.pump_due(now)) {
      w.pump_once_timed(queue.size());
      continue;
    }
    int t;
    if (!w.connected || !w.pump_enabled) {
      t = 1000;
    } else {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
      t = left > 0 ? static_cast<int>(left) + 1 : 0;
    }
    queue.wait_for_work(t);
  }
}

void stdin_reader(CommandQueue& queue, std::atomic<bool>& running, std::atomic<bool>* stop, int wake_fd) {
  std::string line;
  bool over_long = false;  // the rest of an over-long line is dropped
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wake_fd >= 0 && fds[1].revents != 0) break;  // SIGTERM
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!over_long && !line.empty()) {
          // The main thread may be deep in a connect; a stop must reach it now.
          if (stop && is_stop_command(line)) stop->store(true);
          queue.push(line);
        }
        over_long = false;
        line.clear();
      } else if (!over_long) {
        if (line.size() >= kMaxCommandLine) {
          out("ERROR|Command line longer than 1 MiB dropped");
          over_long = true;
          line.clear();
          continue;
        }
        line += buf[i];
      }
    }
  }
  if (stop) stop->store(true);
  running = false;
  queue.close();
}

int worker_main(int argc, char** argv) {
  if (argc < 4) {
    out("ERROR|Usage: orvanta_cpp_worker <download_dir> <sdk_path> <save_destination>");
    return 2;
  }
  // A closed pipe must not kill the worker before it lets go of the camera.
  std::signal(SIGPIPE, SIG_IGN);
  std::string dest = ascii_lower(argv[3]);
  out("CPP_WORKER|START");
  out(std::string(kLog) + "v7.27 TERMINATE_ON_FAILED_ENUM_MULTI_STRATEGY");
  out(std::string(kLog) + "pid=" + std::to_string(::getpid()) + " ppid=" + std::to_string(::getppid()));
  out(std::string(kLog) + "download_dir=" + argv[1]);
  out(std::string(kLog) + "sdk_path=" + argv[2]);
  out(std::string(kLog) + "save_destination=" + dest);
  out(std::string(kLog) + "pump_mode=" + ascii_lower(env_or("ORVANTA_CPP_PUMP_MODE", "cf")) +
      " register_state=" + env_or("ORVANTA_CPP_REGISTER_STATE_HANDLER", "0") +
      " detect_strategy=" + ascii_lower(env_or("ORVANTA_CPP_DETECT_STRATEGY", "matrix")));
  out("READY|OK");
  int rc = 0;
  {
    CanonCppWorker worker(argv[1], argv[2], dest);
    // Never destroyed: the detached reader and the signal handler may still
    // use them at exit.
    static CommandQueue* queue = new CommandQueue;
    static std::atomic<bool>* reader_running = new std::atomic<bool>(true);
    static std::atomic<bool>* stop = new std::atomic<bool>(false);
    static std::atomic<bool> exit_flag{false};
    worker.stop_signal = stop;
    // SIGTERM ends the loop once the running handler or download returned,
    // so no hidden temporary file is left in the download folder; a connect
    // under way gives up at once, and the reader wakes an idle wait.
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) g_wake_fd = wake[1];
    g_exit_flag = &exit_flag;
    g_stop_flag = stop;
    struct sigaction sa {};
    sa.sa_handler = on_sigterm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread(stdin_reader, std::ref(*queue), std::ref(*reader_running), stop, wake[0]).detach();
    run_command_loop(worker, *queue, *reader_running, exit_flag, dest);
  }
  return rc;
}

}  // namespace orvanta::worker
