#pragma once
// Storage lanes: a benchmark whose work ends in durable writes runs once with
// its folders on a disk and once on a tmpfs, where fsync costs nothing. A
// ratio against an fsync moves with the disk's speed that minute; the tmpfs
// lane holds the code to its own target whatever the disk does.
//
// Each lane is a child process of the benchmark (the sandbox home, the
// preferences and the list file are taken once per process) whose TMPDIR
// lies on that storage; the parent gathers every lane's checks into the one
// verdict line. ORVANTA_BENCH_LANE=disk (or tmpfs) runs that lane alone, in
// the process itself (for a profiler).
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/verdict.h"

namespace orvanta::bench {

inline bool onTmpfs(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x01021994UL;
}

inline bool isFolder(const std::string& folder) { return !folder.empty() && ::access(folder.c_str(), W_OK) == 0; }

// The disk lane's folder: $TMPDIR, /var/tmp or /tmp, the first that is not on
// a tmpfs; empty when none is.
inline std::string diskLaneFolder() {
  std::vector<std::string> candidates;
  if (const char* t = std::getenv("TMPDIR"); t && *t) candidates.emplace_back(t);
  candidates.emplace_back("/var/tmp");
  candidates.emplace_back("/tmp");
  for (const auto& c : candidates)
    if (isFolder(c) && !onTmpfs(c)) return c;
  return {};
}

inline std::string tmpfsLaneFolder() { return isFolder("/dev/shm") && onTmpfs("/dev/shm") ? "/dev/shm" : ""; }

// The lane this process runs: "disk", "tmpfs", or empty in the parent.
inline std::string currentStorageLane() {
  const char* l = std::getenv("ORVANTA_BENCH_LANE");
  return l ? std::string(l) : std::string();
}

// Runs `lane` (given the lane's name, it adds the lane's checks to the
// verdict) once per storage, each in a child; returns the exit status.
inline int runStorageLanes(char** argv, const std::function<void(const std::string& lane, Verdict&)>& lane) {
  if (const std::string only = currentStorageLane(); !only.empty()) {
    const char* given = std::getenv("ORVANTA_BENCH_LANE_RESULTS");
    const std::string out = given ? given : "";  // read before the lane may change the environment
    Verdict v;
    lane(only, v);
    if (!out.empty()) {
      v.save(out);
      return 0;
    }
    return v.finish();
  }
  Verdict all;
  const std::string results = "/tmp/orvanta-bench-lane-" + std::to_string(::getpid());
  for (const auto& [name, folder] : {std::pair<std::string, std::string>{"disk", diskLaneFolder()},
                                     std::pair<std::string, std::string>{"tmpfs", tmpfsLaneFolder()}}) {
    std::printf("== %s lane (%s) ==\n", name.c_str(), folder.empty() ? "no such folder" : folder.c_str());
    std::fflush(stdout);
    bool ran = false;
    if (!folder.empty()) {
      const std::string file = results + "-" + name;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setenv("TMPDIR", folder.c_str(), 1);
        ::setenv("ORVANTA_BENCH_LANE", name.c_str(), 1);
        ::setenv("ORVANTA_BENCH_LANE_RESULTS", file.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::_Exit(127);
      }
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        ran = all.load(file, name + " lane: ");
      ::unlink(file.c_str());
    }
    if (!ran) {
      std::printf("the %s lane did not run to its end\n", name.c_str());
      all.atLeast(name + " lane ran", 0, 1);
    }
  }
  return all.finish();
}

}  // namespace orvanta::bench
