/*
 * Small helpers for the filing tests that work on real paths and report no errors, so a failed
 * write or mkdir shows only in a later check.
 */
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sandbox_home.h"

namespace filing_test {

inline void writeFile(const std::string& path, const std::string& bytes = "photo-bytes") {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat does not follow links, so a link whose goal is gone still exists here.
inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline void makeDir(const std::string& path) { ::mkdir(path.c_str(), 0755); }

}  // namespace filing_test
