#pragma once
// The real audio backend: PortAudio on its ALSA host API, which reaches
// PipeWire or PulseAudio through the default devices. Every PortAudio call
// runs on the given queue (the voice audio queue).
#include <memory>

#include "platform/audio/audio.h"
#include "platform/dispatch/dispatch.h"

namespace orvanta::audio {

std::unique_ptr<Backend> make_portaudio_backend(SerialQueue& queue);

// The ALSA plugin pseudo-devices (dmix, dsnoop, sysdefault, front, surround…,
// iec958) that are never offered.
bool is_alsa_pseudo_device(const std::string& name);
// The transport of an ALSA device from its card's bus ("usb", "bluetooth",
// "hdmi", "displayport", "builtin" for PCI), read under `sys` (normally
// "/sys"); empty when the name names no card or the bus is another one.
std::string alsa_transport(const std::string& name, const std::string& sys = "/sys");

}  // namespace orvanta::audio
