/*
 * Follows the byte stream with a state machine that keeps its place between calls, so a header may
 * be split anywhere across them. Each frame runs from First through Length, with Extended and Mask
 * when needed, to Payload and back to First. Once a message is over the limit, feed consumes
 * nothing more.
 */
#include "platform/websocket/frame_watch.h"

#include <algorithm>
#include <limits>

namespace orvanta::ws {

bool FrameWatch::feed(const uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && !over_) {
    if (stage_ == Stage::Payload) {
      // Payload is skipped in one step, limited to what this call holds; the rest is left for the
      // next.
      const uint64_t n = std::min<uint64_t>(payload_left_, size - i);
      payload_left_ -= n;
      i += static_cast<std::size_t>(n);
      seen_ += n;
      if (payload_left_ == 0) frame_done();
      continue;
    }
    const uint8_t b = data[i++];
    ++seen_;
    switch (stage_) {
      case Stage::Head: {
        static const char kEnd[] = "\r\n\r\n";
        if (b == static_cast<uint8_t>(kEnd[head_match_])) ++head_match_;
        else head_match_ = b == '\r' ? 1 : 0;
        if (head_match_ == 4) stage_ = Stage::First;
        break;
      }
      case Stage::First: {
        fin_ = (b & 0x80) != 0;
        const int opcode = b & 0x0F;
        data_ = opcode < 8;
        // A text or binary frame begins a message; a continuation adds to it.
        if (data_ && opcode != 0) message_ = 0;
        stage_ = Stage::Length;
        break;
      }
      case Stage::Length: {
        masked_ = (b & 0x80) != 0;
        const int len = b & 0x7F;
        length_ = 0;
        if (len == 126 || len == 127) {
          extended_ = len == 126 ? 2 : 8;
          stage_ = Stage::Extended;
        } else {
          length_ = static_cast<uint64_t>(len);
          length_done();
        }
        break;
      }
      case Stage::Extended:
        // The length arrives high byte first: 0x01 then 0x00 gives 256.
        length_ = (length_ << 8) | b;
        if (--extended_ == 0) length_done();
        break;
      case Stage::Mask:
        if (--mask_left_ == 0) header_done();
        break;
      case Stage::Payload: break;
    }
  }
  return !over_;
}

void FrameWatch::length_done() {
  if (masked_) {
    mask_left_ = 4;
    stage_ = Stage::Mask;
  } else {
    header_done();
  }
}

void FrameWatch::header_done() {
  if (data_) {
    // The sum stops at the largest value instead of wrapping, since a wrapped total would look
    // small and pass the limit.
    message_ = length_ > std::numeric_limits<uint64_t>::max() - message_ ? std::numeric_limits<uint64_t>::max()
                                                                         : message_ + length_;
    if (max_ > 0 && message_ > max_) {
      over_ = true;
      over_at_ = seen_;
      over_message_ = messages_;
    }
  }
  payload_left_ = length_;
  // An empty frame has no payload byte to end it, so it is finished here.
  if (length_ == 0) frame_done();
  else stage_ = Stage::Payload;
}

void FrameWatch::frame_done() {
  if (data_ && fin_) ++messages_;
  stage_ = Stage::First;
}

}  // namespace orvanta::ws
