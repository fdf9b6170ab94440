#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// XML property lists: the one reader and writer behind the bundle values,
// the backup queues and the online side's kept files. Each of those file
// kinds has a layout of its own that stored files rely on; the caller names
// it in a ReadOptions / WriteFormat.
namespace orvanta::plist {

// One element: its name ("plist", "dict", "key", "string", "true", …), its
// character data (entities, character references and CDATA resolved;
// comments left out) and its child elements in order.
struct Element {
  std::string name;
  std::string text;
  std::vector<Element> children;
  bool operator==(const Element&) const = default;
};

struct ReadOptions {
  // "\r\n" and a lone "\r" read as "\n" (a character reference stays).
  bool foldLineEnds = false;
  // Processing instructions inside elements are passed over (else refused).
  bool skipInstructions = false;
  // What the reader takes after the root element's first child element.
  enum class After {
    Everything,     // the rest of the document, which must be well formed
    Nothing,        // nothing: the rest is not looked at
    NoSecondValue,  // nothing, but a second element there refuses the document
  };
  After after = After::Everything;
};

// The root element of the document; none when it is not well formed (as far
// as the options read it). The caller checks that it is a "plist".
std::optional<Element> parseDocument(std::string_view text, const ReadOptions& options = {});

struct WriteFormat {
  // The document type line after the XML declaration.
  bool doctype = true;
  // One indent per level; the root value stands at rootLevel.
  std::string indent = "\t";
  int rootLevel = 0;
  // An empty "dict" or "array" as "<array/>" (else an opening and a closing line).
  bool selfCloseEmpty = true;
  enum class Escaping {
    Markup,                 // '&', '<', '>'
    MarkupQuotesControls,   // those, '"', '\'' and control characters but tab and line feed as references
    MarkupDoubleQuote,      // '&', '<', '>', '"'; other control characters than tab, line feed and
                            // carriage return, U+FFFE and U+FFFF cannot be written
  };
  Escaping escaping = Escaping::Markup;
};

// The whole document around one root value: "dict" and "array" elements hold
// their children on lines of their own, "true" and "false" close themselves,
// every other element holds its text. None when a text cannot be written in
// the format's escaping.
std::optional<std::string> documentText(const Element& root, const WriteFormat& format);

}  // namespace orvanta::plist
