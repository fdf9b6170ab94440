/*
 * Connects an audio engine to the voice pipeline. On the capture side the tap only copies buffers
 * into a ring and wakes a voice thread, which picks one channel, resamples it, cuts it into
 * frames, feeds the pipeline and sends what comes back. On the playback side the engine's render
 * callback asks the pipeline for the mix. A start first stops whatever ran before, and if the
 * input refuses, it is tried again with the speakers alone. The two threads meet through the
 * counters posted_ and passes_, and stopping must end the tap before the voice thread and its
 * converter.
 */
#include "voice/core/voice_device.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/field_log.h"
#include "base/linux_words.h"

using orvanta::audio::Engine;
using orvanta_voice::frame_level;
using orvanta_voice::kFrameSamples;

namespace {

// Raises an atomic level to `level` when higher (one writer besides the reset).
void raise(std::atomic<float>& slot, float level) {
  if (level > slot.load()) slot.exchange(level);
}

}  // namespace

OrvantaVoiceDevice::OrvantaVoiceDevice(std::shared_ptr<orvanta_voice::VoicePipeline> pipeline, Send send,
                                       orvanta::audio::Backend& backend, orvanta_voice::MillisClock clock)
    : pipeline_(std::move(pipeline)), send_(std::move(send)), backend_(backend), clock_(std::move(clock)) {
  if (!clock_) clock_ = orvanta_voice::steady_millis;
  // -200 lies below frame_level's floor of -120, so the first measured block always replaces it.
  for (auto& c : channelLoudest_) c = -200.0f;
}

// The tap and the voice thread hold a bare this, so both must end before the members are
// destroyed.
OrvantaVoiceDevice::~OrvantaVoiceDevice() { stop(); }

void OrvantaVoiceDevice::setConfigurationChanged(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(changeMu_);
  configurationChanged_ = std::move(fn);
}

std::shared_ptr<std::atomic<bool>> OrvantaVoiceDevice::speakersOff() const {
  std::lock_guard<std::mutex> l(flagMu_);
  return speakersOff_;
}

// A start takes the flag that is current at that moment. Changing the value inside that flag acts
// on the running audio, while a flag swapped in here is used from the next start.
void OrvantaVoiceDevice::setSpeakersOff(std::shared_ptr<std::atomic<bool>> flag) {
  std::lock_guard<std::mutex> l(flagMu_);
  speakersOff_ = std::move(flag);
}

bool OrvantaVoiceDevice::running() { return engine_ && engine_->running(); }

bool OrvantaVoiceDevice::startWithMicrophone(bool microphone, uint32_t input, uint32_t output, bool voiceProcessing,
                                             std::string* reason) {
  std::string raised;
  // Only a refused input leads to a second attempt. A plain failure has already filled in the
  // reason and stopped the engine.
  Outcome o = startUnguarded(microphone, input, output, voiceProcessing, reason, &raised);
  if (o == Outcome::Started) return true;
  if (o == Outcome::Raised) {
    orvanta_field_logf("[Orvanta][VOICE] the audio refused to start (input path: {}){}", raised,
                       microphone ? " — trying the speakers alone" : "");
    // A raised start leaves its engine and voice thread in place, so they are cleared here.
    stop();
    if (microphone) {
      std::string again;
      o = startUnguarded(false, 0, output, false, reason, &again);
      if (o == Outcome::Started) {
        // Set after the second start, because startUnguarded clears it on entry.
        fellBackToDefault_ = true;
        return true;
      }
      if (o == Outcome::Raised) {
        orvanta_field_logf("[Orvanta][VOICE] the speakers refused to start too (input path: {})", again);
        stop();
      }
    }
    // The raised path leaves reason alone, so this general text appears only when nothing more
    // exact was written.
    if (reason && reason->empty()) *reason = orvanta_linux_words("the Mac's audio would not start for voice");
  }
  return false;
}

// Needs an engine. Id 0 stands for the system default and needs no call; a false result tells the
// caller that the default is in use instead.
bool OrvantaVoiceDevice::setDevice(bool input, uint32_t id) {
  if (id == 0) return true;
  std::string error;
  const bool ok = input ? engine_->use_input(id, &error) : engine_->use_output(id, &error);
  if (!ok)
    orvanta_field_logf("[Orvanta][VOICE] could not use the chosen {} ({}) — using the system default",
                       input ? "microphone" : "speakers", error.empty() ? "?" : error);
  return ok;
}

OrvantaVoiceDevice::Outcome OrvantaVoiceDevice::startUnguarded(bool microphone, uint32_t input, uint32_t output,
                                                               bool voiceProcessing, std::string* reason,
                                                               std::string* raised) {
  stop();
  fellBackToDefault_ = false;
  engine_ = backend_.make_engine();
  {
    // The render callback gets its own references to the pipeline and the flag, so it never
    // touches the device object.
    auto pipeline = pipeline_;
    auto off = speakersOff();
    engine_->set_render([pipeline, off](float* out, std::size_t frames) {
      if (!out) return;
      pipeline->render(out, frames);
      // The mix is still made and then silenced, so the playout buffers keep draining. Turning the
      // speakers on again continues with current speech, not a backlog.
      if (off && off->load()) std::fill(out, out + frames, 0.0f);
    });
  }
  capturing_ = false;
  echoCancelling_ = false;
  if (microphone) {
    if (voiceProcessing) {
      std::string error;
      if (engine_->enable_voice_processing(&error))
        echoCancelling_ = true;
      else
        orvanta_field_logf("[Orvanta][VOICE] voice processing unavailable ({}) — using the plain microphone",
                           error.empty() ? "?" : error);
    }
    if (!setDevice(true, input)) fellBackToDefault_ = true;
    // Read after voice processing and the device choice, because the converter, the ring and the
    // tap below are all set up from this format.
    const orvanta::audio::Format f = engine_->input_format();
    if (f.rate > 0 && f.channels >= 1) {
      {
        std::lock_guard<std::mutex> l(flagMu_);
        micFormat_ = fmt::format("{:.0f} Hz, {} ch", f.rate, f.channels);
      }
      micLoudest_ = -200.0f;
      orvanta_field_logf("[Orvanta][VOICE] microphone delivers {}", fmt::format("{:.0f} Hz, {} ch", f.rate, f.channels));
      converter_ = std::make_unique<orvanta::audio::Resampler>(f.rate, orvanta::audio::kVoiceRate);
      // At most 16 channels are copied and compared; captured leaves out the rest.
      micChannels_ = std::min(f.channels, 16);
      micChannel_ = 0;
      channelLooks_ = 0;
      for (auto& c : channelLoudest_) c = -200.0f;
      // A second of the microphone's channels can wait for the voice thread.
      ring_.reset(static_cast<std::size_t>(f.rate) * static_cast<std::size_t>(micChannels_.load()) + 128);
      overrunsLogged_ = 0;
      // The previous stop left this true, and a new voice thread would end after its first round.
      quit_ = false;
      voice_ = std::thread([this] { voiceLoop(); });
      // The tap uses the device without a reference: stop removes it, and
      // waits for a running call, before the device goes; a reference taken
      // in the callback could make it the last owner, releasing the device
      // on the audio thread.
      engine_->install_tap(static_cast<std::size_t>(f.rate / 50),
                           [this](const float* s, std::size_t n, int ch) { captured(s, n, ch); });
      // stop removes the tap only when this is set.
      capturing_ = converter_ != nullptr;
    } else {
      orvanta_field_log("[Orvanta][VOICE] no usable microphone — listening only");
    }
  }
  if (!setDevice(false, output)) fellBackToDefault_ = true;
  std::string error;
  const Engine::Start started = engine_->start(&error);
  if (started == Engine::Start::Started) {
    // A weak reference, so the engine's callback does not keep the device alive and does nothing
    // once it is gone.
    std::weak_ptr<OrvantaVoiceDevice> weak = weak_from_this();
    engine_->on_configuration_change([weak] {
      auto self = weak.lock();
      if (!self) return;
      std::function<void()> fn;
      {
        // The function is copied under the lock and called after it, so it may itself call
        // setConfigurationChanged without a deadlock.
        std::lock_guard<std::mutex> l(self->changeMu_);
        fn = self->configurationChanged_;
      }
      if (fn) fn();
    });
    return Outcome::Started;
  }
  // The engine is left for startWithMicrophone to stop, which also decides on the retry.
  if (started == Engine::Start::InputFailed) {
    *raised = error.empty() ? "?" : error;
    return Outcome::Raised;
  }
  if (reason) *reason = error.empty() ? "the audio device would not start" : error;
  stop();
  return Outcome::Failed;
}

void OrvantaVoiceDevice::captured(const float* samples, std::size_t frames, int channels) {
  if (!samples || frames == 0 || channels < 1) return;
  micBuffers_.fetch_add(1, std::memory_order_relaxed);
  // A buffer may arrive with fewer channels than the format promised, so the number kept never
  // exceeds what is there.
  const int keep = std::min(std::max(micChannels_.load(std::memory_order_relaxed), 1), channels);
  ring_.write(samples, frames, channels, keep);
  // Raised after the write, so a voice thread that sees the new count also sees the buffer.
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
}

void OrvantaVoiceDevice::voiceLoop() {
  for (;;) {
    // Read before draining. A buffer that arrives after the last ring read changes the count, so
    // the wait below returns at once and the buffer does not lie unnoticed.
    const uint32_t seen = posted_.load(std::memory_order_acquire);
    std::size_t frames = 0;
    int channels = 0;
    while (ring_.read(&buffer_, &frames, &channels)) convert(buffer_.data(), frames, channels);
    reportOverruns();
    passes_.fetch_add(1, std::memory_order_release);
    passes_.notify_all();
    // Tested after the drain, so buffers already in the ring are still converted and sent before
    // the thread ends.
    if (quit_.load(std::memory_order_acquire)) return;
    posted_.wait(seen, std::memory_order_acquire);
  }
}

void OrvantaVoiceDevice::reportOverruns() {
  const uint64_t total = ring_.overruns();
  if (total == overrunsLogged_) return;
  const int64_t now = clock_();
  // At most one line a minute. If 3 drops were logged and 5 more follow within the minute, they
  // stay uncounted in overrunsLogged_, and a later round reports 5, with 8 in total.
  if (overrunLogged_ && now - overrunLoggedAt_ < 60000) return;
  orvanta_field_logf("[Orvanta][VOICE] {} microphone buffers dropped: the voice thread fell behind ({} since the "
                     "audio started)",
                     total - overrunsLogged_, total);
  overrunsLogged_ = total;
  overrunLoggedAt_ = now;
  overrunLogged_ = true;
}

// Not for the voice thread itself: its own round could not finish while it waits here.
void OrvantaVoiceDevice::waitForVoiceThread() {
  if (!voice_.joinable()) return;
  // A round that began before the call may have missed its last buffers:
  // the second round after it has seen them all.
  const uint32_t from = passes_.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t now = passes_.load(std::memory_order_acquire);
    // Unsigned subtraction, so the test still holds when the counter wraps.
    if (now - from >= 2 || quit_.load()) return;
    // Without a new buffer the voice thread sleeps, so each turn posts once to make it do another
    // round.
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_one();
    passes_.wait(now, std::memory_order_acquire);
  }
}

void OrvantaVoiceDevice::convert(const float* samples, std::size_t frames, int channels) {
  if (!converter_) return;
  const int chans = channels;
  // The channel is chosen during the first 100 buffers only and then stays, so it does not change
  // in the middle of later speech.
  if (channelLooks_ <= 99 && chans >= 2) {
    for (int c = 0; c < chans; ++c) {
      mono_.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) mono_[i] = samples[i * static_cast<std::size_t>(channels) + c];
      raise(channelLoudest_[static_cast<std::size_t>(c)], frame_level(mono_.data(), frames));
    }
    ++channelLooks_;
    // Every tenth look, a channel must beat the best so far by more than 3 dB. Peaks of -30 and
    // -28 stay on channel 0, while -30, -28 and -26 choose channel 2.
    if (channelLooks_ % 10 == 0) {
      int best = 0;
      for (int c = 1; c < chans; ++c)
        if (channelLoudest_[static_cast<std::size_t>(c)].load() > channelLoudest_[static_cast<std::size_t>(best)].load() + 3.0f)
          best = c;
      micChannel_ = best;
    }
  }
  // The chosen channel is limited to those in this buffer, so the index below stays inside the
  // samples.
  const int use = std::min(micChannel_.load(), std::max(chans, 1) - 1);
  mono_.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) mono_[i] = samples[i * static_cast<std::size_t>(channels) + use];
  // The converter appends to what waits for a whole frame.
  const std::size_t before = pending_.size();
  converter_->process(mono_.data(), frames, &pending_);
  if (pending_.size() == before) {
    ++micConvertFailed_;
    return;
  }
  std::size_t at = 0;
  // Whole frames go out and the rest waits for the next buffer: 2000 pending samples give two
  // frames of 960 and leave 80.
  while (pending_.size() - at >= static_cast<std::size_t>(kFrameSamples)) {
    const float* frame = pending_.data() + at;
    raise(micLoudest_, frame_level(frame, kFrameSamples));
    ++micFrames_;
    // This thread is the pipeline's capture thread. Muted and gated frames come back as an empty
    // message.
    const std::string message = pipeline_->feed_mic_frame(frame);
    if (!message.empty() && send_) {
      ++micSent_;
      send_(message);
    }
    at += kFrameSamples;
  }
  // Removed once after the loop, since frame points into this vector and each removal shifts what
  // follows.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string OrvantaVoiceDevice::takeMicReport() {
  if (!capturing_.load()) return "microphone off";
  // Reading also resets, so every report covers the time since the one before. The channel peaks
  // are not reset.
  const int64_t buffers = micBuffers_.exchange(0), failed = micConvertFailed_.exchange(0),
                frames = micFrames_.exchange(0), sent = micSent_.exchange(0);
  const float loudest = micLoudest_.exchange(-200.0f);
  const int32_t error = micConvertError_.exchange(0);
  std::string peaks;
  // convert measures channels only when there are at least two, so a single-channel microphone
  // shows -200 here.
  for (int c = 0; c < micChannels_.load() && c < 16; ++c) {
    if (c) peaks += "/";
    peaks += fmt::format("{:.0f}", channelLoudest_[static_cast<std::size_t>(c)].load());
  }
  std::string format;
  {
    std::lock_guard<std::mutex> l(flagMu_);
    format = micFormat_.empty() ? "?" : micFormat_;
  }
  return fmt::format(
      "microphone ({}, using channel {}; channel peaks {} dB): {} buffers, {} could not be converted{}, {} frames, "
      "loudest {:.0f} dB, {} packets sent",
      format, micChannel_.load(), peaks, buffers, failed, error ? fmt::format(" (error {})", error) : "", frames,
      loudest, sent);
}

void OrvantaVoiceDevice::stopVoiceThread() {
  if (!voice_.joinable()) return;
  // Set before the post, so the woken loop finds it. The count must change too, because the wait
  // returns only on a new value.
  quit_.store(true, std::memory_order_release);
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
  voice_.join();
}

// May be called with nothing running. The callback and the tap go first so that no new work comes
// in while the rest is taken down.
void OrvantaVoiceDevice::stop() {
  if (engine_) {
    engine_->on_configuration_change(nullptr);
    if (capturing_) engine_->remove_tap();
    engine_->stop();
  }
  engine_.reset();
  // Joined before the converter is freed, because the last round may still be using it.
  stopVoiceThread();
  converter_.reset();
  capturing_ = false;
  // Samples left from this run would otherwise be put in front of the next run's first frame.
  pending_.clear();
}
