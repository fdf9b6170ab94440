#pragma once
// Small folder trees, and names under a tag list, for the photo-operation tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "child_wait.h"
#include "sandbox_home.h"

namespace orvanta::test {

inline void writeFile(const std::string& path, const std::string& bytes = "jpeg") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder's entry names, sorted; hidden ones included.
inline std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> lastComponents(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(std::filesystem::path(p).filename().string());
  return out;
}

// `name` without the first of `tags` it ends in: a folder name's base as the
// station's tag list would give it.
inline std::string withoutTag(const std::string& name, std::initializer_list<const char*> tags) {
  for (const std::string tag : tags)
    if (name.size() > tag.size() && name.compare(name.size() - tag.size(), tag.size(), tag) == 0)
      return name.substr(0, name.size() - tag.size());
  return name;
}

}  // namespace orvanta::test
