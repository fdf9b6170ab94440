/*
 * Narrows the backend's devices to those usable for voice, then answers from that list which
 * device id a uid has now and what a picker shows. Both answers go through the same filter, so a
 * uid that a picker offered resolves for the same direction as long as its device still passes.
 * Nothing is kept between calls: the backend is asked each time.
 */
#include "voice/core/devices.h"

#include <algorithm>

namespace orvanta_voice {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::vector<VoiceAudioDevice> voice_audio_devices(orvanta::audio::Backend& backend) {
  static const char* transports[] = {"builtin", "usb", "bluetooth", "bluetooth-le", "firewire",
                                     "pci", "thunderbolt", "displayport", "hdmi"};
  static const char* virtualNames[] = {"Aggregate", "Multi-Output", "Teams Audio", "ZoomAudio", "BlackHole",
                                       "Loopback", "Soundflower", "OBS", "Virtual"};
  std::vector<VoiceAudioDevice> out;
  for (const auto& d : backend.devices()) {
    const bool in = d.input_channels > 0, outCh = d.output_channels > 0;
    if (d.uid.empty() || d.name.empty() || (!in && !outCh)) continue;
    if (d.hidden || !d.alive) continue;
    // The transport must equal a listed string exactly, so an empty or unlisted one drops the
    // device.
    if (std::none_of(std::begin(transports), std::end(transports), [&](const char* t) { return d.transport == t; }))
      continue;
    // A case-sensitive match anywhere in the name: "BlackHole 2ch" is dropped.
    if (std::any_of(std::begin(virtualNames), std::end(virtualNames), [&](const char* n) { return contains(d.name, n); }))
      continue;
    out.push_back({d.id, d.uid, d.name, in, outCh});
  }
  return out;
}

uint32_t voice_device_for_uid(orvanta::audio::Backend& backend, const std::string& uid, bool input) {
  if (uid.empty()) return 0;
  // The direction must match too: the uid of an output-only device gives 0 when asked for as
  // input.
  for (const auto& d : voice_audio_devices(backend))
    if (d.uid == uid && (input ? d.hasInput : d.hasOutput)) return d.deviceID;
  return 0;
}

std::vector<DeviceChoice> voice_device_choices(orvanta::audio::Backend& backend, bool microphone) {
  // voice_device_for_uid turns this entry's empty uid into 0.
  std::vector<DeviceChoice> out{{"System default", ""}};
  for (const auto& d : voice_audio_devices(backend)) {
    if (!(microphone ? d.hasInput : d.hasOutput)) continue;
    // Lowered for matching only; the choice keeps the name as reported.
    const std::string n = lower(d.name);
    if (microphone && (contains(n, "speaker") || contains(n, "headphone") || contains(n, "display audio"))) continue;
    if (!microphone && contains(n, "microphone")) continue;
    out.push_back({d.name, d.uid});
  }
  return out;
}

}  // namespace orvanta_voice
