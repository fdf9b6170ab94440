/*
 * Turns dictionaries into framed property list messages for usbmuxd and reads its answers back
 * from a Unix socket. On the way out a dictionary gets the client keys, becomes XML, is put behind
 * a 16-byte header and is written whole. On the way in the header's length is checked before the
 * payload is allocated, and a binary payload has its structure walked before libplist may parse
 * it. The parsed tree is then copied into plain dictionaries, so no libplist node outlives the
 * call. Nothing is shared between calls except the socket itself.
 */
#include "ipad/core/usbmux.h"

#include <plist/plist.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace orvanta::ipad::mux {
namespace {

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Owned = std::unique_ptr<void, PlistFree>;

// Builds a libplist tree that the caller has to free. Integers are written as unsigned, so a
// negative value would go out as a very large number.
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
    // The dictionary takes over the item, so only the root is freed. A null nested dictionary
    // leaves no item, and its key is left out.
    if (item) plist_dict_set_item(node, key.c_str(), item);
  }
  return node;
}

// Copies a node into a dictionary that owns its data. The root has depth 0, so nine levels are
// read; a dictionary below that is dropped without failing the message.
std::shared_ptr<Dict> fromPlist(plist_t node, int depth) {
  if (!node || plist_get_node_type(node) != PLIST_DICT || depth > 8) return nullptr;
  auto out = std::make_shared<Dict>();
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  for (;;) {
    // Keys are safe to read: a key holding a NUL was refused before the parse.
    char* key = nullptr;
    plist_t item = nullptr;
    // The key is a copy that the caller frees; the item still belongs to the tree and must not be
    // freed here. A null item marks the end.
    plist_dict_next_item(node, it, &key, &item);
    if (!item) {
      free(key);
      break;
    }
    const std::string k = key ? key : "";
    free(key);
    switch (plist_get_node_type(item)) {
      case PLIST_STRING: {
        uint64_t length = 0;
        if (const char* s = plist_get_string_ptr(item, &length)) out->members[k] = std::string(s, length);
        break;
      }
      case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(item, &v);
        // A value above the signed 64-bit range turns negative here, which device_id then refuses.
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

// A binary property list ("bplist00"), walked once without recursion before
// libplist parses it: the trailer, the offset table and every object that
// the top object reaches.
class BinaryCheck {
 public:
  explicit BinaryCheck(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), n_(bytes.size()) {}

  // Returns the reason for a refusal, or an empty text. The smallest size accepted is 41 bytes: 8
  // of magic, at least 1 of object and 32 of trailer. The checks build on one another: the table's
  // place and size must hold before an offset is read, and the top index before its marker is
  // looked up.
  std::string problem() {
    if (n_ < 8 + 1 + 32 || std::memcmp(p_, "bplist00", 8) != 0) return "a binary property list too short";
    const unsigned char* t = p_ + n_ - 32;
    offsetSize_ = t[6];
    refSize_ = t[7];
    count_ = be(t + 8, 8);
    const uint64_t top = be(t + 16, 8);
    tableAt_ = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return "a broken trailer";
    if (count_ < 1 || count_ > n_ || top >= count_) return "a broken trailer";
    // Dividing the room instead of multiplying the count keeps a huge count from wrapping around.
    // With 42 bytes and the table at 9, one byte is left, so one object with 1-byte offsets fits
    // and two do not.
    if (tableAt_ < 9 || tableAt_ > n_ - 32 || count_ > (n_ - 32 - tableAt_) / offsetSize_) return "a broken offset table";
    if (marker(top) >> 4 != 0xD) return "a top level that is no dictionary";
    return walk(top);
  }

 private:
  struct Node {
    int depth = 0;  // containers down to the deepest value, this one included
    uint64_t values = 0, bytes = 0;
  };

  // Reads a big-endian number of at most 8 bytes: 01 02 gives 258.
  static uint64_t be(const unsigned char* p, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v = v << 8 | p[i];
    return v;
  }
  // Where object i begins; 0 (never an object's place) when out of range.
  uint64_t offset(uint64_t i) const {
    // The index must be below count_, since only that many table entries were checked to lie
    // inside the bytes. The top index and each reference are tested before they get here.
    const uint64_t at = be(p_ + tableAt_ + i * offsetSize_, offsetSize_);
    return at >= 8 && at < tableAt_ ? at : 0;
  }
  // An object out of range gives -1, which stays -1 when shifted right by 4 and so matches no
  // type.
  int marker(uint64_t i) const {
    const uint64_t at = offset(i);
    return at ? p_[at] : -1;
  }
  // The count of an object after its marker (a low nibble of 15 is followed
  // by an integer object); false when it runs past the objects.
  bool length(uint64_t at, uint64_t& count, uint64_t& body) const {
    // For the bytes 5F 10 14 the low nibble is 15, the integer after it is one byte wide, the
    // count is 20 and the body starts 3 bytes after the marker.
    const unsigned info = p_[at] & 0xF;
    body = at + 1;
    if (info != 0xF) {
      count = info;
      return true;
    }
    if (body >= tableAt_ || (p_[body] >> 4) != 0x1 || (p_[body] & 0xF) > 3) return false;
    const unsigned size = 1u << (p_[body] & 0xF);
    if (body + 1 + size > tableAt_) return false;
    count = be(p_ + body + 1, size);
    body += 1 + size;
    // A count can't pass the size of the object area, which keeps the products computed from it
    // small.
    return count <= tableAt_;
  }
  bool fits(uint64_t body, uint64_t count, uint64_t unit) const {
    // The count is tested first so that the multiplication can't wrap and make an oversized object
    // seem to fit.
    return count <= tableAt_ && body + count * unit <= tableAt_;
  }
  uint64_t ref(uint64_t at) const { return be(p_ + at, refSize_); }

  // One object's own checks; its children (refs) go to `children`.
  std::string object(uint64_t i, std::vector<uint64_t>& children, uint64_t& ownBytes) {
    children.clear();
    ownBytes = 0;
    const uint64_t at = offset(i);
    if (!at) return "an object outside the list";
    const unsigned type = p_[at] >> 4, info = p_[at] & 0xF;
    uint64_t count = 0, body = 0;
    switch (type) {
      case 0x0:
        return info == 0 || info == 8 || info == 9 || info == 15 ? "" : "an unknown object";
      case 0x1:
        return info <= 4 && at + 1 + (1u << info) <= tableAt_ ? "" : "a broken integer";
      case 0x2:
        return (info == 2 || info == 3) && at + 1 + (1u << info) <= tableAt_ ? "" : "a broken real";
      case 0x3:
        return info == 3 && at + 9 <= tableAt_ ? "" : "a broken date";
      case 0x8:
        return at + 2 + info <= tableAt_ ? "" : "a broken uid";
      case 0x4:
        if (!length(at, count, body) || !fits(body, count, 1)) return "broken data";
        ownBytes = count;
        return "";
      case 0x5:
        if (!length(at, count, body) || !fits(body, count, 1)) return "a broken text";
        // The bytes are charged before the scan, so a list over the budget is refused without the
        // work being done.
        if (!spend(count)) return "texts too large";
        if (std::memchr(p_ + body, 0, count)) return "a NUL inside a text or key";
        ownBytes = count;
        return "";
      case 0x6: {
        if (!length(at, count, body) || !fits(body, count, 2)) return "a broken text";
        if (!spend(2 * count)) return "texts too large";
        for (uint64_t k = 0; k < count; ++k) {
          const unsigned u = p_[body + 2 * k] << 8 | p_[body + 2 * k + 1];
          if (u == 0) return "a NUL inside a text or key";
          if (u >= 0xDC00 && u <= 0xDFFF) return "broken UTF-16";
          if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a low one right after it: D83D DE00 passes and both units are
            // skipped, while D83D as the last unit gets 0 as its neighbour and is refused.
            const unsigned next = k + 1 < count ? (p_[body + 2 * k + 2] << 8 | p_[body + 2 * k + 3]) : 0;
            if (next < 0xDC00 || next > 0xDFFF) return "broken UTF-16";
            ++k;
          }
        }
        ownBytes = 2 * count;
        return "";
      }
      case 0xA:
      case 0xD: {
        // A dictionary stores all its key references and then all its value references. With two
        // pairs there are four references: 0 and 1 are keys, which must be texts, 2 and 3 are
        // values.
        const uint64_t refs = type == 0xD ? 2 : 1;
        if (!length(at, count, body) || count > tableAt_ || !fits(body, count * refs, refSize_))
          return "a broken container";
        // Tested before the reserve, so a container can't ask for more memory than the value limit
        // allows.
        if (count * refs > kMaxValues) return "too many values";
        children.reserve(count * refs);
        for (uint64_t k = 0; k < count * refs; ++k) {
          const uint64_t r = ref(body + k * refSize_);
          if (r >= count_) return "a reference outside the list";
          if (type == 0xD && k < count) {
            const int m = marker(r) >> 4;
            if (m != 0x5 && m != 0x6) return "a key that is no text";
          }
          children.push_back(r);
        }
        return "";
      }
      default:
        return "an object type usbmuxd never sends";
    }
  }

  // Texts are scanned once per reference; the scan is bounded as well.
  bool spend(uint64_t bytes) {
    // Several table entries may point at the same bytes, so the size of the list alone does not
    // bound the scanning. The budget over the whole walk is 4194304 bytes.
    scanned_ += bytes;
    return scanned_ <= 4 * kMaxLength;
  }

  // Visits the objects depth first with a stack of its own, so deep input can't exhaust the
  // thread's stack. An object's totals are final once its children are done; they are then stored
  // and added to its parent.
  std::string walk(uint64_t top) {
    // Totals of the objects done, by index: each is checked once however
    // often it is referred to, and counted wherever it is copied out.
    std::unordered_map<uint64_t, Node> done;
    struct Frame {
      uint64_t index;
      bool container;
      std::vector<uint64_t> children;
      std::size_t next = 0;
      Node totals;
    };
    std::vector<Frame> path;
    std::unordered_map<uint64_t, bool> onPath;
    auto enter = [&](uint64_t i) -> std::string {
      Frame f{i, false, {}, 0, {}};
      uint64_t ownBytes = 0;
      if (std::string why = object(i, f.children, ownBytes); !why.empty()) return why;
      const unsigned type = p_[offset(i)] >> 4;
      f.container = type == 0xA || type == 0xD;
      f.totals.values = 1;
      f.totals.bytes = ownBytes;
      f.totals.depth = f.container ? 1 : 0;
      // The path may hold 17 frames: 16 nested containers and one plain value inside the
      // innermost.
      if (path.size() >= static_cast<std::size_t>(kMaxNesting) + 1) return "containers nested too deep";
      onPath[i] = true;
      path.push_back(std::move(f));
      return "";
    };
    // Adds a finished child's totals to the frame that holds it.
    auto fold = [](Frame& f, const Node& child) -> std::string {
      // Counts a shared object once per reference, as a parser that copies would. An array of 10
      // texts has 11 values; an array that refers to it 10 times has 1 + 10 * 11 = 111. The limits
      // are tested after each addition, so the sums never grow far enough to overflow.
      f.totals.values += child.values;
      f.totals.bytes += child.bytes;
      f.totals.depth = std::max(f.totals.depth, child.depth + 1);
      if (f.totals.depth > kMaxNesting) return "containers nested too deep";
      if (f.totals.values > kMaxValues) return "too many values";
      if (f.totals.bytes > kMaxExpandedBytes) return "too many bytes once expanded";
      return "";
    };
    if (std::string why = enter(top); !why.empty()) return why;
    while (!path.empty()) {
      Frame& f = path.back();
      if (f.next < f.children.size()) {
        // The position moves on before enter is called, because enter adds to the path and may
        // move its frames, leaving f dangling. For the same reason f is not used after that call.
        const uint64_t c = f.children[f.next++];
        // An object still on the path is its own ancestor. It has no totals yet, so without this
        // test it would be entered again until the nesting limit stopped it.
        if (onPath[c]) return "a container that holds itself";
        if (auto it = done.find(c); it != done.end()) {
          if (std::string why = fold(f, it->second); !why.empty()) return why;
        } else if (std::string why = enter(c); !why.empty()) {
          return why;
        }
        continue;
      }
      // Copied out because pop_back destroys the frame.
      const Node totals = f.totals;
      const uint64_t index = f.index;
      // Once finished, the object may be referred to again by a sibling; that is sharing and not a
      // cycle.
      onPath[index] = false;
      done[index] = totals;
      path.pop_back();
      if (!path.empty())
        if (std::string why = fold(path.back(), totals); !why.empty()) return why;
    }
    return "";
  }

  const unsigned char* p_;
  uint64_t n_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0, tableAt_ = 0;
  uint64_t scanned_ = 0;
};

void putLE(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t getLE(const unsigned char* p) {
  // Each byte is widened to unsigned first, so a top byte of 0x80 or more is not shifted into a
  // sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// A missing key and a value of another type both give none; nothing is converted.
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

// The pointer belongs to this dictionary and is valid only while the member stays in place.
const Dict* Dict::dict(const std::string& key) const {
  auto it = members.find(key);
  if (it == members.end()) return nullptr;
  if (auto* d = std::get_if<std::shared_ptr<Dict>>(&it->second)) return d->get();
  return nullptr;
}

// Empty when libplist gives no text; the frame is then a bare header, which mux_send refuses to
// send.
std::string plist_xml(const Dict& dict) {
  Owned node(toPlist(dict));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(node.get()), &xml, &length);
  std::string out = xml ? std::string(xml, length) : std::string();
  free(xml);
  return out;
}

std::string binary_plist_problem(std::string_view bytes) { return BinaryCheck(bytes).problem(); }

std::optional<int> device_id(const Dict& message) {
  const auto id = message.integer("DeviceID");
  // Without the upper limit 4294967299 would be cut to 3 and name another device.
  if (!id || *id < 0 || *id > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*id);
}

// The size limit comes first, which also makes the cast to 32 bits lossless. The checks on the raw
// bytes must come before the libplist calls, as they keep out input it can't handle.
std::optional<Dict> parse_plist(const std::string& bytes, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<Dict> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (bytes.empty() || bytes.size() > kMaxLength) return refuse("an empty or oversized payload");
  plist_t node = nullptr;
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  if (plist_is_binary(bytes.data(), n)) {
    if (std::string problem = binary_plist_problem(bytes); !problem.empty()) return refuse(problem);
    plist_from_bin(bytes.data(), n, &node);
  } else {
    // XML never holds a NUL; libplist would keep one inside a text or key.
    if (bytes.find('\0') != std::string::npos) return refuse("a NUL inside a text or key");
    plist_from_xml(bytes.data(), n, &node);
  }
  // Frees the tree on each way out, the refusal included; a null node needs no freeing.
  Owned owned(node);
  auto dict = fromPlist(node, 0);
  if (!dict) return refuse(node ? "a top level that is no dictionary" : "a payload that is no property list");
  return *dict;
}

std::string frame(const Dict& dict, uint32_t tag) {
  const std::string payload = plist_xml(dict);
  std::string out;
  // The length counts the header too: a payload of 300 bytes gives 316, written as 3C 01 00 00.
  putLE(out, static_cast<uint32_t>(kHeaderSize + payload.size()));
  putLE(out, 1);
  putLE(out, 8);
  putLE(out, tag);
  return out + payload;
}

// Works on its own copy, so the caller's message is unchanged. Keys of the same name are
// overwritten.
Dict with_client_keys(Dict dict) {
  dict.set("ClientVersionString", std::string("Orvanta Tether"))
      .set("ProgName", std::string("OrvantaPhotoTether"))
      .set("kLibUSBMuxVersion", int64_t{3});
  return dict;
}

Dict listen_message() { return Dict{}.set("MessageType", std::string("Listen")); }

Dict connect_message(int64_t device_id, uint16_t port) {
  // The port goes out in network byte order inside an ordinary integer: 47816 is BAC8 in hex,
  // swapped C8BA, and is sent as 51386.
  const uint16_t swapped = static_cast<uint16_t>((port >> 8) | (port << 8));
  return Dict{}
      .set("MessageType", std::string("Connect"))
      .set("DeviceID", device_id)
      .set("PortNumber", int64_t{swapped});
}

int mux_open(const std::string& path) {
  sockaddr_un addr{};
  // The path must leave room for its closing NUL, which is copied with it below.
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

// A stream socket may take only part of the data, so the rest is offered again. After a false
// return some bytes may already have been sent, and the stream can't be used for another message.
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
    // An end of file fails even when some bytes have arrived, so a message cut short is never
    // taken for a whole one.
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool mux_send(int fd, const Dict& message, uint32_t tag) {
  const std::string bytes = frame(with_client_keys(message), tag);
  return bytes.size() > kHeaderSize && send_all(fd, bytes.data(), bytes.size());
}

// Only the length is taken from the header. After a refused length the payload is still unread, so
// the next read would not start at a header; after a refused payload the stream stands at the next
// message.
std::optional<Dict> mux_read(int fd, std::string* why) {
  unsigned char header[kHeaderSize];
  if (!read_all(fd, reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  const uint32_t length = getLE(header);
  if (length < kHeaderSize || length > kMaxLength) {
    if (why) *why = "a length of " + std::to_string(length);
    return std::nullopt;
  }
  // A length of exactly 16 leaves an empty payload, which parse_plist refuses with a reason.
  std::string payload(length - kHeaderSize, '\0');
  if (!payload.empty() && !read_all(fd, payload.data(), payload.size())) return std::nullopt;
  return parse_plist(payload, why);
}

}  // namespace orvanta::ipad::mux
