#pragma once
// File-tree helpers of the update: copies, removals and small files, all
// without following a symbolic link anywhere below the given folder.
#include <optional>
#include <string>
#include <vector>

namespace orvanta::update {

std::optional<std::string> readLinkAt(int dirFd, const std::string& name);
// A folder and its parents; true when it is a folder afterwards.
bool makeFolders(const std::string& path, unsigned mode);
// Written to a temporary beside it, then renamed over it.
bool writeFileAtomically(const std::string& path, const std::string& bytes);
// The whole file when it is a regular file of at most maxBytes.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// Our "ditto": the tree at `from` copied to `to` (which must not exist):
// folders, files and links with their permission bits; anything else refuses.
bool copyTree(const std::string& from, const std::string& to, std::string* why);

// Removes the tree (links are removed, never followed; folders without write
// permission are opened up first). True when nothing is left.
bool removeTree(const std::string& path);

// A fresh random UUID text ("8-4-4-4-12" lower-case hex).
std::string uuidString();

// The path's names without empty and "." ones ("a//./b/" -> a, b); ".." kept.
std::vector<std::string> pathComponents(const std::string& path);

// Whether the path exists (a dangling link counts).
bool pathExists(const std::string& path);
bool isFolder(const std::string& path);  // a real folder, not a link to one

}  // namespace orvanta::update
