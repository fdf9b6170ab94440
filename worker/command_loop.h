#pragma once
#include <atomic>
#include <string>

#include "worker/canon_cpp_worker.h"
#include "worker/command_queue.h"

namespace orvanta::worker {

// Handles one command line; returns true when the worker should exit.
bool dispatch_command(CanonCppWorker& worker, CommandQueue& queue, const std::string& line,
                      const std::string& startup_destination);

// The command loop until an exiting command or the end of input.
void run_command_loop(CanonCppWorker& worker, CommandQueue& queue, std::atomic<bool>& reader_running,
                      std::atomic<bool>& exit_flag, const std::string& startup_destination);

// Longest command line taken; a longer one is answered with one ERROR record
// and dropped.
inline constexpr size_t kMaxCommandLine = 1'048'576;

// The reader thread's body. It raises `stop` when it reads QUIT or RESET, at
// the end of input and when `wake_fd` (the SIGTERM pipe, or -1) turns readable.
void stdin_reader(CommandQueue& queue, std::atomic<bool>& running, std::atomic<bool>* stop, int wake_fd);

// The whole program (argument handling, start-up lines, loop).
int worker_main(int argc, char** argv);

}  // namespace orvanta::worker
