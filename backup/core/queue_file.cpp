#include "backup/core/queue_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "base/plist.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"

namespace orvanta::backup {
namespace {

// A strict reading: the whole document must be well formed.
const plist::ReadOptions kReading{};

// Tab-indented after the document type, quotes and control characters as
// references.
const plist::WriteFormat kWriting{true, "\t", 0, true, plist::WriteFormat::Escaping::MarkupQuotesControls};

int syncFolderOf(const std::string& path) {
  int fd = ::open(tether::deletingLastPathComponent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return e;
}

}  // namespace

std::string encodeQueuePlist(const std::vector<std::string>& paths) {
  plist::Element array{"array", {}, {}};
  // No file is named with a NUL, and XML has no way to write one that a
  // reader takes: such an entry would make the whole queue unreadable.
  for (const auto& p : paths)
    if (p.find('\0') == std::string::npos) array.children.push_back({"string", p, {}});
  return *plist::documentText(array, kWriting);
}

std::optional<std::vector<std::string>> decodeQueuePlist(std::string_view text) {
  auto doc = plist::parseDocument(text, kReading);
  if (!doc || doc->name != "plist" || doc->children.size() != 1) return std::nullopt;
  const auto& root = doc->children.front();
  if (root.name != "array") return std::nullopt;
  std::vector<std::string> out;
  for (const auto& c : root.children)
    if (c.name == "string" && c.children.empty() && !c.text.empty()) out.push_back(c.text);
  return out;
}

std::vector<std::string> readQueueFile(const std::string& path) { return readQueueFileChecked(path).paths; }

QueueFileReading readQueueFileChecked(const std::string& path) {
  QueueFileReading r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.state = QueueFileReading::State::Damaged;
    r.problem = fmt::format("cannot be opened: {}", tether::cStrError(errno));
    return r;
  }
  std::string bytes;
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  r.state = QueueFileReading::State::Damaged;
  if (err != 0) {
    r.problem = fmt::format("cannot be read: {}", tether::cStrError(err));
    return r;
  }
  auto paths = decodeQueuePlist(bytes);
  if (!paths) {
    r.problem = bytes.empty() ? std::string("is empty")
                              : fmt::format("is not a queue ({} byte{}, cut short or garbled)", bytes.size(),
                                            bytes.size() == 1 ? "" : "s");
    return r;
  }
  r.state = QueueFileReading::State::Read;
  std::set<std::string> seen;
  for (auto& p : *paths)
    if (seen.insert(p).second) r.paths.push_back(std::move(p));
  return r;
}

bool writeQueueFile(const std::string& path, const std::vector<std::string>& paths) {
  const std::string bytes = encodeQueuePlist(paths);
  // One writer per file (one instance runs), so a temporary a crash left is
  // simply written over by the next write.
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  syncFolderOf(path);
  return true;
}

}  // namespace orvanta::backup
