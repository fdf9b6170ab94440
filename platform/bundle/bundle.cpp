/*
 * Works out where the application is installed and builds the paths of its parts from that prefix.
 * Version, identifier and environment come from the install's property list, or from built-in
 * values when it cannot be read. The prefix is worked out on each call, while the property list
 * and the values from it are kept from their first use, so a later change of ORVANTA_PREFIX moves
 * the paths but not those values.
 */
#include "platform/bundle/bundle.h"

#include "platform/bundle/plist.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::bundle {
namespace {

// "/app" gives "/" and "app" gives ".", so the result is never empty.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string executablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink() does not end the text with a zero, so the length has to come from its result.
  return std::string(buf, static_cast<size_t>(n));
}

std::string prefixForExecutable(const std::string& executable) {
  if (executable.empty()) return ".";
  const std::string dir = parentOf(executable);
  // "/opt/x/libexec/orvanta-tether/helper" gives "/opt/x", two levels above its folder;
  // "/opt/x/bin/app" gives "/opt/x", one level above. Both folder names must match for the deeper
  // rule.
  if (lastComponent(dir) == "orvanta-tether" && lastComponent(parentOf(dir)) == "libexec")
    return parentOf(parentOf(dir));
  return parentOf(dir);
}

std::string prefix() {
  // A relative value is ignored. Trailing slashes are dropped, but a lone "/" stays.
  if (const char* p = std::getenv("ORVANTA_PREFIX"); p && *p == '/') {
    std::string v = p;
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    return v;
  }
  return prefixForExecutable(executablePath());
}

std::string helperExecutablesDir() { return prefix() + "/libexec/orvanta-tether"; }
std::string resourcesDir() { return prefix() + "/share/orvanta-tether"; }
std::string libraryDir() { return prefix() + "/lib"; }

std::string helperExecutable(const std::string& name) { return helperExecutablesDir() + "/" + name; }
std::string resourceFile(const std::string& name) { return resourcesDir() + "/" + name; }
std::string libraryFile(const std::string& name) { return libraryDir() + "/" + name; }

std::string resourcePath(const std::string& name) {
  // An empty name would otherwise name the resources folder itself.
  if (name.empty()) return {};
  std::string p = resourceFile(name);
  struct stat st{};
  // stat() follows symbolic links, so a link to a regular file counts as one.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return p;
}

std::string infoPlistPath() { return prefix() + "/Contents/Info.plist"; }

namespace {
// The running install's Info.plist, read once: an updated app reports its own
// values, a build tree (no Contents/Info.plist) the build's.
const std::optional<PlistStrings>& runningInfo() {
  static const std::optional<PlistStrings> info = readPlistStrings(infoPlistPath());
  return info;
}

std::string infoValue(const char* key, const char* built) {
  const auto& info = runningInfo();
  if (!info) return built;
  auto it = info->find(key);
  // A key missing from a readable list gives an empty value, not the built-in one, so an
  // incomplete install does not pass for the build.
  return it == info->end() ? std::string() : it->second;
}
}  // namespace

bool hasInfoPlist() { return runningInfo().has_value(); }

const std::string& shortVersion() {
  // The static keeps the string alive for the process, so callers may hold the returned reference.
  static const std::string v = infoValue("CFBundleShortVersionString", ORVANTA_SHORT_VERSION);
  return v;
}

const std::string& bundleIdentifier() {
  static const std::string v = infoValue("CFBundleIdentifier", ORVANTA_BUNDLE_IDENTIFIER);
  return v;
}

const std::string& onlineEnvironment() {
  static const std::string v = infoValue("OrvantaOnlineEnv", "prod");
  return v;
}

const std::string& builtShortVersion() {
  static const std::string v = ORVANTA_SHORT_VERSION;
  return v;
}

const std::string& sdkVersion() {
  static const std::string v = ORVANTA_SDK_VERSION;
  return v;
}

}  // namespace orvanta::bundle
