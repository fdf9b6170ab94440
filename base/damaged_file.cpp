#include "base/damaged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <locale.h>
#include <string.h>

#include <cerrno>

#include <fmt/format.h>

namespace {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

// renameat2(RENAME_NOREPLACE), else link and unlink: never over a file.
int moveNoReplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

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
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : fmt::format("{}-{}", base, n);
    err = moveNoReplace(path, aside);
    if (err == 0) {
      syncFolderOf(aside);
      return aside;
    }
    if (err != EEXIST) break;
  }
  if (error) {
    static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    *error = c ? ::strerror_l(err, c) : fmt::format("error {}", err);
  }
  return std::nullopt;
}
