/*
 * Follows voice audio through the pipeline on both sides. Outgoing frames pass a level gate that
 * collects packets into messages; incoming messages create talkers, each with its own playout
 * buffer, and a render call mixes those buffers. Many tests use one pipeline as the sender for
 * another, rewriting its message into the inbound layout. Clocks are passed in wherever age
 * matters, and the threaded tests run a render beside the calls that change talkers or push
 * samples.
 */
#include "voice/core/pipeline.h"

#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "field_log_lines.h"
#include "voice_signal.h"

namespace orvanta_voice {
namespace {

std::vector<float> constant(float v, std::size_t n = kFrameSamples) { return std::vector<float>(n, v); }

// A constant frame whose level is exactly `db`.
std::vector<float> at_level(float db) { return constant(static_cast<float>(std::pow(10.0, db / 20.0))); }

struct Sent {
  uint8_t scope;
  uint16_t first;
  std::size_t packets;
};

// Reads back an outbound message (the inbound layout without the sender).
Sent read(const std::string& m) {
  EXPECT_GE(m.size(), 6u);
  // The inbound layout has a four-byte sender id after the first four bytes. Four zero bytes are
  // put there so that the one parser can read both directions.
  std::string in = m.substr(0, 4) + std::string(4, '\0') + m.substr(4);
  InboundAudio a;
  EXPECT_TRUE(parse_audio(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &a));
  return {a.scope, a.first_packet, a.packets.size()};
}

TEST(VoiceGate, FrameLevels) {
  // Digital silence has no finite level in decibels, so -120 is the floor.
  EXPECT_EQ(frame_level(constant(0).data(), kFrameSamples), -120.0f);
  // These two levels must come out exactly, without rounding error, because the gate tests below
  // rely on frames that sit right on its limits.
  EXPECT_EQ(frame_level(at_level(-46).data(), kFrameSamples), -46.0f);
  EXPECT_EQ(frame_level(at_level(-56).data(), kFrameSamples), -56.0f);
  EXPECT_NEAR(frame_level(test::tone(440, -20, kFrameSamples).data(), kFrameSamples), -20.0f, 0.05);
}

TEST(VoiceGate, PreRollOpensTheSpurtWithConsecutiveNumbers) {
  // At most two silent frames are kept as pre-roll. One silent frame gives 1 + 1 = 2 packets, two
  // give 3, and five still give 3. With none, the opening frame is a single packet and waits for a
  // second one.
  struct Case {
    int silentFrames;
    std::size_t firstPackets;  // packets of the first message; 0: the opening frame alone waits
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {5, 3}};
  for (const auto& c : cases) {
    VoicePipeline p;
    p.to_all = true;
    for (int i = 0; i < c.silentFrames; ++i) EXPECT_TRUE(p.feed_mic_frame(constant(0).data()).empty());
    EXPECT_FALSE(p.talking);
    const std::string first = p.feed_mic_frame(at_level(-46).data());
    EXPECT_TRUE(p.talking) << "exactly -46 dBFS opens the gate";
    if (c.firstPackets == 0) {
      EXPECT_TRUE(first.empty());
      const Sent s = read(p.feed_mic_frame(at_level(-20).data()));
      EXPECT_EQ(s.first, 0);
      EXPECT_EQ(s.packets, 2u);
      continue;
    }
    const Sent s = read(first);
    EXPECT_EQ(s.packets, c.firstPackets) << c.silentFrames;
    EXPECT_EQ(s.first, 0) << "pre-roll packets are numbered when the gate opens";
    EXPECT_EQ(s.scope, 1);
    // After the opening message packets go out in pairs again, so one frame waits and the next
    // sends both. With a first message of packets 0 to 2, this one starts at 3.
    EXPECT_TRUE(p.feed_mic_frame(at_level(-20).data()).empty());
    const Sent next = read(p.feed_mic_frame(at_level(-20).data()));
    EXPECT_EQ(next.first, c.firstPackets);
    EXPECT_EQ(next.packets, 2u);
  }
}

TEST(VoiceGate, HangoverHoldAndClose) {
  struct Case {
    const char* what;
    bool holdAtMinus56;
    int packets, messages;
  } cases[] = {
      // 35 quiet frames go in 17 messages of 2; the 36th closes the gate and
      // sends the one left over, not itself.
      {"hangover", false, 35, 18},
      // -56 dBFS exactly holds the gate and starts the count again: its
      // packet and 35 more.
      {"hold", true, 36, 18},
  };
  for (const auto& c : cases) {
    VoicePipeline p;
    // Two loud frames open the gate and leave as one message, so nothing is waiting when the quiet
    // frames are counted.
    p.feed_mic_frame(at_level(-20).data());
    ASSERT_EQ(read(p.feed_mic_frame(at_level(-20).data())).packets, 2u);
    if (c.holdAtMinus56) {
      // Twenty quiet frames are fewer than the 35 the gate stays open for, and they leave in ten
      // pairs. The -56 frame is then the odd packet: with 35 more that makes 36, or 18 messages,
      // and the closing frame has nothing left to send.
      for (int i = 0; i < 20; ++i) p.feed_mic_frame(constant(0).data());
      p.feed_mic_frame(at_level(-56).data());
    }
    int packets = 0, messages = 0, frame = 0;
    for (;; ++frame) {
      const std::string m = p.feed_mic_frame(constant(0).data());
      if (!m.empty()) {
        packets += static_cast<int>(read(m).packets);
        ++messages;
      }
      // The check comes after the message has been counted, because the frame that closes the gate
      // may also send the last waiting packet.
      if (!p.talking) break;
      ASSERT_LT(frame, 100);
    }
    EXPECT_EQ(frame, 35) << c.what;
    EXPECT_EQ(packets, c.packets) << c.what;
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_TRUE(p.feed_mic_frame(constant(0).data()).empty()) << c.what;
  }
}

TEST(VoiceGate, MutingDropsWhatWasGatheredAndTheScopeFollowsEachMessage) {
  VoicePipeline p;
  p.feed_mic_frame(at_level(-20).data());  // one packet waits
  p.muted = true;
  EXPECT_TRUE(p.feed_mic_frame(at_level(-20).data()).empty());
  EXPECT_FALSE(p.talking);
  p.muted = false;
  const uint16_t before = p.next_packet;
  p.to_all = true;
  // This also shows that the muted frame was not kept as pre-roll: with one frame before it, the
  // opening frame would have sent two packets at once.
  EXPECT_TRUE(p.feed_mic_frame(at_level(-20).data()).empty()) << "nothing gathered before the mute is sent";
  p.to_all = false;  // applies from the next message
  const Sent s = read(p.feed_mic_frame(at_level(-20).data()));
  // The first packet of this pair was gathered while to_all was set, and that fixes the scope of
  // the whole message. The change made between the two packets shows only in the following one.
  EXPECT_EQ(s.scope, 1);
  EXPECT_EQ(s.first, before);
  p.feed_mic_frame(at_level(-20).data());
  EXPECT_EQ(read(p.feed_mic_frame(at_level(-20).data())).scope, 0);
}

TEST(VoiceGate, PacketNumbersWrap) {
  VoicePipeline p;
  p.next_packet = 65535;
  p.feed_mic_frame(at_level(-20).data());
  const Sent s = read(p.feed_mic_frame(at_level(-20).data()));
  EXPECT_EQ(s.first, 65535);
  // The pair takes 65535 and 0, so the next free number is 1.
  EXPECT_EQ(p.next_packet, 1);
}

// ---------------------------------------------------------------- inbound

std::string inbound(uint32_t from, const std::string& outbound) {
  // Puts the sender id after the first four bytes, highest byte first: 300 becomes 00 00 01 2C.
  std::string m = outbound.substr(0, 4);
  for (int shift : {24, 16, 8, 0}) m.push_back(static_cast<char>((from >> shift) & 0xff));
  return m + outbound.substr(4);
}

bool receive(VoicePipeline& p, const std::string& m) {
  return p.receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
}

TEST(VoiceReceive, TalkersComeWithTheirFirstMessageAndAreHeardRecently) {
  int64_t now = 1000;
  VoicePipeline p([&] { return now; });
  VoicePipeline talker;
  talker.feed_mic_frame(at_level(-20).data());
  const std::string out = talker.feed_mic_frame(at_level(-20).data());
  ASSERT_FALSE(out.empty());

  EXPECT_FALSE(receive(p, "not audio"));
  // Makes the next decoder open fail. The message must then be refused without leaving a talker
  // behind, so that the same message works on the second try.
  testing::fail_decoder_opens(1);
  EXPECT_FALSE(receive(p, inbound(7, out))) << "no decoder, no talker";
  EXPECT_EQ(p.talker_count(), 0u);
  uint32_t from = 0;
  const std::string m = inbound(7, out);
  EXPECT_TRUE(p.receive(reinterpret_cast<const uint8_t*>(m.data()), m.size(), &from));
  EXPECT_EQ(from, 7u);
  EXPECT_EQ(p.talker_count(), 1u);
  // The message holds two packets of 960 samples each. Passing false looks the talker up without
  // making one.
  EXPECT_EQ(p.talker(7, false)->playout.snapshot().buffered, 1920u);

  EXPECT_FALSE(p.heard_recently(8, 400)) << "never heard";
  // The window includes its end: 400 ms after the message still counts, 401 does not.
  now += 400;
  EXPECT_TRUE(p.heard_recently(7, 400));
  now += 1;
  EXPECT_FALSE(p.heard_recently(7, 400));

  p.forget(7);
  EXPECT_EQ(p.talker_count(), 0u);
  // Forgetting drops the time of the last message too, so even a very long window finds nothing.
  EXPECT_FALSE(p.heard_recently(7, 100000));
}

TEST(VoiceReceive, AForgottenTalkerIsReleasedOnlyOnceNoRenderHoldsIt) {
  VoicePipeline p;
  // This extra reference keeps the talker in use after the pipeline has let go of it. Talker 4 has
  // no such holder and can be released at once.
  auto held = p.talker(3, true);  // as the connection's queue holds it mid-message
  p.talker(4, true);
  p.forget_all();
  EXPECT_EQ(p.talker_count(), 0u);
  EXPECT_EQ(p.retired_count(), 1u) << "the held one waits; the other is gone";
  held.reset();
  p.release_retired();
  EXPECT_EQ(p.retired_count(), 0u);
}

TEST(VoiceReceive, AtMostTheMixingLimitOfTalkersIsKept) {
  int64_t now = 1000;
  VoicePipeline p([&] { return now; });
  VoicePipeline talker;
  talker.feed_mic_frame(at_level(-20).data());
  const std::string out = talker.feed_mic_frame(at_level(-20).data());
  const auto from = [&](uint32_t id) {
    // The clock moves before each message, so no two talkers heard this way share a time and the
    // one silent longest is unambiguous.
    ++now;
    return receive(p, inbound(id, out));
  };
  for (uint32_t id = 1; id <= VoicePipeline::kMaxTalkers; ++id) ASSERT_TRUE(from(id));
  EXPECT_EQ(p.talker_count(), 256u);
  ASSERT_TRUE(from(1));  // heard again: now 2 is the one silent longest
  ASSERT_TRUE(from(100000));
  EXPECT_EQ(p.talker_count(), 256u);
  EXPECT_TRUE(p.talker(1, false));
  EXPECT_FALSE(p.talker(2, false)) << "the one silent longest made room";
  EXPECT_TRUE(p.talker(100000, false));

  // A flood of new sender ids keeps the count at the bound (most of them
  // made as a message's first would make them, without decoding it).
  std::size_t most = 0;
  for (uint32_t id = 200000; id < 250000; ++id) {
    // One id in a hundred goes through a real decode; the rest only create the talker, which keeps
    // 50,000 rounds quick.
    ASSERT_TRUE(id % 100 == 0 ? from(id) : p.talker(id, true) != nullptr);
    most = std::max(most, p.talker_count());
  }
  EXPECT_EQ(most, 256u);
  EXPECT_TRUE(p.talker(249999, false));
  p.release_retired();
  EXPECT_EQ(p.retired_count(), 0u);
  const std::string line = "audio from more than 256 stations";
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(line), 1) << "logged once";

  // Once more for the next connection.
  p.forget_all();
  // One id more than the limit is enough for the log line. It appears again because forget_all
  // also resets the note that it was written.
  for (uint32_t id = 1; id <= 257; ++id) ASSERT_TRUE(from(id));
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(line), 2);
}

TEST(VoiceReceive, TalkersComeAndGoWhileTheRenderMixesThem) {
  VoicePipeline p;
  VoicePipeline talker;
  std::vector<std::string> messages;
  // Two frames make one message, so this collects eight messages of a continuous tone to be reused
  // under many sender ids.
  for (int f = 0; messages.size() < 8; ++f) {
    const std::string m = talker.feed_mic_frame(test::tone(300, -20, kFrameSamples, f * kFrameSamples).data());
    if (!m.empty()) messages.push_back(m);
  }
  std::atomic<bool> done{false};
  std::atomic<long> passes{0};
  std::thread render([&] {
    std::vector<float> out(480);
    while (!done.load()) {
      p.render(out.data(), out.size());
      ++passes;
    }
  });
  // Talkers made, replaced at the bound, forgotten one by one and all at
  // once, while every render pass mixes whatever list is current.
  for (int i = 0; i < 3000; ++i) {
    // Ids run from 1 to 300 and so exceed the limit of 256, which forces talkers to be replaced
    // while the render thread may be mixing them.
    ASSERT_TRUE(receive(p, inbound(static_cast<uint32_t>(i % 300 + 1), messages[static_cast<std::size_t>(i) % 8])));
    if (i % 7 == 0) p.forget(static_cast<uint32_t>(i % 300 + 1));
    if (i % 1000 == 999) p.forget_all();
    p.heard_recently(1, 400);
  }
  done = true;
  // The render thread must have ended before the final release, since a running pass can still
  // hold talkers that were retired.
  render.join();
  EXPECT_GT(passes.load(), 0);
  EXPECT_LE(p.talker_count(), VoicePipeline::kMaxTalkers);
  p.release_retired();
  EXPECT_EQ(p.retired_count(), 0u) << "once no pass runs, everything retired is released";
}

// ---------------------------------------------------------------- playout

TEST(Playout, APushAndAMixOnTwoThreadsLoseNoSample) {
  PlayoutBuffer b;
  constexpr std::size_t kPushes = 4000, kPush = 480;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> mixed{0};
  std::thread render([&] {
    std::vector<float> out(960);
    int64_t now = 1;
    while (!done.load()) mixed += b.mix_into(out.data(), out.size(), now++);
  });
  const auto in = constant(0.5f, kPush);
  for (std::size_t i = 0; i < kPushes; ++i) b.push(in.data(), in.size());
  // The render drains what is left (it runs dry and waits for no cushion).
  while (b.snapshot().buffered > 0 && b.snapshot().playing) std::this_thread::yield();
  done = true;
  render.join();
  const auto s = b.snapshot();
  const uint64_t pushed = kPushes * kPush;
  if (s.dropped_samples == 0) {
    EXPECT_EQ(mixed.load() + s.buffered, pushed);
  } else {
    // A trim that met a mix counts the samples that mix took as dropped too.
    EXPECT_LE(mixed.load() + s.buffered, pushed);
    EXPECT_GE(mixed.load() + s.buffered + s.dropped_samples, pushed);
  }
}

TEST(Playout, AnExactCountRunsDryWithAFadeOut) {
  PlayoutBuffer b;
  // Exactly the start cushion is enough to begin playing, and mixing the same number of samples
  // empties the buffer in one call.
  const auto in = constant(1.0f, PlayoutBuffer::kStartCushion);
  b.push(in.data(), in.size());
  ASSERT_TRUE(b.snapshot().playing);
  std::vector<float> out(in.size(), 0.0f);
  EXPECT_EQ(b.mix_into(out.data(), out.size(), 50000), in.size());
  const auto s = b.snapshot();
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.ran_dry, 1u);
  EXPECT_EQ(s.cushion, 5760 - 960 + 1920) << "the first mix shrinks, the run-dry grows";
  // The fade-in multiplies by i / 240 from the start. The fade-out divides by 241, going from
  // 240/241 to 1/241, so the last real sample is still faintly heard.
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[239], 239.0f / 240.0f);
  EXPECT_FLOAT_EQ(out[2000], 1.0f);
  const std::size_t n = out.size();
  EXPECT_FLOAT_EQ(out[n - 240], 240.0f / 241.0f);
  EXPECT_FLOAT_EQ(out[n - 1], 1.0f / 241.0f);
}

TEST(Playout, CapacityTrimsToTheNewestSamples) {
  PlayoutBuffer b;
  const auto full = constant(0.1f, PlayoutBuffer::kCapacity);
  b.push(full.data(), full.size());
  EXPECT_EQ(b.snapshot().dropped_samples, 0u) << "exactly 38400 trims nothing";
  const auto more = constant(0.2f, 960);
  b.push(more.data(), more.size());
  // Going over capacity does not trim back to capacity but to the new push plus the cushion: 39360
  // samples are cut to 6720, so 32640 are dropped.
  const auto s = b.snapshot();
  EXPECT_EQ(s.buffered, 960u + 5760u);
  EXPECT_EQ(s.dropped_samples, 38400u + 960u - (960u + 5760u));
}

TEST(Playout, CushionShrinksAfterTwentyQuietSecondsAndNotBelowItsFloor) {
  PlayoutBuffer b;
  float out[16] = {};
  b.mix_into(out, 16, 0);
  EXPECT_EQ(b.snapshot().cushion, 5760) << "no clock, no change";
  b.mix_into(out, 16, 100000);  // 5760 -> 4800 at once: nothing was adjusted yet
  EXPECT_EQ(b.snapshot().cushion, 4800);
  b.mix_into(out, 16, 120000);
  EXPECT_EQ(b.snapshot().cushion, 4800) << "not before 20 s have passed";
  // The wait must be longer than 20000 ms, not equal to it. Each step takes off 960 samples until
  // 3840, where a later call changes nothing.
  b.mix_into(out, 16, 120001);
  EXPECT_EQ(b.snapshot().cushion, 3840);
  b.mix_into(out, 16, 200000);
  EXPECT_EQ(b.snapshot().cushion, 3840);
}

TEST(Render, SilenceWithoutTalkersAndASoftClippedSum) {
  VoicePipeline p([] { return int64_t(5); });
  // The buffer starts with 7 so that the zeros prove render overwrites its output rather than
  // adding to it.
  std::vector<float> out(960, 7.0f);
  p.render(out.data(), out.size());
  for (float x : out) ASSERT_EQ(x, 0.0f);

  for (uint32_t id : {1u, 2u}) {
    const auto v = constant(0.75f, 5760);
    p.talker(id, true)->playout.push(v.data(), v.size());
  }
  p.render(out.data(), out.size());
  // Two talkers at 0.75 add up to 1.5. Above 0.8 the sum is bent: (1.5 - 0.8) / 0.2 = 3.5 goes
  // into tanh, which keeps the result below 1. Sample 500 lies past the 240-sample fade-in.
  EXPECT_NEAR(out[500], 0.8f + 0.2f * std::tanh(3.5f), 1e-6);
  EXPECT_NEAR(out[500], 0.9996f, 1e-4);
  EXPECT_EQ(out[0], 0.0f) << "the fade-in starts at 0";
  const PlayoutStats st = p.playout_stats();
  EXPECT_EQ(st.ran_dry, 0);
  EXPECT_EQ(st.cushion_ms, 120) << "5760 / 48; 20 s have not passed on this clock";
}

}  // namespace
}  // namespace orvanta_voice
