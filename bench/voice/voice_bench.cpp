// One station's 20 ms of voice work: one microphone frame encoded and gated,
// half an audio message from each talker decoded into its playout buffer, and
// the 960 samples of the speakers mixed from every talker; against the 20 ms
// it has. x_frame = the median round / 20 ms. Also: 32 talkers, and the render
// in blocks of 128 and 480. render_allocs counts the render's allocations.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "voice/core/pipeline.h"

// The counting allocator pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_allocs{0};

}  // namespace

void* operator new(std::size_t n) {
  if (t_counting) ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using orvanta_voice::VoicePipeline;

std::vector<float> voice_frame(int index, double hz) {
  std::vector<float> v(960);
  for (int i = 0; i < 960; ++i)
    v[static_cast<std::size_t>(i)] =
        static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * (index * 960 + i) / 48000.0));
  return v;
}

// A talker's stream of inbound messages, two packets each.
std::vector<std::string> talker_messages(uint32_t id, int count) {
  VoicePipeline p;
  std::vector<std::string> out;
  for (int f = 0; static_cast<int>(out.size()) < count; ++f) {
    const std::string m = p.feed_mic_frame(voice_frame(f, 200 + 20 * id).data());
    if (m.size() < 4) continue;
    std::string in = m.substr(0, 4);
    for (int shift : {24, 16, 8, 0}) in.push_back(static_cast<char>((id >> shift) & 0xff));
    out.push_back(in + m.substr(4));
  }
  return out;
}

struct Station {
  Station(int talkers, std::size_t block) : block(block) {
    for (int t = 1; t <= talkers; ++t) streams.push_back(talker_messages(static_cast<uint32_t>(t), 64));
    for (int f = 0; f < 64; ++f) mic.push_back(voice_frame(f, 440));
    out.resize(960);
    // Fill the buffers before measuring, so every render mixes every talker.
    for (int i = 0; i < 8; ++i) receive_all();
  }
  void receive_all() {
    for (auto& s : streams) {
      const std::string& m = s[static_cast<std::size_t>(next++ % s.size())];
      pipeline.receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    }
  }
  // One 20 ms round.
  void round() {
    pipeline.feed_mic_frame(mic[static_cast<std::size_t>(frame++ % mic.size())].data());
    // Half a message per talker: every other talker, taking turns.
    for (std::size_t t = static_cast<std::size_t>(frame % 2); t < streams.size(); t += 2) {
      const std::string& m = streams[t][static_cast<std::size_t>(frame / 2 % 64)];
      pipeline.receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    }
    t_counting = true;
    for (std::size_t at = 0; at < 960; at += block) pipeline.render(out.data() + at, std::min(block, 960 - at));
    t_counting = false;
  }
  VoicePipeline pipeline;
  std::size_t block;
  std::vector<std::vector<std::string>> streams;
  std::vector<std::vector<float>> mic;
  std::vector<float> out;
  long next = 0;
  long frame = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  orvanta::bench::Rounds r;
  Station eight(8, 960), many(32, 960), small(8, 128), mid(8, 480);
  r.lane("8 talkers, one 960-sample render", [&] { eight.round(); });
  r.lane("32 talkers, one 960-sample render", [&] { many.round(); });
  r.lane("8 talkers, render in blocks of 128", [&] { small.round(); });
  r.lane("8 talkers, render in blocks of 480", [&] { mid.round(); });
  r.run(rounds);
  r.print();
  const double x = r.median("8 talkers, one 960-sample render") / 0.020;
  const long allocs = g_allocs.load();
  std::printf("x_32=%.4f x_128=%.4f x_480=%.4f render_allocs=%ld\n",
              r.median("32 talkers, one 960-sample render") / 0.020,
              r.median("8 talkers, render in blocks of 128") / 0.020,
              r.median("8 talkers, render in blocks of 480") / 0.020, allocs);
  orvanta::bench::Verdict verdict;
  verdict.atMost("one station's 20 ms of voice work / 20 ms (x_frame)", x, 0.05);
  // The render allocates nothing: any allocation fails the run.
  if (allocs != 0) verdict.atMost("render allocations", static_cast<double>(allocs), 0);
  return verdict.finish();
}
