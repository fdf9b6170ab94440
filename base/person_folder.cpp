#include "base/person_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace {

constexpr int kLastBesideNumber = 999;

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Nothing but a folder (or a link to one) lies there. What cannot be looked
// at counts as free: the move then reports why.
bool takesAFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The n of a name ending in " (n)", 2 to 999 as the station writes it; 0 otherwise.
int besideNumber(const std::string& name, std::size_t& open) {
  if (name.size() < 4 || name.back() != ')') return 0;
  open = name.rfind(" (");
  if (open == std::string::npos || open == 0) return 0;
  const std::string digits = name.substr(open + 2, name.size() - open - 3);
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 2 && n <= kLastBesideNumber ? n : 0;
}

}  // namespace

std::string orvanta_folder_beside_files(const std::string& target, const std::string& folderName) {
  if (takesAFolder(joined(target, folderName))) return folderName;
  std::string candidate;
  for (int n = 2; n <= kLastBesideNumber; ++n) {
    const std::string number = fmt::format(" ({})", n);
    const std::size_t room = std::max(folderName.size(), kOrvantaFolderNameMaxBytes) - number.size();
    candidate = orvanta_utf8_prefix(folderName, room) + number;
    if (takesAFolder(joined(target, candidate))) break;
  }
  return candidate;
}

std::string orvanta_folder_owner(const std::string& target, const std::string& folderName) {
  std::size_t open = 0;
  if (target.empty() || besideNumber(folderName, open) == 0) return folderName;
  const std::string stem = folderName.substr(0, open);
  auto owns = [&](const std::string& name) {
    return !name.empty() && !takesAFolder(joined(target, name)) &&
           orvanta_folder_beside_files(target, name) == folderName;
  };
  if (owns(stem)) return stem;
  // A long name was cut to make room for the number: the file in the way
  // begins with what is left of it.
  const std::size_t number = folderName.size() - open;
  if (stem.size() + number + 3 < kOrvantaFolderNameMaxBytes) return folderName;
  DIR* d = ::opendir(target.c_str());
  if (!d) return folderName;
  std::string owner = folderName;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > stem.size() && name.starts_with(stem) && owns(name)) {
      owner = name;
      break;
    }
  }
  ::closedir(d);
  return owner;
}
