#pragma once
#include <string>
#include <vector>

// What the worker supervision needs of the system's process table: this
// user's processes, their executables, and signals by pid.
class OrvantaWorkerProcessTable {
 public:
  virtual ~OrvantaWorkerProcessTable() = default;
  // Pids of this user's processes (others are never touched).
  virtual std::vector<int> ownPids() const = 0;
  // The process's executable path; empty when it cannot be read.
  virtual std::string executablePath(int pid) const = 0;
  // The program name: the executable's file name, else argv[0]'s.
  virtual std::string programName(int pid) const = 0;
  virtual bool signalPid(int pid, int signal) = 0;
};

// Backed by /proc.
OrvantaWorkerProcessTable& orvanta_system_process_table();

// The desktop's camera daemons that hold a camera's USB interface.
const std::vector<std::string>& orvanta_camera_daemon_names();
