/*
 * Turns microphone frames into outbound messages and inbound messages into one mixed speaker
 * block. Outbound, each unmuted frame is encoded, a level gate decides whether its packet is sent
 * or held as pre-roll, and sent packets leave in small numbered groups. Inbound, receive decodes
 * into the sender's own ring, and render adds all listed rings together on the audio thread
 * without taking the lock. The lock guards the talker map, and the render thread sees only a
 * published list of raw pointers. Removed talkers and old lists are therefore parked, and freed
 * later when no pass has them marked.
 */
#include "voice/core/pipeline.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "base/field_log.h"

namespace orvanta_voice {

// The sum runs in double so that long blocks keep their precision. A steady 0.5 gives about -6 dB,
// and the gate's default opening level of -46 dB is an RMS of about 0.005.
float frame_level(const float* samples, std::size_t count) {
  if (!samples || count == 0) return -120.0f;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / static_cast<double>(count));
  // The logarithm of zero is minus infinity, so silence gets a finite floor that can still be
  // compared.
  if (rms < 0.000001) return -120.0f;
  return static_cast<float>(20.0 * std::log10(rms));
}

// Monotonic, so setting the wall clock cannot disturb the silence and cushion timings built on it.
int64_t steady_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------- playout

// The ring is mapped on its own: only the pages a talker's samples reached
// take memory, and all of it goes back when the talker goes.
PlayoutBuffer::PlayoutBuffer() {
  // Reserves 65536 floats, 256 KiB of address space for each talker. Anonymous pages read as zero
  // until written.
  void* p = mmap(nullptr, kRing * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ring_ = static_cast<float*>(p);
}

PlayoutBuffer::~PlayoutBuffer() { munmap(ring_, kRing * sizeof(float)); }

// Runs on the single writer thread, so write_ may be read relaxed here. Only read_ can change
// underneath, through the render.
void PlayoutBuffer::push(const float* samples, std::size_t n) {
  if (!samples || n == 0) return;
  if (n > kLargestPush) {
    dropped_samples_.fetch_add(n - kLargestPush, std::memory_order_relaxed);
    samples += n - kLargestPush;
    n = kLargestPush;
  }
  const uint64_t w = write_.load(std::memory_order_relaxed);
  // Beyond the capacity, the oldest go: the newest n + cushion stay.
  uint64_t r = read_.load();
  // Trimming starts past 38400 samples but cuts down to the cushion. With 38000 waiting, a cushion
  // of 5760 and 960 arriving, the total would be 38960, so read_ moves to w - 5760 and 32240
  // samples are dropped. If the render advances read_ first, the exchange fails, reloads r, and
  // the sums are done again.
  for (;;) {
    const uint64_t after = w + n - r;
    const uint64_t keep = n + static_cast<uint64_t>(cushion_.load(std::memory_order_acquire));
    if (after <= static_cast<uint64_t>(kCapacity) || after <= keep) break;
    const uint64_t to = w + n - keep;
    if (read_.compare_exchange_weak(r, to)) {
      dropped_samples_.fetch_add(to - r, std::memory_order_relaxed);
      break;
    }
  }
  // Never write where a mix may still read; a mix takes microseconds.
  while (w + n - std::min(read_.load(), reading_.load()) > kRing) std::this_thread::yield();
  // The samples go in before write_ is released. A mix that acquires the new write_ therefore
  // finds them complete.
  for (std::size_t i = 0; i < n; ++i) slot(w + i) = samples[i];
  write_.store(w + n, std::memory_order_release);
  // Playback starts only once a whole cushion waits, 5760 samples or 120 ms at first, so that
  // uneven arrival does not empty the ring at once.
  if (!playing_.load(std::memory_order_acquire) &&
      w + n - read_.load() >= static_cast<uint64_t>(cushion_.load(std::memory_order_acquire)))
    playing_.store(true, std::memory_order_release);
}

std::size_t PlayoutBuffer::mix_into(float* out, std::size_t count, int64_t now_ms) {
  if (count == 0 || !out) return 0;
  const int32_t before = cushion_.load(std::memory_order_relaxed);
  int32_t cushion = before;
  // The cushion shrinks by 20 ms once more than 20 seconds have passed since last_adjust_ms_, and
  // stops at 80 ms. A quiet spell without run-dries thus lowers the delay step by step.
  if (now_ms > 0 && now_ms - last_adjust_ms_.load(std::memory_order_relaxed) > 20000 && cushion > kMinCushion) {
    cushion = std::max(cushion - 960, kMinCushion);
    cushion_.store(cushion, std::memory_order_release);
    last_adjust_ms_.store(now_ms, std::memory_order_relaxed);
  }
  bool playing = playing_.load(std::memory_order_acquire);
  // A push that met the end of a run-dry saw the buffer still playing; what
  // it left is enough to start again.
  if (!playing && write_.load(std::memory_order_acquire) - read_.load() >= static_cast<uint64_t>(before)) {
    playing_.store(true, std::memory_order_release);
    playing = true;
  }
  if (!playing) {
    mixing_ = false;
    return 0;
  }
  // The first mix after a pause ramps up over 240 samples, 5 ms, because a jump from silence would
  // click.
  if (!mixing_) {
    mixing_ = true;
    fade_in_left_ = kFade;
  }
  // Mark where this mix reads, then make sure a trim did not move past it.
  uint64_t r = read_.load();
  // push reads both read_ and reading_ before it writes. If read_ is unchanged after the mark is
  // stored, a later push must see the mark; if it changed, the mark is moved and checked again.
  for (;;) {
    reading_.store(r);
    const uint64_t again = read_.load();
    if (again == r) break;
    r = again;
  }
  const uint64_t w = write_.load(std::memory_order_acquire);
  const auto n = static_cast<std::size_t>(std::min<uint64_t>(w - r, count));
  for (std::size_t i = 0; i < n; ++i) {
    float gain = 1.0f;
    if (fade_in_left_ > 0) {
      gain = 1.0f - static_cast<float>(fade_in_left_) / static_cast<float>(kFade);
      --fade_in_left_;
    }
    out[i] += gain * slot(r + i);
  }
  // A trim meanwhile may have moved the read position further already.
  uint64_t expected = r;
  // A failed exchange reloads expected, so the body is empty. The loop ends once read_ is at or
  // past r + n, and the position never goes back.
  while (expected < r + n && !read_.compare_exchange_weak(expected, r + n)) {
  }
  // kIdle is the largest value, so the minimum taken in push then falls back to read_ alone.
  reading_.store(kIdle);
  if (write_.load(std::memory_order_acquire) > read_.load()) return n;
  // Ran dry: fade out what was mixed so far and wait for a larger cushion.
  if (n > 0) {
    const std::size_t g = std::min<std::size_t>(n, kFade);
    for (std::size_t j = 0; j < g; ++j)
      out[n - g + j] *= static_cast<float>(g - j) / static_cast<float>(g + 1);
  }
  ran_dry_.fetch_add(1, std::memory_order_relaxed);
  // A run-dry adds 40 ms to the cushion, for example 5760 to 7680, up to 320 ms. It is stored
  // before playing_ is cleared, so a push that sees playback stopped also sees the larger target.
  cushion_.store(std::min(cushion + 1920, kMaxCushion), std::memory_order_release);
  if (now_ms > 0) last_adjust_ms_.store(now_ms, std::memory_order_relaxed);
  mixing_ = false;
  playing_.store(false, std::memory_order_release);
  return n;
}

PlayoutBuffer::Snapshot PlayoutBuffer::snapshot() const {
  // The read position is loaded first. It never passes the write position, so the later load of
  // write_ cannot make the difference negative. The fields are still separate loads, not one
  // instant.
  const uint64_t r = read_.load();
  const uint64_t w = write_.load();
  return {static_cast<std::size_t>(w - r),
          cushion_.load(),
          playing_.load(),
          dropped_samples_.load(),
          ran_dry_.load(),
          last_adjust_ms_.load()};
}

// ---------------------------------------------------------------- pipeline

VoicePipeline::VoicePipeline(MillisClock clock) : clock_(std::move(clock)) {
  // An empty function would throw when called, so it is replaced by the steady clock.
  if (!clock_) clock_ = steady_millis;
  // The result is not checked here, because feed_mic_frame tries to open the encoder again while
  // it is closed.
  encoder_.open(32000);
  pending_.reserve(4);
  pre_roll_.reserve(4);
}

VoicePipeline::~VoicePipeline() = default;

// next_packet has already counted the pending packets, so the first number is found by stepping
// back. With next_packet at 1 and two pending, the 16-bit subtraction gives 65535, and the message
// holds 65535 and 0.
std::string VoicePipeline::flush_pending() {
  const uint16_t first = static_cast<uint16_t>(next_packet - static_cast<uint16_t>(pending_.size()));
  std::string m = build_audio(spurt_scope_, first, pending_);
  pending_.clear();
  return m;
}

std::string VoicePipeline::feed_mic_frame(const float* frame) {
  if (!frame) return {};
  if (muted.load()) {
    // The reset happens once per mute. Packets still pending are discarded although next_packet
    // has counted them, so their numbers are skipped.
    if (!mute_handled_) {
      mute_handled_ = true;
      gate_open_ = false;
      quiet_frames_ = 0;
      pending_.clear();
      pre_roll_.clear();
      talking = false;
    }
    return {};
  }
  mute_handled_ = false;
  if (!encoder_.is_open() && !encoder_.open(32000)) return {};
  // Encoding comes before the gate, so a closed gate still yields packets for the pre-roll.
  if (!encoder_.encode(frame, &packet_)) return {};
  const float level = frame_level(frame, kFrameSamples);
  const uint8_t scope = to_all.load() ? 1 : 0;

  bool send = false;
  // Two levels keep the gate from fluttering: at the defaults a frame at -50 dB keeps an open gate
  // open but does not open a closed one.
  if (level >= open_db) {
    const bool wasOpen = gate_open_;
    gate_open_ = true;
    quiet_frames_ = 0;
    talking = true;
    if (!wasOpen) {
      // The held packets take their numbers before the current one. With next_packet at 10, two
      // held packets become 10 and 11, the current one 12, and all three leave in one message.
      for (auto& p : pre_roll_) {
        pending_.push_back(std::move(p));
        ++next_packet;
      }
      pre_roll_.clear();
      spurt_scope_ = scope;
    } else if (pending_.empty()) {
      // A message carries a single scope, so a change of to_all waits until nothing is pending.
      spurt_scope_ = scope;
    }
    send = true;
  } else if (!gate_open_) {
    send = false;
  } else if (level >= hold_db) {
    quiet_frames_ = 0;
    talking = true;
    if (pending_.empty()) spurt_scope_ = scope;
    send = true;
  } else {
    // At the default of 35, the first 35 quiet frames, 700 ms, are still sent and the 36th closes
    // the gate. A frame at or above hold_db starts the count again.
    const int32_t before = quiet_frames_++;
    if (before < hangover_frames) {
      talking = true;
      if (pending_.empty()) spurt_scope_ = scope;
      send = true;
    } else {
      gate_open_ = false;
      quiet_frames_ = 0;
      send = false;
    }
  }

  if (send) {
    // An empty packet takes no number.
    if (!packet_.empty()) {
      pending_.push_back(packet_);
      ++next_packet;
    }
    if (pending_.size() >= 2) return flush_pending();
    return {};
  }
  talking = false;
  std::string result;
  // Closing the gate sends a lone leftover packet at once; otherwise it would wait for the next
  // spurt.
  if (!pending_.empty()) result = flush_pending();
  if (!packet_.empty()) {
    // At most two packets, 40 ms, remain here. The frame that closed the gate is among them, so
    // speech resuming at once loses nothing.
    pre_roll_.push_back(packet_);
    if (pre_roll_.size() >= 3) pre_roll_.erase(pre_roll_.begin());
  }
  return result;
}

std::shared_ptr<VoicePipeline::Talker> VoicePipeline::talker(uint32_t id, bool create) {
  std::shared_ptr<Talker> t;
  bool logReplaced = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = talkers_.find(id);
    if (it != talkers_.end()) return it->second;
    if (!create) return nullptr;
    t = std::make_shared<Talker>();
    // Checked before anything is evicted, so a decoder that will not open costs no existing talker
    // its place.
    if (!t->decoder.open()) return nullptr;
    if (talkers_.size() >= kMaxTalkers) {
      // A talker not heard yet has time 0 and goes first; on a tie the lowest id goes.
      auto silent = talkers_.begin();
      for (auto i = talkers_.begin(); i != talkers_.end(); ++i)
        if (i->second->last_heard_ms.load() < silent->second->last_heard_ms.load()) silent = i;
      retired_.push_back(std::move(silent->second));
      talkers_.erase(silent);
      logReplaced = !replaced_logged_;
      replaced_logged_ = true;
    }
    talkers_.emplace(id, t);
    publishLocked();
  }
  if (logReplaced)
    orvanta_field_logf("[Orvanta][VOICE] audio from more than {} stations — each new one takes the place of the one "
                       "silent longest",
                       kMaxTalkers);
  release_retired();
  return t;
}

bool VoicePipeline::receive(const uint8_t* data, std::size_t size, uint32_t* from) {
  InboundAudio in;
  if (!parse_audio(data, size, &in)) return false;
  if (from) *from = in.from;
  // This reference keeps the talker alive if it is forgotten during decoding, since
  // release_retired passes over talkers held elsewhere.
  auto t = talker(in.from, true);
  if (!t) return false;
  t->decoded.clear();
  for (const auto& p : in.packets) {
    t->decoder.decode(p, &t->decoded);
    // A message of many packets is pushed as it decodes, so the scratch
    // stays within what one push keeps.
    if (t->decoded.size() >= PlayoutBuffer::kLargestPush) {
      t->playout.push(t->decoded.data(), t->decoded.size());
      t->decoded.clear();
    }
  }
  if (!t->decoded.empty()) t->playout.push(t->decoded.data(), t->decoded.size());
  t->last_heard_ms.exchange(clock_());
  return true;
}

// Call with mu_ held, after any change to talkers_. The new list is stored before the old one is
// parked, so a later render cannot pick up the parked one.
void VoicePipeline::publishLocked() {
  auto next = std::make_unique<Roster>();
  for (const auto& [id, t] : talkers_) {
    if (next->count == next->talkers.size()) break;
    next->talkers[next->count++] = t.get();
  }
  roster_.store(next.get());
  if (current_) old_rosters_.push_back(std::move(current_));
  current_ = std::move(next);
}

void VoicePipeline::release_retired() {
  // Declared outside the locked block so that their contents are destroyed after the lock is
  // released.
  std::vector<std::unique_ptr<Roster>> rosters;
  std::vector<std::shared_ptr<Talker>> talkers;
  {
    std::lock_guard<std::mutex> l(mu_);
    // A pass that marked an old list may still mix its talkers: they wait
    // for a later call.
    const Roster* busy = rendering_.load();
    for (const auto& r : old_rosters_)
      if (r.get() == busy) return;
    rosters.swap(old_rosters_);
    // A talker someone else still holds stays listed until it is the last
    // reference, so it is never released under the lock.
    for (auto& t : retired_)
      if (t.use_count() == 1) talkers.push_back(std::move(t));
    // Entries moved out above are null now and are swept here; those still held elsewhere stay for
    // a later call.
    std::erase_if(retired_, [](const std::shared_ptr<Talker>& t) { return !t; });
  }
}

void VoicePipeline::forget(uint32_t id) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = talkers_.find(id);
    if (it == talkers_.end()) return;
    retired_.push_back(std::move(it->second));
    talkers_.erase(it);
    publishLocked();
  }
  release_retired();
}

void VoicePipeline::forget_all() {
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [id, t] : talkers_) retired_.push_back(std::move(t));
    talkers_.clear();
    replaced_logged_ = false;
    publishLocked();
  }
  release_retired();
}

PlayoutStats VoicePipeline::playout_stats() {
  release_retired();
  std::lock_guard<std::mutex> l(mu_);
  PlayoutStats s;
  for (const auto& [id, t] : talkers_) {
    const auto snap = t->playout.snapshot();
    s.ran_dry += static_cast<int64_t>(snap.ran_dry);
    // 48 samples make a millisecond, so 960 dropped samples count as 20. Forgotten talkers no
    // longer add to these totals.
    s.dropped_ms += static_cast<int64_t>(snap.dropped_samples * 1000 / 48000);
    s.cushion_ms = std::max(s.cushion_ms, snap.cushion / 48);
  }
  return s;
}

bool VoicePipeline::heard_recently(uint32_t id, int ms) {
  release_retired();
  std::lock_guard<std::mutex> l(mu_);
  auto it = talkers_.find(id);
  if (it == talkers_.end()) return false;
  const int64_t at = it->second->last_heard_ms.load();
  // Time 0 means not heard yet, so it never counts as recent.
  return at > 0 && clock_() - at <= ms;
}

std::vector<std::pair<uint32_t, int64_t>> VoicePipeline::heard_times() {
  std::vector<std::pair<uint32_t, int64_t>> out;
  std::lock_guard<std::mutex> l(mu_);
  out.reserve(talkers_.size());
  for (const auto& [id, t] : talkers_) out.emplace_back(id, t->last_heard_ms.load());
  return out;
}

void VoicePipeline::render(float* out, std::size_t frames) {
  if (!out || frames == 0) return;
  // Each talker adds to the block, so it must start from zero.
  std::memset(out, 0, frames * sizeof(float));
  // Mark the list before mixing it, then make sure it is still the one
  // published: a list replaced meanwhile may already be on its way out.
  Roster* list = roster_.load();
  for (;;) {
    rendering_.store(list);
    Roster* again = roster_.load();
    if (again == list) break;
    list = again;
  }
  const int64_t now = clock_();
  std::size_t total = 0;
  if (list)
    for (std::size_t i = 0; i < list->count; ++i) total += list->talkers[i]->playout.mix_into(out, frames, now);
  // Cleared only after the last talker is mixed, since from here the list may be freed.
  rendering_.store(nullptr);
  if (total > 0) {
    // Samples within 0.8 pass unchanged and louder ones bend smoothly toward 1.0. A sum of 1.0
    // comes out near 0.95, and 2.0 just about reaches 1.0.
    for (std::size_t i = 0; i < frames; ++i) {
      const float x = out[i];
      if (x > 0.8f) out[i] = 0.8f + 0.2f * std::tanh((x - 0.8f) / 0.2f);
      else if (x < -0.8f) out[i] = -0.8f + 0.2f * std::tanh((x + 0.8f) / 0.2f);
    }
  }
}

std::size_t VoicePipeline::talker_count() {
  std::lock_guard<std::mutex> l(mu_);
  return talkers_.size();
}

std::size_t VoicePipeline::retired_count() {
  std::lock_guard<std::mutex> l(mu_);
  return retired_.size();
}

}  // namespace orvanta_voice
