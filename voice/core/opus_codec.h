#pragma once
// Opus coding of voice frames on libopus: 48 kHz mono, one packet per
// 960-sample (20 ms) frame.
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace orvanta_voice {

inline constexpr int kSampleRate = 48000;
inline constexpr int kFrameSamples = 960;
inline constexpr std::size_t kMaxPacket = 4096;
inline constexpr std::size_t kMaxDecodedSamples = 3840;

class OpusEncoder {
 public:
  OpusEncoder() = default;
  ~OpusEncoder();
  OpusEncoder(const OpusEncoder&) = delete;
  OpusEncoder& operator=(const OpusEncoder&) = delete;

  // VOIP at the bit rate with the highest quality; false leaves it closed.
  bool open(int bitrate);
  void close();
  bool is_open() const { return encoder_ != nullptr; }
  // One 960-sample frame into `packet` (emptied first). False when closed,
  // for a null frame or on a coding error; true with an empty packet when
  // nothing came out.
  bool encode(const float* samples, std::string* packet);

 private:
  ::OpusEncoder* encoder_ = nullptr;
  std::vector<unsigned char> packet_buffer_;
};

class OpusDecoder {
 public:
  OpusDecoder() = default;
  ~OpusDecoder();
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;

  bool open();
  void close();
  bool is_open() const { return decoder_ != nullptr; }
  // Appends at most 3840 samples of one packet to `out`. A packet of 0 or
  // more than 4096 bytes is refused before the codec sees it; a coding error
  // resets the decoder's state and returns false.
  bool decode(const std::string& packet, std::vector<float>* out);

 private:
  ::OpusDecoder* decoder_ = nullptr;
};

namespace testing {
// The next `count` decoder opens fail (a codec that cannot be created).
void fail_decoder_opens(int count);
}  // namespace testing

}  // namespace orvanta_voice
