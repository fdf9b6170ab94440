/*
 * Works out the user's folders from environment variables and creates missing directories on
 * request. applicationSupport(), logs() and config() go through xdgOr(), which falls back to a
 * path under home(). desktop() builds on config() to find its settings file and on home() for
 * expansion and fallback. Nothing is cached between calls.
 */
#include "platform/folders/folders.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::folders {
namespace {

// A relative value counts as unset, so callers need only test for an empty string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v == '/') ? std::string(v) : std::string();
}

std::string xdgOr(const char* name, const char* fallbackUnderHome) {
  std::string v = env(name);
  return v.empty() ? home() + "/" + fallbackUnderHome : v;
}

}  // namespace

std::string home() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string applicationSupport() { return xdgOr("XDG_DATA_HOME", ".local/share"); }
std::string logs() { return xdgOr("XDG_STATE_HOME", ".local/state"); }
std::string config() { return xdgOr("XDG_CONFIG_HOME", ".config"); }

std::string userTemp() {
  std::string r = env("XDG_RUNTIME_DIR");
  if (!r.empty()) return r;
  std::string dir = "/tmp/orvanta-" + std::to_string(getuid());
  // EEXIST is normal once an earlier call has made the folder; the lstat below then decides
  // whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "/tmp";
  struct stat st{};
  // Someone else's folder or a symlink there is not a safe place for our lock.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "/tmp";
  return dir;
}

std::string desktop() {
  std::ifstream in(config() + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home() at /home/ann, "$HOME/Desktop" becomes "/home/ann/Desktop"; 5 is the length of
    // "$HOME".
    if (v.rfind("$HOME", 0) == 0) v = home() + v.substr(5);
    struct stat st{};
    if (!v.empty() && v[0] == '/' && ::stat(v.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return v;
  }
  return home();
}

bool makePath(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = path.find_last_of('/');
  // Parents come first: "/a/b/" recurses into "/a/b", then "/a", where the slash at index 0 ends
  // the recursion.
  if (slash != std::string::npos && slash > 0 && !makePath(path.substr(0, slash), mode)) return false;
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

}  // namespace orvanta::folders
