#include "platform/bundle/plist.h"

#include <fstream>
#include <sstream>

namespace orvanta::bundle {
namespace {

std::string unescapeXml(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t semi = s.find(';', i);
    if (semi == std::string::npos) return out + s.substr(i);
    const std::string name = s.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      unsigned long cp = 0;
      try {
        cp = name[1] == 'x' ? std::stoul(name.substr(2), nullptr, 16) : std::stoul(name.substr(1));
      } catch (...) {
        cp = 0xFFFD;
      }
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
      else if (cp < 0x10000)
        out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            out += static_cast<char>(0x80 | (cp & 0x3F));
      else
        out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += s.substr(i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

std::string escapeXml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// One tag of the document: its name ("/name" for an end tag) and whether it
// closes itself ("<true/>").
struct Tag {
  std::string name;
  bool selfClosing = false;
  std::size_t end = 0;  // just past '>'
};

// The next element tag at or after pos, skipping the declaration, comments
// and the document type; none at the end or on a broken tag.
std::optional<Tag> nextTag(const std::string& xml, std::size_t pos, std::size_t* start) {
  while (true) {
    const std::size_t lt = xml.find('<', pos);
    if (lt == std::string::npos) return std::nullopt;
    if (xml.compare(lt, 4, "<!--") == 0) {
      const std::size_t e = xml.find("-->", lt + 4);
      if (e == std::string::npos) return std::nullopt;
      pos = e + 3;
      continue;
    }
    if (xml.compare(lt, 2, "<?") == 0 || xml.compare(lt, 2, "<!") == 0) {
      const std::size_t e = xml.find('>', lt);
      if (e == std::string::npos) return std::nullopt;
      pos = e + 1;
      continue;
    }
    const std::size_t gt = xml.find('>', lt);
    if (gt == std::string::npos) return std::nullopt;
    std::string inner = xml.substr(lt + 1, gt - lt - 1);
    Tag t;
    t.end = gt + 1;
    if (!inner.empty() && inner.back() == '/') {
      t.selfClosing = true;
      inner.pop_back();
    }
    const std::size_t blank = inner.find_first_of(" \t\r\n");
    t.name = inner.substr(0, blank);
    if (t.name.empty()) return std::nullopt;
    *start = lt;
    return t;
  }
}

}  // namespace

std::optional<PlistStrings> parsePlistStrings(const std::string& xml) {
  std::size_t pos = 0, at = 0;
  auto t = nextTag(xml, pos, &at);
  if (!t || t->name != "plist") return std::nullopt;
  t = nextTag(xml, t->end, &at);
  if (!t || t->name != "dict" ) return std::nullopt;
  PlistStrings out;
  if (t->selfClosing) return out;
  pos = t->end;
  std::optional<std::string> key;
  int depth = 0;  // inside a nested array or dictionary
  while (true) {
    t = nextTag(xml, pos, &at);
    if (!t) return std::nullopt;
    pos = t->end;
    if (depth > 0) {
      if (t->selfClosing) continue;
      if (t->name == "dict" || t->name == "array") ++depth;
      else if (t->name == "/dict" || t->name == "/array") --depth;
      continue;
    }
    if (t->name == "/dict") return out;
    if (t->name == "key" && !t->selfClosing) {
      const std::size_t close = xml.find("</key>", pos);
      if (close == std::string::npos) return std::nullopt;
      key = unescapeXml(xml.substr(pos, close - pos));
      pos = close + 6;
      continue;
    }
    if (!key) return std::nullopt;  // a value without its key
    if (t->name == "string") {
      std::string value;
      if (!t->selfClosing) {
        const std::size_t close = xml.find("</string>", pos);
        if (close == std::string::npos) return std::nullopt;
        value = unescapeXml(xml.substr(pos, close - pos));
        pos = close + 9;
      }
      out[*key] = value;
    } else {
      out.erase(*key);
      if (!t->selfClosing) {
        if (t->name == "dict" || t->name == "array") {
          depth = 1;
        } else {
          const std::string close = "</" + t->name + ">";
          const std::size_t c = xml.find(close, pos);
          if (c == std::string::npos) return std::nullopt;
          pos = c + close.size();
        }
      }
    }
    key.reset();
  }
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
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [k, v] : strings)
    out += "\t<key>" + escapeXml(k) + "</key>\n\t<string>" + escapeXml(v) + "</string>\n";
  return out + "</dict>\n</plist>\n";
}

}  // namespace orvanta::bundle
