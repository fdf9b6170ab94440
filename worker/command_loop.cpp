#include "worker/command_loop.h"

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "worker/protocol.h"

namespace orvanta::worker {

namespace {
const char* const kLog = "LOG|[CPP_WORKER] ";
std::atomic<bool>* g_exit_flag = nullptr;

void on_sigterm(int) {
  if (g_exit_flag) g_exit_flag->store(true);
}
}  // namespace

bool dispatch_command(CanonCppWorker& w, CommandQueue& queue, const std::string& line,
                      const std::string& startup_destination) {
  out(std::string(kLog) + "COMMAND " + line);
  auto fields = split_fields(line);
  std::string name = ascii_upper(fields.empty() ? std::string() : fields[0]);
  bool has_arg = fields.size() >= 2;
  const std::string arg = has_arg ? fields[1] : std::string();
  auto disconnect = [&] {
    w.capture_enabled.exchange(false);
    w.pump_enabled.exchange(false);
    w.connected = false;
    w.full_sdk_reset(true);
  };
  if (name == "CONNECT") {
    w.connect_experiment = 0;
    for (size_t i = 2; i < fields.size(); ++i)
      if (fields[i].rfind("exp=", 0) == 0) w.connect_experiment = static_cast<int32_t>(leading_int(fields[i].substr(4)));
    if (w.connect_experiment != 0)
      out(std::string(kLog) + "connect experiment=" + std::to_string(w.connect_experiment));
    w.connect(has_arg ? arg : startup_destination);
  } else if (name == "DISCONNECT") {
    disconnect();
  } else if (name == "QUIT") {
    disconnect();
    out("QUIT|Worker exiting");
    return true;
  } else if (name == "RESET") {
    disconnect();
    out("RESET|Worker exiting");
    return true;
  } else if (name == "PRIME") {
    out("PRIME_DONE|OK");
  } else if (name == "PRELOAD") {
    out(w.preload_sdk() ? "PRELOADED|OK" : "PRELOADED|FAILED");
  } else if (name == "SET_SAVE_DEST" || name == "SET_SAVE_DESTINATION" || name == "SAVE_DEST") {
    if (w.set_save_to(has_arg ? arg : startup_destination, true)) w.card_check_now.exchange(true);
  } else if (name == "SET_FILE_TYPE") {
    if (has_arg) w.set_file_type(arg);
  } else if (name == "SET_DOWNLOAD_DIR") {
    if (has_arg) {
      std::string folder = decode_field(arg);
      // A decoded NUL would make every system call see a shorter folder.
      if (folder.find('\0') != std::string::npos)
        out(std::string(kLog) + "SET_DOWNLOAD_DIR ignored: the folder holds a NUL byte");
      else
        w.set_download_dir(folder);
    }
  } else if (name == "REMOTE_CAPTURE" || name == "CAPTURE") {
    w.remote_capture(false);
  } else if (name == "REMOTE_CAPTURE_NONAF" || name == "CAPTURE_NONAF") {
    w.remote_capture(true);
  } else if (name == "PUMP_ACTIVE") {
    w.set_pump_active(true);
  } else if (name == "PUMP_IDLE" || name == "PUMP_PAUSE" || name == "PUMP_STOP") {
    w.set_pump_active(false);
  } else if (name == "DIAG") {
    w.diag(queue.size());
  } else {
    out("ERROR|Unknown command: " + line);
  }
  return false;
}

void run_command_loop(CanonCppWorker& w, CommandQueue& queue, std::atomic<bool>& reader_running,
                      std::atomic<bool>& exit_flag, const std::string& startup_destination) {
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
    if (w.connected && w.pump_enabled && now >= due) {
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

void stdin_reader(CommandQueue& queue, std::atomic<bool>& running) {
  std::string line;
  char buf[4096];
  bool eof = false;
  while (running && !eof) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!line.empty()) queue.push(line);
        line.clear();
      } else {
        line += buf[i];
      }
    }
  }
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
    // Never destroyed: the detached reader may still use them at exit.
    auto* queue = new CommandQueue;
    auto* reader_running = new std::atomic<bool>(true);
    static std::atomic<bool> exit_flag{false};
    // SIGTERM ends the loop once the running handler or download returned,
    // so no hidden temporary file is left in the download folder.
    g_exit_flag = &exit_flag;
    struct sigaction sa {};
    sa.sa_handler = on_sigterm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread(stdin_reader, std::ref(*queue), std::ref(*reader_running)).detach();
    run_command_loop(worker, *queue, *reader_running, exit_flag, dest);
  }
  return rc;
}

}  // namespace orvanta::worker
