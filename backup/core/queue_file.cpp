#include "backup/core/queue_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "tether/core/file_moves.h"
#include "tether/core/paths.h"

namespace orvanta::backup {
namespace {

void appendEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters (a carriage return would be folded by readers).
        if (c < 0x20 && c != '\t' && c != '\n')
          out += fmt::format("&#{};", static_cast<int>(c));
        else
          out += static_cast<char>(c);
    }
  }
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Just enough XML for property lists: elements, text with the five entities
// and character references, CDATA, comments, the prolog and a doctype.
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  struct Element {
    std::string name;
    std::string text;
    std::vector<Element> children;
  };

  std::optional<Element> document() {
    skipMisc();
    auto root = element(0);
    if (!root) return std::nullopt;
    skipMisc();
    if (i_ != t_.size()) return std::nullopt;
    return root;
  }

 private:
  bool starts(std::string_view s) const { return t_.substr(i_, s.size()) == s; }
  void skipSpace() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool skipPast(std::string_view end) {
    auto at = t_.find(end, i_);
    if (at == std::string_view::npos) return false;
    i_ = at + end.size();
    return true;
  }
  // Prolog, doctype, comments and blanks between elements.
  bool skipMisc() {
    for (;;) {
      skipSpace();
      if (starts("<?")) {
        if (!skipPast("?>")) return false;
      } else if (starts("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (starts("<!DOCTYPE")) {
        if (!skipPast(">")) return false;
      } else {
        return true;
      }
    }
  }
  static bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
  }
  bool entity(std::string& out) {
    auto end = t_.find(';', i_);
    if (end == std::string_view::npos || end - i_ > 12) return false;
    std::string_view name = t_.substr(i_ + 1, end - i_ - 1);
    i_ = end + 1;
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::uint32_t cp = 0;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        if (cp > 0x10FFFF) return false;
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      appendUtf8(out, cp);
    } else {
      return false;
    }
    return true;
  }
  std::optional<Element> element(int depth) {
    if (depth > 64 || !starts("<")) return std::nullopt;
    ++i_;
    Element e;
    while (i_ < t_.size() && nameChar(t_[i_])) e.name += t_[i_++];
    if (e.name.empty()) return std::nullopt;
    // Attributes (plist version="1.0") are read past, not kept.
    char quote = 0;
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>' || c == '/') {
        break;
      } else if (c == '<') {
        return std::nullopt;
      }
      ++i_;
    }
    if (i_ >= t_.size()) return std::nullopt;
    if (t_[i_] == '/') {
      if (!starts("/>")) return std::nullopt;
      i_ += 2;
      return e;
    }
    ++i_;  // '>'
    for (;;) {
      if (i_ >= t_.size()) return std::nullopt;
      if (starts("</")) {
        i_ += 2;
        std::string closing;
        while (i_ < t_.size() && nameChar(t_[i_])) closing += t_[i_++];
        skipSpace();
        if (closing != e.name || !starts(">")) return std::nullopt;
        ++i_;
        return e;
      }
      if (starts("<!--")) {
        if (!skipPast("-->")) return std::nullopt;
      } else if (starts("<![CDATA[")) {
        i_ += 9;
        auto end = t_.find("]]>", i_);
        if (end == std::string_view::npos) return std::nullopt;
        e.text.append(t_.substr(i_, end - i_));
        i_ = end + 3;
      } else if (starts("<")) {
        auto child = element(depth + 1);
        if (!child) return std::nullopt;
        e.children.push_back(std::move(*child));
      } else if (t_[i_] == '&') {
        if (!entity(e.text)) return std::nullopt;
      } else {
        e.text += t_[i_++];
      }
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

int syncFolderOf(const std::string& path) {
  int fd = ::open(tether::deletingLastPathComponent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return e;
}

}  // namespace

std::string encodeQueuePlist(const std::vector<std::string>& paths) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  if (paths.empty()) {
    out += "<array/>\n";
  } else {
    out += "<array>\n";
    for (const auto& p : paths) {
      out += "\t<string>";
      appendEscaped(out, p);
      out += "</string>\n";
    }
    out += "</array>\n";
  }
  out += "</plist>\n";
  return out;
}

std::optional<std::vector<std::string>> decodeQueuePlist(std::string_view text) {
  auto doc = Reader(text).document();
  if (!doc || doc->name != "plist" || doc->children.size() != 1) return std::nullopt;
  const auto& root = doc->children.front();
  if (root.name != "array") return std::nullopt;
  std::vector<std::string> out;
  for (const auto& c : root.children)
    if (c.name == "string" && c.children.empty() && !c.text.empty()) out.push_back(c.text);
  return out;
}

std::vector<std::string> readQueueFile(const std::string& path) { return readQueueFileChecked(path).paths; }

QueueFileReading readQueueFileChecked(const std::string& path) {
  QueueFileReading r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.state = QueueFileReading::State::Damaged;
    r.problem = fmt::format("cannot be opened: {}", tether::cStrError(errno));
    return r;
  }
  std::string bytes;
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  r.state = QueueFileReading::State::Damaged;
  if (err != 0) {
    r.problem = fmt::format("cannot be read: {}", tether::cStrError(err));
    return r;
  }
  auto paths = decodeQueuePlist(bytes);
  if (!paths) {
    r.problem = bytes.empty() ? std::string("is empty")
                              : fmt::format("is not a queue ({} byte{}, cut short or garbled)", bytes.size(),
                                            bytes.size() == 1 ? "" : "s");
    return r;
  }
  r.state = QueueFileReading::State::Read;
  std::set<std::string> seen;
  for (auto& p : *paths)
    if (seen.insert(p).second) r.paths.push_back(std::move(p));
  return r;
}

bool writeQueueFile(const std::string& path, const std::vector<std::string>& paths) {
  const std::string bytes = encodeQueuePlist(paths);
  // One writer per file (one instance runs), so a temporary a crash left is
  // simply written over by the next write.
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  syncFolderOf(path);
  return true;
}

}  // namespace orvanta::backup
