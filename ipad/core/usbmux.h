#pragma once
// usbmuxd's messages: a 16-byte little-endian header (length, version 1,
// type 8, tag) and a property list whose top level is a dictionary. Written
// as XML, read as XML or binary. Every send uses MSG_NOSIGNAL (Linux has no
// SO_NOSIGPIPE), so a closed peer never raises SIGPIPE.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta::ipad::mux {

inline constexpr uint32_t kHeaderSize = 16;
inline constexpr uint32_t kMaxLength = 1048576;
inline constexpr uint32_t kListenTag = 1;
inline constexpr uint32_t kConnectTag = 2;

// The members of a message that matter here: text, integers and nested
// dictionaries (other types are left out).
struct Dict;
using Value = std::variant<std::string, int64_t, std::shared_ptr<Dict>>;
struct Dict {
  std::map<std::string, Value> members;

  std::optional<std::string> text(const std::string& key) const;
  std::optional<int64_t> integer(const std::string& key) const;
  const Dict* dict(const std::string& key) const;
  Dict& set(const std::string& key, Value v) {
    members[key] = std::move(v);
    return *this;
  }
};

// What a binary property list may hold before libplist parses it: at most
// this many containers inside one another, values once shared objects are
// copied out, and bytes of their texts and data.
inline constexpr int kMaxNesting = 16;
inline constexpr std::size_t kMaxValues = 10000;
inline constexpr std::size_t kMaxExpandedBytes = 2 * kMaxLength;

// The XML property list of a dictionary, and the reading of any property
// list's top-level dictionary. None when it is not one, or when it cannot be
// read safely; `why` then says what was wrong (libplist 2.2 aborts on a NUL
// inside a text or key, and parses deep binary nesting in quadratic time).
std::string plist_xml(const Dict& dict);
std::optional<Dict> parse_plist(const std::string& bytes, std::string* why = nullptr);
// Why a binary property list is refused before libplist sees it: broken
// structure, a cycle, nesting past kMaxNesting, more than kMaxValues values
// or kMaxExpandedBytes bytes once expanded, a key that is no text, a text
// holding a NUL or broken UTF-16, an object type usbmuxd never sends. Empty
// when it may be parsed.
std::string binary_plist_problem(std::string_view bytes);

// The message's "DeviceID" when it is an integer within 0 to INT_MAX; usbmuxd's
// ids are ints, and a larger one must not be cut to another device's.
std::optional<int> device_id(const Dict& message);

// The whole message: header and payload.
std::string frame(const Dict& dict, uint32_t tag);

// The client's messages, with the three keys every message carries.
Dict listen_message();
Dict connect_message(int64_t device_id, uint16_t port);
Dict with_client_keys(Dict dict);

// A connected Unix-domain stream socket, -1 on failure (also for a path
// longer than a socket address holds).
int mux_open(const std::string& path);
bool mux_send(int fd, const Dict& message, uint32_t tag);
// One message; none on end of file, an error, a length outside 16 to
// 1048576, or a payload that is not a dictionary or cannot be read safely.
// `why` is set when a message came and was refused (the length or the
// payload), and left alone on end of file or a read error.
std::optional<Dict> mux_read(int fd, std::string* why = nullptr);

// Writes all of it (EINTR repeats; a write of 0 bytes fails), MSG_NOSIGNAL.
bool send_all(int fd, const char* data, std::size_t n);
// Reads exactly n bytes; false on end of file or an error.
bool read_all(int fd, char* data, std::size_t n);

}  // namespace orvanta::ipad::mux
