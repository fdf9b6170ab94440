// What usbmuxd sends the USB tunnel: the input is one message's payload (a
// property list in XML or binary, or anything), read as the reader reads it,
// and then framed and read over a socket as the listen thread does. No input
// may end the process or take long; a message read is read the same both ways.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "ipad/core/usbmux.h"

namespace mux = orvanta::ipad::mux;
using orvanta::fuzz::require;

namespace {

bool sameDict(const mux::Dict& a, const mux::Dict& b) {
  if (a.members.size() != b.members.size()) return false;
  for (const auto& [key, value] : a.members) {
    auto it = b.members.find(key);
    if (it == b.members.end() || it->second.index() != value.index()) return false;
    if (auto* d = std::get_if<std::shared_ptr<mux::Dict>>(&value)) {
      if (!sameDict(**d, *std::get<std::shared_ptr<mux::Dict>>(it->second))) return false;
    } else if (value != it->second) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto direct = mux::parse_plist(payload, &why);
  require(direct.has_value() || !why.empty(), "a refusal without a reason");
  if (direct)
    if (auto id = mux::device_id(*direct)) require(*id >= 0, "a negative device id");

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::string header(16, '\0');
  const uint32_t length = static_cast<uint32_t>(16 + size);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  header[4] = 1;
  header[8] = 8;
  const std::string message = header + payload;
  // A payload too big for the socket's buffer is only read directly.
  if (message.size() < 100000 && mux::send_all(fds[1], message.data(), message.size())) {
    ::shutdown(fds[1], SHUT_WR);
    const auto read = mux::mux_read(fds[0]);
    require(read.has_value() == direct.has_value() && (!read || sameDict(*read, *direct)),
            "a message reads otherwise over the socket");
    require(!mux::mux_read(fds[0]), "a second message where there is none");
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
