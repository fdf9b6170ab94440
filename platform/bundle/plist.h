#pragma once
// The application's property list (Contents/Info.plist): an XML property list
// whose top level is a dictionary. Only its text members are read; a member of
// another type counts as absent, as every reader of these values takes them.
#include <map>
#include <optional>
#include <string>

namespace orvanta::bundle {

using PlistStrings = std::map<std::string, std::string>;

// The text members of the top-level dictionary; none when the file cannot be
// read or is not an XML property list holding a dictionary.
std::optional<PlistStrings> readPlistStrings(const std::string& path);
std::optional<PlistStrings> parsePlistStrings(const std::string& xml);

// An XML property list of one dictionary of text members (keys in order).
std::string plistText(const PlistStrings& strings);

}  // namespace orvanta::bundle
