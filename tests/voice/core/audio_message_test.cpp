/*
 * Checks the audio framing in both directions: building an outbound message from a scope, a first
 * packet number and length-prefixed packets, and parsing an inbound one, whose header has four
 * more bytes for the sender. Small helpers turn integer lists into raw bytes, so the cases can
 * spell out the layout.
 */
#include "voice/core/audio_message.h"

#include <gtest/gtest.h>

namespace orvanta_voice {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

bool parse(const std::string& m, InboundAudio* out) {
  return parse_audio(reinterpret_cast<const uint8_t*>(m.data()), m.size(), out);
}

TEST(AudioMessage, BuildsTheOutboundLayout) {
  EXPECT_EQ(build_audio(1, 300, {bytes({0x41, 0x42})}), bytes({0x01, 0x01, 0x01, 0x2C, 0x00, 0x02, 0x41, 0x42}));
  // Four header bytes, then a two-byte length and 80 bytes for each packet: 4 + 3 * 82 = 250.
  EXPECT_EQ(build_audio(0, 7, std::vector<std::string>(3, std::string(80, 'p'))).size(), 4u + 3 * 82);
  EXPECT_TRUE(build_audio(1, 0, {}).empty());
  EXPECT_TRUE(build_audio(1, 0, {"a", ""}).empty()) << "an empty packet builds nothing";
  EXPECT_TRUE(build_audio(1, 0, {std::string(65536, 'x')}).empty());
  // 4 + 2 + n: 4090 bytes of packet make 4096.
  EXPECT_EQ(build_audio(1, 0, {std::string(4090, 'x')}).size(), 4096u);
  EXPECT_TRUE(build_audio(1, 0, {std::string(4091, 'x')}).empty()) << "4097 bytes";
  EXPECT_EQ(build_audio(1, 65535, {"a"}).substr(2, 2), bytes({0xFF, 0xFF}));
}

TEST(AudioMessage, ParsesTheInboundLayout) {
  InboundAudio in;
  ASSERT_TRUE(parse(bytes({0x01, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0x41, 0x42}), &in));
  EXPECT_EQ(in.from, 7u);
  EXPECT_EQ(in.scope, 0);
  EXPECT_EQ(in.first_packet, 300);
  ASSERT_EQ(in.packets.size(), 1u);
  EXPECT_EQ(in.packets[0], "AB");

  // The struct is reused, so the new packets must replace "AB" rather than follow it, and a sender
  // with its top bit set must come through unchanged.
  ASSERT_TRUE(parse(bytes({1, 1, 0, 1, 0xFF, 0, 0, 1, 0, 1, 'x', 0, 2, 'y', 'z'}), &in));
  EXPECT_EQ(in.from, 0xFF000001u);
  EXPECT_EQ(in.packets, (std::vector<std::string>{"x", "yz"}));
}

TEST(AudioMessage, RefusesMalformedMessagesAndLeavesTheOutputAlone) {
  const std::string refused[] = {
      bytes({1, 0, 0, 1, 0, 0, 0, 7}),                 // the header alone
      bytes({1, 0, 0, 1, 0, 0, 0, 7, 0, 0}),           // a zero length
      bytes({1, 0, 0, 1, 0, 0, 0, 7, 0, 1, 'a', 0, 5, 'b'}),  // the last length runs past the end
      bytes({1, 0, 0, 1, 0, 0, 0, 7, 0, 1, 'a', 9}),   // one byte after the last packet
      bytes({2, 0, 0, 1, 0, 0, 0, 7, 0, 1, 'a'}),      // another version
      bytes({1, 0, 0}),
  };
  // Values set beforehand expose a parser that writes fields before it has accepted the whole
  // message.
  InboundAudio in;
  in.from = 99;
  in.packets = {"kept"};
  for (const auto& m : refused) {
    EXPECT_FALSE(parse(m, &in)) << m.size();
    EXPECT_EQ(in.from, 99u);
    EXPECT_EQ(in.packets, std::vector<std::string>{"kept"});
  }
  // Null input is refused, and so is a null output, tried with a well-formed message so that
  // nothing else can be the reason.
  EXPECT_FALSE(parse_audio(nullptr, 10, &in));
  const std::string ok = bytes({1, 0, 0, 1, 0, 0, 0, 7, 0, 1, 'a'});
  EXPECT_FALSE(parse_audio(reinterpret_cast<const uint8_t*>(ok.data()), ok.size(), nullptr));
}

}  // namespace
}  // namespace orvanta_voice
