#include "ipad/core/usbmux.h"

#include <plist/plist.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanta::ipad::mux {
namespace {

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Owned = std::unique_ptr<void, PlistFree>;

plist_t toPlist(const Dict& dict) {
  plist_t node = plist_new_dict();
  for (const auto& [key, value] : dict.members) {
    plist_t item = nullptr;
    if (auto* s = std::get_if<std::string>(&value))
      item = plist_new_string(s->c_str());
    else if (auto* i = std::get_if<int64_t>(&value))
      item = plist_new_uint(static_cast<uint64_t>(*i));
    else if (auto* d = std::get_if<std::shared_ptr<Dict>>(&value); d && *d)
      item = toPlist(**d);
    if (item) plist_dict_set_item(node, key.c_str(), item);
  }
  return node;
}

std::shared_ptr<Dict> fromPlist(plist_t node, int depth) {
  if (!node || plist_get_node_type(node) != PLIST_DICT || depth > 8) return nullptr;
  auto out = std::make_shared<Dict>();
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, it, &key, &item);
    if (!item) {
      free(key);
      break;
    }
    const std::string k = key ? key : "";
    free(key);
    switch (plist_get_node_type(item)) {
      case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(item, &s);
        if (s) out->members[k] = std::string(s);
        free(s);
        break;
      }
      case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(item, &v);
        out->members[k] = static_cast<int64_t>(v);
        break;
      }
      case PLIST_DICT:
        if (auto d = fromPlist(item, depth + 1)) out->members[k] = d;
        break;
      default:
        break;
    }
  }
  free(it);
  return out;
}

void putLE(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t getLE(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::optional<std::string> Dict::text(const std::string& key) const {
  auto it = members.find(key);
  if (it == members.end()) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<int64_t> Dict::integer(const std::string& key) const {
  auto it = members.find(key);
  if (it == members.end()) return std::nullopt;
  if (auto* i = std::get_if<int64_t>(&it->second)) return *i;
  return std::nullopt;
}

const Dict* Dict::dict(const std::string& key) const {
  auto it = members.find(key);
  if (it == members.end()) return nullptr;
  if (auto* d = std::get_if<std::shared_ptr<Dict>>(&it->second)) return d->get();
  return nullptr;
}

std::string plist_xml(const Dict& dict) {
  Owned node(toPlist(dict));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(node.get()), &xml, &length);
  std::string out = xml ? std::string(xml, length) : std::string();
  free(xml);
  return out;
}

std::optional<Dict> parse_plist(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxLength) return std::nullopt;
  plist_t node = nullptr;
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  if (plist_is_binary(bytes.data(), n))
    plist_from_bin(bytes.data(), n, &node);
  else
    plist_from_xml(bytes.data(), n, &node);
  Owned owned(node);
  auto dict = fromPlist(node, 0);
  if (!dict) return std::nullopt;
  return *dict;
}

std::string frame(const Dict& dict, uint32_t tag) {
  const std::string payload = plist_xml(dict);
  std::string out;
  putLE(out, static_cast<uint32_t>(kHeaderSize + payload.size()));
  putLE(out, 1);
  putLE(out, 8);
  putLE(out, tag);
  return out + payload;
}

Dict with_client_keys(Dict dict) {
  dict.set("ClientVersionString", std::string("Orvanta Tether"))
      .set("ProgName", std::string("OrvantaPhotoTether"))
      .set("kLibUSBMuxVersion", int64_t{3});
  return dict;
}

Dict listen_message() { return Dict{}.set("MessageType", std::string("Listen")); }

Dict connect_message(int64_t device_id, uint16_t port) {
  const uint16_t swapped = static_cast<uint16_t>((port >> 8) | (port << 8));
  return Dict{}
      .set("MessageType", std::string("Connect"))
      .set("DeviceID", device_id)
      .set("PortNumber", int64_t{swapped});
}

int mux_open(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd, data + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool mux_send(int fd, const Dict& message, uint32_t tag) {
  const std::string bytes = frame(with_client_keys(message), tag);
  return bytes.size() > kHeaderSize && send_all(fd, bytes.data(), bytes.size());
}

std::optional<Dict> mux_read(int fd) {
  unsigned char header[kHeaderSize];
  if (!read_all(fd, reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  const uint32_t length = getLE(header);
  if (length < kHeaderSize || length > kMaxLength) return std::nullopt;
  std::string payload(length - kHeaderSize, '\0');
  if (!payload.empty() && !read_all(fd, payload.data(), payload.size())) return std::nullopt;
  return parse_plist(payload);
}

}  // namespace orvanta::ipad::mux
