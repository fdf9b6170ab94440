/*
 * Moves a file out of the way under a time-stamped name without replacing anything. The name is
 * built once, then numbered variants are tried through orvanta_rename_no_replace until one is
 * free, and the folder is synced after a successful move.
 */
#include "base/damaged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/no_replace.h"

namespace {

// Syncing the folder makes the new name itself last through a crash. It is best effort: a failure
// here does not undo or fail the move.
void syncFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string orvanta_aside_name(const std::string& path, const std::string& tag, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return fmt::format("{}.{}-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", path, tag, local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::optional<std::string> orvanta_set_file_aside(const std::string& path, const std::string& tag, std::time_t when,
                                                  std::string* error) {
  const std::string base = orvanta_aside_name(path, tag, when);
  int err = 0;
  // Tries the plain name, then "-2" to "-99". Only a taken name leads to another try; any other
  // error would recur, so it ends the loop.
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : fmt::format("{}-{}", base, n);
    err = orvanta_rename_no_replace(path, aside, OrvantaWithoutRenameat2::Link);
    if (err == 0) {
      syncFolderOf(aside);
      return aside;
    }
    if (err != EEXIST) break;
  }
  if (error) *error = orvanta_c_error_text(err);
  return std::nullopt;
}
