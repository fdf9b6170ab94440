/*
 * Runs real frames through the Opus encoder and decoder and checks what comes out: sound, packet
 * limits, and refused input. Packets go straight from one object to the other, and both keep state
 * from frame to frame, so the tests feed tones in order with a running sample offset. Decoded
 * samples are appended to the caller's vector, which lets a test read from its size what a call
 * added.
 */
#include "voice/core/opus_codec.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <opus/opus.h>

#include "voice_signal.h"

namespace orvanta_voice {
namespace {

std::string encodedFrame(OpusEncoder& enc, double hz, double dbfs, int index) {
  const auto frame = test::tone(hz, dbfs, kFrameSamples, index * kFrameSamples);
  std::string packet;
  EXPECT_TRUE(enc.encode(frame.data(), &packet));
  return packet;
}

TEST(OpusCodec, ATonePassesThroughWithItsFrequencyAndLevel) {
  OpusEncoder enc;
  ASSERT_TRUE(enc.open(32000));
  OpusDecoder dec;
  ASSERT_TRUE(dec.open());
  std::vector<float> in, out;
  for (int i = 0; i < 50; ++i) {
    const auto frame = test::tone(440, -20, kFrameSamples, i * kFrameSamples);
    in.insert(in.end(), frame.begin(), frame.end());
    std::string packet;
    ASSERT_TRUE(enc.encode(frame.data(), &packet));
    ASSERT_FALSE(packet.empty());
    ASSERT_TRUE(dec.decode(packet, &out));
  }
  ASSERT_EQ(out.size(), in.size());
  // Past the codec's start-up.
  const std::vector<float> tail(out.begin() + 9600, out.end());
  EXPECT_NEAR(test::dominant_frequency(tail), 440, 10);
  EXPECT_NEAR(test::level_db(tail), test::level_db(in), 3.0);
}

TEST(OpusCodec, EncodeRefusesANullFrameAndAClosedEncoder) {
  OpusEncoder enc;
  // The old text makes the empty check mean something: a refused encode has to clear the packet,
  // not just leave it alone.
  std::string packet = "old";
  const auto frame = test::tone(440, -20, kFrameSamples, 0);
  EXPECT_FALSE(enc.encode(frame.data(), &packet));
  EXPECT_TRUE(packet.empty());
  ASSERT_TRUE(enc.open(32000));
  packet = "old";
  EXPECT_FALSE(enc.encode(nullptr, &packet));
  EXPECT_TRUE(packet.empty());
  EXPECT_FALSE(enc.encode(frame.data(), nullptr));
}

TEST(OpusCodec, PacketSizesAndErrors) {
  OpusEncoder enc;
  ASSERT_TRUE(enc.open(32000));
  OpusDecoder dec;
  ASSERT_TRUE(dec.open());
  const std::string packet = encodedFrame(enc, 440, -20, 0);

  // opus_packet_pad works in place, so the buffer must have its new size before the call, while
  // the second argument still gives the old length.
  auto padded = [&](std::size_t size) {
    std::string p = packet;
    p.resize(size);
    EXPECT_EQ(opus_packet_pad(reinterpret_cast<unsigned char*>(p.data()), static_cast<opus_int32>(packet.size()),
                              static_cast<opus_int32>(size)),
              OPUS_OK);
    return p;
  };
  std::vector<float> out;
  EXPECT_TRUE(dec.decode(padded(4096), &out)) << "4096 bytes are decoded";
  EXPECT_EQ(out.size(), 960u);
  out.assign(5, 0.5f);
  EXPECT_FALSE(dec.decode(padded(4097), &out)) << "4097 bytes are refused";
  EXPECT_FALSE(dec.decode(std::string(), &out));
  EXPECT_EQ(out.size(), 5u) << "a refused packet adds nothing";

  // A code-3 packet that claims no frames is invalid; the next one decodes.
  const std::string broken = {static_cast<char>((packet[0] & 0xFC) | 3), 0};
  EXPECT_FALSE(dec.decode(broken, &out));
  EXPECT_EQ(out.size(), 5u);
  EXPECT_TRUE(dec.decode(encodedFrame(enc, 440, -20, 1), &out));
  EXPECT_EQ(out.size(), 965u);

  // Six frames in one packet (120 ms) give at most 3840 samples.
  OpusRepacketizer* rp = opus_repacketizer_create();
  // The repacketizer keeps pointers into the packets it is given. The vector is therefore filled
  // first and only then handed over, and must stay unchanged until the output is written.
  std::vector<std::string> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(encodedFrame(enc, 440, -20, 2 + i));
  for (const auto& f : frames)
    ASSERT_EQ(opus_repacketizer_cat(rp, reinterpret_cast<const unsigned char*>(f.data()), static_cast<opus_int32>(f.size())),
              OPUS_OK);
  std::string six(4000, '\0');
  const opus_int32 n = opus_repacketizer_out(rp, reinterpret_cast<unsigned char*>(six.data()), 4000);
  opus_repacketizer_destroy(rp);
  ASSERT_GT(n, 0);
  six.resize(static_cast<std::size_t>(n));
  out.clear();
  EXPECT_TRUE(dec.decode(six, &out));
  EXPECT_EQ(out.size(), kMaxDecodedSamples);
}

}  // namespace
}  // namespace orvanta_voice
