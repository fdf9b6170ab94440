/*
 * Small file helpers for the backup tests: folder listings, repeatable test bytes, and reading or
 * setting modification times.
 */
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox_home.h"
#include "tests/tether/filing/filing_test_util.h"
#include "tether/core/photo_formats.h"

namespace backup_test {

using filing_test::exists;
using filing_test::makeDir;
using filing_test::readFile;
using filing_test::writeFile;

// A folder that listFolder gives no value for reads as empty here.
inline std::vector<std::string> names(const std::string& folder) {
  return orvanta::tether::listFolder(folder).value_or(std::vector<std::string>{});
}

// Bytes that differ at every position, so a reordered or short copy shows.
inline std::string photoBytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after few steps, so the byte comes from bits
    // 16 to 23.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

inline double mtime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

inline void setMtime(const std::string& path, double seconds) {
  struct timespec t[2];
  // Access and modification time are both set, to whole seconds.
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(seconds);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

}  // namespace backup_test
