#include "platform/bundle/plist.h"

#include <fstream>
#include <sstream>

#include "base/plist.h"

namespace orvanta::bundle {
namespace {

// The bundle values are read from the dictionary alone: the reader stops at
// its end, passing over processing instructions as it goes.
const plist::ReadOptions kReading{false, true, plist::ReadOptions::After::Nothing};

// Tab-indented, no document type, an empty dictionary on two lines.
const plist::WriteFormat kWriting{false, "\t", 0, false, plist::WriteFormat::Escaping::Markup};

}  // namespace

std::optional<PlistStrings> parsePlistStrings(const std::string& xml) {
  const auto doc = plist::parseDocument(xml, kReading);
  if (!doc || doc->name != "plist" || doc->children.empty() || doc->children.front().name != "dict")
    return std::nullopt;
  PlistStrings out;
  std::optional<std::string> key;
  for (const auto& e : doc->children.front().children) {
    if (e.name == "key") {
      key = e.text;
      continue;
    }
    if (!key) return std::nullopt;  // a value without its key
    if (e.name == "string") out[*key] = e.text;
    else out.erase(*key);
    key.reset();
  }
  return out;
}

std::optional<PlistStrings> readPlistStrings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parsePlistStrings(s.str());
}

std::string plistText(const PlistStrings& strings) {
  plist::Element dict{"dict", {}, {}};
  for (const auto& [k, v] : strings) {
    dict.children.push_back({"key", k, {}});
    dict.children.push_back({"string", v, {}});
  }
  return *plist::documentText(dict, kWriting);
}

}  // namespace orvanta::bundle
