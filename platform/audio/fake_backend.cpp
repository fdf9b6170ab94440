/*
 * Simulates a sound card in memory. Each engine shares its state with the backend, which keeps a
 * weak pointer to the engine started last and drives that one, either directly (push_mic,
 * pull_speakers) or through feed_mic and render_block, called by tick and the paced threads. Locks
 * are taken in one order: the direction's WAV lock, then the engine's run lock, then its field
 * lock; the backend's mu_ comes before the field lock where both are held. Callbacks run under
 * their run lock, so a tap or render must not stop its own engine or replace itself.
 */
#include "platform/audio/fake_backend.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <cmath>

namespace orvanta::audio {
namespace {

// Counts only the time this thread spent on a processor, so set against the wall clock it tells a
// callback that worked from one that slept or waited.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace

// Held by shared pointer, so a driver that has fetched it can finish its call even if the engine
// object is destroyed meanwhile.
struct FakeBackend::EngineState {
  std::mutex mu;  // the fields; never held while a callback runs
  // Held while the tap, or the render, runs and to change it, so a stop
  // waits for them; one each, as a sound card's two streams do not wait for
  // each other.
  std::mutex tapRun, renderRun;
  Started asked;
  TapFn tap;
  RenderFn render;
  std::function<void()> onChange;
  Format micFormat;
  bool running = false;
};

// Keeps a plain reference to its backend, which must therefore outlive every engine it makes.
class FakeEngine : public Engine {
 public:
  explicit FakeEngine(FakeBackend& b) : b_(b), s_(std::make_shared<FakeBackend::EngineState>()) {}
  ~FakeEngine() override { stop(); }

  bool use_output(uint32_t id, std::string* error) override { return use(id, false, error); }
  bool use_input(uint32_t id, std::string* error) override { return use(id, true, error); }
  bool enable_voice_processing(std::string* error) override {
    std::lock_guard<std::mutex> l(b_.mu_);
    if (!b_.voiceProcessing_) {
      if (error) *error = "the sound system has no echo cancellation";
      return false;
    }
    s_->asked.voice_processing = true;
    return true;
  }
  // Looks for a format under the device's own id, then under 0, then falls back to 48 kHz with the
  // device's channel count. With the default microphone (id 1, mono) and a 44.1 kHz stereo entry
  // under 0, the result is 44100 and 2 channels. A missing device, or one without inputs, gives
  // the empty format.
  Format input_format() override {
    std::lock_guard<std::mutex> l(b_.mu_);
    const uint32_t id = s_->asked.input ? s_->asked.input : b_.default_in_;
    const Device* d = nullptr;
    for (const auto& dev : b_.devices_)
      if (dev.id == id) d = &dev;
    if (!d || d->input_channels <= 0) return {};
    auto it = b_.formats_.find(id);
    if (it == b_.formats_.end()) it = b_.formats_.find(0);
    return it != b_.formats_.end() ? it->second : Format{kVoiceRate, d->input_channels};
  }
  void install_tap(std::size_t frames, TapFn tap) override {
    std::lock_guard<std::mutex> run(s_->tapRun);
    std::lock_guard<std::mutex> l(s_->mu);
    s_->asked.microphone = true;
    s_->asked.tap_frames = frames;
    s_->tap = std::move(tap);
  }
  // Waits for a tap call in progress, so the caller may free what the tap uses once this returns.
  // Only the function is cleared: running_engine still reports the microphone and its buffer size.
  void remove_tap() override {
    std::lock_guard<std::mutex> run(s_->tapRun);
    std::lock_guard<std::mutex> l(s_->mu);
    s_->tap = nullptr;
  }
  void set_render(RenderFn render) override {
    std::lock_guard<std::mutex> run(s_->renderRun);
    std::lock_guard<std::mutex> l(s_->mu);
    s_->render = std::move(render);
  }
  Start start(std::string* error) override {
    bool tapped;
    {
      std::lock_guard<std::mutex> e(s_->mu);
      tapped = s_->asked.microphone;
    }
    // input_format locks the backend's mu_, which is not recursive, so it has to run before this
    // function takes that lock.
    const Format mic = tapped ? input_format() : Format{};
    std::lock_guard<std::mutex> l(b_.mu_);
    // Failed attempts count too: after fail_starts(2, ...), three starts give two failures and one
    // success, starts() reads 3 and history has one entry. A general failure is used up before an
    // input failure, and the latter only by engines with a tap.
    ++b_.starts_;
    if (b_.failStarts_ > 0) {
      --b_.failStarts_;
      if (error) *error = b_.failReason_;
      return Start::Failed;
    }
    if (s_->asked.microphone && b_.failInputStarts_ > 0) {
      --b_.failInputStarts_;
      if (error) *error = b_.failInputReason_;
      return Start::InputFailed;
    }
    {
      std::lock_guard<std::mutex> e(s_->mu);
      s_->running = true;
      s_->micFormat = mic;
    }
    b_.history_.push_back(s_->asked);
    // The newest start takes over: the drivers no longer reach an engine started earlier, even if
    // it is still running.
    b_.running_ = s_;
    return Start::Started;
  }
  void stop() override {
    // Taking both run locks waits for a tap and a render in progress, so neither runs after stop
    // returns. Clearing the functions also releases what they captured, and a restart needs them
    // installed again.
    std::scoped_lock run(s_->tapRun, s_->renderRun);
    std::lock_guard<std::mutex> e(s_->mu);
    s_->running = false;
    s_->tap = nullptr;
    s_->render = nullptr;
    s_->onChange = nullptr;
  }
  bool running() override {
    std::lock_guard<std::mutex> e(s_->mu);
    return s_->running;
  }
  void on_configuration_change(std::function<void()> fn) override {
    std::lock_guard<std::mutex> e(s_->mu);
    s_->onChange = std::move(fn);
  }

 private:
  bool use(uint32_t id, bool input, std::string* error) {
    std::lock_guard<std::mutex> l(b_.mu_);
    if (id == 0) return true;
    auto r = b_.refused_.find(id);
    bool known = false;
    for (const auto& d : b_.devices_)
      if (d.id == id && (input ? d.input_channels : d.output_channels) > 0) known = true;
    // A refused device is reported with its scripted reason even when it is also missing from the
    // list. On failure the earlier choice stays in place.
    if (r != b_.refused_.end() || !known) {
      if (error) *error = r != b_.refused_.end() ? r->second : "no such device";
      return false;
    }
    (input ? s_->asked.input : s_->asked.output) = id;
    return true;
  }
  FakeBackend& b_;
  std::shared_ptr<FakeBackend::EngineState> s_;
};

FakeBackend::FakeBackend() {
  Device mic;
  mic.id = 1;
  mic.uid = "fake:Fake Microphone";
  mic.name = "Fake Microphone";
  mic.input_channels = 1;
  mic.transport = "builtin";
  Device spk;
  spk.id = 2;
  spk.uid = "fake:Fake Speakers";
  spk.name = "Fake Speakers";
  spk.output_channels = 2;
  spk.transport = "builtin";
  devices_ = {mic, spk};
  default_in_ = 1;
  default_out_ = 2;
}

// The paced threads use the backend's members, and destroying a std::thread that is still joinable
// ends the process, so both are joined first.
FakeBackend::~FakeBackend() { stop_realtime(); }

void FakeBackend::set_devices(std::vector<Device> devices, uint32_t in, uint32_t out) {
  std::lock_guard<std::mutex> l(mu_);
  devices_ = std::move(devices);
  default_in_ = in;
  default_out_ = out;
}

// An engine reads its format once, in start, so a change here reaches it only at its next start.
void FakeBackend::set_input_format(uint32_t id, Format f) {
  std::lock_guard<std::mutex> l(mu_);
  formats_[id] = f;
}

void FakeBackend::refuse_device(uint32_t id, std::string reason) {
  std::lock_guard<std::mutex> l(mu_);
  refused_[id] = std::move(reason);
}

void FakeBackend::fail_starts(int count, std::string reason) {
  std::lock_guard<std::mutex> l(mu_);
  failStarts_ = count;
  failReason_ = std::move(reason);
}

void FakeBackend::fail_input_starts(int count, std::string reason) {
  std::lock_guard<std::mutex> l(mu_);
  failInputStarts_ = count;
  failInputReason_ = std::move(reason);
}

void FakeBackend::set_voice_processing(bool available) {
  std::lock_guard<std::mutex> l(mu_);
  voiceProcessing_ = available;
}

int FakeBackend::starts() const {
  std::lock_guard<std::mutex> l(mu_);
  return starts_;
}

std::vector<FakeBackend::Started> FakeBackend::history() const {
  std::lock_guard<std::mutex> l(mu_);
  return history_;
}

// Null before the first start and once the last started engine is gone. A stopped engine that
// still exists is returned, so callers check running as well.
std::shared_ptr<FakeBackend::EngineState> FakeBackend::current() const {
  std::lock_guard<std::mutex> l(mu_);
  return running_.lock();
}

std::optional<FakeBackend::Started> FakeBackend::running_engine() const {
  auto s = current();
  if (!s) return std::nullopt;
  std::lock_guard<std::mutex> e(s->mu);
  if (!s->running) return std::nullopt;
  return s->asked;
}

void FakeBackend::set_callback_hook(CallbackHook hook) {
  std::lock_guard<std::mutex> l(hookMu_);
  hook_ = hook ? std::make_shared<CallbackHook>(std::move(hook)) : nullptr;
}

template <class Fn>
void FakeBackend::call(Callback which, Fn&& fn) {
  // The copy lets the hook run without hookMu_, so it may itself set another hook. Entering and
  // leaving are told to the same hook even if it is replaced during the call.
  std::shared_ptr<CallbackHook> hook;
  {
    std::lock_guard<std::mutex> l(hookMu_);
    hook = hook_;
  }
  if (hook) (*hook)(which, true);
  fn();
  if (hook) (*hook)(which, false);
}

// The caller supplies frames times the engine's channel count in samples: 960 stereo frames take
// 1920 floats. Returns false, without a call, when no engine is running or it has no tap.
bool FakeBackend::push_mic(const float* interleaved, std::size_t frames) {
  auto s = current();
  if (!s) return false;
  std::lock_guard<std::mutex> run(s->tapRun);
  Format f;
  {
    std::lock_guard<std::mutex> e(s->mu);
    if (!s->running || !s->tap) return false;
    f = s->micFormat.channels ? s->micFormat : Format{kVoiceRate, 1};
  }
  call(Callback::Microphone, [&] { s->tap(interleaved, frames, f.channels); });
  return true;
}

std::vector<float> FakeBackend::pull_speakers(std::size_t frames) {
  // Zeroed first, so a missing engine or render gives silence of the full length.
  std::vector<float> out(frames, 0.0f);
  auto s = current();
  if (!s) return out;
  std::lock_guard<std::mutex> run(s->renderRun);
  {
    std::lock_guard<std::mutex> e(s->mu);
    if (!s->running || !s->render) return out;
  }
  call(Callback::Speakers, [&] { s->render(out.data(), frames); });
  return out;
}

void FakeBackend::change_configuration(bool stops) {
  auto s = current();
  if (!s) return;
  std::function<void()> fn;
  {
    // running is cleared before the callback is told, so the callback sees the engine stopped. It
    // is called from a copy with no lock held, which lets it stop this engine or start another.
    std::lock_guard<std::mutex> e(s->mu);
    if (stops) s->running = false;
    fn = s->onChange;
  }
  if (fn) fn();
}

std::vector<Device> FakeBackend::devices() {
  std::lock_guard<std::mutex> l(mu_);
  return devices_;
}

uint32_t FakeBackend::default_input() {
  std::lock_guard<std::mutex> l(mu_);
  return default_in_;
}

uint32_t FakeBackend::default_output() {
  std::lock_guard<std::mutex> l(mu_);
  return default_out_;
}

std::unique_ptr<Engine> FakeBackend::make_engine() {
  auto e = std::make_unique<FakeEngine>(*this);
  return e;
}

// ---------------------------------------------------------------- WAV mode

bool FakeBackend::open_wav(const std::string& micWav, const std::string& speakersWav, std::string* error) {
  // Both WAV locks keep the driving threads out while the files change. The microphone's format is
  // stored under id 0, so open the file before the engine starts; a format set for the device's
  // own id still wins.
  std::scoped_lock w(micMu_, spkMu_);
  mic_ = WavData{};
  micPos_ = 0;
  if (!micWav.empty()) {
    if (!read_wav(micWav, &mic_, error)) return false;
    set_input_format(0, {mic_.rate, mic_.channels});
  }
  if (!speakersWav.empty() && !speakers_.open(speakersWav, kVoiceRate, 1, error)) return false;
  return true;
}

// The caller holds micMu_ and tapRun, which keeps the tap unchanged after the field lock is
// released.
bool FakeBackend::feed_mic(EngineState& s) {
  std::size_t frames;
  Format f;
  {
    std::lock_guard<std::mutex> e(s.mu);
    if (!s.running || !s.tap || s.asked.tap_frames == 0) return false;
    frames = s.asked.tap_frames;
    f = s.micFormat.channels ? s.micFormat : Format{kVoiceRate, 1};
  }
  micBuf_.assign(frames * static_cast<std::size_t>(f.channels), 0.0f);
  if (!mic_.samples.empty()) {
    for (auto& x : micBuf_) {
      // The position counts samples, not frames, and runs on past the end: the file plays once and
      // silence follows.
      x = micPos_ < mic_.samples.size() ? mic_.samples[micPos_] : 0.0f;
      ++micPos_;
    }
  }
  call(Callback::Microphone, [&] { s.tap(micBuf_.data(), frames, f.channels); });
  return true;
}

// The caller holds spkMu_ and renderRun, which is why render is read without the field lock. An
// engine without a render still yields a silent block, so the written file keeps time.
bool FakeBackend::render_block(EngineState& s) {
  {
    std::lock_guard<std::mutex> e(s.mu);
    if (!s.running) return false;
  }
  spkBuf_.assign(480, 0.0f);
  if (s.render) call(Callback::Speakers, [&] { s.render(spkBuf_.data(), spkBuf_.size()); });
  if (speakers_.is_open()) speakers_.write(spkBuf_.data(), spkBuf_.size());
  return true;
}

// Time that does not fill a buffer is carried to the next tick. With a 960-frame tap at 48 kHz,
// tick(0.03) adds 1440 frames: one buffer goes out and 480 remain, so the next equal tick sends
// two. The speakers get three blocks each time.
void FakeBackend::tick(double seconds) {
  auto s = current();
  if (!s) return;
  {
    std::lock_guard<std::mutex> e(s->mu);
    if (!s->running) return;
  }
  {
    // The microphone, in buffers of the tap's size.
    std::lock_guard<std::mutex> w(micMu_);
    std::lock_guard<std::mutex> run(s->tapRun);
    double frames = 0, rate = kVoiceRate;
    {
      std::lock_guard<std::mutex> e(s->mu);
      if (s->tap) frames = static_cast<double>(s->asked.tap_frames);
      if (s->micFormat.channels) rate = s->micFormat.rate;
    }
    // Without a tap no time is saved up, so installing one later does not release a burst of old
    // buffers.
    if (frames > 0) {
      micCarry_ += seconds * rate;
      while (micCarry_ >= frames) {
        micCarry_ -= frames;
        if (!feed_mic(*s)) break;
      }
    }
  }
  // The speakers, in 10 ms blocks.
  std::lock_guard<std::mutex> w(spkMu_);
  std::lock_guard<std::mutex> run(s->renderRun);
  spkCarry_ += seconds * kVoiceRate;
  while (spkCarry_ >= 480) {
    spkCarry_ -= 480;
    if (!render_block(*s)) break;
  }
}

double FakeBackend::period(Callback which) {
  auto s = current();
  if (!s) return 0;
  std::lock_guard<std::mutex> e(s->mu);
  if (!s->running) return 0;
  // 480 / 48000 is 0.01 s. The microphone's period follows its own rate: 1024 frames at 44100 Hz
  // last about 23 ms.
  if (which == Callback::Speakers) return 480 / kVoiceRate;
  if (!s->tap || s->asked.tap_frames == 0) return 0;
  const double rate = s->micFormat.channels ? s->micFormat.rate : kVoiceRate;
  return static_cast<double>(s->asked.tap_frames) / rate;
}

void FakeBackend::paced(Callback which) {
  // A sound server's callback threads run at real-time priority where the
  // system allows it.
  sched_param prio{};
  prio.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 70);
  // Fails where the process may not use real-time scheduling; the thread then goes on at its
  // normal priority and the record says so.
  const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &prio) == 0;
  {
    std::lock_guard<std::mutex> l(paceMu_);
    pace_[static_cast<int>(which)].realtime_priority = realtime;
  }
  using Clock = std::chrono::steady_clock;
  auto due = Clock::now();
  while (realtimeOn_.load()) {
    const double seconds = period(which);
    // Nothing to drive: look again every 10 ms and restart the schedule from now, so idle time is
    // not made up with a rush of callbacks.
    if (seconds <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      due = Clock::now();
      continue;
    }
    // Advancing from the last due time rather than from the wake-up keeps small delays from adding
    // up. After a long call the next due time may already be past, and the sleep returns at once
    // to catch up.
    due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::this_thread::sleep_until(due);
    const auto woke = Clock::now();
    const double cpu0 = thread_cpu_ms();
    auto s = current();
    bool called = false;
    if (s && which == Callback::Microphone) {
      std::lock_guard<std::mutex> w(micMu_);
      std::lock_guard<std::mutex> run(s->tapRun);
      called = feed_mic(*s);
    } else if (s) {
      std::lock_guard<std::mutex> w(spkMu_);
      std::lock_guard<std::mutex> run(s->renderRun);
      called = render_block(*s);
    }
    // The engine stopped or lost its tap between period and the call; nothing is recorded.
    if (!called) {
      due = Clock::now();
      continue;
    }
    const auto end = Clock::now();
    const double cpu = thread_cpu_ms() - cpu0;
    // Taken from the due time, while ran starts at the wake-up and includes waiting for the locks.
    // Due at 100 ms, awake at 102 and done at 107 with 1 ms of CPU: late is 7 and counts, but
    // wokeLate is 2 and cpu is 1, so the call mostly waited.
    const double late = std::chrono::duration<double, std::milli>(end - due).count();
    const double wokeLate = std::chrono::duration<double, std::milli>(woke - due).count();
    const double ran = std::chrono::duration<double, std::milli>(end - woke).count();
    std::lock_guard<std::mutex> l(paceMu_);
    Pace& p = pace_[static_cast<int>(which)];
    ++p.callbacks;
    if (late > 5) {
      ++p.late;
      if (wokeLate > 5) ++p.called_late;
      if (cpu > 5) ++p.late_by_work;
    }
    p.worst_ms = std::max(p.worst_ms, late);
    p.worst_call_ms = std::max(p.worst_call_ms, ran);
    p.worst_call_cpu_ms = std::max(p.worst_call_cpu_ms, cpu);
  }
}

void FakeBackend::start_realtime() {
  if (realtimeOn_.exchange(true)) return;
  realtimeMic_ = std::thread([this] { paced(Callback::Microphone); });
  realtimeSpk_ = std::thread([this] { paced(Callback::Speakers); });
}

// Each thread notices the flag after its current sleep or call, then is joined. Must not be called
// from a tap or render on these threads, as a thread cannot join itself.
void FakeBackend::stop_realtime() {
  if (!realtimeOn_.exchange(false)) return;
  if (realtimeMic_.joinable()) realtimeMic_.join();
  if (realtimeSpk_.joinable()) realtimeSpk_.join();
}

FakeBackend::Pace FakeBackend::pace(Callback which) const {
  std::lock_guard<std::mutex> l(paceMu_);
  return pace_[static_cast<int>(which)];
}

}  // namespace orvanta::audio
