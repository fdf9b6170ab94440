// The one XML property list codec, in the three layouts stored files use.
#include "base/plist.h"

#include <gtest/gtest.h>

using orvanta::plist::documentText;
using orvanta::plist::Element;
using orvanta::plist::parseDocument;
using orvanta::plist::ReadOptions;
using orvanta::plist::WriteFormat;

namespace {

// The layouts of the bundle values, the backup queues and the online side's
// kept files, each as its files on disk already have it.
const WriteFormat kInfo{false, "\t", 0, false, WriteFormat::Escaping::Markup};
// With this layout a carriage return and \x01 come out as &#13; and &#1;, while a tab stays as it
// is. Empty arrays shorten to <array/>, but an empty string keeps both its tags.
const WriteFormat kQueue{true, "\t", 0, true, WriteFormat::Escaping::MarkupQuotesControls};
// The 1 puts the root one indent inside <plist>, where the other layouts start it at the margin.
// An apostrophe, a tab and line ends are written raw, and text with another control character,
// U+FFFE or U+FFFF gives no document at all.
const WriteFormat kKept{true, "    ", 1, true, WriteFormat::Escaping::MarkupDoubleQuote};

Element text(const char* name, std::string t) { return Element{name, std::move(t), {}}; }
// An empty string and an empty array differ only in their names here, so the name alone decides
// between <string></string> and <array/>.
Element node(const char* name, std::vector<Element> children = {}) { return Element{name, {}, std::move(children)}; }

// A macro and not a constant, so that the compiler joins it to the literals that follow it in the
// tables.
#define HEAD "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
#define DOCTYPE \
  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"

TEST(Plist, EachLayoutWritesItsFilesByteForByte) {
  // The same awkward characters go through the bundle layout here and the queue layout below, so
  // the two expected texts show just where the escaping differs: the bundle layout leaves quotes
  // and control characters raw.
  const Element marks = node("dict", {text("key", "A&<>\"'"), text("string", "v\t\r\x01 \xc3\xa9"), text("key", "B"),
                                      text("string", "")});
  const Element paths = node("array", {text("string", "/T/A&<>\"'"), text("string", "/T/\t\r\x01 \xc3\xa9"),
                                       text("string", "")});
  // The nesting reaches a dict inside an array inside a dict, which shows the indent growing by
  // four blanks a level from the root's own four, and the empty dict and array inside show the
  // short form at depth.
  const Element kept = node(
      "dict", {text("key", "a"), text("string", "<&>\"'\t\n\r"), text("key", "b"), text("integer", "5"),
               text("key", "d"), node("true"), text("key", "e"), node("false"), text("key", "g"),
               node("array", {text("string", "x"), node("dict", {text("key", "z"), text("real", "1.5")}), node("dict"),
                              node("array")})});
  const struct {
    const char* name;
    Element root;
    const WriteFormat& format;
    // No value means the writer must refuse the whole document and not drop or replace the
    // character.
    std::optional<std::string> expected;
  } cases[] = {
      {"bundle values", marks, kInfo,
       HEAD "<plist version=\"1.0\">\n<dict>\n\t<key>A&amp;&lt;&gt;\"'</key>\n\t<string>v\t\r\x01 \xc3\xa9</string>\n"
            "\t<key>B</key>\n\t<string></string>\n</dict>\n</plist>\n"},
      {"bundle values, none", node("dict"), kInfo, HEAD "<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n"},
      {"queue", paths, kQueue,
       HEAD DOCTYPE "<plist version=\"1.0\">\n<array>\n\t<string>/T/A&amp;&lt;&gt;&quot;&apos;</string>\n"
                    "\t<string>/T/\t&#13;&#1; \xc3\xa9</string>\n\t<string></string>\n</array>\n</plist>\n"},
      {"queue, empty", node("array"), kQueue, HEAD DOCTYPE "<plist version=\"1.0\">\n<array/>\n</plist>\n"},
      {"kept file", kept, kKept,
       HEAD DOCTYPE
       "<plist version=\"1.0\">\n"
       "    <dict>\n"
       "        <key>a</key>\n"
       "        <string>&lt;&amp;&gt;&quot;'\t\n\r</string>\n"
       "        <key>b</key>\n"
       "        <integer>5</integer>\n"
       "        <key>d</key>\n"
       "        <true/>\n"
       "        <key>e</key>\n"
       "        <false/>\n"
       "        <key>g</key>\n"
       "        <array>\n"
       "            <string>x</string>\n"
       "            <dict>\n"
       "                <key>z</key>\n"
       "                <real>1.5</real>\n"
       "            </dict>\n"
       "            <dict/>\n"
       "            <array/>\n"
       "        </array>\n"
       "    </dict>\n"
       "</plist>\n"},
      {"kept file, a string root", text("string", "s"), kKept,
       HEAD DOCTYPE "<plist version=\"1.0\">\n    <string>s</string>\n</plist>\n"},
      {"kept file, a control character", node("dict", {text("key", "x"), text("string", "a\x01")}), kKept,
       std::nullopt},
      {"kept file, a vertical tab", node("array", {text("string", "a\vb")}), kKept, std::nullopt},
      {"kept file, U+FFFE", node("array", {text("string", "a\xef\xbf\xbe")}), kKept, std::nullopt},
      {"kept file, U+FFFF in a key", node("dict", {text("key", "\xef\xbf\xbf"), text("string", "")}), kKept,
       std::nullopt},
      {"kept file, U+FFFD", text("string", "\xef\xbf\xbd"), kKept,
       HEAD DOCTYPE "<plist version=\"1.0\">\n    <string>\xef\xbf\xbd</string>\n</plist>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(documentText(c.root, c.format), c.expected) << c.name;
}

// What a reading gave, written short: name(children) for elements with
// children (their blanks between children left out), name:text for others.
std::string shape(const std::optional<Element>& e) {
  if (!e) return "none";
  // An element with neither text nor children shows as its bare name, so <string/> reads as
  // "string" and <true/> as "true".
  if (e->children.empty()) return e->text.empty() ? e->name : e->name + ":" + e->text;
  std::string out = e->name + "(";
  for (std::size_t i = 0; i < e->children.size(); ++i) out += (i ? "," : "") + shape(e->children[i]);
  return out + ")";
}

TEST(Plist, ReadsEachLayoutAsItsReaderTakesIt) {
  using After = ReadOptions::After;
  // The defaults keep line ends, refuse an instruction inside a value and read to the very end, so
  // a missing </plist> or junk after it refuses the document.
  const ReadOptions strict{};
  // Reading stops once the first value is complete: a second value, junk or a missing </plist>
  // goes unnoticed. Tags closed in the wrong order within the value still refuse it.
  const ReadOptions info{false, true, After::Nothing};
  // A second value refuses the document, but junk after </plist> passes. Line ends fold to \n, in
  // CDATA too, while a return written as &#13; stays: "a\r\nb\rc&#13;" and a CDATA of "\r\n" give
  // a\nb\nc\r\n.
  const ReadOptions kept{true, true, After::NoSecondValue};
  const struct {
    const char* name;
    std::string text;
    const ReadOptions& options;
    const char* expected;
  } cases[] = {
      {"prolog, doctype, comments",
       HEAD DOCTYPE "<!-- c --><plist version=\"1.0\">\n<array>\n\t<string>a</string><!-- n -->\n"
                    "\t<string>b</string>\n</array>\n</plist>\n",
       strict, "plist(array(string:a,string:b))"},
      {"entities, references and CDATA",
       "<plist><string>&amp;&lt;&gt;&quot;&apos;&#x42;&#101;<![CDATA[<&>]]></string></plist>", strict,
       "plist(string:&<>\"'Be<&>)"},
      {"self-closing", "<plist><dict><key>k</key><true/><key>s</key><string/></dict></plist>", strict,
       "plist(dict(key:k,true,key:s,string))"},
      {"line ends kept", "<plist><string>a\r\nb\rc&#13;</string></plist>", strict, "plist(string:a\r\nb\rc\r)"},
      {"line ends folded", "<plist><string>a\r\nb\rc&#13;<![CDATA[\r\n]]></string></plist>", kept,
       "plist(string:a\nb\nc\r\n)"},
      {"an instruction inside, refused", "<plist><string>a<?pi x?>b</string></plist>", strict, "none"},
      {"an instruction inside, passed over", "<plist><string>a<?pi x?>b</string></plist>", kept, "plist(string:ab)"},
      {"unknown entity", "<plist><string>&bogus;</string></plist>", kept, "none"},
      {"NUL reference", "<plist><string>&#0;</string></plist>", kept, "none"},
      {"surrogate reference", "<plist><string>&#xD800;</string></plist>", strict, "none"},
      {"mismatched tags", "<plist><array><string>a</array></string></plist>", info, "none"},
      {"cut short", "<plist><array><string>a", kept, "none"},
      {"two values, whole", "<plist><array/><array/></plist>", strict, "plist(array,array)"},
      {"two values, the first taken", "<plist><array/><array/></plist>", info, "plist(array)"},
      {"two values, refused", "<plist><array/><!-- c --> <array/></plist>", kept, "none"},
      {"trailing junk, refused", "<plist><array/></plist>junk", strict, "none"},
      {"trailing junk, not looked at", "<plist><array/></plist>junk", info, "plist(array)"},
      {"trailing junk after the value", "<plist><array/></plist>junk", kept, "plist(array)"},
      {"no end after the value", "<plist><dict><key>a</key><string>b</string></dict>", info,
       "plist(dict(key:a,string:b))"},
      {"no end after the value, strict", "<plist><dict></dict>", strict, "none"},
      {"empty plist", "<plist/>", kept, "plist"},
      {"not xml", "not xml", info, "none"},
      {"empty", "", kept, "none"},
  };
  // A refused document shows as "none", so refusals and readings share one column. References are
  // decoded before the comparison: &#x42; is 66, a B, and &#101; is an e.
  for (const auto& c : cases) EXPECT_EQ(shape(parseDocument(c.text, c.options)), c.expected) << c.name;
}

TEST(Plist, WhatEachLayoutWritesReadsBack) {
  // The text has a tab and a newline but no carriage return: this layout writes that raw and its
  // reading folds it to a newline, so it would not come back the same.
  const Element kept = node("dict", {text("key", "a&\"'"), text("string", "x\ty\n\xe6\x97\xa5"), text("key", "n"),
                                     node("array", {text("integer", "1"), node("false"), node("dict")})});
  const ReadOptions keptReading{true, true, ReadOptions::After::NoSecondValue};
  // The result of documentText is dereferenced unchecked, so the element must hold only characters
  // the layout accepts.
  EXPECT_EQ(shape(parseDocument(*documentText(kept, kKept), keptReading)),
            "plist(dict(key:a&\"',string:x\ty\n\xe6\x97\xa5,key:n,array(integer:1,false,dict)))");
  // A carriage return and \x01 survive here because the queue layout writes them as references,
  // which the default reading turns back into the same bytes.
  const Element paths = node("array", {text("string", "/T/a\r\x01&<'\"")});
  EXPECT_EQ(shape(parseDocument(*documentText(paths, kQueue))), "plist(array(string:/T/a\r\x01&<'\"))");
}

}  // namespace
