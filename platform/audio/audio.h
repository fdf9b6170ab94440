#pragma once
// The audio hardware behind voice: a device list with the system defaults,
// and engines that play a pulled mono stream out of the speakers and, when
// asked, tap the microphone. Backends: PortAudio on ALSA (portaudio_backend.h)
// and a fake for tests and runs without a sound card (fake_backend.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::audio {

// The rate every engine's playout is pulled at.
inline constexpr double kVoiceRate = 48000;

struct Device {
  uint32_t id = 0;  // 1 and up; 0 stands for the system default
  std::string uid;  // "<host API>:<device name>"
  std::string name;
  int input_channels = 0;
  int output_channels = 0;
  bool hidden = false;    // a pseudo-device of the sound system's plugins
  bool alive = true;      // present in the current listing
  std::string transport;  // "builtin", "usb", "bluetooth", "hdmi", "displayport"; empty when unknown
};

struct Format {
  double rate = 0;
  int channels = 0;
};

// The microphone's buffers, interleaved float samples at its own rate and
// channel count; called on the capture thread.
using TapFn = std::function<void(const float* samples, std::size_t frames, int channels)>;
// Fills `frames` mono samples at kVoiceRate; called on the real-time thread.
using RenderFn = std::function<void(float* out, std::size_t frames)>;

// One audio graph, started once. Device choices and the tap are set before start.
class Engine {
 public:
  virtual ~Engine() = default;
  // False, with the reason, when the device cannot be used; the engine then
  // stays on the system default.
  virtual bool use_output(uint32_t id, std::string* error) = 0;
  virtual bool use_input(uint32_t id, std::string* error) = 0;
  // Echo cancellation on the microphone; false with the reason where the
  // sound system has none.
  virtual bool enable_voice_processing(std::string* error) = 0;
  // The microphone's format; rate 0 or no channels when there is none.
  virtual Format input_format() = 0;
  virtual void install_tap(std::size_t frames_per_buffer, TapFn tap) = 0;
  virtual void remove_tap() = 0;
  virtual void set_render(RenderFn render) = 0;

  enum class Start {
    Started,
    Failed,       // nothing runs; the reason says why
    InputFailed,  // the microphone's path could not open; nothing runs
  };
  virtual Start start(std::string* error) = 0;
  virtual void stop() = 0;
  virtual bool running() = 0;
  // Called, on any thread, when the devices under a started engine change.
  virtual void on_configuration_change(std::function<void()> fn) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<Device> devices() = 0;
  virtual uint32_t default_input() = 0;   // 0 when none
  virtual uint32_t default_output() = 0;  // 0 when none
  virtual std::unique_ptr<Engine> make_engine() = 0;
  virtual std::string name() const = 0;
};

}  // namespace orvanta::audio
