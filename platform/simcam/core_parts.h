#pragma once
// What the core's files share: the core's lock, the trace's hex words and
// the readers of a command's numbers and arguments.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/simcam/core.h"

namespace orvanta::simcam {

namespace fs = std::filesystem;

inline std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

inline uint64_t parseU64(const std::string& s, uint64_t fallback) {
  if (s.empty()) return fallback;
  try {
    return std::stoull(s, nullptr, 0);
  } catch (...) {
    return fallback;
  }
}

inline std::string arg(const Command& c, const std::string& k, const std::string& fallback = {}) {
  auto it = c.args.find(k);
  return it == c.args.end() ? fallback : it->second;
}

struct Core::Lock {
  explicit Lock(Core& c) : l(c.mu_, std::defer_lock) {
    ++c.lock_waiters_;
    l.lock();
    --c.lock_waiters_;
  }
  std::unique_lock<std::mutex> l;
};

}  // namespace orvanta::simcam
