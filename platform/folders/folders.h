#pragma once
#include <string>

// The user's folders, after the XDG base-directory rules. Every path is
// computed from the environment at the time of the call, so tests can point
// HOME and XDG_* at a sandbox.
namespace orvanta::folders {

std::string home();
// "Application Support": $XDG_DATA_HOME, else ~/.local/share.
std::string applicationSupport();
// "Logs": $XDG_STATE_HOME, else ~/.local/state.
std::string logs();
// Preferences live here: $XDG_CONFIG_HOME, else ~/.config.
std::string config();
// The per-user temporary folder: $XDG_RUNTIME_DIR, else a 0700 folder
// /tmp/orvanta-<uid> that is created when missing and must be ours.
std::string userTemp();
// The desktop: XDG_DESKTOP_DIR from user-dirs.dirs, else the home folder.
std::string desktop();

// Creates a folder and its parents; true when it exists afterwards.
bool makePath(const std::string& path, unsigned mode = 0755);

}  // namespace orvanta::folders
