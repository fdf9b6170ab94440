#pragma once
#include <functional>
#include <optional>
#include <string>

// Test shots: photos that only ever reach the preview, kept in a private
// folder of this process under a per-user test root.
namespace orvanta::tether {

// "<$XDG_CACHE_HOME, else ~/.cache>/Orvanta Tether Test": on disk (RAW shots
// would fill a RAM-backed runtime folder) and the user's own (never the
// temporary folder all users share).
std::string testShotRoot();

// Makes the folder and its parents 0700; fails unless it is then a real
// folder (not a symbolic link) of this user. Empty on success, else why.
std::string ensurePrivateFolder(const std::string& path);

// The folder's free name for a camera file: the name itself, else
// "<stem>_<n>.<ext>" for n from 2 while below 10000 (the last candidate is
// returned even when it is taken, so the move then fails).
std::string testShotDestination(const std::string& folder, const std::string& fileName);

struct TestShotMove {
  bool ok = false;
  std::string error;  // the move's description of the failure
};
// Moves without replacing; across file systems a verified copy, after which
// the source is removed.
TestShotMove moveTestShot(const std::string& from, const std::string& to);

// The process id a test folder is named after: the integer before its first
// "-", 0 when there is none.
long testShotFolderPid(const std::string& name);

// Removes the test folders of processes that no longer run (or whose name
// holds no process id), never following symbolic links; returns how many.
// The root goes too when it is then empty or cannot be listed.
long sweepStaleTestShotFolders(const std::string& root, long selfPid, const std::function<bool(long pid)>& running);

// Removes a folder with its contents without following symbolic links;
// returns false when something stayed. `entries` receives how many entries
// it held directly.
bool removeFolderTree(const std::string& path, long* entries = nullptr);

// Removes the folder when it has no entries left (failure ignored).
void removeFolderIfEmpty(const std::string& path);

}  // namespace orvanta::tether
