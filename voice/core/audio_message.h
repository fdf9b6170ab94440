#pragma once
// The binary audio messages of voice: the outbound layout a station sends and
// the inbound one a server forwards, with the sender's member id added. All
// integers are big-endian.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta_voice {

inline constexpr std::size_t kMaxOutboundMessage = 4096;

struct InboundAudio {
  uint32_t from = 0;
  uint8_t scope = 0;
  uint16_t first_packet = 0;
  std::vector<std::string> packets;
};

// Empty when there is no packet, a packet is empty or longer than 65535
// bytes, or the message would exceed 4096 bytes.
std::string build_audio(uint8_t scope, uint16_t first_packet, const std::vector<std::string>& packets);

// False (and `out` untouched) for a message that is not a well-formed
// inbound message of version 1 with at least one packet.
bool parse_audio(const uint8_t* data, std::size_t size, InboundAudio* out);

}  // namespace orvanta_voice
