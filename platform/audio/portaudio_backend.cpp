/*
 * Plays and captures sound through PortAudio's ALSA devices. Backend and engines share one
 * process-wide session that has no lock of its own; their PortAudio calls are made inside the
 * serial queue's sync, while playout, capture and finished are called by PortAudio outside it. The
 * callbacks read tap_ and render_ without a lock, so both are set before start, which opens the
 * streams and starts the speakers before the microphone. A stream that ends without being closed
 * here is reported through the configuration callback.
 */
#include "platform/audio/portaudio_backend.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <regex>

#include <portaudio.h>

namespace orvanta::audio {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The one PortAudio session of the process; its device list is read again
// (PortAudio lists devices only when it starts) while no stream is open.
struct Session {
  bool up = false;
  // Engines from their start to their stop. Pa_Terminate closes open streams, so refresh leaves
  // the session alone while this is above zero.
  int openEngines = 0;
  bool ensure() {
    if (!up) up = Pa_Initialize() == paNoError;
    return up;
  }
  // A new session may number the devices differently, so an id belongs to the listing it came
  // from. List first, then choose and start.
  void refresh() {
    if (up && openEngines == 0) {
      Pa_Terminate();
      up = false;
    }
    ensure();
  }
};

Session& session() {
  static Session s;
  return s;
}

bool is_alsa(PaDeviceIndex i) {
  const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
  if (!d) return false;
  const PaHostApiInfo* h = Pa_GetHostApiInfo(d->hostApi);
  return h && h->type == paALSA;
}

// The caller has checked the index with is_alsa, so the device info is not null. Ids are the index
// plus one, which keeps 0 for the default: index 3 becomes id 4, and use() subtracts the one
// again.
Device describe(PaDeviceIndex i) {
  const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
  Device out;
  out.id = static_cast<uint32_t>(i) + 1;
  out.name = d->name ? d->name : "";
  out.uid = "ALSA:" + out.name;
  out.input_channels = d->maxInputChannels;
  out.output_channels = d->maxOutputChannels;
  out.hidden = is_alsa_pseudo_device(out.name);
  out.transport = alsa_transport(out.name);
  return out;
}

// Prefers 48 kHz, which needs no conversion, and otherwise takes the device's default rate.
// input_format and startHere both ask it with the same channel count, so the rate told to the
// tap's owner is the one the stream opens with.
double rate_for(PaDeviceIndex device, int channels, bool input) {
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = paFloat32;
  const PaDeviceInfo* d = Pa_GetDeviceInfo(device);
  p.suggestedLatency = d ? (input ? d->defaultLowInputLatency : d->defaultLowOutputLatency) : 0.02;
  if (Pa_IsFormatSupported(input ? &p : nullptr, input ? nullptr : &p, kVoiceRate) == paFormatIsSupported)
    return kVoiceRate;
  return d ? d->defaultSampleRate : kVoiceRate;
}

class PaEngine : public Engine {
 public:
  explicit PaEngine(SerialQueue& q) : q_(q) {}
  ~PaEngine() override { stop(); }

  bool use_output(uint32_t id, std::string* error) override { return use(id, false, &output_, error); }
  bool use_input(uint32_t id, std::string* error) override { return use(id, true, &input_, error); }
  bool enable_voice_processing(std::string* error) override {
    if (error) *error = "ALSA has no echo cancellation of its own";
    return false;
  }
  Format input_format() override {
    Format f;
    q_.sync([&] {
      if (!session().ensure()) return;
      const PaDeviceIndex dev = input_ >= 0 ? input_ : Pa_GetDefaultInputDevice();
      const PaDeviceInfo* d = dev >= 0 ? Pa_GetDeviceInfo(dev) : nullptr;
      if (!d || d->maxInputChannels <= 0) return;
      f.channels = std::min(d->maxInputChannels, 32);
      f.rate = rate_for(dev, f.channels, true);
    });
    return f;
  }
  // Only stored here: startHere opens the capture stream, and only if a tap is present by then.
  void install_tap(std::size_t frames, TapFn tap) override {
    tapFrames_ = frames;
    tap_ = std::move(tap);
  }
  void remove_tap() override {
    // The stream is closed first, because capture reads tap_ without a lock and must have ended
    // before it is cleared.
    q_.sync([&] { closeStream(&in_); });
    tap_ = nullptr;
  }
  void set_render(RenderFn render) override { render_ = std::move(render); }

  Start start(std::string* error) override {
    Start result = Start::Failed;
    q_.sync([&] { result = startHere(error); });
    return result;
  }
  void stop() override {
    q_.sync([&] {
      // Set before the streams close, so that finished does not report this stop as a device
      // change.
      stopping_ = true;
      closeStream(&in_);
      closeStream(&out_);
      // counted_ makes a second stop harmless to the count, as when the destructor follows an
      // explicit stop.
      if (counted_) {
        --session().openEngines;
        counted_ = false;
      }
    });
  }
  bool running() override {
    bool r = false;
    q_.sync([&] { r = out_ && Pa_IsStreamActive(out_) == 1; });
    return r;
  }
  void on_configuration_change(std::function<void()> fn) override {
    // finished reads the callback on one of PortAudio's threads, outside the queue, hence a lock
    // of its own.
    std::lock_guard<std::mutex> l(changeMu_);
    onChange_ = std::move(fn);
  }

 private:
  bool use(uint32_t id, bool input, PaDeviceIndex* slot, std::string* error) {
    if (id == 0) return true;
    bool ok = false;
    q_.sync([&] {
      if (!session().ensure()) return;
      const auto i = static_cast<PaDeviceIndex>(id - 1);
      const PaDeviceInfo* d = i < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(i) : nullptr;
      ok = d && is_alsa(i) && (input ? d->maxInputChannels : d->maxOutputChannels) > 0;
      // Stored only when the device exists, is an ALSA one and has channels in this direction;
      // otherwise the earlier choice stays.
      if (ok) *slot = i;
    });
    if (!ok && error) *error = "the device is not there";
    return ok;
  }

  Start startHere(std::string* error) {
    stopping_ = false;
    if (!session().ensure()) {
      if (error) *error = "PortAudio would not start";
      return Start::Failed;
    }
    // Counted before anything opens, and once however often start is called. A failed start stays
    // counted until stop, so the device list is not reloaded in between.
    if (!counted_) {
      ++session().openEngines;
      counted_ = true;
    }
    const PaDeviceIndex outDev = output_ >= 0 ? output_ : Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* od = outDev >= 0 ? Pa_GetDeviceInfo(outDev) : nullptr;
    if (!od || od->maxOutputChannels <= 0) {
      if (error) *error = "no speakers were found";
      return Start::Failed;
    }
    outChannels_ = std::min(od->maxOutputChannels, 2);
    outRate_ = rate_for(outDev, outChannels_, false);
    PaStreamParameters op{};
    op.device = outDev;
    op.channelCount = outChannels_;
    op.sampleFormat = paFloat32;
    op.suggestedLatency = od->defaultLowOutputLatency;
    // The buffer size is left to PortAudio, so playout has to cope with any number of frames per
    // call.
    PaError e = Pa_OpenStream(&out_, nullptr, &op, outRate_, paFramesPerBufferUnspecified, paNoFlag, &PaEngine::playout, this);
    if (e != paNoError) {
      out_ = nullptr;
      if (error) *error = Pa_GetErrorText(e);
      return Start::Failed;
    }
    Pa_SetStreamFinishedCallback(out_, &PaEngine::finished);
    if (tap_) {
      const PaDeviceIndex inDev = input_ >= 0 ? input_ : Pa_GetDefaultInputDevice();
      const PaDeviceInfo* id = inDev >= 0 ? Pa_GetDeviceInfo(inDev) : nullptr;
      PaStreamParameters ip{};
      ip.device = inDev;
      ip.channelCount = id ? std::min(id->maxInputChannels, 32) : 0;
      ip.sampleFormat = paFloat32;
      ip.suggestedLatency = id ? id->defaultLowInputLatency : 0.02;
      inChannels_ = ip.channelCount;
      const double inRate = id ? rate_for(inDev, ip.channelCount, true) : kVoiceRate;
      // With no usable microphone the open is skipped and paInvalidDevice takes its place, so one
      // error path covers both cases.
      e = id && ip.channelCount > 0
              ? Pa_OpenStream(&in_, &ip, nullptr, inRate, static_cast<unsigned long>(tapFrames_), paNoFlag,
                              &PaEngine::capture, this)
              : paInvalidDevice;
      if (e != paNoError) {
        in_ = nullptr;
        // The speakers are already open here; closing them keeps the promise that nothing runs
        // after InputFailed.
        closeStream(&out_);
        if (error) *error = Pa_GetErrorText(e);
        return Start::InputFailed;
      }
      Pa_SetStreamFinishedCallback(in_, &PaEngine::finished);
    }
    e = Pa_StartStream(out_);
    if (e == paNoError && in_) e = Pa_StartStream(in_);
    if (e != paNoError) {
      // Read before the streams close: if the speakers are active, their start worked and the
      // microphone's is the one that failed.
      const bool inputFailed = in_ != nullptr && Pa_IsStreamActive(out_) == 1;
      closeStream(&in_);
      closeStream(&out_);
      if (error) *error = Pa_GetErrorText(e);
      return inputFailed ? Start::InputFailed : Start::Failed;
    }
    return Start::Started;
  }

  void closeStream(PaStream** s) {
    if (!*s) return;
    stopping_ = true;
    Pa_StopStream(*s);
    Pa_CloseStream(*s);
    *s = nullptr;
  }

  // The scratch holds one carried sample and then 1024 new ones; read_ is the current sample and
  // have_ counts those left, including it. Each output frame lies between read_ and its neighbour
  // at frac_. A 44100 Hz device gives a step of about 1.088, so frames fall at 0, 1.088 and 2.177:
  // the third mixes samples 2 and 3 with weight 0.177 on the latter. At 48 kHz the step is 1 and
  // samples pass unchanged.
  static int playout(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaEngine*>(user);
    auto* out = static_cast<float*>(output);
    const int ch = self->outChannels_;
    // Mono at the voice rate, spread over the channels; another device rate
    // is met by linear interpolation over a scratch kept between calls.
    const double step = kVoiceRate / self->outRate_;
    for (unsigned long i = 0; i < frames; ++i) {
      // Interpolation needs two samples. The last one moves to slot 0, so the line from the old
      // block to the new has no jump; on the first call slot 0 is silence. The render is asked for
      // 1024 frames, about 21 ms, whatever the device wanted.
      if (self->have_ < 2) {
        self->scratch_[0] = self->have_ == 1 ? self->scratch_[self->read_] : 0.0f;
        const std::size_t chunk = kScratch - 1;
        if (self->render_) self->render_(self->scratch_ + 1, chunk);
        else std::fill(self->scratch_ + 1, self->scratch_ + kScratch, 0.0f);
        self->read_ = 0;
        self->have_ = kScratch;
      }
      const float a = self->scratch_[self->read_], b = self->scratch_[self->read_ + 1];
      const float x = a + static_cast<float>(self->frac_) * (b - a);
      for (int c = 0; c < ch; ++c) out[i * ch + c] = x;
      self->frac_ += step;
      while (self->frac_ >= 1.0 && self->have_ >= 2) {
        self->frac_ -= 1.0;
        ++self->read_;
        --self->have_;
      }
    }
    return paContinue;
  }

  static int capture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaEngine*>(user);
    if (input && self->tap_) self->tap_(static_cast<const float*>(input), frames, self->inChannels_);
    return paContinue;
  }

  // PortAudio calls this whenever a stream ends, on request or not, and stopping_ tells the two
  // apart. The callback runs from a copy after changeMu_ is released, so it may set another one.
  static void finished(void* user) {
    auto* self = static_cast<PaEngine*>(user);
    if (self->stopping_.load()) return;
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> l(self->changeMu_);
      fn = self->onChange_;
    }
    if (fn) fn();
  }

  static constexpr std::size_t kScratch = 1025;
  SerialQueue& q_;
  // Device indices, not ids; -1 means the system default, looked up at each use.
  PaDeviceIndex input_ = -1, output_ = -1;
  PaStream* in_ = nullptr;
  PaStream* out_ = nullptr;
  bool counted_ = false;
  std::atomic<bool> stopping_{false};
  std::size_t tapFrames_ = 960;
  TapFn tap_;
  RenderFn render_;
  int outChannels_ = 2, inChannels_ = 1;
  double outRate_ = kVoiceRate;
  float scratch_[kScratch] = {};
  std::size_t read_ = 0, have_ = 0;
  double frac_ = 0;
  std::mutex changeMu_;
  std::function<void()> onChange_;
};

class PaBackend : public Backend {
 public:
  explicit PaBackend(SerialQueue& q) : q_(q) {}
  std::vector<Device> devices() override {
    std::vector<Device> out;
    q_.sync([&] {
      session().refresh();
      if (!session().up) return;
      const PaDeviceIndex n = Pa_GetDeviceCount();
      // Other host APIs are left out but indices are kept, so the ids may have gaps.
      for (PaDeviceIndex i = 0; i < n; ++i)
        if (is_alsa(i)) out.push_back(describe(i));
    });
    return out;
  }
  uint32_t default_input() override { return defaultOf(true); }
  uint32_t default_output() override { return defaultOf(false); }
  std::unique_ptr<Engine> make_engine() override { return std::make_unique<PaEngine>(q_); }
  std::string name() const override { return "PortAudio (ALSA)"; }

 private:
  uint32_t defaultOf(bool input) {
    uint32_t id = 0;
    q_.sync([&] {
      if (!session().ensure()) return;
      const PaDeviceIndex i = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
      if (i >= 0) id = static_cast<uint32_t>(i) + 1;
    });
    return id;
  }
  SerialQueue& q_;
};

}  // namespace

bool is_alsa_pseudo_device(const std::string& name) {
  const std::string n = lower(name);
  for (const char* p : {"dmix", "dsnoop", "sysdefault", "front", "surround", "iec958"})
    if (n.rfind(p, 0) == 0) return true;
  return false;
}

// Takes the card number from the name and the bus from the last part of the card's subsystem link:
// "(hw:0,3)" leads to card0, and a link ending in "pci" gives "pci". A name without such a part,
// or an unreadable link, gives an empty string.
std::string alsa_transport(const std::string& name, const std::string& sys) {
  static const std::regex card(R"(\(hw:(\d+),\d+\))");
  std::smatch m;
  if (!std::regex_search(name, m, card)) return {};
  std::error_code ec;
  const auto subsystem =
      std::filesystem::read_symlink(sys + "/class/sound/card" + m[1].str() + "/device/subsystem", ec);
  if (ec) return {};
  const std::string bus = subsystem.filename().string();
  const std::string n = lower(name);
  if (bus == "usb") return "usb";
  if (bus == "bluetooth") return "bluetooth";
  // HDMI and DisplayPort outputs can sit on the same buses as built-in sound, so the name is
  // tested before the bus is taken to mean "builtin".
  if (n.find("hdmi") != std::string::npos) return "hdmi";
  if (n.find("displayport") != std::string::npos || n.find(" dp") != std::string::npos) return "displayport";
  if (bus == "pci" || bus == "hdaudio") return "builtin";
  return {};
}

// The backend and its engines keep a reference to the queue, which must outlive them all.
std::unique_ptr<Backend> make_portaudio_backend(SerialQueue& queue) { return std::make_unique<PaBackend>(queue); }

}  // namespace orvanta::audio
