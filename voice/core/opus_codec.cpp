/*
 * Wraps libopus so that float frames become packets and packets become floats appended to the
 * caller's buffer. Each object owns one codec state: open replaces an earlier one, close frees it,
 * and the destructor closes. Coding works only between open and close. Decoder opens also consult
 * a process-wide counter that lets tests make them fail.
 */
#include "voice/core/opus_codec.h"

#include <algorithm>

#include <opus/opus.h>

namespace orvanta_voice {
namespace {

std::atomic<int> g_failDecoderOpens{0};

// libopus answers at most 120 ms of audio per packet.
constexpr int kDecodeRoom = 5760;

}  // namespace

namespace testing {
void fail_decoder_opens(int count) { g_failDecoderOpens = count; }
}  // namespace testing

OpusEncoder::~OpusEncoder() { close(); }

bool OpusEncoder::open(int bitrate) {
  close();
  int err = OPUS_OK;
  ::OpusEncoder* e = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
  if (!e || err != OPUS_OK) {
    if (e) opus_encoder_destroy(e);
    return false;
  }
  opus_encoder_ctl(e, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(10));
  encoder_ = e;
  // Sized here once per open; its 1500 bytes are also the upper limit of a packet that encode can
  // return.
  packet_buffer_.assign(1500, 0);
  return true;
}

void OpusEncoder::close() {
  if (encoder_) opus_encoder_destroy(encoder_);
  encoder_ = nullptr;
}

bool OpusEncoder::encode(const float* samples, std::string* packet) {
  if (!packet) return false;
  packet->clear();
  if (!encoder_ || !samples) return false;
  const opus_int32 n = opus_encode_float(encoder_, samples, kFrameSamples, packet_buffer_.data(),
                                         static_cast<opus_int32>(packet_buffer_.size()));
  if (n < 0) return false;
  packet->assign(reinterpret_cast<const char*>(packet_buffer_.data()), static_cast<std::size_t>(n));
  return true;
}

OpusDecoder::~OpusDecoder() { close(); }

bool OpusDecoder::open() {
  close();
  int pending = g_failDecoderOpens.load();
  // Takes one failure from the counter. A lost exchange reloads `pending`, so two threads cannot
  // take the same one. After a count of 2, two opens fail and the third goes on.
  while (pending > 0 && !g_failDecoderOpens.compare_exchange_weak(pending, pending - 1)) {
  }
  if (pending > 0) return false;
  int err = OPUS_OK;
  ::OpusDecoder* d = opus_decoder_create(kSampleRate, 1, &err);
  if (!d || err != OPUS_OK) {
    if (d) opus_decoder_destroy(d);
    return false;
  }
  decoder_ = d;
  return true;
}

void OpusDecoder::close() {
  if (decoder_) opus_decoder_destroy(decoder_);
  decoder_ = nullptr;
}

bool OpusDecoder::decode(const std::string& packet, std::vector<float>* out) {
  if (!decoder_ || !out) return false;
  // libopus treats a packet without data as a lost one and would make up audio for it, so an empty
  // packet must not reach it.
  if (packet.empty() || packet.size() > kMaxPacket) return false;
  const std::size_t start = out->size();
  // Room for the longest packet, 48000 * 0.12 = 5760 samples, after what `out` already holds.
  out->resize(start + kDecodeRoom);
  const int n = opus_decode_float(decoder_, reinterpret_cast<const unsigned char*>(packet.data()),
                                  static_cast<opus_int32>(packet.size()), out->data() + start, kDecodeRoom, 0);
  if (n < 0) {
    // Takes the added room back, so a failed packet leaves the earlier samples as they were.
    out->resize(start);
    opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
    return false;
  }
  // Cuts off the unused room and anything past 3840 samples (80 ms): a 120 ms packet keeps its
  // first 3840 of 5760.
  out->resize(start + std::min<std::size_t>(static_cast<std::size_t>(n), kMaxDecodedSamples));
  return true;
}

}  // namespace orvanta_voice
