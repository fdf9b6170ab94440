/*
 * Parses a property list into a tree of Elements and writes such a tree back as text.
 * parseDocument runs a one-use Reader whose methods share one position, i_, that moves forward
 * through the text. element() calls itself for each child, and its nullopt travels up to the root,
 * so a refused document gives no partial tree. documentText writes the fixed head, lets
 * appendElement recurse over the tree, and drops the whole output when appendEscaped meets a text
 * it cannot write.
 */
#include "base/plist.h"

#include <cstdint>

#include <fmt/format.h>

namespace orvanta::plist {
namespace {

// The first byte carries the length mark and the top bits, each later byte 0x80 and six more bits:
// 0x20AC becomes E2 82 AC. The range is not checked here; entity() refuses zero, surrogates and
// values above 0x10FFFF before calling.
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
  // Text and options are held without a copy, so both must outlive the Reader. The Elements own
  // their strings and may outlive it.
  Reader(std::string_view t, const ReadOptions& o) : t_(t), o_(o) {}

  std::optional<Element> document() {
    // The result needs no check: on an unterminated comment or prolog i_ stays at its "<", and
    // element() then refuses it because no name follows.
    skipMisc();
    auto root = element(0);
    if (!root) return std::nullopt;
    // In the other two modes element(0) may return inside the root, right after its first child,
    // so the end-of-text check below cannot apply.
    if (o_.after != ReadOptions::After::Everything) return root;
    skipMisc();
    if (i_ != t_.size()) return std::nullopt;
    return root;
  }

 private:
  bool starts(std::string_view s) const { return t_.substr(i_, s.size()) == s; }
  void skipSpace() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // On failure i_ stays where it was; on success it stands just behind the terminator.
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
  void appendText(std::string& out, std::string_view text) const {
    if (!o_.foldLineEnds) {
      out.append(text);
      return;
    }
    // For "a\r\nb" the '\r' is dropped and the next turn adds the '\n'; a '\r' with anything else
    // behind it, or at the end of the piece, becomes '\n' itself.
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] != '\r') out += text[k];
      else if (k + 1 < text.size() && text[k + 1] == '\n') continue;
      else out += '\n';
    }
  }
  // Expects i_ on the '&' and leaves it behind the ';'. The name may have up to 11 characters. Its
  // result skips appendText, which is why "&#13;" stays a carriage return even when line ends are
  // folded.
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
        // Tested after each digit, so cp is still small enough for the next multiplication by 16
        // to fit 32 bits, however many digits follow.
        if (cp > 0x10FFFF) return false;
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      appendUtf8(out, cp);
    } else {
      return false;
    }
    return true;
  }
  // After the root's first child: whether the document may end here.
  bool nothingElseAfterFirst() {
    // Siblings are judged by their opening only: text, comments and instructions are passed over,
    // then '<' with a name character means a second element and refuses. A closing tag or the end
    // of the text accepts, as does an unterminated comment.
    if (o_.after != ReadOptions::After::NoSecondValue) return true;
    for (;;) {
      while (i_ < t_.size() && t_[i_] != '<') ++i_;
      if (starts("<!--")) {
        if (!skipPast("-->")) return true;
      } else if (starts("<?")) {
        if (!skipPast("?>")) return true;
      } else {
        return !(starts("<") && i_ + 1 < t_.size() && nameChar(t_[i_ + 1]));
      }
    }
  }
  std::optional<Element> element(int depth) {
    // The root has depth 0, so 65 nested levels are read and the next one refuses the document;
    // this bounds the recursion.
    if (depth > 64 || !starts("<")) return std::nullopt;
    ++i_;
    Element e;
    while (i_ < t_.size() && nameChar(t_[i_])) e.name += t_[i_++];
    if (e.name.empty()) return std::nullopt;
    // Attributes (plist version="1.0") are read past, not kept.
    char quote = 0;
    while (i_ < t_.size()) {
      char c = t_[i_];
      // Between quotes '>' and '/' are plain data, so a value such as "a/b>c" does not end the
      // tag.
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
        // CDATA content goes in as it stands, without entity(): "&amp;" in it stays five
        // characters.
        appendText(e.text, t_.substr(i_, end - i_));
        i_ = end + 3;
      } else if (o_.skipInstructions && starts("<?")) {
        if (!skipPast("?>")) return std::nullopt;
      } else if (starts("<")) {
        auto child = element(depth + 1);
        if (!child) return std::nullopt;
        e.children.push_back(std::move(*child));
        // The root is handed back with this one child, before its closing tag has been read.
        if (depth == 0 && o_.after != ReadOptions::After::Everything)
          return nothingElseAfterFirst() ? std::optional<Element>(std::move(e)) : std::nullopt;
      } else if (t_[i_] == '&') {
        if (!entity(e.text)) return std::nullopt;
      } else {
        // A run ends at '<' or '&', so "a&amp;b" arrives in three pieces. Blanks between child
        // elements land in e.text as well.
        const std::size_t from = i_;
        while (i_ < t_.size() && t_[i_] != '<' && t_[i_] != '&') ++i_;
        appendText(e.text, t_.substr(from, i_ - from));
      }
    }
  }

  std::string_view t_;
  const ReadOptions& o_;
  std::size_t i_ = 0;
};

// Appends the text escaped; false when the format cannot write it.
bool appendEscaped(std::string& out, std::string_view text, WriteFormat::Escaping escaping) {
  using E = WriteFormat::Escaping;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    // Inside this switch "continue" goes on to the next byte of the loop, so an escaped character
    // is not appended a second time at the bottom.
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"':
        out += escaping == E::Markup ? "\"" : "&quot;";
        continue;
      case '\'':
        out += escaping == E::MarkupQuotesControls ? "&apos;" : "'";
        continue;
      default: break;
    }
    // A 0x01 byte is written as "&#1;", which entity() reads back to the same byte.
    if (escaping == E::MarkupQuotesControls && c < 0x20 && c != '\t' && c != '\n') {
      // A carriage return would be folded by readers.
      out += fmt::format("&#{};", static_cast<int>(c));
      continue;
    }
    if (escaping == E::MarkupDoubleQuote) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      // U+FFFE and U+FFFF: EF BF BE / EF BF BF.
      if (c == 0xEF && k + 2 < text.size() && static_cast<unsigned char>(text[k + 1]) == 0xBF &&
          (static_cast<unsigned char>(text[k + 2]) & 0xFE) == 0xBE)
        return false;
    }
    out += static_cast<char>(c);
  }
  return true;
}

// The name is asked first so that an empty "dict" or "array" still counts as a container. A
// container's own text is not written, so the blanks the Reader gathered between children do not
// come back.
bool isContainer(const Element& e) { return e.name == "dict" || e.name == "array" || !e.children.empty(); }

bool appendElement(std::string& out, const Element& e, int level, const WriteFormat& f) {
  std::string pad;
  for (int i = 0; i < level; ++i) pad += f.indent;
  if (isContainer(e)) {
    if (e.children.empty() && f.selfCloseEmpty) {
      out += pad + "<" + e.name + "/>\n";
      return true;
    }
    out += pad + "<" + e.name + ">\n";
    for (const auto& c : e.children)
      if (!appendElement(out, c, level + 1, f)) return false;
    out += pad + "</" + e.name + ">\n";
    return true;
  }
  if (e.name == "true" || e.name == "false") {
    out += pad + "<" + e.name + "/>\n";
    return true;
  }
  out += pad + "<" + e.name + ">";
  if (!appendEscaped(out, e.text, f.escaping)) return false;
  out += "</" + e.name + ">\n";
  return true;
}

}  // namespace

std::optional<Element> parseDocument(std::string_view text, const ReadOptions& options) {
  return Reader(text, options).document();
}

// The "plist" element is added here, so root is the value inside it, not the element parseDocument
// returns.
std::optional<std::string> documentText(const Element& root, const WriteFormat& format) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (format.doctype)
    out +=
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  if (!appendElement(out, root, format.rootLevel, format)) return std::nullopt;
  out += "</plist>\n";
  return out;
}

}  // namespace orvanta::plist
