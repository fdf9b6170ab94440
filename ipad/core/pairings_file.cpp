/*
 * Loads the paired devices and replaces their file as a whole. The new text goes to a temporary
 * name, is synced and then renamed, so a reader finds either the old list or the new one, and a
 * failure before the rename leaves the old file as it was. Write errors come back as text; a
 * failed read yields no devices.
 */
#include "ipad/core/pairings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"

namespace orvanta::ipad {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may take only part of the text, so each turn goes on from done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Keys read_pairings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  if (!orvanta_is_valid_utf8(text)) return {};
  return Keys::parse(text);
}

std::string write_pairings(const std::string& path, const Keys& keys) {
  const std::filesystem::path file(path);
  const std::string folder = file.parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot make " + folder + ": " + ec.message();

  const std::string text = keys.serialize();
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name that exists, such as one left by an earlier run with the same process
  // id, and the next attempt number is tried. Other errors would not change with the name, so they
  // end the search.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/." + file.filename().string() + "." + std::to_string(::getpid()) + "-" +
           std::to_string(attempt) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return errnoText("cannot create a file in " + folder);
  }
  if (fd < 0) return "cannot create a file in " + folder + ": every temporary name is taken";
  std::string error;
  // The umask can take bits from the mode given to open(); fchmod sets exactly 0600.
  if (::fchmod(fd, 0600) != 0)
    error = errnoText("cannot restrict " + temp);
  else if (!writeAll(fd, text))
    error = errnoText("cannot write " + temp);
  else if (::fsync(fd) != 0)
    error = errnoText("cannot sync " + temp);
  // Runs after a failed step too, but the first error is the one reported.
  if (::close(fd) != 0 && error.empty()) error = errnoText("cannot write " + temp);
  if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) error = errnoText("cannot replace " + path);
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself lasts once the folder is on disk.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace orvanta::ipad
