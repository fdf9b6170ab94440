// Voice on one station, in four runs.
//
// 1. One station's 20 ms of voice work: one microphone frame encoded and
//    gated, half an audio message from each talker decoded into its playout
//    buffer, and the 960 samples of the speakers mixed from every talker;
//    against the 20 ms it has. x_frame = the median round / 20 ms. Also 32
//    talkers, and the render in blocks of 128 and 480; the render's heap
//    calls are counted.
// 2. The same 8-talker round while busy threads keep every core busy, with
//    the thread's own CPU time and involuntary switches beside the wall time,
//    and the machine's stolen time: what makes the round slower under load.
// 3. The audio callbacks on a real-time clock: the fake backend calls the
//    microphone's tap every 20 ms and the render every 10 ms for a minute
//    while eight talkers send, members come and go, and busy threads keep
//    every core busy. Heap calls, locks and waits inside either callback are
//    counted (the watch takes over malloc, operator new, the pthread locks and
//    the waiting system calls), with the callbacks that returned more than
//    5 ms after they were due and the microphone buffers the voice thread's
//    ring could not keep.
// 4. 50 000 sender ids, one audio message each: the talkers kept and the
//    resident memory as they come.
// 5. 20 000 "join" messages, each naming a new station of this station's
//    team, handled by the voice controller with the voice bar shown: the
//    joins a second as they come (flat from the first thousand to the
//    twentieth), all of them against a bound, and the members kept.
//
// Usage: bench_voice [rounds] [seconds of the callbacks' run] [busy threads]
//        bench_voice joins [count]   (the fifth run alone)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/callback_watch.h"
#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "bench/voice/voice_joins.h"
#include "platform/audio/fake_backend.h"
#include "platform/audio/wav.h"
#include "voice/core/members.h"
#include "voice/core/pipeline.h"
#include "voice/core/voice_device.h"

namespace {

using orvanta::audio::FakeBackend;
using orvanta::bench::watch;
using orvanta::bench::watched;
using orvanta_voice::VoicePipeline;

// The watch's tallies.
constexpr int kTapTally = 0;     // FakeBackend::Callback::Microphone
constexpr int kRenderTally = 1;  // FakeBackend::Callback::Speakers
constexpr int kRoundTally = 2;   // the render inside the first run's rounds

std::vector<float> voice_frame(int index, double hz) {
  std::vector<float> v(960);
  for (int i = 0; i < 960; ++i)
    v[static_cast<std::size_t>(i)] =
        static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * (index * 960 + i) / 48000.0));
  return v;
}

std::string from(uint32_t id, const std::string& outbound) {
  std::string in = outbound.substr(0, 4);
  for (int shift : {24, 16, 8, 0}) in.push_back(static_cast<char>((id >> shift) & 0xff));
  return in + outbound.substr(4);
}

// An inbound message as another sender's.
std::string readdressed(uint32_t id, std::string m) {
  for (int i = 0; i < 4; ++i) m[static_cast<std::size_t>(4 + i)] = static_cast<char>((id >> (24 - 8 * i)) & 0xff);
  return m;
}

// A talker's stream of inbound messages, two packets each.
std::vector<std::string> talker_messages(uint32_t id, int count) {
  VoicePipeline p;
  std::vector<std::string> out;
  for (int f = 0; static_cast<int>(out.size()) < count; ++f) {
    const std::string m = p.feed_mic_frame(voice_frame(f, 200 + 20 * id).data());
    if (m.size() >= 4) out.push_back(from(id, m));
  }
  return out;
}

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long involuntary_switches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nivcsw;
}

double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// The machine's stolen share of CPU time (a virtual machine's host running
// something else) between two readings of /proc/stat.
struct CpuTimes {
  long long total = 0, steal = 0;
  static CpuTimes now() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    CpuTimes t;
    long long v[10] = {};
    in >> cpu;
    for (auto& x : v) in >> x;
    for (auto x : v) t.total += x;
    t.steal = v[7];
    return t;
  }
  double stolenSince(const CpuTimes& a) const {
    return total > a.total ? static_cast<double>(steal - a.steal) / static_cast<double>(total - a.total) : 0;
  }
};

double rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Threads that keep cores busy until destroyed: with arithmetic alone, or
// copying 32 MB back and forth as a compiler or a linker moves through
// memory (the caches and the memory bus are shared by every core).
class Busy {
 public:
  enum Kind { kArithmetic, kMemory };
  explicit Busy(int count, Kind kind = kArithmetic) {
    for (int i = 0; i < count; ++i)
      _threads.emplace_back([this, i, kind] {
        if (kind == kMemory) {
          std::vector<char> a(32 << 20, static_cast<char>(i)), b(32 << 20);
          while (!_stop.load(std::memory_order_relaxed)) {
            std::memcpy(b.data(), a.data(), a.size());
            std::swap(a, b);
          }
          return;
        }
        volatile double x = 1 + i;
        while (!_stop.load(std::memory_order_relaxed))
          for (int k = 0; k < 10000; ++k) x = x * 1.0000001 + 0.0000001;
      });
  }
  ~Busy() {
    _stop = true;
    for (auto& t : _threads) t.join();
  }

 private:
  std::atomic<bool> _stop{false};
  std::vector<std::thread> _threads;
};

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
      const std::string& m = s[static_cast<std::size_t>(next++ % static_cast<long>(s.size()))];
      pipeline.receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    }
  }
  // One 20 ms round, and its three parts.
  void round() {
    encode();
    receive_half();
    render();
  }
  void encode() { pipeline.feed_mic_frame(mic[static_cast<std::size_t>(frame++ % static_cast<long>(mic.size()))].data()); }
  // Half a message per talker: every other talker, taking turns.
  void receive_half() {
    for (std::size_t t = static_cast<std::size_t>(frame % 2); t < streams.size(); t += 2) {
      const std::string& m = streams[t][static_cast<std::size_t>(frame / 2 % 64)];
      pipeline.receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    }
  }
  void render() {
    watch(kRoundTally);
    for (std::size_t at = 0; at < 960; at += block) pipeline.render(out.data() + at, std::min(block, 960 - at));
    watch(-1);
  }
  VoicePipeline pipeline;
  std::size_t block;
  std::vector<std::vector<std::string>> streams;
  std::vector<std::vector<float>> mic;
  std::vector<float> out;
  long next = 0;
  long frame = 0;
};

// A fixed piece of arithmetic, about as long as a round: what the machine
// makes of the same instructions at that moment.
double fixed_arithmetic() {
  volatile double x = 1;
  for (int k = 0; k < 200000; ++k) x = x * 1.0000001 + 0.0000001;
  return x;
}

// The 8-talker round and the fixed arithmetic, with their CPU time and the
// thread's involuntary switches; medians per round.
struct Timed {
  double wall = 0, cpu = 0, fixed = 0, fixed_cpu = 0, switches_per_1000 = 0, stolen = 0, load = 0;
};
Timed time_rounds(Station& s, int rounds) {
  orvanta::bench::Rounds r;
  const CpuTimes c0 = CpuTimes::now();
  const long sw0 = involuntary_switches();
  r.lane("round", [&] {
    const double t0 = thread_cpu();
    s.round();
    r.add("cpu", thread_cpu() - t0);
  });
  r.lane("fixed", [&] {
    const double t0 = thread_cpu();
    fixed_arithmetic();
    r.add("fixed cpu", thread_cpu() - t0);
  });
  r.run(rounds);
  Timed t;
  t.wall = r.median("round");
  t.cpu = r.median("cpu");
  t.fixed = r.median("fixed");
  t.fixed_cpu = r.median("fixed cpu");
  t.switches_per_1000 = 1000.0 * static_cast<double>(involuntary_switches() - sw0) / rounds;
  t.stolen = CpuTimes::now().stolenSince(c0);
  t.load = load_average();
  return t;
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

void write_mic_wav(const std::string& path, double seconds) {
  // Talk spurts: three seconds of a voiced tone, one of quiet.
  const auto n = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const bool talking = std::fmod(t, 4.0) < 3.0;
    v[i] = talking ? static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 220 * t) *
                                        (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)))
                   : 0.0f;
  }
  orvanta::audio::WavWriter w;
  std::string error;
  if (!w.open(path, 48000, 1, &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    std::exit(2);
  }
  w.write(v.data(), v.size());
}

}  // namespace

void joins(orvanta::bench::Verdict& verdict_line, int count) {
  auto window = [](const orvanta::bench::JoinWindow& w) {
    std::printf("  joins %d-%d: %.0f joins/s (%.1f ms)\n", w.from + 1, w.to, w.perSecond(), w.seconds * 1000);
    std::fflush(stdout);
  };
  std::printf("%d joins, each with a turn of the main queue to itself:\n", count);
  const orvanta::bench::JoinRun alone = orvanta::bench::runJoins(count, false, window);
  std::printf("  all in %.2f s (%.0f joins/s); members kept %zu, at most %zu; state %d\n", alone.seconds,
              count / alone.seconds, alone.members, alone.mostMembers, alone.state);
  std::printf("%d joins in a burst, as fast as the socket hands them over:\n", count);
  const orvanta::bench::JoinRun burst = orvanta::bench::runJoins(count, true, window);
  std::printf("  all in %.2f s (%.0f joins/s); members kept %zu, at most %zu; state %d\n", burst.seconds,
              count / burst.seconds, burst.members, burst.mostMembers, burst.state);
  // Flat: the joins a second near the end against those once the first
  // thousand are in (the first thousand fill the table from empty).
  auto flatness = [](const orvanta::bench::JoinRun& r) {
    return r.windows.size() >= 2 ? r.windows.back().perSecond() / r.windows[1].perSecond() : 0.0;
  };
  const double flatAlone = flatness(alone), flatBurst = flatness(burst);
  const std::size_t most = std::max(alone.mostMembers, burst.mostMembers);
  const bool ok = flatAlone >= 0.8 && burst.seconds <= 2 && most <= orvanta_voice::MemberTable::kMaxMembers &&
                  alone.state == 6 && burst.state == 6;
  std::printf("joins/s at the last thousand / at the second: %.2f one a turn, %.2f in the burst; the burst of %d in "
              "%.2f s; at most %zu members (targets: one a turn >= 0.8, the burst within 2 s, members <= %zu, live "
              "throughout): %s\n",
              flatAlone, flatBurst, count, burst.seconds, most, orvanta_voice::MemberTable::kMaxMembers, verdict(ok));
  verdict_line.atLeast("joins/s at the last thousand / at the second, one a turn", flatAlone, 0.8);
  verdict_line.atMost("seconds for the burst of joins", burst.seconds, 2);
  verdict_line.countAtMost("members kept", static_cast<long>(most), static_cast<long>(orvanta_voice::MemberTable::kMaxMembers));
  if (alone.state != 6 || burst.state != 6) verdict_line.atLeast("live after the joins", 0, 1);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "joins") {
    orvanta::bench::Verdict verdict_line;
    joins(verdict_line, argc > 2 ? std::atoi(argv[2]) : 20000);
    return verdict_line.finish();
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int busyThreads = argc > 3 ? std::atoi(argv[3]) : 8;
  orvanta::bench::Verdict verdict_line;
  std::printf("machine: %u cores, load average %.1f at the start\n", std::thread::hardware_concurrency(),
              load_average());

  // ---------------------------------------------------------------- 1
  orvanta::bench::Rounds r;
  Station eight(8, 960), many(32, 960), small(8, 128), mid(8, 480);
  r.lane("8 talkers, one 960-sample render", [&] { eight.round(); });
  r.lane("32 talkers, one 960-sample render", [&] { many.round(); });
  r.lane("8 talkers, render in blocks of 128", [&] { small.round(); });
  r.lane("8 talkers, render in blocks of 480", [&] { mid.round(); });
  // Where a round's time goes.
  Station parts(8, 960);
  r.lane("  of a round: one frame encoded and gated", [&] { parts.encode(); });
  r.lane("  of a round: half a message from each of 8 talkers decoded", [&] { parts.receive_half(); });
  r.lane("  of a round: 960 samples of 8 talkers mixed", [&] { parts.render(); });
  r.run(rounds);
  r.print();
  const double x = r.median("8 talkers, one 960-sample render") / 0.020;
  const long renderHeap = watched(kRoundTally).heap;
  std::printf("x_frame=%.4f x_32=%.4f x_128=%.4f x_480=%.4f render_allocs=%ld (targets x_frame <= 0.05, "
              "render_allocs 0): %s\n",
              x, r.median("32 talkers, one 960-sample render") / 0.020,
              r.median("8 talkers, render in blocks of 128") / 0.020,
              r.median("8 talkers, render in blocks of 480") / 0.020, renderHeap, verdict(x <= 0.05 && renderHeap == 0));
  verdict_line.atMost("one station's 20 ms of voice work / 20 ms (x_frame)", x, 0.05);
  verdict_line.countAtMost("render heap calls", renderHeap, 0);

  // ---------------------------------------------------------------- 2
  {
    Station station(8, 960);
    const Timed q = time_rounds(station, rounds);
    const auto loaded = [&](Busy::Kind kind) {
      Busy busy(busyThreads, kind);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return time_rounds(station, rounds);
    };
    const Timed a = loaded(Busy::kArithmetic), m = loaded(Busy::kMemory);
    std::printf("the 8-talker round alone: x_frame %.4f (%.0f us, its own CPU time %.0f us); a fixed piece of "
                "arithmetic %.0f us; involuntary switches %.0f per 1000 rounds; stolen %.1f%%; load %.1f (target "
                "x_frame <= 0.05): %s\n",
                q.wall / 0.020, q.wall * 1e6, q.cpu * 1e6, q.fixed * 1e6, q.switches_per_1000, 100 * q.stolen, q.load,
                verdict(q.wall / 0.020 <= 0.05));
    const auto line = [&](const char* what, const Timed& l) {
      const double xl = l.wall / 0.020;
      std::printf("x_frame with %d busy threads %s: %.4f (x%.2f alone); its own CPU time %.0f us (x%.2f); the fixed "
                  "arithmetic %.0f us (x%.2f); involuntary switches %.0f per 1000 rounds; stolen %.1f%%; load %.1f "
                  "(target x_frame <= 0.05): %s\n",
                  busyThreads, what, xl, l.wall / q.wall, l.cpu * 1e6, l.cpu / q.cpu, l.fixed * 1e6, l.fixed / q.fixed,
                  l.switches_per_1000, 100 * l.stolen, l.load, verdict(xl <= 0.05));
      return xl;
    };
    verdict_line.atMost("x_frame, busy threads computing", line("computing", a), 0.05);
    verdict_line.atMost("x_frame, busy threads copying memory", line("copying memory", m), 0.05);
  }

  // ---------------------------------------------------------------- 3
  {
    const std::string dir = std::filesystem::temp_directory_path() / ("orvanta-bench-voice-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    write_mic_wav(dir + "/microphone.wav", seconds + 2);
    FakeBackend backend;
    std::string error;
    if (!backend.open_wav(dir + "/microphone.wav", "", &error)) {
      std::fprintf(stderr, "the fake audio would not read its WAV: %s\n", error.c_str());
      return 2;
    }
    backend.set_callback_hook([](FakeBackend::Callback c, bool entering) {
      watch(entering ? static_cast<int>(c) : -1);
    });
    auto pipeline = std::make_shared<VoicePipeline>();
    // The send path of a live transport: a lock, a copy, a queue.
    std::mutex sendMu;
    std::vector<std::string> outbox;
    long sent = 0;
    auto device = std::make_shared<OrvantaVoiceDevice>(
        pipeline,
        [&](const std::string& m) {
          std::lock_guard<std::mutex> l(sendMu);
          outbox.push_back(m);
          if (outbox.size() > 64) outbox.clear();
          ++sent;
        },
        backend);
    if (!device->startWithMicrophone(true, 0, 0, false, &error)) {
      std::fprintf(stderr, "the voice device would not start: %s\n", error.c_str());
      return 2;
    }
    std::vector<std::vector<std::string>> streams;
    for (uint32_t t = 1; t <= 8; ++t) streams.push_back(talker_messages(t, 64));
    std::atomic<bool> done{false};
    std::atomic<uint32_t> leaving{0};
    Busy busy(busyThreads);
    const CpuTimes c0 = CpuTimes::now();
    backend.start_realtime();
    const auto t0 = std::chrono::steady_clock::now();
    // The connection's queue: eight talkers at their pace; every 2 s one of
    // them leaves and another station takes its place.
    std::thread connection([&] {
      std::vector<uint32_t> ids = {1, 2, 3, 4, 5, 6, 7, 8};
      uint32_t nextId = 9;
      auto due = std::chrono::steady_clock::now();
      for (long k = 0; !done.load(); ++k) {
        due += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(due);
        if (k % 50 == 49) {
          const std::size_t slot = static_cast<std::size_t>(k / 50 % 8);
          leaving = ids[slot];
          ids[slot] = nextId++;
        }
        for (std::size_t t = 0; t < 8; ++t) {
          const std::string m = readdressed(ids[t], streams[t][static_cast<std::size_t>(k % 64)]);
          pipeline->receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
        }
      }
    });
    // The main thread's share: the talk indicators every 100 ms, the stats
    // once a second, a member leaving, and every 15 s the connection dropped.
    for (long k = 0; std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds); ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (uint32_t id = 1; id < 40; ++id) pipeline->heard_recently(id, 400);
      if (k % 10 == 0) {
        pipeline->playout_stats();
        device->takeMicReport();
      }
      if (const uint32_t id = leaving.exchange(0)) pipeline->forget(id);
      if (k % 150 == 149) pipeline->forget_all();
    }
    done = true;
    connection.join();
    backend.stop_realtime();
    device->waitForVoiceThread();
    const uint64_t overruns = device->micOverruns();
    device->stop();
    std::filesystem::remove_all(dir);

    const auto tap = watched(kTapTally), render = watched(kRenderTally);
    const auto mic = backend.pace(FakeBackend::Callback::Microphone);
    const auto spk = backend.pace(FakeBackend::Callback::Speakers);
    const auto line = [](const char* what, const orvanta::bench::Watched& w, const FakeBackend::Pace& p) {
      const bool ok = w.heap == 0 && w.locks == 0 && w.waits == 0;
      std::printf("%s callback: %lld calls in %s; heap calls %ld, locks %ld, waits %ld%s%s (futex wakes %ld) "
                  "(target 0 each): %s\n",
                  what, static_cast<long long>(p.callbacks),
                  p.realtime_priority ? "a real-time thread" : "an ordinary thread (no real-time priority)", w.heap,
                  w.locks, w.waits, w.first ? ", the first " : "", w.first ? w.first : "", w.wakes, verdict(ok));
    };
    line("input", tap, mic);
    line("render", render, spk);
    const auto pace = [](const FakeBackend::Pace& p) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "%lld of %lld, of them %lld called late and %lld late by their work (latest %.2f ms after due; "
                    "longest call %.2f ms, of it CPU %.2f ms at most)",
                    static_cast<long long>(p.late), static_cast<long long>(p.callbacks),
                    static_cast<long long>(p.called_late), static_cast<long long>(p.late_by_work), p.worst_ms,
                    p.worst_call_ms, p.worst_call_cpu_ms);
      return std::string(text);
    };
    // What makes a callback late is its own work, a wait (counted above:
    // none), or the machine not running its thread (stolen time, beside it).
    const long lateByWork = static_cast<long>(mic.late_by_work + spk.late_by_work);
    std::printf("late callbacks (returned > 5 ms after due) with %d busy threads for %d s: input %s; render %s; "
                "stolen %.1f%%, load %.1f (target 0 late by their work, none waiting): %s\n",
                busyThreads, seconds, pace(mic).c_str(), pace(spk).c_str(), 100 * CpuTimes::now().stolenSince(c0),
                load_average(), verdict(lateByWork == 0));
    std::printf("microphone ring overruns: %llu (%ld audio messages sent) (target 0): %s\n",
                static_cast<unsigned long long>(overruns), sent, verdict(overruns == 0));
    verdict_line.countAtMost("input callback heap calls, locks and waits", tap.heap + tap.locks + tap.waits, 0);
    verdict_line.countAtMost("render callback heap calls, locks and waits", render.heap + render.locks + render.waits,
                             0);
    verdict_line.countAtMost("callbacks late by their work", lateByWork, 0);
    verdict_line.countAtMost("ring overruns", static_cast<long>(overruns), 0);
    if (mic.callbacks == 0 || spk.callbacks == 0) verdict_line.atLeast("callbacks made", 0, 1);
  }

  // ---------------------------------------------------------------- 4
  {
    VoicePipeline p;
    const std::string message = talker_messages(1, 1).front();
    const double before = rss_mb();
    double at1000 = 0, most = before;
    std::size_t talkers = 0;
    for (uint32_t id = 1; id <= 50000; ++id) {
      const std::string m = readdressed(id, message);
      p.receive(reinterpret_cast<const uint8_t*>(m.data()), m.size());
      talkers = std::max(talkers, p.talker_count());
      if (id % 1000 == 0) most = std::max(most, rss_mb());
      if (id == 1000) at1000 = rss_mb();
      if (id % 10000 == 0) {
        const double now = rss_mb();
        std::printf("after %u sender ids: %zu talkers, RSS %.1f MB (targets 256, at most %.1f MB): %s\n", id,
                    p.talker_count(), now, at1000 + 8,
                    verdict(p.talker_count() <= VoicePipeline::kMaxTalkers && now <= at1000 + 8));
      }
    }
    const double after = rss_mb();
    const bool ok = talkers <= VoicePipeline::kMaxTalkers && most - at1000 <= 8;
    std::printf("50000 sender ids: at most %zu talkers kept (bound %zu); RSS %.1f MB before, %.1f MB after 1000 ids, "
                "%.1f MB after 50000 (highest %.1f) (target: the bound, and no more than 8 MB past the first 1000 "
                "ids): %s\n",
                talkers, VoicePipeline::kMaxTalkers, before, at1000, after, most, verdict(ok));
    verdict_line.countAtMost("talkers after 50000 sender ids", static_cast<long>(talkers),
                             static_cast<long>(VoicePipeline::kMaxTalkers));
    verdict_line.countAtMost("MB of RSS past the first 1000 ids", std::lround(std::max(0.0, most - at1000)), 8);
  }

  // ---------------------------------------------------------------- 5
  joins(verdict_line, 20000);
  return verdict_line.finish();
}
