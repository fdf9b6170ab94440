/*
 * Pure text and number work behind share recovery: nothing here opens a file, a socket or a mount.
 * shareForFolder turns a mount entry into a share address, either straight from the mount source
 * or through gvfsShare, and both routes take the host from hostOfMountSource. Before mounting,
 * shareUrlForMounting escapes the stored address and checks it with hostOfShareUrl. macInArpTable
 * accepts a hardware address only if parseMac can read it, so a wake-on-LAN packet can later be
 * built from it.
 */
#include "backup/core/share_info.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace orvanta::backup {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An incomplete or non-hexadecimal escape is kept as it stands: "a%2Cb" gives "a,b", while "50%"
// stays "50%".
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The smb-share:server=…,share=…[,user=…] component of a gvfs FUSE path.
std::optional<ShareInfo> gvfsShare(std::string_view component) {
  constexpr std::string_view kPrefix = "smb-share:";
  if (component.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string server, share, user;
  std::string_view rest = component.substr(kPrefix.size());
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    // Without a further comma the rest becomes empty, which ends the loop after this pair.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, eq);
    // Decoded only after the split, so an escaped comma in a value does not end the pair.
    const std::string value = percentDecoded(pair.substr(eq + 1));
    if (key == "server") server = value;
    else if (key == "share") share = value;
    else if (key == "user") user = value;
  }
  if (server.empty() || share.empty()) return std::nullopt;
  // Written like a kernel mount source so hostOfMountSource can read it:
  // server=nas,share=Photos,user=ann gives "//ann@nas/Photos", host "nas".
  const std::string source = "//" + (user.empty() ? std::string() : user + "@") + server + "/" + share;
  return ShareInfo{"smb:" + source, hostOfMountSource(source)};
}

}  // namespace

std::string hostOfMountSource(std::string_view source) {
  if (source.size() < 2) return {};
  // The first two characters are dropped without a look, so callers pass a source that starts with
  // "//".
  std::string_view h = source.substr(2);
  h = h.substr(0, h.find('/'));
  if (auto at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
  h = h.substr(0, h.find(':'));
  std::string host(h);
  // The suffix is cut out where it stands, so "nas._smb._tcp.local" gives "nas.local".
  for (std::string_view suffix : {"._smb._tcp", "._afpfs._tcp", "._afp._tcp"}) {
    auto at = host.find(suffix);
    if (at != std::string::npos) {
      host.erase(at, suffix.size());
      break;
    }
  }
  return host;
}

std::optional<ShareInfo> shareForFolder(const std::string& folder, const mounts::MountEntry& mount) {
  if ((mount.type == "cifs" || mount.type == "smb3") && mount.source.rfind("//", 0) == 0)
    return ShareInfo{"smb:" + mount.source, hostOfMountSource(mount.source)};
  // The folder must be longer than the mount point, since the share is named by the first
  // component below it.
  if (mount.type == "fuse.gvfsd-fuse" && folder.size() > mount.mountPoint.size() &&
      folder.compare(0, mount.mountPoint.size(), mount.mountPoint) == 0) {
    std::string_view rest = std::string_view(folder).substr(mount.mountPoint.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return gvfsShare(rest.substr(0, rest.find('/')));
  }
  return std::nullopt;
}

std::optional<std::string> shareUrlForMounting(std::string_view v) {
  if (v.size() < 7 || (v.substr(0, 6) != "smb://" && v.substr(0, 6) != "afp://")) return std::nullopt;
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < v.size();) {
    const auto c = static_cast<unsigned char>(v[i]);
    // A complete escape is copied whole so it is not encoded twice: "%20" stays, but a lone "%"
    // becomes "%25".
    if (c == '%' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
      out.append(v.substr(i, 3));
      i += 3;
      continue;
    }
    // One character: its UTF-8 bytes; a byte that starts no valid sequence
    // cannot be encoded and is dropped.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= v.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(v[i + k]) >> 6) == 0x2;
    if (!valid) {
      ++i;
      continue;
    }
    // Multi-byte characters are escaped byte by byte, so "é" (C3 A9) becomes "%C3%A9"; a space
    // becomes "%20".
    for (std::size_t k = 0; k < len; ++k) {
      const auto b = static_cast<unsigned char>(v[i + k]);
      if (len == 1 && kAllowed.find(static_cast<char>(b)) != std::string_view::npos) {
        out += static_cast<char>(b);
      } else {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    }
    i += len;
  }
  if (hostOfShareUrl(out).empty()) return std::nullopt;
  return out;
}

std::string hostOfShareUrl(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view a = url.substr(scheme + 3);
  a = a.substr(0, a.find('/'));
  if (auto at = a.rfind('@'); at != std::string_view::npos) a = a.substr(at + 1);
  return std::string(a.substr(0, a.find(':')));
}

std::optional<std::array<std::uint8_t, 6>> parseMac(std::string_view text) {
  std::array<std::uint8_t, 6> mac{};
  std::size_t i = 0;
  for (int field = 0; field < 6; ++field) {
    if (field > 0) {
      if (i >= text.size() || text[i] != ':') return std::nullopt;
      ++i;
    }
    // Any number of digits is taken; older ones shift out at the top and the low 8 bits survive,
    // so "1ff" gives 0xFF.
    std::uint64_t value = 0;
    const std::size_t start = i;
    while (i < text.size() && hexValue(text[i]) >= 0) value = (value << 4) | static_cast<unsigned>(hexValue(text[i++]));
    if (i == start) return std::nullopt;
    mac[field] = static_cast<std::uint8_t>(value & 0xFF);
  }
  return mac;
}

std::vector<std::uint8_t> wakeOnLanPacket(const std::array<std::uint8_t, 6>& mac) {
  std::vector<std::uint8_t> p(6, 0xFF);
  for (int i = 0; i < 16; ++i) p.insert(p.end(), mac.begin(), mac.end());
  return p;
}

std::optional<std::string> macInArpTable(std::string_view table, std::string_view ipv4) {
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string ip, type, flags, mac;
    if (!(f >> ip >> type >> flags >> mac) || ip != ipv4) continue;
    const long bits = std::strtol(flags.c_str(), nullptr, 16);
    // Bit 0x2 marks a completed entry: flags "0x2" pass, "0x0" does not.
    if (!(bits & 0x2) || mac == "00:00:00:00:00:00" || !parseMac(mac)) continue;  // not complete
    return mac;
  }
  return std::nullopt;
}

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  // The last colon splits, and it may not be the first character, so the host is never empty.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string port(text.substr(colon + 1));
  // At most five digits keeps stoi from overflowing; the range check then rejects 0 and, for
  // example, 70000.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return std::nullopt;
  const int p = std::stoi(port);
  if (p < 1 || p > 65535) return std::nullopt;
  return Endpoint{std::string(text.substr(0, colon)), p};
}

int reconnectOutcomeClass(int status, bool folderThere) {
  // A folder that is there wins over any error status.
  if (folderThere) return 0;
  switch (status) {
    case 0:
    // EEXIST counts as mounted, like 0: what is missing is the folder.
    case EEXIST:
      return 1;
    case ECANCELED:
      return 2;
    case EPERM:
    case EACCES:
      return 3;
    case ENETDOWN:
    case ENETUNREACH:
    case ENOTCONN:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return 4;
    case ENOENT:
      return 5;
    default:
      return 6;
  }
}

}  // namespace orvanta::backup
