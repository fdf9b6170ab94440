#pragma once
#include <string>
#include <string_view>

// Path text helpers with the semantics the filing code relies on. Paths are
// UTF-8 byte strings; nothing here touches the disk.
namespace orvanta::tether {

// "~" expanded, "." and ".." resolved, repeated and trailing slashes removed.
std::string standardizePath(std::string_view path);

std::string lastPathComponent(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
// The part after the last "." of the last component; "" when there is none or
// the only dot opens the name (".profile").
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);
std::string appendingPathComponent(std::string_view dir, std::string_view name);

// True when path lies strictly below root ("/a/b" is below "/a", "/a" is not).
bool pathIsBelow(std::string_view path, std::string_view root);

// ASCII lower case; extensions are compared this way.
std::string asciiLower(std::string_view text);

}  // namespace orvanta::tether
