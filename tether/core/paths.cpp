/*
 * Takes paths apart and joins them purely as text. Apart from asking for the home folder, nothing
 * here consults the system, so symbolic links are not resolved and a path need not exist. The
 * functions that split a path ignore trailing slashes.
 */
#include "tether/core/paths.h"

#include <cstdlib>
#include <vector>

#include "platform/folders/folders.h"

namespace orvanta::tether {

// "/a/./b//../c" becomes "/a/c". A leading "~" is expanded only alone or before a slash.
std::string standardizePath(std::string_view in) {
  std::string path(in);
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/'))
    path = folders::home() + path.substr(1);
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." at the root is dropped, while a relative path keeps those it cannot resolve: "../x"
      // stays as it is.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", becomes "."; empty input stays empty.
  if (out.empty() && !absolute) out = path.empty() ? "" : ".";
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare name gives an empty string.
std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string pathExtension(std::string_view path) {
  std::string name = lastPathComponent(path);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
  std::string ext = pathExtension(path);
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (ext.empty()) {
    // "a." has an empty extension but still loses its dot.
    if (!p.empty() && p.back() == '.' && lastPathComponent(p).size() > 1) p.pop_back();
    return p;
  }
  return p.substr(0, p.size() - ext.size() - 1);
}

std::string appendingPathComponent(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // With no folder the name is returned untouched, leading slashes included.
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out += name;
  return out;
}

bool pathIsBelow(std::string_view path, std::string_view root) {
  if (root.empty()) return false;
  std::string r(root);
  // The added slash keeps "/a/bc" from counting as below "/a/b". The root is not below itself.
  if (r.back() != '/') r += '/';
  return path.size() > r.size() && path.compare(0, r.size(), r) == 0;
}

// Other bytes pass unchanged, so UTF-8 text stays intact.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace orvanta::tether
