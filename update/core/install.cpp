/*
 * Works out whether an app folder can be replaced where it stands, puts a staged copy in its place
 * and starts the program again. probeRoute asks the system and routeReasonForApp judges from those
 * answers and the path alone, so the judgement touches no disk. installInPlace reaches the disk
 * only through the functions it is handed; systemInstallFiles supplies the real ones.
 * relaunchCommand builds an argument list in the form startDetached takes.
 */
#include "update/core/install.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/core/tree.h"
#include "base/linux_words.h"
#include "base/no_replace.h"

extern char** environ;

namespace orvanta::update {

std::string lastComponent(const std::string& path) {
  // "/opt/A.app//" gives "A.app". The loop keeps a lone "/", which then gives an empty string.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  // A bare name lies in the current folder. "/A.app" needs the case below, as the text before its
  // slash is empty.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string standardizedPath(const std::string& path) {
  // Works on the text alone and follows no links: "/a/b/../c" becomes "/a/c", and "/../a" becomes
  // "/a".
  std::vector<std::string> parts;
  for (auto& c : pathComponents(path)) {
    if (c != "..") parts.push_back(std::move(c));
    else if (!parts.empty()) parts.pop_back();
  }
  std::string out;
  for (const auto& c : parts) out += "/" + c;
  // Nothing is left of "/a/..", which gives "/", or of "a/..", which gives ".".
  if (out.empty()) return path.empty() || path[0] != '/' ? std::string(".") : std::string("/");
  return path[0] == '/' ? out : out.substr(1);
}

RouteProbe probeRoute(const std::string& appPath) {
  RouteProbe p;
  struct statvfs v {};
  // A failed statvfs counts as not read-only, which leaves the decision to parentWritable. The
  // parent is what matters there, since a rename changes the folder that holds the app.
  p.readOnlyVolume = ::statvfs(appPath.c_str(), &v) == 0 && (v.f_flag & ST_RDONLY);
  p.parentWritable = ::access(parentFolder(appPath).c_str(), W_OK) == 0;
  return p;
}

// The first reason found wins. The read-only test comes before the parent test because a read-only
// disk also makes the parent unwritable, and would otherwise get the message about permissions.
std::optional<std::string> routeReasonForApp(const std::string& appPath, const RouteProbe& probe) {
  std::string p = appPath;
  if (!p.empty() && p.back() == '/') p.pop_back();
  auto endsApp = [](const std::string& s) {
    if (s.size() < 4) return false;
    std::string tail = s.substr(s.size() - 4);
    // tolower is undefined for negative values, hence the unsigned char.
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".app";
  };
  if (!endsApp(p)) return std::string("This copy of Orvanta Tether is not an app bundle (a development build).");
  if (p.find("/AppTranslocation/") != std::string::npos)
    return orvanta_linux_words(std::string(
        "macOS is running this copy from a protected location, so it can't replace itself. Drag the new version to "
        "Applications."));
  if (probe.readOnlyVolume)
    return orvanta_linux_words(
        std::string("This copy is running from a disk image or a read-only disk. Drag the new version to Applications."));
  if (probe.parentWritable) return std::nullopt;
  return orvanta_linux_words(std::string(
      "This Mac user can't change the folder Orvanta Tether is in. Drag the new version to Applications (macOS may ask "
      "for an administrator)."));
}

std::string previousCopyPath(const std::string& appPath) {
  return parentFolder(appPath) + "/." + lastComponent(appPath) + ".previous";
}

InstallFiles systemInstallFiles() {
  InstallFiles f;
  // An app is a folder: link(2) cannot stand in for renameat2.
  f.rename = [](const std::string& from, const std::string& to) -> int {
    return orvanta_rename_no_replace(from, to, OrvantaWithoutRenameat2::Refuse);
  };
  f.exchange = [](const std::string& a, const std::string& b) -> int {
    // Both paths must exist on one file system. Any error is handed back, and installInPlace then
    // goes on to the two renames.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
    return errno;
  };
  f.exists = pathExists;
  return f;
}

InstallOutcome installInPlace(const std::string& appPath, const std::string& stagedPath, const std::string& previous,
                              const InstallFiles& files) {
  InstallOutcome o;
  // After a swap stagedPath names the old copy. If that copy cannot be moved to `previous`, the
  // install still counts as done and previousAt says where it stayed.
  if (files.exchange && files.exchange(stagedPath, appPath) == 0) {
    // The new version is in place; the old one sits where the staged copy was.
    o.previousAt = files.rename(stagedPath, previous) == 0 ? previous : stagedPath;
    return o;
  }
  // A failure here has moved nothing: the app is still at its path and the staged copy where it
  // was.
  if (int e = files.rename(appPath, previous); e != 0) {
    o.kind = InstallOutcome::AsideFailed;
    o.error = std::strerror(e);
    return o;
  }
  if (int e = files.rename(stagedPath, appPath); e != 0) {
    o.kind = InstallOutcome::IntoPlaceFailed;
    o.error = std::strerror(e);
    // appPath is free again after the first rename, so the old copy can go back. If this fails
    // too, the old copy stays at `previous` and no app is at appPath.
    const int back = files.rename(previous, appPath);
    o.rolledBack = back == 0;
    if (back != 0) o.rollBackError = std::strerror(back);
    return o;
  }
  o.previousAt = previous;
  return o;
}

std::vector<std::string> relaunchCommand(long pid, const std::string& appPath) {
  // The words after the script become $0, $1 and $2. The path is therefore never parsed as shell
  // text and needs no quoting.
  return {"/bin/sh", "-c", kRelaunchScript, "sh", std::to_string(pid), appPath};
}

bool startDetached(const std::vector<std::string>& argv, std::string* why) {
  if (argv.empty()) return *why = "nothing to start", false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal and the signal mask would pass through exec to the new program, so both are
  // reset; the new session separates it from this process's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the call. The list must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] must be a path, as posix_spawn does not search PATH. It returns the error number
  // itself.
  const int r = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return *why = std::strerror(r), false;
  return true;
}

}  // namespace orvanta::update
