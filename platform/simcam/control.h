#pragma once
// The simulated camera's control folder: where it lives, its files and the
// small file helpers every side (library, control tool, tests) shares.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::simcam {

// ORVANTA_SIMCAM_DIR, else $XDG_RUNTIME_DIR/orvanta-simcam, else
// /tmp/orvanta-simcam-<uid>.
std::string controlDir();

// Creates the folder (0700) with inbox/, done/, frames/; refuses a symlink or a
// folder owned by another user. Empty on success, else the reason.
std::string ensureControlDir(const std::string& dir);

// %-escaping as on the worker protocol ("%", "|", LF, CR) plus space, TAB and
// "=" so a value fits in one key=value word; decoding accepts any %XX.
std::string escapeValue(const std::string& s);
std::string unescapeValue(const std::string& s);

// Writes the whole file through a temporary file and rename.
bool writeFileAtomic(const std::string& path, const std::string& content);
std::optional<std::string> readFile(const std::string& path);
bool appendFile(const std::string& path, const std::string& content);

// An flock on a file in the control folder, released by the destructor.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Non-blocking when `wait` is false. Returns whether the lock is held.
  bool acquire(const std::string& path, bool wait);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// key=value lines ('#' starts a comment); values are escaped.
std::map<std::string, std::string> parseKeyValues(const std::string& text);

// One command line: verb, positional words and key=value arguments.
struct Command {
  std::string verb;
  std::vector<std::string> words;
  std::map<std::string, std::string> args;
};
std::vector<Command> parseCommandFile(const std::string& text);

// Writes a command file into inbox/ (temporary name, then the ordered name);
// returns its base name ("<ns>-<tag>.cmd"), empty on failure.
std::string submitCommand(const std::string& dir, const std::string& text,
                          const std::string& tag = "cli");

// Command files waiting in inbox/, in name order.
std::vector<std::string> pendingCommandFiles(const std::string& dir);

// A command file the camera's owner has taken up is renamed to this prefix
// and its name in inbox/ until its result is in done/.
inline constexpr const char* kClaimedCommandPrefix = ".run-";
// The names (without the prefix) of claimed command files, in name order.
std::vector<std::string> claimedCommandFiles(const std::string& dir);

uint64_t monotonicMs();

}  // namespace orvanta::simcam
