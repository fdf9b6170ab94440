// Reading usbmuxd's property lists: what is read, and what is refused before
// libplist could abort the process or spend seconds on one message.
#include <gtest/gtest.h>

#include <climits>

#include "bplist.h"
#include "ipad/core/usbmux.h"

namespace mux = orvanta::ipad::mux;
using orvanta::test::BinaryPlist;

namespace {

// The body is inserted as it stands, without escaping, so a test can put a NUL or any other raw
// byte into it.
std::string xml(const std::string& dictBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>";
}

// {"MessageType": "Attached", "DeviceID": id, "Properties": {"ConnectionType": "USB"}}
std::string binaryAttached(uint64_t id) {
  // The order in which the two arguments of a set() call are evaluated is open, so object numbers
  // may differ between compilers. The list stays the same in meaning because references use the
  // returned numbers.
  BinaryPlist b;
  const auto top = b.dict();
  const auto props = b.dict();
  b.set(top, b.ascii("MessageType"), b.ascii("Attached"));
  b.set(top, b.ascii("DeviceID"), b.integer(id));
  b.set(top, b.ascii("Properties"), props);
  // This value is written as UTF-16 while the other texts are ASCII, so one message exercises both
  // binary text forms.
  b.set(props, b.ascii("ConnectionType"), b.utf16({'U', 'S', 'B'}));
  return b.bytes(top);
}

// A dictionary holding `arrays` arrays, each inside the one before.
std::string binaryNested(int arrays) {
  BinaryPlist b;
  const auto top = b.dict();
  std::size_t outer = b.array();
  b.set(top, b.ascii("a"), outer);
  // Counting starts at 1 because the outermost array already exists: binaryNested(15) adds 14 more
  // and has 16 levels with the dictionary.
  for (int i = 1; i < arrays; ++i) {
    const auto inner = b.array();
    b.push(outer, inner);
    outer = inner;
  }
  return b.bytes(top);
}

TEST(UsbmuxRead, XmlAndBinaryMessagesAreRead) {
  auto fromXml = mux::parse_plist(xml("<key>MessageType</key><string>Attached</string><key>DeviceID</key>"
                                      "<integer>7</integer><key>Properties</key><dict><key>ConnectionType</key>"
                                      "<string>USB</string></dict>"));
  auto fromBinary = mux::parse_plist(binaryAttached(7));
  // Both forms have to give the same answers, so callers need not know which one arrived.
  for (const auto& m : {fromXml, fromBinary}) {
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text("MessageType"), "Attached");
    EXPECT_EQ(m->integer("DeviceID"), 7);
    ASSERT_TRUE(m->dict("Properties"));
    EXPECT_EQ(m->dict("Properties")->text("ConnectionType"), "USB");
  }
  BinaryPlist b;
  const auto top = b.dict();
  // The pair D83D DCF7 stands for one character: 0x10000 + 0x3D * 0x400 + 0xF7 = 0x1F4F7. It has
  // to come out as the four bytes F0 9F 93 B7, not as two separately encoded halves.
  b.set(top, b.ascii("Name"), b.utf16({0x00E9, 0xD83D, 0xDCF7}));  // é and a camera
  auto texts = mux::parse_plist(b.bytes(top));
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->text("Name"), "\xC3\xA9\xF0\x9F\x93\xB7");
  // The deepest list still accepted. The table of refused lists below starts one level deeper, so
  // together they pin the limit from both sides.
  EXPECT_TRUE(mux::parse_plist(binaryNested(mux::kMaxNesting - 1))) << "the top dictionary and 15 arrays";
}

TEST(UsbmuxRead, MessagesThatCannotBeReadSafelyAreRefusedWithAReason) {
  // One dictionary of one member.
  auto single = [](auto key, auto value) {
    BinaryPlist b;
    const auto top = b.dict();
    const auto k = key(b);
    b.set(top, k, value(b));
    return b.bytes(top);
  };
  auto text = [](std::string t) { return [t](BinaryPlist& b) { return b.ascii(t); }; };
  auto utf16 = [](std::vector<uint16_t> u) { return [u](BinaryPlist& b) { return b.utf16(u); }; };
  const std::string nul(1, '\0');
  BinaryPlist cycle;
  const auto cycleTop = cycle.dict();
  const auto self = cycle.array();
  // The array's single item is its own number, so a reader that follows references without
  // remembering its path would never reach an end.
  cycle.push(self, self);
  cycle.set(cycleTop, cycle.ascii("a"), self);
  // Two hundred references to an array of two hundred references to one
  // text: a few hundred bytes that would be copied out into 40,000 values.
  BinaryPlist shared;
  const auto sharedTop = shared.dict();
  // The nesting is shallow and nothing is circular, so neither of those limits applies. What grows
  // is the number of values: 200 * 200 = 40,000 copies of one leaf.
  const auto wide = shared.array(), wider = shared.array(), leaf = shared.ascii("x");
  for (int i = 0; i < 200; ++i) {
    shared.push(wide, leaf);
    shared.push(wider, wide);
  }
  shared.set(sharedTop, shared.ascii("a"), wider);

  // `why` is a fragment the reason has to contain. It is empty where just some reason is required:
  // without its last byte the list has a 32-byte trailer that no longer lines up with the end of
  // the data.
  const struct {
    const char* name;
    std::string payload;
    const char* why;
  } cases[] = {
      {"XML text with a NUL", xml("<key>MessageType</key><string>A" + nul + "B</string>"), "NUL"},
      {"XML key with a NUL", xml("<key>Message" + nul + "Type</key><string>Attached</string>"), "NUL"},
      {"binary key with a NUL", single(text("Message" + nul + "Type"), text("Attached")), "NUL"},
      {"binary UTF-16 text with a NUL", single(text("MessageType"), utf16({'A', 0, 'B'})), "NUL"},
      {"binary lone surrogate", single(text("k"), utf16({'A', 0xD800, 'B'})), "UTF-16"},
      {"binary key that is no text", single([](BinaryPlist& b) { return b.integer(1); }, text("v")), "key"},
      {"binary nesting one past the limit", binaryNested(mux::kMaxNesting), "nested"},
      {"binary nesting 60,000 deep", binaryNested(60000), "nested"},
      {"binary container holding itself", cycle.bytes(cycleTop), "itself"},
      {"binary shared objects copied out", shared.bytes(sharedTop), "values"},
      {"binary list cut short", binaryAttached(7).substr(0, 40), "short"},
      {"binary list missing its last byte", binaryAttached(7).substr(0, binaryAttached(7).size() - 1), ""},
      {"binary top level no dictionary", [] {
         BinaryPlist b;
         // The text is the first object and so has number 0, which bytes() takes as the top by
         // default.
         b.ascii("x");
         return b.bytes();
       }(), "dictionary"},
      {"XML top level no dictionary", "<plist version=\"1.0\"><array/></plist>", "dictionary"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(mux::parse_plist(c.payload, &why)) << c.name;
    // Checked separately, because an empty fragment is found in any string, even an empty reason.
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

TEST(UsbmuxRead, DeviceIdsOutsideAnIntAreNone) {
  const struct {
    mux::Value value;
    std::optional<int> id;
  } cases[] = {
      {int64_t{7}, 7},
      {int64_t{0}, 0},
      {int64_t{INT_MAX}, INT_MAX},
      {int64_t{INT_MAX} + 1, std::nullopt},
      {int64_t{4294967303}, std::nullopt},  // 2^32 + 7 would be cut to 7
      {int64_t{-1}, std::nullopt},          // what a uint64 above 2^63 reads as
      {std::string("7"), std::nullopt},
  };
  // The cases sit on both sides of each edge: 0 and INT_MAX are ids, while -1 and INT_MAX + 1 are
  // not. A text "7" is not converted to a number.
  for (const auto& c : cases) {
    mux::Dict m;
    m.set("DeviceID", c.value);
    EXPECT_EQ(mux::device_id(m), c.id);
  }
  EXPECT_EQ(mux::device_id(mux::Dict{}), std::nullopt);
  // The message itself stays readable and just the id is refused, so the check belongs to
  // device_id() and not to the parser.
  auto big = mux::parse_plist(binaryAttached(4294967303ull));
  ASSERT_TRUE(big);
  EXPECT_EQ(mux::device_id(*big), std::nullopt);
}

}  // namespace
