#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The process table as /proc shows it. Every call reads /proc afresh;
// processes that vanish while they are being read are left out.
namespace orvanta::proc {

struct ProcessInfo {
  pid_t pid = 0;
  // The program name: /proc/<pid>/comm, or, when comm was cut at 15 bytes,
  // the base name of argv[0] that it is the start of.
  std::string name;
  // /proc/<pid>/exe; empty when it cannot be read (another user's process).
  // A trailing " (deleted)" of a replaced binary is taken off.
  std::string executable;
  uid_t uid = 0;
  // User plus system CPU time in seconds.
  double cpuSeconds = 0;
};

// Every process, sorted by pid ascending. procRoot is for tests.
std::vector<ProcessInfo> listProcesses(const std::string& procRoot = "/proc");

// One process, or nothing when it does not (or no longer) exist.
std::optional<ProcessInfo> readProcess(pid_t pid, const std::string& procRoot = "/proc");

// Processes of this user with that program name / that executable path.
std::vector<ProcessInfo> findByName(std::string_view name, const std::string& procRoot = "/proc");
std::vector<ProcessInfo> findByExecutable(std::string_view path, const std::string& procRoot = "/proc");

// True while the process exists (a zombie still counts).
bool isRunning(pid_t pid);

// Sends sig to pid when the process belongs to this user. False when it does
// not exist, belongs to someone else, or the signal could not be sent.
bool killProcess(pid_t pid, int sig, const std::string& procRoot = "/proc");

// The desktop's camera daemons that hold a camera's USB interface, in the
// order they are stopped: the gphoto2 backend, its volume monitor (which
// would start the backend again), the MTP backend.
inline constexpr std::array<std::string_view, 3> kSystemCameraDaemons = {
    "gvfsd-gphoto2", "gvfs-gphoto2-volume-monitor", "gvfsd-mtp"};

}  // namespace orvanta::proc
