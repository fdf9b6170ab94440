/*
 * Packs voice packets into one binary message and unpacks received ones, with big-endian numbers
 * and a two-byte length before each packet. Received messages also carry a four-byte sender field
 * after the first four bytes, so parse_audio can't read build_audio's output.
 */
#include "voice/core/audio_message.h"

namespace orvanta_voice {

// Returns an empty string on failure as well as for no packets. Packets of 3 and 2 bytes give 4 +
// 5 + 4 = 13 bytes.
std::string build_audio(uint8_t scope, uint16_t first_packet, const std::vector<std::string>& packets) {
  if (packets.empty()) return {};
  std::string m;
  m.reserve(4 + packets.size() * 2 + packets.front().size() * packets.size());
  m.push_back(static_cast<char>(1));
  m.push_back(static_cast<char>(scope));
  m.push_back(static_cast<char>(first_packet >> 8));
  m.push_back(static_cast<char>(first_packet & 0xff));
  for (const auto& p : packets) {
    if (p.empty() || p.size() > 65535) return {};
    m.push_back(static_cast<char>(p.size() >> 8));
    m.push_back(static_cast<char>(p.size() & 0xff));
    m += p;
    if (m.size() > kMaxOutboundMessage) return {};
  }
  return m;
}

bool parse_audio(const uint8_t* data, std::size_t size, InboundAudio* out) {
  if (!data || !out || size < 8 || data[0] != 1) return false;
  const uint8_t scope = data[1];
  const uint16_t first = static_cast<uint16_t>((data[2] << 8) | data[3]);
  const uint32_t from = (static_cast<uint32_t>(data[4]) << 24) | (static_cast<uint32_t>(data[5]) << 16) |
                        (static_cast<uint32_t>(data[6]) << 8) | static_cast<uint32_t>(data[7]);
  if (size == 8) return false;
  std::vector<std::string> packets;
  std::size_t pos = 8;
  while (pos < size) {
    if (size - pos < 2) return false;
    const std::size_t len = (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    // Checked against the bytes left, so the copy below can't read past the end.
    if (len == 0 || len > size - pos) return false;
    packets.emplace_back(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
  }
  // Filled only once every packet has parsed, so a failure leaves the caller's struct unchanged.
  out->from = from;
  out->scope = scope;
  out->first_packet = first;
  out->packets = std::move(packets);
  return true;
}

}  // namespace orvanta_voice
