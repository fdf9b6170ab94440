/*
 * Implements a control folder through which processes exchange commands and state as plain files.
 * A command is written under a dot name in inbox/, renamed to a name that sorts by time, then
 * found by the listing functions and split by the parser. Whole-file writes also end in a rename,
 * so a reader sees the old or the new content, never half of it. Values are percent-escaped so
 * that they survive the separators of both text formats, and flock keeps processes apart where a
 * caller needs exclusion.
 */
#include "platform/simcam/control.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::simcam {

std::string controlDir() {
  // A variable that is set but empty counts as unset and falls through to the next choice.
  if (const char* d = std::getenv("ORVANTA_SIMCAM_DIR"); d && *d) return d;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/orvanta-simcam";
  return "/tmp/orvanta-simcam-" + std::to_string(::getuid());
}

// EEXIST counts as success whatever the existing entry is, so ensureControlDir checks the type of
// the main folder itself afterwards.
static bool makeDir(const std::string& p) {
  if (::mkdir(p.c_str(), 0700) == 0) return true;
  return errno == EEXIST;
}

std::string ensureControlDir(const std::string& dir) {
  // For "/run/a/b" the loop makes "/run" and "/run/a", and the last part is made after it.
  // Starting at 1 skips the leading slash. Results are ignored here because a real failure shows
  // up in the lstat.
  if (dir.empty()) return "empty control folder";
  // Parents may be missing (a fresh sandbox); create them too.
  for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos)
    makeDir(dir.substr(0, pos));
  makeDir(dir);
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and the symlink test could never
  // match.
  if (::lstat(dir.c_str(), &st) != 0) return "cannot stat " + dir + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return dir + " is a symlink";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  if (st.st_uid != ::getuid()) return dir + " belongs to another user";
  for (const char* sub : {"inbox", "done", "frames", "dropbox"}) {
    if (!makeDir(dir + "/" + sub)) return std::string("cannot create ") + sub;
  }
  return {};
}

static bool needsEscape(unsigned char c) {
  // '#' is included because parseCommandFile cuts a line at the first one, even inside a word.
  return c == '%' || c == '|' || c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '=' ||
         c == '#' || c < 0x20;
}

std::string escapeValue(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: as negative chars, UTF-8 bytes would pass the "< 0x20" test and
  // index before the hex table. A space (0x20) becomes "%20".
  for (unsigned char c : s) {
    if (needsEscape(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescapeValue(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands, so "50%" stays "50%" and "%3D"
    // becomes "=".
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool writeFileAtomic(const std::string& path, const std::string& content) {
  // The temporary file sits beside the target because rename cannot cross file systems. The pid
  // keeps two processes writing the same path from sharing it.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::hash<std::string>{}(path) ^ monotonicMs());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t off = 0;
  // write may take only part of the data, so the loop goes on from the offset reached.
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool appendFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Done as a single write, since with O_APPEND each write lands at the current end of the file; a
  // second one for a remainder could fall after another process's line. A short write is reported
  // as failure.
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return ok;
}

FileLock::~FileLock() { release(); }

bool FileLock::acquire(const std::string& path, bool wait) {
  // An object that already holds a lock returns true without looking at the path, so release it
  // before locking another file.
  if (fd_ >= 0) return true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int rc;
  do {
    // flock belongs to the open file description, so two FileLock objects exclude each other even
    // within one process.
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void FileLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // Resetting the descriptor makes a second release, or the destructor after a release, do
  // nothing.
  fd_ = -1;
}

static std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::map<std::string, std::string> parseKeyValues(const std::string& text) {
  std::map<std::string, std::string> kv;
  size_t start = 0;
  // Setting start to size + 1 after the last line ends the loop; text without a final newline
  // still gets its last line read.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Trimming comes before unescaping, so escaped blanks at the ends of a value survive. A
    // repeated key keeps its last value.
    kv[trim(line.substr(0, eq))] = unescapeValue(trim(line.substr(eq + 1)));
  }
  return kv;
}

std::vector<Command> parseCommandFile(const std::string& text) {
  std::vector<Command> cmds;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    Command c;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      if (i >= line.size()) break;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      std::string word = line.substr(i, j - i);
      i = j;
      // The first word is the verb and is taken without unescaping. For "set a=1 b%20c" the verb
      // is "set", args has a=1 and words has "b c".
      if (c.verb.empty()) {
        c.verb = word;
        continue;
      }
      size_t eq = word.find('=');
      // A word that starts with '=' has no key and is kept as a positional word.
      if (eq != std::string::npos && eq > 0)
        c.args[word.substr(0, eq)] = unescapeValue(word.substr(eq + 1));
      else
        c.words.push_back(unescapeValue(word));
    }
    if (!c.verb.empty()) cmds.push_back(std::move(c));
  }
  return cmds;
}

uint64_t monotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string submitCommand(const std::string& dir, const std::string& text, const std::string& tag) {
  if (!ensureControlDir(dir).empty()) return {};
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The leading dot hides the file from pendingCommandFiles until the rename below, so a
  // half-written command is never picked up.
  std::string tmp = dir + "/inbox/.new-" + std::to_string(rng());
  if (!writeFileAtomic(tmp, text)) return {};
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  char name[64];
  // Zero-padding to 20 digits makes name order equal time order, which the sorted listings rely
  // on.
  std::snprintf(name, sizeof name, "%020lld-%s.cmd", static_cast<long long>(ns), tag.c_str());
  std::string final = dir + "/inbox/" + name;
  if (::rename(tmp.c_str(), final.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return {};
  }
  return name;
}

namespace {
// Names in inbox/ that start with the prefix and end in ".cmd", without the
// prefix; with an empty prefix, those that start with no dot.
std::vector<std::string> commandFiles(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = ::opendir((dir + "/inbox").c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // An empty prefix skips dot names, which leaves out both unfinished and claimed commands.
    if (prefix.empty() ? (n.empty() || n[0] == '.') : n.rfind(prefix, 0) != 0) continue;
    n = n.substr(prefix.size());
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".cmd") == 0) names.push_back(n);
  }
  ::closedir(d);
  // readdir returns entries in no particular order.
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

std::vector<std::string> pendingCommandFiles(const std::string& dir) { return commandFiles(dir, ""); }

std::vector<std::string> claimedCommandFiles(const std::string& dir) {
  return commandFiles(dir, kClaimedCommandPrefix);
}

}  // namespace orvanta::simcam
