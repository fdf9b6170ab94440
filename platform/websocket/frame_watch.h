#pragma once
// Reads what a server sends as the bytes arrive, ahead of the WebSocket
// layer: the upgrade's answer, then each frame's header. The length a data
// frame announces is known before its payload, so a message that would not
// fit the limit is refused at its header, not after its bytes came in (or
// never, from a peer that announces 2^62 bytes and sends nothing more).
#include <cstddef>
#include <cstdint>

namespace orvanta::ws {

class FrameWatch {
 public:
  // `max_message`: the most a message (all its frames) may carry; 0 for no
  // limit.
  explicit FrameWatch(uint64_t max_message) : max_(max_message) {}

  // The next bytes of the connection, in order. False once a message was
  // announced over the limit (and from then on).
  bool feed(const uint8_t* data, std::size_t size);
  bool over() const { return over_; }
  // Where the connection stands: the bytes seen, and the first byte after the
  // header that took a message over the limit (0 while none did).
  uint64_t seen() const { return seen_; }
  uint64_t over_at() const { return over_at_; }
  // Data messages whose bytes all came, and which of them (counted from 0)
  // went over: the messages before it are whole and may still be taken.
  uint64_t messages() const { return messages_; }
  uint64_t over_message() const { return over_message_; }

 private:
  enum class Stage { Head, First, Length, Extended, Mask, Payload };
  void length_done();
  void header_done();
  void frame_done();

  uint64_t max_;
  Stage stage_ = Stage::Head;
  int head_match_ = 0;         // how much of "\r\n\r\n" ends what came so far
  bool fin_ = false, data_ = false, masked_ = false;
  int extended_ = 0;           // length bytes still to come
  int mask_left_ = 0;
  uint64_t length_ = 0;        // the frame's announced payload
  uint64_t payload_left_ = 0;
  uint64_t message_ = 0;       // the message's frames so far, this one included
  uint64_t seen_ = 0;
  uint64_t over_at_ = 0;
  uint64_t messages_ = 0;
  uint64_t over_message_ = 0;
  bool over_ = false;
};

}  // namespace orvanta::ws
