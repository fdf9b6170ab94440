#include "voice/core/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace orvanta_voice {

float frame_level(const float* samples, std::size_t count) {
  if (!samples || count == 0) return -120.0f;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / static_cast<double>(count));
  if (rms < 0.000001) return -120.0f;
  return static_cast<float>(20.0 * std::log10(rms));
}

int64_t steady_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------- playout

void PlayoutBuffer::push(const float* samples, std::size_t n) {
  if (!samples || n == 0) return;
  std::lock_guard<std::mutex> l(mu_);
  // Played samples go before the buffer grows, so it never holds more than
  // what waits to be played.
  if (head_ > 0 && (head_ >= samples_.size() / 2 || samples_.size() + n > samples_.capacity())) {
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  samples_.insert(samples_.end(), samples, samples + n);
  const std::size_t buffered = bufferedLocked();
  if (buffered > static_cast<std::size_t>(capacity_)) {
    const std::size_t keep = n + static_cast<std::size_t>(cushion_);
    if (buffered > keep) {
      const std::size_t excess = buffered - keep;
      dropped_samples_ += excess;
      head_ += excess;
    }
  }
  if (!playing_ && bufferedLocked() >= static_cast<std::size_t>(cushion_)) {
    playing_ = true;
    fade_in_left_ = kFade;
  }
}

std::size_t PlayoutBuffer::mix_into(float* out, std::size_t count, int64_t now_ms) {
  if (count == 0 || !out) return 0;
  std::lock_guard<std::mutex> l(mu_);
  if (now_ms > 0 && now_ms - last_adjust_ms_ > 20000 && cushion_ > kMinCushion) {
    cushion_ = std::max(cushion_ - 960, kMinCushion);
    last_adjust_ms_ = now_ms;
  }
  if (!playing_) return 0;
  const std::size_t n = std::min(bufferedLocked(), count);
  const float* src = samples_.data() + head_;
  for (std::size_t i = 0; i < n; ++i) {
    float gain = 1.0f;
    if (fade_in_left_ > 0) {
      gain = 1.0f - static_cast<float>(fade_in_left_) / static_cast<float>(kFade);
      --fade_in_left_;
    }
    out[i] += gain * src[i];
  }
  head_ += n;
  if (bufferedLocked() > 0) return n;
  // Ran dry: fade out what was mixed so far and wait for a larger cushion.
  if (n > 0) {
    const std::size_t g = std::min<std::size_t>(n, kFade);
    for (std::size_t j = 0; j < g; ++j)
      out[n - g + j] *= static_cast<float>(g - j) / static_cast<float>(g + 1);
  }
  playing_ = false;
  ++ran_dry_;
  cushion_ = std::min(cushion_ + 1920, kMaxCushion);
  if (now_ms > 0) last_adjust_ms_ = now_ms;
  return n;
}

PlayoutBuffer::Snapshot PlayoutBuffer::snapshot() const {
  std::lock_guard<std::mutex> l(mu_);
  return {bufferedLocked(), cushion_, playing_, dropped_samples_, ran_dry_, last_adjust_ms_};
}

// ---------------------------------------------------------------- pipeline

VoicePipeline::VoicePipeline(MillisClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = steady_millis;
  encoder_.open(32000);
  pending_.reserve(4);
  pre_roll_.reserve(4);
  render_list_.reserve(kRenderTalkers);
}

VoicePipeline::~VoicePipeline() = default;

std::string VoicePipeline::flush_pending() {
  const uint16_t first = static_cast<uint16_t>(next_packet - static_cast<uint16_t>(pending_.size()));
  std::string m = build_audio(spurt_scope_, first, pending_);
  pending_.clear();
  return m;
}

std::string VoicePipeline::feed_mic_frame(const float* frame) {
  if (!frame) return {};
  if (muted.load()) {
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
  if (!encoder_.encode(frame, &packet_)) return {};
  const float level = frame_level(frame, kFrameSamples);
  const uint8_t scope = to_all.load() ? 1 : 0;

  bool send = false;
  if (level >= open_db) {
    const bool wasOpen = gate_open_;
    gate_open_ = true;
    quiet_frames_ = 0;
    talking = true;
    if (!wasOpen) {
      for (auto& p : pre_roll_) {
        pending_.push_back(std::move(p));
        ++next_packet;
      }
      pre_roll_.clear();
      spurt_scope_ = scope;
    } else if (pending_.empty()) {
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
    if (!packet_.empty()) {
      pending_.push_back(packet_);
      ++next_packet;
    }
    if (pending_.size() >= 2) return flush_pending();
    return {};
  }
  talking = false;
  std::string result;
  if (!pending_.empty()) result = flush_pending();
  if (!packet_.empty()) {
    pre_roll_.push_back(packet_);
    if (pre_roll_.size() >= 3) pre_roll_.erase(pre_roll_.begin());
  }
  return result;
}

std::shared_ptr<VoicePipeline::Talker> VoicePipeline::talker(uint32_t id, bool create) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = talkers_.find(id);
  if (it != talkers_.end()) return it->second;
  if (!create) return nullptr;
  auto t = std::make_shared<Talker>();
  if (!t->decoder.open()) return nullptr;
  talkers_.emplace(id, t);
  return t;
}

bool VoicePipeline::receive(const uint8_t* data, std::size_t size, uint32_t* from) {
  InboundAudio in;
  if (!parse_audio(data, size, &in)) return false;
  if (from) *from = in.from;
  auto t = talker(in.from, true);
  if (!t) return false;
  t->decoded.clear();
  for (const auto& p : in.packets) t->decoder.decode(p, &t->decoded);
  if (!t->decoded.empty()) t->playout.push(t->decoded.data(), t->decoded.size());
  t->last_heard_ms.exchange(clock_());
  return true;
}

void VoicePipeline::release_retired() {
  std::lock_guard<std::mutex> l(mu_);
  // Only the render pass's copy can share a retired talker; once it has let
  // go, this is the last reference.
  std::erase_if(retired_, [](const std::shared_ptr<Talker>& t) { return t.use_count() == 1; });
}

void VoicePipeline::forget(uint32_t id) {
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = talkers_.find(id);
    if (it == talkers_.end()) return;
    retired_.push_back(std::move(it->second));
    talkers_.erase(it);
  }
  release_retired();
}

void VoicePipeline::forget_all() {
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [id, t] : talkers_) retired_.push_back(std::move(t));
    talkers_.clear();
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
  return at > 0 && clock_() - at <= ms;
}

void VoicePipeline::render(float* out, std::size_t frames) {
  if (!out || frames == 0) return;
  std::memset(out, 0, frames * sizeof(float));
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& [id, t] : talkers_) {
      if (render_list_.size() == render_list_.capacity()) break;
      render_list_.push_back(t);
    }
  }
  const int64_t now = clock_();
  std::size_t total = 0;
  for (const auto& t : render_list_) total += t->playout.mix_into(out, frames, now);
  if (total > 0) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float x = out[i];
      if (x > 0.8f) out[i] = 0.8f + 0.2f * std::tanh((x - 0.8f) / 0.2f);
      else if (x < -0.8f) out[i] = -0.8f + 0.2f * std::tanh((x + 0.8f) / 0.2f);
    }
  }
  // The map or the retired list still holds each of them: nothing is freed here.
  render_list_.clear();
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
