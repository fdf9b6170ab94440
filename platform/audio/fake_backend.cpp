#include "platform/audio/fake_backend.h"

#include <chrono>
#include <cmath>

namespace orvanta::audio {

struct FakeBackend::EngineState {
  std::mutex mu;  // held while the tap or the render runs, so a stop waits for them
  Started asked;
  TapFn tap;
  RenderFn render;
  std::function<void()> onChange;
  Format micFormat;
  bool running = false;
};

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
    std::lock_guard<std::mutex> l(s_->mu);
    s_->asked.microphone = true;
    s_->asked.tap_frames = frames;
    s_->tap = std::move(tap);
  }
  void remove_tap() override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->tap = nullptr;
  }
  void set_render(RenderFn render) override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->render = std::move(render);
  }
  Start start(std::string* error) override {
    bool tapped;
    {
      std::lock_guard<std::mutex> e(s_->mu);
      tapped = s_->asked.microphone;
    }
    const Format mic = tapped ? input_format() : Format{};
    std::lock_guard<std::mutex> l(b_.mu_);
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
    b_.running_ = s_;
    return Start::Started;
  }
  void stop() override {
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

FakeBackend::~FakeBackend() { stop_realtime(); }

void FakeBackend::set_devices(std::vector<Device> devices, uint32_t in, uint32_t out) {
  std::lock_guard<std::mutex> l(mu_);
  devices_ = std::move(devices);
  default_in_ = in;
  default_out_ = out;
}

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

bool FakeBackend::push_mic(const float* interleaved, std::size_t frames) {
  auto s = current();
  if (!s) return false;
  std::lock_guard<std::mutex> e(s->mu);
  if (!s->running || !s->tap) return false;
  const Format f = s->micFormat.channels ? s->micFormat : Format{kVoiceRate, 1};
  s->tap(interleaved, frames, f.channels);
  return true;
}

std::vector<float> FakeBackend::pull_speakers(std::size_t frames) {
  std::vector<float> out(frames, 0.0f);
  auto s = current();
  if (!s) return out;
  std::lock_guard<std::mutex> e(s->mu);
  if (s->running && s->render) s->render(out.data(), frames);
  return out;
}

void FakeBackend::change_configuration(bool stops) {
  auto s = current();
  if (!s) return;
  std::function<void()> fn;
  {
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
  std::lock_guard<std::mutex> w(wavMu_);
  mic_ = WavData{};
  micPos_ = 0;
  if (!micWav.empty()) {
    if (!read_wav(micWav, &mic_, error)) return false;
    set_input_format(0, {mic_.rate, mic_.channels});
  }
  if (!speakersWav.empty() && !speakers_.open(speakersWav, kVoiceRate, 1, error)) return false;
  return true;
}

void FakeBackend::tick(double seconds) {
  auto s = current();
  if (!s) return;
  std::lock_guard<std::mutex> w(wavMu_);
  std::lock_guard<std::mutex> e(s->mu);
  if (!s->running) return;
  // The microphone, in buffers of the tap's size.
  if (s->tap && s->asked.tap_frames > 0) {
    const Format f = s->micFormat.channels ? s->micFormat : Format{kVoiceRate, 1};
    micCarry_ += seconds * f.rate;
    std::vector<float> buf(s->asked.tap_frames * static_cast<std::size_t>(f.channels), 0.0f);
    while (micCarry_ >= static_cast<double>(s->asked.tap_frames)) {
      micCarry_ -= static_cast<double>(s->asked.tap_frames);
      if (!mic_.samples.empty()) {
        for (auto& x : buf) {
          x = micPos_ < mic_.samples.size() ? mic_.samples[micPos_] : 0.0f;
          ++micPos_;
        }
      }
      s->tap(buf.data(), s->asked.tap_frames, f.channels);
    }
  }
  // The speakers, in 10 ms blocks.
  spkCarry_ += seconds * kVoiceRate;
  std::vector<float> out(480, 0.0f);
  while (spkCarry_ >= 480) {
    spkCarry_ -= 480;
    std::fill(out.begin(), out.end(), 0.0f);
    if (s->render) s->render(out.data(), out.size());
    if (speakers_.is_open()) speakers_.write(out.data(), out.size());
  }
}

void FakeBackend::start_realtime() {
  if (realtimeOn_.exchange(true)) return;
  realtime_ = std::thread([this] {
    auto last = std::chrono::steady_clock::now();
    while (realtimeOn_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto now = std::chrono::steady_clock::now();
      tick(std::chrono::duration<double>(now - last).count());
      last = now;
    }
  });
}

void FakeBackend::stop_realtime() {
  if (!realtimeOn_.exchange(false)) return;
  if (realtime_.joinable()) realtime_.join();
}

}  // namespace orvanta::audio
