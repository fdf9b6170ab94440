/*
 * Feeds hand-built server bytes, an HTTP 101 head followed by websocket frames, to a FrameWatch
 * and checks where it refuses them. The two byte builders let a case announce a length without
 * carrying its payload, which is how the tests prove that the header alone decides. The limit
 * cases run once in a single feed and once byte by byte, and both ways must agree on whether and
 * at which offset the limit was passed.
 */
#include "platform/websocket/frame_watch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvanta::ws {
namespace {

// Ends with the blank line that closes the answer head; frames are counted from the byte after it.
const std::string kHead = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

// A server frame's header: FIN, opcode, the length in its shortest form.
std::string header(bool fin, int opcode, uint64_t length, bool masked = false) {
  // FIN is the top bit and the opcode sits in the low ones: a whole binary frame starts with 0x82,
  // an unfinished text with 0x01.
  std::string h(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask = masked ? '\x80' : 0;
  // The length form changes at 126 and again above 65535, high byte first. 16385 takes the middle
  // form: 126, then 0x40 and 0x01.
  if (length < 126) {
    h.push_back(static_cast<char>(mask | static_cast<char>(length)));
  } else if (length <= 0xFFFF) {
    h.push_back(static_cast<char>(mask | 126));
    for (int shift : {8, 0}) h.push_back(static_cast<char>((length >> shift) & 0xFF));
  } else {
    h.push_back(static_cast<char>(mask | 127));
    for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  // The key's four bytes belong to the header, so a refusal of a masked frame is expected only
  // after them.
  if (masked) h += "abcd";
  return h;
}

// The payload is really there, so the watch has to skip it to find the next header.
std::string frame(bool fin, int opcode, std::size_t length) { return header(fin, opcode, length) + std::string(length, 'x'); }

// Fragments add up until their message ends: 8000 + 8000 + 385 is 16385, one over, while 16000 +
// 384 is exactly the limit because the 125-byte ping between them is left out.
TEST(FrameWatch, AMessageOverTheLimitIsRefusedAtTheHeaderThatTakesItOver) {
  struct Case {
    const char* what;
    std::string before;  // frames that fit
    std::string last;    // the header after them
    bool over;
    // A lower bound for messages(), since a closing header of length 0 may complete one more, but
    // the exact value of over_message().
    uint64_t whole;      // messages whole before it
  } cases[] = {
      {"one frame of the limit", "", header(true, 2, 16384), false, 0},
      {"one frame a byte over", "", header(true, 2, 16385), true, 0},
      {"2^62 bytes announced", "", header(true, 1, uint64_t(1) << 62), true, 0},
      {"the longest length there is", "", header(true, 1, ~uint64_t(0)), true, 0},
      {"a masked header, counted after its key", "", header(true, 2, 20000, true), true, 0},
      {"fragments that together fit", frame(false, 1, 8000), header(true, 0, 8384), false, 0},
      {"fragments that together do not", frame(false, 1, 8000) + frame(false, 0, 8000), header(true, 0, 385), true, 0},
      {"pings between fragments do not count", frame(false, 1, 16000) + frame(true, 9, 125), header(true, 0, 384), false,
       0},
      {"each message on its own", frame(true, 1, 16384) + frame(true, 2, 16384), header(true, 1, 16384), false, 2},
      {"an empty frame", frame(true, 2, 16384), header(true, 2, 0), false, 1},
      {"messages that fit, then one that does not", frame(true, 1, 10) + frame(true, 9, 4) + frame(true, 2, 0),
       header(true, 2, uint64_t(1) << 62), true, 2},
  };
  for (const auto& c : cases) {
    const std::string bytes = kHead + c.before + c.last;
    FrameWatch all(16384);
    EXPECT_EQ(all.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), !c.over) << c.what;
    EXPECT_EQ(all.over(), c.over) << c.what;
    // Each case stops at its last header, so the end of the bytes is the offset of the refusal.
    if (c.over) EXPECT_EQ(all.over_at(), bytes.size()) << c.what << ": refused right after the header";
    // The messages whole before it are still to be taken.
    EXPECT_GE(all.messages(), c.whole) << c.what;
    if (c.over) EXPECT_EQ(all.over_message(), c.whole) << c.what;
    // Byte by byte, the same.
    FrameWatch one(16384);
    for (char b : bytes) one.feed(reinterpret_cast<const uint8_t*>(&b), 1);
    EXPECT_EQ(one.over(), c.over) << c.what;
    EXPECT_EQ(one.over_at(), all.over_at()) << c.what;
  }
}

TEST(FrameWatch, TheAnswerHeadIsNoFrameAndNoLimitRefusesNothing) {
  // A head that carries "\r\n\r" before its end, and bytes that would read as
  // a huge header if the head were taken for frames.
  const std::string head = "HTTP/1.1 101 OK\r\nX-A: \x7f\x7f\r\n\r\r\nUpgrade: websocket\r\n\r\n";
  const std::string bytes = head + frame(true, 1, 10);
  // The 10-byte frame fits in 16, so a refusal here could only come from reading the head as
  // frames.
  FrameWatch w(16);
  EXPECT_TRUE(w.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(w.seen(), bytes.size());

  const std::string huge = kHead + header(true, 2, uint64_t(1) << 62);
  // Zero switches the limit off, so even 2^62 announced bytes pass.
  FrameWatch unlimited(0);
  EXPECT_TRUE(unlimited.feed(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()));
}

}  // namespace
}  // namespace orvanta::ws
