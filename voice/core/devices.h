#pragma once
// The audio devices offered for voice and the pickers' choices, from the
// backend's device list.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace orvanta_voice {

struct VoiceAudioDevice {
  uint32_t deviceID = 0;
  std::string uid;
  std::string name;
  bool hasInput = false;
  bool hasOutput = false;
};

// Devices with a uid, a name and channels, not hidden, present, on a
// built-in, USB, Bluetooth, FireWire, PCI, Thunderbolt, DisplayPort or HDMI
// transport, and not one of the known virtual or aggregate devices.
std::vector<VoiceAudioDevice> voice_audio_devices(orvanta::audio::Backend& backend);
// 0 (the system default) for an empty uid or one no offered device has in
// that direction.
uint32_t voice_device_for_uid(orvanta::audio::Backend& backend, const std::string& uid, bool input);

struct DeviceChoice {
  std::string title;
  std::string uid;  // empty: the system default
};
// "System default" first, then the offered devices of that direction (no
// microphone named like speakers, headphones or a display's audio, no
// speakers named like a microphone).
std::vector<DeviceChoice> voice_device_choices(orvanta::audio::Backend& backend, bool microphone);

}  // namespace orvanta_voice
