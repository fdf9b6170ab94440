#pragma once
#include <string>

// The installed application: an install prefix with the programs in bin/,
// helper programs in libexec/orvanta-tether/, shared libraries in lib/ and
// resources in share/orvanta-tether/. The prefix is found from the running
// executable, so the build tree (laid out the same way) works as well.
// ORVANTA_PREFIX, when set to an absolute path, names the prefix instead.
namespace orvanta::bundle {

// The running executable's path (/proc/self/exe); empty when unreadable.
std::string executablePath();

// The install prefix: the folder above bin/ or above libexec/orvanta-tether/,
// else the folder above the executable's folder.
std::string prefix();

std::string helperExecutablesDir();  // <prefix>/libexec/orvanta-tether
std::string resourcesDir();          // <prefix>/share/orvanta-tether
std::string libraryDir();            // <prefix>/lib

// Paths of one helper program, resource file or library, whether or not it
// exists; use resourcePath() to learn whether a resource is there.
std::string helperExecutable(const std::string& name);
std::string resourceFile(const std::string& name);
std::string libraryFile(const std::string& name);

// The resource's path when it exists as a regular file, else empty.
std::string resourcePath(const std::string& name);

// The install's Contents/Info.plist, written by `cmake --install`. When it
// can be read, the values below are its members (an absent one is empty);
// otherwise (a build tree) they are the build's constants.
std::string infoPlistPath();
bool hasInfoPlist();
const std::string& shortVersion();       // "CFBundleShortVersionString", e.g. "0.1.0"
const std::string& bundleIdentifier();   // "CFBundleIdentifier": "com.orvanta.tether"
const std::string& onlineEnvironment();  // "OrvantaOnlineEnv": "prod"
// Build-time values.
const std::string& builtShortVersion();  // the project version
const std::string& sdkVersion();         // the camera SDK version shipped; empty when not recorded

// The prefix computed from an executable path (pure, for tests).
std::string prefixForExecutable(const std::string& executable);

}  // namespace orvanta::bundle
